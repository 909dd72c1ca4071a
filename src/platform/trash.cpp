#include "platform/trash.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/file_replace.h"
#include "platform/trace.h"

namespace platform {
namespace {

std::string Parent(const std::string& p) {
    const size_t s = p.rfind('/');
    if (s == std::string::npos) return ".";
    return s == 0 ? "/" : p.substr(0, s);
}

std::string Base(const std::string& p) {
    const size_t s = p.rfind('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

std::string Join(const std::string& a, const std::string& b) { return a == "/" ? "/" + b : a + "/" + b; }

// What making a trash folder gave: usable, not to be used here (no right
// to make it, or something that is no folder of this user stands there),
// or a failure (a full disk) that must not be taken for "no trash".
enum class Folder { kOk, kUnusable, kFailed };

Folder MadeFolder(int rc) {
    if (rc == 0 || errno == EEXIST) return Folder::kOk;
    return errno == EACCES || errno == EPERM || errno == EROFS ? Folder::kUnusable : Folder::kFailed;
}

// A folder of the trash: made 0700 when missing; it must then be a real
// folder (no symbolic link) of this user.
Folder TrashFolder(const std::string& p) {
    const Folder made = MadeFolder(::mkdir(p.c_str(), 0700));
    if (made != Folder::kOk) return made;
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) return Folder::kOk;
    Trace("platform::MoveToTrash - %s is no trash folder of this user, not used\n", p.c_str());
    return Folder::kUnusable;
}

// The folders of path that are missing, made 0700 from the top down (the
// base directory rules for $XDG_DATA_HOME).
Folder MakeFolders(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? Folder::kOk : Folder::kUnusable;
    if (path == "/" || path.empty()) return Folder::kUnusable;
    const Folder up = MakeFolders(Parent(path));
    return up != Folder::kOk ? up : MadeFolder(::mkdir(path.c_str(), 0700));
}

// The device of path's nearest folder that exists.
bool DeviceOfNearest(std::string path, dev_t* dev) {
    struct stat st {};
    for (;;) {
        if (::stat(path.c_str(), &st) == 0) {
            *dev = st.st_dev;
            return true;
        }
        if (path == "/" || path.empty()) return false;
        path = Parent(path);
    }
}

// The mount point of the file system that holds folder (a real path).
std::string TopDirectory(const std::string& folder) {
    std::string cur = folder;
    struct stat st {};
    if (::stat(cur.c_str(), &st) != 0) return std::string();
    while (cur != "/") {
        const std::string up = Parent(cur);
        struct stat ust {};
        if (::stat(up.c_str(), &ust) != 0 || ust.st_dev != st.st_dev) break;
        cur = up;
    }
    return cur;
}

// RFC 2396 escaping of a path, the separators kept.
std::string EscapePath(const std::string& p) {
    static const char kKeep[] = "-_.!~*'()/";
    std::string out;
    for (unsigned char c : p) {
        if (std::isalnum(c) || std::strchr(kKeep, c)) {
            out += char(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

std::string DeletionDate() {
    const time_t now = ::time(nullptr);
    struct tm tmv {};
    char buf[32] = {0};
    if (!::localtime_r(&now, &tmv) || !std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tmv)) return "";
    return buf;
}

constexpr char kInfoSuffix[] = ".trashinfo";
constexpr size_t kNameMax = 255;  // NAME_MAX of Linux file systems

// "name", "name.2.ext", "name.3.ext", ... A name whose record name
// (<name>.trashinfo) would pass the 255 bytes a name may have is cut before
// its extension until it fits: the record's Path= keeps the whole name.
std::string Candidate(const std::string& name, int n) {
    const size_t dot = name.rfind('.');
    const bool ext = dot != std::string::npos && dot > 0 && name.size() - dot <= 32;
    std::string stem = ext ? name.substr(0, dot) : name;
    const std::string tail = (n == 1 ? std::string() : "." + std::to_string(n)) + (ext ? name.substr(dot) : "");
    const size_t room = kNameMax - (sizeof kInfoSuffix - 1);
    if (stem.size() + tail.size() > room) stem.resize(room - tail.size());
    return stem + tail;
}

enum class Move { kDone, kCrossDevice, kFailed, kNoSpace };

constexpr char kTrashNote[] = "trash";

// The record has no room: the disk (or the user's quota) is full.
bool NoSpace(int err) { return err == ENOSPC || err == EDQUOT; }

// The record first, then the move: a move cut short leaves a record
// without its file, never a file the trash cannot name.
Move TrashInto(const std::string& trash, const std::string& path, const std::string& recordedPath,
               std::string* trashedAs) {
    const std::string files = Join(trash, "files"), info = Join(trash, "info");
    for (const std::string& f : {files, info}) {
        const Folder made = TrashFolder(f);
        if (made != Folder::kOk) return made == Folder::kFailed && NoSpace(errno) ? Move::kNoSpace : Move::kFailed;
    }
    const std::string name = Base(path);
    const std::string record =
        "[Trash Info]\nPath=" + EscapePath(recordedPath) + "\nDeletionDate=" + DeletionDate() + "\n";
    for (int n = 1; n < 10000; ++n) {
        const std::string candidate = Candidate(name, n);
        const std::string infoPath = Join(info, candidate + kInfoSuffix);
        const std::string filePath = Join(files, candidate);
        struct stat st {};
        if (::lstat(filePath.c_str(), &st) == 0) continue;
        // A note of the record goes first: a kill between the record and
        // the move leaves a record that the next start knows for its own.
        std::string note = WriteProgramNote(kTrashNote, {infoPath, filePath, record});
        struct DropNote {
            std::string& note;
            ~DropNote() {
                if (!note.empty()) ::unlink(note.c_str());
            }
        } drop{note};
        const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return NoSpace(errno) ? Move::kNoSpace : Move::kFailed;
        }
        bool ok = true;
        int err = 0;
        for (size_t put = 0; ok && put < record.size();) {
            const ssize_t w = ::write(fd, record.data() + put, record.size() - put);
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            if (ok) put += size_t(w);
            else err = w < 0 ? errno : ENOSPC;
        }
        if (ok && ::fsync(fd) != 0) {
            ok = false;
            err = errno;
        }
        if (::close(fd) != 0 && ok) {
            ok = false;
            err = errno;
        }
        if (ok) SyncFolder(info);
        if (!ok) {
            ::unlink(infoPath.c_str());
            return NoSpace(err) ? Move::kNoSpace : Move::kFailed;
        }
        // Another trasher may have taken the name in the files folder
        // meanwhile: never over it.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, filePath.c_str(), RENAME_NOREPLACE) != 0 &&
            !((errno == EINVAL || errno == ENOSYS) && ::lstat(filePath.c_str(), &st) != 0 &&
              ::rename(path.c_str(), filePath.c_str()) == 0)) {
            const int err = errno;
            ::unlink(infoPath.c_str());
            if (err == EEXIST) continue;
            return err == EXDEV ? Move::kCrossDevice : Move::kFailed;
        }
        SyncFolder(files);
        SyncFolder(Parent(path));
        if (trashedAs) *trashedAs = filePath;
        return Move::kDone;
    }
    return Move::kFailed;
}

std::string HomeFolder() {
    const char* h = std::getenv("HOME");
    if (h && h[0] == '/') return h;
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return pw->pw_dir;
    return std::string();
}

}  // namespace

int RemoveAbandonedTrashRecords() {
    int removed = 0;
    for (const std::string& note : AbandonedNotes(kTrashNote)) {
        std::vector<std::string> f;
        const NoteRead r = ReadProgramNote(note, 3, &f);
        if (r == NoteRead::kUnreadable) continue;
        struct stat st {};
        // Its file is not in the trash: the move never came. The record
        // goes only when it is the very one the note holds.
        if (r == NoteRead::kWhole && ::lstat(f[1].c_str(), &st) != 0 && errno == ENOENT) {
            const int fd = ::open(f[0].c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            struct stat rs {}, now {};
            std::string text;
            if (fd >= 0 && ::fstat(fd, &rs) == 0 && S_ISREG(rs.st_mode) && rs.st_size <= 65536) {
                text.resize(size_t(rs.st_size) + 1);
                const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
                text.resize(n > 0 ? size_t(n) : 0);
            }
            if (fd >= 0) ::close(fd);
            if (!text.empty() && text == f[2] && ::lstat(f[0].c_str(), &now) == 0 && now.st_dev == rs.st_dev &&
                now.st_ino == rs.st_ino && ::unlink(f[0].c_str()) == 0)
                ++removed;
        }
        ::unlink(note.c_str());
    }
    return removed;
}

std::string HomeTrashFolder() {
    const char* x = std::getenv("XDG_DATA_HOME");
    // A relative value is no base directory (it would lead into the
    // working directory): it is ignored, as the base directory rules say.
    if (x && x[0] == '/') return Join(x, "Trash");
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.local/share/Trash";
}

TrashResult MoveToTrash(const std::string& given, std::string* trashedAs) {
    struct stat st {};
    if (given.empty() || ::lstat(given.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return TrashResult::kFailed;
    // The file's real place: its folder resolved, its own name kept (a
    // symbolic link is trashed as the link).
    char real[PATH_MAX];
    if (!::realpath(Parent(given).c_str(), real)) return TrashResult::kFailed;
    const std::string folder = real, path = Join(folder, Base(given));

    const std::string home = HomeTrashFolder();
    dev_t homeDev = 0;
    if (!home.empty() && DeviceOfNearest(home, &homeDev) && homeDev == st.st_dev) {
        const Folder made = MakeFolders(home);
        if (made == Folder::kFailed) return NoSpace(errno) ? TrashResult::kNoSpace : TrashResult::kFailed;
        struct stat ts {};
        if (made == Folder::kOk && ::stat(home.c_str(), &ts) == 0 && ts.st_dev == st.st_dev) {
            const Move m = TrashInto(home, path, path, trashedAs);
            if (m == Move::kDone) return TrashResult::kTrashed;
            if (m == Move::kNoSpace) return TrashResult::kNoSpace;
            if (m == Move::kFailed) return TrashResult::kFailed;
        }
    }

    const std::string top = TopDirectory(folder);
    if (top.empty()) return TrashResult::kNoTrash;
    const std::string uid = std::to_string(::geteuid());
    // Paths in a top-directory trash are relative to the top directory.
    const std::string relative = top == "/" ? path.substr(1) : path.substr(top.size() + 1);
    std::vector<std::string> trashes;
    // The administrator's shared trash only when it is a sticky folder and
    // no symbolic link.
    const std::string shared = Join(top, ".Trash");
    struct stat sh {};
    if (::lstat(shared.c_str(), &sh) == 0) {
        if (S_ISDIR(sh.st_mode) && (sh.st_mode & S_ISVTX)) trashes.push_back(Join(shared, uid));
        else Trace("platform::MoveToTrash - %s fails the trash checks, not used\n", shared.c_str());
    }
    trashes.push_back(Join(top, ".Trash-" + uid));
    for (const std::string& t : trashes) {
        const Folder made = TrashFolder(t);
        if (made == Folder::kFailed) return NoSpace(errno) ? TrashResult::kNoSpace : TrashResult::kFailed;
        struct stat ts {};
        if (made != Folder::kOk || ::stat(t.c_str(), &ts) != 0 || ts.st_dev != st.st_dev) continue;
        const Move m = TrashInto(t, path, relative, trashedAs);
        if (m == Move::kDone) return TrashResult::kTrashed;
        if (m == Move::kNoSpace) return TrashResult::kNoSpace;
        if (m == Move::kFailed) return TrashResult::kFailed;
    }
    return TrashResult::kNoTrash;
}

}  // namespace platform
