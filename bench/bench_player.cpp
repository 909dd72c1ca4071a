// Playback engine benchmark: H.264 recordings made by ffmpeg (1280x720 and
// 1920x1080, GOP 30) played through the real MOV reader and the player on
// the real clock at speed indices 0, 4, 5 and 8, with libavcodec decoding and
// libswscale converting every presented frame as the video pane would (a
// stand-in: bench_output drives the real video output and pane).
// Prints: frames shown while playing per second against the nominal rate
// (the end's stills and anything after the play are not counted), A/V drift
// p50/p95/max at index 4 (against a modelled sound card on the real clock),
// the gap at a segment switch, select-to-first-frame time, the engine's CPU
// per frame (the process less the stand-in's decoding) beside a libavformat
// loop reading every packet of the same recordings in the same run, CPU
// while paused, and peak RSS.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "sdk/AVICtx/mov/KETCodec.h"
#include "sdk/AVICtx/play/MediaPlayCtrl.h"
#include "platform/kit.h"
#include "bench_util.h"

namespace {

namespace fs = std::filesystem;

using bench::ProcessCpuMs;
using bench::WallMs;

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Decode + convert to BGRA, as the pane does.
class Decoder {
public:
    Decoder() {
        const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_H264);
        ctx_ = avcodec_alloc_context3(c);
        ctx_->thread_count = 1;
        ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        avcodec_open2(ctx_, c, nullptr);
        pkt_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~Decoder() {
        sws_freeContext(sws_);
        av_frame_free(&frame_);
        av_packet_free(&pkt_);
        avcodec_free_context(&ctx_);
    }
    void SetConfig(const uint8_t* cfg, int n) {
        if (!cfg || n <= 0 || configured_) return;
        ctx_->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(n) + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(ctx_->extradata, cfg, static_cast<size_t>(n));
        ctx_->extradata_size = n;
        const AVCodec* c = ctx_->codec;
        avcodec_close(ctx_);
        avcodec_open2(ctx_, c, nullptr);
        configured_ = true;
    }
    void Flush() { avcodec_flush_buffers(ctx_); }
    bool Present(const uint8_t* data, int size) {
        if (av_new_packet(pkt_, size) < 0) return false;
        std::memcpy(pkt_->data, data, static_cast<size_t>(size));
        int r = avcodec_send_packet(ctx_, pkt_);
        av_packet_unref(pkt_);
        if (r < 0) return false;
        if (avcodec_receive_frame(ctx_, frame_) < 0) return false;
        int w = frame_->width, h = frame_->height;
        sws_ = sws_getCachedContext(sws_, w, h, static_cast<AVPixelFormat>(frame_->format), w, h, AV_PIX_FMT_BGRA,
                                    SWS_AREA, nullptr, nullptr, nullptr);
        out_.resize(static_cast<size_t>(w) * h * 4);
        uint8_t* dst[1] = {out_.data()};
        int ls[1] = {w * 4};
        sws_scale(sws_, frame_->data, frame_->linesize, 0, h, dst, ls);
        av_frame_unref(frame_);
        return true;
    }

private:
    AVCodecContext* ctx_ = nullptr;
    AVPacket* pkt_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwsContext* sws_ = nullptr;
    std::vector<uint8_t> out_;
    bool configured_ = false;
};

// A sound card on the real clock: 1 s chunks consumed at the byte rate.
class ClockAudio final : public IAudioOut {
public:
    bool SetFormat(uint32_t, uint32_t, uint32_t) override { return true; }
    int32_t Process(const _frame_t& f, int64_t* lat) override {
        double now = WallMs();
        if (!playing_ || now > endMs_) {
            playing_ = true;
            startMs_ = now;
            firstPts_ = f.time;
            endMs_ = now;
            chunks_ = 0;
        }
        *lat = static_cast<int64_t>(endMs_ - now);
        endMs_ += 1000;
        chunks_++;
        return 0;
    }
    void Stop() override { playing_ = false; }
    bool SetVolume(int32_t) override { return true; }
    // Media time (ms) heard now, or -1.
    double HeardMs() const {
        if (!playing_) return -1;
        double now = WallMs();
        if (now > endMs_) return -1;
        return firstPts_ / 1e6 + (now - startMs_);
    }

private:
    bool playing_ = false;
    double startMs_ = 0, endMs_ = 0;
    int64_t firstPts_ = 0;
    int chunks_ = 0;
};

struct Stats {
    std::vector<double> presentMs;  // wall time of each frame shown while playing
    std::vector<int> frameNo, list;
    std::vector<double> drift;
    double cpuMs = 0;  // the stand-in's decoding, every frame
    int presented = 0;  // shown while playing
    std::atomic<bool> counting{false};
    MediaPlayCtrl* player = nullptr;
};

class BenchVideo final : public IVideoOut {
public:
    BenchVideo(ClockAudio* a, Stats* s) : audio_(a), s_(s) {}
    void PresentFrame(_frame_t* f) override {
        double c0 = ThreadCpuMs();
        if (f->frame_no == 0) dec_.Flush();
        dec_.SetConfig(f->extradata, f->extradata_size);
        dec_.Present(f->data, f->fsize);
        s_->cpuMs += ThreadCpuMs() - c0;
        // The stills a stop or the end presents are not play.
        if (!s_->counting.load() || !s_->player || !s_->player->IsPlaying()) return;
        double now = WallMs();
        s_->presentMs.push_back(now);
        s_->frameNo.push_back(f->frame_no);
        s_->presented++;
        // Drift within the first recording only (the modelled card does not
        // know which recording a second belongs to).
        if (f->frame_no == 0 && last_ > 100) second_ = true;
        last_ = f->frame_no;
        double heard = audio_->HeardMs();
        if (heard >= 0 && !second_ && f->frame_no > 30) s_->drift.push_back(heard - f->frame_no * 1000.0 / 30);
    }
    void ForgetLastFrame() override {}

private:
    ClockAudio* audio_;
    Stats* s_;
    Decoder dec_;
    int last_ = 0;
    bool second_ = false;
};

class NullWindow final : public platform::Window {
public:
    void Post(platform::Message m) override { (void)m; }
    intptr_t Send(platform::Message) override { return 0; }
};

class Host final : public MediaPlayHost {
public:
    Host(Stats* s) : video(&audio, s) {}
    platform::Window* NotifyWindow() override { return &window; }
    uintptr_t NotifyParam() override { return 1; }
    int32_t SpeedCode() override { return 1; }
    void Set25Fps(bool) override {}
    void ClearOverlay() override {}
    bool AbortRequested() override { return false; }
    IVideoOut* VideoOut() override { return &video; }
    IAudioOut* AudioOut() override { return &audio; }
    CVBuffer2* VideoQueue() override { return nullptr; }
    CABuffer2* AudioQueue() override { return nullptr; }
    ClockAudio audio;
    BenchVideo video;
    NullWindow window;
};

std::string g_dir;
constexpr int kSeconds = 6;  // each recording, at 30 fps

std::string Fixture(int w, int h, int idx) {
    std::string p = g_dir + "/h" + std::to_string(h) + "_" + std::to_string(idx) + ".mov";
    if (!fs::exists(p))
        bench::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
             "testsrc2=s=" + std::to_string(w) + "x" + std::to_string(h) + ":r=30:d=" + std::to_string(kSeconds), "-f", "lavfi", "-i",
             "sine=f=440:r=8000:d=" + std::to_string(kSeconds), "-c:v", "libx264", "-g", "30", "-bf", "0", "-pix_fmt", "yuv420p", "-c:a",
             "pcm_s16be", "-ac", "1", p});
    return p;
}

// Every packet of path read with libavformat: the CPU time and the video
// packets are added to cpuMs and frames.
void ReadWithLibavformat(const std::string& path, double* cpuMs, int* frames) {
    const double c0 = ThreadCpuMs();
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return;
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
        const int vs = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        AVPacket* pkt = av_packet_alloc();
        while (pkt && av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == vs) ++*frames;
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    avformat_close_input(&fmt);
    *cpuMs += ThreadCpuMs() - c0;
}

double Pct(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    for (auto& x : v) x = std::fabs(x);
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1)))];
}

void BM_Play(benchmark::State& state) {
    const int h = static_cast<int>(state.range(0)), w = h == 720 ? 1280 : 1920;
    const int speed = static_cast<int>(state.range(1));
    Fixture(w, h, 0);
    Fixture(w, h, 1);
    for (auto _ : state) {
        Stats s;
        Host host(&s);
        MediaPlayCtrl player(
            &host, [](int32_t t) -> MediaDecoderInstance* { return t == KE_SOURCE_MOV ? new KETCodec() : nullptr; },
            [](MediaDecoderInstance* d) { delete static_cast<KETCodec*>(d); },
            [](MediaDecoderInstance* d) -> KECodecInstance* { return static_cast<KETCodec*>(d); });
        player.SetFileTimeSource([](const std::u16string& p, time_t* when, uint64_t* size, bool* ro) {
            std::string u(p.begin(), p.end());
            std::error_code ec;
            *size = fs::file_size(u, ec);
            *when = 1700000000 + (u.find("_1.") != std::string::npos ? 60 : 0);
            *ro = false;
            return !ec;
        });
        s.player = &player;
        player.SetSourceType(KE_SOURCE_MOV);
        std::string dir = g_dir + "/set" + std::to_string(h);
        fs::create_directories(dir);
        for (int i = 0; i < 2; ++i) {
            std::error_code ec;
            fs::copy_file(Fixture(w, h, i), dir + "/" + std::to_string(i) + ".mov", fs::copy_options::skip_existing, ec);
        }
        player.LoadFileList(std::u16string(dir.begin(), dir.end()));
        double t0 = WallMs();
        player.SelectFile(0);
        double selectMs = WallMs() - t0;
        player.SetSpeed(speed);
        double playStart = WallMs();
        double cpu0 = ProcessCpuMs();
        const double decode0 = s.cpuMs;
        s.counting.store(true);
        player.Play();
        while (player.IsPlaying() && WallMs() - playStart < 60000) platform::Sleep(20);
        s.counting.store(false);
        // The window ends at the last frame shown while playing.
        double wall = s.presentMs.empty() ? WallMs() - playStart : s.presentMs.back() - playStart;
        double cpuPlay = ProcessCpuMs() - cpu0;
        const double engineCpu = cpuPlay - (s.cpuMs - decode0);
        const int shown = s.presented;
        // CPU while paused: play a little, pause, measure a second.
        player.Play();
        platform::Sleep(500);
        player.Pause();
        double pc0 = ProcessCpuMs();
        platform::Sleep(1000);
        double pausedCpu = ProcessCpuMs() - pc0;
        player.Stop();
        // Switch gap: between the last frame of recording 0 and frame 0 of 1.
        double gap = 0;
        for (size_t i = 1; i < s.frameNo.size(); ++i)
            if (s.frameNo[i] == 0 && s.frameNo[i - 1] > 100) {
                gap = s.presentMs[i] - s.presentMs[i - 1];
                break;
            }
        // libavformat reading the same recordings, as the reference of the
        // engine's own work.
        double refCpu = 0;
        int refFrames = 0;
        for (int i = 0; i < 2; ++i) ReadWithLibavformat(Fixture(w, h, i), &refCpu, &refFrames);
        double nominal = std::min(30.0, 30.0 / playrules::Factor(speed));
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        state.counters["fps"] = shown * 1000.0 / wall;
        state.counters["nominal_fps"] = 30.0 / playrules::Factor(speed);
        state.counters["fps_of_min30"] = 100.0 * (shown * 1000.0 / wall) / nominal;
        state.counters["drift_p50_ms"] = Pct(s.drift, 0.5);
        state.counters["drift_p95_ms"] = Pct(s.drift, 0.95);
        state.counters["drift_max_ms"] = Pct(s.drift, 1.0);
        state.counters["switch_gap_ms"] = gap;
        state.counters["select_ms"] = selectMs;
        const double enginePerFrame = shown ? engineCpu / shown : 0;
        const double refPerFrame = refFrames ? refCpu / refFrames : 0;
        state.counters["engine_cpu_ms_per_frame"] = enginePerFrame;
        state.counters["libavformat_read_cpu_ms_per_frame"] = refPerFrame;
        state.counters["engine_ratio"] = refPerFrame > 0 ? enginePerFrame / refPerFrame : 0;
        state.counters["process_cpu_pct"] = 100.0 * cpuPlay / wall;
        state.counters["paused_cpu_ms_per_s"] = pausedCpu;
        state.counters["peak_rss_mib"] = ru.ru_maxrss / 1024.0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/ke_bench_player_XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) return 1;
    g_dir = d;
    benchmark::RegisterBenchmark("play", BM_Play)
        ->ArgsProduct({{720, 1080}, {0, 4, 5, 8}})
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(g_dir, ec);
    return 0;
}
