// Backup copies of movies and the file operations of the backup and delete
// jobs.
//
// A backup copy is built in a temporary file inside the target folder and
// renamed to its name only once it is complete and on the medium, so the
// target never holds half a copy under the real name. With a password the
// copy is written in its locked form from the start (zeros where the header
// goes, the trailer behind), so the plain header never reaches the backup
// medium; without one it is the plain movie, trailer cut off. A source that
// is locked gives its header from the player's memory when it was opened
// for play; a locked source that was not is refused, never copied headless.
#pragma once

#include <atomic>
#include <string>

// MovieLockCode: 0 done; 8 a locked source whose header is not open (or a
// file too short to lock); 4 the source or the target failed; 5 a password
// that makes no key.
// keepGoing (when given) is looked at before every block: once it reads 0
// the copy stops and leaves nothing in the target folder (4).
int CopyMovieWithLock(const std::u16string& source, const std::u16string& targetFolder,
                      const std::u16string& password, std::u16string* copyPath = nullptr,
                      const std::atomic<int>* keepGoing = nullptr);

// Deletes one file: for good on a removable medium (a trash folder there
// would stay on the card and keep the space), to the user's trash elsewhere
// (for good when there is none). True when the file is gone. trashFull (may
// be null) is set when the trash could not take it because the disk is
// full (the file stays): only a delete for good can free the space then.
bool DeleteToRecycleBin(const std::u16string& path, bool* trashFull = nullptr);
// Deletes one file (or link, never a folder) for good. True when it is gone.
bool DeleteForGood(const std::u16string& path);

// 1 when a ".MOV" file (any case) lies at any depth below the folder.
int FolderHasMovFile(const std::u16string& folder);
