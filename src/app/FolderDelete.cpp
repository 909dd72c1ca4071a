/*
 * Checks what a delete request names, then removes it entry by entry. PlanFolder and PlanFiles
 * turn a row into a Target that carries either a refusal or normalised paths and a count.
 * RemoveTarget sends recordings one by one to RemoveAt; a folder goes through DeleteFolderTree,
 * which repeats the root, type and mount checks. RemoveAt does the unlinking and asks the shared
 * hook before each step. Results travel back as errno values, 0 for success.
 */
#include "app/FolderDelete.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/SourceFolders.h"
#include "platform/drive.h"
#include "platform/textconv.h"

namespace folderdelete {
namespace {

// Guards g_hook and stays locked while the hook runs. The mutex is not recursive, so a hook must
// not call SetRemoveHook or start a removal itself.
std::mutex g_hookMutex;
RemoveHook g_hook;

int CallHook(const std::string& path, bool dir) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    return g_hook ? g_hook(path, dir) : 0;
}

// "/a/b/" -> "/a/b"; "." and ".." parts resolved lexically.
std::string Normal(const std::string& p) {
    // "/a//b/../c/" leaves the parts a and c and gives "/a/c". A ".." at the top has nothing to
    // pop and is dropped. Relative input gets a leading slash too, which is why callers test for
    // an absolute path first.
    std::vector<std::string> parts;
    std::stringstream ss(p);
    std::string part;
    while (std::getline(ss, part, '/')) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const auto& s : parts) out += "/" + s;
    return out.empty() ? "/" : out;
}

std::string Canonical(const std::string& p) {
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

// The character after the prefix must be a slash: "/media/card2" starts with "/media/card" but is
// not below it. "/" needs its own case, since its slash is already part of the prefix.
bool IsAtOrBelow(const std::string& path, const std::string& top) {
    if (top.empty()) return false;
    if (top == "/") return true;
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

std::string HomeFolder(const Context& ctx) {
    if (!ctx.home.empty()) return ctx.home;
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir ? pw->pw_dir : "";
    return {};
}

// Mount points of /proc/self/mounts (octal escapes undone).
std::vector<std::string> SystemMountPoints() {
    std::vector<std::string> out;
    std::ifstream in("/proc/self/mounts");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string dev, mp;
        if (!(ls >> dev >> mp)) continue;
        std::string un;
        for (size_t i = 0; i < mp.size(); ++i) {
            // A space in a mount point is listed as \040, and octal 40 is 32, the space. Three
            // characters are skipped here and the fourth by the loop. Anything but three octal
            // digits is kept as written.
            if (mp[i] == '\\' && i + 3 < mp.size()) {
                const std::string oct = mp.substr(i + 1, 3);
                if (oct.size() == 3 && oct.find_first_not_of("01234567") == std::string::npos) {
                    un += char(std::strtol(oct.c_str(), nullptr, 8));
                    i += 3;
                    continue;
                }
            }
            un += mp[i];
        }
        out.push_back(un);
    }
    return out;
}

// A device number that differs from the parent's settles it at once. A bind mount of the same file
// system keeps the number, so the lists are searched as well. The path has to be normalised,
// because the comparison is textual.
bool IsMountPoint(const std::string& path, const struct stat& st, const Context& ctx) {
    const std::string parent = path.substr(0, path.rfind('/'));
    struct stat pst {};
    if (lstat(parent.empty() ? "/" : parent.c_str(), &pst) == 0 && pst.st_dev != st.st_dev) return true;
    std::vector<std::string> mps = SystemMountPoints();
    for (const auto& m : platform::RemovableMountPoints()) mps.push_back(m);
    for (const auto& m : ctx.mountPoints) mps.push_back(m);
    for (const auto& m : mps)
        if (!m.empty() && Normal(m) == path) return true;
    return false;
}

bool IsMovPath(const std::string& p) { return sources::IsMovName(p.substr(p.rfind('/') + 1)); }

// Counts the regular files below an open folder; notes read-only recordings.
void CountAt(int fd, dev_t dev, int depth, Target& t) {
    if (depth > 64) return;
    // A successful fdopendir takes over the descriptor and closedir releases it; only after a
    // failure is it closed by hand.
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st {};
        if (fstatat(dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != dev) continue;
            int sub = openat(dirfd(d), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) CountAt(sub, dev, depth + 1, t);
        } else if (S_ISREG(st.st_mode)) {
            ++t.fileCount;
            if (sources::IsMovName(n) && !(st.st_mode & S_IWUSR)) t.hasLocked = true;
        }
    }
    closedir(d);
}

// Works depth first, as rmdir takes only an empty folder. Names are resolved against the parent's
// descriptor; the full path serves the hook alone. Returns 0 or the errno of the first failure,
// which ends the whole walk.
int RemoveAt(int parentFd, const std::string& name, const std::string& full, dev_t dev, int depth) {
    if (depth > 64) return ELOOP;
    struct stat st {};
    if (fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) {
        // The camera's read-only attribute is cleared first (a link itself
        // has no mode of its own to change), and given back when the file
        // stays.
        const bool readOnly = S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
        if (readOnly) fchmodat(parentFd, name.c_str(), st.st_mode | S_IWUSR, 0);
        int rc = CallHook(full, false);
        if (rc == 0 && unlinkat(parentFd, name.c_str(), 0) != 0) rc = errno;
        // Reached after a failing hook as well as a failing unlink. 07777 strips the file type
        // bits from st_mode and keeps the permissions.
        if (rc != 0 && readOnly) fchmodat(parentFd, name.c_str(), st.st_mode & 07777, 0);
        return rc;
    }
    // Another file system mounted inside is never entered.
    if (st.st_dev != dev) return EXDEV;
    // Listing a folder needs read permission, and removing its entries needs write and search
    // permission.
    if ((st.st_mode & S_IRWXU) != S_IRWXU) fchmodat(parentFd, name.c_str(), st.st_mode | S_IRWXU, 0);
    // O_NOFOLLOW makes this fail if a link has taken the folder's place since fstatat.
    int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* d = fdopendir(fd);
    if (!d) {
        const int e = errno;
        close(fd);
        return e;
    }
    // All names are read before the first removal, because POSIX leaves open what readdir returns
    // while entries change.
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    int rc = 0;
    for (const auto& n : names)
        if ((rc = RemoveAt(dirfd(d), n, full + "/" + n, dev, depth + 1)) != 0) break;
    closedir(d);
    if (rc) return rc;
    if ((rc = CallHook(full, true)) != 0) return rc;
    return unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

const char* RefusalName(Refusal r) {
    switch (r) {
        case Refusal::None: return "none";
        case Refusal::Empty: return "empty";
        case Refusal::NotAbsolute: return "not absolute";
        case Refusal::Missing: return "missing";
        case Refusal::Link: return "link";
        case Refusal::Root: return "root";
        case Refusal::MountPoint: return "mount point";
        case Refusal::Home: return "home";
        case Refusal::OutsideSource: return "outside the source";
    }
    return "?";
}

// The order matters: text checks come first, then what lies on disk, and only a path shown to be
// free of links is compared with mounts, home and source, which are plain text comparisons. The
// first failing test names the refusal.
Target PlanFolder(int row, const std::string& folder, const Context& ctx) {
    Target t;
    t.row = row;
    t.folder = folder;
    auto refuse = [&](Refusal r) {
        t.refusal = r;
        t.fileCount = 0;
        return t;
    };
    if (folder.empty()) return refuse(Refusal::Empty);
    if (folder[0] != '/') return refuse(Refusal::NotAbsolute);
    const std::string path = Normal(folder);
    t.folder = path;
    if (path == "/") return refuse(Refusal::Root);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return refuse(Refusal::Missing);
    if (S_ISLNK(st.st_mode)) return refuse(Refusal::Link);
    if (!S_ISDIR(st.st_mode)) return refuse(Refusal::Missing);
    // lstat looked at the last part only. For "/a/link/b" the resolved path differs from the given
    // one, which shows a link higher up.
    if (Canonical(path) != path) return refuse(Refusal::Link);
    if (IsMountPoint(path, st, ctx)) return refuse(Refusal::MountPoint);
    const std::string home = HomeFolder(ctx);
    if (!home.empty()) {
        const std::string h = Canonical(home).empty() ? Normal(home) : Canonical(home);
        // The question is whether the home lies in the folder, not the reverse. With the home
        // "/home/u", "/home" is refused and "/home/u/Videos" passes.
        if (IsAtOrBelow(h, path)) return refuse(Refusal::Home);
    }
    const std::string root = ctx.sourceRoot.empty() ? std::string() : Canonical(ctx.sourceRoot);
    // An empty source root refuses every folder, while in PlanFiles it skips this test.
    if (root.empty() || !IsAtOrBelow(path, root)) return refuse(Refusal::OutsideSource);
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return refuse(Refusal::Missing);
    CountAt(fd, st.st_dev, 0, t);
    return t;
}

// One bad file refuses the whole row and clears the paths collected so far, so a refused Target
// never carries a partial list.
Target PlanFiles(int row, const std::vector<std::string>& files, const Context& ctx) {
    Target t;
    t.row = row;
    t.recordingsOnly = true;
    auto refuse = [&](Refusal r) {
        t.refusal = r;
        t.fileCount = 0;
        t.files.clear();
        return t;
    };
    if (files.empty()) return refuse(Refusal::Empty);
    const std::string root = ctx.sourceRoot.empty() ? std::string() : Canonical(ctx.sourceRoot);
    for (const auto& f : files) {
        if (f.empty()) return refuse(Refusal::Empty);
        if (f[0] != '/') return refuse(Refusal::NotAbsolute);
        const std::string path = Normal(f);
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) return refuse(Refusal::Missing);
        if (S_ISLNK(st.st_mode)) return refuse(Refusal::Link);
        if (!S_ISREG(st.st_mode) || !IsMovPath(path)) return refuse(Refusal::Missing);
        if (Canonical(path) != path) return refuse(Refusal::Link);
        if (!ctx.sourceRoot.empty() && (root.empty() || !IsAtOrBelow(path, root))) return refuse(Refusal::OutsideSource);
        t.files.push_back(path);
        ++t.fileCount;
        if (!(st.st_mode & S_IWUSR)) t.hasLocked = true;
    }
    // The folder comes from the first file alone. For a file directly below the root the cut
    // leaves an empty string, which becomes "/".
    t.folder = t.files.front().substr(0, t.files.front().rfind('/'));
    if (t.folder.empty()) t.folder = "/";
    return t;
}

void SetRemoveHook(RemoveHook hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = std::move(hook);
}

int RemoveTarget(const Target& t) {
    if (t.refusal != Refusal::None) return EPERM;
    if (t.recordingsOnly) {
        for (const auto& f : t.files) {
            const size_t slash = f.rfind('/');
            const std::string parent = slash == 0 ? "/" : f.substr(0, slash);
            int pfd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (pfd < 0) return errno;
            struct stat st {};
            const std::string name = f.substr(slash + 1);
            // Only a regular file goes: what lies there now is looked at again.
            int rc = fstatat(pfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EPERM;
            if (rc == 0) rc = RemoveAt(pfd, name, f, st.st_dev, 0);
            close(pfd);
            if (rc) return rc;
        }
        return 0;
    }
    int rc = 0;
    return DeleteFolderTree(platform::Utf8ToWide(t.folder), &rc) ? 0 : rc;
}

}  // namespace folderdelete

// The home and source limits are PlanFolder's part and are not tested here.
bool DeleteFolderTree(const std::u16string& wideFolder, int* error) {
    int unused = 0;
    int& rc = error ? *error : unused;
    rc = 0;
    std::string folder = platform::WideToUtf8(wideFolder);
    if (folder.empty() || folder.front() != '/') {
        rc = EINVAL;
        return false;
    }
    const std::string path = folderdelete::Normal(folder);
    const size_t slash = path.rfind('/');
    struct stat st {};
    // The first match ends the chain, so IsMountPoint gets a filled st. The default Context adds
    // no mount points to those of the system and the platform.
    if (path == "/") rc = EPERM;
    else if (lstat(path.c_str(), &st) != 0) rc = errno;
    else if (!S_ISDIR(st.st_mode)) rc = ENOTDIR;  // a link to a folder too
    else if (folderdelete::IsMountPoint(path, st, folderdelete::Context{})) rc = EBUSY;
    if (rc != 0) return false;
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    const int pfd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pfd < 0) {
        rc = errno;
        return false;
    }
    // What lies there now is looked at again, through the open parent.
    struct stat now {};
    rc = fstatat(pfd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ? errno : S_ISDIR(now.st_mode) ? 0 : ENOTDIR;
    if (rc == 0) rc = folderdelete::RemoveAt(pfd, name, path, now.st_dev, 0);
    close(pfd);
    return rc == 0;
}
