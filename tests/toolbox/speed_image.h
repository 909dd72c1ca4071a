// A sparse card image just over the smallest card the card tools take,
// with a pattern in the area the speed test reads and writes back.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace speedimg {

inline std::string Make(const QString& path, std::vector<uint8_t>* tail) {
    const uint64_t size = (uint64_t(2) << 30) + (uint64_t(256) << 20);
    const int fd = ::open(path.toStdString().c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    if (fd < 0) return {};
    if (::ftruncate(fd, off_t(size)) != 0) {
        ::close(fd);
        return {};
    }
    tail->assign(size_t(256) << 20, 0);
    for (size_t i = 0; i < tail->size(); i += 4096) (*tail)[i] = uint8_t(i >> 12);
    const ssize_t w = ::pwrite(fd, tail->data(), tail->size(), off_t(size - tail->size()));
    ::close(fd);
    return w == ssize_t(tail->size()) ? path.toStdString() : std::string();
}

// The last n bytes of the file (empty when they cannot be read).
inline std::vector<uint8_t> ReadTail(const std::string& path, size_t n) {
    std::vector<uint8_t> out(n);
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return {};
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < off_t(n) || ::pread(fd, out.data(), n, size - off_t(n)) != ssize_t(n)) out.clear();
    ::close(fd);
    return out;
}

}  // namespace speedimg
