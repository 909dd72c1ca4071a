/*
 * Writes a QuickTime movie through libquicktime: Open copies the formats and codec records into a
 * heap-held State, opens the movie through the caller's file object and declares the sound track,
 * then the picture track. Open also fixes the route of later frames: RGB rows to the library's
 * encoder, a bit-flipped copy, or the bytes as given. Sound goes out raw or split per channel for
 * the encoder. Close ends the movie and frees the State; without a State the writes return 1.
 * QTMakeStreamable needs no QTEnc, just two paths and their file objects.
 */
#include "sdk/AVICtx/mov/QTEnc.h"

#include <lqt/lqt.h>
#include <lqt/quicktime.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "sdk/AVICtx/fileio/LqtFileAccess.h"
#include "sdk/AVICtx/mov/LqtRegistry.h"
#include "platform/bytes.h"
#include "platform/textconv.h"

namespace {

struct Shape {
    int channels, bits;
};
// The zeros stay when MediaAudioShape sets nothing; Open takes a format with zero channels as no
// sound.
Shape ShapeOf(uint32_t formatId) {
    uint16_t c = 0, b = 0;
    MediaAudioShape(formatId, &c, &b);
    return {c, b};
}

}  // namespace

struct QTEnc::State {
    quicktime_t* qt = nullptr;
    MediaVideoFormat video{};
    MediaAudioFormat audio{};
    bool rows = false, encoder = false, flip = false;
    int channels = 0;
    uint32_t frameBytes = 0;  // bytes per sample frame
    std::vector<uint8_t*> rowPointers;
    std::vector<uint8_t> flipBuffer;
    std::vector<std::vector<int16_t>> channelBuffers;  // de-interleaved for the encoder
};

QTEnc::QTEnc(FileIOInstance* file) : m_file(file) {}

QTEnc::~QTEnc() {
    if (m_state) Close();
}

int32_t QTEnc::Open(const char16_t* path, uint32_t, const MediaVideoFormat* video, const void* videoCodec,
                    uint32_t frameRate, const MediaAudioFormat* audio, const void* audioCodec, const void*) {
    if (m_state) Close();
    if (!path || !*path || !m_file) return 1;
    State* S = new (std::nothrow) State;
    if (!S) return 1;
    QtVideoCodec vc{};
    QtAudioCodec ac{};
    std::memcpy(ac.compressor, "twos", 5);
    if (video && video->codecId != 0) {
        S->video = *video;
        if (videoCodec) std::memcpy(&vc, videoCodec, sizeof vc);
        // The record arrives as raw bytes, and the library reads the code as a C string, so it is
        // ended after four characters here.
        vc.compressor[4] = 0;
        S->flip = vc.flip != 0;
        S->rows = vc.rows != 0;
    }
    // When this fails, S->audio.formatId stays 0: the movie gets no sound track and WriteAudio
    // returns 1.
    if (audio && audio->formatId != 0 && ShapeOf(audio->formatId).channels) {
        S->audio = *audio;
        if (audioCodec) std::memcpy(&ac, audioCodec, sizeof ac);
        ac.compressor[4] = 0;
        S->encoder = ac.encoder != 0;
    }
    const std::string utf8 = platform::WideToUtf8(path);
    lqtregistry::Prepare();
    {
        LqtFileAccess access(utf8, path, m_file, u"wb");
        // As a QuickTime file, so that the movie starts with "ftyp".
        S->qt = lqt_open_write(utf8.c_str(), LQT_FILE_QT);
    }
    if (!S->qt) {
        std::fprintf(stderr, "quicktime_open failed (%s)\n", utf8.c_str());
        delete S;
        return 1;
    }
    // Before this point a failure deletes the State by hand; from here on Close does it, together
    // with the library's handle.
    m_state = S;
    const uint64_t pixels = uint64_t(S->video.width) * S->video.height;
    // An RGB24 picture takes width x height x 3 bytes, 6220800 for 1920 x 1080. The size is
    // checked before the buffers below are made from it.
    if (S->video.codecId != 0 && (pixels == 0 || pixels * 3 > MEDIA_MAX_FRAME_BYTES)) {
        Close();
        return 1;
    }
    if (S->rows) S->rowPointers.resize(S->video.height);
    // Two bytes per pixel, 4147200 for 1920 x 1080; WriteVideo refuses a flip frame that is
    // longer.
    if (S->flip) S->flipBuffer.resize(size_t(pixels) * 2);
    if (S->audio.formatId != 0) {
        const Shape sh = ShapeOf(S->audio.formatId);
        quicktime_set_audio(S->qt, sh.channels, long(S->audio.sampleRate), sh.bits, ac.compressor);
        S->channels = sh.channels;
        // 16-bit stereo gives 16 * 2 / 8 = 4 bytes, 8-bit mono gives 1.
        S->frameBytes = uint32_t(sh.bits * sh.channels / 8);
        S->channelBuffers.resize(size_t(sh.channels));
    }
    if (S->video.codecId == 0) return 0;
    // A frameRate of 29970 becomes 29.97 frames per second.
    quicktime_set_video(S->qt, 1, int(S->video.width), int(S->video.height), double(frameRate) / 1000.0,
                        vc.compressor);
    // Stored and flipped frames bypass the library's encoder, so the depth and the codec check
    // matter for rows alone.
    if (!S->rows) return 0;
    quicktime_set_depth(S->qt, int(vc.depth), 0);
    if (!quicktime_supported_video(S->qt, 0)) {
        std::fprintf(stderr, "libquicktime: video codec not supported\n");
        Close();
        return 1;
    }
    return 0;
}

int32_t QTEnc::WriteVideo(const MediaVideoFrame* frame) {
    if (!m_state || !frame || m_state->video.codecId == 0 || (frame->dataLength && !frame->data)) return 1;
    State& S = *m_state;
    if (S.rows) {
        const uint64_t need = uint64_t(S.video.width) * 3 * S.video.height;
        if (frame->dataLength < need) return 1;
        // The encoder wants one pointer per row. The rows lie packed in the caller's frame without
        // padding, and the pointers are set anew for each frame because they point into it.
        for (uint32_t i = 0; i < S.video.height; ++i)
            S.rowPointers[i] = frame->data + size_t(i) * S.video.width * 3;
        return quicktime_encode_video(S.qt, S.rowPointers.data(), 0) == 0 ? 0 : 1;
    }
    if (S.flip) {
        // A frame larger than the picture would not fit the copy.
        if (frame->dataLength > S.flipBuffer.size()) return 1;
        // The mask hits bytes 1 and 3 of each little-endian word: 10 20 30 40 (hex) becomes 10 A0
        // 30 C0.
        const uint32_t words = frame->dataLength / 4;
        for (uint32_t i = 0; i < words; ++i)
            platform::PutLe32(S.flipBuffer.data() + 4 * i, platform::Le32(frame->data + 4 * i) ^ 0x80008000u);
        // The last bytes of a length that is no multiple of 4 go as they are,
        // flipped like the whole words where they have a byte 1.
        for (uint32_t i = words * 4; i < frame->dataLength; ++i)
            S.flipBuffer[i] = uint8_t(frame->data[i] ^ ((i & 1) ? 0x80 : 0));
        return quicktime_write_frame(S.qt, S.flipBuffer.data(), frame->dataLength, 0) == 0 ? 0 : 1;
    }
    return quicktime_write_frame(S.qt, frame->data, frame->dataLength, 0) == 0 ? 0 : 1;
}

int32_t QTEnc::WriteAudio(const MediaAudioPacket* packet) {
    if (!m_state || !packet || m_state->audio.formatId == 0 || m_state->frameBytes == 0 ||
        (packet->length && !packet->data))
        return 1;
    State& S = *m_state;
    // Whole sample frames count: 10 bytes at 4 bytes per frame write 2 frames and leave the last 2
    // bytes out. A packet shorter than one frame succeeds without a write.
    const long samples = long(packet->length / S.frameBytes);
    if (samples == 0) return 0;
    if (!S.encoder) return quicktime_write_audio(S.qt, packet->data, samples, 0) == 0 ? 0 : 1;
    // The encoder takes one buffer per channel: interleaved 16-bit samples
    // are split (8-bit ones widened) first.
    const bool wide = S.frameBytes / uint32_t(S.channels) == 2;
    std::vector<int16_t*> channels(size_t(S.channels));
    for (int c = 0; c < S.channels; ++c) {
        std::vector<int16_t>& buf = S.channelBuffers[size_t(c)];
        buf.resize(size_t(samples));
        for (long i = 0; i < samples; ++i) {
            const uint8_t* p = packet->data + size_t(i) * S.frameBytes;
            // 8-bit samples are unsigned around 128, so 0 becomes -32768, 128 becomes 0 and 255
            // becomes 32512.
            buf[size_t(i)] = wide ? int16_t(platform::Le16(p + 2 * c)) : int16_t((int(p[c]) - 128) << 8);
        }
        channels[size_t(c)] = buf.data();
    }
    return quicktime_encode_audio(S.qt, channels.data(), nullptr, samples) == 0 ? 0 : 1;
}

int32_t QTEnc::Close() {
    if (!m_state) return 0;
    int r = 0;
    // The library completes the movie's header while closing, so a failure here means an
    // incomplete movie and is returned after the State is freed.
    if (m_state->qt) r = quicktime_close(m_state->qt);
    delete m_state;
    m_state = nullptr;
    return r == 0 ? 0 : 1;
}

int QTMakeStreamable(const char16_t* inPath, FileIOInstance* inFile, const char16_t* outPath,
                     FileIOInstance* outFile) {
    if (!inPath || !outPath || !inFile || !outFile) return 1;
    std::string in = platform::WideToUtf8(inPath), out = platform::WideToUtf8(outPath);
    // Equal paths are refused because the output would overwrite the movie still being read.
    if (in.empty() || out.empty() || in == out) return 1;
    lqtregistry::Prepare();
    // Both access objects have to live until the library call returns, since it opens the two
    // paths itself.
    LqtFileAccess reading(in, inPath, inFile, u"rb");
    LqtFileAccess writing(out, outPath, outFile, u"wb");
    return quicktime_make_streamable(in.data(), out.data()) == 0 ? 0 : 1;
}
