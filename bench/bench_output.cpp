// The real output path under an X server: the controller plays camera-like
// H.264 recordings (no B frames, 30 fps, 8 kHz sound) into the viewer's own
// video pane widget (849 x 476 client, as in the main window), which is
// painted and flushed to the X server (run it under xvfb-run). Beside it, in
// the same run, ffmpeg decodes and area-scales the same frames to the
// pane's picture size single-threaded, and decodes and scales the whole
// file on all cores for the machine's throughput.
//
// Printed per case: CPU per 10 s of recording shown (ours; ffmpeg's at the
// picture's width and at the next even width; the ratios),
// frames shown per second inside the timed window against min(nominal,
// throughput), resident memory (beside ffplay's peak playing the same file in
// a window of the pane's size), and select to first frame on the screen
// (from a stopped player, and from a playing one as a click on another row
// makes it) against an in-process open + decode + scale of that frame.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" bench/bench_output
#include <QApplication>
#include <QScreen>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QPainter>
#include <QWidget>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "bench_util.h"
#include "controls/ColorCStatic.h"
#include "controls/QtMessageWindow.h"
#include "sdk/KESDK.h"
#include "sdk/VideoCtx/VideoCtx.h"
#include "platform/ddraw.h"

namespace {

namespace fs = std::filesystem;
using bench::ChildResult;
using bench::ProcessCpuMs;
using bench::Run;
using bench::WallMs;

double RssMiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// The GUI thread runs its event loop as the viewer's does: it wakes only
// for events, so its own CPU is that of the paints and messages.
void Pump(double ms) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(ms), &loop, &QEventLoop::quit);
    loop.exec();
}

// The pane's host, as the main window paints the picture.
struct Host : CVideoPaneHost {
    CColorCStatic* pane = nullptr;
    QWidget* dialog = nullptr;
    QWidget* DialogWidget() override { return dialog; }
    bool IsPasswordBusy() const override { return false; }
    bool IsStillShown() const override { return false; }
    bool IsFullScreenWnd() const override { return false; }
    bool IsJobRunning() const override { return false; }
    bool IsFullScreen() const override { return false; }
    void SetFullScreen(bool) override {}
    int PrevViewMode() const override { return 0; }
    void SetNormalRect(const QRect&) override {}
    char SourceKind() const override { return 'C'; }
    int UiState() const override { return 3; }
    int PlayState() const override { return 0; }
    bool IsStretch() const override { return false; }
    bool IsPlaying() const override { return true; }
    double CurrentAspect() const override { return 16.0 / 9.0; }
    int ThumbnailsOnPage() const override { return 0; }
    void ShowThumbnailPhoto(int) override {}
    void ThumbnailPageForward() override {}
    void ThumbnailPageBack() override {}
    void SelectThumbnailCell(int) override {}
    void EnterFullScreenWindow(const QRect&) override {}
    void LeaveFullScreenWindow() override {}
    void ViewCommand(int) override {}
    void CycleFrameHalf() override {}
    void RedrawPane() override {}
    void PaintPanePicture(QPainter& p, const QRect& client) override {
        if (pane && pane->HasVideo()) pane->Pane()->PaintTo(p, client.topLeft(), client.size());
    }
    bool PanePictureCovers(const QWidget* w) const override { return pane && w == pane && pane->HasVideo(); }
    void OnPaneCommand(int) override {}
};

// Paints that showed a frame drawn since the previous paint.
struct PaintCounter : QObject {
    CColorCStatic* pane = nullptr;
    uint64_t lastDraw = 0;
    int shown = 0;
    double firstShownMs = -1;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == pane && e->type() == QEvent::Paint) {
            const uint64_t d = pane->Pane()->DrawCount();
            if (d != lastDraw && pane->HasVideo()) {
                lastDraw = d;
                ++shown;
                if (firstShownMs < 0) firstShownMs = WallMs();
            }
        }
        return false;
    }
};

struct Case {
    int w, h, speed;
};

std::string MakeRecording(const std::string& dir, int w, int h, int index, double seconds) {
    const std::string path = dir + "/REC" + std::to_string(w) + "_" + std::to_string(index) + ".MOV";
    if (fs::exists(path)) return path;
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string rate = w >= 1920 ? "12M" : "2M";
    const std::string dur = std::to_string(seconds);
    // A frame counter over the moving pattern; without the text filter the
    // pattern alone.
    for (bool counter : {true, false}) {
        std::vector<std::string> a = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc2=s=" + size + ":r=30:d=" + dur, "-f", "lavfi", "-i",
                                      "sine=f=440:r=8000:d=" + dur};
        if (counter) {
            a.push_back("-vf");
            a.push_back("drawtext=text='%{n}':fontsize=" + std::to_string(h / 8) + ":fontcolor=white:x=20:y=20");
        }
        for (const char* s : {"-c:v", "libx264", "-profile:v", "high", "-bf", "0", "-g", "30", "-pix_fmt", "yuv420p"})
            a.push_back(s);
        for (const std::string& s : {std::string("-b:v"), rate, std::string("-maxrate"), rate, std::string("-bufsize"), rate})
            a.push_back(s);
        for (const char* s : {"-c:a", "pcm_s16le", "-ac", "1", "-f", "mov"}) a.push_back(s);
        a.push_back(path);
        if (Run(a).ok) return path;
    }
    return {};
}

// In-process open + decode + scale of the first frame, as the reference of
// select to first frame.
double FirstFrameReferenceMs(const std::string& path, int outW, int outH) {
    const double t0 = WallMs();
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return -1;
    int vs = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    double ms = -1;
    if (vs >= 0) {
        const AVCodec* c = avcodec_find_decoder(fmt->streams[vs]->codecpar->codec_id);
        AVCodecContext* ctx = avcodec_alloc_context3(c);
        avcodec_parameters_to_context(ctx, fmt->streams[vs]->codecpar);
        ctx->thread_count = 1;
        AVPacket* pkt = av_packet_alloc();
        AVFrame* fr = av_frame_alloc();
        if (avcodec_open2(ctx, c, nullptr) == 0) {
            while (av_read_frame(fmt, pkt) >= 0) {
                const bool video = pkt->stream_index == vs;
                if (video) avcodec_send_packet(ctx, pkt);
                av_packet_unref(pkt);
                if (video && avcodec_receive_frame(ctx, fr) == 0) {
                    SwsContext* sws = sws_getContext(fr->width, fr->height, static_cast<AVPixelFormat>(fr->format), outW,
                                                     outH, AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr);
                    std::vector<uint8_t> out(static_cast<size_t>(outW) * outH * 4);
                    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
                    int ls[4] = {outW * 4, 0, 0, 0};
                    sws_scale(sws, fr->data, fr->linesize, 0, fr->height, dst, ls);
                    sws_freeContext(sws);
                    ms = WallMs() - t0;
                    break;
                }
            }
        }
        av_frame_free(&fr);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
    }
    avformat_close_input(&fmt);
    return ms;
}

// With the folder's first recording shown (stopped, or playing), a click on
// the second row: the stop first when playing, then the select, timed to
// the paint that shows the second recording's first frame. Only pictures
// drawn after the stop count, so the stopped recording's own frames never
// pass for the new one's.
double SelectToScreenMs(MediaPlayCtrl* player, CColorCStatic* pane, PaintCounter& counter, bool playing) {
    KE_Close(player);
    Pump(50);
    KE_SelectFile(player, 0);
    if (playing) KE_Play(player);
    Pump(playing ? 700 : 100);
    counter.firstShownMs = -1;
    const double s0 = WallMs();
    if (playing) KE_StopPlay(player);
    counter.lastDraw = pane->Pane()->DrawCount();
    KE_SelectFile(player, 1);
    while (counter.firstShownMs < 0 && WallMs() - s0 < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return counter.firstShownMs < 0 ? -1 : counter.firstShownMs - s0;
}

double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// With KE_BENCH_SMAPS=path, the process's mappings (/proc/self/smaps) and
// the allocator's account of its heaps (malloc_info) are saved at the memory
// figure's point as path and path + ".malloc", and before the player is made
// as path + ".start", for a breakdown by mapping.
void SaveMappings(const char* suffix) {
    const char* to = std::getenv("KE_BENCH_SMAPS");
    if (!to) return;
    const std::string base = std::string(to) + suffix;
    std::ifstream in("/proc/self/smaps");
    std::ofstream(base) << in.rdbuf();
    if (FILE* f = std::fopen((base + ".malloc").c_str(), "w")) {
        malloc_info(0, f);
        std::fclose(f);
    }
}

double Nominal(int speed) {
    static const double factor[9] = {5.0, 4.0, 3.0, 2.0, 1.0, 0.5, 0.33, 0.25, 0.2};
    return 30.0 / factor[std::clamp(speed, 0, 8)];
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::printf("no X display: run under xvfb-run\n");
        return 0;
    }
    if (!std::getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    // As the viewer does: the off-screen surfaces are the screen's size.
    if (QScreen* s = QGuiApplication::primaryScreen()) platform::SetScreenSize(s->size().width(), s->size().height());
    const double seconds = argc > 1 ? std::atof(argv[1]) : 8.0;  // length of each recording

    char tmpl[] = "/tmp/ke_bench_output_XXXXXX";
    const char* tmp = mkdtemp(tmpl);
    if (!tmp) return 1;
    const std::string root = tmp;

    QWidget dlg;
    dlg.resize(873, 500);
    Host host;
    host.dialog = &dlg;
    auto* pane = new CColorCStatic(&dlg, 1078);
    host.pane = pane;
    pane->SetMainDialog(&host);
    pane->setGeometry(10, 10, 853, 480);  // the main window's pane: 849 x 476 client
    dlg.show();
    Pump(300);
    PaintCounter counter;
    counter.pane = pane;
    pane->installEventFilter(&counter);

    SaveMappings(".start");
    QtMessageWindow notify(&dlg, [](const platform::Message&) -> intptr_t { return 0; });
    KECtrl* ctrl = KE_CreateCtrl();
    KE_SetNotifyWindow(ctrl, &notify, &notify);
    KE_SetVideoWindows(ctrl, pane->PaneWindow(), nullptr);
    MediaPlayCtrl* player = KE_CreatePlayer(ctrl);
    KE_SetChannelFlags(ctrl, 1, 0);
    if (!player) {
        std::printf("no player\n");
        return 1;
    }

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("load average at start: %.2f %.2f %.2f on %ld cores\n", load[0], load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-18s %10s %10s %6s %10s %6s | %8s %8s %8s %6s | %8s %8s %10s | %9s %10s %9s %6s %6s\n", "case", "cpu/10s ms",
                "ffmpeg ms", "ratio", "even ms", "ratio", "shown/s", "nominal", "machine", "ratio", "rss MiB", "ref MiB", "ffplay MiB", "select ms",
                "playing ms", "ref ms", "ratio", "ratio");

    // A second argument picks one case by its height and speed ("360:4").
    const std::string only = argc > 2 ? argv[2] : "";
    const Case cases[] = {{1920, 1080, 4}, {1920, 1080, 8}, {640, 360, 4}, {640, 360, 8}};
    for (const Case& c : cases) {
        if (!only.empty() && only != std::to_string(c.h) + ":" + std::to_string(c.speed)) continue;
        const std::string dir = root + "/" + std::to_string(c.h) + "_" + std::to_string(c.speed);
        fs::create_directories(dir);
        // The fast speeds play a recording as much longer as they are
        // faster, so that every case plays for the same time on the clock
        // and the timed window does not fall into the start.
        const double recSeconds = seconds * std::max(1.0, Nominal(c.speed) / 30.0);
        const std::string rec = MakeRecording(root, c.w, c.h, c.speed > 4 ? c.speed : 0, recSeconds);
        if (rec.empty()) {
            std::printf("%dx%d: ffmpeg could not make the recording\n", c.w, c.h);
            continue;
        }
        std::error_code ec;
        // Two rows, so that a click selects another recording than the one shown.
        fs::copy_file(rec, dir + "/REC0001.MOV", fs::copy_options::skip_existing, ec);
        fs::copy_file(rec, dir + "/REC0002.MOV", fs::copy_options::skip_existing, ec);

        KE_StopPlay(player);
        KE_Close(player);
        pane->ClearVideo();
        Pump(100);
        KE_SetSourceType(player, KE_SOURCE_MOV);
        const std::u16string udir(dir.begin(), dir.end());
        KE_LoadFolder(player, udir);

        // Select to the first frame on the screen, from a stopped player and
        // from a playing one (a click on another row stops the play first),
        // beside the in-process reference on the same file: taken in turns
        // so that all three meet the same load, the first round untimed, then
        // the median of five. The first round takes what a process sets up
        // once at its first select on both sides (the decoder's tables, the
        // sound buffer, libquicktime's codec modules) and the page faults
        // that a fork of the reference tools leaves on the surfaces, which
        // the viewer (it never forks) does not meet.
        DDRect r{0, 0, 849, 476};
        FitConverterRect(&r, c.w, c.h);
        const int picW = std::min(r.Width(), c.w), picH = std::min(r.Height(), c.h);
        std::vector<double> stopped, playing, refs;
        for (int i = 0; i < 6; ++i) {
            const double a = SelectToScreenMs(player, pane, counter, false);
            const double b = SelectToScreenMs(player, pane, counter, true);
            const double ref = FirstFrameReferenceMs(rec, picW, picH);
            if (i == 0) continue;
            stopped.push_back(a);
            playing.push_back(b);
            refs.push_back(ref);
        }
        const double selectMs = Median(stopped), playingMs = Median(playing), refSelectMs = Median(refs);

        KE_SetSpeed(player, c.speed);
        KE_Play(player);
        // Settle, then the timed window (ending well before the recording).
        const double recordingWallMs = recSeconds * 1000.0 * 30.0 / Nominal(c.speed);
        const double settle = std::min(1000.0, recordingWallMs * 0.15);
        const double window = std::min(6000.0, recordingWallMs * 0.7);
        Pump(settle);
        const int shown0 = counter.shown;
        const double cpu0 = ProcessCpuMs(), w0 = WallMs();
        Pump(window);
        const int shown = counter.shown - shown0;
        const double cpu = ProcessCpuMs() - cpu0, wall = WallMs() - w0;
        const double rss = RssMiB();
        // Where the memory lies at this point, for a breakdown by mapping.
        SaveMappings("");
        KE_StopPlay(player);
        Pump(100);

        // ffmpeg on the same number of frames from the file's start,
        // single-threaded, decode + area scale to the picture size.
        const std::string frames = std::to_string(std::max(shown, 1));
        const std::string scale = "scale=" + std::to_string(picW) + ":" + std::to_string(picH) + ":flags=area,format=bgra";
        ChildResult ref = Run({"ffmpeg", "-v", "error", "-threads", "1", "-filter_threads", "1", "-i", rec, "-an",
                               "-frames:v", frames, "-vf", scale, "-f", "null", "-"});
        // The same at the next even width, which libswscale is fast at (the
        // video output converts at that width and crops in the blit).
        const int evenW = picW + (picW % 2);
        const std::string evenScale =
            "scale=" + std::to_string(evenW) + ":" + std::to_string(picH) + ":flags=area,format=bgra";
        ChildResult refEven = Run({"ffmpeg", "-v", "error", "-threads", "1", "-filter_threads", "1", "-i", rec, "-an",
                                   "-frames:v", frames, "-vf", evenScale, "-f", "null", "-"});
        // The machine's throughput: all cores, the whole file.
        ChildResult all = Run({"ffmpeg", "-v", "error", "-i", rec, "-an", "-vf", scale, "-f", "null", "-"});
        // A real player on the same file, in a window of the pane's size,
        // with sound, decoding on one thread as we do at normal speed: its
        // peak resident memory over four seconds of playing.
        ChildResult player2;
        if (c.speed == 4)
            player2 = Run({"ffplay", "-v", "error", "-nostats", "-autoexit", "-threads", "1", "-x", "849", "-y", "476", "-t",
                           "4", rec});
        const double fileFrames = recSeconds * 30.0;
        const double machineFps = all.ok && all.wallMs > 0 ? fileFrames * 1000.0 / all.wallMs : 0;

        // Per 10 s of recording: 300 frames.
        const double ours10 = shown > 0 ? cpu / shown * 300.0 : 0;
        const double ref10 = ref.ok && shown > 0 ? ref.cpuMs / shown * 300.0 : 0;
        const double even10 = refEven.ok && shown > 0 ? refEven.cpuMs / shown * 300.0 : 0;
        const double shownFps = shown * 1000.0 / wall;
        const double target = std::min(Nominal(c.speed), machineFps > 0 ? machineFps : Nominal(c.speed));
        char name[32];
        std::snprintf(name, sizeof name, "%dx%d speed %d", c.w, c.h, c.speed);
        std::printf("%-18s %10.0f %10.0f %6.2f %10.0f %6.2f | %8.1f %8.1f %8.1f %6.2f | %8.0f %8.0f %10.0f | %9.1f %10.1f %9.1f %6.2f %6.2f\n",
                    name, ours10, ref10, ref10 > 0 ? ours10 / ref10 : 0.0, even10, even10 > 0 ? ours10 / even10 : 0.0, shownFps, Nominal(c.speed), machineFps,
                    target > 0 ? shownFps / target : 0.0, rss, ref.maxRssMiB, player2.ok ? player2.maxRssMiB : 0.0, selectMs, playingMs,
                    refSelectMs, refSelectMs > 0 && selectMs > 0 ? selectMs / refSelectMs : 0.0,
                    refSelectMs > 0 && playingMs > 0 ? playingMs / refSelectMs : 0.0);
        std::fflush(stdout);
    }
    getloadavg(load, 3);
    std::printf("load average at end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    KE_StopPlay(player);
    KE_Close(player);
    KE_ReleasePlayer(player);
    KE_Stop(ctrl);
    KE_DestroyCtrl(ctrl);
    delete pane;
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
