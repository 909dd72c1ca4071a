// Shared helpers of the writer tests: ffprobe's view of a written file and
// ffmpeg's verdict on decoding it.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "avi/avi_test_util.h"
#include "fixtures/ke_avi_builder.h"
#include "fixtures/mov_builder.h"

namespace wtest {

using Bytes = std::vector<uint8_t>;

// ffmpeg decodes the whole file: empty when it did so without a message,
// else what it said.
inline std::string DecodeErrors(const std::string& path) {
    std::string out;
    const int rc = movfix::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}, &out, true);
    if (rc != 0 && out.empty()) out = "ffmpeg exit " + std::to_string(rc);
    return out;
}

// key=value fields of one stream (ffprobe -show_streams -count_packets).
inline std::map<std::string, std::string> ProbeStream(const std::string& path, const char* stream) {
    std::map<std::string, std::string> m;
    std::string out;
    if (movfix::Run({"ffprobe", "-v", "error", "-count_packets", "-select_streams", stream, "-show_streams",
                     "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1", path},
                    &out) != 0)
        return m;
    std::istringstream is(out);
    std::string line;
    while (std::getline(is, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && !m.count(line.substr(0, eq))) m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

inline uint32_t Le32(const Bytes& b, size_t at) {
    return at + 4 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                                    uint32_t(b[at + 3]) << 24
                              : 0;
}
inline std::string Text4(const Bytes& b, size_t at) {
    return at + 4 <= b.size() ? std::string(b.begin() + long(at), b.begin() + long(at) + 4) : std::string();
}
inline std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Two seconds of 320 x 240 Motion JPEG at 30 fps and 8080 Hz PCM, made by
// ffmpeg once per test program (empty when it could not).
inline const avifix::Streams& MjpegPcmStreams() {
    avifix::StreamSpec want;
    want.video = avifix::Video::MJPEG;
    want.audio = avifix::Audio::PCM;
    want.seconds = 2;
    const avifix::Streams* s = avitest::CachedStreams(want);
    static avifix::Streams none;
    return s ? *s : none;
}

}  // namespace wtest
