// What the delete command may remove, and the removal itself.
//
// The command removes what the user sees in the file list and nothing else:
// a folder row of a folder source goes with everything below it; a row that
// stands for a chosen or dropped file takes only its recordings with it,
// never the other files of their folder. Before anything goes, each target
// is checked: no empty or relative path, no file system root or mount point,
// not the user's home, nothing outside the source, no symbolic link. The
// removal works through directory descriptors and never follows a link or
// crosses into another file system, so a link or a mount inside a folder
// cannot lead it elsewhere. Deletion is permanent: the camera's own card
// has no trash.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace folderdelete {

enum class Refusal {
    None,
    Empty,          // the row names no folder
    NotAbsolute,
    Missing,        // nothing there (or not a folder / not a regular file)
    Link,           // a symbolic link, or a path through one
    Root,           // "/"
    MountPoint,     // the top of a mounted file system
    Home,           // the user's home folder (or one of its parents)
    OutsideSource,  // not the source folder nor below it
};
const char* RefusalName(Refusal r);

// One checked row of the file list.
struct Target {
    int row = -1;
    std::string folder;              // the row's folder ("" for a file row)
    bool recordingsOnly = false;     // a file row: only `files` go
    std::vector<std::string> files;  // the row's recordings (file rows)
    Refusal refusal = Refusal::None;
    int fileCount = 0;               // regular files that would go
    bool hasLocked = false;          // a recording among them is read-only (the camera's lock)
};

// The environment of the checks; the defaults are the real ones.
struct Context {
    std::string sourceRoot;               // the source's own folder ("" for a single file)
    std::string home;                     // "" : $HOME
    std::vector<std::string> mountPoints; // added to the system's (the card's mount)
};

// Checks a folder row or a file row and counts what it would remove.
Target PlanFolder(int row, const std::string& folder, const Context& ctx);
Target PlanFiles(int row, const std::vector<std::string>& files, const Context& ctx);

// Called before each unlink or rmdir with the full path; a non-zero errno
// fails that step. For tests (failure injection, and a record of every path
// touched); nullptr restores the plain calls.
using RemoveHook = std::function<int(const std::string& path, bool isDir)>;
void SetRemoveHook(RemoveHook hook);

// 0, or the errno of the first step that failed (what was removed before it
// stays removed). Read-only entries are made writable first.
int RemoveTarget(const Target& t);

}  // namespace folderdelete

// Deletes a folder and everything below it, read-only files included (a
// file that stays gets its mode back). Refuses an empty or relative path,
// the root, a mount point and a symbolic link; inside, links are removed,
// never followed, and no other file system is entered. error (may be null)
// gets the errno of the refusal or of the first step that failed; what was
// removed before it stays removed.
bool DeleteFolderTree(const std::u16string& folder, int* error = nullptr);
