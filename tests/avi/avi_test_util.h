// Shared helpers of the AVI tests: the fixture files made once per test
// program, reading everything a reader hands out, and ffprobe's view.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "fixtures/ke_avi_builder.h"
#include "fixtures/mov_builder.h"
#include "sdk/AVICtx/avi/AVIDec.h"
#include "sdk/AVICtx/fileio/DiskFileIO.h"
#include "platform/textconv.h"
#include "video/av_test_util.h"

namespace avitest {

using avifix::Bytes;

inline std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct ReadBack {
    std::vector<Bytes> frames;
    std::vector<uint32_t> index, flags;
    std::vector<int64_t> pts;
    std::vector<Bytes> audio;
    std::vector<int64_t> audioPts;
    std::vector<Bytes> userData;  // record bytes as attached (empty when none)
};

// Everything the reader hands out from its current position to the end.
inline ReadBack ReadAll(MediaDecoderInstance& d) {
    ReadBack r;
    MediaVideoFrame* f = nullptr;
    while (MediaVideoFrame* got = d.ReadNextVideoFrame(&f)) {
        r.frames.emplace_back(got->data, got->data + got->dataLength);
        r.index.push_back(got->frameIndex);
        r.flags.push_back(got->flags);
        r.pts.push_back(got->pts);
        if (r.frames.size() > 100000) break;
    }
    if (f) ReleaseFrameRef(f);
    MediaAudioPacket* p = nullptr;
    while (MediaAudioPacket* got = d.ReadAudio(&p)) {
        r.audio.emplace_back(got->data, got->data + got->length);
        r.audioPts.push_back(got->pts);
        r.userData.emplace_back(got->userData, got->userData + got->userDataLength);
        if (r.audio.size() > 100000) break;
    }
    FreeMediaAudioPacket(p);
    return r;
}

// ffprobe's packets of one stream: {payload position, size, key}. ffmpeg
// hands out a long PCM chunk as several packets: with merge, packets that
// continue one another are taken as one chunk again.
struct ProbePacket {
    int64_t pos;
    uint32_t size;
    bool key;
};
inline std::vector<ProbePacket> ProbePackets(const std::string& path, const char* stream, bool merge = false) {
    std::string out;
    std::vector<ProbePacket> v;
    if (movfix::Run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "packet=pos,size,flags",
                     "-of", "csv=p=0", path},
                    &out) != 0)
        return v;
    std::istringstream is(out);
    std::string line;
    while (std::getline(is, line)) {
        // size,pos,flags in ffprobe's order of fields
        std::vector<std::string> f;
        std::stringstream ls(line);
        std::string x;
        while (std::getline(ls, x, ',')) f.push_back(x);
        if (f.size() < 3) continue;
        ProbePacket p{std::stoll(f[1]), uint32_t(std::stoul(f[0])), f[2].find('K') != std::string::npos};
        if (merge && !v.empty() && v.back().pos + v.back().size == p.pos)
            v.back().size += p.size;
        else
            v.push_back(p);
    }
    return v;
}

// Key-frame flags of the decoded pictures (ffprobe decodes the stream).
inline std::vector<bool> ProbeKeyFrames(const std::string& path) {
    std::string out;
    std::vector<bool> v;
    if (movfix::Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=key_frame", "-of",
                     "csv=p=0", path},
                    &out) != 0)
        return v;
    std::istringstream is(out);
    std::string line;
    while (std::getline(is, line))
        if (!line.empty()) v.push_back(line[0] == '1');
    return v;
}

// The checksums of the pictures decoded from the reader's frames, in the
// form of ffmpeg's framemd5 (one decoder thread, flushed at the end).
inline std::vector<std::string> DecodedMd5(const std::vector<Bytes>& frames, AVCodecID codec) {
    std::vector<std::string> sums;
    const AVCodec* c = avcodec_find_decoder(codec);
    AVCodecContext* ctx = avcodec_alloc_context3(c);
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, c, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return sums;
    }
    AVFrame* fr = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    auto drain = [&]() {
        while (avcodec_receive_frame(ctx, fr) == 0) sums.push_back(vtest::PictureMd5(fr));
    };
    for (const Bytes& b : frames) {
        av_packet_unref(pkt);
        if (av_new_packet(pkt, int(b.size())) < 0) break;
        std::memcpy(pkt->data, b.data(), b.size());
        avcodec_send_packet(ctx, pkt);
        drain();
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&fr);
    avcodec_free_context(&ctx);
    return sums;
}

// The streams of a spec, made by ffmpeg once per test program.
inline const avifix::Streams* CachedStreams(const avifix::StreamSpec& s) {
    static std::map<std::string, avifix::Streams> made;
    char key[128];
    std::snprintf(key, sizeof key, "%d/%d/%d/%dx%d/%d/%d/%d/%d", int(s.video), int(s.audio), s.seconds, s.width,
                  s.height, s.fps, s.gop, int(s.fourByteStartCodes), s.sampleRate);
    auto it = made.find(key);
    if (it != made.end()) return &it->second;
    avifix::Streams st;
    std::string err;
    if (!avifix::MakeStreams(s, &st, &err)) return nullptr;
    return &made.emplace(key, std::move(st)).first->second;
}

inline double Rational(const std::string& s) {
    size_t slash = s.find('/');
    if (slash == std::string::npos) return std::atof(s.c_str());
    double d = std::atof(s.c_str() + slash + 1);
    return d == 0 ? 0 : std::atof(s.substr(0, slash).c_str()) / d;
}

// A plain ffmpeg-written AVI (audio first, padded chunks, its own index).
inline bool MakeFfmpegAvi(const std::string& path, const char* vcodec, int seconds, bool audio) {
    std::vector<std::string> a = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30"};
    if (audio) {
        a.insert(a.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8080:samples_per_frame=8080"});
    }
    a.insert(a.end(), {"-t", std::to_string(seconds), "-c:v", vcodec});
    if (std::string(vcodec) == "libx264")
        a.insert(a.end(), {"-bf", "0", "-x264-params", "keyint=15:min-keyint=15:scenecut=0", "-pix_fmt", "yuv420p"});
    else
        a.insert(a.end(), {"-q:v", "8"});
    if (audio) a.insert(a.end(), {"-c:a", "pcm_s16le", "-ac", "1"});
    a.insert(a.end(), {"-f", "avi", path});
    return movfix::Run(a) == 0;
}

}  // namespace avitest
