// The states a password-locked movie passes through on the medium, and the
// end of a lock or an unlock that was cut short (a kill, a full disk).
//
// Locked: bytes 0..159 zeroed, the trailer ".CRYPTO" + 176 bytes of
// ciphertext at the end (the stored format every peer reads). A lock
// appends the trailer first and zeroes the header after, so between its two
// writes the file holds the trailer and the header in the clear: that is
// taken as a lock under way (also when another program opened the movie
// for play in place) and finished by zeroing the header, which needs no
// password. An unlock for good first puts an unlock trailer in the lock
// trailer's place (".UNLOCK", the plain header, its MD5 digest: 183 bytes
// as well), then writes the header back and cuts the trailer: any moment
// of it is recognisable and finished by the same two steps. So whatever
// moment a kill comes, the next look at the file leaves it locked or plain.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace movielock {

constexpr size_t kHeaderBytes = 160;
constexpr size_t kTrailerBytes = 183;  // marker and 176 bytes
constexpr size_t kMarkerWindow = 200;  // the marker is looked for in the last 200 bytes
constexpr char kLockMarker[] = ".CRYPTO";
constexpr char kUnlockMarker[] = ".UNLOCK";
constexpr size_t kMarkerBytes = sizeof kLockMarker - 1;

enum class State {
    kPlain,       // no trailer
    kLocked,      // a whole trailer at the end and the header zeroed
    kHalfLocked,  // a whole trailer at the end and the header still in the clear
    kUnlocking,   // an unlock trailer: the unlock under way
    kStrayMarker, // the marker in the last 200 bytes but no whole trailer behind it
    kUnreadable,  // not a regular file, or it cannot be read
};

// The unlock trailer for a header; false when the digest cannot be made.
bool MakeUnlockTrailer(const uint8_t header[kHeaderBytes], uint8_t out[kTrailerBytes]);

struct Look {
    State state = State::kUnreadable;
    off_t size = 0;
    off_t trailerAt = 0;  // where the (lock or unlock) trailer begins
};
// The state of an open file; nothing is written.
Look LookAt(int fd);

// Ends what was cut short: an unlock under way becomes the plain movie
// (header written back, trailer cut); with halfLocked a lock under way
// becomes the locked movie (header zeroed). The state afterwards; a file
// that cannot be written keeps its state.
State Finish(const std::string& path, bool halfLocked = true);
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
