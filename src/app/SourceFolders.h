// Folder walks of the folder-list source on plain byte paths (safe on a
// worker): whether a folder holds recordings, its sub-folders, the
// recordings of a folder and two levels below it, and the start-up clean-up
// of empty folders. ".MOV" and "DCIM" match without regard to case, as on
// the card's own file system. The source dialog's collectors are the
// window's way in (CSourcegetDlg::CollectMovFiles and CollectMovFolders).
#pragma once

#include <string>
#include <vector>

namespace sources {

bool IsMovName(const std::string& name);
// The "DCIM" folder directly in root (any case), or "".
std::string FindDcim(const std::string& root);
// True when folder itself (not a sub-folder) holds a ".MOV" file.
bool HasMovFile(const std::string& folder);
// True when folder or any folder below it holds a ".MOV" file (links are
// not followed).
bool FolderHasMovFile(const std::string& folder);
// The direct sub-folders of folder (never a link), sorted by name.
std::vector<std::string> SubFolders(const std::string& folder);
// The ".MOV" files of folder and of its sub-folders down to maxDepth levels
// below it, appended to list: each folder's own files by name, then its
// sub-folders by name. Symbolic links are not followed; names stay the
// bytes the system gave.
void CollectMovFilesBelow(const std::string& folder, int maxDepth, std::vector<std::string>& list);
// The folders among folder and its sub-folders down to maxDepth levels
// below it that are there but cannot be read (no permission): a walk
// passes them by as empty, which the user is told.
std::vector<std::string> UnreadableFolders(const std::string& folder, int maxDepth);
// Removes the empty folders below top (never top itself, never through a
// symbolic link, never anything that holds a file). The number removed.
int RemoveEmptyFolders(const std::string& top);
// The first removable mount point with a "DCIM" folder, or "".
std::string FirstCardWithDcim();

}  // namespace sources

// True when the drive's root holds a "DCIM" folder (any case; a link does
// not count).
bool HasDcimFolder(const std::u16string& drive);
