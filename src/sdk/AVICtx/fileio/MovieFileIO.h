// Positioned, complete reads and writes on file descriptors, shared by the
// movie lock and the backup copy.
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
bool AllZero(const uint8_t* p, size_t n);

}  // namespace moviefile
