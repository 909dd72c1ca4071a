/*
 * Moves whole blocks of bytes on a raw descriptor, looping over short counts and interrupted calls
 * until all n are through, and adds small path and buffer helpers.
 */
#include "sdk/AVICtx/fileio/MovieFileIO.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace moviefile {

bool ReadAt(int fd, void* buf, size_t n, off_t off) {
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        ssize_t r = pread(fd, p, n, off);
        if (r < 0 && errno == EINTR) continue;
        // The file's end counts as failure too; the buffer may then be partly filled.
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
        off += r;
    }
    return true;
}

bool WriteAt(int fd, const void* buf, size_t n, off_t off) {
    auto* p = static_cast<const uint8_t*>(buf);
    while (n > 0) {
        // A negative offset, as WriteAll passes, writes at the descriptor's own position, which
        // the kernel advances.
        ssize_t r = off < 0 ? ::write(fd, p, n) : pwrite(fd, p, n, off);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
        if (off >= 0) off += r;
    }
    return true;
}

bool WriteAll(int fd, const void* buf, size_t n) { return WriteAt(fd, buf, n, -1); }

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool AllZero(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

}  // namespace moviefile
