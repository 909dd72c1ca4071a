/*
 * Builds the two trailers and the lock record, tells a file's state from its size, head and tail,
 * and completes an operation that stopped halfway. LookAt tries the evidence in a fixed order: the
 * unlock trailer, then the lock record, then the bare marker. Finish looks through a read-only
 * descriptor, looks again through the one that writes, and acts only when both agree. Its writes
 * follow one order, header, sync, cut, sync, so the evidence stays on the medium until the header
 * is settled. FinishListed runs Finish on one file or over a folder.
 */
#include "sdk/AVICtx/fileio/MovieLockState.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/bytes.h"
#include "platform/crypto_aes.h"
#include "platform/crypto_md5.h"
#include "platform/regular_file.h"
#include "platform/trace.h"
#include "sdk/AVICtx/fileio/MovieFileIO.h"

namespace movielock {
namespace {

constexpr size_t kDigestBytes = 16;
// 7 + 160 + 16 = 183: the unlock trailer has exactly the lock trailer's length, so one can replace
// the other without moving the end of the file.
static_assert(kMarkerBytes + kHeaderBytes + kDigestBytes == kTrailerBytes);
constexpr uint8_t kLockRecordVersion = 1;
// Record layout: marker 0..6, version 7, plain length 8..15, header digest 16..31, closing digest
// 32..47.
constexpr size_t kRecordLengthAt = 8, kRecordHeaderDigestAt = 16, kRecordDigestAt = 32;
static_assert(kRecordDigestAt + kDigestBytes == kLockRecordBytes);

// Never blocks on a FIFO that bears a recording's name.
int OpenRegular(const std::string& path, int flags) { return platform::OpenRegularFile(path, flags | O_NOFOLLOW); }

bool Sync(int fd) {
    int rc;
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// MD5 of a followed by b. The two are joined in a temporary buffer because the digest call takes a
// single range.
bool Md5Of(const uint8_t* a, size_t n, const uint8_t* b, size_t m, uint8_t out[kDigestBytes]) {
    std::vector<uint8_t> all(a, a + n);
    all.insert(all.end(), b, b + m);
    return platform::Md5(all.data(), all.size(), out) == platform::DigestError::None;
}

// The header an unlock trailer carries, when it is one (its digest right).
bool UnlockHeader(const uint8_t trailer[kTrailerBytes], uint8_t header[kHeaderBytes]) {
    // The digest covers the header only, so the marker needs its own comparison. The output is
    // written after both checks pass and is untouched on false.
    if (std::memcmp(trailer, kUnlockMarker, kMarkerBytes) != 0) return false;
    uint8_t digest[kDigestBytes];
    if (platform::Md5(trailer + kMarkerBytes, kHeaderBytes, digest) != platform::DigestError::None) return false;
    if (std::memcmp(digest, trailer + kMarkerBytes + kHeaderBytes, kDigestBytes) != 0) return false;
    std::memcpy(header, trailer + kMarkerBytes, kHeaderBytes);
    return true;
}

// A lock record whose own fields hold together with the file's size and the
// trailer before it: the plain length it names.
bool LockRecordHolds(int fd, off_t size, const uint8_t record[kLockRecordBytes], off_t* plainLength) {
    if (std::memcmp(record, kLockRecordMarker, kMarkerBytes) != 0 || record[kMarkerBytes] != kLockRecordVersion)
        return false;
    const uint64_t length = platform::Le64(record + kRecordLengthAt);
    // The caller has checked for at least 160 + 183 + 48 = 391 bytes, so the subtraction cannot
    // wrap. A file of 1231 bytes must name 1231 - 183 - 48 = 1000.
    if (length < kHeaderBytes || length != uint64_t(size) - kTrailerBytes - kLockRecordBytes) return false;
    uint8_t trailer[kTrailerBytes], digest[kDigestBytes];
    if (!moviefile::ReadAt(fd, trailer, sizeof trailer, off_t(length))) return false;
    if (std::memcmp(trailer, kLockMarker, kMarkerBytes) != 0) return false;
    // Hashing the trailer along with the record's first 32 bytes ties the record to this
    // ciphertext; a record left behind another trailer fails here.
    if (!Md5Of(record, kRecordDigestAt, trailer, sizeof trailer, digest)) return false;
    if (std::memcmp(digest, record + kRecordDigestAt, kDigestBytes) != 0) return false;
    *plainLength = off_t(length);
    return true;
}

}  // namespace

void MakeLockTrailer(const uint8_t* cipher, uint8_t out[kTrailerBytes]) {
    std::memcpy(out, kLockMarker, kMarkerBytes);
    std::memcpy(out + kMarkerBytes, cipher, kCipherBytes);
}

bool FindLockTrailer(int fd, off_t size, off_t* marker, std::vector<uint8_t>* cipher) {
    if (size < off_t(kMarkerWindow)) return false;
    uint8_t tail[kMarkerWindow];
    const off_t base = size - off_t(kMarkerWindow);
    if (!moviefile::ReadAt(fd, tail, sizeof tail, base)) return false;
    const uint8_t* end = tail + sizeof tail;
    const auto* marker0 = reinterpret_cast<const uint8_t*>(kLockMarker);
    // The first match in the window wins. With a whole trailer it sits at index 200 - 183 = 17:
    // for a file of 1183 bytes base is 983 and the marker offset 1000.
    const uint8_t* at = std::search(static_cast<const uint8_t*>(tail), end, marker0, marker0 + kMarkerBytes);
    if (at == end) return false;
    if (marker) *marker = base + (at - tail);
    if (cipher) cipher->assign(at + kMarkerBytes, end);
    return true;
}

// Only the marker's place is tested, not the ciphertext or whether the header is zero. The
// smallest file that passes has 343 bytes.
bool EndsInLockTrailer(int fd, off_t size) {
    if (size < off_t(kHeaderBytes + kTrailerBytes)) return false;
    uint8_t marker[kMarkerBytes];
    return moviefile::ReadAt(fd, marker, sizeof marker, size - off_t(kTrailerBytes)) &&
           std::memcmp(marker, kLockMarker, kMarkerBytes) == 0;
}

bool MakeLockRecord(const uint8_t header[kHeaderBytes], const uint8_t trailer[kTrailerBytes], uint64_t plainLength,
                    uint8_t out[kLockRecordBytes]) {
    std::memset(out, 0, kLockRecordBytes);
    std::memcpy(out, kLockRecordMarker, kMarkerBytes);
    out[kMarkerBytes] = kLockRecordVersion;
    platform::PutLe64(out + kRecordLengthAt, plainLength);
    if (platform::Md5(header, kHeaderBytes, out + kRecordHeaderDigestAt) != platform::DigestError::None) return false;
    // Made last, because it covers the 32 bytes filled in above.
    return Md5Of(out, kRecordDigestAt, trailer, kTrailerBytes, out + kRecordDigestAt);
}

bool MakeUnlockTrailer(const uint8_t header[kHeaderBytes], uint8_t out[kTrailerBytes]) {
    std::memcpy(out, kUnlockMarker, kMarkerBytes);
    std::memcpy(out + kMarkerBytes, header, kHeaderBytes);
    return platform::Md5(header, kHeaderBytes, out + kMarkerBytes + kHeaderBytes) == platform::DigestError::None;
}

// A file under 160 bytes leaves head unread and headerZero false; the later uses of head are
// behind size checks that imply a full header.
Look LookAt(int fd) {
    Look look;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return look;
    look.size = st.st_size;
    look.state = State::kUnreadable;
    uint8_t head[kHeaderBytes];
    if (st.st_size >= off_t(kHeaderBytes)) {
        if (!moviefile::ReadAt(fd, head, sizeof head, 0)) return look;
        look.headerZero = moviefile::AllZero(head, sizeof head);
    }
    // head may hold the header in the clear, so it is erased on whichever return below is taken.
    struct Wipe {
        uint8_t* p;
        ~Wipe() { platform::SecureZero(p, kHeaderBytes); }
    } wipeHead{head};

    if (st.st_size >= off_t(kHeaderBytes + kTrailerBytes)) {
        uint8_t trailer[kTrailerBytes], saved[kHeaderBytes];
        if (!moviefile::ReadAt(fd, trailer, sizeof trailer, st.st_size - off_t(kTrailerBytes))) return look;
        const bool unlocking = UnlockHeader(trailer, saved);
        // Its header goes back over zeros or over itself, nothing else.
        const bool ours = unlocking && (look.headerZero || std::memcmp(head, saved, sizeof head) == 0);
        platform::SecureZero(saved, sizeof saved);
        platform::SecureZero(trailer, sizeof trailer);
        if (ours) {
            look.state = State::kUnlocking;
            look.trailerAt = st.st_size - off_t(kTrailerBytes);
            return look;
        }
    }
    // This must come before the marker search: with the record behind it, the trailer begins 183 +
    // 48 = 231 bytes before the end, outside the 200-byte window, and a lock under way could pass
    // for a plain movie.
    if (st.st_size >= off_t(kHeaderBytes + kTrailerBytes + kLockRecordBytes)) {
        uint8_t record[kLockRecordBytes];
        off_t plain = 0;
        if (!moviefile::ReadAt(fd, record, sizeof record, st.st_size - off_t(kLockRecordBytes))) return look;
        if (LockRecordHolds(fd, st.st_size, record, &plain)) {
            uint8_t digest[kDigestBytes];
            // A zero header needs no digest: the lock had already got past that write. Otherwise
            // the header must still be the one the record was made for.
            const bool same = !look.headerZero && platform::Md5(head, sizeof head, digest) == platform::DigestError::None &&
                              std::memcmp(digest, record + kRecordHeaderDigestAt, kDigestBytes) == 0;
            if (look.headerZero || same) {
                look.state = State::kLocking;
                look.trailerAt = plain;
                return look;
            }
        }
    }
    off_t marker = 0;
    look.state = State::kPlain;
    if (!FindLockTrailer(fd, st.st_size, &marker, nullptr)) return look;
    look.trailerAt = marker;
    // In a file of 1183 bytes a marker at 1000 has a whole trailer behind it; one at 1010 has too
    // few bytes after it and is a stray.
    if (marker < off_t(kHeaderBytes) || marker != st.st_size - off_t(kTrailerBytes)) look.state = State::kStrayMarker;
    else look.state = look.headerZero ? State::kLocked : State::kOpenOnMedium;
    return look;
}

// Each step can be repeated, so a run that is itself cut short leaves a state the next call
// recognises, or a finished file.
State Finish(const std::string& path) {
    Look look;
    {
        const int fd = OpenRegular(path, O_RDONLY);
        if (fd < 0) return State::kUnreadable;
        look = LookAt(fd);
        ::close(fd);
    }
    if (look.state != State::kUnlocking && look.state != State::kLocking) return look.state;

    // Needed before the open below, which a read-only file would refuse. It comes after the first
    // look so that files with nothing to finish keep their mode untouched.
    WritableScope writable(path);
    const int fd = OpenRegular(path, O_RDWR);
    if (fd < 0) return look.state;
    // The evidence once more on the descriptor that writes: the file may
    // have changed between the two opens.
    const Look now = LookAt(fd);
    if (now.state != look.state || now.size != look.size || now.trailerAt != look.trailerAt) {
        ::close(fd);
        return now.state;
    }
    State after = look.state;
    if (look.state == State::kUnlocking) {
        // Header back (unless it is already), then the trailer cut.
        uint8_t trailer[kTrailerBytes], header[kHeaderBytes];
        // The header is taken from the trailer afresh and its digest checked again before anything
        // is written.
        bool ok = moviefile::ReadAt(fd, trailer, sizeof trailer, look.trailerAt) && UnlockHeader(trailer, header);
        // The trailer holds the only plain copy of the header while the start is zero, so the
        // write must reach the medium before the cut; otherwise a power loss could leave neither.
        if (ok && look.headerZero) ok = moviefile::WriteAt(fd, header, sizeof header, 0) && Sync(fd);
        ok = ok && ::ftruncate(fd, look.trailerAt) == 0 && Sync(fd);
        platform::SecureZero(header, sizeof header);
        platform::SecureZero(trailer, sizeof trailer);
        if (ok) after = State::kPlain;
        platform::Trace("movielock::Finish - %s: an unlock cut short %s\n", path.c_str(),
                        ok ? "is finished" : "cannot be finished now");
    } else {
        // Header zeroed (unless it is already), then the lock record cut.
        static const uint8_t zeros[kHeaderBytes] = {0};
        bool ok = look.headerZero || (moviefile::WriteAt(fd, zeros, sizeof zeros, 0) && Sync(fd));
        // Drops the 48-byte record and keeps the trailer: with a plain length of 1000 the file
        // goes from 1231 to 1183 bytes. Cut before the header was zeroed, it would look like
        // kOpenOnMedium and no longer be finished.
        ok = ok && ::ftruncate(fd, look.trailerAt + off_t(kTrailerBytes)) == 0 && Sync(fd);
        if (ok) after = State::kLocked;
        platform::Trace("movielock::Finish - %s: a lock cut short %s\n", path.c_str(),
                        ok ? "is finished" : "cannot be finished now");
    }
    ::close(fd);  // every write was synced before
    return after;
}

void FinishListed(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        if (S_ISREG(st.st_mode)) Finish(path);
        return;
    }
    DIR* d = ::opendir(path.c_str());
    if (!d) return;
    // Names are gathered and the folder closed first, so no file is changed while the folder is
    // still being read.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        const size_t n = std::strlen(e->d_name);
        // n > 4 leaves out a file called just ".mov"; the case of the extension does not matter.
        if (n > 4 && ::strcasecmp(e->d_name + n - 4, ".mov") == 0) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    for (const std::string& n : names) Finish(moviefile::Join(path, n));
}

WritableScope::WritableScope(const std::string& path) : m_path(path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) {
        // 07777 drops the file type and keeps the permission and special bits. Mode 0444 becomes
        // 0644 here and 0444 again in the destructor.
        m_mode = st.st_mode & 07777;
        m_changed = ::chmod(path.c_str(), m_mode | S_IWUSR) == 0;
    }
}

WritableScope::~WritableScope() {
    // m_changed is set only by a chmod that succeeded, so a file that was writable already is left
    // alone.
    if (m_changed) ::chmod(m_path.c_str(), m_mode);
}

}  // namespace movielock
