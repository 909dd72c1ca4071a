#include "platform/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <vector>

namespace platform {
namespace {

constexpr char kInfix[] = ".kestra-";
constexpr char kSuffix[] = ".part";
constexpr size_t kInfixLen = sizeof kInfix - 1;
constexpr size_t kSuffixLen = sizeof kSuffix - 1;
constexpr size_t kRandomLen = 6;  // mkostemps' XXXXXX

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsRandomChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The process's umask, read without changing it (umask(2) would, for a
// moment, for every thread).
mode_t CurrentUmask() {
    FILE* f = std::fopen("/proc/self/status", "re");
    unsigned mask = 022;
    if (f) {
        char line[128];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
        std::fclose(f);
    }
    return mode_t(mask & 0777);
}

int Fsync(int fd) {
    int rc;
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

ReplacingFile::~ReplacingFile() { Abandon(); }

bool ReplacingFile::Open(const std::string& path, bool noReplace, mode_t newMode) {
    Abandon();
    m_failed = false;
    m_inPlace = false;
    m_noReplace = noReplace;
    if (path.empty()) return false;
    m_place = path;
    // A symbolic link at the place is replaced, never followed: a link
    // planted in a target folder cannot turn the write elsewhere.
    struct stat st {};
    const bool exists = ::lstat(m_place.c_str(), &st) == 0;
    if (exists && (noReplace || S_ISDIR(st.st_mode))) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
        return false;
    }
    if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        // A device or a pipe has no "beside".
        m_fd = ::open(m_place.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        m_inPlace = m_fd >= 0;
        m_writePath = m_place;
        return m_fd >= 0;
    }
    const std::string folder = FolderOf(m_place), name = NameOf(m_place);
    RemoveOwnTemporaries(folder, name);
    std::string tmpl = folder + "/." + name + kInfix + std::string(kRandomLen, 'X') + kSuffix;
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    m_fd = ::mkostemps(buf.data(), int(kSuffixLen), O_CLOEXEC);
    if (m_fd < 0) return false;
    m_writePath = buf.data();
    // Held until the rename: a sweep in another process leaves it alone.
    ::flock(m_fd, LOCK_EX);
    if (exists && S_ISREG(st.st_mode)) {
        ::fchmod(m_fd, st.st_mode & 07777);
        if (::geteuid() == 0) (void)!::fchown(m_fd, st.st_uid, st.st_gid);
    } else {
        // Card file systems keep no modes; that is no failure.
        ::fchmod(m_fd, newMode & ~CurrentUmask() & 07777);
    }
    return true;
}

bool ReplacingFile::Write(const void* data, size_t n) {
    if (m_fd < 0 || m_failed) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t w = ::write(m_fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            m_failed = true;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool ReplacingFile::Commit() {
    if (m_fd < 0) return false;
    if (m_inPlace) {
        bool ok = !m_failed;
        if (Fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS) ok = false;
        ok = ::close(m_fd) == 0 && ok;
        m_fd = -1;
        return ok;
    }
    bool ok = !m_failed && Fsync(m_fd) == 0;
    if (ok && m_noReplace) {
        if (::renameat2(AT_FDCWD, m_writePath.c_str(), AT_FDCWD, m_place.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EINVAL || errno == ENOSYS) {
                // A file system without the flag: the check and the rename
                // are apart, which only another writer could come between.
                struct stat st {};
                ok = ::lstat(m_place.c_str(), &st) != 0 && ::rename(m_writePath.c_str(), m_place.c_str()) == 0;
            } else {
                ok = false;
            }
        }
    } else if (ok) {
        ok = ::rename(m_writePath.c_str(), m_place.c_str()) == 0;
    }
    if (!ok) {
        ::unlink(m_writePath.c_str());
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    SyncFolder(FolderOf(m_place));
    // Synced and in place: a failing close can lose nothing more.
    ::close(m_fd);
    m_fd = -1;
    return true;
}

void ReplacingFile::Abandon() {
    if (m_fd < 0) return;
    if (!m_inPlace) ::unlink(m_writePath.c_str());
    ::close(m_fd);
    m_fd = -1;
}

bool ReplaceFileContents(const std::string& path, const void* data, size_t n, mode_t newMode) {
    ReplacingFile f;
    return f.Open(path, false, newMode) && f.Write(data, n) && f.Commit();
}

bool IsOwnTemporaryName(const std::string& name, const std::string& target) {
    const size_t tail = kInfixLen + kRandomLen + kSuffixLen;
    if (name.size() < 2 + tail || name[0] != '.') return false;
    const size_t t = name.size() - tail;  // where the infix starts
    if (!target.empty() && (t != 1 + target.size() || name.compare(1, target.size(), target) != 0)) return false;
    if (name.compare(t, kInfixLen, kInfix) != 0) return false;
    for (size_t i = t + kInfixLen; i < t + kInfixLen + kRandomLen; ++i)
        if (!IsRandomChar(name[i])) return false;
    return name.compare(name.size() - kSuffixLen, kSuffixLen, kSuffix) == 0;
}

int RemoveOwnTemporaries(const std::string& folder, const std::string& target) {
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return 0;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d))
        if (IsOwnTemporaryName(e->d_name, target)) names.emplace_back(e->d_name);
    ::closedir(d);
    int removed = 0;
    for (const std::string& n : names) {
        const std::string path = (folder.empty() ? std::string(".") : folder) + "/" + n;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {}, now {};
        // Only a regular file that no write holds, and still the one opened.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
            ::unlink(path.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

void SyncFolder(const std::string& folder) {
    const int d = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return;
    Fsync(d);
    ::close(d);
}

}  // namespace platform
