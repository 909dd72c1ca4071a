/*
 * Reads a file's times with one statx call and works out the recording's start from them, using
 * the frame count when the birth time cannot serve.
 */
#include "sdk/AVICtx/play/RecordingTime.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "sdk/SourceCtx/FileAttr.h"

bool ReadFileStamps(const std::string& path, FileStamps* out) {
    if (!out) return false;
    struct statx sx {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME | STATX_SIZE | STATX_MODE, &sx) != 0) return false;
    *out = FileStamps{};
    // statx can succeed without a birth time; the returned mask tells whether the field was filled
    // in.
    out->hasBirth = (sx.stx_mask & STATX_BTIME) != 0;
    out->birth = out->hasBirth ? static_cast<time_t>(sx.stx_btime.tv_sec) : 0;
    out->modified = static_cast<time_t>(sx.stx_mtime.tv_sec);
    out->size = sx.stx_size;
    // The file's protection, not whether this process may write it: as
    // root every file is writable.
    out->readOnly = GetFileAttrs(path).readOnly;
    return true;
}

time_t RecordingStartTime(const FileStamps& s, uint32_t frames, uint32_t fps) {
    if (s.hasBirth && s.birth <= s.modified) return s.birth;
    // Whole seconds: 1000 frames at 30 fps give 33.
    const time_t length = fps != 0 ? static_cast<time_t>(frames / fps) : 0;
    return s.modified - length;
}
