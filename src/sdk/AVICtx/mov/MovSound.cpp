#include "sdk/AVICtx/mov/MovSound.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "sdk/AVICtx/codec/AdpcmConvert.h"

namespace {

constexpr int64_t kImaFrames = 64;  // sample frames of one block
constexpr int64_t kImaBytes = 34;   // bytes of one block of one channel

bool Is(const char* c, const char* name) { return c && std::memcmp(c, name, 4) == 0; }

// One channel's block: 9 bits of predictor and 7 of step index (big-endian),
// then 64 codes, low nibble first.
void DecodeImaBlock(const uint8_t* b, int16_t* out) {
    const uint16_t head = uint16_t((b[0] << 8) | b[1]);
    int32_t predictor = int16_t(head & 0xFF80);
    int32_t index = std::min<int32_t>(head & 0x7F, 88);
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = AdpcmDecodeNibble(b[2 + i] & 0x0F, &predictor, &index);
        out[2 * i + 1] = AdpcmDecodeNibble(b[2 + i] >> 4, &predictor, &index);
    }
}

}  // namespace

MovSoundCodec MovSoundCodecFor(const char* compressor, int bits) {
    if (Is(compressor, "ima4")) return MovSoundCodec::Ima4;
    if (bits == 16 && Is(compressor, "sowt")) return MovSoundCodec::PcmLe16;
    if (bits == 16 && Is(compressor, "twos")) return MovSoundCodec::PcmBe16;
    if (bits == 8 && Is(compressor, "raw ")) return MovSoundCodec::PcmU8;
    if (bits == 8 && (Is(compressor, "twos") || Is(compressor, "sowt"))) return MovSoundCodec::PcmS8;
    return MovSoundCodec::None;
}

namespace {
int BytesPerSample(MovSoundCodec codec) {
    return codec == MovSoundCodec::PcmU8 || codec == MovSoundCodec::PcmS8 ? 1 : 2;
}
}  // namespace

int64_t DecodeMovSound(const BoxSource& src, const MovTrackTable& table, MovSoundCodec codec, int channels,
                       int64_t pos, int64_t n, int16_t* const* out) {
    if (codec == MovSoundCodec::None || channels < 1 || channels > 2 || pos < 0 || n <= 0) return 0;
    std::vector<uint8_t> bytes;
    int16_t block[kImaFrames];
    int64_t done = 0;
    while (done < n) {
        const MovChunk* c = table.ChunkAtTime(uint64_t(pos + done));
        if (!c || !c->inside) break;
        const int64_t rel = pos + done - int64_t(c->firstTime);
        const int64_t take = std::min<int64_t>(n - done, int64_t(c->duration) - rel);
        if (take <= 0) break;
        if (codec == MovSoundCodec::Ima4) {
            // Whole blocks, channels one after the other within each.
            const int64_t frameBlock = kImaBytes * channels;
            if (c->duration % kImaFrames || c->bytes != c->duration / kImaFrames * uint64_t(frameBlock)) break;
            const int64_t first = rel / kImaFrames, last = (rel + take - 1) / kImaFrames;
            bytes.resize(size_t((last - first + 1) * frameBlock));
            if (!src.ReadAt(c->offset + uint64_t(first * frameBlock), bytes.data(), bytes.size())) break;
            for (int64_t b = first; b <= last; ++b) {
                const int64_t from = std::max<int64_t>(rel, b * kImaFrames), to = std::min(rel + take, (b + 1) * kImaFrames);
                for (int ch = 0; ch < channels; ++ch) {
                    DecodeImaBlock(bytes.data() + size_t((b - first) * frameBlock + ch * kImaBytes), block);
                    std::memcpy(out[ch] + (done + from - rel), block + (from - b * kImaFrames), size_t(to - from) * 2);
                }
            }
        } else {
            const int width = BytesPerSample(codec);
            const int64_t frameBytes = width * channels;
            if (c->bytes != c->duration * uint64_t(frameBytes)) break;
            bytes.resize(size_t(take * frameBytes));
            if (!src.ReadAt(c->offset + uint64_t(rel * frameBytes), bytes.data(), bytes.size())) break;
            for (int64_t i = 0; i < take; ++i)
                for (int ch = 0; ch < channels; ++ch) {
                    const uint8_t* p = bytes.data() + size_t(i * frameBytes + ch * width);
                    int16_t v = 0;
                    switch (codec) {
                        case MovSoundCodec::PcmLe16: v = int16_t(p[0] | (p[1] << 8)); break;
                        case MovSoundCodec::PcmBe16: v = int16_t((p[0] << 8) | p[1]); break;
                        // 8 bits widened over the full range, as libquicktime did.
                        case MovSoundCodec::PcmU8: v = int16_t(int(p[0]) * 257 - 32896); break;
                        default: v = int16_t((int(int8_t(p[0])) + 128) * 257 - 32896); break;
                    }
                    out[ch][done + i] = v;
                }
        }
        done += take;
    }
    return done;
}

bool MovSoundTableFits(const MovTrackTable& table, MovSoundCodec codec, int channels) {
    if (codec == MovSoundCodec::None || channels < 1 || channels > 2) return false;
    for (const MovChunk& c : table.chunks) {
        if (codec == MovSoundCodec::Ima4) {
            if (c.duration % kImaFrames || c.bytes != c.duration / kImaFrames * uint64_t(kImaBytes * channels))
                return false;
        } else if (c.bytes != c.duration * uint64_t(BytesPerSample(codec) * channels)) {
            return false;
        }
    }
    return true;
}
