#include "tools/MovieCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/crypto_aes.h"
#include "platform/drive.h"
#include "platform/file_replace.h"
#include "platform/regular_file.h"
#include "platform/trash.h"
#include "platform/textconv.h"
#include "platform/trace.h"
#include "sdk/KESDK.h"
#include "sdk/AVICtx/fileio/MovieFileIO.h"
#include "tools/MovieLock.h"

using moviefile::Join;
using moviefile::ReadAt;
using moviefile::WriteAll;

namespace {

std::string U8(const std::u16string& s) { return platform::WideToUtf8(s); }

std::string BaseName(const std::string& p) {
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

// The temporaries of copies that never finished: today's (any name), and
// those an earlier version named "." <name> ".XXXXXX" for the file being
// copied now, whose copy takes their place anyway. Files still held by a
// copy in progress stay.
void RemoveCopyLeftovers(const std::string& folder, const std::string& name) {
    platform::RemoveOwnTemporaries(folder);
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    const std::string stem = "." + name + ".";
    std::vector<std::string> old;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() != stem.size() + 6 || n.compare(0, stem.size(), stem) != 0) continue;
        if (std::all_of(n.begin() + long(stem.size()), n.end(), [](char c) { return std::isalnum(uint8_t(c)) != 0; }))
            old.push_back(n);
    }
    closedir(d);
    for (const std::string& n : old) {
        const std::string p = Join(folder, n);
        const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(p.c_str());
        ::close(fd);
    }
}

// The source's movie: its plain length and header.
int ReadSourceMovie(int fd, off_t size, const std::u16string& source, off_t* plainLength, uint8_t header[160],
                    bool needHeader) {
    *plainLength = size;
    if (size < off_t(kMovieHeaderBytes)) return needHeader ? MOVLOCK_REFUSED : MOVLOCK_OK;
    if (!ReadAt(fd, header, kMovieHeaderBytes, 0)) return MOVLOCK_OPEN_FAILED;
    const movielock::Look look = movielock::LookAt(fd);
    int rc = MOVLOCK_OK;
    switch (look.state) {
        case movielock::State::kLocked:
            // Locked on the medium: only a header opened for play can be copied.
            *plainLength = look.trailerAt;
            if (!KE_GetMoviePlayHeader(source, header)) rc = MOVLOCK_REFUSED;
            break;
        case movielock::State::kOpenOnMedium:
            // The trailer is left behind only when it is known to be the
            // movie's lock (opened into this header); else it may be the
            // movie's own last bytes, and the copy keeps them.
            if (KE_MovieOpenedFromItsTrailer(fd)) *plainLength = look.trailerAt;
            break;
        case movielock::State::kLocking:
        case movielock::State::kUnlocking:
        case movielock::State::kUnreadable:
            rc = MOVLOCK_OPEN_FAILED;
            break;
        default:
            break;
    }
    return rc;
}

}  // namespace

int CopyMovieWithLock(const std::u16string& source, const std::u16string& targetFolder,
                      const std::u16string& password, std::u16string* copyPath,
                      const std::atomic<int>* keepGoing) {
    const bool lock = !password.empty();
    uint8_t pw[kMoviePasswordBytes];
    if (lock && !MakeMoviePasswordBuffer(password, pw)) return MOVLOCK_KEY_FAILED;

    const std::string src = U8(source), folder = U8(targetFolder);
    const std::string name = BaseName(src);
    if (src.empty() || folder.empty() || name.empty()) return MOVLOCK_OPEN_FAILED;
    const std::string target = Join(folder, name);
    if (copyPath) *copyPath = platform::Utf8ToWide(target);

    // A lock or an unlock of the source cut short, and proven the program's
    // own, ends first.
    movielock::Finish(src);
    struct stat st {};
    // A FIFO under the name would block a plain open.
    int in = platform::OpenRegularFile(src, O_RDONLY | O_NOFOLLOW, 0, &st);
    if (in < 0) {
        platform::SecureZero(pw, sizeof pw);
        return MOVLOCK_OPEN_FAILED;
    }
    uint8_t header[kMovieHeaderBytes] = {0};
    off_t plain = 0;
    int rc = ReadSourceMovie(in, st.st_size, source, &plain, header, lock);
    std::vector<uint8_t> trailer;
    if (rc == MOVLOCK_OK && lock) {
        CRYPTPARAM p;
        p.password = pw;
        p.passwordLength = kMoviePasswordBytes;
        p.data = header;
        p.dataLength = kMovieHeaderBytes;
        rc = EncryptMovieBlock(&p);
        if (rc == MOVLOCK_OK && p.outputLength != kMovieCipherBytes) rc = MOVLOCK_CRYPT_FAILED;
        if (rc == MOVLOCK_OK) {
            trailer.resize(kMovieTrailerBytes);
            movielock::MakeLockTrailer(p.output, trailer.data());
        }
        FreeCryptOutput(&p);
    }
    platform::SecureZero(pw, sizeof pw);
    if (rc != MOVLOCK_OK) {
        platform::SecureZero(header, sizeof header);
        ::close(in);
        return rc;
    }

    // What killed copies into this folder left behind goes first.
    RemoveCopyLeftovers(folder, name);
    platform::ReplacingFile out;
    if (!out.Open(target)) {
        platform::SecureZero(header, sizeof header);
        ::close(in);
        return MOVLOCK_OPEN_FAILED;
    }
    bool ok = true;
    const off_t head = std::min<off_t>(plain, off_t(kMovieHeaderBytes));
    if (lock) {
        static const uint8_t zeros[kMovieHeaderBytes] = {0};
        ok = out.Write(zeros, size_t(head));
    } else {
        ok = out.Write(header, size_t(head));
    }
    platform::SecureZero(header, sizeof header);
    std::vector<uint8_t> buf(1 << 20);
    for (off_t pos = head; ok && pos < plain;) {
        if (keepGoing && keepGoing->load() == 0) {
            // Stopped: the temporary file goes with `out`.
            platform::Trace("CopyMovieWithLock: stopped at %lld of %lld\n", (long long)pos, (long long)plain);
            ::close(in);
            return MOVLOCK_OPEN_FAILED;
        }
        const size_t n = size_t(std::min<off_t>(off_t(buf.size()), plain - pos));
        ok = ReadAt(in, buf.data(), n, pos) && out.Write(buf.data(), n);
        pos += off_t(n);
    }
    if (ok && lock) ok = out.Write(trailer.data(), trailer.size());
    if (ok) ok = fchmod(out.Fd(), (st.st_mode & 0666) | S_IWUSR) == 0 || errno == EPERM;
    if (ok) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(out.Fd(), times);
    }
    ::close(in);
    if (!ok || !out.Commit()) return MOVLOCK_OPEN_FAILED;
    KE_ForgetMoviePlayHeader(platform::Utf8ToWide(target));
    return MOVLOCK_OK;
}

bool DeleteToRecycleBin(const std::u16string& widePath, bool* trashFull) {
    if (trashFull) *trashFull = false;
    const std::string path = U8(widePath);
    struct stat st {};
    if (path.empty() || lstat(path.c_str(), &st) != 0) return false;
    // The medium is the one of the folder that holds the file.
    platform::DriveInfo drive;
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    const bool removable = platform::ResolveDrive(folder, drive) == 0 && drive.removable;
    if (!removable && !S_ISDIR(st.st_mode)) {
        // A file system with no trash the desktop could use deletes for
        // good, as the shell does on a drive without a recycle bin; a trash
        // that fails keeps the file where it was.
        switch (platform::MoveToTrash(path)) {
            case platform::TrashResult::kTrashed: return true;
            case platform::TrashResult::kFailed: return false;
            case platform::TrashResult::kNoSpace:
                if (trashFull) *trashFull = true;
                return false;
            case platform::TrashResult::kNoTrash: break;
        }
    }
    return ::unlink(path.c_str()) == 0;
}

bool DeleteForGood(const std::u16string& widePath) {
    const std::string path = U8(widePath);
    struct stat st {};
    return !path.empty() && lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(path.c_str()) == 0;
}

int FolderHasMovFile(const std::u16string& wideFolder) {
    const std::string folder = U8(wideFolder);
    DIR* d = opendir(folder.c_str());
    if (!d) return 0;
    int found = 0;
    while (!found) {
        dirent* e = readdir(d);
        if (!e) break;
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        const std::string p = Join(folder, e->d_name);
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) found = FolderHasMovFile(platform::Utf8ToWide(p));
        else if (S_ISREG(st.st_mode) && p.size() >= 4 && QString::fromStdString(p).endsWith(".mov", Qt::CaseInsensitive))
            found = 1;
    }
    closedir(d);
    return found;
}
