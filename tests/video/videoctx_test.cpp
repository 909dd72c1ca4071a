// The video output context: frames decoded as ffmpeg decodes them, pictures
// converted exactly as libswscale converts them (BGRA and RGB565, colour
// details), placed in the pane, redrawn without decoding, the per-frame
// messages, the codec switch, the burnt-in date and the geometry examples.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include <QPainter>

#include "sdk/AVICtx/play/MediaPlayCtrlGps.h"
#include "sdk/VideoCtx/VideoCtx.h"
#include "sdk/KENotify.h"
#include "video/av_test_util.h"
#include "fixtures/mov_builder.h"
#include "platform/ddraw.h"

using namespace platform;

namespace {

class FakeHost : public CVideoCtxHost {
public:
    int32_t GetOverlaySetting() const override { return 0; }
    int32_t GetAdapterIndex() const override { return 0; }
    const CVBuffer2* GetChannel0VideoQueue() const override { return nullptr; }
    bool IsSnapshotPending(int) const override { return snapshot; }
    int32_t GetRedrawCountdown() const override { return countdown; }
    void SetRedrawCountdown(int32_t n) override { countdown = n; }
    bool GetRenderFlag() const override { return render; }
    uint8_t GetStretch() const override { return stretch; }
    uint8_t GetRotate180() const override { return rotate; }
    int32_t GetFrameHalf() const override { return half; }
    void GetColorAdjust(int32_t* b, int32_t* c, int32_t* s) const override {
        *b = cb;
        *c = cc;
        *s = cs;
    }
    int32_t GetSpeedCode() const override { return speedCode; }
    void SetSourceSize(uint32_t w, uint32_t h) override {
        srcW = w;
        srcH = h;
    }
    void SetOutputSize(uint32_t w, uint32_t h) override {
        outW = w;
        outH = h;
    }
    void DrawFrameOverlay(int channel, SurfaceDC* dc, const _frame_t& f, int32_t, int32_t, int32_t, const AVFrame* pic) override {
        ++overlays;
        lastFrameNo = f.frame_no;
        lastChannel = channel;
        lastPicture = pic;
        if (snapshot) snapshot = false;
        (void)dc;
        if (onOverlay) onOverlay(f);
    }
    void PostNotify(uint32_t message, intptr_t lParam, std::shared_ptr<const void> payload) override {
        posted.push_back({message, lParam, payload});
    }

    struct Post {
        uint32_t id;
        intptr_t lParam;
        std::shared_ptr<const void> payload;
    };
    std::vector<Post> posted;
    bool snapshot = false;
    int32_t countdown = 0;
    bool render = true;
    uint8_t stretch = 1, rotate = 0;
    int32_t half = 0;
    int32_t cb = 0, cc = 65536, cs = 65536;
    uint32_t srcW = 0, srcH = 0, outW = 0, outH = 0;
    int overlays = 0;
    int32_t speedCode = 1;
    int32_t lastFrameNo = -1;
    int lastChannel = -1;
    const AVFrame* lastPicture = nullptr;
    std::function<void(const _frame_t&)> onOverlay;  // on the presenting thread
};

struct Stream {
    std::vector<vtest::Packet> packets;
    std::vector<uint8_t> extra;
    std::vector<std::string> md5;
    std::string path;
};

class VideoCtxTest : public ::testing::Test {
protected:
    void SetUp() override {
        vtest::GuiApp();
        SetScreenSize(1920, 1080);
        SetDisplayBitsPerPixel(32);
        dir = movfix::MakeTempDir("videoctx");
        ASSERT_FALSE(dir.empty());
        pane = std::make_shared<VideoPane>(&window);
        SetPane(1280, 720);
        RegisterVideoPane(pane);
    }
    void TearDown() override {
        UnregisterVideoPane(&window);
        SetDisplayBitsPerPixel(32);
        movfix::RemoveTree(dir);
    }
    void SetPane(int w, int h, int left = 100, int top = 100) { pane->SetGeometry(PaneGeometry{left, top, w, h}); }

    Stream Make(movfix::Video v, int w, int h, double seconds = 0.5) {
        Stream s;
        movfix::MovSpec spec;
        spec.seconds = seconds;
        spec.video = v;
        spec.audio = movfix::Audio::None;
        spec.width = w;
        spec.height = h;
        spec.gop = 10;
        s.path = dir + "/" + std::to_string(w) + "x" + std::to_string(h) + (v == movfix::Video::H264 ? "h" : "m") + ".mov";
        std::string err;
        EXPECT_TRUE(movfix::MakeMov(s.path, spec, &err)) << err;
        EXPECT_TRUE(vtest::ReadPackets(s.path, &s.packets, &s.extra));
        return s;
    }
    _frame_t Frame(Stream& s, size_t i, int32_t ftype) {
        _frame_t f;
        f.data = s.packets[i].data.data();
        f.fsize = static_cast<int32_t>(s.packets[i].data.size());
        f.ftype = ftype;
        f.frame_no = static_cast<int32_t>(i);
        f.time = 1710498600 + static_cast<int64_t>(i) / 30;
        if (i == 0 && !s.extra.empty()) {
            f.extradata = s.extra.data();
            f.extradata_size = static_cast<int32_t>(s.extra.size());
        }
        return f;
    }
    // The surface's top-left w x h as packed bytes.
    std::vector<uint8_t> SurfaceBytes(CVideoCtx& v, int w, int h) {
        uint8_t* mem;
        int32_t pitch;
        int32_t bpp = v.GetOffscreen()->Lock(&mem, &pitch);
        std::vector<uint8_t> out;
        if (bpp > 0) {
            int bytes = bpp / 8;
            for (int y = 0; y < h; ++y) out.insert(out.end(), mem + y * pitch, mem + y * pitch + w * bytes);
            v.GetOffscreen()->Unlock();
        }
        return out;
    }

    vtest::RecordingWindow window;
    std::shared_ptr<VideoPane> pane;
    std::string dir;
    FakeHost host;
};

TEST_F(VideoCtxTest, DecodesFrameForFrameLikeFfmpeg) {
    struct Case {
        movfix::Video v;
        int32_t ftype;
        int w, h;
    } cases[] = {{movfix::Video::H264, FT_H264, 320, 240}, {movfix::Video::MJPEG, FT_MJPEG, 320, 240},
                 {movfix::Video::H264, FT_H264, 1280, 720}};
    for (const Case& c : cases) {
        Stream s = Make(c.v, c.w, c.h);
        s.md5 = vtest::FrameMd5(s.path);
        ASSERT_EQ(s.md5.size(), s.packets.size());
        CVideoCtx v(&host);
        ASSERT_TRUE(v.Init(&window));
        for (size_t i = 0; i < s.packets.size(); ++i) {
            ASSERT_EQ(v.PresentFrame(Frame(s, i, c.ftype)), 0) << c.w << " frame " << i;
            ASSERT_NE(host.lastPicture, nullptr);
            EXPECT_EQ(vtest::PictureMd5(host.lastPicture), s.md5[i]) << c.w << " frame " << i;
        }
        EXPECT_EQ(v.DecodeCount(), s.packets.size());
        EXPECT_EQ(host.srcW, static_cast<uint32_t>(c.w));
        EXPECT_EQ(host.lastChannel, 1);  // no queue: channel 1
    }
}

TEST_F(VideoCtxTest, ConvertedPictureEqualsLibswscale) {
    Stream s = Make(movfix::Video::H264, 1280, 720, 0.2);
    struct Case {
        int paneW, paneH, bpp;
        int32_t b, c, sat;
        int db, dc, ds;  // the converter's details expected for them
    } cases[] = {
        {1280, 720, 32, 0, 65536, 65536, 0, 65536, 65536},   // 1:1 into the pane
        {640, 360, 32, 0, 65536, 65536, 0, 65536, 65536},    // scaled down by area averaging
        {640, 360, 32, 20, 10, -30, 13107, 72090, 45875},    // brightness, contrast, saturation
        {853, 480, 16, 0, 65536, 65536, 0, 65536, 65536},    // RGB565 display
    };
    for (const Case& c : cases) {
        SetDisplayBitsPerPixel(c.bpp);
        SetPane(c.paneW, c.paneH);
        host.cb = c.b;
        host.cc = c.c;
        host.cs = c.sat;
        CVideoCtx v(&host);
        ASSERT_TRUE(v.Init(&window));
        vtest::RefDecoder ref(AV_CODEC_ID_H264, s.extra);
        for (size_t i = 0; i < 3; ++i) {
            ASSERT_EQ(v.PresentFrame(Frame(s, i, FT_H264)), 0);
            ASSERT_TRUE(ref.Decode(s.packets[i]));
        }
        const int ow = v.OutputWidth(), oh = v.OutputHeight();
        // 16:9 fit of the client, never above the source size.
        int expW = c.paneW, expH = c.paneH;
        if (c.paneW == 853) expW = 853 - 2 * ((853 - (480 / 9) * 16) / 2);
        EXPECT_EQ(ow, expW);
        EXPECT_EQ(oh, expH);
        EXPECT_EQ(host.outW, static_cast<uint32_t>(ow));
        AVPixelFormat fmt = c.bpp == 16 ? AV_PIX_FMT_RGB565LE : AV_PIX_FMT_BGRA;
        // An odd width is converted one column wider, which libswscale is
        // several times faster at; the picture is that conversion's first
        // ow columns.
        const int convW = ow % 2 ? ow + 1 : ow;
        EXPECT_EQ(ConverterWidth(ow, 1920), convW);
        std::vector<uint8_t> wide = ref.Scale(convW, oh, fmt, c.db, c.dc, c.ds), want;
        const size_t px = c.bpp / 8;
        for (int y = 0; y < oh; ++y)
            want.insert(want.end(), wide.begin() + y * convW * px, wide.begin() + (y * convW + ow) * px);
        EXPECT_TRUE(SurfaceBytes(v, ow, oh) == want) << c.paneW << " bpp " << c.bpp << " b " << c.b;
        if (c.paneW == 1280 && c.bpp == 32) {
            // The pane shows the converted picture unchanged.
            QImage img = pane->Snapshot();
            int diff = 0;
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x) {
                    uint32_t got = reinterpret_cast<const uint32_t*>(img.constScanLine(y))[x] & 0xFFFFFF;
                    uint32_t exp;
                    std::memcpy(&exp, &want[(static_cast<size_t>(y) * ow + x) * 4], 4);
                    diff += got != (exp & 0xFFFFFF);
                }
            EXPECT_EQ(diff, 0);
        }
    }
}

// A seek hands the output a key frame that does not follow the last one
// (back to the start, the same frame again, a key frame further on): each
// must show that very picture, as ffmpeg decodes it.
TEST_F(VideoCtxTest, KeyFrameAfterASeekShowsItsOwnPicture) {
    Stream s = Make(movfix::Video::H264, 320, 240, 1.0);
    s.md5 = vtest::FrameMd5(s.path);
    ASSERT_GE(s.packets.size(), 21u);
    CVideoCtx v(&host);
    ASSERT_TRUE(v.Init(&window));
    for (size_t i = 0; i < 20; ++i) ASSERT_EQ(v.PresentFrame(Frame(s, i, FT_H264)), 0);
    const size_t seeks[] = {0, 0, 1, 10, 11, 0, 20, 21};
    for (size_t i : seeks) {
        ASSERT_EQ(v.PresentFrame(Frame(s, i, FT_H264)), 0) << "frame " << i;
        EXPECT_EQ(vtest::PictureMd5(host.lastPicture), s.md5[i]) << "frame " << i;
    }
}

// At the fast speeds frames are decoded on several threads: each picture
// shown is still ffmpeg's decode of the frame whose texts go with it, the
// first frame of a file shows from its own packet, few frames go unseen,
// and back at normal speed every frame shows at once again from the next
// key frame.
TEST_F(VideoCtxTest, FastSpeedsDecodeOnThreadsAndShowEachFrameWithItsOwnTexts) {
    Stream s = Make(movfix::Video::H264, 320, 240, 2.0);  // key frames every 10
    s.md5 = vtest::FrameMd5(s.path);
    ASSERT_GE(s.packets.size(), 60u);
    ASSERT_GE(H264FastThreads(), 2);
    const struct {
        int32_t speedCode;
        size_t from, to;  // frames handed over, in order
    } phases[] = {{5, 0, 35}, {1, 35, 48}, {2, 48, 60}};
    CVideoCtx v(&host);
    ASSERT_TRUE(v.Init(&window));
    int shown = 0, unseen = 0;
    for (const auto& ph : phases) {
        host.speedCode = ph.speedCode;
        for (size_t i = ph.from; i < ph.to; ++i) {
            host.lastPicture = nullptr;
            const int r = v.PresentFrame(Frame(s, i, FT_H264));
            if (i == 0) ASSERT_EQ(r, 0) << "the first frame shows at once";
            if (r != 0) {
                ++unseen;
                continue;
            }
            ++shown;
            ASSERT_NE(host.lastPicture, nullptr) << i;
            ASSERT_GE(host.lastFrameNo, 0);
            EXPECT_EQ(vtest::PictureMd5(host.lastPicture), s.md5[static_cast<size_t>(host.lastFrameNo)])
                << "handed " << i << ", shown as " << host.lastFrameNo;
            // Normal speed from frame 40 (the first key frame there): each
            // frame is its own picture.
            if (ph.speedCode == 1 && i >= 40) EXPECT_EQ(host.lastFrameNo, static_cast<int32_t>(i));
        }
    }
    // Only the threads' start-up delay goes unseen, once per switch.
    EXPECT_LE(unseen, 2 * (H264FastThreads() - 1));
    EXPECT_GE(shown, 60 - 2 * (H264FastThreads() - 1));
}

// A late presenter at the fast speeds hands over runs of frames, each
// dropped run ending right before a key frame: the threads keep the
// pictures in flight across such a jump, so only their start-up delay goes
// unseen, not that delay again after every dropped run.
TEST_F(VideoCtxTest, DroppedRunsBeforeKeyFramesKeepThePicturesInFlight) {
    Stream s = Make(movfix::Video::H264, 320, 240, 2.0);  // key frames every 10
    s.md5 = vtest::FrameMd5(s.path);
    ASSERT_GE(s.packets.size(), 60u);
    const struct {
        size_t from, to;  // frames handed over; the ones between are dropped
    } runs[] = {{0, 4}, {10, 14}, {20, 22}, {30, 40}, {40, 41}, {50, 56}};
    host.speedCode = 5;
    CVideoCtx v(&host);
    ASSERT_TRUE(v.Init(&window));
    int handed = 0, unseen = 0;
    int32_t lastShown = -1;
    for (const auto& run : runs) {
        for (size_t i = run.from; i < run.to; ++i) {
            ++handed;
            host.lastPicture = nullptr;
            if (v.PresentFrame(Frame(s, i, FT_H264)) != 0) {
                ++unseen;
                continue;
            }
            ASSERT_NE(host.lastPicture, nullptr) << i;
            EXPECT_GT(host.lastFrameNo, lastShown) << "pictures come in order";
            lastShown = host.lastFrameNo;
            EXPECT_EQ(vtest::PictureMd5(host.lastPicture), s.md5[static_cast<size_t>(host.lastFrameNo)])
                << "handed " << i << ", shown as " << host.lastFrameNo;
        }
    }
    EXPECT_LE(unseen, H264FastThreads() - 1);
    EXPECT_EQ(v.DecodeCount(), static_cast<uint64_t>(handed - unseen));
}

TEST_F(VideoCtxTest, IdrAccessUnitsAreToldApart) {
    // NAL units behind 4- and 2-byte lengths; damaged lengths never read past
    // the data.
    const struct {
        std::vector<uint8_t> au;
        int32_t lengthSize;
        bool idr;
    } cases[] = {
        {{0, 0, 0, 2, 0x09, 0xF0, 0, 0, 0, 3, 0x65, 0x88, 0x84}, 4, true},   // delimiter, IDR slice
        {{0, 0, 0, 3, 0x41, 0x9A, 0x00}, 4, false},                          // non-IDR slice
        {{0, 2, 0x67, 0x42, 0, 2, 0x65, 0xB8}, 2, true},                     // SPS, IDR behind 2-byte lengths
        {{0, 0, 0, 9, 0x65, 0x88}, 4, false},                                // length past the end
        {{0, 0, 0, 0, 0x65}, 4, false},                                      // zero length
        {{0x65}, 4, false},                                                  // shorter than a length
        {{0, 0, 0, 1, 0x65}, 0, false},                                      // no length size
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(H264AccessUnitIsIdr(c.au.data(), static_cast<int32_t>(c.au.size()), c.lengthSize), c.idr) << i;
    }
    EXPECT_FALSE(H264AccessUnitIsIdr(nullptr, 4, 4));
}

TEST_F(VideoCtxTest, RedrawConvertsTheLastPictureWithoutDecoding) {
    Stream s = Make(movfix::Video::H264, 320, 240);
    s.md5 = vtest::FrameMd5(s.path);
    SetPane(640, 480);
    CVideoCtx v(&host);
    ASSERT_TRUE(v.Init(&window));
    for (size_t i = 0; i < 6; ++i) ASSERT_EQ(v.PresentFrame(Frame(s, i, FT_H264)), 0);
    QImage before = pane->Snapshot();
    uint64_t decodes = v.DecodeCount();
    uint64_t draws = pane->DrawCount();
    host.posted.clear();
    v.RedrawLast();
    EXPECT_EQ(v.DecodeCount(), decodes);
    EXPECT_GT(pane->DrawCount(), draws);
    EXPECT_TRUE(pane->Snapshot() == before);
    ASSERT_FALSE(host.posted.empty());
    EXPECT_EQ(host.posted[0].id, WM_KE_PLAY_TIME);
    EXPECT_EQ(host.posted[0].lParam, 5);
    // The decoder's references are untouched: the following P-frames still
    // decode exactly as ffmpeg decodes them.
    for (size_t i = 6; i < s.packets.size(); ++i) {
        ASSERT_EQ(v.PresentFrame(Frame(s, i, FT_H264)), 0);
        EXPECT_EQ(vtest::PictureMd5(host.lastPicture), s.md5[i]) << "frame " << i;
    }
    // A colour change shows on the redraw itself.
    QImage plain = pane->Snapshot();
    host.cb = 50;
    v.RedrawLast();
    EXPECT_FALSE(pane->Snapshot() == plain);

    // After the file closes, nothing is redrawn.
    v.ForgetLastFrame();
    draws = pane->DrawCount();
    host.posted.clear();
    v.RedrawLast();
    EXPECT_EQ(pane->DrawCount(), draws);
    EXPECT_TRUE(host.posted.empty());
}

// A redraw with nothing changed since the picture was drawn shows the
// surface again without converting it or drawing its texts anew (a select
// is followed by a redraw); any change of what the picture or the texts are
// drawn with converts and draws it again, once.
TEST_F(VideoCtxTest, RedrawConvertsAgainOnlyWhenSomethingChanged) {
    Stream s = Make(movfix::Video::H264, 320, 240, 0.2);
    SetPane(640, 480);
    CVideoCtx v(&host);
    ASSERT_TRUE(v.Init(&window));
    ASSERT_EQ(v.PresentFrame(Frame(s, 0, FT_H264)), 0);
    const struct {
        const char* what;
        std::function<void()> change;
        bool converts;
    } cases[] = {
        {"nothing", [] {}, false},
        {"colour", [&] { host.cb = 40; }, true},
        {"speed code", [&] { host.speedCode = 3; }, true},
        {"frame half", [&] { host.half = 1; }, true},
        {"rotation", [&] { host.rotate = 1; }, true},
        {"stretch", [&] { host.stretch = 0; }, true},
        {"pane size", [&] { SetPane(800, 450); }, true},
        {"snapshot", [&] { host.snapshot = true; }, true},
        {"nothing again", [] {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        const int overlays = host.overlays;
        const uint64_t converts = v.ConvertCount();
        const uint64_t draws = pane->DrawCount();
        host.posted.clear();
        v.RedrawLast();
        EXPECT_EQ(host.overlays - overlays, c.converts ? 1 : 0);
        EXPECT_EQ(v.ConvertCount() - converts, c.converts ? 1u : 0u);
        EXPECT_EQ(v.DecodeCount(), 1u);
        EXPECT_GT(pane->DrawCount(), draws);  // shown either way
        ASSERT_FALSE(host.posted.empty());
        EXPECT_EQ(host.posted[0].id, WM_KE_PLAY_TIME);
        // The next redraw finds everything as it was drawn, unless the
        // controller's redraw countdown (two after a snapshot) still runs.
        const QImage shown = pane->Snapshot();
        const uint64_t again = v.ConvertCount();
        const bool countdown = host.countdown != 0;
        v.RedrawLast();
        EXPECT_EQ(v.ConvertCount(), again + (countdown ? 1u : 0u));
        EXPECT_TRUE(pane->Snapshot() == shown);
    }
    // A new frame is converted as always.
    const uint64_t converts = v.ConvertCount();
    ASSERT_EQ(v.PresentFrame(Frame(s, 1, FT_H264)), 0);
    EXPECT_EQ(v.ConvertCount(), converts + 1);
}

TEST_F(VideoCtxTest, RedrawWhileAnotherThreadPresentsReturnsAtOnce) {
    Stream s = Make(movfix::Video::MJPEG, 320, 240, 0.2);
    CVideoCtx v(&host);
    ASSERT_TRUE(v.Init(&window));
    ASSERT_EQ(v.PresentFrame(Frame(s, 0, FT_MJPEG)), 0);
    std::atomic<int> stage{0};
    std::thread holder([&] {
        v.Enter();
        stage = 1;
        while (stage != 2) std::this_thread::yield();
        v.Leave();
    });
    while (stage != 1) std::this_thread::yield();
    uint64_t draws = pane->DrawCount();
    host.posted.clear();
    v.RedrawLast();
    EXPECT_EQ(pane->DrawCount(), draws);
    EXPECT_TRUE(host.posted.empty());
    stage = 2;
    holder.join();
}

TEST_F(VideoCtxTest, PlayTimeAndGpsMessages) {
    Stream s = Make(movfix::Video::MJPEG, 320, 240, 0.2);
    CVideoCtx v(&host);
    ASSERT_TRUE(v.Init(&window));
    struct Case {
        int32_t state;
        bool posts;
        uint8_t valid;
    } cases[] = {{FRAME_GPS_UNMATCHED, false, 0}, {FRAME_GPS_FIX, true, 1}, {FRAME_GPS_NOFIX, true, 0}};
    size_t i = 0;
    for (const Case& c : cases) {
        host.posted.clear();
        _frame_t f = Frame(s, i, FT_MJPEG);
        f.gps_state = c.state;
        f.latitude = -33.5;
        f.longitude = 151.25;
        f.speed = 42.5;
        f.course = 270;
        ASSERT_EQ(v.PresentFrame(f), 0);
        ASSERT_GE(host.posted.size(), 1u);
        EXPECT_EQ(host.posted[0].id, WM_KE_PLAY_TIME);
        EXPECT_EQ(host.posted[0].lParam, static_cast<intptr_t>(i));
        if (!c.posts) {
            EXPECT_EQ(host.posted.size(), 1u);
        } else {
            ASSERT_EQ(host.posted.size(), 2u);
            EXPECT_EQ(host.posted[1].id, WM_KE_GPS_SAMPLE);
            auto* e = static_cast<const _GpsValEntry*>(host.posted[1].payload.get());
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(reinterpret_cast<intptr_t>(e), host.posted[1].lParam);
            EXPECT_EQ(e->valid, c.valid);
            EXPECT_EQ(e->frame, static_cast<int32_t>(i));
            if (c.valid) {
                double lat, speed;
                std::memcpy(&lat, reinterpret_cast<const uint8_t*>(e) + 5, 8);
                std::memcpy(&speed, reinterpret_cast<const uint8_t*>(e) + 21, 8);
                EXPECT_EQ(lat, -33.5);
                EXPECT_EQ(speed, 42.5);
            }
        }
        ++i;
    }
}

// A stop while playing presents the frame whose wait it cut, then the
// recording's first frame, its second and its first again; the caller waits
// for all of it, so only the last picture can ever be shown. Passing the
// others (their messages, no picture) leaves the same messages, the same
// surface and pane, and a decoder from which the following frames still
// come out as ffmpeg decodes them.
TEST_F(VideoCtxTest, PassedFramesLeaveTheSamePictureMessagesAndReferences) {
    struct Case {
        movfix::Video v;
        int32_t ftype;
    } cases[] = {{movfix::Video::H264, FT_H264}, {movfix::Video::MJPEG, FT_MJPEG}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ftype);
        Stream s = Make(c.v, 320, 240);
        s.md5 = vtest::FrameMd5(s.path);
        ASSERT_GE(s.packets.size(), 12u);
        SetPane(640, 480);
        struct Run {
            std::vector<std::pair<uint32_t, intptr_t>> posts;
            std::vector<uint8_t> surface;
            QImage pane;
            uint64_t stopDecodes = 0, passes = 0;
            std::vector<std::string> after;
        } runs[2];
        for (int passing = 0; passing < 2; ++passing) {
            FakeHost h;
            CVideoCtx v(&h);
            ASSERT_TRUE(v.Init(&window));
            auto frame = [&](size_t i) {
                _frame_t f = Frame(s, i, c.ftype);
                f.gps_state = FRAME_GPS_NOFIX;
                return f;
            };
            for (size_t i = 0; i < 6; ++i) ASSERT_EQ(v.PresentFrame(frame(i)), 0);
            h.posted.clear();
            const uint64_t d0 = v.DecodeCount();
            for (size_t i : {size_t(6), size_t(0), size_t(1)}) {
                if (passing) v.PassFrame(frame(i));
                else ASSERT_EQ(v.PresentFrame(frame(i)), 0);
            }
            ASSERT_EQ(v.PresentFrame(frame(0)), 0);
            Run& r = runs[passing];
            r.stopDecodes = v.DecodeCount() - d0;
            r.passes = v.PassCount();
            for (const auto& p : h.posted)
                r.posts.push_back({p.id, p.id == WM_KE_GPS_SAMPLE
                                             ? static_cast<const _GpsValEntry*>(p.payload.get())->frame
                                             : p.lParam});
            r.surface = SurfaceBytes(v, 320, 240);
            r.pane = pane->Snapshot();
            // Play goes on from the second frame.
            for (size_t i = 1; i < 12; ++i) {
                ASSERT_EQ(v.PresentFrame(frame(i)), 0);
                r.after.push_back(vtest::PictureMd5(h.lastPicture));
            }
        }
        EXPECT_EQ(runs[0].stopDecodes, 4u);
        EXPECT_EQ(runs[1].stopDecodes, 1u);
        EXPECT_EQ(runs[1].passes, 3u);
        EXPECT_EQ(runs[0].posts, runs[1].posts);
        ASSERT_EQ(runs[1].posts.size(), 8u);  // play time and GPS of 6, 0, 1 and 0
        EXPECT_EQ(runs[1].posts[2], (std::pair<uint32_t, intptr_t>{WM_KE_PLAY_TIME, 0}));
        EXPECT_TRUE(runs[0].surface == runs[1].surface);
        EXPECT_TRUE(runs[0].pane == runs[1].pane);
        for (size_t i = 1; i < 12; ++i) EXPECT_EQ(runs[1].after[i - 1], s.md5[i]) << "frame " << i;
    }
}

// A first frame with the set-up data the decoder was opened with (the start
// again after a seek, the next recording of the same camera) flushes the
// open decoder instead of making a new one; other set-up data or another
// codec makes a new one. Either way every frame comes out as ffmpeg decodes
// it.
// The stop's last picture waits for the pane's paint: its messages go at
// once, and whatever comes first decides what the pane then shows.
TEST_F(VideoCtxTest, AStopsLastPictureWaitsForThePaneAndWhatComesFirstReplacesIt) {
    Stream a = Make(movfix::Video::H264, 320, 240);
    a.md5 = vtest::FrameMd5(a.path);
    Stream b = Make(movfix::Video::MJPEG, 320, 240);
    ASSERT_GE(a.packets.size(), 12u);
    ASSERT_FALSE(b.packets.empty());
    SetPane(640, 480);
    enum class Next { Paint, Redraw, Select, PlayFromStart, PaneDrawnOver, Closed, Destroyed };
    struct Case {
        const char* name;
        Next next;
        uint64_t decodes;   // of the waiting picture
        size_t morePosts;   // after the stop's own two
        const char* shows;  // "first", "other", "last played", "red"
    } cases[] = {
        {"paint", Next::Paint, 1, 0, "first"},
        {"redraw (a snapshot asked for)", Next::Redraw, 1, 2, "first"},
        {"select of another recording", Next::Select, 0, 2, "other"},
        {"play again from the start", Next::PlayFromStart, 0, 2, "first"},
        {"the pane drawn over (a thumbnail page)", Next::PaneDrawnOver, 0, 0, "red"},
        {"closed", Next::Closed, 0, 0, "last played"},
        {"the output destroyed", Next::Destroyed, 0, 0, "last played"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost h;
        auto v = std::make_unique<CVideoCtx>(&h);
        ASSERT_TRUE(v->Init(&window));
        auto frame = [&](Stream& s, size_t i, int32_t ftype) {
            _frame_t f = Frame(s, i, ftype);
            f.gps_state = FRAME_GPS_NOFIX;
            return f;
        };
        ASSERT_EQ(v->PresentFrame(frame(a, 0, FT_H264)), 0);
        const QImage first = pane->Snapshot();
        for (size_t i = 1; i < 6; ++i) ASSERT_EQ(v->PresentFrame(frame(a, i, FT_H264)), 0);
        const QImage lastPlayed = pane->Snapshot();
        ASSERT_FALSE(first == lastPlayed);
        // A GUI thread that has not painted yet: repaints are only counted.
        int repaints = 0;
        pane->SetRepaintHandler([&repaints] { ++repaints; });
        h.posted.clear();
        const uint64_t d0 = v->DecodeCount(), draws0 = pane->DrawCount();

        std::vector<uint8_t> bytes = a.packets[0].data;
        _frame_t stop = frame(a, 0, FT_H264);
        stop.data = bytes.data();
        v->DeferFrame(stop);
        std::fill(bytes.begin(), bytes.end(), uint8_t(0));  // the reader's buffer is gone
        EXPECT_TRUE(v->HasDeferredFrame());
        EXPECT_EQ(v->DecodeCount(), d0);
        EXPECT_EQ(pane->DrawCount(), draws0);
        EXPECT_EQ(repaints, 1) << "a repaint is asked for";
        ASSERT_EQ(h.posted.size(), 2u);
        EXPECT_EQ(h.posted[0].id, WM_KE_PLAY_TIME);
        EXPECT_EQ(h.posted[0].lParam, 0);
        EXPECT_EQ(h.posted[1].id, WM_KE_GPS_SAMPLE);  // "no fix"

        uint64_t otherDecodes = 0;
        switch (c.next) {
            case Next::Paint: break;
            case Next::Redraw: v->RedrawLast(); break;
            case Next::Select:
                v->ForgetLastFrame();
                ASSERT_EQ(v->PresentFrame(frame(b, 0, FT_MJPEG)), 0);
                otherDecodes = 1;
                break;
            case Next::PlayFromStart:
                ASSERT_EQ(v->PresentFrame(frame(a, 0, FT_H264)), 0);
                otherDecodes = 1;
                break;
            case Next::PaneDrawnOver:
                pane->WithImage([](QImage& img) { img.fill(0xFFFF0000u); });
                break;
            case Next::Closed: v->ForgetLastFrame(); break;
            case Next::Destroyed: v.reset(); break;
        }
        const QImage shown = pane->Snapshot();  // the paint
        if (v) {
            EXPECT_EQ(v->DecodeCount() - d0 - otherDecodes, c.decodes);
            // Drawn over, it still stands for the last picture, which a
            // redraw then decodes.
            EXPECT_EQ(v->HasDeferredFrame(), c.next == Next::PaneDrawnOver);
        }
        EXPECT_EQ(h.posted.size(), 2u + c.morePosts);
        const std::string shows = c.shows;
        if (shows == "first") EXPECT_TRUE(shown == first);
        if (shows == "last played") EXPECT_TRUE(shown == lastPlayed);
        if (shows == "other") EXPECT_FALSE(shown == first || shown == lastPlayed);
        if (shows == "red") EXPECT_EQ(shown.pixel(10, 10), 0xFFFF0000u);
        if (v && (c.decodes == 1 || c.next == Next::PlayFromStart)) {
            // Play goes on from the second frame with the right references.
            for (size_t i = 1; i < 12; ++i) {
                ASSERT_EQ(v->PresentFrame(frame(a, i, FT_H264)), 0);
                EXPECT_EQ(vtest::PictureMd5(h.lastPicture), a.md5[i]) << "frame " << i;
            }
        }
        pane->SetRepaintHandler(nullptr);
    }
}

// H.264 with B frames holds its pictures back for reordering: a first frame
// still shows at once, as ffmpeg decodes it, and play after it shows only
// ffmpeg's pictures.
TEST_F(VideoCtxTest, AFirstFrameWithBFramesBehindItShowsAtOnce) {
    Stream s;
    s.path = dir + "/bframes.mov";
    std::string out;
    ASSERT_EQ(vtest::RunAll({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=1",
                             "-c:v", "libx264", "-bf", "2", "-g", "15", "-pix_fmt", "yuv420p", "-f", "mov", s.path},
                            &out),
              0)
        << out;
    ASSERT_TRUE(vtest::ReadPackets(s.path, &s.packets, &s.extra));
    s.md5 = vtest::FrameMd5(s.path);
    ASSERT_GE(s.packets.size(), 20u);
    ASSERT_EQ(s.md5.size(), s.packets.size());
    SetPane(640, 480);
    FakeHost h;
    CVideoCtx v(&h);
    ASSERT_TRUE(v.Init(&window));
    ASSERT_EQ(v.PresentFrame(Frame(s, 0, FT_H264)), 0) << "the first frame is shown";
    EXPECT_EQ(vtest::PictureMd5(h.lastPicture), s.md5[0]);
    EXPECT_EQ(v.KeyFramesDecodedAlone(), 1u);
    ASSERT_NE(v.GetCodecContext(), nullptr);
    EXPECT_GT(v.GetCodecContext()->has_b_frames, 0) << "the fixture reorders";
    size_t shown = 0;
    for (size_t i = 1; i < s.packets.size(); ++i) {
        if (v.PresentFrame(Frame(s, i, FT_H264)) != 0) continue;
        ++shown;
        const std::string md5 = vtest::PictureMd5(h.lastPicture);
        EXPECT_NE(std::find(s.md5.begin(), s.md5.end(), md5), s.md5.end()) << "packet " << i;
    }
    EXPECT_GE(shown, s.packets.size() - 3);
    EXPECT_EQ(v.KeyFramesDecodedAlone(), 1u) << "play needs no second decoder";
}

TEST_F(VideoCtxTest, TheSameSetUpKeepsTheDecoderAndDecodesTheSame) {
    Stream a = Make(movfix::Video::H264, 320, 240);
    Stream c = Make(movfix::Video::H264, 352, 288);
    Stream m = Make(movfix::Video::MJPEG, 320, 240, 0.2);
    for (Stream* s : {&a, &c, &m}) s->md5 = vtest::FrameMd5(s->path);
    ASSERT_NE(a.extra, c.extra);
    CVideoCtx v(&host);
    ASSERT_TRUE(v.Init(&window));
    struct Step {
        Stream* s;
        int32_t ftype;
        size_t frames;
        int opens, restarts;  // after the step, counted from the start
    } steps[] = {
        {&a, FT_H264, 6, 1, 0},  {&a, FT_H264, 12, 1, 1}, {&a, FT_H264, 3, 1, 2},  {&c, FT_H264, 6, 2, 2},
        {&a, FT_H264, 4, 3, 2},  {&m, FT_MJPEG, 3, 4, 2}, {&a, FT_H264, 5, 5, 2},  {&a, FT_H264, 5, 5, 3},
    };
    const uint64_t opens0 = v.DecoderOpens();
    int n = 0;
    for (const Step& st : steps) {
        SCOPED_TRACE(testing::Message() << "step " << n++);
        for (size_t i = 0; i < st.frames; ++i) {
            ASSERT_EQ(v.PresentFrame(Frame(*st.s, i, st.ftype)), 0) << "frame " << i;
            EXPECT_EQ(vtest::PictureMd5(host.lastPicture), st.s->md5[i]) << "frame " << i;
        }
        EXPECT_EQ(v.DecoderOpens() - opens0, static_cast<uint64_t>(st.opens));
        EXPECT_EQ(v.DecoderRestarts(), static_cast<uint64_t>(st.restarts));
    }
}

// A select of a recording like the last (the same format and size) keeps
// the scaler with its colour details, and the picture is converted as a new
// libswscale converter converts it and shown in the pane unchanged; another
// size, another pixel format or other colour values take effect as before.
TEST_F(VideoCtxTest, ALikeRecordingKeepsTheScaler) {
    Stream a = Make(movfix::Video::H264, 320, 240, 0.2);
    Stream c = Make(movfix::Video::H264, 352, 288, 0.2);
    Stream m = Make(movfix::Video::MJPEG, 320, 240, 0.2);
    SetPane(320, 240);
    host.cb = 20;
    host.cc = 10;
    host.cs = -30;
    CVideoCtx v(&host);
    ASSERT_TRUE(v.Init(&window));
    struct Step {
        Stream* s;
        AVCodecID codec;
        int32_t ftype;
        size_t frames;
        int32_t b, c, sat;
        int db, dc, ds;
        uint64_t scalers;  // made from the start
    } steps[] = {
        {&a, AV_CODEC_ID_H264, FT_H264, 4, 20, 10, -30, 13107, 72090, 45875, 1},
        {&a, AV_CODEC_ID_H264, FT_H264, 2, 20, 10, -30, 13107, 72090, 45875, 1},   // selected again
        {&a, AV_CODEC_ID_H264, FT_H264, 1, 0, 65536, 65536, 0, 65536, 65536, 1},   // other colours
        {&c, AV_CODEC_ID_H264, FT_H264, 2, 0, 65536, 65536, 0, 65536, 65536, 2},   // other size
        {&a, AV_CODEC_ID_H264, FT_H264, 2, 0, 65536, 65536, 0, 65536, 65536, 3},
        {&m, AV_CODEC_ID_MJPEG, FT_MJPEG, 2, 0, 65536, 65536, 0, 65536, 65536, 4},  // other pixel format
        {&m, AV_CODEC_ID_MJPEG, FT_MJPEG, 1, 0, 65536, 65536, 0, 65536, 65536, 4},
    };
    int n = 0;
    for (const Step& st : steps) {
        SCOPED_TRACE(testing::Message() << "step " << n++);
        host.cb = st.b;
        host.cc = st.c;
        host.cs = st.sat;
        vtest::RefDecoder ref(st.codec, st.s->extra);
        for (size_t i = 0; i < st.frames; ++i) {
            ASSERT_EQ(v.PresentFrame(Frame(*st.s, i, st.ftype)), 0) << "frame " << i;
            ASSERT_TRUE(ref.Decode(st.s->packets[i]));
        }
        EXPECT_EQ(v.ScalersMade(), st.scalers);
        const int ow = v.OutputWidth(), oh = v.OutputHeight();
        ASSERT_EQ(ow, 320);
        ASSERT_EQ(oh, 240);
        const std::vector<uint8_t> want = ref.Scale(ow, oh, AV_PIX_FMT_BGRA, st.db, st.dc, st.ds);
        EXPECT_TRUE(SurfaceBytes(v, ow, oh) == want);
        const QImage img = pane->Snapshot();
        int diff = 0;
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x) {
                uint32_t exp;
                std::memcpy(&exp, &want[(static_cast<size_t>(y) * ow + x) * 4], 4);
                diff += (reinterpret_cast<const uint32_t*>(img.constScanLine(y))[x] & 0xFFFFFF) != (exp & 0xFFFFFF);
            }
        EXPECT_EQ(diff, 0) << "the pane shows the converted picture";
    }
}

// The fast speeds' frame threads: one per processor the process may run
// on and one more, two to five.
TEST(VideoFastThreads, FollowTheProcessorsTheProcessMayRunOn) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int n = CPU_COUNT(&all);
    for (int k = 1; k <= std::min(n, 5); ++k) {
        cpu_set_t some;
        CPU_ZERO(&some);
        int taken = 0;
        for (int i = 0; i < CPU_SETSIZE && taken < k; ++i)
            if (CPU_ISSET(i, &all)) {
                CPU_SET(i, &some);
                ++taken;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(H264FastThreads(), std::clamp(k + 1, 2, 5)) << k << " processors";
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

TEST_F(VideoCtxTest, MjpegFirstFrameAfterH264RebuildsTheDecoder) {
    Stream h = Make(movfix::Video::H264, 320, 240, 0.2);
    Stream m = Make(movfix::Video::MJPEG, 640, 480, 0.2);
    m.md5 = vtest::FrameMd5(m.path);
    CVideoCtx v(&host);
    ASSERT_TRUE(v.Init(&window));
    ASSERT_EQ(v.GetCodecId(), FT_H264);
    ASSERT_EQ(v.PresentFrame(Frame(h, 0, FT_H264)), 0);
    ASSERT_EQ(v.PresentFrame(Frame(h, 1, FT_H264)), 0);
    ASSERT_EQ(v.PresentFrame(Frame(m, 0, FT_MJPEG)), 0);
    EXPECT_EQ(v.GetCodecId(), FT_MJPEG);
    EXPECT_EQ(vtest::PictureMd5(host.lastPicture), m.md5[0]);
    EXPECT_EQ(v.GetDisplayMode(), DM_640x480);
    // A frame that cannot be decoded is not shown.
    std::vector<uint8_t> junk(100, 0x42);
    _frame_t bad = Frame(m, 1, FT_MJPEG);
    bad.data = junk.data();
    bad.fsize = 100;
    EXPECT_EQ(v.PresentFrame(bad), 1);
    _frame_t empty = Frame(m, 1, FT_MJPEG);
    empty.fsize = 0;
    EXPECT_EQ(v.PresentFrame(empty), 1);
}

TEST_F(VideoCtxTest, GeometryExamples) {
    struct Case {
        int srcW, srcH, clientW, clientH;
        DDRect fitted;  // relative to a client at (0, 0)
    } cases[] = {
        {640, 480, 1000, 500, DDRect{168, 0, 832, 500}},
        {1280, 720, 800, 600, DDRect{0, 75, 800, 525}},
        {720, 480, 1000, 500, DDRect{125, 0, 875, 500}},
        {720, 576, 500, 500, DDRect{0, 50, 500, 450}},
        {320, 240, 500, 500, DDRect{0, 0, 500, 500}},
    };
    for (const Case& c : cases) {
        DDRect r{0, 0, c.clientW, c.clientH};
        FitConverterRect(&r, c.srcW, c.srcH);
        EXPECT_EQ(r.left, c.fitted.left) << c.srcW << " in " << c.clientW;
        EXPECT_EQ(r.top, c.fitted.top);
        EXPECT_EQ(r.right, c.fitted.right);
        EXPECT_EQ(r.bottom, c.fitted.bottom);
    }
    // 640 x 480 in a 1600 x 1200 window: converted at 640 x 480, shown
    // 630 x 480 in the middle.
    Stream s = Make(movfix::Video::MJPEG, 640, 480, 0.1);
    SetPane(1600, 1200, 0, 0);
    SetScreenSize(2560, 1600);
    CVideoCtx v(&host);
    ASSERT_TRUE(v.Init(&window));
    ASSERT_EQ(v.PresentFrame(Frame(s, 0, FT_MJPEG)), 0);
    EXPECT_EQ(v.OutputWidth(), 640);
    EXPECT_EQ(v.OutputHeight(), 480);
    EXPECT_EQ(v.GetDestRect(), (DDRect{485, 360, 1115, 840}));
    SetScreenSize(1920, 1080);
}

TEST_F(VideoCtxTest, DateBurntIntoHalfHeightFrames) {
    Stream s = Make(movfix::Video::MJPEG, 720, 240, 0.1);
    SetPane(720, 480);
    CVideoCtx v(&host);
    ASSERT_TRUE(v.Init(&window));
    ASSERT_EQ(v.PresentFrame(Frame(s, 0, FT_MJPEG)), 0);
    const AVFrame* p = host.lastPicture;
    ASSERT_NE(p, nullptr);
    int inside = 0, outside = 0;
    vtest::RefDecoder ref(AV_CODEC_ID_MJPEG, {});
    ASSERT_TRUE(ref.Decode(s.packets[0]));
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 720; ++x) {
            bool changed = p->data[0][y * p->linesize[0] + x] != ref.frame->data[0][y * ref.frame->linesize[0] + x];
            if (!changed) continue;
            if (y >= 222 && x >= 419)
                ++inside;
            else
                ++outside;
        }
    EXPECT_GT(inside, 300);
    EXPECT_EQ(outside, 0);
}

TEST(VideoConverter, OddWidthsConvertOneWiderWhereTheSurfaceHasRoom) {
    const struct {
        int32_t outW, surfaceW, expected;
    } cases[] = {
        {833, 1920, 834}, {832, 1920, 832}, {1, 1920, 2},   {1919, 1920, 1920},
        {1920, 1920, 1920}, {1919, 1919, 1919}, {639, 640, 640}, {641, 641, 641},
    };
    for (const auto& c : cases) EXPECT_EQ(ConverterWidth(c.outW, c.surfaceW), c.expected) << c.outW << " on " << c.surfaceW;
}

TEST(VideoColour, DetailsWithTheControllersArithmetic) {
    struct Case {
        int32_t b, c, s;
        int eb, ec, es;
    } cases[] = {{0, 65536, 65536, 0, 65536, 65536},
                 {20, 10, -30, 13107, 72090, 45875},
                 {0, 0, 0, 0, 65536, 65536},
                 {-100, -100, 100, -65535, 0, 131072}};
    for (const Case& c : cases) {
        int b, co, s;
        VideoColourDetails(c.b, c.c, c.s, &b, &co, &s);
        EXPECT_EQ(b, c.eb) << c.b;
        EXPECT_EQ(co, c.ec) << c.c;
        EXPECT_EQ(s, c.es) << c.s;
    }
}

}  // namespace

namespace {

// Frame i of s as a decoder of its own gives it (from the key frame before
// it; the fixture has an IDR picture every gop frames), converted to w x h
// BGRA as libswscale converts it.
std::vector<uint8_t> Reference(const Stream& s, size_t i, int gop, int w, int h) {
    vtest::RefDecoder ref(AV_CODEC_ID_H264, s.extra);
    for (size_t k = i / gop * gop; k <= i; ++k)
        if (!ref.Decode(s.packets[k])) return {};
    return ref.Scale(w, h, AV_PIX_FMT_BGRA);
}

// Pixels of the pane's picture (client-sized image) that differ from the
// reference: the picture blitted from the surface's src rectangle to dst
// (screen) by nearest neighbour, the surface holding ref at refW wide.
// With upTo, counting stops there.
int PictureDiff(const QImage& img, const PaneGeometry& g, const DDRect& src, const DDRect& dst,
                const std::vector<uint8_t>& ref, int refW, int upTo = INT_MAX) {
    const DDRect d{dst.left - g.left, dst.top - g.top, dst.right - g.left, dst.bottom - g.top};
    const int64_t dw = d.Width(), dh = d.Height(), sw = src.Width(), sh = src.Height();
    if (dw <= 0 || dh <= 0 || ref.empty()) return -1;
    int diff = 0;
    for (int y = std::max(0, d.top); y < std::min(img.height(), d.bottom); ++y)
        for (int x = std::max(0, d.left); x < std::min(img.width(), d.right); ++x) {
            const int64_t sx = src.left + (x - d.left) * sw / dw, sy = src.top + (y - d.top) * sh / dh;
            uint32_t want;
            std::memcpy(&want, &ref[(static_cast<size_t>(sy) * refW + sx) * 4], 4);
            diff += (reinterpret_cast<const uint32_t*>(img.constScanLine(y))[x] & 0xFFFFFFu) != (want & 0xFFFFFFu);
            if (diff >= upTo) return diff;
        }
    return diff;
}

// What the GUI thread's paint of the whole pane gives.
QImage Painted(VideoPane& pane) {
    const PaneGeometry g = pane.Geometry();
    QImage out(g.width, g.height, QImage::Format_RGB32);
    out.fill(0xFF777777u);
    QPainter p(&out);
    pane.PaintTo(p, QPoint(0, 0), out.size());
    return out;
}

}  // namespace

// The pane shows the very frame last presented, whole, through playing,
// a pause (a redraw of the last picture), seeks back and forth, a resize
// and full screen and back: with the picture shown 1:1 (the surface's
// pixels in place, converted at the pane's size or scaled down into it) and
// stretched by the blit. What the GUI thread paints is what the pane holds.
TEST_F(VideoCtxTest, ThePaneShowsTheFrameLastPresentedThroughSeeksPausesResizesAndFullScreen) {
    constexpr int kGop = 10;
    std::map<std::pair<int, int>, Stream> streams;
    auto stream = [&](int w, int h) -> Stream& {
        auto it = streams.find({w, h});
        if (it == streams.end()) {
            movfix::MovSpec spec;
            spec.seconds = 1.0;
            spec.video = movfix::Video::H264;
            spec.audio = movfix::Audio::None;
            spec.width = w;
            spec.height = h;
            spec.gop = kGop;
            Stream s;
            s.path = dir + "/shown" + std::to_string(w) + "x" + std::to_string(h) + ".mov";
            std::string err;
            EXPECT_TRUE(movfix::MakeMov(s.path, spec, &err)) << err;
            EXPECT_TRUE(vtest::ReadPackets(s.path, &s.packets, &s.extra));
            it = streams.emplace(std::make_pair(w, h), std::move(s)).first;
        }
        return it->second;
    };
    enum Act { Play, Pause, Seek, Resize, FullScreen };
    struct Step {
        Act act;
        size_t frame;  // Play / Seek: the frame presented (Play: from the last one on)
        int w = 0, h = 0;  // Resize: the new client size
    };
    const struct {
        const char* name;
        int srcW, srcH, paneW, paneH;
        std::vector<Step> steps;
    } cases[] = {
        {"1:1", 320, 240, 320, 240,
         {{Play, 5}, {Pause, 0}, {Seek, 20}, {Play, 22}, {Seek, 10}, {Pause, 0}, {Resize, 0, 640, 480}, {Play, 13},
          {FullScreen, 0}, {Play, 15}, {Resize, 0, 320, 240}, {Seek, 0}, {Play, 2}}},
        {"scaled down into the pane, shown 1:1", 640, 360, 320, 180,
         {{Play, 4}, {Seek, 20}, {Pause, 0}, {Seek, 0}, {Resize, 0, 480, 270}, {Play, 3}, {FullScreen, 0}, {Seek, 10},
          {Resize, 0, 320, 180}, {Play, 12}}},
        {"stretched", 320, 240, 640, 480,
         {{Play, 3}, {Pause, 0}, {Seek, 20}, {Resize, 0, 320, 240}, {Play, 22}, {Resize, 0, 640, 480}, {Seek, 10},
          {FullScreen, 0}, {Pause, 0}, {Resize, 0, 640, 480}, {Play, 11}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stream& s = stream(c.srcW, c.srcH);
        ASSERT_GE(s.packets.size(), 25u);
        SetPane(c.paneW, c.paneH);
        CVideoCtx v(&host);
        ASSERT_TRUE(v.Init(&window));
        ASSERT_EQ(v.PresentFrame(Frame(s, 0, FT_H264)), 0);
        size_t last = 0;
        int n = 0;
        for (const Step& st : c.steps) {
            SCOPED_TRACE(testing::Message() << "step " << n++);
            switch (st.act) {
            case Play:
                for (size_t i = last + 1; i <= st.frame; ++i) ASSERT_EQ(v.PresentFrame(Frame(s, i, FT_H264)), 0);
                last = st.frame;
                break;
            case Seek:
                ASSERT_EQ(v.PresentFrame(Frame(s, st.frame, FT_H264)), 0);
                last = st.frame;
                break;
            case Pause:
                v.RedrawLast();
                break;
            case Resize:
                SetPane(st.w, st.h);
                v.RedrawLast();
                break;
            case FullScreen:
                SetPane(ScreenWidth() - 4, ScreenHeight() - 4, 2, 2);
                v.RedrawLast();
                break;
            }
            ASSERT_EQ(v.LastPicture() != nullptr, true);
            const int ow = v.OutputWidth(), oh = v.OutputHeight();
            const int refW = ConverterWidth(ow, v.GetOffscreen()->Get()->Width());
            const std::vector<uint8_t> want = Reference(s, last, kGop, refW, oh);
            // A stale picture would pass unseen if neighbouring frames were alike.
            ASSERT_FALSE(want == Reference(s, last == 0 ? 1 : last - 1, kGop, refW, oh));
            const QImage img = pane->Snapshot();
            const PaneGeometry g = pane->Geometry();
            EXPECT_EQ(PictureDiff(img, g, v.GetWindowRect(), v.GetDestRect(), want, refW), 0)
                << "frame " << last << " at " << ow << "x" << oh << " into " << g.width << "x" << g.height;
            EXPECT_TRUE(Painted(*pane) == img) << "the paint shows what the pane holds";
        }
    }
}

// While the presenter plays, seeks and redraws on its own thread, the pane
// shows the frame last presented until the next one is blitted: a paint
// made once the next picture is converted and its texts are being drawn
// (the controller's overlay call) still shows the last one, and every paint
// of the GUI thread meanwhile shows one whole frame, never a mix of two.
// At 1:1 (shown in place) and stretched.
TEST_F(VideoCtxTest, APaintWhilePlayingShowsTheLastFrameWhole) {
    constexpr int kGop = 10;
    // Every row changes from one frame to the next (a gradient moving down),
    // so that any mix of two frames shows.
    Stream s;
    s.path = dir + "/rows.mov";
    movfix::MovSpec spec;
    spec.seconds = 1.0;
    spec.gop = kGop;
    std::string err;
    ASSERT_TRUE(movfix::MakeMovingRowsMov(s.path, spec, &err)) << err;
    ASSERT_TRUE(vtest::ReadPackets(s.path, &s.packets, &s.extra));
    ASSERT_GE(s.packets.size(), 30u);
    const struct {
        const char* name;
        int paneW, paneH;
    } cases[] = {{"1:1", 320, 240}, {"stretched", 640, 480}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetPane(c.paneW, c.paneH);
        CVideoCtx v(&host);
        ASSERT_TRUE(v.Init(&window));
        ASSERT_EQ(v.PresentFrame(Frame(s, 0, FT_H264)), 0);
        const int ow = v.OutputWidth(), oh = v.OutputHeight();
        const DDRect src = v.GetWindowRect(), dst = v.GetDestRect();
        const PaneGeometry g = pane->Geometry();
        std::vector<std::vector<uint8_t>> refs;
        for (size_t i = 0; i < 30; ++i) refs.push_back(Reference(s, i, kGop, ow, oh));
        ASSERT_EQ(PictureDiff(Painted(*pane), g, src, dst, refs[0], ow), 0);
        std::atomic<int> shownNo{0}, overlays{0}, early{0};
        host.onOverlay = [&](const _frame_t&) {
            ++overlays;
            if (PictureDiff(Painted(*pane), g, src, dst, refs[static_cast<size_t>(shownNo.load())], ow, 1) != 0) ++early;
        };
        std::atomic<bool> done{false};
        std::thread presenter([&] {
            // Played through twice, a pause's redraw after each key frame,
            // and a seek back to the start.
            for (int round = 0; round < 2; ++round)
                for (size_t i = 0; i < 30; ++i) {
                    if (round == 0 && i == 0) continue;
                    if (v.PresentFrame(Frame(s, i, FT_H264)) != 0) ADD_FAILURE() << "frame " << i;
                    shownNo = static_cast<int>(i);
                    if (i % kGop == 0) v.RedrawLast();
                }
            done = true;
        });
        int paints = 0, torn = 0;
        while (!done || paints == 0) {
            const QImage img = Painted(*pane);
            ++paints;
            size_t k = 0;
            while (k < refs.size() && PictureDiff(img, g, src, dst, refs[k], ow, 1) != 0) ++k;
            if (k == refs.size()) ++torn;
        }
        presenter.join();
        host.onOverlay = nullptr;
        EXPECT_EQ(overlays.load(), 59);
        EXPECT_EQ(early.load(), 0) << "paints that showed the next picture before its blit";
        EXPECT_EQ(torn, 0) << "of " << paints << " paints";
        EXPECT_EQ(PictureDiff(Painted(*pane), g, src, dst, refs[29], ow), 0) << "the last frame stays";
    }
}
