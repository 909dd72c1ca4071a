// Cost of a thumbnail: one recording's first frame decoded off screen and
// area-scaled to a cell of a 16-cell page (KE_GetFirstFrame), printed beside
// ffmpeg decoding and scaling the first frame of the same file (sound left
// out, as ours reads none). The H.264 recordings are the camera-like ones
// the video output benchmark plays (1080p at 12 Mb/s, 360p at 2 Mb/s, a key
// frame a second, 8 kHz sound); the MJPEG one is ffmpeg's default-quality
// test pattern. ffmpeg is a
// fresh process each time, so its start-up (a null source, one frame) is
// timed too and taken off its figure; the ratio uses that net figure. As a
// tighter reference, the same decode and scale through libav* in this
// process. Then a
// whole page of 16 through the thumbnail cache's two workers, as the window
// asks for it.
//
//   bench_thumbnail [repeats]     (default 5; the median is printed)
#include <QCoreApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "app/ThumbnailPage.h"
#include "bench_util.h"
#include "app/ThumbnailWorker.h"
#include "fixtures/mov_builder.h"
#include "sdk/KESDK.h"

namespace {

constexpr int kPerPage = 16;

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Kind {
    const char* name;
    movfix::MovSpec spec;
    std::vector<std::string> files;
    bool camera = false;  // the video output benchmark's camera-like recording
};

// ffmpeg's wall time for one run, in ms; negative when it failed.
double TimeFfmpeg(const std::vector<std::string>& args) {
    const auto t0 = Clock::now();
    const int rc = movfix::Run(args);
    const auto t1 = Clock::now();
    return rc == 0 ? Ms(t1 - t0) : -1;
}

std::vector<std::string> FfmpegFirstFrame(const std::string& file, int w, int h) {
    return {"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-an", "-frames:v", "1",
            "-vf",    "scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=area",
            "-f",     "null", "-"};
}

const std::vector<std::string> kFfmpegStartUp = {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                                 "nullsrc", "-frames:v", "1", "-f", "null", "-"};

// The same work done in this process with libavformat, libavcodec and
// libswscale directly (no process start, no stream probing): the floor our
// figure is measured against. 0 on success.
int LibavFirstFrame(const std::string& file, int w, int h, std::vector<uint32_t>* out) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return -1;
    int rc = -1;
    const int vs = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = vs >= 0 ? avcodec_find_decoder(fmt->streams[vs]->codecpar->codec_id) : nullptr;
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (ctx && avcodec_parameters_to_context(ctx, fmt->streams[vs]->codecpar) >= 0 &&
        avcodec_open2(ctx, codec, nullptr) >= 0) {
        bool got = false;
        while (!got && av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == vs && avcodec_send_packet(ctx, pkt) >= 0)
                got = avcodec_receive_frame(ctx, frame) >= 0;
            av_packet_unref(pkt);
        }
        if (!got && avcodec_send_packet(ctx, nullptr) >= 0) got = avcodec_receive_frame(ctx, frame) >= 0;
        if (got) {
            SwsContext* sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), w, h,
                                             AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr);
            if (sws) {
                out->assign(size_t(w) * size_t(h), 0);
                uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(out->data()), nullptr, nullptr, nullptr};
                int stride[4] = {w * 4, 0, 0, 0};
                if (sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride) == h) rc = 0;
                sws_freeContext(sws);
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return rc;
}

// One page of 16 through the cache: asked at once, timed until the last
// picture has come back on this thread's event queue.
double TimePage(const std::vector<std::string>& files, QSize cell, int* made) {
    QObject receiver;
    CThumbnailCache cache(2);
    int done = 0;
    *made = 0;
    cache.SetReceiver(&receiver, [&](const CThumbnailCache::Request&, const QImage& img) {
        ++done;
        if (!img.isNull()) ++*made;
    });
    std::vector<CThumbnailCache::Request> page;
    for (const auto& f : files) page.push_back({QString::fromStdString(f).toStdU16String(), false, 4, cell});
    const auto t0 = Clock::now();
    cache.Ask(page);
    while (done < int(page.size())) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return Ms(Clock::now() - t0);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bench::PrintLoad("at the start");
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (movfix::Run({"ffmpeg", "-version"}) != 0) {
        std::fprintf(stderr, "bench_thumbnail: no ffmpeg\n");
        return 1;
    }
    const std::string dir = movfix::MakeTempDir("bench_thumbnail");
    if (dir.empty()) return 1;

    // The window's pane of a 16-cell page: 4 columns of square cells, 4 rows.
    const thumbs::PageGeometry g = thumbs::PageGeometry::Of(640, 640);
    const QSize cell = g.PictureRect(0, thumbs::VideoPictureHeight(g.cell, 1)).size();

    std::vector<Kind> kinds;
    auto add = [&](const char* name, int w, int h, movfix::Video v, bool camera) {
        Kind k{name, {}, {}};
        k.spec.seconds = 3;
        k.spec.width = w;
        k.spec.height = h;
        k.spec.video = v;
        k.spec.gop = 30;
        k.spec.audio = movfix::Audio::Sowt;
        k.camera = camera;
        kinds.push_back(k);
    };
    add("H.264 1920x1080", 1920, 1080, movfix::Video::H264, true);
    add("H.264 640x360", 640, 360, movfix::Video::H264, true);
    add("MJPEG 1280x720", 1280, 720, movfix::Video::MJPEG, false);

    // One recording per kind made by ffmpeg, copied to the page's 16 names
    // (the test source gives the same pictures every time anyway).
    for (size_t i = 0; i < kinds.size(); ++i) {
        const std::string first = dir + "/K" + std::to_string(i) + "_00.MOV";
        std::string err;
        if (kinds[i].camera) {
            const std::string made = bench::MakeCameraRecording(dir, kinds[i].spec.width, kinds[i].spec.height, 0, 3.0);
            std::error_code ec;
            if (made.empty() || !std::filesystem::copy_file(made, first, ec)) err = "ffmpeg could not make it";
        } else if (!movfix::MakeMov(first, kinds[i].spec, &err)) {
            err = err.empty() ? "ffmpeg could not make it" : err;
        }
        if (!err.empty()) {
            std::fprintf(stderr, "bench_thumbnail: %s: %s\n", kinds[i].name, err.c_str());
            movfix::RemoveTree(dir);
            return 1;
        }
        kinds[i].files.push_back(first);
        for (int n = 1; n < kPerPage; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "/K%zu_%02d.MOV", i, n);
            std::filesystem::copy_file(first, dir + name, std::filesystem::copy_options::overwrite_existing);
            kinds[i].files.push_back(dir + name);
        }
    }

    // ffmpeg's own start-up and teardown, with no file to read.
    std::vector<double> startUp;
    for (int r = 0; r < repeats * 4; ++r) startUp.push_back(TimeFfmpeg(kFfmpegStartUp));
    const double ffStart = Median(startUp);

    std::printf("thumbnail %dx%d (cell %d of a 640x640 pane, %d per page), median of %d runs\n", cell.width(),
                cell.height(), g.cell, g.perPage, repeats);
    std::printf("ffmpeg start-up (lavfi nullsrc, 1 frame): %.2f ms, subtracted from ffmpeg's figures below\n",
                ffStart);
    std::printf("%-17s %9s %10s %14s %7s %9s %7s %10s %12s\n", "kind", "ours ms", "ffmpeg ms", "ffmpeg-net ms",
                "ratio", "libav ms", "ratio", "page16 ms", "page16/cell");
    int failures = 0;
    for (const Kind& k : kinds) {
        std::vector<double> ours, theirs, libav;
        for (int r = 0; r < repeats; ++r) {
            for (const auto& f : k.files) {
                std::vector<uint32_t> px;
                const auto t0 = Clock::now();
                const int rc = KE_GetFirstFrame(QString::fromStdString(f).toStdU16String(), 4, cell.width(),
                                                cell.height(), &px);
                const auto t1 = Clock::now();
                if (rc != 0) ++failures;
                ours.push_back(Ms(t1 - t0));
                std::vector<uint32_t> ref;
                const auto t2 = Clock::now();
                if (LibavFirstFrame(f, cell.width(), cell.height(), &ref) != 0) ++failures;
                libav.push_back(Ms(Clock::now() - t2));
            }
            // ffmpeg on a few of the same files (each run is a process).
            for (int n = 0; n < 4; ++n) {
                const double t = TimeFfmpeg(FfmpegFirstFrame(k.files[size_t(n)], cell.width(), cell.height()));
                if (t < 0) ++failures;
                theirs.push_back(t);
            }
        }
        std::vector<double> pages;
        int made = 0;
        for (int r = 0; r < repeats; ++r) pages.push_back(TimePage(k.files, cell, &made));
        if (made != kPerPage) ++failures;
        const double o = Median(ours), t = Median(theirs), l = Median(libav), p = Median(pages);
        // On a loaded machine the start-up can come out above a run: no ratio then.
        const double net = t - ffStart;
        char ratio[32] = "-";
        if (net > 0) std::snprintf(ratio, sizeof ratio, "%.3f", o / net);
        std::printf("%-17s %9.2f %10.2f %14.2f %7s %9.2f %7.2f %10.2f %12.2f\n", k.name, o, t, std::max(net, 0.0),
                    ratio, l, o / std::max(l, 0.001), p, p / kPerPage);
    }
    std::printf("ratios = ours / (ffmpeg - start-up) and ours / libav in process; page16: 16 cells through the cache's 2 workers\n");
    bench::PrintLoad("at the end");
    movfix::RemoveTree(dir);
    if (failures) std::fprintf(stderr, "bench_thumbnail: %d runs gave no picture\n", failures);
    return failures ? 1 : 0;
}
