// Per-frame cost of the video output (decode + convert + blit into a
// 960 x 540 pane) for 1280 x 720 and 1920 x 1080 H.264 and MJPEG, printed
// beside the cost of libavcodec decode + libswscale scale alone on the same
// frames. The ratio of the two is the figure to watch: it should stay near 1.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "sdk/VideoCtx/VideoCtx.h"
#include "fixtures/mov_builder.h"
#include "platform/ddraw.h"
#include "video/av_test_util.h"

namespace {

struct Clip {
    std::vector<vtest::Packet> packets;
    std::vector<uint8_t> extra;
};

// Fixtures made once per process with ffmpeg.
const Clip& GetClip(bool h264, int w, int h) {
    static std::map<std::string, Clip> clips;
    static std::string dir = movfix::MakeTempDir("bench_video");
    std::string key = (h264 ? "h" : "m") + std::to_string(w);
    auto it = clips.find(key);
    if (it != clips.end()) return it->second;
    movfix::MovSpec spec;
    spec.seconds = 2.0;
    spec.width = w;
    spec.height = h;
    spec.video = h264 ? movfix::Video::H264 : movfix::Video::MJPEG;
    spec.audio = movfix::Audio::None;
    spec.gop = 30;
    std::string path = dir + "/" + key + ".mov";
    Clip c;
    if (movfix::MakeMov(path, spec)) vtest::ReadPackets(path, &c.packets, &c.extra);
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
    DDRect GetVideoRect() const override { return DDRect{}; }
    void DrawFrameOverlay(int, platform::SurfaceDC*, const _frame_t&, int32_t, int32_t, int32_t, const AVFrame*) override {}
    void PostNotify(uint32_t, intptr_t, std::shared_ptr<const void>) override {}
};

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
    pane->SetGeometry(platform::PaneGeometry{0, 0, 960, 540});
    platform::RegisterVideoPane(pane);
    Host host;
    CVideoCtx ctx(&host);
    if (!ctx.Init(&window)) {
        state.SkipWithError("init failed");
        return;
    }
    size_t i = 0;
    bool first = true;
    for (auto _ : state) {
        const vtest::Packet& p = clip.packets[i];
        _frame_t f;
        f.data = const_cast<uint8_t*>(p.data.data());
        f.fsize = static_cast<int32_t>(p.data.size());
        f.ftype = h264 ? FT_H264 : FT_MJPEG;
        f.frame_no = static_cast<int32_t>(i);
        if (first && !clip.extra.empty()) {
            f.extradata = const_cast<uint8_t*>(clip.extra.data());
            f.extradata_size = static_cast<int32_t>(clip.extra.size());
        }
        first = false;
        benchmark::DoNotOptimize(ctx.PresentFrame(f));
        i = (i + 1) % clip.packets.size();
    }
    platform::UnregisterVideoPane(&window);
    state.SetItemsProcessed(state.iterations());
}

void BM_DecodeScaleOnly(benchmark::State& state) {
    const bool h264 = state.range(0) != 0;
    const int w = static_cast<int>(state.range(1)), h = w * 9 / 16;
    const Clip& clip = GetClip(h264, w, h);
    if (clip.packets.empty()) {
        state.SkipWithError("no fixture");
        return;
    }
    vtest::RefDecoder dec(h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MJPEG, clip.extra);
    std::vector<uint8_t> out(960 * 540 * 4);
    SwsContext* sws = nullptr;
    size_t i = 0;
    for (auto _ : state) {
        if (dec.Decode(clip.packets[i])) {
            if (!sws)
                sws = sws_getContext(dec.frame->width, dec.frame->height, static_cast<AVPixelFormat>(dec.frame->format), 960,
                                     540, AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr);
            uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
            int stride[4] = {960 * 4, 0, 0, 0};
            sws_scale(sws, dec.frame->data, dec.frame->linesize, 0, dec.frame->height, dst, stride);
        }
        i = (i + 1) % clip.packets.size();
    }
    sws_freeContext(sws);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Each case twice in a row: the video output, then decode + scale alone.
int main(int argc, char** argv) {
    const int cases[][2] = {{1, 1280}, {1, 1920}, {0, 1280}, {0, 1920}};
    for (const auto& c : cases) {
        std::string name = std::string(c[0] ? "h264/" : "mjpeg/") + std::to_string(c[1]) + "x" + std::to_string(c[1] * 9 / 16);
        benchmark::RegisterBenchmark(("VideoOutput/" + name).c_str(), BM_VideoOutput)
            ->Args({c[0], c[1]})
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("DecodeScaleOnly/" + name).c_str(), BM_DecodeScaleOnly)
            ->Args({c[0], c[1]})
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
