// What the benchmarks that list a card share: a camera-like one-minute
// recording made by ffmpeg, and copies of it whose media data are holes
// (sparse files), so that folders of thousands of recordings cost little
// disk while every copy reads the same header bytes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"

namespace bench {

inline uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// One minute of 320 x 180 H.264 (no B frames) and 8 kHz sound, the movie
// header at the end as the camera writes it; its bytes in *bytes.
inline bool MakeCameraRecording(const std::string& path, std::vector<uint8_t>* bytes) {
    if (!Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=60", "-f", "lavfi", "-i",
              "sine=f=440:r=8000:d=60", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "30", "-pix_fmt",
              "yuv420p", "-c:a", "pcm_s16le", "-ac", "1", "-f", "mov", path})
             .ok)
        return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    bytes->resize(size > 0 ? static_cast<size_t>(size) : 0);
    const bool ok = size > 0 && std::fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
    std::fclose(f);
    return ok;
}

// A copy of src whose mdat payload is a hole.
inline bool SparseCopy(const std::vector<uint8_t>& src, const std::string& dst) {
    int fd = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    size_t at = 0;
    bool ok = true;
    while (ok && at + 8 <= src.size()) {
        uint64_t size = Be32(&src[at]);
        size_t head = 8;
        if (size == 1 && at + 16 <= src.size()) {
            size = uint64_t(Be32(&src[at + 8])) << 32 | Be32(&src[at + 12]);
            head = 16;
        }
        if (size == 0) size = src.size() - at;
        if (size < head || at + size > src.size()) break;
        const bool mdat = std::memcmp(&src[at + 4], "mdat", 4) == 0;
        const size_t n = mdat ? head : size;
        ok = pwrite(fd, &src[at], n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
        at += size;
    }
    ok = ok && ftruncate(fd, static_cast<off_t>(src.size())) == 0;
    close(fd);
    return ok;
}

}  // namespace bench
