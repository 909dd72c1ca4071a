// When a recording was made, from its file's times.
//
// A camera creates a recording's file when it starts and last writes it when
// it stops, so the creation (birth) time is the start and the modification
// time the end. A copy made on this PC gets a new birth time, the time of the
// copy, while a copy that keeps times (cp -p, rsync -t, a file manager) keeps
// the camera's modification time: a birth time later than the modification
// time is such a copy's, and the start is then the end less the recording's
// length.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

struct FileStamps {
    time_t birth = 0;
    bool hasBirth = false;  // the file system reports a birth time
    time_t modified = 0;
    uint64_t size = 0;
    bool readOnly = false;  // the file's own protection
};

// Reads the stamps of a file; false when it cannot be examined.
bool ReadFileStamps(const std::string& path, FileStamps* out);

// The recording's start, in seconds since the epoch. A frame rate of 0
// gives no length: the modification time is taken as it is.
time_t RecordingStartTime(const FileStamps& stamps, uint32_t frames, uint32_t fps);
