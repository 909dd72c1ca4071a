/*
 * Turns the sound samples of a checked MOV track into 16-bit samples, one output array per
 * channel, by two separate paths. Plain 16-bit and signed 8-bit PCM is read straight out of the
 * chunks by DecodeMovSound, which keeps no state between calls. The other formats go through
 * MovLavcSound: Open checks the track and lists its units (whole chunks or single packets), and
 * Decode finds the unit holding a time, decodes it into a buffer and copies from there. Open must
 * succeed before Verify or Decode does anything. The plain path stops at a chunk the file does not
 * hold, while the decoder path gives silence for it and goes on.
 */
#include "sdk/AVICtx/mov/MovSound.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace {

// Compares exactly four bytes and not a C string, because some types have a zero byte in the
// middle. A non-null c must have four readable bytes.
bool Is(const char* c, const char* name) { return c && std::memcmp(c, name, 4) == 0; }

}  // namespace

// The sample width decides as well as the type: "twos" at 16 bits is big-endian PCM, at 8 bits
// signed bytes, and at 24 bits it falls through to None. The types in kLavc are accepted at any
// width.
MovSoundCodec MovSoundCodecFor(const char* compressor, int bits) {
    if (bits == 16 && Is(compressor, "sowt")) return MovSoundCodec::PcmLe16;
    if (bits == 16 && Is(compressor, "twos")) return MovSoundCodec::PcmBe16;
    if (bits == 8 && (Is(compressor, "twos") || Is(compressor, "sowt"))) return MovSoundCodec::PcmS8;
    // Each type here needs its row in kFormats, or Open refuses the track that this function has
    // assigned to it.
    static const char kLavc[][5] = {"raw ", "ulaw", "alaw", "in24", "in32", "fl32", "fl64",
                                    "ima4", {'m', 's', 0, 0x02}, {'m', 's', 0, 0x11},
                                    "mp4a", ".mp3", {'m', 's', 0, 0x55}, "ac-3"};
    for (const char* t : kLavc)
        if (Is(compressor, t)) return MovSoundCodec::Lavc;
    return MovSoundCodec::None;
}

namespace {
int BytesPerSample(MovSoundCodec codec) { return codec == MovSoundCodec::PcmS8 ? 1 : 2; }
}  // namespace

// Returns the sample frames written from the start of each out array. Fewer than n means that the
// time ran past the table, a chunk lies outside the file or has the wrong size, or a read failed;
// the rest of out is then left untouched.
int64_t DecodeMovSound(const BoxSource& src, const MovTrackTable& table, MovSoundCodec codec, int channels,
                       int64_t pos, int64_t n, int16_t* const* out) {
    if (codec == MovSoundCodec::None || codec == MovSoundCodec::Lavc || channels < 1 || channels > 2 || pos < 0 ||
        n <= 0)
        return 0;
    std::vector<uint8_t> bytes;
    int64_t done = 0;
    while (done < n) {
        const MovChunk* c = table.ChunkAtTime(uint64_t(pos + done));
        if (!c || !c->inside) break;
        const int64_t rel = pos + done - int64_t(c->firstTime);
        // One pass stays within one chunk. With a chunk starting at 1000 and lasting 500, a
        // request at 1200 has rel 200 and takes at most 300 frames; the next pass looks up the
        // chunk after it.
        const int64_t take = std::min<int64_t>(n - done, int64_t(c->duration) - rel);
        if (take <= 0) break;
        const int width = BytesPerSample(codec);
        const int64_t frameBytes = width * channels;
        // The read position below is computed from the frame size, so it stays inside the chunk
        // only if the sizes agree. For 16-bit stereo a frame is 4 bytes: 1000 frames must be 4000
        // bytes, and rel 250 reads from byte 1000.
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
                    default: v = int16_t((int(int8_t(p[0])) + 128) * 257 - 32896); break;
                }
                out[ch][done + i] = v;
            }
        done += take;
    }
    return done;
}

// Tests the same size rule as DecodeMovSound, but for all chunks in advance, including those not
// inside the file. A table without chunks fits.
bool MovSoundTableFits(const MovTrackTable& table, MovSoundCodec codec, int channels) {
    if (codec == MovSoundCodec::None || codec == MovSoundCodec::Lavc || channels < 1 || channels > 2) return false;
    for (const MovChunk& c : table.chunks)
        if (c.bytes != c.duration * uint64_t(BytesPerSample(codec) * channels)) return false;
    return true;
}

// ---- FFmpeg's decoders ----

namespace {

struct LavcFormat {
    uint32_t type;
    AVCodecID id;
    // The kind decides how data is cut up: Pcm goes in as whole chunks, Blocks in steps of a fixed
    // block size, Packets one by one with decoder state carried from each to the next.
    enum Kind { Pcm, Blocks, Packets } kind;
    uint32_t frameBytes;  // Pcm: bytes of one sample of one channel
};

// Packs the first character into the highest byte, so "raw " becomes 0x72617720. The casts to
// uint8_t keep a signed char from spreading its sign into the other bytes.
constexpr uint32_t Type(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}

const LavcFormat kFormats[] = {
    {Type('r', 'a', 'w', ' '), AV_CODEC_ID_PCM_U8, LavcFormat::Pcm, 1},
    {Type('u', 'l', 'a', 'w'), AV_CODEC_ID_PCM_MULAW, LavcFormat::Pcm, 1},
    {Type('a', 'l', 'a', 'w'), AV_CODEC_ID_PCM_ALAW, LavcFormat::Pcm, 1},
    {Type('i', 'n', '2', '4'), AV_CODEC_ID_PCM_S24BE, LavcFormat::Pcm, 3},
    {Type('i', 'n', '3', '2'), AV_CODEC_ID_PCM_S32BE, LavcFormat::Pcm, 4},
    {Type('f', 'l', '3', '2'), AV_CODEC_ID_PCM_F32BE, LavcFormat::Pcm, 4},
    {Type('f', 'l', '6', '4'), AV_CODEC_ID_PCM_F64BE, LavcFormat::Pcm, 8},
    {Type('i', 'm', 'a', '4'), AV_CODEC_ID_ADPCM_IMA_QT, LavcFormat::Blocks, 0},
    {Type('m', 's', 0, 0x02), AV_CODEC_ID_ADPCM_MS, LavcFormat::Blocks, 0},
    {Type('m', 's', 0, 0x11), AV_CODEC_ID_ADPCM_IMA_WAV, LavcFormat::Blocks, 0},
    {Type('m', 'p', '4', 'a'), AV_CODEC_ID_AAC, LavcFormat::Packets, 0},
    {Type('.', 'm', 'p', '3'), AV_CODEC_ID_MP3, LavcFormat::Packets, 0},
    {Type('m', 's', 0, 0x55), AV_CODEC_ID_MP3, LavcFormat::Packets, 0},
    {Type('a', 'c', '-', '3'), AV_CODEC_ID_AC3, LavcFormat::Packets, 0},
};

// Units fed to a decoder that carries state, in front of the one asked
// for after a jump: an MP3 frame may take its bits from the frames before.
constexpr size_t kPreroll = 3;
// A unit of more sample frames than this is damage (a minute at 48 kHz).
constexpr uint32_t kMaxUnitFrames = 48000 * 60;

int16_t Clip16(long v) { return int16_t(std::clamp<long>(v, -32768, 32767)); }

// One sample of a decoded frame as 16 bits, the way FFmpeg's own
// conversion to s16 does it.
int16_t SampleAt(const AVFrame* f, int channel, int i) {
    const auto fmt = AVSampleFormat(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    const int nch = f->ch_layout.nb_channels;
    // Planar frames hold one array per channel, interleaved ones a single array. In interleaved
    // stereo, sample 10 of channel 1 is element 10 * 2 + 1 = 21. The caller keeps channel below
    // the frame's own channel count.
    const uint8_t* base = planar ? f->extended_data[channel] : f->extended_data[0];
    const size_t k = planar ? size_t(i) : size_t(i) * size_t(nch) + size_t(channel);
    switch (av_get_packed_sample_fmt(fmt)) {
        // Unsigned bytes are centred on 0x80: 0x80 gives 0 and 0xFF gives 127 * 256 = 32512.
        case AV_SAMPLE_FMT_U8: return int16_t((int(base[k]) - 0x80) * 256);
        case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(base)[k];
        // Keeps the upper 16 bits and drops the rest without rounding.
        case AV_SAMPLE_FMT_S32: return int16_t(reinterpret_cast<const int32_t*>(base)[k] >> 16);
        case AV_SAMPLE_FMT_S64: return int16_t(reinterpret_cast<const int64_t*>(base)[k] >> 48);
        // Full scale is 1.0: 0.5 gives 16384, while 1.0 gives 32768 and is clipped to 32767.
        case AV_SAMPLE_FMT_FLT: return Clip16(lrintf(reinterpret_cast<const float*>(base)[k] * 32768.0f));
        case AV_SAMPLE_FMT_DBL: return Clip16(lrint(reinterpret_cast<const double*>(base)[k] * 32768.0));
        default: return 0;
    }
}

}  // namespace

// Owns the FFmpeg objects of one open track. Pointers may still be null when it is destroyed, so
// Open can return at any step and what it had allocated is freed.
struct MovLavcSound::Codec {
    AVCodecContext* ctx = nullptr;
    AVCodecParserContext* parser = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    // Kept because ParseFrames makes a new parser for each chunk.
    AVCodecID id = AV_CODEC_ID_NONE;
    ~Codec() {
        if (parser) av_parser_close(parser);
        avcodec_free_context(&ctx);
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
};

MovLavcSound::MovLavcSound() = default;
MovLavcSound::~MovLavcSound() = default;

// The checks of the description and the chunks come before any decoder is allocated. m_codec is
// set only at the end, so on a fresh object a failed Open leaves Verify returning false and Decode
// returning 0.
bool MovLavcSound::Open(const MovTrackTable& table, int channels, uint32_t rate, const char** why) {
    static const char* local = nullptr;
    if (!why) why = &local;
    const LavcFormat* fmt = nullptr;
    for (const LavcFormat& f : kFormats)
        if (f.type == table.descriptionType) fmt = &f;
    if (!fmt || channels < 1 || rate == 0) {
        *why = "not a format decoded here";
        return false;
    }
    const MovSoundDescription& d = table.sound;
    m_channels = channels;
    // BuildUnits reads this and m_parse, so both must be set before it is called.
    m_stateful = fmt->kind == LavcFormat::Packets;
    uint32_t blockAlign = 0;
    if (fmt->kind == LavcFormat::Blocks) {
        // Block sizes: the version 1 fields, else QuickTime IMA's own.
        uint32_t blockFrames = 0;
        if (d.version == 1 && d.samplesPerPacket && d.bytesPerFrame) {
            blockAlign = d.bytesPerFrame;
            blockFrames = d.samplesPerPacket;
        } else if (fmt->id == AV_CODEC_ID_ADPCM_IMA_QT) {
            // A QuickTime IMA block is 34 bytes per channel, a 2-byte header and 32 bytes of 4-bit
            // codes, which make 64 samples. Stereo blocks are thus 68 bytes.
            blockAlign = 34u * uint32_t(channels);
            blockFrames = 64;
        }
        // Without version 1 fields the two "ms" ADPCM types have no size to fall back on and are
        // refused. QuickTime IMA has only one valid layout, so a description that states another
        // is refused too.
        if (!blockAlign || blockAlign > (1u << 20) || !blockFrames ||
            (fmt->id == AV_CODEC_ID_ADPCM_IMA_QT && (blockAlign != 34u * uint32_t(channels) || blockFrames != 64))) {
            *why = "ADPCM without its block size";
            return false;
        }
        m_packetBytes = blockAlign;
    }
    // Counted in sample frames: the packets of a chunk are found by the
    // parser (raw AAC has no framing to find).
    m_parse = fmt->kind == LavcFormat::Packets && table.fixedSampleBytes == 1;
    // MP3 and AC-3 frames begin with a sync word that Verify can test; raw AAC packets have none.
    m_verify = fmt->kind == LavcFormat::Packets && fmt->id != AV_CODEC_ID_AAC;
    // PCM and ADPCM: every chunk holds exactly its sample frames' bytes; a
    // track whose chunks do not is not of the format it is labelled with.
    uint64_t frameBytes = 0, blockFrames = 0;
    if (fmt->kind == LavcFormat::Pcm) frameBytes = uint64_t(fmt->frameBytes) * uint64_t(channels);
    if (fmt->kind == LavcFormat::Blocks) blockFrames = d.version == 1 && d.samplesPerPacket ? d.samplesPerPacket : 64;
    for (const MovChunk& c : table.chunks) {
        // A chunk beyond the end of the file is not held against the format; DecodeUnit leaves its
        // time silent.
        if (!c.inside) continue;
        // For 24-bit stereo PCM, 1000 frames must be 6000 bytes. ADPCM rounds up to whole blocks:
        // 1000 frames of stereo IMA need (1000 + 63) / 64 = 16 blocks of 68 bytes, 1088 in all.
        // Packets have no fixed ratio, so their own size is taken and passes.
        const uint64_t want = frameBytes ? c.duration * frameBytes
                              : blockFrames ? (c.duration + blockFrames - 1) / blockFrames * m_packetBytes
                                            : c.bytes;
        if (c.bytes != want) {
            *why = "chunks whose sizes are not of the format";
            return false;
        }
    }
    if (fmt->id == AV_CODEC_ID_AAC && (m_parse || d.decoderConfig.empty())) {
        *why = "AAC without its decoder set-up or its packet sizes";
        return false;
    }
    if (!BuildUnits(table, why)) return false;

    auto codec = std::make_unique<Codec>();
    codec->id = fmt->id;
    const AVCodec* dec = avcodec_find_decoder(fmt->id);
    codec->ctx = dec ? avcodec_alloc_context3(dec) : nullptr;
    codec->packet = av_packet_alloc();
    codec->frame = av_frame_alloc();
    if (!codec->ctx || !codec->packet || !codec->frame) {
        *why = "no decoder";
        return false;
    }
    codec->ctx->sample_rate = int(rate);
    av_channel_layout_default(&codec->ctx->ch_layout, channels);
    codec->ctx->block_align = int(blockAlign);
    // Frame threading would hold frames back by some packets, but DecodeUnit takes what comes out
    // after a packet as belonging to that packet's unit.
    codec->ctx->thread_count = 1;
    if (fmt->id == AV_CODEC_ID_ADPCM_IMA_WAV) codec->ctx->bits_per_coded_sample = 4;
    if (!d.decoderConfig.empty()) {
        // The context frees this memory itself, so it must come from FFmpeg's allocator. The
        // zeroed padding is there because FFmpeg's bit readers may read past the end of the data.
        codec->ctx->extradata = static_cast<uint8_t*>(av_mallocz(d.decoderConfig.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!codec->ctx->extradata) {
            *why = "no memory";
            return false;
        }
        std::memcpy(codec->ctx->extradata, d.decoderConfig.data(), d.decoderConfig.size());
        codec->ctx->extradata_size = int(d.decoderConfig.size());
    }
    if (avcodec_open2(codec->ctx, dec, nullptr) < 0) {
        *why = "the decoder refuses the description";
        return false;
    }
    // Shows at opening that a parser exists; ParseFrames replaces it before each use.
    if (m_parse && !(codec->parser = av_parser_init(fmt->id))) {
        *why = "no parser for the format";
        return false;
    }
    m_codec = std::move(codec);
    // No unit is decoded yet, so the first Decode counts as a jump.
    m_cached = SIZE_MAX;
    return true;
}

// Lists what is decoded in one go, in time order, which UnitAt's binary search relies on. PCM,
// ADPCM and chunks to be parsed give one unit per chunk, the others one per packet.
bool MovLavcSound::BuildUnits(const MovTrackTable& table, const char** why) {
    m_units.clear();
    const bool perSample = m_stateful && !m_parse;
    if (!perSample) {
        for (const MovChunk& c : table.chunks) {
            // These limits keep the narrowing to 32 bits below exact and bound the buffers
            // DecodeUnit allocates: 2,880,000 frames of stereo come to about 11.5 MB.
            if (c.duration > kMaxUnitFrames || c.bytes > kMovMaxSampleBytes) {
                *why = "a sound chunk too long";
                return false;
            }
            m_units.push_back({c.offset, uint32_t(c.bytes), c.firstTime, uint32_t(c.duration), c.inside});
        }
        return true;
    }
    // One packet a sample: its bytes from the size table, its duration
    // from the time table.
    size_t timeRun = 0;
    // The time runs are walked in step with the samples, which therefore have to be visited in
    // order across all chunks. Runs {2, 1024} and {1, 512} give samples 0 and 1 a duration of 1024
    // and sample 2 one of 512. Runs with a count of 0 are skipped, and samples beyond the last run
    // keep its delta.
    uint32_t leftInRun = table.sampleTimes.empty() ? 0 : table.sampleTimes[0].first;
    for (const MovChunk& c : table.chunks) {
        // Packets lie end to end from the chunk's start: at offset 5000, packets of 300 and 200
        // bytes begin at 5000 and 5300.
        uint64_t at = c.offset, time = c.firstTime;
        for (uint64_t s = c.firstSample; s < c.firstSample + c.samples; ++s) {
            while (leftInRun == 0 && timeRun + 1 < table.sampleTimes.size()) leftInRun = table.sampleTimes[++timeRun].first;
            const uint32_t delta = table.sampleTimes.empty() ? 0 : table.sampleTimes[timeRun].second;
            if (leftInRun) --leftInRun;
            // A sample missing from the size table gets 0 bytes, which DecodeUnit turns into
            // silence of the sample's duration.
            const uint32_t bytes = table.fixedSampleBytes
                                       ? table.fixedSampleBytes
                                       : (s < table.sampleBytes.size() ? table.sampleBytes[size_t(s)] : 0);
            if (delta > kMaxUnitFrames) {
                *why = "a sound packet too long";
                return false;
            }
            m_units.push_back({at, bytes, time, delta, c.inside});
            at += bytes;
            time += delta;
        }
    }
    return true;
}

// Finds the first unit that starts after t and steps back from it. With units of 1024 frames at 0,
// 1024 and 2048, t = 1500 stops at 2048 and steps back to index 1. Null, with index unset, means
// that t lies before the first unit, in a gap or past the end.
const MovLavcSound::Unit* MovLavcSound::UnitAt(uint64_t t, size_t* index) const {
    auto it = std::upper_bound(m_units.begin(), m_units.end(), t, [](uint64_t v, const Unit& u) { return v < u.time; });
    while (it != m_units.begin()) {
        --it;
        // Units of no duration (an empty packet) hold no time.
        if (it->duration == 0) continue;
        if (t >= it->time + it->duration) return nullptr;
        *index = size_t(it - m_units.begin());
        return &*it;
    }
    return nullptr;
}

// Drains the decoder. With keep false the frames are dropped: they were decoded only to bring its
// state up to date.
void MovLavcSound::TakeFrames(bool keep) {
    Codec& c = *m_codec;
    while (avcodec_receive_frame(c.ctx, c.frame) == 0) {
        const int nch = c.frame->ch_layout.nb_channels;
        if (keep && nch > 0) {
            // A decoder may give more frames than the time table allows the unit; the surplus is
            // cut off so that writing stays inside m_buf.
            const int n = std::min<int>(c.frame->nb_samples, int(m_bufFrames - m_written));
            for (int ch = 0; ch < m_channels; ++ch) {
                // m_buf holds the channels one after another. In a stereo unit of 1024 frames with
                // 256 already written, channel 1 continues at 1024 + 256 = 1280.
                int16_t* out = m_buf.data() + size_t(ch) * m_bufFrames + m_written;
                // If the stream has fewer channels than the track claims, its last channel fills
                // the remaining ones: mono sound comes out on both sides.
                const int from = std::min(ch, nch - 1);
                for (int i = 0; i < n; ++i) out[i] = SampleAt(c.frame, from, i);
            }
            m_written += uint32_t(std::max(n, 0));
        }
        av_frame_unref(c.frame);
    }
}

void MovLavcSound::FeedPacket(const uint8_t* data, size_t size, bool keep) {
    Codec& c = *m_codec;
    if (size == 0 || size > INT32_MAX) return;
    // The data is copied because FFmpeg wants padding behind a packet, which av_new_packet adds
    // and the read buffer lacks.
    if (av_new_packet(c.packet, int(size)) < 0) return;
    std::memcpy(c.packet->data, data, size);
    int r = avcodec_send_packet(c.ctx, c.packet);
    // The decoder accepts no more input until its output is taken. The packet was not consumed, so
    // it is sent again.
    if (r == AVERROR(EAGAIN)) {
        TakeFrames(keep);
        r = avcodec_send_packet(c.ctx, c.packet);
    }
    av_packet_unref(c.packet);
    // A packet the decoder refuses is damaged sound: its time stays silent.
    if (r >= 0) TakeFrames(keep);
}

void MovLavcSound::DecodeUnit(const BoxSource& src, size_t index, bool keep) {
    const Unit& u = m_units[index];
    // The buffer is zeroed and the unit marked as cached before anything can fail. A unit that
    // cannot be read or decoded thus stays as silence and is not tried again on each call.
    if (keep) {
        m_bufFrames = u.duration;
        m_written = 0;
        m_buf.assign(size_t(u.duration) * size_t(m_channels), 0);
        m_cached = index;
    }
    if (!u.inside || u.bytes == 0) return;
    m_bytes.resize(u.bytes);
    if (!src.ReadAt(u.offset, m_bytes.data(), u.bytes)) return;
    const uint8_t* p = m_bytes.data();
    size_t left = u.bytes;
    if (m_parse) {
        std::vector<uint32_t> frames;
        // The whole chunk is split before any of it is fed, so a chunk that breaks off in the
        // middle gives silence and not half a chunk of sound.
        if (!ParseFrames(p, left, &frames)) return;  // not of its format: silence
        for (uint32_t n : frames) {
            FeedPacket(p, n, keep);
            p += n;
        }
        return;
    }
    // ADPCM goes in block by block, 1088 bytes in steps of 68 making 16 packets. Where no block
    // size is set, the whole unit is one packet.
    const size_t step = m_packetBytes ? m_packetBytes : left;
    while (left >= step && step > 0) {
        FeedPacket(p, step, keep);
        p += step;
        left -= step;
    }
    // A last, short block of ADPCM is not a block.
    if (left && !m_packetBytes) FeedPacket(p, left, keep);
}

bool MovLavcSound::ParseFrames(const uint8_t* data, size_t size, std::vector<uint32_t>* frames) {
    Codec& c = *m_codec;
    frames->clear();
    // Each chunk on its own: whole frames, none carried into the next.
    if (c.parser) av_parser_close(c.parser);
    c.parser = av_parser_init(c.id);
    if (!c.parser || size > INT32_MAX) return false;
    const uint8_t* p = data;
    size_t left = size, total = 0;
    // The bound ends the loop even if the parser neither consumes input nor returns a frame.
    for (int guard = 0; guard < 1 << 16; ++guard) {
        uint8_t* out = nullptr;
        int outSize = 0;
        // A parser can hold back the last frame until it sees what follows. Calling it with no
        // data releases that frame, and the loop ends once such a call returns nothing.
        const bool flushing = left == 0;
        const int used = av_parser_parse2(c.parser, c.ctx, &out, &outSize, left ? p : nullptr, int(left), AV_NOPTS_VALUE,
                                          AV_NOPTS_VALUE, 0);
        if (used < 0 || size_t(used) > left) return false;
        p += used;
        left -= size_t(used);
        if (outSize > 0) {
            // Each frame starts where the last ended, with its sync word.
            const uint8_t* f = data + total;
            // The size tests come first so that f[0] and f[1] are read only inside the chunk. AC-3
            // starts with 0x0B77, MPEG audio with eleven set bits.
            const bool sync = outSize >= 4 && size - total >= size_t(outSize) &&
                              (c.id == AV_CODEC_ID_AC3 ? f[0] == 0x0B && f[1] == 0x77
                                                       : f[0] == 0xFF && (f[1] & 0xE0) == 0xE0);
            if (!sync) return false;
            frames->push_back(uint32_t(outSize));
            total += size_t(outSize);
        }
        if (flushing && outSize == 0) break;
    }
    // The frames must tile the chunk: bytes the parser passed over are not
    // of the format the description names.
    return total == size;
}

// Judges the track by the first unit that the file holds and that has bytes. It feeds the decoder
// nothing, so a later Decode starts as if Verify had not run. With no such unit there is nothing
// to contradict the description, and it passes.
bool MovLavcSound::Verify(const BoxSource& src) {
    if (!m_codec) return false;
    if (!m_verify) return true;
    for (const Unit& u : m_units) {
        if (!u.inside || u.bytes == 0) continue;
        m_bytes.resize(u.bytes);
        std::vector<uint32_t> frames;
        return src.ReadAt(u.offset, m_bytes.data(), u.bytes) && ParseFrames(m_bytes.data(), u.bytes, &frames);
    }
    return true;
}

int64_t MovLavcSound::Decode(const BoxSource& src, int64_t pos, int64_t n, int16_t* const* out) {
    if (!m_codec || pos < 0 || n <= 0) return 0;
    int64_t done = 0;
    while (done < n) {
        const uint64_t t = uint64_t(pos + done);
        size_t index = 0;
        const Unit* u = UnitAt(t, &index);
        if (!u) break;
        // Several short reads within one unit decode it once and then copy from m_buf.
        if (index != m_cached) {
            const bool follows = m_cached != SIZE_MAX && index == m_cached + 1;
            if (!follows) {
                // After a jump the decoder still holds the state of another place. It is flushed,
                // and formats with state are then fed up to three units in front: for unit 10
                // these are 7, 8 and 9, for unit 2 only 0 and 1.
                avcodec_flush_buffers(m_codec->ctx);
                if (m_stateful)
                    for (size_t k = index >= kPreroll ? index - kPreroll : 0; k < index; ++k) DecodeUnit(src, k, false);
            }
            DecodeUnit(src, index, true);
        }
        const int64_t rel = int64_t(t - u->time);
        const int64_t take = std::min<int64_t>(n - done, int64_t(u->duration) - rel);
        for (int ch = 0; ch < m_channels; ++ch)
            std::memcpy(out[ch] + done, m_buf.data() + size_t(ch) * m_bufFrames + size_t(rel), size_t(take) * 2);
        done += take;
    }
    return done;
}
