// The desktop's trash, as the freedesktop.org trash specification lays it
// out: the stand-in for the shell's "delete to the recycle bin".
//
// A file on the file system of the home trash ($XDG_DATA_HOME/Trash, or
// ~/.local/share/Trash) goes there; a file on another file system goes to
// that file system's top-directory trash ($topdir/.Trash/$uid when the
// administrator made $topdir/.Trash a sticky folder that is no symbolic
// link, else $topdir/.Trash-$uid). Missing trash folders are made, mode
// 0700. The ".trashinfo" record is written (exclusively, synced) before
// the file is moved into "files", and removed again when the move fails;
// a note in the state folder names it meanwhile, so that a kill between
// the two leaves nothing the next start cannot clear.
// Nothing else is ever written (but that note), and no file is ever
// copied.
#pragma once

#include <string>

namespace platform {

enum class TrashResult {
    kTrashed,  // moved into a trash folder
    kNoTrash,  // no trash can take it on its file system; nothing was changed
    kFailed,   // a trash was there but the record or the move failed; the file stays
    kNoSpace,  // the disk is full: the trash has no room for the record; the file stays
};

// Moves a file (or a symbolic link, not a folder) to the trash. trashedAs
// (may be null) gets its path in the trash's "files" folder.
TrashResult MoveToTrash(const std::string& path, std::string* trashedAs = nullptr);

// The records a move killed between its record and its move left without
// their file (the program's own, known by its notes, and only those), and
// those notes; the number of records removed. The viewer calls it at start.
int RemoveAbandonedTrashRecords();

// $XDG_DATA_HOME/Trash (an absolute XDG_DATA_HOME only) or
// $HOME/.local/share/Trash; empty without a home.
std::string HomeTrashFolder();

}  // namespace platform
