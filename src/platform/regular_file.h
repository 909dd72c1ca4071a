// Opening a file that must be a regular one (a recording, a copy's source)
// without blocking on what else may carry its name: an open of a FIFO
// waits for a writer, and a device may wait for its medium. The open is
// made with O_NONBLOCK, the type checked on the open descriptor (no check
// and open apart that another name could come between), and the flag then
// cleared, so the descriptor reads and writes as usual.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

namespace platform {

// open(2) with these flags (O_CLOEXEC added); -1 with errno set, EINVAL
// (nothing opened for long) when the path is no regular file. st (may be
// null) gets the file's status.
int OpenRegularFile(const std::string& path, int flags, mode_t mode = 0666, struct stat* st = nullptr);
// The same as a C stream, for an fopen mode ("rb", "rb+", "wb", "wb+", "a"
// ...); null when it fails or the path is no regular file.
std::FILE* OpenRegularStream(const std::string& path, const char* mode);

}  // namespace platform
