/*
 * Finds movie files and DCIM folders on disk and clears away empty folders. The folder walks rest
 * on List, which reads one folder, sorts it and classifies each entry without following links, so
 * the recursive ones neither leave the tree through a link nor loop. No state is kept between
 * calls; each reads the disk afresh. FirstCardWithDcim goes through the removable mount points and
 * asks HasDcimFolder, which lies outside the namespace and leads back to FindDcim.
 */
#include "app/SourceFolders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <strings.h>

#include "platform/drive.h"
#include "platform/textconv.h"

namespace sources {
namespace {

// Both flags are false for a link, a device or a socket, so the searches pass over it.
struct Entry {
    std::string name;
    bool dir = false;
    bool file = false;
};

// A folder that cannot be opened gives an empty list, just like an empty one; UnreadableFolders
// tells the two apart. Entries that vanish before lstat are left out.
std::vector<Entry> List(const std::string& folder) {
    std::vector<Entry> out;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st;
        if (::lstat((folder + "/" + n).c_str(), &st) != 0) continue;
        out.push_back({n, S_ISDIR(st.st_mode), S_ISREG(st.st_mode)});
    }
    ::closedir(d);
    // Byte order makes results repeatable, since readdir promises none: "10.mov" comes before
    // "9.mov", and "B" before "a".
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return out;
}

// True when the folder (after the clean-up of its sub-folders) is empty.
bool Prune(const std::string& folder, int& removed) {
    bool empty = true;
    for (const auto& e : List(folder)) {
        if (e.dir) {
            std::string sub = folder + "/" + e.name;
            // Children go first, as rmdir takes only empty folders: with top/b/c and no files, c
            // goes, then b, and removed is 2. An unreadable folder looks empty to List, but rmdir
            // refuses it if it holds anything.
            if (Prune(sub, removed) && ::rmdir(sub.c_str()) == 0) {
                ++removed;
                continue;
            }
        }
        empty = false;  // a file, a link, or a folder that stays
    }
    return empty;
}

}  // namespace

// The length test keeps the pointer inside the string and rejects a file named just ".mov".
bool IsMovName(const std::string& n) { return n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".mov") == 0; }

// Returns the spelling found on disk. If both "DCIM" and "dcim" exist, the sort puts "DCIM" first.
std::string FindDcim(const std::string& root) {
    for (const auto& e : List(root))
        if (e.dir && strcasecmp(e.name.c_str(), "DCIM") == 0) return root + "/" + e.name;
    return {};
}

bool HasMovFile(const std::string& folder) {
    for (const auto& e : List(folder))
        if (e.file && IsMovName(e.name)) return true;
    return false;
}

// Unlike HasMovFile this goes down without a depth limit, and it stops at the first hit.
bool FolderHasMovFile(const std::string& folder) {
    for (const auto& e : List(folder)) {
        if (e.file && IsMovName(e.name)) return true;
        if (e.dir && FolderHasMovFile(folder + "/" + e.name)) return true;
    }
    return false;
}

std::vector<std::string> SubFolders(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : List(folder))
        if (e.dir) out.push_back(folder + "/" + e.name);
    return out;
}

// Appends to list without clearing it. Sub-folders wait until the loop ends, so a folder's own
// files come first: a.mov, b/c.mov and z.mov are listed as a.mov, z.mov, b/c.mov. A maxDepth of 0
// takes this folder alone.
void CollectMovFilesBelow(const std::string& folder, int maxDepth, std::vector<std::string>& list) {
    std::vector<std::string> subs;
    for (const auto& e : List(folder)) {
        if (e.dir) subs.push_back(folder + "/" + e.name);
        else if (e.file && IsMovName(e.name)) list.push_back(folder + "/" + e.name);
    }
    if (maxDepth > 0)
        for (const auto& s : subs) CollectMovFilesBelow(s, maxDepth - 1, list);
}

std::vector<std::string> UnreadableFolders(const std::string& folder, int maxDepth) {
    std::vector<std::string> out;
    struct stat st;
    if (folder.empty() || ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return out;
    // Opening is the test itself. A folder that fails is reported and not entered; a missing path
    // or a link is not reported.
    DIR* d = ::opendir(folder.c_str());
    if (!d) {
        out.push_back(folder);
        return out;
    }
    ::closedir(d);
    if (maxDepth > 0)
        for (const auto& s : SubFolders(folder)) {
            const auto below = UnreadableFolders(s, maxDepth - 1);
            out.insert(out.end(), below.begin(), below.end());
        }
    return out;
}

int RemoveEmptyFolders(const std::string& top) {
    struct stat st;
    if (top.empty() || ::lstat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    int removed = 0;
    // Prune's answer is dropped, so top itself stays even when it ends up empty.
    Prune(top, removed);
    return removed;
}

std::string FirstCardWithDcim() {
    for (const auto& m : platform::RemovableMountPoints()) {
        if (m == "/A:" || m.empty()) continue;
        // "/media/x/" becomes "/media/x", so joined paths get no double slash; a lone "/" is kept.
        std::string root = m.size() > 1 && m.back() == '/' ? m.substr(0, m.size() - 1) : m;
        if (HasDcimFolder(platform::Utf8ToWide(root))) return root;
    }
    return {};
}

}  // namespace sources

// An empty drive means the current folder.
bool HasDcimFolder(const std::u16string& drive) {
    const std::string root = platform::WideToUtf8(drive);
    return !sources::FindDcim(root.empty() ? std::string(".") : root).empty();
}
