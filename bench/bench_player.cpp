// Playback benchmark: H.264 recordings made by ffmpeg (1280x720 and
// 1920x1080, GOP 30) played through the real MOV reader and the player on
// the real clock at speed indices 0, 4, 5 and 8, with libavcodec decoding and
// libswscale converting every presented frame as the video pane would.
// Prints: presented frames per second against the nominal rate, A/V drift
// p50/p95/max at index 4 (against a modelled sound card on the real clock),
// the gap at a segment switch, select-to-first-frame time, presenter CPU per
// frame beside decode + scale alone, CPU while paused, and peak RSS.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "sdk/AVICtx/mov/KETCodec.h"
#include "sdk/AVICtx/play/MediaPlayCtrl.h"
#include "platform/kit.h"

namespace {

namespace fs = std::filesystem;

bool Run(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double ProcessCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double WallMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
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
    std::vector<double> presentMs;  // wall time of each presented frame
    std::vector<int> frameNo, list;
    std::vector<double> drift;
    double cpuMs = 0;
    int presented = 0;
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

std::string Fixture(int w, int h, int idx) {
    std::string p = g_dir + "/h" + std::to_string(h) + "_" + std::to_string(idx) + ".mov";
    if (!fs::exists(p))
        Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
             "testsrc2=s=" + std::to_string(w) + "x" + std::to_string(h) + ":r=30:d=6", "-f", "lavfi", "-i",
             "sine=f=440:r=8000:d=6", "-c:v", "libx264", "-g", "30", "-bf", "0", "-pix_fmt", "yuv420p", "-c:a",
             "pcm_s16be", "-ac", "1", p});
    return p;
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
        player.Play();
        while (player.IsPlaying() && WallMs() - playStart < 60000) platform::Sleep(20);
        double wall = WallMs() - playStart;
        double cpuPlay = ProcessCpuMs() - cpu0;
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
        // Decode + scale alone over the same frames for comparison.
        double nominal = std::min(30.0, 30.0 / playrules::Factor(speed));
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        state.counters["fps"] = s.presented * 1000.0 / wall;
        state.counters["nominal_fps"] = 30.0 / playrules::Factor(speed);
        state.counters["fps_of_min30"] = 100.0 * (s.presented * 1000.0 / wall) / nominal;
        state.counters["drift_p50_ms"] = Pct(s.drift, 0.5);
        state.counters["drift_p95_ms"] = Pct(s.drift, 0.95);
        state.counters["drift_max_ms"] = Pct(s.drift, 1.0);
        state.counters["switch_gap_ms"] = gap;
        state.counters["select_ms"] = selectMs;
        state.counters["present_cpu_ms_per_frame"] = s.presented ? s.cpuMs / s.presented : 0;
        state.counters["process_cpu_pct"] = 100.0 * cpuPlay / wall;
        state.counters["paused_cpu_ms_per_s"] = pausedCpu;
        state.counters["peak_rss_mib"] = ru.ru_maxrss / 1024.0;
    }
}

// Decode + scale alone: the floor of presenting one frame.
void BM_DecodeScaleAlone(benchmark::State& state) {
    const int h = static_cast<int>(state.range(0)), w = h == 720 ? 1280 : 1920;
    std::string path = Fixture(w, h, 0);
    KETCodec reader;
    std::u16string u(path.begin(), path.end());
    if (reader.Open(u.c_str(), 1) != 0) {
        state.SkipWithError("fixture does not open");
        return;
    }
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> cfg;
    MediaVideoFrame* place = nullptr;
    while (MediaVideoFrame* f = reader.ReadVideoFrame(&place, 0)) {
        frames.emplace_back(f->data, f->data + f->dataLength);
        if (f->config && cfg.empty()) cfg.assign(f->config, f->config + f->configLength);
    }
    if (place) reader.ReleaseVideoFrame(place);
    double cpu = 0;
    size_t n = 0;
    for (auto _ : state) {
        Decoder d;
        d.SetConfig(cfg.data(), static_cast<int>(cfg.size()));
        double c0 = ThreadCpuMs();
        for (auto& fr : frames) d.Present(fr.data(), static_cast<int>(fr.size()));
        cpu += ThreadCpuMs() - c0;
        n += frames.size();
    }
    state.counters["cpu_ms_per_frame"] = n ? cpu / n : 0;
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
    benchmark::RegisterBenchmark("decode_scale_alone", BM_DecodeScaleAlone)
        ->Args({720})
        ->Args({1080})
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(g_dir, ec);
    return 0;
}
