// Title overlay: the planar writes with an injected mask (outline, chroma
// parity, clipping at every edge, 4:2:0 planes), the packed writers, the
// font table, and the rendered date against a reviewed reference image.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/TitleOverlay/TitleOverlay.h"

namespace {

QGuiApplication* GuiApp() {
    static int argc = 1;
    static char arg0[] = "test_video_overlay";
    static char* argv[] = {arg0, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return app;
}

// A mask from text rows ('#' = text), top row first.
std::vector<uint8_t> MaskFrom(const std::vector<std::string>& rows) {
    int w = static_cast<int>(rows[0].size()), h = static_cast<int>(rows.size());
    int rb = COverlayController::RowBytes(w);
    std::vector<uint8_t> m(static_cast<size_t>(rb) * h, 0xFF);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            if (rows[r][c] == '#') {
                m[static_cast<size_t>(h - 1 - r) * rb + (c >> 3)] &= static_cast<uint8_t>(~(0x80 >> (c & 7)));
            }
    return m;
}

struct Planes {
    int w, h, cw, ch;
    std::vector<uint8_t> y, u, v;
    Planes(int width, int height, int chromaW, int chromaH, uint8_t fill = 50)
        : w(width), h(height), cw(chromaW), ch(chromaH), y(width * height, fill), u(chromaW * chromaH, fill),
          v(chromaW * chromaH, fill) {}
    uint8_t Y(int x, int r) const { return y[r * w + x]; }
    uint8_t U(int x, int r) const { return u[r * cw + x]; }
    uint8_t V(int x, int r) const { return v[r * cw + x]; }
};

const uint8_t kWhite[3] = {255, 128, 128};
const uint8_t kBlack[3] = {0, 128, 128};
const uint8_t kRed[3] = {81, 90, 240};

COverlayController* Make(Planes& p, const std::vector<std::string>& rows, int x, int y, bool outline,
                         const uint8_t* colour = kWhite, int visibleW = 0, int vshift = 0) {
    COverlayController* c = OverlayCreate();
    OverlayInit(c, p.w, p.h, 16, OVL_FMT_YUV422);
    if (visibleW || vshift) OverlaySetPlanes(c, visibleW ? visibleW : p.w, p.cw, vshift);
    OverlaySetText(c, u"x", colour, x, y, outline, kBlack, false);
    auto m = MaskFrom(rows);
    c->SetMask(m.data(), static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    return c;
}

TEST(Overlay, TextAndOutlineWithinTheMask) {
    Planes p(16, 8, 8, 8);
    COverlayController* c = Make(p, {"...", ".#.", "..."}, 4, 2, true);
    ASSERT_TRUE(c->DrawPlanar(p.y.data(), p.u.data(), p.v.data()));
    delete c;
    EXPECT_EQ(p.Y(5, 3), 255);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx || dy) {
                EXPECT_EQ(p.Y(5 + dx, 3 + dy), 0) << dx << "," << dy;
            }
    EXPECT_EQ(p.Y(3, 3), 50);  // outside the mask: untouched
    EXPECT_EQ(p.Y(7, 3), 50);
}

TEST(Overlay, NoOutlineLeftOfTheLeftEdge) {
    // Text at mask column 0 at picture x = 0: nothing is written to the left,
    // which in memory is the end of the row above.
    Planes p(16, 8, 8, 8);
    COverlayController* c = Make(p, {"#..", "#..", "#.."}, 0, 2, true);
    // The outline can only come from inside the mask: the mask has no column
    // left of the text, so the previous row's last pixel stays.
    ASSERT_TRUE(c->DrawPlanar(p.y.data(), p.u.data(), p.v.data()));
    delete c;
    EXPECT_EQ(p.Y(15, 1), 50);
    EXPECT_EQ(p.Y(15, 2), 50);
    EXPECT_EQ(p.Y(0, 2), 255);
    EXPECT_EQ(p.Y(1, 2), 0);
}

TEST(Overlay, NegativeXClipsAtTheLeft) {
    Planes p(16, 8, 8, 8);
    COverlayController* c = Make(p, {"####", "####"}, -2, 1, true);
    ASSERT_TRUE(c->DrawPlanar(p.y.data(), p.u.data(), p.v.data()));
    delete c;
    EXPECT_EQ(p.Y(0, 1), 255);
    EXPECT_EQ(p.Y(1, 1), 255);
    EXPECT_EQ(p.Y(2, 1), 50);
    EXPECT_EQ(p.Y(15, 0), 50);  // the row above's end: untouched
    EXPECT_EQ(p.Y(14, 0), 50);
}

TEST(Overlay, ChromaParityForEvenAndOddX) {
    struct Case {
        int x;
    } cases[] = {{4}, {5}};
    for (const Case& k : cases) {
        Planes p(16, 4, 8, 4);
        COverlayController* c = Make(p, {"####"}, k.x, 1, false, kRed);
        ASSERT_TRUE(c->DrawPlanar(p.y.data(), p.u.data(), p.v.data()));
        delete c;
        for (int col = k.x; col < k.x + 4; ++col) {
            EXPECT_EQ(p.Y(col, 1), kRed[0]);
            if (col % 2 == 0)
                EXPECT_EQ(p.U(col / 2, 1), kRed[1]) << "x " << k.x << " col " << col;
            else
                EXPECT_EQ(p.V(col / 2, 1), kRed[2]) << "x " << k.x << " col " << col;
        }
        // With x = 4 the text covers chroma columns 2 and 3 only.
        if (k.x == 4) {
            EXPECT_EQ(p.U(1, 1), 50);
            EXPECT_EQ(p.V(1, 1), 50);
            EXPECT_EQ(p.U(4, 1), 50);
        }
    }
}

TEST(Overlay, CutAtTheVisibleRightEdge) {
    // 20 visible columns in a 24-byte line: the padding is never written.
    Planes p(24, 6, 12, 6);
    COverlayController* c = Make(p, {"##########", "##########"}, 14, 2, true, kWhite, 20);
    ASSERT_TRUE(c->DrawPlanar(p.y.data(), p.u.data(), p.v.data()));
    delete c;
    EXPECT_EQ(p.Y(19, 2), 255);
    for (int r = 0; r < 6; ++r)
        for (int col = 20; col < 24; ++col) EXPECT_EQ(p.Y(col, r), 50) << col << "," << r;
    EXPECT_EQ(p.U(10, 2), 50);
}

TEST(Overlay, BottomEdgeNeverWritesPastThePlanes) {
    // A 19-row cell at y = height - 17 (the callers' position) in exact-size
    // planes: ASan would catch any write past their end.
    Planes p(32, 20, 16, 20);
    std::vector<std::string> rows(19, ".######.");
    COverlayController* c = Make(p, rows, 4, 3, true);
    ASSERT_TRUE(c->DrawPlanar(p.y.data(), p.u.data(), p.v.data()));
    delete c;
    EXPECT_EQ(p.Y(5, 19), 255);
    EXPECT_EQ(p.Y(4, 19), 0);
}

TEST(Overlay, FourTwoZeroChromaUsesHalfTheRows) {
    // An H.264 half-height picture: chroma planes have half the rows; the
    // text near the bottom lands in the last chroma row, not beyond it.
    Planes p(32, 16, 16, 8);
    COverlayController* c = Make(p, {"####", "####"}, 8, 14, false, kRed, 32, 1);
    ASSERT_TRUE(c->DrawPlanar(p.y.data(), p.u.data(), p.v.data()));
    delete c;
    EXPECT_EQ(p.Y(8, 15), kRed[0]);
    EXPECT_EQ(p.U(4, 7), kRed[1]);
    EXPECT_EQ(p.V(4, 7), kRed[2]);
    EXPECT_EQ(p.U(4, 6), 50);
}

TEST(Overlay, NothingDrawnOutsideOrWithoutMask) {
    Planes p(16, 8, 8, 8);
    COverlayController* c = Make(p, {"#"}, 16, 0, false);
    EXPECT_FALSE(c->DrawPlanar(p.y.data(), p.u.data(), p.v.data()));
    c->SetPosition(0, 8);
    EXPECT_FALSE(c->DrawPlanar(p.y.data(), p.u.data(), p.v.data()));
    c->SetMask(nullptr, 0, 0);
    c->SetPosition(0, 0);
    EXPECT_FALSE(c->DrawPlanar(p.y.data(), p.u.data(), p.v.data()));
    delete c;
}

TEST(Overlay, LineSizeAndOrientation) {
    struct Case {
        int w, h, bpp, line;
        bool bottomUp;
    } cases[] = {{752, 240, 16, 1504, true}, {101, -10, 24, 304, false}, {101, 10, 0, 101, true}, {101, 10, 12, 101, true}};
    for (const Case& k : cases) {
        COverlayController c;
        c.SetGeometry(k.w, k.h, k.bpp, OVL_FMT_YUV422);
        EXPECT_EQ(c.LineSize(), k.line) << k.w << " " << k.bpp;
        EXPECT_EQ(c.BottomUp(), k.bottomUp);
        EXPECT_EQ(c.Height(), std::abs(k.h));
    }
}

TEST(Overlay, PackedWriters) {
    struct Case {
        int code;
        std::vector<uint8_t> bytes;  // of colour R 0xFF, G 0x80, B 0x40
    } cases[] = {
        {OVL_FMT_RGB555, {0x08, 0x7E}},        // 31 << 10 | 16 << 5 | 8
        {OVL_FMT_RGB565, {0x08, 0xFC}},        // 31 << 11 | 32 << 5 | 8
        {OVL_FMT_RGB24, {0x40, 0x80, 0xFF}},   // B, G, R
        {OVL_FMT_RGB32, {0x40, 0x80, 0xFF, 0}},
        {OVL_FMT_RGB8, {10}},
    };
    for (const Case& k : cases) {
        COverlayController c;
        c.SetGeometry(4, 2, 8 * static_cast<int>(k.bytes.size()), k.code);
        c.SetColour(0xFF, 0x80, 0x40);
        auto m = MaskFrom({"#...", "...."});
        c.SetMask(m.data(), 4, 2);
        c.SetPosition(0, 0);
        std::vector<uint8_t> pic(static_cast<size_t>(c.LineSize()) * 2, 0x11);
        ASSERT_TRUE(c.DrawPacked(pic.data())) << k.code;
        // Bottom-up picture: row 0 of the text is the last row in memory.
        const uint8_t* px = pic.data() + c.LineSize();
        for (size_t i = 0; i < k.bytes.size(); ++i) EXPECT_EQ(px[i], k.bytes[i]) << k.code << " byte " << i;
        EXPECT_EQ(pic[0], 0x11);
    }
    // Invert mode.
    COverlayController c;
    c.SetGeometry(2, -1, 24, OVL_FMT_RGB24);
    auto m = MaskFrom({"#."});
    c.SetMask(m.data(), 2, 1);
    c.SetPackedMode(0);
    std::vector<uint8_t> pic(c.LineSize(), 0x0F);
    ASSERT_TRUE(c.DrawPacked(pic.data()));
    EXPECT_EQ(pic[0], 0xF0);
    EXPECT_EQ(pic[3], 0x0F);
}

TEST(Overlay, FontTableBySizeClass) {
    struct Case {
        int cls, h, w, weight;
    } cases[] = {{1, 20, 18, 600}, {2, 70, 30, 600}, {3, 18, 18, 600}, {4, 35, 20, 600}, {0, 16, 14, 500}, {7, 16, 14, 500}};
    for (const Case& k : cases) {
        TitleFontSpec s = TitleFontForSizeClass(k.cls);
        EXPECT_EQ(s.height, k.h);
        EXPECT_EQ(s.width, k.w);
        EXPECT_EQ(s.weight, k.weight);
        EXPECT_EQ(s.face, "Arial");
    }
}

TEST(Overlay, RenderedMaskSize) {
    GuiApp();
    struct Case {
        int cls, h;
    } cases[] = {{0, 16}, {5, 16}, {2, 70}};
    for (const Case& k : cases) {
        COverlayController c;
        c.SetText(u"2024/03/15  10:30:00", -1, false, true);
        ASSERT_TRUE(c.Prepare(k.cls));
        EXPECT_EQ(c.MaskHeight(), k.h);
        if (k.h == 16) {
            EXPECT_GE(c.MaskWidth(), 150);
            EXPECT_LE(c.MaskWidth(), 320);
        }
        // Some text, some background.
        int text = 0;
        for (uint8_t b : c.Mask()) text += 8 - __builtin_popcount(b);
        EXPECT_GT(text, 50);
    }
}

// The date as the video output burns it into a 720 x 240 frame (luma line
// 768), compared with a reference image reviewed by eye. Set
// KE_WRITE_REFERENCE=1 to write a new candidate into the build folder.
TEST(Overlay, DateMatchesTheReviewedReference) {
    GuiApp();
    const int W = 768, H = 240;
    Planes p(W, H, W / 2, H, 128);
    COverlayController* c = OverlayCreate();
    OverlayInit(c, W, H, 16, OVL_FMT_YUV422);
    OverlaySetPlanes(c, 720, W / 2, 0);
    OverlaySetText(c, u"2024/03/15  10:30:00", kWhite, 720 - 300, H - 17, true, kBlack, false);
    ASSERT_TRUE(OverlayDraw(c, p.y.data(), p.u.data(), p.v.data(), 0));

    // The region right of x = 400 in the bottom 24 rows.
    const int x0 = 400, y0 = H - 24, cw = 320, chh = 24;
    QImage got(cw, chh, QImage::Format_Grayscale8);
    for (int r = 0; r < chh; ++r)
        for (int col = 0; col < cw; ++col) got.scanLine(r)[col] = p.Y(x0 + col, y0 + r);
    // Nothing outside the visible 720 columns.
    for (int r = 0; r < H; ++r)
        for (int col = 720; col < W; ++col) ASSERT_EQ(p.Y(col, r), 128);

    const char* src = std::getenv("KE_SOURCE_DIR");
    const char* build = std::getenv("KE_BUILD_DIR");
    ASSERT_NE(src, nullptr);
    std::string refPath = std::string(src) + "/tests/video/data/overlay_date_ref.png";
    if (std::getenv("KE_WRITE_REFERENCE") && build) {
        got.save(QString::fromStdString(std::string(build) + "/overlay_date_candidate.png"));
        GTEST_SKIP() << "candidate written";
    }
    QImage ref(QString::fromStdString(refPath));
    ASSERT_FALSE(ref.isNull()) << refPath;
    ref = ref.convertToFormat(QImage::Format_Grayscale8);
    ASSERT_EQ(ref.size(), got.size());
    int diff = 0;
    for (int r = 0; r < chh; ++r)
        for (int col = 0; col < cw; ++col) diff += ref.constScanLine(r)[col] != got.constScanLine(r)[col];
    EXPECT_EQ(diff, 0) << "pixels differing from the reference";
}

}  // namespace
