/*
 * Converts between PCM and 4-bit IMA ADPCM in whole blocks, with standalone PCM format and date
 * conversions beside it. AdpcmConvert asks AdpcmOutputSize for the room needed before it writes,
 * then either decodes block by block through a temporary 16-bit buffer or encodes straight into
 * the output. Encoder and decoder both step through AdpcmDecodeNibble, so their predictor and step
 * index stay equal. Each block carries its own first sample and step index, so it decodes without
 * the blocks before it.
 */
#include "sdk/AVICtx/codec/AdpcmConvert.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "platform/bytes.h"

namespace {

const int16_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Change of the step index after a code: small differences lower it by 1, large ones raise it by 2
// to 8. Bit 3 is only the sign, so the second half repeats the first.
const int8_t kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Picks the code by successive subtraction of step, step/2 and step/4, with the sign in bit 3.
// From predictor 0 and index 0 (step 7), sample 10 gives 10 - 7 = 3, then 3 - 3 = 0, so code 6;
// decoding it yields 7 + 3 = 10 and moves the index to 6. The index must already be 0 to 88, as it
// is not clamped before the table lookup.
uint8_t EncodeSample(int32_t sample, int32_t* predictor, int32_t* index) {
    const int32_t step = kStepTable[*index];
    int32_t diff = sample - *predictor;
    uint8_t code = 0;
    if (diff < 0) {
        code = 8;
        diff = -diff;
    }
    if (diff >= step) {
        code |= 4;
        diff -= step;
    }
    if (diff >= step / 2) {
        code |= 2;
        diff -= step / 2;
    }
    if (diff >= step / 4) code |= 1;
    AdpcmDecodeNibble(code, predictor, index);  // advance exactly as the decoder
    return code;
}

constexpr size_t kWavHeader = 60;  // RIFF 12 + fmt (8 + 20) + fact (8 + 4) + data 8

// The "data" chunk of a RIFF/WAVE file, walked chunk by chunk inside the input.
bool FindWavData(const uint8_t* in, size_t size, size_t* at, size_t* len) {
    // The 12-byte minimum also keeps size - pos below from wrapping around.
    if (size < 12 || std::memcmp(in, "RIFF", 4) != 0 || std::memcmp(in + 8, "WAVE", 4) != 0) return false;
    size_t pos = 12;
    while (size - pos >= 8) {
        const uint32_t n = platform::Le32(in + pos + 4);
        if (std::memcmp(in + pos, "data", 4) == 0) {
            *at = pos + 8;
            *len = n < size - pos - 8 ? n : size - pos - 8;
            return true;
        }
        // Chunks are padded to an even length, which the length field does not count. The sum is
        // 64-bit so that a length near 4 GB cannot wrap and send the walk backwards. After a
        // 20-byte fmt chunk at 12, the next one starts at 12 + 28 = 40.
        const uint64_t step = 8ull + n + (n & 1);
        if (step > size - pos) return false;
        pos += static_cast<size_t>(step);
    }
    return false;
}

// Decodes one mono block of blockSize bytes into samples (2 x B - 7).
void DecodeMonoBlock(const uint8_t* b, uint32_t blockSize, int16_t* outSamples) {
    int32_t predictor = int16_t(platform::Le16(b));
    int32_t index = b[2];
    // One sample from the header plus two from each byte after the first four: 1 + 2 x (B - 4). A
    // block of 256 bytes gives 505. AdpcmOutputSize keeps B at 5 or more, so this does not wrap.
    const size_t count = 2u * blockSize - 7u;
    if (index > 88) {  // damaged header: silence rather than a read past the table
        std::memset(outSamples, 0, count * sizeof(int16_t));
        return;
    }
    size_t k = 0;
    outSamples[k++] = int16_t(predictor);
    for (uint32_t i = 4; i < blockSize; ++i) {
        outSamples[k++] = AdpcmDecodeNibble(b[i] & 0x0F, &predictor, &index);
        outSamples[k++] = AdpcmDecodeNibble(b[i] >> 4, &predictor, &index);
    }
}

// Channel 0 of a stereo WAV IMA block: two 4-byte headers, then 4-byte
// groups (8 codes) alternating between the channels.
size_t DecodeStereoFirst(const uint8_t* b, uint32_t blockSize, int16_t* outSamples) {
    int32_t predictor = int16_t(platform::Le16(b));
    int32_t index = b[2];
    // Bytes 4 to 7 are the other channel's header and are skipped. Bytes after the last full
    // 8-byte group are ignored.
    const size_t groups = (blockSize - 8) / 8;
    const size_t count = 1 + groups * 8;
    if (index > 88) {
        std::memset(outSamples, 0, count * sizeof(int16_t));
        return count;
    }
    size_t k = 0;
    outSamples[k++] = int16_t(predictor);
    for (size_t g = 0; g < groups; ++g) {
        // The first four bytes of a group belong to channel 0, the next four to the other channel.
        const uint8_t* p = b + 8 + g * 8;
        for (int i = 0; i < 4; ++i) {
            outSamples[k++] = AdpcmDecodeNibble(p[i] & 0x0F, &predictor, &index);
            outSamples[k++] = AdpcmDecodeNibble(p[i] >> 4, &predictor, &index);
        }
    }
    return count;
}

// Must agree with the counts the two block decoders write, since it sizes their buffer. The stereo
// case counts one channel: 1024 bytes hold 127 groups, so 1 + 127 x 8 = 1017 samples.
size_t SamplesPerBlock(int32_t mode, uint32_t blockSize) {
    if (mode == ADPCM_DECODE_FIRST_OF_STEREO) return 1 + ((blockSize - 8) / 8) * 8;
    return 2u * blockSize - 7u;
}

void WriteWavHeader(uint8_t* o, size_t dataLen, uint32_t blockSize, uint32_t rate, size_t samples) {
    std::memcpy(o, "RIFF", 4);
    // The RIFF length leaves out its own 8-byte chunk header, hence 52 + dataLen.
    platform::PutLe32(o + 4, uint32_t(kWavHeader - 8 + dataLen));
    std::memcpy(o + 8, "WAVEfmt ", 8);
    platform::PutLe32(o + 16, 20);
    platform::PutLe16(o + 20, 17);  // IMA ADPCM
    platform::PutLe16(o + 22, 1);
    platform::PutLe32(o + 24, rate);
    const uint32_t spb = 2 * blockSize - 7;
    // Average bytes per second, multiplied in 64 bits before dividing: 8000 Hz with 256-byte
    // blocks of 505 samples gives 4055.
    platform::PutLe32(o + 28, spb ? uint32_t(uint64_t(rate) * blockSize / spb) : 0);
    platform::PutLe16(o + 32, blockSize);
    platform::PutLe16(o + 34, 4);
    // Two extra format bytes follow, holding the samples per block; they bring the fmt chunk to 20
    // bytes.
    platform::PutLe16(o + 36, 2);
    platform::PutLe16(o + 38, spb);
    std::memcpy(o + 40, "fact", 4);
    platform::PutLe32(o + 44, 4);
    platform::PutLe32(o + 48, uint32_t(samples));
    std::memcpy(o + 52, "data", 4);
    platform::PutLe32(o + 56, uint32_t(dataLen));
}

}  // namespace

// Adds step/8 plus the parts of the step chosen by bits 0 to 2, then applies the sign. With index
// 8 (step 16), code 5 gives 2 + 4 + 16 = 22 and moves the index to 12. Predictor and index are
// clamped after each code, so loud input saturates at the 16-bit limits instead of wrapping.
int16_t AdpcmDecodeNibble(uint8_t nibble, int32_t* predictor, int32_t* index) {
    const int32_t step = kStepTable[Clamp(*index, 0, 88)];
    int32_t diff = step >> 3;
    if (nibble & 1) diff += step >> 2;
    if (nibble & 2) diff += step >> 1;
    if (nibble & 4) diff += step;
    if (nibble & 8) diff = -diff;
    *predictor = Clamp(*predictor + diff, -32768, 32767);
    *index = Clamp(*index + kIndexTable[nibble & 15], 0, 88);
    return int16_t(*predictor);
}

size_t AdpcmOutputSize(int32_t mode, size_t inSize, uint32_t blockSize, int32_t is16, int32_t wav) {
    if (mode == ADPCM_DECODE || mode == ADPCM_DECODE_FIRST_OF_STEREO) {
        // The smallest blocks that carry codes: a mono header plus one byte, or two stereo headers
        // plus one group.
        const uint32_t minBlock = mode == ADPCM_DECODE ? 5u : 16u;
        if (blockSize < minBlock) return 0;
        const size_t blocks = inSize / blockSize;
        return blocks * SamplesPerBlock(mode, blockSize) * (is16 ? 2 : 1);
    }
    if (mode == ADPCM_ENCODE || mode == ADPCM_ENCODE_FIRST_OF_STEREO) {
        if (blockSize < 5) return 0;
        const size_t frameBytes = (is16 ? 2u : 1u) * (mode == ADPCM_ENCODE_FIRST_OF_STEREO ? 2u : 1u);
        const size_t samples = inSize / frameBytes;
        const size_t spb = 2u * blockSize - 7u;
        // Samples short of a full block are dropped. For 2020 bytes of 16-bit mono and 256-byte
        // blocks, 1010 / 505 = 2 blocks, so 512 bytes, or 572 with the WAV header. With wav set
        // and no full block the result is still 60, a file with an empty data chunk.
        const size_t blocks = samples / spb;
        return blocks * blockSize + (wav ? kWavHeader : 0);
    }
    return 0;
}

size_t AdpcmConvert(const uint8_t* in, uint8_t* out, int32_t mode, size_t inSize, uint32_t blockSize, int32_t is16,
                    int32_t isUnsigned, int32_t wav, uint32_t sampleRate, size_t outCapacity) {
    if (!in || !out) return 0;
    if (mode == ADPCM_DECODE || mode == ADPCM_DECODE_FIRST_OF_STEREO) {
        // Only the position and length of the data are taken from the WAV file; the block size
        // stays the caller's.
        if (wav) {
            size_t at = 0, len = 0;
            if (!FindWavData(in, inSize, &at, &len)) return 0;
            in += at;
            inSize = len;
        }
        // Computed after the header is skipped, so the capacity check uses the exact size.
        const size_t need = AdpcmOutputSize(mode, inSize, blockSize, is16, 0);
        if (need == 0 || need > outCapacity) return 0;
        const size_t blocks = inSize / blockSize;
        const size_t spb = SamplesPerBlock(mode, blockSize);
        std::vector<int16_t> tmp(spb);
        size_t written = 0;
        for (size_t b = 0; b < blocks; ++b) {
            const uint8_t* blk = in + b * blockSize;
            if (mode == ADPCM_DECODE) DecodeMonoBlock(blk, blockSize, tmp.data());
            else DecodeStereoFirst(blk, blockSize, tmp.data());
            if (is16) {
                // The sign bit is flipped in the temporary buffer, which the next block
                // overwrites.
                if (isUnsigned) PcmS16ToU16(reinterpret_cast<uint16_t*>(tmp.data()), spb);
                std::memcpy(out + written, tmp.data(), spb * 2);
                written += spb * 2;
            } else {
                uint8_t* o = out + written;
                if (isUnsigned) PcmS16ToU8(tmp.data(), o, spb);
                else PcmS16ToS8(tmp.data(), reinterpret_cast<int8_t*>(o), spb);
                written += spb;
            }
        }
        return written;
    }
    if (mode == ADPCM_ENCODE || mode == ADPCM_ENCODE_FIRST_OF_STEREO) {
        const size_t need = AdpcmOutputSize(mode, inSize, blockSize, is16, wav);
        if (need == 0 || need > outCapacity) return 0;
        const size_t stride = mode == ADPCM_ENCODE_FIRST_OF_STEREO ? 2 : 1;
        const size_t bytesPer = is16 ? 2 : 1;
        const size_t samples = inSize / (bytesPer * stride);
        // Brings each input format to signed 16-bit. Unsigned 8-bit 128 becomes 0 and 255 becomes
        // 32512; for stereo the stride passes over the second channel.
        auto sampleAt = [&](size_t i) -> int32_t {
            const uint8_t* p = in + i * stride * bytesPer;
            if (is16) {
                uint16_t v = platform::Le16(p);
                return isUnsigned ? int32_t(v) - 0x8000 : int32_t(int16_t(v));
            }
            return isUnsigned ? (int32_t(p[0]) * 256 - 0x8000) : int32_t(int8_t(p[0])) * 256;
        };
        const size_t spb = 2u * blockSize - 7u;
        const size_t blocks = samples / spb;
        uint8_t* o = out + (wav ? kWavHeader : 0);
        int32_t index = 0;  // 0 at the start of a call
        for (size_t b = 0; b < blocks; ++b) {
            uint8_t* blk = o + b * blockSize;
            const size_t base = b * spb;
            // The first sample is stored unchanged and restarts the predictor, so coding error
            // does not build up across blocks. The step index carries over and is recorded in the
            // header for the decoder.
            int32_t predictor = sampleAt(base);
            platform::PutLe16(blk, uint16_t(int16_t(predictor)));
            blk[2] = uint8_t(index);
            blk[3] = 0;
            for (uint32_t i = 4; i < blockSize; ++i) {
                // Byte 4 takes samples 1 and 2 of the block; with 256-byte blocks, byte 255 takes
                // 503 and 504, the last of 505.
                const size_t s = base + 1 + (i - 4) * 2;
                // The low nibble must be coded first, because each call advances the state used by
                // the next.
                const uint8_t lo = EncodeSample(sampleAt(s), &predictor, &index);
                const uint8_t hi = EncodeSample(sampleAt(s + 1), &predictor, &index);
                blk[i] = uint8_t(lo | (hi << 4));
            }
        }
        if (wav) WriteWavHeader(out, blocks * blockSize, blockSize, sampleRate, blocks * spb);
        return need;
    }
    return 0;
}

int64_t PackedDateToTime64(const PackedDateTime& d) {
    std::tm tm{};
    // The packed year counts from 2000, tm_year from 1900: 24 becomes 124. The fields are read as
    // local time, and tm_isdst = -1 leaves daylight saving to the library.
    tm.tm_year = d.year + 100;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = d.hour;
    tm.tm_min = d.minute;
    tm.tm_sec = d.second;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

// Copies the bytes, so b needs no alignment but must have sizeof(PackedDateTime) readable bytes.
int64_t PackedDateToTime64(const uint8_t* b) {
    PackedDateTime d;
    std::memcpy(&d, b, sizeof d);
    return PackedDateToTime64(d);
}

// Breaks the time down in UTC.
PackedDateTime Time64ToPackedDate(int64_t t) {
    const time_t tt = static_cast<time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    PackedDateTime d;
    d.year = uint8_t(tm.tm_year - 100);
    d.month = uint8_t(tm.tm_mon + 1);
    d.day = uint8_t(tm.tm_mday);
    d.hour = uint8_t(tm.tm_hour);
    d.minute = uint8_t(tm.tm_min);
    d.second = uint8_t(tm.tm_sec);
    return d;
}

// count is in samples, so 2 x count bytes are touched.
void PcmSwap16(uint8_t* d, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t t = d[2 * i];
        d[2 * i] = d[2 * i + 1];
        d[2 * i + 1] = t;
    }
}
// Adding 128 modulo 256 flips the top bit: -1, stored as 255, becomes 127.
void PcmS8ToU8(uint8_t* d, size_t count) {
    for (size_t i = 0; i < count; ++i) d[i] = uint8_t(d[i] + 128);
}
void PcmU8ToS8(uint8_t* d, size_t count) {
    for (size_t i = 0; i < count; ++i) d[i] = uint8_t(d[i] - 128);
}
// The flip equals adding 32768 modulo 65536, so -32768 becomes 0.
void PcmS16ToU16(uint16_t* d, size_t count) {
    for (size_t i = 0; i < count; ++i) d[i] ^= 0x8000;
}
void PcmU16ToS16(uint16_t* d, size_t count) {
    for (size_t i = 0; i < count; ++i) d[i] = uint16_t(d[i] - 0x8000);
}
// 0 maps to -32768, 128 to 0 and 255 to 32512.
void PcmU8ToS16(const uint8_t* in, int16_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = int16_t(int32_t(in[i]) * 256 - 0x8000);
}
void PcmS8ToS16(const int8_t* in, int16_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = int16_t(int32_t(in[i]) * 256);
}
// The offset makes the value non-negative before the division, so rounding is downward throughout:
// -1 becomes 32767 / 256 = 127.
void PcmS16ToU8(const int16_t* in, uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = uint8_t((int32_t(in[i]) + 0x8000) / 256);
}
// The shift rounds downward too: -1 stays -1, where a division by 256 would give 0.
void PcmS16ToS8(const int16_t* in, int8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = int8_t(in[i] >> 8);
}
