#include "sdk/AVICtx/fileio/MovieLockState.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/crypto_aes.h"
#include "platform/crypto_md5.h"
#include "platform/regular_file.h"
#include "platform/trace.h"
#include "sdk/AVICtx/fileio/MovieFileIO.h"

namespace movielock {
namespace {

constexpr size_t kDigestBytes = 16;
static_assert(kMarkerBytes + kHeaderBytes + kDigestBytes == kTrailerBytes);

// Never blocks on a FIFO that bears a recording's name.
int OpenRegular(const std::string& path, int flags) { return platform::OpenRegularFile(path, flags | O_NOFOLLOW); }

bool Sync(int fd) {
    int rc;
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// The header an unlock trailer carries, when it is one (its digest right).
bool UnlockHeader(const uint8_t trailer[kTrailerBytes], uint8_t header[kHeaderBytes]) {
    if (std::memcmp(trailer, kUnlockMarker, kMarkerBytes) != 0) return false;
    uint8_t digest[kDigestBytes];
    if (platform::Md5(trailer + kMarkerBytes, kHeaderBytes, digest) != platform::DigestError::None) return false;
    if (std::memcmp(digest, trailer + kMarkerBytes + kHeaderBytes, kDigestBytes) != 0) return false;
    std::memcpy(header, trailer + kMarkerBytes, kHeaderBytes);
    return true;
}

}  // namespace

bool MakeUnlockTrailer(const uint8_t header[kHeaderBytes], uint8_t out[kTrailerBytes]) {
    std::memcpy(out, kUnlockMarker, kMarkerBytes);
    std::memcpy(out + kMarkerBytes, header, kHeaderBytes);
    return platform::Md5(header, kHeaderBytes, out + kMarkerBytes + kHeaderBytes) == platform::DigestError::None;
}

Look LookAt(int fd) {
    Look look;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return look;
    look.size = st.st_size;
    look.state = State::kPlain;
    if (st.st_size >= off_t(kHeaderBytes + kTrailerBytes)) {
        uint8_t trailer[kTrailerBytes], header[kHeaderBytes];
        if (!moviefile::ReadAt(fd, trailer, sizeof trailer, st.st_size - off_t(kTrailerBytes))) {
            look.state = State::kUnreadable;
            return look;
        }
        const bool unlocking = UnlockHeader(trailer, header);
        platform::SecureZero(header, sizeof header);
        platform::SecureZero(trailer, sizeof trailer);
        if (unlocking) {
            look.state = State::kUnlocking;
            look.trailerAt = st.st_size - off_t(kTrailerBytes);
            return look;
        }
    }
    off_t marker = 0;
    std::vector<uint8_t> cipher;
    if (!moviefile::FindTrailer(fd, st.st_size, &marker, &cipher)) return look;
    look.trailerAt = marker;
    look.state = State::kStrayMarker;
    if (marker < off_t(kHeaderBytes) || cipher.size() != kTrailerBytes - kMarkerBytes) return look;
    uint8_t head[kHeaderBytes];
    if (!moviefile::ReadAt(fd, head, sizeof head, 0)) look.state = State::kUnreadable;
    else look.state = moviefile::AllZero(head, sizeof head) ? State::kLocked : State::kHalfLocked;
    platform::SecureZero(head, sizeof head);
    return look;
}

State Finish(const std::string& path, bool halfLocked) {
    Look look;
    uint8_t trailer[kTrailerBytes] = {0};
    {
        const int fd = OpenRegular(path, O_RDONLY);
        if (fd < 0) return State::kUnreadable;
        look = LookAt(fd);
        if (look.state == State::kUnlocking && !moviefile::ReadAt(fd, trailer, sizeof trailer, look.trailerAt))
            look.state = State::kUnreadable;
        ::close(fd);
    }
    if (look.state != State::kUnlocking && !(halfLocked && look.state == State::kHalfLocked)) return look.state;

    WritableScope writable(path);
    const int fd = OpenRegular(path, O_RDWR);
    if (fd < 0) return look.state;
    State after = look.state;
    if (look.state == State::kUnlocking) {
        // Header back (unless it is already), then the trailer cut.
        uint8_t header[kHeaderBytes], now[kHeaderBytes];
        bool ok = UnlockHeader(trailer, header);
        if (ok && !(moviefile::ReadAt(fd, now, sizeof now, 0) && std::memcmp(now, header, sizeof now) == 0))
            ok = moviefile::WriteAt(fd, header, sizeof header, 0) && Sync(fd);
        ok = ok && ::ftruncate(fd, look.trailerAt) == 0 && Sync(fd);
        platform::SecureZero(header, sizeof header);
        platform::SecureZero(now, sizeof now);
        if (ok) after = State::kPlain;
        platform::Trace("movielock::Finish - %s: an unlock cut short %s\n", path.c_str(),
                        ok ? "is finished" : "cannot be finished now");
    } else {
        static const uint8_t zeros[kHeaderBytes] = {0};
        const bool ok = moviefile::WriteAt(fd, zeros, sizeof zeros, 0) && Sync(fd);
        if (ok) after = State::kLocked;
        platform::Trace("movielock::Finish - %s: a lock cut short %s\n", path.c_str(),
                        ok ? "is finished" : "cannot be finished now");
    }
    platform::SecureZero(trailer, sizeof trailer);
    ::close(fd);  // every write was synced before
    return after;
}

void FinishListed(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        Finish(path);
        return;
    }
    DIR* d = ::opendir(path.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        const size_t n = std::strlen(e->d_name);
        if (n > 4 && ::strcasecmp(e->d_name + n - 4, ".mov") == 0) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    for (const std::string& n : names) Finish(moviefile::Join(path, n));
}

WritableScope::WritableScope(const std::string& path) : m_path(path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) {
        m_mode = st.st_mode & 07777;
        m_changed = ::chmod(path.c_str(), m_mode | S_IWUSR) == 0;
    }
}

WritableScope::~WritableScope() {
    if (m_changed) ::chmod(m_path.c_str(), m_mode);
}

}  // namespace movielock
