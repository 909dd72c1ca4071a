// Playback engine benchmark: camera-like recordings (H.264 High, no B
// frames, GOP 30, 30 fps, 8 kHz mono sound; 1920 x 1080 at 12 Mb/s and
// 640 x 360 at 2 Mb/s), a programme of two recordings of 10.4 and 9.6 s
// played through the real MOV reader, the player and the program's own
// sound output on SDL's disk driver, with libavcodec decoding and libswscale
// area-scaling every presented frame to the pane's picture size as the
// video output would (a stand-in: bench_output drives the real output into
// the viewer's window).
//
// Sound against picture: the sound has a 1 kHz tone of 100 ms at every whole
// second of each recording and the frame at that second is the "flash". The
// disk driver writes what it plays into a file, a block at a time at the
// pace of the sound; a thread here watches the file grow, so the time each
// tone starts to be played is known from the file itself, not from the
// player's bookkeeping (the file grows a stdio buffer at a time: the blocks
// in between are placed in proportion). Printed at normal speed
// (the only one with sound): |tone onset - flash shown| p50, p95 and max,
// and the signed mean, beside the file's own offset between the same tone
// and frame by libavformat's timestamps, and the frame period as the scale.
//
// Printed at every speed: frames shown per second against the nominal rate
// 30 / factor (the speed's frames of media per second of the clock).
//
// Printed at normal speed too: the gap at the switch of recordings, the
// engine's CPU per frame (the process less the stand-in's decoding) beside a
// libavformat loop reading every packet of the same recordings, peak RSS.
//
// The window's road (`bench/bench_player window [1080|360]`, under an X
// server): the same programme, with a white picture at every whole second,
// in the viewer's main window over the real player library and video
// output, PLAY clicked as a user does. A flash counts as shown when it has
// been put on the screen by the thread that drew it, or when the
// window's repaint that painted it into the pane has been sent to the X
// server; sound against picture as above, the first seconds after PLAY
// listed one by one.
//
//   bench/bench_player [1080|360]
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QMouseEvent>
#include <QTimer>

#include "app/KESTRAApp.h"
#include "app/KESTRADlg.h"
#include "app/ObjLayout.h"
#include "controls/ColorCStatic.h"
#include "controls/VxSkinButton.h"
#include "platform/ddraw.h"
#include "platform/drive.h"
#include "sdk/AVICtx/mov/KETCodec.h"
#include "sdk/AVICtx/play/MediaPlayCtrl.h"
#include "sdk/AVICtx/play/MediaPlayCtrlAudioInst.h"
#include "sdk/AudioCtx/AudioOutCtx.h"
#include "sdk/KENotify.h"
#include "platform/kit.h"
#include "bench_util.h"

namespace {

namespace fs = std::filesystem;

using bench::ProcessCpuMs;
using bench::WallMs;

constexpr int kRate = 8000;
constexpr double kPeriodMs = 1000.0 / 30;
const double kSeconds[2] = {10.4, 9.6};

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Decode + area-scale to BGRA at the pane's picture size, as the video
// output does.
class Decoder {
public:
    Decoder(int outW, int outH) : outW_(outW), outH_(outH) {
        const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_H264);
        ctx_ = avcodec_alloc_context3(c);
        ctx_->thread_count = 1;
        ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        avcodec_open2(ctx_, c, nullptr);
        pkt_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        out_.resize(static_cast<size_t>(outW) * outH * 4);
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
        if (!data || size <= 0 || av_new_packet(pkt_, size) < 0) return false;
        std::memcpy(pkt_->data, data, static_cast<size_t>(size));
        int r = avcodec_send_packet(ctx_, pkt_);
        av_packet_unref(pkt_);
        if (r < 0 || avcodec_receive_frame(ctx_, frame_) < 0) return false;
        const int w = frame_->width, h = frame_->height;
        const int ow = std::min(outW_, w), oh = std::min(outH_, h);
        sws_ = sws_getCachedContext(sws_, w, h, static_cast<AVPixelFormat>(frame_->format), ow, oh, AV_PIX_FMT_BGRA,
                                    SWS_AREA, nullptr, nullptr, nullptr);
        uint8_t* dst[1] = {out_.data()};
        int ls[1] = {ow * 4};
        sws_scale(sws_, frame_->data, frame_->linesize, 0, h, dst, ls);
        av_frame_unref(frame_);
        return true;
    }

private:
    int outW_, outH_;
    AVCodecContext* ctx_ = nullptr;
    AVPacket* pkt_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwsContext* sws_ = nullptr;
    std::vector<uint8_t> out_;
    bool configured_ = false;
};

struct Shown {
    double wallMs;
    int list, frame;
};

struct Stats {
    std::mutex mu;
    std::vector<Shown> shown;   // while playing
    double decodeCpuMs = 0;     // the stand-in's decoding, every frame
    std::atomic<bool> counting{false};
    MediaPlayCtrl* player = nullptr;
};

class BenchVideo final : public IVideoOut {
public:
    BenchVideo(Stats* s, int outW, int outH) : s_(s), dec_(outW, outH) {}
    void PresentFrame(_frame_t* f) override {
        const double c0 = ThreadCpuMs();
        if (f->frame_no == 0) dec_.Flush();
        dec_.SetConfig(f->extradata, f->extradata_size);
        dec_.Present(f->data, f->fsize);
        const double now = WallMs();
        std::lock_guard<std::mutex> lk(s_->mu);
        s_->decodeCpuMs += ThreadCpuMs() - c0;
        // The stills of a select, a stop or the end are not play.
        if (!s_->counting.load() || !s_->player || !s_->player->IsPlaying()) return;
        s_->shown.push_back({now, static_cast<int>(s_->player->GetCurrentIndex()), f->frame_no});
    }
    void ForgetLastFrame() override {}

private:
    Stats* s_;
    Decoder dec_;
};

class EndWindow final : public platform::Window {
public:
    void Post(platform::Message m) override {
        if (m.id == WM_KE_PLAY_END) ended.store(true);
    }
    intptr_t Send(platform::Message m) override {
        Post(std::move(m));
        return 0;
    }
    std::atomic<bool> ended{false};
};

class Host final : public MediaPlayHost {
public:
    Host(Stats* s, int outW, int outH) : video(s, outW, outH) {}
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
    AudioInstOut audio;  // the program's own sound output
    BenchVideo video;
    EndWindow window;
};

// What the disk driver has written, and when this process first saw it: a
// thread looks at the file's size every half millisecond.
class PlayedFile {
public:
    explicit PlayedFile(std::string path) : path_(std::move(path)) {
        thread_ = std::thread([this] { Watch(); });
    }
    ~PlayedFile() {
        stop_.store(true);
        thread_.join();
    }
    struct Growth {
        double wallMs;
        uint64_t size;
    };
    std::vector<Growth> Log() {
        std::lock_guard<std::mutex> lk(mu_);
        return log_;
    }
    // Wall time at which byte offset at started to be played. The driver
    // writes a block (256 samples at 8 kHz, 512 bytes) and then waits for it
    // to play; the file grows a stdio buffer at a time, the buffer written
    // out when the block after it comes. So the file reaching size S says
    // that the block starting at byte S was written then: blocks between
    // two such sizes are placed in proportion, and a byte is played its
    // place in its block after the block was written.
    double PlayedAt(uint64_t at, const std::vector<Growth>& log) const {
        constexpr uint64_t kBlock = 512;
        const double blockMs = kBlock / 2 * 1000.0 / kRate;
        const double b = double(at / kBlock);
        const double inBlock = double((at % kBlock) / 2) * 1000.0 / kRate;
        for (size_t i = 0; i + 1 < log.size(); ++i) {
            const double b0 = double(log[i].size / kBlock), b1 = double(log[i + 1].size / kBlock);
            if (b < b0 || b >= b1) continue;
            return log[i].wallMs + (log[i + 1].wallMs - log[i].wallMs) * (b - b0) / (b1 - b0) + inBlock;
        }
        if (log.empty() || b < double(log.front().size / kBlock)) return -1;
        return log.back().wallMs + (b - double(log.back().size / kBlock)) * blockMs + inBlock;
    }
    const std::string& Path() const { return path_; }
    // The 16-bit samples written from byte offset from on.
    std::vector<int16_t> SamplesFrom(uint64_t from) const {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(std::streamoff(from));
        std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int16_t> samples(b.size() / 2);
        std::memcpy(samples.data(), b.data(), samples.size() * 2);
        return samples;
    }
    // CPU the watching took (it is not the engine's).
    double CpuMs() const { return cpuMs_.load(); }

private:
    void Watch() {
        uint64_t last = 0;
        while (!stop_.load()) {
            cpuMs_.store(ThreadCpuMs());
            struct stat st {};
            if (stat(path_.c_str(), &st) == 0 && uint64_t(st.st_size) != last) {
                // The write happened since the last look: between it and now.
                const double now = WallMs();
                last = uint64_t(st.st_size);
                std::lock_guard<std::mutex> lk(mu_);
                log_.push_back({now - 0.25, last});
            }
            timespec ts{0, 500000};
            nanosleep(&ts, nullptr);
        }
    }
    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<double> cpuMs_{0};
    std::mutex mu_;
    std::vector<Growth> log_;
    std::thread thread_;
};

std::string g_dir;

// A recording: a tone at every whole second, the moving pattern with a frame
// counter over it.
// With flash set, the frame at every whole second is white instead.
std::string Fixture(int w, int h, int idx, bool flash = false) {
    const std::string p = g_dir + "/h" + std::to_string(h) + "_" + std::to_string(idx) + (flash ? "_flash" : "") + ".mov";
    if (fs::exists(p)) return p;
    char dur[16];
    std::snprintf(dur, sizeof dur, "%.1f", kSeconds[idx]);
    return bench::EncodeCameraLike(p, w, h, dur,
                                   std::string("aevalsrc='if(lt(mod(t,1),0.1),0.5*cos(2*PI*1000*t),0)':s=8000:d=") + dur,
                                   false, flash ? "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='eq(mod(n,30),0)'" : "")
               ? p
               : std::string();
}

// Starts of the tones in 16-bit mono samples: a sample well above the noise
// after 50 ms of quiet.
std::vector<uint64_t> ToneOnsets(const int16_t* s, size_t n) {
    std::vector<uint64_t> v;
    size_t quiet = kRate / 20;  // a tone at the very start counts
    for (size_t i = 0; i < n; ++i) {
        const int a = std::abs(int(s[i]));
        if (a > 3000 && quiet >= kRate / 20) v.push_back(i);
        quiet = a < 300 ? quiet + 1 : 0;
    }
    return v;
}

// The file's own offsets by libavformat's timestamps: tone k's first sample
// against the presentation time of frame 30 k (ms; sound later: positive).
std::vector<double> FileOffsets(const std::string& path, double* readCpuMs, int* frames) {
    std::vector<double> out;
    const double c0 = ThreadCpuMs();
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        return out;
    }
    const int vs = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int as = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    std::vector<double> videoPts;  // ms, in file order (no B frames)
    std::vector<int16_t> sound;
    double soundStartMs = -1;
    AVPacket* pkt = av_packet_alloc();
    while (pkt && av_read_frame(fmt, pkt) >= 0) {
        const AVStream* st = fmt->streams[pkt->stream_index];
        const double ms = pkt->pts == AV_NOPTS_VALUE ? -1 : pkt->pts * av_q2d(st->time_base) * 1000.0;
        if (pkt->stream_index == vs) {
            videoPts.push_back(ms);
            ++*frames;
        } else if (pkt->stream_index == as) {
            if (soundStartMs < 0) soundStartMs = ms;
            const size_t at = sound.size();
            sound.resize(at + size_t(pkt->size) / 2);
            std::memcpy(sound.data() + at, pkt->data, size_t(pkt->size) / 2 * 2);
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    *readCpuMs += ThreadCpuMs() - c0;
    const std::vector<uint64_t> on = ToneOnsets(sound.data(), sound.size());
    for (size_t k = 1; k < on.size(); ++k)  // tone 0 is heard as play starts
        if (30 * k < videoPts.size()) out.push_back(soundStartMs + on[k] * 1000.0 / kRate - videoPts[30 * k]);
    return out;
}

double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    for (double& x : v) x = std::fabs(x);
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * double(v.size() - 1) + 0.5))];
}

double Mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / double(v.size());
}

std::unique_ptr<MediaPlayCtrl> MakePlayer(Host* host, Stats* s, const std::string& dir) {
    auto player = std::make_unique<MediaPlayCtrl>(
        host, [](int32_t t) -> MediaDecoderInstance* { return t == KE_SOURCE_MOV ? new KETCodec() : nullptr; },
        [](MediaDecoderInstance* d) { delete static_cast<KETCodec*>(d); },
        [](MediaDecoderInstance* d) -> KECodecInstance* { return static_cast<KETCodec*>(d); });
    player->SetFileTimeSource([](const std::u16string& p, time_t* when, uint64_t* size, bool* ro) {
        std::string u(p.begin(), p.end());
        std::error_code ec;
        *size = fs::file_size(u, ec);
        *when = 1700000000 + (u.find("_1.") != std::string::npos ? 60 : 0);
        *ro = false;
        return !ec;
    });
    s->player = player.get();
    player->SetSourceType(KE_SOURCE_MOV);
    player->LoadFileList(std::u16string(dir.begin(), dir.end()));
    return player;
}

void RunSize(int h, PlayedFile& played) {
    const int w = h == 1080 ? 1920 : 640;
    const int outW = h == 1080 ? 834 : 640, outH = h == 1080 ? 476 : 360;
    const std::string dir = g_dir + "/set" + std::to_string(h);
    fs::create_directories(dir);
    for (int i = 0; i < 2; ++i) {
        const std::string f = Fixture(w, h, i);
        if (f.empty()) {
            std::printf("%dp: ffmpeg could not make the recordings\n", h);
            return;
        }
        std::error_code ec;
        fs::copy_file(f, dir + "/rec_" + std::to_string(i) + ".mov", fs::copy_options::skip_existing, ec);
    }
    double refReadCpu = 0;
    int refFrames = 0;
    std::vector<double> fileOffsets;
    for (int i = 0; i < 2; ++i) {
        std::vector<double> o = FileOffsets(Fixture(w, h, i), &refReadCpu, &refFrames);
        fileOffsets.insert(fileOffsets.end(), o.begin(), o.end());
    }

    // ---- normal speed: the whole programme, with sound.
    Stats s;
    Host host(&s, outW, outH);
    std::unique_ptr<MediaPlayCtrl> player = MakePlayer(&host, &s, dir);
    player->SelectFile(0);
    const uint64_t fileBefore = fs::exists(played.Path()) ? fs::file_size(played.Path()) : 0;
    const double cpu0 = ProcessCpuMs(), decode0 = s.decodeCpuMs, watch0 = played.CpuMs(), t0 = WallMs();
    s.counting.store(true);
    player->Play();
    while (!host.window.ended.load() && WallMs() - t0 < 60000) platform::Sleep(20);
    s.counting.store(false);
    const double cpuPlay = ProcessCpuMs() - cpu0 - (played.CpuMs() - watch0), wallPlay = WallMs() - t0;
    player->Stop();
    platform::Sleep(200);  // the file's last blocks

    std::vector<Shown> shown;
    double decodeCpu = 0;
    {
        std::lock_guard<std::mutex> lk(s.mu);
        shown = s.shown;
        decodeCpu = s.decodeCpuMs - decode0;
    }
    // The tones as played, from the file.
    const std::vector<PlayedFile::Growth> log = played.Log();
    const std::vector<int16_t> samples = played.SamplesFrom(fileBefore);
    const std::vector<uint64_t> onsets = ToneOnsets(samples.data(), samples.size());
    if (std::getenv("KE_BENCH_VERBOSE")) {
        double lastT = 0;
        uint64_t lastS = 0;
        int n = 0;
        for (const auto& g : log) {
            if (g.size <= fileBefore || n++ > 12) continue;
            std::printf("  file grew to %llu (+%llu) at %.1f (+%.1f)\n", static_cast<unsigned long long>(g.size),
                        static_cast<unsigned long long>(g.size - lastS), g.wallMs - t0, g.wallMs - lastT);
            lastT = g.wallMs;
            lastS = g.size;
        }
    }
    const size_t tones = size_t(std::ceil(kSeconds[0])) + size_t(std::ceil(kSeconds[1]));
    // Tone j of the programme belongs to recording r, second k.
    std::vector<double> offsets;
    for (size_t j = 0; j < onsets.size() && j < tones; ++j) {
        const int r = j < size_t(std::ceil(kSeconds[0])) ? 0 : 1;
        const int k = r == 0 ? int(j) : int(j - size_t(std::ceil(kSeconds[0])));
        if (r == 0 && k == 0) continue;  // its frame was shown at the select
        const double heard = played.PlayedAt(fileBefore + onsets[j] * 2, log);
        for (const Shown& x : shown)
            if (x.list == r && x.frame == 30 * k && heard > 0) {
                offsets.push_back(heard - x.wallMs);
                if (std::getenv("KE_BENCH_VERBOSE"))
                    std::printf("  tone %zu (recording %d, second %d): played at %.1f, frame shown at %.1f: %+.1f ms\n", j,
                                r, k, heard - t0, x.wallMs - t0, heard - x.wallMs);
            }
    }
    // The switch: the last frame of the first recording to the next one's first.
    double gap = 0;
    for (size_t i = 1; i < shown.size(); ++i)
        if (shown[i].list == 1 && shown[i - 1].list == 0) gap = shown[i].wallMs - shown[i - 1].wallMs;
    const double enginePerFrame = shown.empty() ? 0 : (cpuPlay - decodeCpu) / double(shown.size());
    const double refPerFrame = refFrames ? refReadCpu / refFrames : 0;
    const double p50 = Quantile(offsets, 0.5), p95 = Quantile(offsets, 0.95), mx = Quantile(offsets, 1.0);
    std::printf("%dp normal speed, %zu tones heard of %zu, %zu paired with their frame:\n", h, onsets.size(), tones,
                offsets.size());
    std::printf("  |tone onset - frame shown| ms  ours p50 %6.1f  p95 %6.1f  max %6.1f  (signed mean %+6.1f)\n", p50, p95,
                mx, Mean(offsets));
    std::printf("  the file by libavformat's timestamps p50 %6.1f  p95 %6.1f  max %6.1f\n", Quantile(fileOffsets, 0.5),
                Quantile(fileOffsets, 0.95), Quantile(fileOffsets, 1.0));
    std::printf("  against the frame period %.1f ms: p95 %.2f, max %.2f periods\n", kPeriodMs, p95 / kPeriodMs,
                mx / kPeriodMs);
    std::printf("  frames shown %zu in %.0f ms (%.1f/s of 30), switch gap %.1f ms\n", shown.size(), wallPlay,
                shown.size() * 1000.0 / wallPlay, gap);
    std::printf("  engine CPU %.3f ms/frame, libavformat read %.3f ms/frame, ratio %.1f\n", enginePerFrame, refPerFrame,
                refPerFrame > 0 ? enginePerFrame / refPerFrame : 0.0);

    // ---- every speed: frames shown per second, the programme repeating.
    std::printf("  %-6s %8s %10s %10s %7s\n", "speed", "factor", "nominal/s", "shown/s", "ratio");
    for (int sp = 0; sp < playrules::kSpeedCount; ++sp) {
        {
            std::lock_guard<std::mutex> lk(s.mu);
            s.shown.clear();
        }
        host.window.ended.store(false);
        player->SelectFile(0);
        player->SetRepeatRange(0, 1);
        player->SetSpeed(sp);
        s.counting.store(true);
        player->Play();
        const double start = WallMs();
        platform::Sleep(7000);
        s.counting.store(false);
        player->Stop();
        player->SetRepeatRange(-1, -1);
        // A window of five seconds after the first (the start's fill).
        int inWindow = 0;
        {
            std::lock_guard<std::mutex> lk(s.mu);
            for (const Shown& x : s.shown)
                if (x.wallMs >= start + 1500 && x.wallMs < start + 6500) inWindow++;
        }
        const double f = playrules::Factor(sp), nominal = 30.0 / f, fps = inWindow / 5.0;
        std::printf("  %-6d %8.2f %10.1f %10.1f %7.2f\n", sp, f, nominal, fps, fps / nominal);
    }
    player->Stop();
    player->Close();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("  peak RSS %.0f MiB\n", ru.ru_maxrss / 1024.0);
}

// ---- the window's road

// Flashes sent to the X server: a white picture drawn since the last one
// looked at, the picture before it not white, put on the screen by the
// thread that drew it, or painted by a repaint of the top-level window
// (sent at the repaint's end). Puts come from the presenting thread.
struct SentFlashes {
    std::mutex mu;
    CColorCStatic* pane = nullptr;
    uint64_t lastDraw = 0;
    bool lastWhite = false, pending = false;
    std::vector<double> sentMs;
    // Under mu: whether the picture drawn last is a new flash.
    bool NewFlash(uint64_t draw);
    void Watch(CColorCStatic* p) {
        {
            std::lock_guard<std::mutex> lk(mu);
            pane = p;
        }
        p->Pane()->SetScreenPutObserver([this, vp = p->Pane().get()] {
            std::lock_guard<std::mutex> lk(mu);
            if (pane && NewFlash(vp->DrawCount())) sentMs.push_back(WallMs());
        });
    }
    void Unwatch() {
        std::lock_guard<std::mutex> lk(mu);
        if (pane) pane->Pane()->SetScreenPutObserver(nullptr);
        pane = nullptr;
    }
    std::vector<double> Sent() {
        std::lock_guard<std::mutex> lk(mu);
        return sentMs;
    }
    void Clear() {
        std::lock_guard<std::mutex> lk(mu);
        sentMs.clear();
    }
};
SentFlashes g_flash;

bool WhitePicture(CColorCStatic* pane) {
    bool white = true;
    pane->Pane()->WithImage([&](QImage& img) {
        if (img.isNull()) {
            white = false;
            return;
        }
        // Nine points over the middle of the picture, each near white.
        for (int i = 1; i <= 3 && white; ++i)
            for (int j = 1; j <= 3 && white; ++j) {
                const QRgb c = img.pixel(img.width() * (i + 1) / 6, img.height() * (j + 1) / 6);
                white = qRed(c) > 230 && qGreen(c) > 230 && qBlue(c) > 230;
            }
    });
    return white;
}

bool SentFlashes::NewFlash(uint64_t draw) {
    if (draw == lastDraw) return false;
    lastDraw = draw;
    const bool white = WhitePicture(pane);
    const bool flash = white && !lastWhite;
    lastWhite = white;
    return flash;
}

class FlashApp : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* o, QEvent* e) override {
        const bool update = e->type() == QEvent::UpdateRequest;
        if (e->type() == QEvent::Paint) {
            std::lock_guard<std::mutex> lk(g_flash.mu);
            if (g_flash.pane && o == g_flash.pane && g_flash.NewFlash(g_flash.pane->Pane()->DrawCount())) g_flash.pending = true;
        }
        const bool r = QApplication::notify(o, e);
        if (update) {
            std::lock_guard<std::mutex> lk(g_flash.mu);
            if (g_flash.pending) {
                g_flash.pending = false;
                g_flash.sentMs.push_back(WallMs());
            }
        }
        return r;
    }
};

void PumpFor(double ms) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(ms), &loop, &QEventLoop::quit);
    loop.exec();
}

// Starts of the tones: well above a fifth of the loudest sample after 50 ms
// below a fiftieth of it (the volume slider scales the sound).
std::vector<uint64_t> RelativeOnsets(const std::vector<int16_t>& s) {
    int peak = 1;
    for (int16_t x : s) peak = std::max(peak, std::abs(int(x)));
    std::vector<uint64_t> v;
    size_t quiet = kRate / 20;
    for (size_t i = 0; i < s.size(); ++i) {
        const int a = std::abs(int(s[i]));
        if (a > peak / 5 && quiet >= kRate / 20) v.push_back(i);
        quiet = a < peak / 50 ? quiet + 1 : 0;
    }
    return v;
}

int RunWindow(int h, PlayedFile& played, int argc, char** argv) {
    const int w = h == 1080 ? 1920 : 640;
    const std::string folder = g_dir + "/window" + std::to_string(h) + "/DCIM/100MEDIA";
    fs::create_directories(folder);
    for (int i = 0; i < 2; ++i) {
        const std::string f = Fixture(w, h, i, true);
        if (f.empty()) {
            std::printf("%dp: ffmpeg could not make the recordings\n", h);
            return 1;
        }
        const std::string to = folder + "/REC000" + std::to_string(i + 1) + ".MOV";
        std::error_code ec;
        fs::copy_file(f, to, fs::copy_options::skip_existing, ec);
        // The second a minute after the first, by the files' times.
        fs::last_write_time(to, fs::file_time_type::clock::now() - std::chrono::minutes(10 - i), ec);
    }
    const std::string base = g_dir + "/window" + std::to_string(h);
    fs::create_directories(base + "/sys");
    std::ofstream(base + "/mounts") << "";
    platform::SetDriveRoots(base + "/mounts", base + "/sys");
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("KE_NO_MESSAGE_BOXES", "1");
    FlashApp app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestra"));
    theApp.m_wLangID = 1033;
    {
        CKESTRADlg dlg(nullptr, nullptr, base + "/Default_Folder.ini");
        theApp.m_pMainDlg = &dlg;
        dlg.show();
        g_flash.Watch(dlg.m_VideoWnd[0]);
        PumpFor(500);
        if (dlg.OpenFolder(QString::fromStdString(folder)) != 1) {
            std::printf("%dp: the folder did not open\n", h);
            return 1;
        }
        PumpFor(500);
        g_flash.Clear();
        const uint64_t fileBefore = fs::exists(played.Path()) ? fs::file_size(played.Path()) : 0;
        QWidget* play = dlg.Button(LayoutIds::kPlay);
        if (!play) return 1;
        const QPointF at(play->rect().center()), global(play->mapToGlobal(play->rect().center()));
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        const double t0 = WallMs();
        QApplication::sendEvent(play, &press);
        QApplication::sendEvent(play, &release);
        PumpFor((kSeconds[0] + kSeconds[1]) * 1000.0 + 1500.0);
        g_flash.Unwatch();
        const std::vector<double> flashes = g_flash.Sent();
        const std::vector<PlayedFile::Growth> log = played.Log();
        const std::vector<int16_t> samples = played.SamplesFrom(fileBefore);
        const std::vector<uint64_t> onsets = RelativeOnsets(samples);
        // Each tone but the first (its frame was shown by the select) with
        // the flash sent nearest to it, within half a second.
        std::vector<double> offsets, early;
        for (size_t j = 1; j < onsets.size(); ++j) {
            const double heard = played.PlayedAt(fileBefore + onsets[j] * 2, log);
            if (heard <= 0) continue;
            double best = 1e9;
            for (double f : flashes)
                if (std::fabs(heard - f) < std::fabs(best)) best = heard - f;
            if (std::fabs(best) > 500) continue;
            offsets.push_back(best);
            if (heard - t0 < 4000) early.push_back(best);
        }
        const size_t tones = size_t(std::ceil(kSeconds[0])) + size_t(std::ceil(kSeconds[1]));
        std::printf("%dp in the window, normal speed: %zu tones heard of %zu, %zu flashes sent, %zu paired:\n", h,
                    onsets.size(), tones, flashes.size(), offsets.size());
        std::printf("  |tone onset - flash sent to X| ms  p50 %6.1f  p95 %6.1f  max %6.1f  (signed mean %+6.1f, sound "
                    "later is +)\n",
                    Quantile(offsets, 0.5), Quantile(offsets, 0.95), Quantile(offsets, 1.0), Mean(offsets));
        std::printf("  the first seconds after PLAY:");
        for (double e : early) std::printf(" %+.1f", e);
        std::printf(" ms\n");
        dlg.OnStop();
        PumpFor(300);
        theApp.m_pMainDlg = nullptr;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/ke_bench_player_XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) return 1;
    g_dir = d;
    // The sound as played: SDL's disk driver at its own pace (a block of
    // 256 samples every 32 ms), into a file this process watches.
    const std::string file = g_dir + "/played.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");
    if (!audio_inst.Init(nullptr)) {
        std::printf("no sound output on SDL's disk driver\n");
        return 1;
    }
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("load average at start: %.2f %.2f %.2f on %ld cores\n", load[0], load[1], load[2],
                sysconf(_SC_NPROCESSORS_ONLN));
    int rc = 0;
    {
        PlayedFile played(file);
        const std::string only = argc > 1 ? argv[1] : "";
        if (only == "window") {
            if (!std::getenv("DISPLAY")) {
                std::printf("no X display: run under xvfb-run\n");
            } else {
                const std::string size = argc > 2 ? argv[2] : "1080";
                rc = RunWindow(size == "360" ? 360 : 1080, played, argc, argv);
            }
        } else {
            for (int h : {1080, 360})
                if (only.empty() || only == std::to_string(h)) RunSize(h, played);
        }
    }
    getloadavg(load, 3);
    std::printf("load average at end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    audio_inst.Shutdown();
    std::error_code ec;
    fs::remove_all(g_dir, ec);
    return rc;
}
