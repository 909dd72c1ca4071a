// Positioned, complete reads and writes on file descriptors and the lock
// trailer's search, shared by the movie lock and the backup copy.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace moviefile {

// All n bytes or false (EINTR retried, a short transfer is a failure).
bool ReadAt(int fd, void* buf, size_t n, off_t off);
bool WriteAt(int fd, const void* buf, size_t n, off_t off);
bool WriteAll(int fd, const void* buf, size_t n);
// folder + "/" + name, without a doubled separator.
std::string Join(const std::string& folder, const std::string& name);
// The marker ".CRYPTO" in the last 200 bytes of a file of the size: its
// offset and the bytes after it to the end. False when the file is shorter
// than 200 bytes, has no marker there, or cannot be read.
bool FindTrailer(int fd, off_t size, off_t* marker, std::vector<uint8_t>* cipher);
bool AllZero(const uint8_t* p, size_t n);

}  // namespace moviefile
