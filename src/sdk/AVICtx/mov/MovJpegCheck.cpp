#include "sdk/AVICtx/mov/MovJpegCheck.h"

#include <algorithm>
#include <vector>

#include "platform/bytes.h"

namespace {

// What the codec takes from a frame header (the first "SOFn" segment).
struct JpegFrame {
    uint32_t width = 0, height = 0;
    int components = 0;
    uint8_t h[3] = {}, v[3] = {};  // sampling of the first three components
};

bool IsFrameHeader(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The marker segments of a picture (n bytes at offset) from its start to
// its picture data: each must lie inside the picture (the codec skips a
// segment by its stated length without a bound), and a frame header must
// come first.
bool JpegHead(const BoxSource& src, uint64_t offset, uint64_t n, JpegFrame* f, std::string* why) {
    uint8_t b[2];
    if (n < 4 || !src.ReadAt(offset, b, 2) || b[0] != 0xFF || b[1] != 0xD8) {
        *why = "the first picture is no JPEG picture";
        return false;
    }
    bool haveFrame = false;
    uint64_t at = 2;
    for (int k = 0; k < 4096; ++k) {
        if (n - at < 2 || !src.ReadAt(offset + at, b, 2) || b[0] != 0xFF) break;
        const uint8_t marker = b[1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        at += 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        if (marker == 0xD9) break;
        if (n - at < 2 || !src.ReadAt(offset + at, b, 2)) break;
        const uint64_t length = platform::Be16(b);
        if (length < 2 || length > n - at) break;
        if (IsFrameHeader(marker) && !haveFrame) {
            // Precision, height, width, component count, then three bytes
            // a component: its id, its sampling (high nibble across), its
            // table.
            uint8_t s[6 + 3 * 3];
            if (length < 2 + 6 || !src.ReadAt(offset + at + 2, s, 6)) break;
            f->height = platform::Be16(s + 1);
            f->width = platform::Be16(s + 3);
            f->components = s[5];
            const int kept = std::min(f->components, 3);
            if (length < 2 + 6 + 3 * uint64_t(f->components) ||
                !src.ReadAt(offset + at + 2 + 6, s + 6, size_t(3 * kept)))
                break;
            for (int c = 0; c < kept; ++c) {
                f->h[c] = s[6 + 3 * c + 1] >> 4;
                f->v[c] = s[6 + 3 * c + 1] & 15;
            }
            haveFrame = true;
        }
        at += length;
        if (marker == 0xDA) {  // the picture data follow
            if (haveFrame) return true;
            *why = "the first picture has no frame header";
            return false;
        }
    }
    *why = "the first picture's JPEG header runs past the picture";
    return false;
}

// The codec's plane layouts, chosen by the first component's sampling.
enum class Layout { Yuv420, Yuv422, Yuv444 };

uint32_t RoundUp16(uint32_t x) { return (x + 15) / 16 * 16; }

// Whether libjpeg's raw output of the frame stays inside the codec's
// buffers for a picture of codedW x fieldH: per component, as many lines
// per call as the codec gives it pointers for (16; 8 for the chroma of
// 4:2:0) and lines no wider than its plane; for 4:2:0 no more picture
// lines than the chroma line pointers it fills.
bool FrameFits(const JpegFrame& f, uint32_t codedW, uint32_t fieldH, Layout* layout, std::string* why) {
    if (f.width == 0 || f.height == 0 || f.components < 1 || f.components > 3) {
        *why = "the first picture is empty or has more than three components";
        return false;
    }
    *layout = f.h[0] == 2 && f.v[0] == 2 ? Layout::Yuv420 : f.h[0] == 2 && f.v[0] == 1 ? Layout::Yuv422 : Layout::Yuv444;
    uint32_t hmax = 0;
    for (int c = 0; c < f.components; ++c) {
        if (f.h[c] < 1 || f.h[c] > 4 || f.v[c] < 1 || f.v[c] > 4) {
            *why = "the first picture's sampling is out of range";
            return false;
        }
        hmax = std::max<uint32_t>(hmax, f.h[c]);
    }
    for (int c = 0; c < f.components; ++c) {
        const bool chroma = c > 0;
        const uint32_t lines = chroma && *layout == Layout::Yuv420 ? 8 : 16;
        const uint32_t planeWidth = chroma && *layout != Layout::Yuv444 ? codedW / 2 : codedW;
        const uint64_t blocks = (uint64_t(f.width) * f.h[c] + hmax * 8 - 1) / (hmax * 8);
        if (uint32_t(f.v[c]) * 8 > lines || blocks * 8 > planeWidth) {
            *why = "the first picture is larger than its description or sampled against its layout";
            return false;
        }
    }
    if (*layout == Layout::Yuv420 && RoundUp16(f.height) > fieldH / 2 * 2) {
        *why = "the first picture is taller than its description";
        return false;
    }
    return true;
}

// Where the codec looks for the second field: the 32-bit value 18 bytes
// behind the picture's first "FF E1" (0 when there is none, or it is cut
// off), taken as a signed offset.
bool SecondFieldOffset(const BoxSource& src, uint64_t offset, uint64_t n, int64_t* field2) {
    *field2 = 0;
    std::vector<uint8_t> buf(64 * 1024);
    for (uint64_t at = 0; at + 1 < n;) {
        const size_t len = size_t(std::min<uint64_t>(buf.size(), n - at));
        if (!src.ReadAt(offset + at, buf.data(), len)) return false;
        for (size_t i = 0; i + 1 < len; ++i) {
            if (buf[i] != 0xFF || buf[i + 1] != 0xE1) continue;
            const uint64_t value = at + i + 2 + 18;
            uint8_t v[4];
            if (value + 4 > n) return true;
            if (!src.ReadAt(offset + value, v, 4)) return false;
            *field2 = int32_t(platform::Be32(v));
            return true;
        }
        if (at + len >= n) break;
        at += len - 1;  // a marker across two pieces
    }
    return true;
}

}  // namespace

bool MovPictureFields(const BoxSource& src, const BoxInfo& desc, uint64_t boxesAt, uint32_t* fields,
                      std::string* why) {
    *fields = 1;
    uint8_t b[16];
    if (boxesAt > desc.PayloadSize()) return true;
    uint64_t at = desc.PayloadOffset() + boxesAt;
    const uint64_t end = desc.End();
    // The boxes as the library steps through them: while more than a
    // header remains, each by its own size (a size of 0 by one byte).
    for (int k = 0; at < end && end - at > 8; ++k) {
        if (k >= 4096 || !src.ReadAt(at, b, 8)) {
            *why = "a damaged box in a picture description";
            return false;
        }
        uint64_t size = platform::Be32(b);
        uint64_t header = 8;
        if (size == 1) {
            if (!src.ReadAt(at + 8, b + 8, 8)) {
                *why = "a damaged box in a picture description";
                return false;
            }
            size = (uint64_t(platform::Be32(b + 8)) << 32) | platform::Be32(b + 12);
            header = 16;
        }
        if (platform::Be32(b + 4) == BoxType("fiel")) {
            uint8_t count = 0;
            if (size < header + 2 || !src.ReadAt(at + header, &count, 1)) {
                *why = "a field box that does not hold its count";
                return false;
            }
            *fields = count;
        }
        if (size == 0) size = 1;
        if (size >= end - at) break;
        at += size;
    }
    return true;
}

bool MovJpegFirstPictureFits(const BoxSource& src, uint64_t offset, uint64_t n, uint32_t width, uint32_t height,
                             uint32_t fields, std::string* why) {
    if (fields == 0) {
        // The codec divides the picture's height by it.
        *why = "a picture description of no fields";
        return false;
    }
    const uint32_t codedW = RoundUp16(width), codedH = RoundUp16(height);
    Layout first, second;
    if (fields == 2) {
        int64_t field2 = 0;
        if (!SecondFieldOffset(src, offset, n, &field2)) {
            *why = "the first picture cannot be read";
            return false;
        }
        if (field2 != 0) {
            if (field2 < 0 || uint64_t(field2) >= n) {
                *why = "the first picture's second field lies outside it";
                return false;
            }
            const uint64_t split = uint64_t(field2);
            JpegFrame a, b;
            if (!JpegHead(src, offset, split, &a, why) || !JpegHead(src, offset + split, n - split, &b, why) ||
                !FrameFits(a, codedW, codedH / 2, &first, why) || !FrameFits(b, codedW, codedH / 2, &second, why))
                return false;
            if (first != second) {
                // The codec lays its buffers out by the first field.
                *why = "the first picture's fields are sampled differently";
                return false;
            }
            return true;
        }
    }
    JpegFrame f;
    if (!JpegHead(src, offset, n, &f, why)) return false;
    // Of more fields, or two without the second's place, the codec decodes
    // nothing.
    if (fields != 1) return true;
    return FrameFits(f, codedW, codedH, &first, why);
}
