// The real output path under an X server, in the viewer's main window: the
// main dialog as a user has it (fresh settings: the map off, the G-sensor
// window on; its buttons, slider, time grid and read-outs) over the real
// player library opens a folder of two camera-like H.264 recordings (no B
// frames, 30 fps, 8 kHz sound), plays 10 s across the switch from the first
// to the second, and is driven by clicks on its time grid and buttons. Two
// encodings at each size: the moving pattern at 12 Mb/s (1080p) or 2 Mb/s,
// and as a camera's hardware encoder writes it ("hw": CABAC, one slice a
// picture, a constant 12 Mb/s); and as a camera's software encoder writes
// it ("cam": x264 veryfast, High, no B frames, GOP 30, 12 / 2 Mb/s), also
// with the companions on ("+map": the map over a tile server of this
// process on 127.0.0.1 and the G-sensor graph, docked, so that the window
// is composed from textures and every picture goes through its paint).
// A frame counts as shown when the window's repaint that painted it
// into the video pane has been sent to the X server (run it under xvfb-run).
// Beside it, in the same run and on the same processors (pin the run with
// taskset), each reference:
//
// - CPU per 10 s of recording shown at normal speed against `ffmpeg -threads
//   1` decoding and area-scaling as many frames to the picture's size as
//   the viewer converts it (834 x 476 for 1080p in the 849 x 476 pane), less
//   what its run of one frame costs (start, opening, first frame); beside
//   it, not as a goal, the same ffmpeg paced at the recording's rate (-re);
// - frames shown per second at the fastest speed against min(nominal,
//   two-thread ffmpeg decoding and scaling as many frames, less its run of
//   one);
// - peak resident memory while playing at normal speed against mpv playing
//   the same file for as long in a window of the pane's size (its x11
//   output, which converts on the processor and puts a shared image as the
//   viewer does);
// - select to first frame, from the click on another row of the time grid
//   to that row's first frame sent to the X server, from a stopped player
//   and from a playing one, against open + decode + scale of that frame
//   through the libraries (in a process of its own, its second run).
//
// Without a case every case runs in a process of its own (so that memory
// does not carry from one to the next), ours and its references in turn,
// for KE_BENCH_ROUNDS rounds (5 unless given); every figure and ratio is
// printed as its median and range over the rounds, with the load average
// of each round.
//
//   taskset -c 6,7 xvfb-run -a -s "-screen 0 1600x1000x24" bench/bench_output [seconds] [case: 1080:4 hw360:8 ...]
//   KE_BENCH_CASES="cam1080:4 cam360:4+map" ... bench/bench_output: those cases only
//   ... bench/bench_output 8 checkbox [recordings, 20000]: the shown folder's check box
#include <QAbstractItemModel>
#include <QApplication>
#include <QWindow>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "app/KESTRAApp.h"
#include "app/KESTRADlg.h"
#include "app/LanguageFont.h"
#include "app/ObjLayout.h"
#include "bench_card.h"
#include "bench_util.h"
#include "companion/LoopbackHttpServer.h"
#include "companion/TilePng.h"
#include "controls/ColorCStatic.h"
#include "controls/ColorListCtrl.h"
#include "controls/VxSkinButton.h"
#include "platform/ddraw.h"
#include "platform/drive.h"
#include "platform/langstring.h"
#include "platform/userlang.h"
#include "sdk/VideoCtx/VideoCtx.h"

namespace {

namespace fs = std::filesystem;
using bench::ChildResult;
using bench::Median;
using bench::ProcessCpuMs;
using bench::Run;
using bench::WallMs;

// Frames sent to the X server: a picture the video output put on the
// screen itself (from the thread that drew it), or a repaint of a top-level
// window (its paints and the flush of its back buffer) during which the
// video pane painted a picture drawn since its last paint or put.
struct SentFrames {
    CColorCStatic* pane = nullptr;
    uint64_t lastDraw = 0;
    std::atomic<uint64_t> putDraw{0};  // the draw count at the last put
    bool painted = false;
    std::atomic<int> sent{0};
    // The first sent by the GUI thread since the last ResetFirst: a select
    // presents its first frame there, while the presenting thread may still
    // put the last of the recording it leaves.
    std::atomic<double> firstSentMs{-1};
    void Sent() {
        double none = -1;
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            firstSentMs.compare_exchange_strong(none, WallMs());
        sent.fetch_add(1);
    }
    void ResetFirst() { firstSentMs.store(-1); }
    void Watch(CColorCStatic* p) {
        pane = p;
        p->Pane()->SetScreenPutObserver([this, pane = p->Pane().get()] {
            putDraw.store(pane->DrawCount());
            Sent();
        });
    }
};
SentFrames g_sent;

// With KE_BENCH_STAGES set: the paints over the timed window, by widget
// class, and the top-level repaints ("UpdateRequest").
bool g_countPaints = false;
std::map<std::string, int> g_paints;

class BenchApp : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* o, QEvent* e) override {
        const bool update = e->type() == QEvent::UpdateRequest;
        if (g_countPaints && (update || e->type() == QEvent::Paint))
            ++g_paints[update ? std::string("UpdateRequest") : std::string(o->metaObject()->className())];
        if (e->type() == QEvent::Paint && g_sent.pane && o == g_sent.pane) {
            const uint64_t d = g_sent.pane->Pane()->DrawCount();
            if (d != g_sent.lastDraw && d != g_sent.putDraw.load() && g_sent.pane->HasVideo()) {
                g_sent.lastDraw = d;
                g_sent.painted = true;
            }
        }
        const bool r = QApplication::notify(o, e);
        if (update && g_sent.painted) {
            g_sent.painted = false;
            g_sent.Sent();
        }
        return r;
    }
};

// The GUI thread runs its event loop as the viewer's does: it wakes only
// for events, so its own CPU is that of the paints and messages.
void Pump(double ms) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(ms), &loop, &QEventLoop::quit);
    loop.exec();
}

bool PumpUntil(const std::function<bool()>& done, double ms) {
    const double t0 = WallMs();
    while (!done()) {
        if (WallMs() - t0 > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// A left click as the window system delivers it: press and release on the
// row's cell.
void Click(QWidget* w, QPoint at) {
    const QPointF local(at), global(w->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

void ClickRow(CKESTRADlg& dlg, int row) {
    const QRect r = dlg.m_Grid->visualRect(dlg.m_Grid->model()->index(row, 1));
    Click(dlg.m_Grid->viewport(), r.center());
}

void ClickButton(CKESTRADlg& dlg, int id) {
    QWidget* b = dlg.Button(id);
    if (b) Click(b, b->rect().center());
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

// The reference in a process of its own, run twice there and the second
// timed: in ours it would find the allocator as our selects left it, and
// its large buffers then fault their pages in again or not (12 against 30
// ms at 1080p, from one build to the next); the second run finds its own
// freed buffers, as our select finds its decoder and converter.
double FirstFrameInOwnProcessMs(const std::string& path, int outW, int outH, const std::string& out) {
    if (!Run({"/proc/self/exe", "--first-frame", path, std::to_string(outW), std::to_string(outH), out}, std::string(), true).ok)
        return -1;
    double ms = -1;
    std::ifstream(out) >> ms;
    return ms;
}

struct Case {
    int w, h, speed;
    bool hw;               // as a camera's hardware encoder writes it
    bool camera = false;   // x264 veryfast, as a camera's software encoder writes it
    bool companions = false;  // the map (over a tile server on 127.0.0.1) and the G-sensor graph shown
    std::string Name() const {
        return std::string(hw ? "hw" : camera ? "cam" : "") + std::to_string(h) + ":" + std::to_string(speed) +
               (companions ? "+map" : "");
    }
    std::string Label() const {
        return std::string(hw ? "hw " : camera ? "camera " : "pattern ") + (h >= 1080 ? "1080p" : "360p") +
               (companions ? ", map and graph on" : "");
    }
};
const Case kCases[] = {{1920, 1080, 4, false}, {1920, 1080, 4, true}, {1920, 1080, 8, false}, {1920, 1080, 8, true},
                       {640, 360, 4, false},   {640, 360, 4, true},   {640, 360, 8, false},   {640, 360, 8, true},
                       {1920, 1080, 4, false, true}, {1920, 1080, 8, false, true}, {640, 360, 4, false, true},
                       {640, 360, 8, false, true},   {1920, 1080, 4, false, true, true}, {640, 360, 4, false, true, true},
                       {640, 360, 4, false, false, true}};

double Nominal(int speed) {
    static const double factor[9] = {5.0, 4.0, 3.0, 2.0, 1.0, 0.5, 0.33, 0.25, 0.2};
    return 30.0 / factor[std::clamp(speed, 0, 8)];
}

// The fast speeds play a recording as much longer as they are faster, so
// that every case plays for the same time on the clock and the timed
// window does not fall into the start.
double RecordingSeconds(const Case& c, double seconds) { return seconds * std::max(1.0, Nominal(c.speed) / 30.0); }

std::string Recording(const std::string& root, const Case& c, double seconds) {
    return bench::MakeCameraRecording(root, c.w, c.h, c.speed > 4 ? c.speed : 0, RecordingSeconds(c, seconds), c.hw,
                                      c.camera ? "veryfast" : "");
}

// One figure beside its reference in this round, for the summary the first
// process prints over the rounds (goal "-": shown, not a goal).
void Goal(const std::string& what, double ours, double ref, const char* unit, const char* goal) {
    const char* to = std::getenv("KE_BENCH_RESULTS");
    char line[512];
    std::snprintf(line, sizeof line, "%s\t%.3f\t%.3f\t%s\t%s\n", what.c_str(), ours, ref, unit, goal);
    if (to) std::ofstream(to, std::ios::app) << line;
}

// With KE_BENCH_STAGES set, the resident memory at each stage of a case
// goes to standard error.
void Stage(const char* what) {
    const char* to = std::getenv("KE_BENCH_STAGES");
    if (!to) return;
    std::fprintf(stderr, "STAGE %-28s rss %7.1f MiB peak %7.1f MiB\n", what, bench::StatusMiB("VmRSS:"),
                 bench::StatusMiB("VmHWM:"));
    // A path: the mappings at each stage beside it, for a breakdown.
    if (std::strlen(to) > 1) {
        std::string name = std::string(to) + "." + what;
        std::replace(name.begin(), name.end(), ' ', '_');
        std::ifstream in("/proc/self/smaps");
        std::ofstream(name) << in.rdbuf();
    }
}

int RunCase(const Case& c, double seconds, const std::string& root) {
    Stage("start");
    const std::string rec = Recording(root, c, seconds);
    if (rec.empty()) {
        std::printf("%dx%d: ffmpeg could not make the recording\n", c.w, c.h);
        return 1;
    }
    // A folder of two rows, so that a click selects another recording than
    // the one shown; no card (an empty mount table).
    const std::string base = root + "/case_" + std::to_string(c.h) + "_" + std::to_string(c.speed) + (c.hw ? "_hw" : "") +
                             (c.camera ? "_cam" : "") + (c.companions ? "_map" : "");
    const std::string folder = base + "/DCIM/100MEDIA";
    fs::create_directories(folder);
    fs::create_directories(base + "/sys");
    std::error_code ec;
    fs::copy_file(rec, folder + "/REC0001.MOV", fs::copy_options::skip_existing, ec);
    fs::copy_file(rec, folder + "/REC0002.MOV", fs::copy_options::skip_existing, ec);
    std::ofstream(base + "/mounts") << "";
    platform::SetDriveRoots(base + "/mounts", base + "/sys");
    fs::remove(base + "/Default_Folder.ini", ec);
    // The companions: the map over a tile server of this process (one grey
    // tile for every address) and the G-sensor graph.
    companiontest::LoopbackHttpServer tiles(false, [](const std::string& path, std::string* type) {
        static const std::string png = companiontest::TilePng(QColor(0x8a, 0x9a, 0x7a));
        *type = path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0 ? "image/png" : "text/html";
        return png;
    });
    if (c.companions) {
        if (!tiles.Start()) {
            std::printf("%s: no tile server\n", c.Name().c_str());
            return 1;
        }
        const std::string at = "http://127.0.0.1:" + std::to_string(tiles.Port());
        std::ofstream(base + "/Default_Folder.ini") << "[GoogleMap]\nEnable=1\nHomeUrl=" << at << "/\nTileUrl=" << at
                                                    << "/{z}/{x}/{y}.png\nTileUrl2=" << at << "/{z}/{x}/{y}.png\n"
                                                    << "[GSensor]\nEnable=1\n";
    }

    // As the viewer starts its window.
    const uint16_t lang = platform::UserDefaultLangId();
    theApp.m_wLangID = platform::HasStringTable(lang) ? lang : uint16_t{1033};
    ApplyLanguageFont(theApp.m_wLangID);
    CKESTRADlg dlg(nullptr, nullptr, base + "/Default_Folder.ini");
    theApp.m_pMainDlg = &dlg;
    Stage("dialog made");
    dlg.show();
    CColorCStatic* pane = dlg.m_VideoWnd[0];
    g_sent.Watch(pane);
    Pump(500);
    if (c.companions) {
        // The map's web view in the window: the toolkit composes it from
        // textures from then on.
        const bool composed = PumpUntil([&] {
            const QWindow* wh = dlg.windowHandle();
            return wh && wh->surfaceType() != QSurface::RasterSurface;
        }, 30000);
        if (!composed) {
            std::printf("%s: the map's web view did not come\n", c.Name().c_str());
            return 1;
        }
        Pump(1000);
    }
    Stage("window shown");
    if (dlg.OpenFolder(QString::fromStdString(folder)) != 1 || !PumpUntil([&] { return pane->HasVideo(); }, 10000)) {
        std::printf("%s: the folder did not open\n", c.Name().c_str());
        return 1;
    }
    Pump(300);
    Stage("first frame");

    // The picture's size as the video output converts it.
    const QSize client = pane->ClientSize();
    DDRect r{0, 0, client.width(), client.height()};
    FitConverterRect(&r, c.w, c.h);
    const int picW = ConverterWidth(std::min(r.Width(), c.w), platform::ScreenWidth());
    const int picH = std::min(r.Height(), c.h);

    // Play from the first row, shown since the folder opened, at the case's
    // speed (the FAST button while playing, as a user does), settle, then
    // the timed window, ending well before the recording does. The peak
    // resident memory is taken from the start of play; the select's
    // in-process reference runs only after it.
    bench::ResetPeakRss();
    ClickButton(dlg, LayoutIds::kPlay);
    for (int s = 4; s < c.speed; ++s) ClickButton(dlg, LayoutIds::kFast);
    // The timed window runs 10 s from the first recording into the second
    // (the switch inside it), ending well before the second does.
    const double recordingWallMs = RecordingSeconds(c, seconds) * 1000.0 * 30.0 / Nominal(c.speed);
    const double settle = std::min(1000.0, recordingWallMs * 0.15);
    const double window = std::min(10000.0, 2 * recordingWallMs - settle - 1500.0);
    if (window < recordingWallMs - settle) std::fprintf(stderr, "%s: the window ends before the switch\n", c.Name().c_str());
    Pump(settle);
    Stage("playing, settled");
    // With KE_BENCH_PROFILE=path, perf samples this process through the
    // timed window into path (KE_BENCH_PROFILE_SELECTS=path: through the
    // selects).
    auto startProfiler = [](const char* to, double seconds) -> pid_t {
        if (!to) return -1;
        const std::string pid = std::to_string(getpid()), secs = std::to_string(seconds);
        const char* hz = std::getenv("KE_BENCH_PROFILE_HZ");
        const pid_t child = fork();
        if (child == 0) {
            // KE_BENCH_PROFILE_FLAT=1: no call chains (the stacks' copying
            // costs the process itself a good deal).
            const char* graph = std::getenv("KE_BENCH_PROFILE_FLAT") ? "fp" : "dwarf,32768";
            execlp("perf", "perf", "record", "-q", "--call-graph", graph, "-F", hz ? hz : "499", "-p", pid.c_str(), "-o", to,
                   "--", "sleep", secs.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return child;
    };
    pid_t profiler = startProfiler(std::getenv("KE_BENCH_PROFILE"), window / 1000.0);
    const int sent0 = g_sent.sent;
    const uint64_t drawn0 = pane->Pane()->DrawCount();
    const auto threads0 = bench::ThreadsCpuMs();
    const double cpu0 = ProcessCpuMs(), w0 = WallMs();
    g_paints.clear();
    g_countPaints = std::getenv("KE_BENCH_STAGES") != nullptr;
    Pump(window);
    g_countPaints = false;
    const int shown = g_sent.sent - sent0;
    const uint64_t drawn = pane->Pane()->DrawCount() - drawn0;
    const double cpu = ProcessCpuMs() - cpu0, wall = WallMs() - w0;
    const double peakRss = bench::StatusMiB("VmHWM:");
    if (std::getenv("KE_BENCH_STAGES")) {
        // Where the time went, thread by thread (the GUI thread's id is the process's).
        for (const auto& [tid, t] : bench::ThreadsCpuMs()) {
            const auto before = threads0.find(tid);
            const double ms = t.ms - (before == threads0.end() ? 0.0 : before->second.ms);
            if (ms >= 1.0)
                std::fprintf(stderr, "thread %-16s %s %7.1f ms\n", t.name.c_str(), tid == getpid() ? "(GUI)" : "     ", ms);
        }
        for (const auto& [what, n] : g_paints) std::fprintf(stderr, "paints %-24s %6d\n", what.c_str(), n);
    }
    Stage("played");
    ClickButton(dlg, LayoutIds::kStop);
    Pump(300);
    if (profiler > 0) waitpid(profiler, nullptr, 0);

    // Select to the first frame sent, from a stopped player and from a
    // playing one (the click on another row stops the play first), beside
    // the in-process reference: taken in turns so that all three meet the
    // same load, the first round untimed (what a process sets up once at its
    // first select on both sides), then the median of five. Clicks on the
    // grid lie more than a double-click time apart.
    int row = dlg.m_FileIndx_Cur == 1 ? 2 : 1;
    auto select = [&](bool playing) {
        if (playing) {
            ClickButton(dlg, LayoutIds::kPlay);
            Pump(700);
        } else {
            Pump(500);
        }
        const int target = row;
        row = row == 1 ? 2 : 1;
        const double s0 = WallMs();
        g_sent.ResetFirst();
        ClickRow(dlg, target);
        const double clicked = WallMs();
        const bool ok = PumpUntil([&] { return g_sent.firstSentMs.load() >= 0 && dlg.m_FileIndx_Cur == target; }, 5000);
        const double sentMs = g_sent.firstSentMs.load() - s0;
        if (std::getenv("KE_BENCH_STAGES"))
            std::fprintf(stderr, "select %s: the click's handling %.1f ms, sent %.1f ms after the click\n",
                         playing ? "playing" : "stopped", clicked - s0, sentMs);
        return ok ? sentMs : -1.0;
    };
    std::vector<double> stopped, playing, refs;
    profiler = startProfiler(std::getenv("KE_BENCH_PROFILE_SELECTS"), 6 * 1.5);
    // (The fast cases' selects would be those of normal speed.)
    for (int i = 0; c.speed == 4 && i < 6; ++i) {
        const double a = select(false);
        const double b = select(true);
        const double ref = FirstFrameInOwnProcessMs(rec, picW, picH, root + "/first_frame.txt");
        if (i == 0) continue;
        stopped.push_back(a);
        playing.push_back(b);
        refs.push_back(ref);
    }
    if (profiler > 0) waitpid(profiler, nullptr, 0);
    const double selectMs = Median(stopped), playingMs = Median(playing), refSelectMs = Median(refs);
    Stage("selects done");

    // ffmpeg decoding and area-scaling to the picture's size: 10 s of the
    // recording (300 frames) on one thread, the run as a whole and less its
    // run of one frame (the process, the file's opening, the first frame);
    // for the fastest speed's limit, as many frames as were shown on two
    // threads, less its run of one.
    const std::string scale = "scale=" + std::to_string(picW) + ":" + std::to_string(picH) + ":flags=area,format=bgra";
    auto ffmpeg = [&](int threads, int frames, bool paced = false) {
        std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error", "-threads", std::to_string(threads), "-filter_threads", "1"};
        if (paced) args.push_back("-re");
        args.insert(args.end(), {"-i", rec, "-an", "-frames:v", std::to_string(frames), "-vf", scale, "-f", "null", "-"});
        return Run(args);
    };
    // A recording shorter than 10 s gives ffmpeg fewer frames: its figures
    // are carried over to 300 frames (its run of one, and 299 frames more at
    // the rate of the frames after the first).
    const int frames = std::clamp(static_cast<int>(RecordingSeconds(c, seconds) * 30.0 + 0.5), 2, 300);
    const ChildResult one = ffmpeg(1, frames), oneStart = ffmpeg(1, 1);
    auto perFrameOf = [&](const ChildResult& run) {
        return run.ok && oneStart.ok ? (run.cpuMs - oneStart.cpuMs) / (frames - 1) : 0.0;
    };
    const double perFrame = perFrameOf(one);
    const double ref10 = perFrame > 0 ? oneStart.cpuMs + perFrame * 299.0 : 0;
    const double net10 = perFrame > 0 ? perFrame * 300.0 : 0;
    // Beside it, not a goal: the same ffmpeg paced at the recording's rate
    // (-re), as a player must decode; a decoder that waits between frames
    // finds its caches cold, which costs ffmpeg itself 8 % (1080p) to 30 %
    // (360p) more per frame here.
    double paced10 = 0;
    if (c.speed == 4) {
        const double pacedPerFrame = perFrameOf(ffmpeg(1, frames, true));
        paced10 = pacedPerFrame > 0 ? oneStart.cpuMs + pacedPerFrame * 299.0 : 0;
    }
    double twoFps = 0;
    if (c.speed > 4) {
        const int n = std::max(shown, 2);
        const ChildResult two = ffmpeg(2, n), twoStart = ffmpeg(2, 1);
        const double wall = two.wallMs - twoStart.wallMs;
        twoFps = two.ok && twoStart.ok && wall > 0 ? (n - 1) * 1000.0 / wall : 0;
    }
    // mpv on the same file for as long as ours played, in a window of the
    // pane's size: its peak resident memory.
    ChildResult mpv;
    if (c.speed == 4) {
        char len[32];
        std::snprintf(len, sizeof len, "%.1f", (settle + window) / 1000.0);
        mpv = Run({"mpv", "--no-config", "--really-quiet", "--vo=x11",
                   "--geometry=" + std::to_string(client.width()) + "x" + std::to_string(client.height()), "--length=" + std::string(len),
                   rec},
                  root + "/mpv.err");
    }

    // Per 10 s of recording: 300 frames.
    const double ours10 = shown > 0 ? cpu / shown * 300.0 : 0;
    const double shownFps = shown * 1000.0 / wall;
    // Pictures drawn into the pane that no repaint showed (the GUI thread
    // was late), per second.
    if (std::getenv("KE_BENCH_STAGES"))
        std::fprintf(stderr, "drawn %.1f/s, sent %.1f/s\n", static_cast<double>(drawn) * 1000.0 / wall, shownFps);
    const double limit = c.speed > 4 ? std::min(Nominal(c.speed), twoFps > 0 ? twoFps : Nominal(c.speed)) : Nominal(c.speed);
    const double mpvMiB = mpv.maxRssMiB;
    char name[32];
    std::snprintf(name, sizeof name, "%s%dx%d sp %d%s", c.hw ? "hw " : c.camera ? "cam " : "", c.w, c.h, c.speed,
                  c.companions ? " +map" : "");
    std::printf("%-18s %4dx%-4d %8.0f %8.0f %5.2f %8.0f %5.2f %8.0f %5.2f | %7.1f %7.1f %7.1f %5.2f | %6.0f %6.0f %5.2f | %7.1f %7.1f %7.1f %5.2f %5.2f\n",
                name, picW, picH, ours10, ref10, ref10 > 0 ? ours10 / ref10 : 0.0, net10, net10 > 0 ? ours10 / net10 : 0.0,
                paced10, paced10 > 0 ? ours10 / paced10 : 0.0,
                shownFps, twoFps, limit,
                limit > 0 ? shownFps / limit : 0.0, peakRss, mpvMiB, mpvMiB > 0 ? peakRss / mpvMiB : 0.0, selectMs, playingMs,
                refSelectMs, refSelectMs > 0 && selectMs > 0 ? selectMs / refSelectMs : 0.0,
                refSelectMs > 0 && playingMs > 0 ? playingMs / refSelectMs : 0.0);
    std::fflush(stdout);

    const std::string size = c.Label();
    if (c.speed == 4) {
        Goal("CPU per 10 s, " + size + ", against ffmpeg -threads 1 paced (-re)", ours10, paced10, "ms", "<= 1.00");
        Goal("CPU per 10 s, " + size + ", against ffmpeg -threads 1", ours10, ref10, "ms", "-");
        Goal("CPU per 10 s, " + size + ", against ffmpeg less its run of one", ours10, net10, "ms", "-");
        Goal("peak resident memory, " + size + ", against mpv", peakRss, mpvMiB, "MiB", "<= 1.05");
        Goal("select to first frame sent, " + size + ", from stopped", selectMs, refSelectMs, "ms", "<= 1.20");
        Goal("select to first frame sent, " + size + ", from playing", playingMs, refSelectMs, "ms", "<= 1.20");
    } else {
        Goal("fastest speed, " + size + ": shown/s against min(150, ffmpeg -threads 2)", shownFps, limit, "fps",
             c.h >= 1080 ? ">= 0.98" : "-");
        Goal("CPU per 10 s at the fastest speed, " + size + ", against ffmpeg -threads 1", ours10, ref10, "ms", "-");
    }
    return 0;
}

// The shown folder's check box on a card of two folders, of n and of 100
// recordings (hard links of one recording whose media data are holes): a
// click on the box of the folder shown, with n recordings and with 100,
// beside a click on the shown row, which lists its folder anew. Each click
// is timed from the press to the end of the events it caused; the first
// check of a folder walks it once for its size, then five checks and
// unchecks give the medians.
int RunCheckBoxes(int n, const std::string& root) {
    const std::string card = root + "/checkbox_card";
    std::vector<uint8_t> bytes;
    if (!bench::MakeCameraRecording(root + "/one_minute.mov", &bytes)) return 1;
    const std::string first = root + "/one_minute_sparse.mov";
    if (!bench::SparseCopy(bytes, first)) return 1;
    const std::pair<const char*, int> folders[] = {{"100MEDIA", n}, {"101MEDIA", 100}};
    for (const auto& [folder, count] : folders) {
        fs::create_directories(card + "/DCIM/" + folder);
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/REC%05d.MOV", i);
            std::error_code ec;
            fs::create_hard_link(first, card + "/DCIM/" + folder + name, ec);
            if (ec) return 1;
        }
    }
    fs::create_directories(root + "/sys");
    std::ofstream(root + "/mounts") << "";
    platform::SetDriveRoots(root + "/mounts", root + "/sys");
    theApp.m_wLangID = 1033;
    CKESTRADlg dlg(nullptr, nullptr, root + "/Default_Folder.ini");
    theApp.m_pMainDlg = &dlg;
    dlg.show();
    Pump(500);
    const double t0 = WallMs();
    if (dlg.OpenFolder(QString::fromStdString(card)) != 1) return 1;
    const double openMs = WallMs() - t0;
    Pump(500);
    CColorListCtrl* list = dlg.m_FileList;
    auto box = [&](int row) {
        QStyleOptionViewItem opt;
        opt.initFrom(list);
        opt.rect = list->visualRect(list->model()->index(row, 0));
        opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        return list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, list).center();
    };
    auto rowText = [&](int row) { return list->visualRect(list->model()->index(row, 1)).center(); };
    auto timed = [&](QPoint at) {
        Pump(700);  // more than a double-click time after the last
        const double s0 = WallMs();
        Click(list->viewport(), at);
        QCoreApplication::processEvents();
        return WallMs() - s0;
    };
    struct Figures {
        double first;
        std::vector<double> on, off;
    };
    auto shownBox = [&](int row) {
        Figures f{timed(box(row)), {}, {}};
        timed(box(row));
        for (int i = 0; i < 5; ++i) {
            f.on.push_back(timed(box(row)));
            f.off.push_back(timed(box(row)));
        }
        return f;
    };
    const Figures big = shownBox(0);
    const double listBig = timed(rowText(0));  // video shown: lists it anew
    timed(rowText(1));                          // the small folder shown
    const Figures small = shownBox(1);
    auto range = [](const std::vector<double>& v) {
        char b[64];
        std::snprintf(b, sizeof b, "%.1f (%.1f-%.1f) ms", Median(v), *std::min_element(v.begin(), v.end()),
                      *std::max_element(v.begin(), v.end()));
        return std::string(b);
    };
    bench::PrintLoad("");
    std::printf("the shown folder's check box (the card of %d and 100 recordings opened in %.0f ms)\n", n, openMs);
    std::printf("%-32s %-14s %-26s %-26s\n", "shown folder of", "first check", "check, median of 5", "uncheck, median of 5");
    std::printf("%-32d %8.1f ms   %-26s %-26s\n", n, big.first, range(big.on).c_str(), range(big.off).c_str());
    std::printf("%-32d %8.1f ms   %-26s %-26s\n", 100, small.first, range(small.on).c_str(), range(small.off).c_str());
    std::printf("%-32s %8.2f      %-26.2f %-26.2f\n", "ratio", small.first > 0 ? big.first / small.first : 0.0,
                Median(small.on) > 0 ? Median(big.on) / Median(small.on) : 0.0,
                Median(small.off) > 0 ? Median(big.off) / Median(small.off) : 0.0);
    std::printf("beside them: a click on the shown row of %d (video shown: lists it anew) %.1f ms\n", n, listBig);
    return 0;
}

// Every figure over the rounds: the median and range of ours, of the
// reference and of their ratio (each round's ratio, ours and the reference
// of the same round).
void PrintSummary(const std::string& results, int rounds, const std::vector<double>& loads) {
    struct Figure {
        std::string unit, goal;
        std::vector<double> ours, ref, ratio;
    };
    std::vector<std::string> order;
    std::map<std::string, Figure> figures;
    std::ifstream in(results);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string part;
        while (std::getline(ss, part, '\t')) f.push_back(part);
        if (f.size() != 5) continue;
        if (!figures.count(f[0])) order.push_back(f[0]);
        Figure& fig = figures[f[0]];
        fig.unit = f[3];
        fig.goal = f[4];
        const double ours = std::atof(f[1].c_str()), ref = std::atof(f[2].c_str());
        if (ours > 0) fig.ours.push_back(ours);
        if (ref > 0) fig.ref.push_back(ref);
        if (ours > 0 && ref > 0) fig.ratio.push_back(ours / ref);
    }
    auto span = [](const std::vector<double>& v, const char* fmt) {
        if (v.empty()) return std::string("-");
        char b[128], lo[32], hi[32], mid[32];
        std::snprintf(mid, sizeof mid, fmt, Median(v));
        std::snprintf(lo, sizeof lo, fmt, *std::min_element(v.begin(), v.end()));
        std::snprintf(hi, sizeof hi, fmt, *std::max_element(v.begin(), v.end()));
        std::snprintf(b, sizeof b, "%s (%s-%s)", mid, lo, hi);
        return std::string(b);
    };
    std::printf("\nmedians (range) of %d rounds, load average %s at the rounds' starts\n", rounds,
                span(loads, "%.2f").c_str());
    std::printf("%-82s %-24s %-24s %-18s %s\n", "figure", "ours", "reference", "ratio", "goal");
    for (const std::string& what : order) {
        const Figure& f = figures[what];
        const char* fmt = "%.1f";
        std::printf("%-82s %-24s %-24s %-18s %s\n", what.c_str(), (span(f.ours, fmt) + " " + f.unit).c_str(),
                    (span(f.ref, fmt) + " " + f.unit).c_str(), span(f.ratio, "%.2f").c_str(), f.goal.c_str());
    }
}

// KE_BENCH_CASES (names apart by spaces) limits a run of rounds to those
// cases.
bool Chosen(const Case& c) {
    const char* only = std::getenv("KE_BENCH_CASES");
    if (!only || !*only) return true;
    std::stringstream ss(only);
    std::string name;
    while (ss >> name)
        if (name == c.Name()) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--first-frame") == 0) {
        // The allocator keeps what the first run freed (its large blocks
        // would otherwise go back to the system and fault in again, 12
        // against 35 ms at 1080p here), so that the second finds it warm.
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 512 << 20);
        FirstFrameReferenceMs(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
        const double ms = FirstFrameReferenceMs(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
        std::ofstream(argv[5]) << ms << "\n";
        return ms > 0 ? 0 : 1;
    }
    if (!std::getenv("DISPLAY")) {
        std::printf("no X display: run under xvfb-run\n");
        return 0;
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 8.0;  // length of each recording
    const std::string only = argc > 2 ? argv[2] : "";

    if (only.empty()) {
        // Each case in a process of its own, on the recordings made here once.
        char tmpl[] = "/tmp/ke_bench_output_XXXXXX";
        const char* tmp = mkdtemp(tmpl);
        if (!tmp) return 1;
        const std::string root = tmp;
        int cpus = 0;
        const std::string allowed = bench::AllowedCpus(&cpus);
        bench::PrintLoad("at start");
        std::printf("processors %s (%d of %ld)\n", allowed.c_str(), cpus, sysconf(_SC_NPROCESSORS_ONLN));
        for (const Case& c : kCases)
            if (Chosen(c)) Recording(root, c, seconds);
        const char* roundsEnv = std::getenv("KE_BENCH_ROUNDS");
        const int rounds = std::max(1, roundsEnv ? std::atoi(roundsEnv) : 5);
        const std::string results = root + "/results.txt";
        setenv("KE_BENCH_ROOT", root.c_str(), 1);
        setenv("KE_BENCH_RESULTS", results.c_str(), 1);
        std::printf("%d rounds, each case ours then its references\n", rounds);
        std::printf("%-18s %9s %8s %8s %5s %8s %5s %8s %5s | %7s %7s %7s %5s | %6s %6s %5s | %7s %7s %7s %5s %5s\n", "case",
                    "picture", "cpu/10s", "ffmpeg1", "ratio", "net", "ratio", "paced", "ratio", "shown/s", "ffmpeg2", "limit", "ratio", "RSS",
                    "mpv", "ratio", "select", "playing", "ref", "ratio", "ratio");
        std::fflush(stdout);
        // The player's trace goes to each case's standard error, kept beside
        // the recordings until the end of the run.
        std::vector<double> loads;
        for (int round = 1; round <= rounds; ++round) {
            double load[3] = {0, 0, 0};
            getloadavg(load, 3);
            loads.push_back(load[0]);
            std::printf("round %d, load average %.2f %.2f %.2f\n", round, load[0], load[1], load[2]);
            std::fflush(stdout);
            for (const Case& c : kCases)
                if (Chosen(c)) Run({"/proc/self/exe", std::to_string(seconds), c.Name()}, root + "/" + c.Name() + ".err");
        }
        bench::PrintLoad("at end");
        PrintSummary(results, rounds, loads);
        std::error_code ec;
        fs::remove_all(root, ec);
        return 0;
    }

    const bool boxes = only == "checkbox";
    const Case* chosen = nullptr;
    for (const Case& c : kCases)
        if (c.Name() == only) chosen = &c;
    if (!chosen && !boxes) {
        std::printf("no case %s (1080:4, 1080:8, 360:4, 360:8, each with hw or cam before it; cam1080:4+map, cam360:4+map, "
                    "360:4+map)\n",
                    only.c_str());
        return 1;
    }
    if (!std::getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("KE_NO_MESSAGE_BOXES", "1");
    BenchApp app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestra"));
    std::string root;
    const char* given = std::getenv("KE_BENCH_ROOT");
    char tmpl[] = "/tmp/ke_bench_output_XXXXXX";
    if (given) {
        root = given;
    } else {
        const char* tmp = mkdtemp(tmpl);
        if (!tmp) return 1;
        root = tmp;
    }
    const int rc = boxes ? RunCheckBoxes(argc > 3 ? std::atoi(argv[3]) : 20000, root) : RunCase(*chosen, seconds, root);
    if (!given) {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    return rc;
}
