// The password-locked movie on the medium: the one place that builds and
// reads its trailer, the states a lock or an unlock passes through, and the
// end of one that was cut short (a kill, a full disk).
//
// The locked file (the stored format every peer reads, the camera's too):
// a movie of plain length L keeps its bytes 160..L-1, its bytes 0..159 are
// zeroed, and at L follow the marker ".CRYPTO" and the 176 bytes of the
// AES-256-CBC ciphertext of the plain bytes 0..159 (L + 183 bytes in all).
// A file counts as locked when the marker lies in its last 200 bytes; the
// ciphertext is every byte after it to the end.
//
// A lock cut short must be told from a plain movie that happens to end in
// the same bytes: a trailer alone proves nothing, since ".CRYPTO" and 176
// bytes may end any file and nobody can check a ciphertext without its
// password. So a lock writes, behind its trailer, a lock record (".LOCKIN",
// the plain length, the digest of the header in the clear and a digest
// over all of it and the trailer), then zeroes the header, then cuts the
// record: a completed lock is exactly the stored format. Between those
// writes the file is recognised by the record's own evidence alone (its
// digest, its length agreeing with the file's, and the header agreeing
// with the digest it saved, or zero). An unlock for good puts an unlock
// trailer in the lock trailer's place (".UNLOCK", the plain header, its
// digest: 183 bytes as well), then writes the header back and cuts the
// trailer. Whatever moment a kill comes, the next lock, unlock, backup or
// re-lock of the file ends the operation (a listing only looks: evidence
// can be made on purpose); a file whose evidence does not hold is never
// written.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace movielock {

constexpr size_t kHeaderBytes = 160;
constexpr size_t kCipherBytes = 176;   // 160 bytes and PKCS#7 padding
constexpr size_t kMarkerBytes = 7;
constexpr size_t kTrailerBytes = kMarkerBytes + kCipherBytes;  // 183
constexpr size_t kMarkerWindow = 200;  // the marker is looked for in the last 200 bytes
constexpr char kLockMarker[] = ".CRYPTO";
constexpr char kUnlockMarker[] = ".UNLOCK";
constexpr char kLockRecordMarker[] = ".LOCKIN";
// ".LOCKIN", a version byte, the plain length (64 bits, little-endian), the
// MD5 of the header in the clear, the MD5 of the record's first 32 bytes
// and the trailer.
constexpr size_t kLockRecordBytes = 48;
static_assert(sizeof kLockMarker - 1 == kMarkerBytes && sizeof kUnlockMarker - 1 == kMarkerBytes &&
              sizeof kLockRecordMarker - 1 == kMarkerBytes);

// ---- the trailer -------------------------------------------------------------

// The trailer for a ciphertext of kCipherBytes.
void MakeLockTrailer(const uint8_t* cipher, uint8_t out[kTrailerBytes]);
// The marker in the last 200 bytes of a file of the size: its offset and
// the bytes after it to the end. False when the file is shorter than 200
// bytes, has no marker there, or cannot be read.
bool FindLockTrailer(int fd, off_t size, off_t* marker, std::vector<uint8_t>* cipher);
// True when a whole trailer ends the file, behind at least 160 bytes.
bool EndsInLockTrailer(int fd, off_t size);

// The record a lock writes behind its trailer; false when the digest
// cannot be made.
bool MakeLockRecord(const uint8_t header[kHeaderBytes], const uint8_t trailer[kTrailerBytes], uint64_t plainLength,
                    uint8_t out[kLockRecordBytes]);
// The unlock trailer for a header; false when the digest cannot be made.
bool MakeUnlockTrailer(const uint8_t header[kHeaderBytes], uint8_t out[kTrailerBytes]);

// ---- states ------------------------------------------------------------------

enum class State {
    kPlain,        // no marker in the last 200 bytes
    kLocked,       // a whole trailer at the end and the header zeroed
    kOpenOnMedium, // a whole trailer at the end and the header not zero: a movie opened for play in place by
                   // another program, or a plain movie that happens to end so; nothing tells them apart
    kLocking,      // a lock under way, proven by its record (header in the clear, or zeroed already)
    kUnlocking,    // an unlock for good under way, proven by its trailer
    kStrayMarker,  // the marker in the last 200 bytes but no whole trailer behind it
    kUnreadable,   // not a regular file, or it cannot be read
};

struct Look {
    State state = State::kUnreadable;
    off_t size = 0;
    off_t trailerAt = 0;  // where the (lock or unlock) trailer begins
    bool headerZero = false;
};
// The state of an open file; nothing is written.
Look LookAt(int fd);

// Ends what was cut short and is proven to be the program's own: a lock
// under way becomes the locked movie, an unlock under way the plain movie.
// Every other file is only looked at. The state afterwards; a file that
// cannot be written keeps its state.
State Finish(const std::string& path);
// The same for what a listing is given: a file, or a folder's ".MOV" files
// (the folder itself, not below).
void FinishListed(const std::string& path);

// The owner's write bit for the length of a write to a read-only file, put
// back on every path.
class WritableScope {
public:
    explicit WritableScope(const std::string& path);
    ~WritableScope();
    WritableScope(const WritableScope&) = delete;
    WritableScope& operator=(const WritableScope&) = delete;

private:
    std::string m_path;
    mode_t m_mode = 0;
    bool m_changed = false;
};

}  // namespace movielock
