#include "platform/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/profile.h"

namespace platform {
namespace {

constexpr char kInfix[] = ".kestra-";
constexpr char kSuffix[] = ".part";
constexpr size_t kInfixLen = sizeof kInfix - 1;
constexpr size_t kSuffixLen = sizeof kSuffix - 1;
constexpr size_t kRandomLen = 6;
constexpr size_t kNameMax = 255;  // NAME_MAX of Linux file systems
constexpr size_t kTailLen = kInfixLen + kRandomLen + kSuffixLen;
constexpr char kNoteKind[] = "kestra";

// The part of the target's name a temporary carries: all of it when the
// temporary's name fits, else its first bytes.
std::string TemporaryStem(const std::string& name) {
    const size_t room = kNameMax - 1 - kTailLen;
    return name.size() > room ? name.substr(0, room) : name;
}

std::string RandomChars() {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static thread_local std::mt19937_64 gen{std::random_device{}() ^ uint64_t(::getpid())};
    std::string r(kRandomLen, 'X');
    for (char& c : r) c = kChars[gen() % (sizeof kChars - 1)];
    return r;
}

bool WriteWhole(int fd, const std::string& text) {
    size_t put = 0;
    while (put < text.size()) {
        const ssize_t w = ::write(fd, text.data() + put, text.size() - put);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        put += size_t(w);
    }
    return true;
}

bool IsRandomChar(char c);
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

// A note names one temporary in flight: "kestra-<pid>-<n>" holding the
// temporary's folder (its real path), the folder's device and inode, and
// the temporary's name. Made before the temporary, so that a kill at any
// moment after it leaves a note; empty when no note could be made (no
// state folder, a full disk), which leaves the sweep of the next write to
// the place.
std::string WriteNote(const std::string& temporary) {
    std::string folder = FolderOf(temporary);
    char real[PATH_MAX];
    if (!::realpath(folder.c_str(), real)) return {};
    struct stat st {};
    if (::stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return WriteProgramNote(kNoteKind, {real, std::to_string(uint64_t(st.st_dev)) + ":" + std::to_string(uint64_t(st.st_ino)),
                                          NameOf(temporary)});
}

void DropNote(std::string& note) {
    if (!note.empty()) ::unlink(note.c_str());
    note.clear();
}

// The folder at an absolute path, each step opened without following a
// symbolic link; -1 when a step is a link or no folder.
int OpenFolderNoLinks(const std::string& path) {
    if (path.empty() || path[0] != '/') return -1;
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t at = 1;
    while (fd >= 0 && at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string step = path.substr(at, end - at);
        at = end + 1;
        if (step.empty() || step == ".") continue;
        if (step == "..") {
            ::close(fd);
            return -1;
        }
        const int next = ::openat(fd, step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

// Removes path when it is one of the program's temporaries that no write
// holds, never through a symbolic link; true when removed.
bool RemoveIfAbandoned(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {}, now {};
    // Only a regular file that no write holds, and still the one opened.
    const bool removed = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                         ::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
                         ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The program's notes: "<kind>-<pid>-<n>" in the notes folder, fields each
// as its length and a newline, then its bytes. Written beside and renamed,
// so a note under its name is always whole.
std::string WriteProgramNote(const std::string& kind, const std::vector<std::string>& fields) {
    static std::atomic<unsigned> counter{0};
    const std::string folder = TemporaryNotesFolder();
    if (folder.empty()) return {};
    // Missing folders on the way are made, 0700 (the base directory rules).
    for (size_t at = 1; (at = folder.find('/', at)) != std::string::npos; ++at) ::mkdir(folder.substr(0, at).c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    const std::string note =
        folder + "/" + kind + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    const std::string part = note + ".new";
    std::string text;
    for (const std::string& f : fields) text += std::to_string(f.size()) + "\n" + f;
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    bool ok = WriteWhole(fd, text);
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(part.c_str(), note.c_str()) != 0) {
        ::unlink(part.c_str());
        return {};
    }
    return note;
}

NoteRead ReadProgramNote(const std::string& note, size_t count, std::vector<std::string>* fields) {
    fields->clear();
    const int fd = ::open(note.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? NoteRead::kNotOurs : NoteRead::kUnreadable;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 65536) {
        ::close(fd);
        return NoteRead::kNotOurs;
    }
    std::string text;
    char buf[4096];
    bool ok = true;
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) ok = false;
        if (r <= 0) break;
        text.append(buf, size_t(r));
        if (text.size() > 65536) break;
    }
    ::close(fd);
    if (!ok) return NoteRead::kUnreadable;
    size_t at = 0;
    while (fields->size() < count) {
        const size_t nl = text.find('\n', at);
        if (nl == std::string::npos || nl == at || nl - at > 5) return NoteRead::kNotOurs;
        size_t n = 0;
        for (size_t i = at; i < nl; ++i) {
            if (text[i] < '0' || text[i] > '9') return NoteRead::kNotOurs;
            n = n * 10 + size_t(text[i] - '0');
        }
        if (n > text.size() - nl - 1) return NoteRead::kNotOurs;
        fields->push_back(text.substr(nl + 1, n));
        at = nl + 1 + n;
    }
    return at == text.size() ? NoteRead::kWhole : NoteRead::kNotOurs;
}

std::vector<std::string> AbandonedNotes(const std::string& kind) {
    std::vector<std::string> out;
    const std::string folder = TemporaryNotesFolder();
    DIR* d = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (!d) return out;
    const std::string prefix = kind + "-";
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d))
        if (std::string(e->d_name).compare(0, prefix.size(), prefix) == 0) names.emplace_back(e->d_name);
    ::closedir(d);
    for (const std::string& n : names) {
        // "<pid>-<n>", or "<pid>-<n>.new" for a note whose write was cut.
        char* end = nullptr;
        const long pid = std::strtol(n.c_str() + prefix.size(), &end, 10);
        if (pid <= 0 || !end || *end != '-') continue;
        // The notes of a process that still runs (another viewer's write in
        // progress) stay.
        if (pid != long(::getpid()) && (::kill(pid_t(pid), 0) == 0 || errno == EPERM)) continue;
        const std::string path = folder + "/" + n;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".new") == 0) {
            // Cut before its rename: what it was to name was never made.
            ::unlink(path.c_str());
            continue;
        }
        out.push_back(path);
    }
    return out;
}

namespace {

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

thread_local int t_lastWriteError = 0;

}  // namespace

bool IsNoSpaceError(int err) { return err == ENOSPC || err == EDQUOT; }
int LastWriteError() { return t_lastWriteError; }

ReplacingFile::~ReplacingFile() { Abandon(); }

bool ReplacingFile::Open(const std::string& path, bool noReplace, mode_t newMode) {
    Abandon();
    m_failed = false;
    m_error = t_lastWriteError = 0;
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
        // A device has no "beside": it is written in place. A FIFO or a
        // socket is no file to write: an open of a FIFO would wait for a
        // reader for ever. The type is checked again on the descriptor,
        // opened without blocking, since the name may change meanwhile.
        if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
            m_error = t_lastWriteError = EINVAL;
            errno = EINVAL;
            return false;
        }
        do m_fd = ::open(m_place.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        while (m_fd < 0 && errno == EINTR);
        struct stat now {};
        const int fl = m_fd >= 0 ? ::fcntl(m_fd, F_GETFL) : -1;
        if (m_fd >= 0 && (::fstat(m_fd, &now) != 0 || !(S_ISCHR(now.st_mode) || S_ISBLK(now.st_mode)) || fl < 0 ||
                          ::fcntl(m_fd, F_SETFL, fl & ~O_NONBLOCK) != 0)) {
            ::close(m_fd);
            m_fd = -1;
            errno = EINVAL;
        }
        if (m_fd < 0) {
            m_error = t_lastWriteError = errno;
            return false;
        }
        m_inPlace = true;
        m_writePath = m_place;
        return true;
    }
    const std::string folder = FolderOf(m_place), name = NameOf(m_place);
    RemoveOwnTemporaries(folder, name);
    // The note goes first, then the file: no moment at which a kill leaves
    // a temporary that no note names.
    const std::string stem = folder + "/." + TemporaryStem(name) + kInfix;
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        const std::string candidate = stem + RandomChars() + kSuffix;
        DropNote(m_note);
        m_note = WriteNote(candidate);
        do m_fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        while (m_fd < 0 && errno == EINTR);
        if (m_fd >= 0) m_writePath = candidate;
        else if (errno != EEXIST) break;
    }
    if (m_fd < 0) {
        const int err = errno;
        DropNote(m_note);
        m_error = t_lastWriteError = err;
        errno = err;
        return false;
    }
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
            m_error = t_lastWriteError = w < 0 ? errno : ENOSPC;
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
    if (!m_failed && !ok) m_error = t_lastWriteError = errno;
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
        const int err = m_error != 0 ? m_error : errno;
        m_error = t_lastWriteError = err;
        ::unlink(m_writePath.c_str());
        ::close(m_fd);
        m_fd = -1;
        DropNote(m_note);
        errno = err;
        return false;
    }
    SyncFolder(FolderOf(m_place));
    // Synced and in place: a failing close can lose nothing more.
    ::close(m_fd);
    m_fd = -1;
    DropNote(m_note);
    return true;
}

void ReplacingFile::Abandon() {
    if (m_fd < 0) return;
    if (!m_inPlace) ::unlink(m_writePath.c_str());
    ::close(m_fd);
    m_fd = -1;
    DropNote(m_note);
}

bool ReplaceFileContents(const std::string& path, const void* data, size_t n, mode_t newMode) {
    ReplacingFile f;
    return f.Open(path, false, newMode) && f.Write(data, n) && f.Commit();
}

bool IsOwnTemporaryName(const std::string& name, const std::string& target) {
    const size_t tail = kTailLen;
    if (name.size() < 2 + tail || name[0] != '.') return false;
    const size_t t = name.size() - tail;  // where the infix starts
    const std::string stem = TemporaryStem(target);
    if (!target.empty() && (t != 1 + stem.size() || name.compare(1, stem.size(), stem) != 0)) return false;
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
    for (const std::string& n : names)
        if (RemoveIfAbandoned((folder.empty() ? std::string(".") : folder) + "/" + n)) ++removed;
    return removed;
}

std::string TemporaryNotesFolder() {
    const std::string state = StateFolder();
    return state.empty() ? std::string() : state + "/temporaries";
}

int RemoveAbandonedTemporaries() {
    int removed = 0;
    for (const std::string& note : AbandonedNotes(kNoteKind)) {
        std::vector<std::string> f;
        const NoteRead r = ReadProgramNote(note, 3, &f);
        // A note that cannot be read now stays for a later start.
        if (r == NoteRead::kUnreadable) continue;
        // Only the temporary it was made for, in the folder it was made in
        // (reached without a link, still the same folder), and only what is
        // named as one of the program's temporaries.
        const int dir = r == NoteRead::kWhole && f[2].find('/') == std::string::npos && IsOwnTemporaryName(f[2])
                            ? OpenFolderNoLinks(f[0])
                            : -1;
        struct stat ds {};
        if (dir >= 0 && ::fstat(dir, &ds) == 0 &&
            f[1] == std::to_string(uint64_t(ds.st_dev)) + ":" + std::to_string(uint64_t(ds.st_ino))) {
            const int fd = ::openat(dir, f[2].c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            struct stat st {}, now {};
            if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                ::fstatat(dir, f[2].c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
                now.st_ino == st.st_ino && ::unlinkat(dir, f[2].c_str(), 0) == 0)
                ++removed;
            if (fd >= 0) ::close(fd);
        }
        if (dir >= 0) ::close(dir);
        ::unlink(note.c_str());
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
