// Files that take their place only when complete: written beside the place
// under a temporary name of the program's own, synced, and renamed over it.
// A kill, a full disk or a failed write at any moment leaves the earlier
// file (or none) at the place, never a cut one; what a kill leaves beside it
// is a temporary that the next write to the same place removes.
//
// The temporaries are named "." <target name> ".kestra-" <6 characters>
// ".part" (the target name cut to fit when the whole would pass the 255
// bytes a name may have) and are held locked (flock) while they are
// written, so a sweep never takes another program's file, nor a write in
// progress, for one. Each temporary in flight has a note in the user's
// state folder, made before the file and removed after it: the viewer's
// start removes what the notes of killed writes name.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

class ReplacingFile {
public:
    ReplacingFile() = default;
    ~ReplacingFile();  // a file not committed is abandoned
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Starts the file for path (the place; a symbolic link there is
    // replaced, not followed). With noReplace an
    // existing file at the place is never replaced: Open or Commit fail.
    // The leftovers of earlier writes to the place are removed first. A
    // place that is a device is written in place; a FIFO or a socket there
    // is refused (EINVAL) without waiting on it. A new file gets newMode
    // less the umask, as open(2) would give it; a replaced one keeps the
    // old one's mode.
    bool Open(const std::string& path, bool noReplace = false, mode_t newMode = 0666);
    bool IsOpen() const { return m_fd >= 0; }
    // The descriptor to write to, and the name of the file behind it (for
    // writers that open their file by name; the lock stays on this one).
    int Fd() const { return m_fd; }
    const std::string& WritePath() const { return m_writePath; }
    bool WritesInPlace() const { return m_inPlace; }
    // All n bytes, or false (and the file is then abandoned at Commit).
    bool Write(const void* data, size_t n);
    // Synced, closed and renamed over the place; false (the place as it
    // was, the temporary gone) when any step failed.
    bool Commit();
    // Drops what was written; the place keeps what it held.
    void Abandon();
    // The errno of the first step that failed (ENOSPC for a full disk),
    // 0 when none did.
    int Error() const { return m_error; }

private:
    std::string m_place, m_writePath, m_note;
    int m_fd = -1;
    bool m_inPlace = false, m_noReplace = false, m_failed = false;
    int m_error = 0;
};

// The whole of data as the file at path, written beside and renamed.
bool ReplaceFileContents(const std::string& path, const void* data, size_t n, mode_t newMode = 0666);

// True for a name the program gives its temporary files (of target, when a
// target name is given).
bool IsOwnTemporaryName(const std::string& name, const std::string& target = std::string());
// Removes from folder the program's temporaries that no write holds any
// more (only those of target when a target name is given): regular files
// of the program's own naming, never through a symbolic link. The number
// removed.
int RemoveOwnTemporaries(const std::string& folder, const std::string& target = std::string());

// Removes the temporaries that the notes of writes no longer running name
// (a write killed before its rename), and those notes: each only in the
// folder its note was made for, reached without a symbolic link.
// The number of temporaries removed. The viewer calls it at start.
int RemoveAbandonedTemporaries();
// The folder of the notes: <state folder>/temporaries.
std::string TemporaryNotesFolder();

// True for an errno that says the disk (or the user's quota) is full.
bool IsNoSpaceError(int err);
// The errno of the first failed step of the last replacing write started
// on this thread, 0 when it has not failed: for a caller that is told only
// that a writer failed, to name a full disk.
int LastWriteError();

// The notes the program keeps of what it has in flight, in the notes
// folder: "<kind>-<pid>-<n>" with the given fields. A note is written
// beside and renamed, so one under its name is always whole. The path, or
// empty when none could be made.
std::string WriteProgramNote(const std::string& kind, const std::vector<std::string>& fields);
enum class NoteRead { kWhole, kNotOurs, kUnreadable };
// The count fields of a note: kWhole when it holds exactly those, kNotOurs
// for anything else (another program's file), kUnreadable when it cannot
// be read now (it then stays for a later look).
NoteRead ReadProgramNote(const std::string& note, size_t count, std::vector<std::string>* fields);
// The notes of a kind whose processes no longer run; notes whose write was
// cut before their rename (they name nothing that was made) are removed.
std::vector<std::string> AbandonedNotes(const std::string& kind);

// fsync of a folder, so that a rename in it reaches the medium.
void SyncFolder(const std::string& folder);

}  // namespace platform
