// The controller's per-frame texts and snapshots, driven as the video
// output drives them: a real off-screen surface with its device context and
// pictures that libavcodec decoded from frames that ffmpeg made. Names,
// message and label as drawn, the turned view, and the written JPEGs as
// exiftool, exiv2 and ffmpeg read them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>
#include <map>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "sdk/KECtrl.h"
#include "sdk/VideoCtx/FrameQueue.h"
#include "sdk/VideoCtx/VideoCtx.h"
#include "fixtures/mov_builder.h"
#include "platform/ddraw.h"
#include "platform/textconv.h"
#include "platform/trace.h"
#include "video/video_test_util.h"

using namespace platform;
using movfix::Bytes;

namespace {

// 2024-03-15 10:30:00 UTC, 19:30:00 in the test's zone (UTC+9).
constexpr int64_t kT0 = 1710498600;

// A picture as the video output has it after decoding.
struct Picture {
    AVFrame* frame = nullptr;
    std::vector<uint8_t> bytes;  // the encoded frame the picture came from
    ~Picture() { av_frame_free(&frame); }
};

bool Decode(const std::string& path, AVCodecID id, Picture* out) {
    if (!movfix::ReadFile(path, &out->bytes) || out->bytes.empty()) return false;
    const AVCodec* c = avcodec_find_decoder(id);
    AVCodecContext* ctx = avcodec_alloc_context3(c);
    ctx->thread_count = 1;
    bool ok = avcodec_open2(ctx, c, nullptr) == 0;
    AVPacket* pkt = av_packet_alloc();
    out->frame = av_frame_alloc();
    if (ok && av_new_packet(pkt, static_cast<int>(out->bytes.size())) == 0) {
        std::memcpy(pkt->data, out->bytes.data(), out->bytes.size());
        ok = avcodec_send_packet(ctx, pkt) == 0;
        avcodec_send_packet(ctx, nullptr);
        ok = ok && avcodec_receive_frame(ctx, out->frame) == 0;
    } else {
        ok = false;
    }
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return ok;
}

// The channel's off-screen surface: a w x h XRGB surface that holds the
// converted picture at its origin.
class Surface {
public:
    Surface(int w, int h) : w_(w), h_(h) {
        DirectDraw::Create(nullptr, false, &dd_);
        DDSurfaceDesc d;
        d.hasSize = true;
        d.width = w;
        d.height = h;
        d.hasPixelFormat = true;
        d.format = DDPixelFormat::XRGB32;
        d.caps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
        dd_->CreateSurface(d, &s_);
    }
    DDSurface* Get() { return s_.get(); }
    void Black() { s_->ColorFill(0); }
    // The picture converted into the surface, as the video output does.
    void Paint(const AVFrame* pic) {
        uint8_t* mem;
        int32_t pitch, bpp;
        ASSERT_EQ(s_->Lock(&mem, &pitch, &bpp), DD_OK);
        SwsContext* sws = sws_getContext(pic->width, pic->height, static_cast<AVPixelFormat>(pic->format), w_, h_,
                                         AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr);
        uint8_t* dst[4] = {mem, nullptr, nullptr, nullptr};
        int stride[4] = {pitch, 0, 0, 0};
        sws_scale(sws, pic->data, pic->linesize, 0, pic->height, dst, stride);
        sws_freeContext(sws);
        s_->Unlock();
    }
    QImage Image() {
        uint8_t* mem;
        int32_t pitch, bpp;
        if (s_->Lock(&mem, &pitch, &bpp) != DD_OK) return QImage();
        QImage img = QImage(mem, w_, h_, pitch, QImage::Format_RGB32).copy();
        s_->Unlock();
        return img;
    }

private:
    int w_, h_;
    std::unique_ptr<DirectDraw> dd_;
    std::unique_ptr<DDSurface> s_;
};

bool Green(QRgb p) { return qRed(p) == 0 && qGreen(p) == 255 && qBlue(p) == 0; }

// Pure green pixels inside [x0, x1) x [y0, y1).
int CountGreen(const QImage& img, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(img.height(), y1); ++y)
        for (int x = std::max(0, x0); x < std::min(img.width(), x1); ++x)
            if (Green(img.pixel(x, y))) ++n;
    return n;
}

// The bounding box of the pure green pixels (left, top, right, bottom
// inclusive); all -1 when there are none.
struct Box {
    int l = -1, t = -1, r = -1, b = -1;
};
Box GreenBox(const QImage& img) {
    Box bx;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (Green(img.pixel(x, y))) {
                if (bx.l < 0 || x < bx.l) bx.l = x;
                if (bx.t < 0) bx.t = y;
                if (x > bx.r) bx.r = x;
                bx.b = y;
            }
    return bx;
}

// Pure black pixels inside [x0, x1) x [y0, y1): on a white surface, the
// text's outline.
int CountBlack(const QImage& img, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(img.height(), y1); ++y)
        for (int x = std::max(0, x0); x < std::min(img.width(), x1); ++x)
            if (img.pixel(x, y) == qRgb(0, 0, 0)) ++n;
    return n;
}

std::u16string W(const std::string& s) { return Utf8ToWide(s); }
std::string U(const std::u16string& s) { return WideToUtf8(s); }
bool Exists(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}
int FileCount(const std::string& dir) {
    std::string out;
    vtest::RunAll({"find", dir, "-type", "f"}, &out);
    int n = 0;
    for (char c : out)
        if (c == '\n') ++n;
    return n;
}

// Traced lines while it lives.
class TraceCapture {
public:
    TraceCapture() {
        SetTraceSink([this](std::string_view l) {
            std::lock_guard<std::mutex> lk(m);
            text.append(l);
        });
    }
    ~TraceCapture() { SetTraceSink(nullptr); }
    std::string Text() {
        std::lock_guard<std::mutex> lk(m);
        return text;
    }

private:
    std::mutex m;
    std::string text;
};

class Overlay : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Local time is UTC+9 whatever the machine or the caller's TZ (a zone
        // without a database entry), and no display is needed.
        setenv("TZ", "JST-9", 1);
        tzset();
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        vtest::GuiApp();
        fix = movfix::MakeTempDir("overlay-fix");
        ASSERT_FALSE(fix.empty());
        // The library's debug log goes to a folder of the run's own when the
        // caller names none.
        setenv("XDG_STATE_HOME", (fix + "/state").c_str(), 0);
        auto h264 = [](const std::string& size, const std::string& path) {
            return movfix::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25",
                                "-frames:v", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "h264", path});
        };
        ASSERT_EQ(h264("640x480", fix + "/vga.h264"), 0);
        ASSERT_EQ(h264("320x240", fix + "/qvga.h264"), 0);
        ASSERT_EQ(h264("1280x720", fix + "/hd.h264"), 0);
        // No pure green anywhere in it, so that drawn text is easy to find.
        ASSERT_EQ(movfix::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:size=640x480:rate=25",
                               "-frames:v", "1", "-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-f", "image2", fix + "/gray.jpg"}),
                  0);
        ASSERT_TRUE(movfix::ReadFile(fix + "/gray.jpg", &gray));
        ASSERT_EQ(movfix::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v",
                               "1", "-c:v", "mjpeg", "-pix_fmt", "yuvj422p", "-q:v", "2", "-f", "image2",
                               fix + "/vga422.jpg"}),
                  0);
        vga = new Picture;
        qvga = new Picture;
        hd = new Picture;
        mjpeg422 = new Picture;
        ASSERT_TRUE(Decode(fix + "/vga.h264", AV_CODEC_ID_H264, vga));
        ASSERT_TRUE(Decode(fix + "/qvga.h264", AV_CODEC_ID_H264, qvga));
        ASSERT_TRUE(Decode(fix + "/hd.h264", AV_CODEC_ID_H264, hd));
        ASSERT_TRUE(Decode(fix + "/vga422.jpg", AV_CODEC_ID_MJPEG, mjpeg422));
        ASSERT_EQ(vga->frame->format, AV_PIX_FMT_YUV420P);
        ASSERT_EQ(mjpeg422->frame->format, AV_PIX_FMT_YUVJ422P);
    }
    static void TearDownTestSuite() {
        delete vga;
        delete qvga;
        delete hd;
        delete mjpeg422;
        movfix::RemoveTree(fix);
    }
    void SetUp() override {
        dir = movfix::MakeTempDir("overlay");
        ASSERT_FALSE(dir.empty());
        ctrl = std::make_unique<KECtrl>();
    }
    void TearDown() override {
        ctrl.reset();
        movfix::RemoveTree(dir);
    }

    _frame_t Frame(const Picture& p, int64_t time, int32_t frameNo = 5) {
        _frame_t f;
        f.data = const_cast<uint8_t*>(p.bytes.data());
        f.fsize = static_cast<int32_t>(p.bytes.size());
        f.ftype = FT_H264;
        f.time = time;
        f.frame_no = frameNo;
        f.gps_state = FRAME_GPS_UNMATCHED;
        return f;
    }
    // What the surface holds before the overlay: the converted picture, or
    // a plain colour that makes the drawn text easy to find.
    enum class Fill { Black, White, Picture };
    // One presented frame: the surface filled, then the controller's
    // overlay, as the video output does it.
    QImage Present(const Picture& p, const _frame_t& f, int32_t speedCode, Fill fill = Fill::Black) {
        const int w = p.frame->width, h = p.frame->height;
        if (!surface || surfaceW != w || surfaceH != h) {
            surface = std::make_unique<Surface>(w, h);
            surfaceW = w;
            surfaceH = h;
        }
        if (fill == Fill::Picture)
            surface->Paint(p.frame);
        else
            surface->Get()->ColorFill(fill == Fill::White ? 0xFFFFFFu : 0u);
        ctrl->SetSourceSize(w, h);
        ctrl->SetOutputSize(w, h);
        {
            std::unique_ptr<SurfaceDC> dc = surface->Get()->GetDC();
            EXPECT_TRUE(dc);
            if (dc) ctrl->DrawFrameOverlay(1, dc.get(), f, speedCode, w, h, p.frame);
        }
        return surface->Image();
    }
    // exiftool's view of a file as JSON.
    // One run for many files (exiftool is slow to start); by file name.
    std::map<std::string, QJsonObject> Exif(const std::vector<std::string>& paths) {
        std::vector<std::string> argv = {"exiftool", "-q", "-j", "-n", "-GPS:all", "-Composite:GPSLatitude",
                                         "-Composite:GPSLongitude", "-File:ImageWidth", "-File:ImageHeight",
                                         "-Warning", "-Error"};
        argv.insert(argv.end(), paths.begin(), paths.end());
        std::string out;
        EXPECT_EQ(vtest::RunAll(argv, &out), 0) << out;
        std::map<std::string, QJsonObject> m;
        QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out));
        for (const auto& v : doc.array()) {
            QJsonObject o = v.toObject();
            m[o.value("SourceFile").toString().toStdString()] = o;
        }
        EXPECT_EQ(m.size(), paths.size()) << out;
        return m;
    }
    // The size the file decodes to ("WxH"), with any decoding complaint.
    std::string DecodedSize(const std::string& path) {
        std::string out;
        vtest::RunAll({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                       "stream=width,height,nb_read_frames", "-of", "csv=p=0:s=x", path},
                      &out);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        // One decoded frame and nothing else said.
        if (out.size() > 2 && out.compare(out.size() - 2, 2, "x1") == 0) return out.substr(0, out.size() - 2);
        return "error: " + out;
    }
    // PSNR (luma, dB) of a snapshot against the picture it was taken from.
    double Psnr(const std::string& snap, const std::string& source) {
        std::string out;
        vtest::RunAll({"ffmpeg", "-v", "info", "-i", snap, "-i", source, "-lavfi",
                       "[0:v]format=yuv444p[a];[1:v]format=yuv444p[b];[a][b]psnr", "-f", "null", "-"},
                      &out);
        size_t p = out.find("PSNR y:");
        return p == std::string::npos ? 0.0 : std::atof(out.c_str() + p + 7);
    }
    void SavePng(const QImage& img, const std::string& name) {
        const char* b = std::getenv("KE_BUILD_DIR");
        if (b && *b) img.save(QString::fromStdString(std::string(b) + "/" + name));
    }

    static std::string fix;
    static Picture *vga, *qvga, *hd, *mjpeg422;
    static Bytes gray;
    std::string dir;
    std::unique_ptr<KECtrl> ctrl;
    std::unique_ptr<Surface> surface;
    int surfaceW = 0, surfaceH = 0;
};
std::string Overlay::fix;
Picture* Overlay::vga = nullptr;
Picture* Overlay::qvga = nullptr;
Picture* Overlay::hd = nullptr;
Picture* Overlay::mjpeg422 = nullptr;
Bytes Overlay::gray;

TEST_F(Overlay, AutomaticNamesCountWithinASecondAndNeverReplaceAFile) {
    ASSERT_TRUE(TextRenderingAvailable());
    const std::string prefix = dir + "/";
    // A file of a later second is already there from an earlier session.
    ASSERT_TRUE(movfix::WriteFile(prefix + "20240315-19-30-02.jpg", {'k', 'e', 'e', 'p'}));

    struct Step {
        int64_t time;
        std::string name;
    } steps[] = {
        {kT0, "20240315-19-30-00.jpg"},
        {kT0, "20240315-19-30-00-1.jpg"},  // same second: counter 1
        {kT0, "20240315-19-30-00-2.jpg"},
        {kT0 + 1, "20240315-19-30-01.jpg"},  // a new second restarts
        {kT0, "20240315-19-30-00-3.jpg"},    // back to a used second: the next free counter
        {kT0 + 2, "20240315-19-30-02-1.jpg"},  // the old file stays
    };
    for (const Step& s : steps) {
        ASSERT_EQ(ctrl->RequestSnapshot(true, 0, 0xFF00, W(prefix)), 1);
        EXPECT_TRUE(ctrl->SnapshotPending(1));
        Present(*vga, Frame(*vga, s.time), 1);
        EXPECT_FALSE(ctrl->SnapshotPending(1)) << s.name;
        EXPECT_TRUE(Exists(prefix + s.name)) << s.name;
        EXPECT_EQ(U(KECtrl::LastSnapshotName()), prefix + s.name);
        EXPECT_EQ(DecodedSize(prefix + s.name), "640x480") << s.name;
    }
    Bytes kept;
    ASSERT_TRUE(movfix::ReadFile(prefix + "20240315-19-30-02.jpg", &kept));
    EXPECT_EQ(kept, (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(FileCount(dir), 7);
}

TEST_F(Overlay, ExplicitNames) {
    struct Case {
        std::string given, written;
    } cases[] = {
        {"shot", "shot.jpg"},
        {"shot.jpg", "shot.jpg"},
        {"a.jpg.bak", "a.jpg.bak"},  // contains the extension: unchanged
        {"Trip.JPG", "Trip.JPG.jpg"},  // the test is case-sensitive
    };
    for (const Case& c : cases) {
        const std::string given = dir + "/" + c.given, written = dir + "/" + c.written;
        ASSERT_EQ(ctrl->RequestSnapshot(false, 0, 255, W(given)), 1);
        QImage img = Present(*vga, Frame(*vga, kT0), 1);
        EXPECT_TRUE(Exists(written)) << c.given;
        EXPECT_EQ(U(KECtrl::LastSnapshotName()), written);
        EXPECT_EQ(DecodedSize(written), "640x480") << c.given;
        // An explicit name shows no message.
        EXPECT_EQ(CountGreen(img, 0, 0, 640, 480), 0) << c.given;
    }
    // The application asked the user before it names an existing file.
    struct stat before;
    ASSERT_EQ(::stat((dir + "/shot.jpg").c_str(), &before), 0);
    ASSERT_TRUE(movfix::WriteFile(dir + "/shot.jpg", {'o', 'l', 'd'}));
    ASSERT_EQ(ctrl->RequestSnapshot(false, 0, 255, W(dir + "/shot.jpg")), 1);
    Present(*vga, Frame(*vga, kT0), 1);
    EXPECT_EQ(DecodedSize(dir + "/shot.jpg"), "640x480");
}

TEST_F(Overlay, EmptyNameIsRefused) {
    EXPECT_EQ(ctrl->RequestSnapshot(true, 0, 0xFF00, u""), 0);
    EXPECT_EQ(ctrl->RequestSnapshot(false, 0, 255, u""), 0);
    EXPECT_FALSE(ctrl->SnapshotPending(0));
    EXPECT_FALSE(ctrl->SnapshotPending(1));
    Present(*vga, Frame(*vga, kT0), 1);
    EXPECT_EQ(FileCount(dir), 0);
}

TEST_F(Overlay, SpeedLabelByCodeAndPlace) {
    ASSERT_TRUE(TextRenderingAvailable());
    struct Case {
        Picture* pic;
        int32_t code;
        int32_t half;
        bool abort;
        bool drawn;
        int x;  // where the label's cell starts
        int y;
    } cases[] = {
        {vga, 1, 0, false, false, 0, 0},  // normal speed: none
        {vga, 0, 0, false, false, 0, 0},
        {vga, 6, 0, false, true, 580, 16},  // "X1/2"
        {vga, 2, 0, false, true, 580, 16},
        {vga, 9, 0, false, true, 580, 16},
        {vga, 6, 1, false, true, 260, 16},  // left half: output width / 2 - 60
        {vga, 6, 0, true, false, 0, 0},     // aborted: none
        {qvga, 6, 0, false, true, 260, 4},  // below 640 x 480: y 4
        {hd, 3, 0, false, true, 1220, 16},
    };
    for (const Case& c : cases) {
        ctrl->SetFrameHalf(c.half);
        ctrl->SetAbort(c.abort);
        QImage img = Present(*c.pic, Frame(*c.pic, kT0), c.code);
        Box bx = GreenBox(img);
        const std::string what = "code " + std::to_string(c.code) + " half " + std::to_string(c.half);
        if (!c.drawn) {
            EXPECT_EQ(bx.l, -1) << what;
            continue;
        }
        ASSERT_NE(bx.l, -1) << what;
        // The glyphs lie inside the 60 pixels given to the label, below y.
        EXPECT_GE(bx.l, c.x) << what;
        EXPECT_LT(bx.r, c.x + 60) << what;
        EXPECT_GE(bx.t, c.y) << what;
        EXPECT_LT(bx.b, c.y + 26) << what;
        EXPECT_GT(CountGreen(img, c.x, c.y, c.x + 60, c.y + 26), 30) << what;
        // On white, the outline shows: black around green.
        QImage onWhite = Present(*c.pic, Frame(*c.pic, kT0), c.code, Fill::White);
        EXPECT_GT(CountGreen(onWhite, c.x, c.y, c.x + 60, c.y + 26), 30) << what;
        EXPECT_GT(CountBlack(onWhite, c.x - 1, c.y - 1, c.x + 61, c.y + 27), 30) << what;
        EXPECT_EQ(CountBlack(onWhite, 0, c.y + 30, c.pic->frame->width, c.pic->frame->height), 0) << what;
    }
    ctrl->SetAbort(false);
    ctrl->SetFrameHalf(0);
    // "X1/2" is wider than "X2".
    Box wide = GreenBox(Present(*vga, Frame(*vga, kT0), 6));
    Box narrow = GreenBox(Present(*vga, Frame(*vga, kT0), 2));
    EXPECT_GT(wide.r - wide.l, narrow.r - narrow.l + 10);
    SavePng(Present(*vga, Frame(*vga, kT0), 6, Fill::Picture), "overlay-speed-x1_2.png");
}

TEST_F(Overlay, MessageShownOn61FramesThenGone) {
    ASSERT_TRUE(TextRenderingAvailable());
    ASSERT_EQ(ctrl->RequestSnapshot(true, 0, 0xFF00, W(dir + "/")), 1);
    // Message area: the name at (20, 20), "file save ok" at (20, 48).
    auto message = [](const QImage& img) { return CountGreen(img, 0, 0, 500, 90); };
    QImage first = Present(*vga, Frame(*vga, kT0 + 100), 1);
    ASSERT_GT(message(first), 100);
    Box bx = GreenBox(first);
    EXPECT_GE(bx.l, 20);
    EXPECT_GE(bx.t, 20);
    EXPECT_LT(bx.b, 48 + 30);
    EXPECT_GT(message(Present(*vga, Frame(*vga, kT0 + 100), 6)), 100);
    SavePng(Present(*vga, Frame(*vga, kT0 + 100), 6, Fill::Picture), "overlay-message.png");
    for (int i = 4; i <= 61; ++i) EXPECT_GT(message(Present(*vga, Frame(*vga, kT0 + 100), 1)), 100) << "frame " << i;
    EXPECT_EQ(message(Present(*vga, Frame(*vga, kT0 + 100), 1)), 0);
    EXPECT_EQ(message(Present(*vga, Frame(*vga, kT0 + 100), 1)), 0);

    // Opening a file ends a message that is showing.
    ASSERT_EQ(ctrl->RequestSnapshot(true, 0, 0xFF00, W(dir + "/")), 1);
    EXPECT_GT(message(Present(*vga, Frame(*vga, kT0 + 101), 1)), 100);
    ctrl->ClearOverlayMessage();
    EXPECT_EQ(message(Present(*vga, Frame(*vga, kT0 + 101), 1)), 0);
}

TEST_F(Overlay, LongNamesAreCutAndLargePicturesUseTheLargerFont) {
    ASSERT_TRUE(TextRenderingAvailable());
    // A prefix long enough that the name is cut at 34 characters.
    std::string longDir = dir + "/a-folder-with-a-rather-long-name";
    ASSERT_EQ(::mkdir(longDir.c_str(), 0700), 0);
    ASSERT_EQ(ctrl->RequestSnapshot(true, 0, 0xFF00, W(longDir + "/")), 1);
    QImage small = Present(*vga, Frame(*vga, kT0 + 200), 1);
    Box s = GreenBox(small);
    ASSERT_NE(s.l, -1);
    EXPECT_GT(KECtrl::LastSnapshotName().size(), 35u);
    ctrl->ClearOverlayMessage();

    ASSERT_EQ(ctrl->RequestSnapshot(true, 0, 0xFF00, W(longDir + "/")), 1);
    QImage large = Present(*hd, Frame(*hd, kT0 + 201), 1);
    Box l = GreenBox(large);
    ASSERT_NE(l.l, -1);
    // 28 points instead of 19.6: taller and wider; the second line at 60.
    EXPECT_GT(l.b - l.t, s.b - s.t + 8);
    EXPECT_GT(l.r - l.l, s.r - s.l + 50);
    EXPECT_GT(CountGreen(large, 20, 60, 400, 100), 50);
    // 34 characters and "..": the text ends well inside a 640-wide picture.
    EXPECT_LT(s.r, 600);
    SavePng(Present(*hd, Frame(*hd, kT0 + 201), 4, Fill::Picture), "overlay-message-hd.png");
}

TEST_F(Overlay, TurnedPictureGetsTurnedText) {
    ASSERT_TRUE(TextRenderingAvailable());
    ctrl->SetRotate180(true);
    QImage img = Present(*vga, Frame(*vga, kT0), 6);
    // The label is drawn turned about the picture's centre: bottom left.
    EXPECT_EQ(CountGreen(img, 560, 0, 640, 60), 0);
    Box bx = GreenBox(img);
    ASSERT_NE(bx.l, -1);
    EXPECT_LE(bx.r, 640 - 580);
    EXPECT_LE(bx.b, 480 - 16);
    EXPECT_GE(bx.t, 480 - 16 - 26);
    // The message turns too: bottom right.
    ASSERT_EQ(ctrl->RequestSnapshot(true, 0, 0xFF00, W(dir + "/")), 1);
    QImage msg = Present(*vga, Frame(*vga, kT0 + 400), 1);
    Box m = GreenBox(msg);
    ASSERT_NE(m.l, -1);
    EXPECT_LE(m.r, 640 - 20);
    EXPECT_LE(m.b, 480 - 20);
    EXPECT_GE(m.t, 480 - 48 - 30);
    EXPECT_EQ(CountGreen(msg, 0, 0, 640, 240), 0);
    SavePng(Present(*vga, Frame(*vga, kT0 + 400), 6, Fill::Picture), "overlay-rotated.png");
    ctrl->ClearOverlayMessage();
    // Turned back as the blit turns it, it equals the label drawn upright.
    QImage back = img.mirrored(true, true);
    ctrl->SetRotate180(false);
    QImage upright = Present(*vga, Frame(*vga, kT0), 6);
    Box a = GreenBox(back), b = GreenBox(upright);
    EXPECT_NEAR(a.l, b.l, 1);
    EXPECT_NEAR(a.t, b.t, 1);
    EXPECT_NEAR(a.r, b.r, 1);
    EXPECT_NEAR(a.b, b.b, 1);
}

TEST_F(Overlay, GpsInExifByState) {
    struct Case {
        const char* name;
        int32_t state;
        double lat, lon, speed;
        bool gps;
        const char* ns;
        const char* ew;
    } cases[] = {
        {"south-west", FRAME_GPS_FIX, -33.5, -70.25, 12.37, true, "S", "W"},
        {"north-east", FRAME_GPS_FIX, 48.1375, 11.575, 80.0, true, "N", "E"},
        {"no-fix", FRAME_GPS_NOFIX, 0, 0, 0, false, "", ""},
        // No sample matched in this recording yet: no position at all.
        {"unmatched", FRAME_GPS_UNMATCHED, 0, 0, 0, false, "", ""},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        ctrl->ClearOverlayMessage();
        _frame_t f = Frame(*vga, kT0);
        f.gps_state = c.state;
        f.latitude = c.lat;
        f.longitude = c.lon;
        f.speed = c.speed;
        paths.push_back(dir + "/" + c.name + ".jpg");
        ASSERT_EQ(ctrl->RequestSnapshot(false, 0, 255, W(paths.back())), 1);
        Present(*vga, f, 1);
        ASSERT_TRUE(Exists(paths.back())) << c.name;
    }
    std::map<std::string, QJsonObject> exif = Exif(paths);
    for (size_t i = 0; i < paths.size(); ++i) {
        const Case& c = cases[i];
        const std::string& path = paths[i];
        QJsonObject o = exif[path];
        EXPECT_FALSE(o.contains("Warning")) << c.name << " " << o.value("Warning").toString().toStdString();
        EXPECT_FALSE(o.contains("Error")) << c.name;
        EXPECT_EQ(o.value("ImageWidth").toInt(), 640) << c.name;
        EXPECT_EQ(o.value("ImageHeight").toInt(), 480) << c.name;
        EXPECT_EQ(o.contains("GPSLatitude"), c.gps) << c.name;
        EXPECT_EQ(DecodedSize(path), "640x480") << c.name;
        std::string out;
        ASSERT_EQ(vtest::RunAll({"exiv2", "-pv", "-g", "GPS", path}, &out), c.gps ? 0 : 1) << out;
        EXPECT_EQ(out.find("GPSLatitude") != std::string::npos, c.gps) << out;
        if (!c.gps) continue;
        EXPECT_EQ(o.value("GPSLatitudeRef").toString().toStdString(), c.ns);
        EXPECT_EQ(o.value("GPSLongitudeRef").toString().toStdString(), c.ew);
        EXPECT_EQ(o.value("GPSSpeedRef").toString().toStdString(), "K");
        // Whole seconds, as written.
        EXPECT_NEAR(o.value("GPSLatitude").toDouble(), c.lat, 1.0 / 3600 + 1e-9) << c.name;
        EXPECT_NEAR(o.value("GPSLongitude").toDouble(), c.lon, 1.0 / 3600 + 1e-9) << c.name;
        EXPECT_NEAR(o.value("GPSSpeed").toDouble(), std::trunc(c.speed * 10) / 10, 1e-9) << c.name;
        EXPECT_NE(out.find(std::string("GPSLatitudeRef              Ascii       2  ") + c.ns), std::string::npos) << out;
    }
    EXPECT_NE(std::string(U(KECtrl::LastSnapshotName())).find("unmatched.jpg"), std::string::npos);
}

TEST_F(Overlay, FramesBetweenSamplesKeepTheRecordingsLastFix) {
    _frame_t fix = Frame(*vga, kT0, 10);
    fix.gps_state = FRAME_GPS_FIX;
    fix.latitude = -33.5;
    fix.longitude = -70.25;
    fix.speed = 12.37;
    auto snap = [&](const std::string& name, const _frame_t& f) {
        ASSERT_EQ(ctrl->RequestSnapshot(false, 0, 255, W(dir + "/" + name)), 1);
        Present(*vga, f, 1);
    };
    Present(*vga, fix, 1);
    // The next frame has no sample of its own.
    snap("between.jpg", Frame(*vga, kT0, 11));
    // A new recording (or a jump back) starts without it.
    snap("newfile.jpg", Frame(*vga, kT0, 0));
    Present(*vga, fix, 1);
    snap("back.jpg", Frame(*vga, kT0, 3));
    // A frame without a fix ends it.
    Present(*vga, fix, 1);
    _frame_t nofix = Frame(*vga, kT0, 12);
    nofix.gps_state = FRAME_GPS_NOFIX;
    Present(*vga, nofix, 1);
    snap("afternofix.jpg", Frame(*vga, kT0, 13));

    auto exif = Exif({dir + "/between.jpg", dir + "/newfile.jpg", dir + "/back.jpg", dir + "/afternofix.jpg"});
    QJsonObject o = exif[dir + "/between.jpg"];
    EXPECT_NEAR(o.value("GPSLatitude").toDouble(), -33.5, 1e-9);
    EXPECT_NEAR(o.value("GPSLongitude").toDouble(), -70.25, 1e-9);
    EXPECT_NEAR(o.value("GPSSpeed").toDouble(), 12.3, 1e-9);
    EXPECT_FALSE(exif[dir + "/newfile.jpg"].contains("GPSLatitude"));
    EXPECT_FALSE(exif[dir + "/back.jpg"].contains("GPSLatitude"));
    EXPECT_FALSE(exif[dir + "/afternofix.jpg"].contains("GPSLatitude"));
}

TEST_F(Overlay, SnapshotIsThePictureFromEitherChromaLayout) {
    struct Case {
        Picture* pic;
        std::string source;
    } cases[] = {{vga, "/vga.h264"}, {mjpeg422, "/vga422.jpg"}};
    int i = 0;
    for (const Case& c : cases) {
        const std::string path = dir + "/pic" + std::to_string(i++) + ".jpg";
        ASSERT_EQ(ctrl->RequestSnapshot(false, 0, 255, W(path)), 1);
        Present(*c.pic, Frame(*c.pic, kT0), 6);  // the label is not part of the snapshot
        ASSERT_TRUE(Exists(path));
        EXPECT_EQ(DecodedSize(path), "640x480");
        // A range or chroma mix-up would stay far below this.
        EXPECT_GT(Psnr(path, fix + c.source), 40.0) << c.source;
    }
}

TEST_F(Overlay, FailuresAreTracedAndShowNoMessage) {
    TraceCapture trace;
    std::u16string name;
    // No picture, and a picture smaller than it is said to be.
    EXPECT_EQ(ctrl->OnSnapShoting(1, nullptr, Frame(*vga, kT0), &name, 640, 480, nullptr), 0);
    EXPECT_EQ(ctrl->OnSnapShoting(1, nullptr, Frame(*vga, kT0), &name, 1280, 720, vga->frame), 0);
    EXPECT_EQ(ctrl->OnSnapShoting(1, nullptr, Frame(*vga, kT0), &name, 0, 480, vga->frame), 0);
    EXPECT_TRUE(name.empty());

    // A folder that does not exist: nothing written, no message, the
    // request is used up.
    const std::u16string before = KECtrl::LastSnapshotName();
    ASSERT_EQ(ctrl->RequestSnapshot(true, 0, 0xFF00, W(dir + "/missing/")), 1);
    QImage img = Present(*vga, Frame(*vga, kT0 + 300), 1);
    EXPECT_FALSE(ctrl->SnapshotPending(1));
    EXPECT_EQ(CountGreen(img, 0, 0, 640, 480), 0);
    EXPECT_EQ(KECtrl::LastSnapshotName(), before);
    EXPECT_EQ(FileCount(dir), 0);

    // Without a surface the snapshot is still taken.
    ASSERT_EQ(ctrl->RequestSnapshot(false, 0, 255, W(dir + "/nodc.jpg")), 1);
    ctrl->DrawFrameOverlay(1, nullptr, Frame(*vga, kT0), 6, 640, 480, vga->frame);
    EXPECT_TRUE(Exists(dir + "/nodc.jpg"));
    EXPECT_NE(trace.Text().find("KECtrl::OnSnapShoting - no picture to save"), std::string::npos) << trace.Text();
}

// Through the controller's own video output: the frame decoded, converted
// and blitted into the pane, the label drawn on its way, the snapshot taken
// from the same present.
TEST_F(Overlay, ThroughTheVideoOutputIntoThePane) {
    ASSERT_TRUE(TextRenderingAvailable());
    SetScreenSize(1920, 1080);
    SetDisplayBitsPerPixel(32);
    vtest::RecordingWindow w0, w1, notify;
    auto pane = std::make_shared<VideoPane>(&w0);
    pane->SetGeometry(PaneGeometry{100, 100, 640, 480});
    RegisterVideoPane(pane);
    ctrl->SetNotifyWindow(&notify, nullptr);
    ctrl->SetVideoWindows(&w0, &w1);
    ASSERT_TRUE(ctrl->Init());
    CVideoCtx* v = ctrl->VideoCtx(0);
    ASSERT_NE(v, nullptr);

    _frame_t f;
    f.data = gray.data();
    f.fsize = static_cast<int32_t>(gray.size());
    f.ftype = FT_MJPEG;  // every frame decodes on its own
    f.time = kT0;
    f.frame_no = 0;
    ctrl->SetSpeedCode(6);
    ASSERT_EQ(ctrl->RequestSnapshot(false, 0, 255, W(dir + "/pane.jpg")), 1);
    ASSERT_EQ(v->PresentFrame(f), 0);
    EXPECT_EQ(DecodedSize(dir + "/pane.jpg"), "640x480");
    EXPECT_FALSE(ctrl->SnapshotPending(0));
    QImage upright = pane->Snapshot();
    Box a = GreenBox(upright);
    ASSERT_NE(a.l, -1);
    EXPECT_GE(a.l, 580);
    EXPECT_GE(a.t, 16);
    EXPECT_LT(a.b, 16 + 26);

    // Turned: the picture is mirrored on both axes by the blit, and the
    // label still reads upright at the top right.
    ctrl->SetRotate180(true);
    f.frame_no = 1;
    ASSERT_EQ(v->PresentFrame(f), 0);
    QImage turned = pane->Snapshot();
    Box b = GreenBox(turned);
    ASSERT_NE(b.l, -1);
    EXPECT_NEAR(b.l, a.l, 2);
    EXPECT_NEAR(b.r, a.r, 2);
    EXPECT_NEAR(b.t, a.t, 2);
    EXPECT_NEAR(b.b, a.b, 2);
    SavePng(turned, "overlay-pane-rotated.png");

    // Normal speed: gone.
    ctrl->SetSpeedCode(1);
    f.frame_no = 2;
    ASSERT_EQ(v->PresentFrame(f), 0);
    EXPECT_EQ(GreenBox(pane->Snapshot()).l, -1);
    ctrl.reset();
    UnregisterVideoPane(&w0);
}

// The live source's output chain: the four contexts start on their queues;
// clearing leaves no frame queued, stopping leaves the queues inactive too.
TEST_F(Overlay, LiveOutputsStartStopAndClearTheirQueues) {
    vtest::RecordingWindow w0, w1, notify;
    ctrl->SetNotifyWindow(&notify, nullptr);
    ctrl->SetVideoWindows(&w0, &w1);
    // The sound stand-in opens one device at a time, so the second channel's
    // sound may refuse; the pictures' contexts both start.
    ctrl->StartLiveOutputs();
    for (int c = 0; c < 2; ++c) EXPECT_TRUE(ctrl->VideoCtx(c)->IsRunning()) << "channel " << c;
    std::vector<uint8_t> bytes(64, 0x55);
    auto fill = [&] {
        for (int c = 0; c < 2; ++c) {
            _frame_t t;
            ASSERT_TRUE(ctrl->VideoQueue(c)->Start(&t));
            ASSERT_TRUE(ctrl->AudioQueue(c)->Start(&t));
            _frame_t v;
            v.data = bytes.data();
            v.fsize = static_cast<int32_t>(bytes.size());
            v.ftype = 16;
            ASSERT_TRUE(ctrl->VideoQueue(c)->Put(&v));
            _frame_t a = v;
            ASSERT_TRUE(ctrl->AudioQueue(c)->Put(&a));
            EXPECT_EQ(ctrl->VideoQueue(c)->GetCount(), 1);
            EXPECT_EQ(ctrl->AudioQueue(c)->GetCount(), 1);
        }
    };
    auto empty = [&](const char* after) {
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(ctrl->VideoQueue(c)->GetCount(), 0) << after << " channel " << c;
            EXPECT_EQ(ctrl->AudioQueue(c)->GetCount(), 0) << after << " channel " << c;
        }
    };
    fill();
    ctrl->ClearQueues();
    empty("clear");
    fill();
    ctrl->StopLiveOutputs();
    empty("stop");
    for (int c = 0; c < 2; ++c) {
        EXPECT_FALSE(ctrl->VideoCtx(c)->IsRunning()) << "channel " << c;
        // Flushed: inactive until started again.
        _frame_t v;
        v.data = bytes.data();
        v.fsize = static_cast<int32_t>(bytes.size());
        v.ftype = 16;
        EXPECT_FALSE(ctrl->VideoQueue(c)->Put(&v)) << "channel " << c;
        EXPECT_FALSE(ctrl->AudioQueue(c)->Put(&v)) << "channel " << c;
    }

    ctrl->SetAbortAndDisplayState(true, 2);
    EXPECT_TRUE(ctrl->Abort());
    EXPECT_EQ(ctrl->DisplayPlayState(), 2);
    ctrl->SetAbortAndDisplayState(false, 0);
    EXPECT_FALSE(ctrl->Abort());
    EXPECT_EQ(ctrl->DisplayPlayState(), 0);
}

// Plain text: its colour only, no outline around it.
TEST_F(Overlay, PlainTextHasNoOutline) {
    ASSERT_TRUE(TextRenderingAvailable());
    Surface surface(320, 240);
    surface.Get()->ColorFill(0xFFFFFFu);
    {
        std::unique_ptr<SurfaceDC> dc = surface.Get()->GetDC();
        ASSERT_TRUE(dc);
        KECtrl::DrawPlainText(dc.get(), 20, 20, u"file save ok", 0x0000FF00u);
    }
    QImage img = surface.Image();
    EXPECT_GT(CountGreen(img, 0, 0, 320, 240), 0);
    EXPECT_EQ(CountBlack(img, 0, 0, 320, 240), 0);
    KECtrl::DrawPlainText(nullptr, 0, 0, u"x", 0);  // no context: nothing drawn
}

}  // namespace
