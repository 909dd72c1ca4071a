// The MOV sound formats, decoded from the checked chunk table. 16-bit and
// signed 8-bit PCM ("sowt", "twos") are converted here; every other format
// libquicktime has a decoding plug-in for ("raw ", "ulaw", "alaw", "in24",
// "in32", "fl32", "fl64", "ima4", Microsoft and WAV-form IMA ADPCM, AAC,
// MP3, AC-3) goes through FFmpeg's decoders. libquicktime decodes no sound
// here: its decoders keep state across calls that a seek back, a chunk it
// cannot read or a damaged chunk leaves broken (negative copies, reads of
// freed buffers), and its plug-ins run third-party decoders on whatever the
// file holds. Only chunks the table puts inside the file are read; what a
// decoder refuses is played as silence.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/AVICtx/mov/BoxWalker.h"
#include "sdk/AVICtx/mov/MovSampleCheck.h"

enum class MovSoundCodec { None, PcmLe16, PcmBe16, PcmS8, Lavc };

// The codec for a description type (four characters) and sample size,
// None when the reader does not decode it.
MovSoundCodec MovSoundCodecFor(const char* compressor, int bits);

// PCM of today's own path: decodes up to n sample frames from pos on into
// out[c] (one array per channel, n entries each). Stops early at a chunk
// outside the file or one whose size does not match its samples; returns
// the frames decoded.
int64_t DecodeMovSound(const BoxSource& src, const MovTrackTable& table, MovSoundCodec codec, int channels,
                       int64_t pos, int64_t n, int16_t* const* out);

// True when every chunk's size matches its samples for the codec, so that
// the reader can decode the track itself (own path only).
bool MovSoundTableFits(const MovTrackTable& table, MovSoundCodec codec, int channels);

// A track decoded through FFmpeg. The track is cut into units the decoder
// is fed by: a chunk (PCM, ADPCM blocks, or packets found by FFmpeg's
// parser when the size table counts sample frames) or one sample (a packet
// of AAC, MP3, AC-3). Each unit yields exactly its duration in sample
// frames, cut or padded with silence. Decoders that carry state from one
// packet to the next are fed a few units before the one asked for after a
// jump (a seek).
class MovLavcSound {
public:
    MovLavcSound();
    ~MovLavcSound();
    MovLavcSound(const MovLavcSound&) = delete;
    MovLavcSound& operator=(const MovLavcSound&) = delete;

    // False (with the reason) when the format or its description is not
    // one FFmpeg is given, or its decoder cannot be set up.
    bool Open(const MovTrackTable& table, int channels, uint32_t rate, const char** why);
    // False when the first chunk or packet the file holds is not of the
    // format (MP3, AC-3: the frames the parser finds do not fill it).
    bool Verify(const BoxSource& src);
    // Up to n sample frames from pos on into out[c]; a unit the decoder
    // refuses is silence. Returns the frames written (fewer only where the
    // table has no sound).
    int64_t Decode(const BoxSource& src, int64_t pos, int64_t n, int16_t* const* out);

private:
    struct Unit {
        uint64_t offset = 0;
        uint32_t bytes = 0;
        uint64_t time = 0;
        uint32_t duration = 0;
        bool inside = false;
    };
    struct Codec;
    bool BuildUnits(const MovTrackTable& table, const char** why);
    const Unit* UnitAt(uint64_t t, size_t* index) const;
    void DecodeUnit(const BoxSource& src, size_t index, bool keep);
    void FeedPacket(const uint8_t* data, size_t size, bool keep);
    void TakeFrames(bool keep);
    // The sizes of the frames the parser finds in one chunk; false unless
    // they fill it.
    bool ParseFrames(const uint8_t* data, size_t size, std::vector<uint32_t>* frames);

    std::unique_ptr<Codec> m_codec;
    std::vector<Unit> m_units;
    int m_channels = 1;
    uint32_t m_packetBytes = 0;  // a unit's packets: 0 the whole unit, else blocks of this size
    bool m_parse = false;        // packets found by the parser
    bool m_verify = false;       // the first chunk is checked by the parser
    bool m_stateful = false;
    size_t m_cached = SIZE_MAX;  // the unit in m_buf
    std::vector<int16_t> m_buf;  // planar, m_bufFrames per channel
    uint32_t m_bufFrames = 0, m_written = 0;
    std::vector<uint8_t> m_bytes;
};
