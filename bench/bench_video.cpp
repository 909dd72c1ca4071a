// Per-frame CPU of the video output (decode + convert + blit into the
// viewer's 849 x 476 video pane, whose 16:9 picture is 833 wide, an odd
// width) for camera-like 1280 x 720 and 1920 x 1080 recordings (testsrc2,
// H.264 High at 12 Mb/s without B frames, and MJPEG), beside libavcodec
// decoding and libswscale area-scaling the same frames to the same picture
// size alone, in the same run; each row prints both and the ratio. The
// paint and the flush to the X server are left out here: bench_output
// measures the whole path in the real viewer's pane.
#include <benchmark/benchmark.h>

#include <time.h>

#include <map>
#include <memory>
#include <string>

#include "sdk/VideoCtx/VideoCtx.h"
#include "fixtures/mov_builder.h"
#include "platform/ddraw.h"
#include "video/av_test_util.h"
#include "bench_util.h"

namespace {

constexpr int kPaneW = 849, kPaneH = 476;

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Clip {
    std::vector<vtest::Packet> packets;
    std::vector<uint8_t> extra;
};

// Clips made once per process with ffmpeg, two seconds at 30 fps.
const Clip& GetClip(bool h264, int w, int h) {
    static std::map<std::string, Clip> clips;
    static std::string dir = movfix::MakeTempDir("bench_video");
    std::string key = (h264 ? "h" : "m") + std::to_string(w);
    auto it = clips.find(key);
    if (it != clips.end()) return it->second;
    const std::string path = dir + "/" + key + ".mov";
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=s=" + std::to_string(w) + "x" + std::to_string(h) + ":r=30:d=2"};
    if (h264) {
        for (const char* a : {"-c:v", "libx264", "-profile:v", "high", "-b:v", "12M", "-maxrate", "12M", "-bufsize", "24M",
                              "-bf", "0", "-g", "30", "-pix_fmt", "yuv420p"})
            args.push_back(a);
    } else {
        for (const char* a : {"-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p"}) args.push_back(a);
    }
    args.push_back(path);
    Clip c;
    if (bench::Run(args).ok) vtest::ReadPackets(path, &c.packets, &c.extra);
    return clips[key] = std::move(c);
}

class Host : public CVideoCtxHost {
public:
    int32_t GetOverlaySetting() const override { return 0; }
    int32_t GetAdapterIndex() const override { return 0; }
    const CVBuffer2* GetChannel0VideoQueue() const override { return nullptr; }
    bool IsSnapshotPending(int) const override { return false; }
    int32_t GetRedrawCountdown() const override { return 0; }
    void SetRedrawCountdown(int32_t) override {}
    bool GetRenderFlag() const override { return true; }
    uint8_t GetStretch() const override { return 1; }
    uint8_t GetRotate180() const override { return 0; }
    int32_t GetFrameHalf() const override { return 0; }
    void GetColorAdjust(int32_t* b, int32_t* c, int32_t* s) const override {
        *b = 0;
        *c = 65536;
        *s = 65536;
    }
    int32_t GetSpeedCode() const override { return 1; }
    void SetSourceSize(uint32_t, uint32_t) override {}
    void SetOutputSize(uint32_t, uint32_t) override {}
    void DrawFrameOverlay(int, platform::SurfaceDC*, const _frame_t&, int32_t, int32_t, int32_t, const AVFrame*) override {}
    void PostNotify(uint32_t, intptr_t, std::shared_ptr<const void>) override {}
};

_frame_t FrameOf(const Clip& clip, size_t i, bool h264) {
    const vtest::Packet& p = clip.packets[i];
    _frame_t f;
    f.data = const_cast<uint8_t*>(p.data.data());
    f.fsize = static_cast<int32_t>(p.data.size());
    f.ftype = h264 ? FT_H264 : FT_MJPEG;
    f.frame_no = static_cast<int32_t>(i);
    if (i == 0 && !clip.extra.empty()) {
        f.extradata = const_cast<uint8_t*>(clip.extra.data());
        f.extradata_size = static_cast<int32_t>(clip.extra.size());
    }
    return f;
}

// Decode + area scale of every frame to w x h with libavcodec and
// libswscale alone: CPU ms per frame.
double ReferenceMsPerFrame(const Clip& clip, bool h264, int w, int h, int rounds) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    double cpu = 0;
    size_t n = 0;
    for (int r = 0; r < rounds; ++r) {
        vtest::RefDecoder dec(h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MJPEG, clip.extra);
        SwsContext* sws = nullptr;
        const double c0 = ThreadCpuMs();
        for (const vtest::Packet& p : clip.packets) {
            if (!dec.Decode(p)) continue;
            if (!sws)
                sws = sws_getContext(dec.frame->width, dec.frame->height, static_cast<AVPixelFormat>(dec.frame->format), w, h,
                                     AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr);
            uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
            int stride[4] = {w * 4, 0, 0, 0};
            sws_scale(sws, dec.frame->data, dec.frame->linesize, 0, dec.frame->height, dst, stride);
            ++n;
        }
        cpu += ThreadCpuMs() - c0;
        sws_freeContext(sws);
    }
    return n ? cpu / static_cast<double>(n) : 0;
}

// The video output over the whole clip, round after round, then the
// reference over as many rounds at the picture size the output chose.
void BM_VideoOutput(benchmark::State& state) {
    const bool h264 = state.range(0) != 0;
    const int w = static_cast<int>(state.range(1)), h = w * 9 / 16;
    const Clip& clip = GetClip(h264, w, h);
    if (clip.packets.empty()) {
        state.SkipWithError("no fixture");
        return;
    }
    vtest::RecordingWindow window;
    auto pane = std::make_shared<platform::VideoPane>(&window);
    pane->SetGeometry(platform::PaneGeometry{0, 0, kPaneW, kPaneH});
    platform::RegisterVideoPane(pane);
    Host host;
    CVideoCtx ctx(&host);
    if (!ctx.Init(&window)) {
        state.SkipWithError("init failed");
        return;
    }
    double cpu = 0;
    size_t frames = 0;
    int rounds = 0;
    for (auto _ : state) {
        const double c0 = ThreadCpuMs();
        for (size_t i = 0; i < clip.packets.size(); ++i) benchmark::DoNotOptimize(ctx.PresentFrame(FrameOf(clip, i, h264)));
        cpu += ThreadCpuMs() - c0;
        frames += clip.packets.size();
        ++rounds;
    }
    const int outW = ctx.OutputWidth(), outH = ctx.OutputHeight();
    platform::UnregisterVideoPane(&window);
    const double ours = frames ? cpu / static_cast<double>(frames) : 0;
    const double ref = ReferenceMsPerFrame(clip, h264, outW > 0 ? outW : kPaneW, outH > 0 ? outH : kPaneH, rounds);
    state.counters["ours_cpu_ms_per_frame"] = ours;
    state.counters["ref_cpu_ms_per_frame"] = ref;
    state.counters["ratio"] = ref > 0 ? ours / ref : 0;
    state.counters["picture_w"] = outW;
    state.counters["picture_h"] = outH;
}

}  // namespace

int main(int argc, char** argv) {
    const int cases[][2] = {{1, 1280}, {1, 1920}, {0, 1280}, {0, 1920}};
    for (const auto& c : cases) {
        std::string name = std::string(c[0] ? "h264/" : "mjpeg/") + std::to_string(c[1]) + "x" + std::to_string(c[1] * 9 / 16);
        benchmark::RegisterBenchmark(("VideoOutput/" + name).c_str(), BM_VideoOutput)
            ->Args({c[0], c[1]})
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
