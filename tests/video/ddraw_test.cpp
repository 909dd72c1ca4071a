// The presentation path: the fitting of the destination by format, the
// half-frame, full-screen and rotate rules, and the DirectDraw stand-in's
// blit (clip at each edge, stretch, mirrors) and colour fill.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "sdk/VideoCtx/DDraw7Ctx.h"
#include "platform/ddraw.h"
#include "platform/pages.h"

using namespace platform;

namespace platform {
std::ostream& operator<<(std::ostream& os, const DDRect& r) {
    return os << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}
}  // namespace platform

namespace {

class NullWindow : public Window {
public:
    void Post(Message) override {}
    intptr_t Send(Message) override { return 0; }
};

QGuiApplication* GuiApp() {
    static int argc = 1;
    static char arg0[] = "test_video_ddraw";
    static char* argv[] = {arg0, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return app;
}

DDRect R(int l, int t, int r, int b) { return DDRect{l, t, r, b}; }


// ---- fitting table ------------------------------------------------------------

struct FitCase {
    const char* name;
    DDRect client;  // screen coordinates
    int32_t screenW, screenH;
    bool stretch;
    DDRect caller;
    uint8_t mode;
    int32_t half;
    int32_t picW, picH;
    DDRect dst, src;
    bool full;
};

TEST(BlitPlan, TableOfFormatsAndModes) {
    const FitCase cases[] = {
        // 640 x 480 in 1024 x 768: 630 x 480 in the middle.
        {"640x480 in 1024x768", R(100, 50, 1124, 818), 1920, 1080, false, R(100, 50, 1124, 818), DM_640x480, 0, 640, 480,
         R(297, 194, 927, 674), R(0, 0, 630, 480), false},
        // 640 x 480 in 600 x 450: the whole 4:3 box.
        {"640x480 in 600x450", R(10, 10, 610, 460), 1920, 1080, false, R(10, 10, 610, 460), DM_640x480, 0, 600, 450,
         R(10, 10, 610, 460), R(0, 0, 600, 450), false},
        // 720 x 480 in 640 x 400: 600 x 400 box moved 5 pixels right.
        {"720x480 in 640x400", R(0, 0, 640, 400), 1920, 1080, false, R(0, 0, 640, 400), DM_720x480, 0, 600, 400,
         R(25, 0, 625, 400), R(0, 0, 600, 400), false},
        // 720 x 576 in 1000 x 800: 720 x 576 in the middle.
        {"720x576 in 1000x800", R(0, 0, 1000, 800), 1920, 1080, false, R(0, 0, 1000, 800), DM_720x576, 0, 720, 576,
         R(140, 112, 860, 688), R(0, 0, 720, 576), false},
        // 1280 x 720 in 800 x 600: letterboxed by 75 at top and bottom.
        {"1280x720 in 800x600", R(0, 0, 800, 600), 1920, 1080, false, R(0, 0, 800, 600), DM_1280x720, 0, 800, 450,
         R(0, 75, 800, 525), R(0, 0, 800, 450), false},
        // 1280 x 720 in the 853 x 480 pane (client 849 x 476): 8-pixel bars.
        {"1280x720 in 849x476", R(2, 2, 851, 478), 1920, 1080, false, R(10, 2, 843, 478), DM_1280x720, 0, 833, 476,
         R(10, 2, 843, 478), R(0, 0, 833, 476), false},
        // Left half of a side-by-side frame: a 4:3 box with 3 pixels to spare.
        {"half 1 of 1280x720", R(2, 2, 851, 478), 1920, 1080, false, R(10, 2, 843, 478), DM_1280x720, 1, 833, 476,
         R(107, 2, 746, 478), R(0, 0, 415, 476), false},
        {"half 2 of 1280x720", R(2, 2, 851, 478), 1920, 1080, false, R(10, 2, 843, 478), DM_1280x720, 2, 833, 476,
         R(107, 2, 746, 478), R(417, 0, 833, 476), false},
        // 640 x 360 in the main window's pane (an odd client width): the
        // centred box is the picture's own 640 wide, shown 1:1.
        {"640x360 in 849x476", R(2, 2, 851, 478), 1920, 1080, false, R(2, 2, 851, 478), DM_640x360, 0, 640, 360,
         R(106, 60, 746, 420), R(0, 0, 640, 360), false},
        {"640x480 in 1025x769", R(0, 0, 1025, 769), 1920, 1080, false, R(0, 0, 1025, 769), DM_640x480, 0, 630, 480,
         R(197, 144, 827, 624), R(0, 0, 630, 480), false},
        // 720 x 240: line doubling into the centred 720 x 480 box.
        {"720x240 in 960x640", R(0, 0, 960, 640), 1920, 1080, false, R(0, 0, 960, 640), DM_720x240, 0, 720, 240,
         R(120, 80, 840, 560), R(0, 0, 720, 240), false},
        // A format without a rule in a larger pane: the picture is scaled to
        // the client area, never taken beyond its converted size.
        {"320x240 in 849x476", R(2, 2, 851, 478), 1920, 1080, false, R(2, 2, 851, 478), DM_OTHER, 0, 320, 240,
         R(2, 2, 851, 478), R(0, 0, 320, 240), false},
        // Full screen, 1024 x 768 screen, 1280 x 480 whole frame, no stretch.
        {"full 1280x480 on 1024x768", R(2, 2, 1022, 766), 1024, 768, false, R(0, 0, 1280, 480), DM_1280x480, 0, 1280, 480,
         R(0, 192, 1024, 576), R(0, 0, 1024, 480), true},
        // Full screen with stretch: the whole client area (screen less the
        // 2-pixel border on each side).
        {"full stretch 1280x720", R(2, 2, 1918, 1078), 1920, 1080, true, R(0, 0, 1280, 720), DM_1280x720, 0, 1280, 720,
         R(2, 2, 1918, 1078), R(0, 0, 1280, 720), true},
        // Full screen without stretch, 16:9 picture on a 4:3 screen.
        {"full 1280x720 on 1024x768", R(2, 2, 1022, 766), 1024, 768, false, R(0, 0, 1280, 720), DM_1280x720, 0, 1280, 720,
         R(2, 98, 1022, 670), R(0, 0, 1024, 720), true},
        // One pixel short of the border rule: not full screen.
        {"not quite full", R(2, 2, 1918, 1077), 1920, 1080, true, R(2, 2, 1918, 1077), DM_OTHER, 0, 1280, 720,
         R(2, 2, 1918, 1077), R(0, 0, 1280, 720), false},
    };
    for (const FitCase& c : cases) {
        BlitState st;
        BlitPlan p = PlanBlit(st, c.client, c.screenW, c.screenH, c.stretch, c.caller, c.mode, c.half, c.picW, c.picH);
        EXPECT_EQ(p.dst, c.dst) << c.name;
        EXPECT_EQ(p.src, c.src) << c.name;
        EXPECT_EQ(p.fullScreen, c.full) << c.name;
    }
}

TEST(BlitPlan, ModeOrHalfChangeClearsOnce) {
    BlitState st;
    DDRect client = R(0, 0, 800, 450);
    auto plan = [&](uint8_t mode, int32_t half) {
        return PlanBlit(st, client, 1920, 1080, false, client, mode, half, 800, 450);
    };
    EXPECT_TRUE(plan(DM_1280x720, 0).clearWindow);   // first picture of this format
    EXPECT_FALSE(plan(DM_1280x720, 0).clearWindow);
    EXPECT_TRUE(plan(DM_1280x720, 1).clearWindow);   // half 0 -> 1
    EXPECT_FALSE(plan(DM_1280x720, 1).clearWindow);
    EXPECT_TRUE(plan(DM_640x480, 1).clearWindow);
}

TEST(BlitPlan, StretchChangeInFullScreenClears) {
    BlitState st;
    DDRect client = R(2, 2, 1918, 1078);
    PlanBlit(st, client, 1920, 1080, true, client, DM_1280x720, 0, 1280, 720);
    EXPECT_FALSE(PlanBlit(st, client, 1920, 1080, true, client, DM_1280x720, 0, 1280, 720).clearWindow);
    EXPECT_TRUE(PlanBlit(st, client, 1920, 1080, false, client, DM_1280x720, 0, 1280, 720).clearWindow);
}

TEST(BlitPlan, DisplayModeCodes) {
    struct {
        int w, h;
        uint8_t code;
    } cases[] = {{640, 480, 1},  {1280, 720, 2}, {1280, 480, 3}, {720, 480, 4},  {720, 576, 5},   {640, 390, 6},
                 {640, 360, 7},  {1440, 240, 8}, {720, 240, 9},  {720, 288, 10}, {1920, 1080, 11}, {320, 240, 0},
                 {1440, 288, 0}, {480, 640, 0}};
    for (auto& c : cases) EXPECT_EQ(DisplayModeCode(c.w, c.h), c.code) << c.w << "x" << c.h;
}

// ---- the stand-in's blit ------------------------------------------------------------

class StandIn : public ::testing::Test {
protected:
    void SetUp() override {
        SetScreenSize(1920, 1080);
        SetDisplayBitsPerPixel(32);
        pane = std::make_shared<VideoPane>(&window);
        pane->SetGeometry(PaneGeometry{100, 50, 200, 100});
        RegisterVideoPane(pane);
        ASSERT_EQ(DirectDraw::Create(nullptr, false, &dd), DD_OK);
        DDSurfaceDesc pd;
        pd.caps = DDSCAPS_PRIMARYSURFACE;
        ASSERT_EQ(dd->CreateSurface(pd, &primary), DD_OK);
        std::shared_ptr<DDClipper> clip;
        ASSERT_EQ(dd->CreateClipper(&clip), DD_OK);
        clip->SetWindow(&window);
        primary->SetClipper(clip);
    }
    void TearDown() override { UnregisterVideoPane(&window); }

    std::unique_ptr<DDSurface> Offscreen(int w, int h, DDPixelFormat fmt) {
        DDSurfaceDesc d;
        d.caps = DDSCAPS_OFFSCREENPLAIN;
        d.hasSize = true;
        d.width = w;
        d.height = h;
        d.hasPixelFormat = true;
        d.format = fmt;
        std::unique_ptr<DDSurface> s;
        EXPECT_EQ(dd->CreateSurface(d, &s), DD_OK);
        return s;
    }
    // A source whose pixel (x, y) is x | y << 8 | 0x40 << 16.
    std::unique_ptr<DDSurface> Pattern(int w, int h, DDPixelFormat fmt = DDPixelFormat::XRGB32) {
        std::unique_ptr<DDSurface> s = Offscreen(w, h, fmt);
        uint8_t* mem;
        int32_t pitch, bpp;
        EXPECT_EQ(s->Lock(&mem, &pitch, &bpp), DD_OK);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (bpp == 32)
                    reinterpret_cast<uint32_t*>(mem + y * pitch)[x] = 0x400000u | (y << 8) | x;
                else
                    reinterpret_cast<uint16_t*>(mem + y * pitch)[x] = static_cast<uint16_t>((x & 31) | ((y & 63) << 5));
            }
        s->Unlock();
        return s;
    }
    uint32_t Px(const QImage& img, int x, int y) { return reinterpret_cast<const uint32_t*>(img.constScanLine(y))[x]; }
    // Source coordinates that a window pixel shows (0x400000 pattern), or
    // -1 when it holds black.
    std::pair<int, int> Shown(const QImage& img, int x, int y) {
        uint32_t v = Px(img, x, y);
        if ((v & 0xFFFFFF) == 0) return {-1, -1};
        return {static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF)};
    }

    NullWindow window;
    std::shared_ptr<VideoPane> pane;
    std::unique_ptr<DirectDraw> dd;
    std::unique_ptr<DDSurface> primary;
};

TEST_F(StandIn, OneToOneAtTheClientOrigin) {
    auto src = Pattern(100, 60);
    DDRect dst = R(100, 50, 200, 110);
    ASSERT_EQ(primary->Blt(&dst, src.get(), nullptr, 0), DD_OK);
    QImage img = pane->Snapshot();
    ASSERT_EQ(img.width(), 200);
    EXPECT_EQ(Px(img, 0, 0), 0xFF400000u);
    EXPECT_EQ(Shown(img, 99, 59), std::make_pair(99, 59));
    EXPECT_EQ(Shown(img, 100, 0), std::make_pair(-1, -1));
    EXPECT_GE(pane->DrawCount(), 1u);
}

// A blit at the source's own size, unmirrored, shows the surface's pixels in
// place. What the surface is drawn with afterwards (a lock that discards its
// contents, a plain lock, a colour fill, a device context) reaches the
// window only with the next blit, and the surface then alternates between
// two blocks of pixels.
TEST_F(StandIn, InPlacePictureIsKeptFromTheSurfacesNextDrawing) {
    GuiApp();
    auto src = Pattern(100, 60);
    const DDRect dst = R(110, 55, 210, 115);  // client (10, 5)
    auto showsPattern = [&](const char* what) {
        SCOPED_TRACE(what);
        const QImage img = pane->Snapshot();
        EXPECT_EQ(Px(img, 10, 5), 0xFF400000u);
        EXPECT_EQ(Shown(img, 10 + 57, 5 + 33), std::make_pair(57, 33));
        EXPECT_EQ(Shown(img, 9, 5), std::make_pair(-1, -1));
    };
    ASSERT_EQ(primary->Blt(&dst, src.get(), nullptr, 0), DD_OK);
    showsPattern("blitted");
    const std::function<void(DDSurface&)> draws[] = {
        [](DDSurface& s) {
            uint8_t* mem;
            int32_t pitch, bpp;
            ASSERT_EQ(s.Lock(&mem, &pitch, &bpp, DDLOCK_DISCARDCONTENTS), DD_OK);
            for (int y = 0; y < 60; ++y) std::memset(mem + y * pitch, 0xFF, 400);
            s.Unlock();
        },
        [](DDSurface& s) {
            uint8_t* mem;
            int32_t pitch, bpp;
            ASSERT_EQ(s.Lock(&mem, &pitch, &bpp), DD_OK);
            // A plain lock keeps what the surface held.
            EXPECT_EQ(reinterpret_cast<uint32_t*>(mem + 33 * pitch)[57], 0x400000u | 33 << 8 | 57);
            std::memset(mem, 0xFF, 400);
            s.Unlock();
        },
        [](DDSurface& s) { ASSERT_EQ(s.ColorFill(0x00FFFFFFu), DD_OK); },
        [](DDSurface& s) {
            DDRect part = R(0, 0, 50, 30);
            ASSERT_EQ(s.ColorFill(0x00FFFFFFu, &part), DD_OK);
        },
        [](DDSurface& s) {
            auto dc = s.GetDC();
            ASSERT_NE(dc, nullptr);
            dc->Painter()->fillRect(0, 0, 100, 60, Qt::white);
        },
    };
    std::vector<const uint8_t*> blocks;
    for (const auto& draw : draws) {
        src = Pattern(100, 60);
        ASSERT_EQ(primary->Blt(&dst, src.get(), nullptr, 0), DD_OK);
        draw(*src);
        showsPattern("drawn after the blit");
        uint8_t* mem;
        int32_t pitch, bpp;
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(primary->Blt(&dst, src.get(), nullptr, 0), DD_OK);
            EXPECT_EQ(Px(pane->Snapshot(), 10, 5) & 0xFFFFFF, 0xFFFFFFu) << "the next blit shows the drawing";
            ASSERT_EQ(src->Lock(&mem, &pitch, &bpp, DDLOCK_DISCARDCONTENTS), DD_OK);
            src->Unlock();
            if (std::find(blocks.begin(), blocks.end(), mem) == blocks.end()) blocks.push_back(mem);
            ASSERT_EQ(src->ColorFill(0x00FFFFFFu), DD_OK);
        }
        EXPECT_LE(blocks.size(), 2u) << "two blocks of pixels take turns";
        blocks.clear();
    }
}

// Drawing into the window over part of a picture shown in place keeps the
// rest of it; drawing over all of it replaces it. Either way the surface's
// later drawing stays off the screen.
TEST_F(StandIn, DrawingOverPartOfAnInPlacePictureKeepsTheRest) {
    auto src = Pattern(100, 60);
    const DDRect dst = R(100, 50, 200, 110);
    ASSERT_EQ(primary->Blt(&dst, src.get(), nullptr, 0), DD_OK);
    const DDRect half = R(100, 50, 150, 110);
    ASSERT_EQ(primary->ColorFill(0, &half), DD_OK);
    ASSERT_EQ(src->ColorFill(0x00FFFFFFu), DD_OK);
    QImage img = pane->Snapshot();
    EXPECT_EQ(Shown(img, 49, 10), std::make_pair(-1, -1));
    EXPECT_EQ(Shown(img, 50, 10), std::make_pair(50, 10));
    EXPECT_EQ(Shown(img, 99, 59), std::make_pair(99, 59));
    // The pane's own drawing sees the picture in its image.
    pane->WithImage([&](QImage& im) { EXPECT_EQ(reinterpret_cast<const uint32_t*>(im.constScanLine(59))[99], 0xFF403B63u); });
    ASSERT_EQ(primary->Blt(&dst, src.get(), nullptr, 0), DD_OK);
    ASSERT_EQ(primary->ColorFill(0x00102030u), DD_OK);
    img = pane->Snapshot();
    EXPECT_EQ(Px(img, 0, 0), 0xFF102030u);
    EXPECT_EQ(Px(img, 99, 59), 0xFF102030u);
}

// What the GUI thread paints of the pane is what its snapshot holds, for a
// picture shown in place, one shown in place with a fill over part of it,
// mirrored, stretched and 16-bit ones (copied into the window image), and
// after the pane grew (the picture stays at the top-left, the new part is
// black). A paint clipped to a part changes only that part.
TEST_F(StandIn, PaintShowsWhatTheSnapshotHolds) {
    GuiApp();
    auto src = Pattern(100, 60);
    auto src16 = Pattern(100, 60, DDPixelFormat::RGB565);
    const DDRect dst = R(120, 60, 220, 120);
    const struct {
        const char* name;
        std::function<void()> draw;
    } cases[] = {
        {"in place", [&] { ASSERT_EQ(primary->Blt(&dst, src.get(), nullptr, 0), DD_OK); }},
        {"in place, part filled",
         [&] {
             ASSERT_EQ(primary->Blt(&dst, src.get(), nullptr, 0), DD_OK);
             const DDRect r = R(150, 70, 170, 90);
             ASSERT_EQ(primary->ColorFill(0x00AA0000u, &r), DD_OK);
         }},
        {"turned", [&] { ASSERT_EQ(primary->Blt(&dst, src.get(), nullptr, DDBLTFX_MIRRORLEFTRIGHT | DDBLTFX_MIRRORUPDOWN), DD_OK); }},
        {"stretched",
         [&] {
             const DDRect big = R(100, 50, 300, 150);
             ASSERT_EQ(primary->Blt(&big, src.get(), nullptr, 0), DD_OK);
         }},
        {"16-bit", [&] { ASSERT_EQ(primary->Blt(&dst, src16.get(), nullptr, 0), DD_OK); }},
        {"in place, then the pane grew",
         [&] {
             ASSERT_EQ(primary->Blt(&dst, src.get(), nullptr, 0), DD_OK);
             pane->SetGeometry(PaneGeometry{100, 50, 260, 130});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pane->SetGeometry(PaneGeometry{100, 50, 200, 100});
        ASSERT_EQ(primary->ColorFill(0x00000000u), DD_OK);
        c.draw();
        const QImage want = pane->Snapshot();
        QImage painted(want.size(), QImage::Format_RGB32);
        painted.fill(0xFF777777u);
        {
            QPainter p(&painted);
            pane->PaintTo(p, QPoint(0, 0), want.size());
        }
        EXPECT_TRUE(painted == want);
        // Clipped: only the clip's part is painted.
        painted.fill(0xFF777777u);
        {
            QPainter p(&painted);
            p.setClipRect(QRect(30, 20, 40, 30));
            pane->PaintTo(p, QPoint(0, 0), want.size());
        }
        for (int y = 0; y < want.height(); y += 3)
            for (int x = 0; x < want.width(); x += 3) {
                const bool in = x >= 30 && x < 70 && y >= 20 && y < 50;
                ASSERT_EQ(Px(painted, x, y) & 0xFFFFFF, in ? (Px(want, x, y) & 0xFFFFFF) : 0x777777u) << x << "," << y;
            }
    }
    EXPECT_EQ(Shown(pane->Snapshot(), 20 + 5, 10 + 6), std::make_pair(5, 6)) << "the grown pane keeps the picture";
    EXPECT_EQ(Px(pane->Snapshot(), 250, 120), 0xFF000000u);
}

// What the GUI thread is told to repaint is what was drawn since it last
// asked: a picture's rectangle (clipped to the client area), or the whole
// client area for a fill of it.
TEST_F(StandIn, DirtyPartIsWhatWasDrawn) {
    auto src = Pattern(100, 60);
    pane->TakeDirty();
    const DDRect dst = R(250, 80, 350, 140);  // client (150, 30), cut at the right edge
    ASSERT_EQ(primary->Blt(&dst, src.get(), nullptr, 0), DD_OK);
    EXPECT_EQ(pane->TakeDirty(), R(150, 30, 200, 90));
    EXPECT_TRUE(pane->TakeDirty().Empty());
    const DDRect small = R(100, 50, 110, 60);
    ASSERT_EQ(primary->Blt(&small, src.get(), nullptr, 0), DD_OK);
    ASSERT_EQ(primary->Blt(&dst, src.get(), nullptr, 0), DD_OK);
    EXPECT_EQ(pane->TakeDirty(), R(0, 0, 200, 90)) << "both pictures since the last call";
    ASSERT_EQ(primary->ColorFill(0), DD_OK);
    EXPECT_EQ(pane->TakeDirty(), R(0, 0, 200, 100));
}

TEST_F(StandIn, ClipAtEachEdge) {
    struct Case {
        const char* name;
        DDRect dst;       // screen coordinates, 1:1 with a 100 x 60 source
        int wx, wy;       // a window pixel inside the visible part
        int sx, sy;       // the source pixel it must show
        int outX, outY;   // a window pixel that must stay black
    } cases[] = {
        {"left", R(80, 50, 180, 110), 0, 0, 20, 0, 80, 0},
        {"top", R(100, 30, 200, 90), 0, 0, 0, 20, 0, 40},
        {"right", R(250, 50, 350, 110), 199, 0, 49, 0, 149, 0},
        {"bottom", R(100, 120, 200, 180), 0, 99, 0, 29, 0, 69},
    };
    for (const Case& c : cases) {
        pane->WithImage([](QImage& img) { img.fill(0xFF000000u); });
        auto src = Pattern(100, 60);
        ASSERT_EQ(primary->Blt(&c.dst, src.get(), nullptr, 0), DD_OK) << c.name;
        QImage img = pane->Snapshot();
        EXPECT_EQ(Shown(img, c.wx, c.wy), std::make_pair(c.sx, c.sy)) << c.name;
        EXPECT_EQ(Shown(img, c.outX, c.outY), std::make_pair(-1, -1)) << c.name;
    }
}

TEST_F(StandIn, CompletelyOutsideDrawsNothing) {
    auto src = Pattern(10, 10);
    DDRect dst = R(0, 0, 10, 10);
    ASSERT_EQ(primary->Blt(&dst, src.get(), nullptr, 0), DD_OK);
    QImage img = pane->Snapshot();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) ASSERT_EQ(Px(img, x, y), 0xFF000000u);
}

TEST_F(StandIn, StretchUpAndDown) {
    auto src = Pattern(50, 40);
    // Up by 2: each source pixel covers two by two window pixels.
    DDRect up = R(100, 50, 200, 130);
    ASSERT_EQ(primary->Blt(&up, src.get(), nullptr, 0), DD_OK);
    QImage img = pane->Snapshot();
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) ASSERT_EQ(Shown(img, x, y), std::make_pair(x / 2, y / 2)) << x << "," << y;
    // Down by 2: every second source pixel.
    DDRect down = R(100, 50, 125, 70);
    ASSERT_EQ(primary->Blt(&down, src.get(), nullptr, 0), DD_OK);
    img = pane->Snapshot();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 25; ++x) ASSERT_EQ(Shown(img, x, y), std::make_pair(x * 2, y * 2));
}

TEST_F(StandIn, SourceRectangleAndMirrors) {
    auto src = Pattern(100, 60);
    DDRect s = R(10, 20, 30, 30);
    DDRect dst = R(100, 50, 120, 60);
    ASSERT_EQ(primary->Blt(&dst, src.get(), &s, DDBLTFX_MIRRORLEFTRIGHT | DDBLTFX_MIRRORUPDOWN), DD_OK);
    QImage img = pane->Snapshot();
    EXPECT_EQ(Shown(img, 0, 0), std::make_pair(29, 29));
    EXPECT_EQ(Shown(img, 19, 9), std::make_pair(10, 20));
    ASSERT_EQ(primary->Blt(&dst, src.get(), &s, DDBLTFX_MIRRORLEFTRIGHT), DD_OK);
    img = pane->Snapshot();
    EXPECT_EQ(Shown(img, 0, 0), std::make_pair(29, 20));
    ASSERT_EQ(primary->Blt(&dst, src.get(), &s, DDBLTFX_MIRRORUPDOWN), DD_OK);
    img = pane->Snapshot();
    EXPECT_EQ(Shown(img, 0, 0), std::make_pair(10, 29));
}

TEST_F(StandIn, SourceOutsideTheSurfaceIsRefused) {
    auto src = Pattern(100, 60);
    DDRect dst = R(100, 50, 200, 110);
    const DDRect bad[] = {R(-1, 0, 10, 10), R(0, 0, 101, 10), R(0, 0, 10, 61), R(5, 5, 5, 10)};
    for (const DDRect& s : bad) EXPECT_EQ(primary->Blt(&dst, src.get(), &s, 0), DDERR_INVALIDRECT) << s;
}

TEST_F(StandIn, ColourFillOn32And565Surfaces) {
    struct Case {
        DDPixelFormat fmt;
        uint32_t raw;     // read back from the surface memory
        uint32_t window;  // what the window shows after a blit
    } cases[] = {
        {DDPixelFormat::XRGB32, 0x00FF8040u, 0xFFFF8040u},
        // 5-6-5: red 0xFF -> 31, green 0x80 -> 32, blue 0x40 -> 8.
        {DDPixelFormat::RGB565, 0xFC08u, 0xFFFF8242u},
    };
    for (const Case& c : cases) {
        CDDraw7Ctx ctx;
        ASSERT_TRUE(ctx.Create(&window, nullptr, true));
        CDDS7Ctx surf;
        ASSERT_TRUE(surf.Create(&ctx, 64, 32, &c.fmt, DDSCAPS_OFFSCREENPLAIN));
        surf.Clear(0x00FF8040u);
        uint8_t* mem;
        int32_t pitch;
        int32_t bpp = surf.Lock(&mem, &pitch);
        ASSERT_EQ(bpp, c.fmt == DDPixelFormat::RGB565 ? 16 : 32);
        uint32_t v = bpp == 16 ? reinterpret_cast<uint16_t*>(mem + 31 * pitch)[63] : reinterpret_cast<uint32_t*>(mem)[0];
        surf.Unlock();
        EXPECT_EQ(v, c.raw);
        DDRect dst = R(100, 50, 164, 82);
        ASSERT_EQ(primary->Blt(&dst, surf.Get(), nullptr, 0), DD_OK);
        EXPECT_EQ(Px(pane->Snapshot(), 63, 31), c.window);
    }
}

TEST_F(StandIn, PrimaryFillStaysInTheClientArea) {
    pane->WithImage([](QImage& img) { img.fill(0xFF123456u); });
    DDRect r = R(0, 0, 150, 75);  // overlaps the client's top-left 50 x 25
    ASSERT_EQ(primary->ColorFill(0, &r), DD_OK);
    QImage img = pane->Snapshot();
    EXPECT_EQ(Px(img, 49, 24), 0xFF000000u);
    EXPECT_EQ(Px(img, 50, 24), 0xFF123456u);
    EXPECT_EQ(Px(img, 49, 25), 0xFF123456u);
}

TEST_F(StandIn, NoPaneNoDraw) {
    NullWindow other;
    CDDraw7Ctx ctx;
    ASSERT_TRUE(ctx.Create(&other, nullptr, false));
    DDRect client;
    EXPECT_FALSE(ctx.GetClientRectScreen(&client));
    auto src = Pattern(10, 10);
    CDDS7Ctx holder;
    DDRect s = R(0, 0, 10, 10);
    ctx.Blit(&holder, 1, s, DM_OTHER, 0);  // must not crash
}

TEST_F(StandIn, HalfOfSideBySideFrameAndTheTurn) {
    // 1280 x 720 picture: left half red, right half blue, a green block in
    // the top-left corner.
    pane->SetGeometry(PaneGeometry{0, 0, 1276, 716});
    CDDraw7Ctx ctx;
    ASSERT_TRUE(ctx.Create(&window, nullptr, true));
    CDDS7Ctx surf;
    ASSERT_TRUE(surf.Create(&ctx, 1920, 1080, nullptr, DDSCAPS_OFFSCREENPLAIN));
    uint8_t* mem;
    int32_t pitch;
    ASSERT_EQ(surf.Lock(&mem, &pitch), 32);
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 1280; ++x) {
            uint32_t c = x < 640 ? 0xFF0000u : 0x0000FFu;
            if (x < 100 && y < 100) c = 0x00FF00u;
            reinterpret_cast<uint32_t*>(mem + y * pitch)[x] = c;
        }
    surf.Unlock();

    // Right half, no turn: only blue in the 4:3 box.
    DDRect rc = R(0, 0, 1276, 716);
    ctx.Blit(&surf, 1, rc, DM_1280x720, 2, 1276, 716);
    QImage img = pane->Snapshot();
    DDRect d = ctx.GetDestRect();
    EXPECT_EQ(d.Width(), (1276 - 2 * ((1276 - (716 / 3) * 4) / 2)) + 6);
    EXPECT_EQ(Px(img, d.left + 5, 10), 0xFF0000FFu);
    EXPECT_EQ(Px(img, d.right - 5, 700), 0xFF0000FFu);
    EXPECT_EQ(Px(img, d.left - 2, 10), 0xFF000000u);  // cleared bar

    // Whole frame turned by 180 degrees: the green corner shows bottom-right.
    ctx.SetRotate180(1);
    rc = R(0, 0, 1276, 716);
    ctx.Blit(&surf, 1, rc, DM_1280x720, 0, 1276, 716);
    img = pane->Snapshot();
    EXPECT_EQ(Px(img, 1260, 710), 0xFF00FF00u);
    EXPECT_EQ(Px(img, 10, 5), 0xFF0000FFu);
    EXPECT_EQ(Px(img, 1260, 5), 0xFFFF0000u);
}

TEST_F(StandIn, FullScreenWithTheBorder) {
    // The pane covers the screen with its 2-pixel border: client = screen - 4.
    SetScreenSize(1024, 768);
    pane->SetGeometry(PaneGeometry{2, 2, 1020, 764});
    CDDraw7Ctx ctx;
    ASSERT_TRUE(ctx.Create(&window, nullptr, true));
    CDDS7Ctx surf;
    ASSERT_TRUE(surf.Create(&ctx, 1024, 768, nullptr, DDSCAPS_OFFSCREENPLAIN));
    surf.Clear(0x00FFFFFFu);
    DDRect rc = R(0, 0, 640, 480);
    ctx.Blit(&surf, 1, rc, DM_640x480, 0, 640, 480);  // stretch: whole client
    QImage img = pane->Snapshot();
    EXPECT_EQ(ctx.GetDestRect(), R(2, 2, 1022, 766));
    EXPECT_EQ(Px(img, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Px(img, 1019, 763), 0xFFFFFFFFu);
    rc = R(0, 0, 640, 480);
    ctx.Blit(&surf, 0, rc, DM_640x480, 0, 640, 480);  // 4:3 on a 4:3 screen
    EXPECT_EQ(ctx.GetDestRect(), R(2, 2, 1022, 766));
    SetScreenSize(1920, 1080);
}

TEST_F(StandIn, DeviceContextTextAndTransform) {
    GuiApp();
    ASSERT_TRUE(TextRenderingAvailable());
    auto s = Pattern(200, 60);
    {
        auto dc = s->GetDC();
        ASSERT_NE(dc, nullptr);
        uint8_t* mem;
        int32_t pitch, bpp;
        EXPECT_EQ(s->Lock(&mem, &pitch, &bpp), DDERR_SURFACEBUSY);
        dc->Painter()->fillRect(0, 0, 200, 60, Qt::black);
        dc->SetBkMode(GDI_TRANSPARENT);
        dc->SetTextColor(0x0000FF00);  // green, as 0x00BBGGRR
        dc->SelectFont("Arial", 16.8, 700);
        EXPECT_TRUE(dc->TextOut(4, 4, u"X1/2"));
    }
    uint8_t* mem;
    int32_t pitch, bpp;
    ASSERT_EQ(s->Lock(&mem, &pitch, &bpp), DD_OK);
    int green = 0, other = 0, topRows = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x) {
            uint32_t v = reinterpret_cast<uint32_t*>(mem + y * pitch)[x] & 0xFFFFFF;
            if (v == 0x00FF00) {
                ++green;
                if (y < 4) ++topRows;
            } else if ((v & 0xFF00FF) != 0) {
                ++other;
            }
        }
    s->Unlock();
    EXPECT_GT(green, 30);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(topRows, 0);  // y is the top of the cell, not the baseline
    EXPECT_EQ(MapFontFamily("Arial"), "Liberation Sans");
    EXPECT_EQ(MapFontFamily("arial"), "Liberation Sans");
    EXPECT_EQ(MapFontFamily("Courier"), "Courier");
}

// Off-screen surfaces are zero pages until drawn on: a screen-sized surface
// that a small picture is converted into costs only the rows drawn, and
// black over a surface that holds nothing leaves its pages untouched; once
// drawn, a fill writes them (the next picture finds them in place). What is
// read afterwards is what a fill leaves.
TEST_F(StandIn, SurfacesCostOnlyWhatIsDrawnIntoThem) {
    const size_t page = PageBytes();
    const struct {
        const char* name;
        DDPixelFormat format;
        bool drawFirst;         // 100 rows written through a lock before the fill
        uint32_t fill;
        bool wholeSurface;      // the fill covers the whole surface
        bool untouched;         // no page becomes resident
    } cases[] = {
        {"black over a fresh 32-bit surface", DDPixelFormat::XRGB32, false, 0, true, true},
        {"black over a fresh 16-bit surface", DDPixelFormat::RGB565, false, 0, true, true},
        {"black after a picture is written", DDPixelFormat::XRGB32, true, 0, true, false},
        {"a colour is written", DDPixelFormat::XRGB32, true, 0x00123456, true, false},
        {"black over a part is written", DDPixelFormat::XRGB32, true, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<DDSurface> s = Offscreen(1920, 1080, c.format);
        ASSERT_TRUE(s);
        const DDRect part{0, 50, 1920, 1080};
        uint8_t* mem;
        int32_t pitch, bpp;
        if (c.drawFirst) {
            ASSERT_EQ(s->Lock(&mem, &pitch, &bpp), DD_OK);
            s->Unlock();
            const size_t bytes = size_t(pitch) * 1080;
            EXPECT_EQ(ResidentPages(mem, bytes), 0u) << "nothing drawn yet";
            // A picture of 100 rows at the top.
            std::memset(mem, 0x7F, size_t(pitch) * 100);
            EXPECT_LE(ResidentPages(mem, bytes), (size_t(pitch) * 100 + page - 1) / page + 1);
        }
        ASSERT_EQ(s->ColorFill(c.fill, c.wholeSurface ? nullptr : &part), DD_OK);
        ASSERT_EQ(s->Lock(&mem, &pitch, &bpp), DD_OK);
        s->Unlock();
        const size_t bytes = size_t(pitch) * 1080;
        if (c.untouched)
            EXPECT_EQ(ResidentPages(mem, bytes), 0u);
        else
            EXPECT_GE(ResidentPages(mem, bytes), bytes / page - 1);
        // Every pixel holds what the fill (or the drawing above the part) left
        // (reading maps zero pages: only after the counts).
        const int px = bpp / 8;
        for (int y = 0; y < 1080; y += 7)
            for (int x = 0; x < 1920; x += 13) {
                uint32_t v = 0;
                std::memcpy(&v, mem + size_t(y) * pitch + size_t(x) * px, size_t(px));
                const uint32_t want =
                    (c.drawFirst && !c.wholeSurface && y < 50) ? (px == 4 ? 0x7F7F7F7Fu : 0x7F7Fu) : c.fill;
                ASSERT_EQ(v, want) << x << "," << y;
            }
    }
}

}  // namespace

namespace {

// A fresh surface reads black; a clear to black after any way of drawing
// into it (a lock, a blit into it, a device context, a colour fill of part
// or all of it) leaves every byte 0 again, and a second clear as well. A
// clear that trusted a stale "still black" would leave the drawing behind.
TEST_F(StandIn, ClearToBlackAfterEachWayOfDrawing) {
    GuiApp();
    struct Case {
        const char* name;
        std::function<void(DDSurface&, DDSurface& other)> draw;
    };
    const Case cases[] = {
        {"nothing", [](DDSurface&, DDSurface&) {}},
        {"lock and write",
         [](DDSurface& s, DDSurface&) {
             uint8_t* mem;
             int32_t pitch, bpp;
             ASSERT_EQ(s.Lock(&mem, &pitch, &bpp), DD_OK);
             mem[7 * pitch + 13] = 0x5A;
             s.Unlock();
         }},
        {"blit into it",
         [](DDSurface& s, DDSurface& other) {
             DDRect d = R(3, 2, 9, 5);
             ASSERT_EQ(s.Blt(&d, &other, nullptr, 0), DD_OK);
         }},
        {"device context",
         [](DDSurface& s, DDSurface&) {
             auto dc = s.GetDC();
             ASSERT_NE(dc, nullptr);
             dc->Painter()->fillRect(10, 10, 4, 4, Qt::white);
         }},
        {"fill of a part", [](DDSurface& s, DDSurface&) {
             DDRect r = R(40, 20, 48, 24);
             ASSERT_EQ(s.ColorFill(0x00123456u, &r), DD_OK);
         }},
        {"fill of all", [](DDSurface& s, DDSurface&) { ASSERT_EQ(s.ColorFill(0x00FFFFFFu), DD_OK); }},
        {"fill of all, then black over a part",
         [](DDSurface& s, DDSurface&) {
             ASSERT_EQ(s.ColorFill(0x00FFFFFFu), DD_OK);
             DDRect r = R(0, 0, 8, 8);
             ASSERT_EQ(s.ColorFill(0, &r), DD_OK);
         }},
    };
    // Looked at through a blit into the window, which only reads the
    // surface: the pixels of the window over it that are not black.
    auto lit = [&](DDSurface& s) {
        EXPECT_EQ(primary->ColorFill(0x00FF00FFu), DD_OK);
        DDRect dst = R(100, 50, 164, 82);
        EXPECT_EQ(primary->Blt(&dst, &s, nullptr, 0), DD_OK);
        const QImage img = pane->Snapshot();
        size_t n = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x) n += (Px(img, x, y) & 0xFFFFFF) != 0;
        return n;
    };
    for (const DDPixelFormat fmt : {DDPixelFormat::XRGB32, DDPixelFormat::RGB565}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (fmt == DDPixelFormat::RGB565 ? " (5-6-5)" : " (32-bit)"));
            std::unique_ptr<DDSurface> s = Offscreen(64, 32, fmt);
            ASSERT_TRUE(s);
            EXPECT_EQ(lit(*s), 0u) << "a fresh surface";
            auto other = Pattern(8, 8, fmt);
            c.draw(*s, *other);
            ASSERT_EQ(s->ColorFill(0), DD_OK);
            EXPECT_EQ(lit(*s), 0u) << "after the clear";
            c.draw(*s, *other);
            ASSERT_EQ(s->ColorFill(0), DD_OK);
            EXPECT_EQ(lit(*s), 0u) << "after the second clear";
        }
    }
}

}  // namespace
