// Video pane: the bars, single and double clicks, full screen and back, and
// the context menu by the main dialog's state.
#include "controls/ColorCStatic.h"

#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QStyleHints>
#include <QTest>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "fixtures/mov_builder.h"
#include "sdk/VideoCtx/VideoCtx.h"
#include "ui/PaintKit.h"
#include "ui/QtTestApp.h"
#include "video/av_test_util.h"

namespace {

struct FakeMain : CVideoPaneHost {
    QWidget* dialog = nullptr;
    bool passwordBusy = false, stillShown = false, fullScreenWnd = false, jobRunning = false, fullScreen = false;
    int prevViewMode = 0, uiState = 3, playState = 1, thumbs = 0;
    bool stretch = false, playing = false;
    char source = 'C';
    double aspect = 16.0 / 9.0;
    QRect normalRect, fullScreenRect;
    std::vector<std::string> calls;

    QWidget* DialogWidget() override { return dialog; }
    bool IsPasswordBusy() const override { return passwordBusy; }
    bool IsStillShown() const override { return stillShown; }
    bool IsFullScreenWnd() const override { return fullScreenWnd; }
    bool IsJobRunning() const override { return jobRunning; }
    bool IsFullScreen() const override { return fullScreen; }
    void SetFullScreen(bool on) override { fullScreen = on; }
    int PrevViewMode() const override { return prevViewMode; }
    void SetNormalRect(const QRect& r) override { normalRect = r; }
    char SourceKind() const override { return source; }
    int UiState() const override { return uiState; }
    int PlayState() const override { return playState; }
    bool IsStretch() const override { return stretch; }
    bool IsPlaying() const override { return playing; }
    double CurrentAspect() const override { return aspect; }
    int ThumbnailsOnPage() const override { return thumbs; }
    // The main window's rule over the pane's own cells.
    const CColorCStatic* pagePane = nullptr;
    bool IsPointOutsidePage(QPoint pt) const override {
        return stillShown && pagePane && pagePane->ThumbnailCellAt(pt) < 0;
    }
    void ShowThumbnailPhoto(int cell) override { calls.push_back("photo " + std::to_string(cell)); }
    void ThumbnailPageForward() override { calls.push_back("forward"); }
    void ThumbnailPageBack() override { calls.push_back("back"); }
    void SelectThumbnailCell(int cell) override { calls.push_back("select " + std::to_string(cell)); }
    void EnterFullScreenWindow(const QRect& r) override {
        fullScreenRect = r;
        fullScreenWnd = true;
        calls.push_back("enter");
    }
    void LeaveFullScreenWindow() override {
        fullScreenWnd = false;
        calls.push_back("leave");
    }
    void ViewCommand(int mode) override { calls.push_back("view " + std::to_string(mode)); }
    void CycleFrameHalf() override { calls.push_back("half"); }
    void RedrawPane() override {
        calls.push_back("redraw");
        if (onRedraw) onRedraw();
    }
    std::function<void()> onRedraw;  // the dialog's redraw of the player's picture
    // The main window's way: the pane's window image over the client area.
    CColorCStatic* picturePane = nullptr;
    void PaintPanePicture(QPainter& p, const QRect& client) override {
        if (picturePane && picturePane->HasVideo()) picturePane->Pane()->PaintTo(p, client.topLeft(), client.size());
    }
    bool PanePictureCovers(const QWidget* w) const override {
        return picturePane && w == picturePane && picturePane->HasVideo();
    }
    void OnPaneCommand(int id) override { calls.push_back("command " + std::to_string(id)); }
};

// 1280 x 720: top 91 rows red, bottom 91 green, left 161 columns yellow,
// right 161 cyan, the rest blue. Rows win over columns in the corners.
QImage Picture(bool rows) {
    QImage img(1280, 720, QImage::Format_RGB32);
    img.fill(Qt::blue);
    QPainter p(&img);
    if (rows) {
        p.fillRect(0, 0, 1280, 91, Qt::red);
        p.fillRect(0, 629, 1280, 91, Qt::green);
    } else {
        p.fillRect(0, 0, 161, 720, Qt::yellow);
        p.fillRect(1119, 0, 161, 720, Qt::cyan);
    }
    return img;
}

QImage Bars(CColorCStatic& pane, QSize client) {
    QImage out(client, QImage::Format_RGB32);
    out.fill(Qt::black);
    QPainter p(&out);
    pane.DrawBackground(p, client);
    return out;
}

struct PaneFixture : ::testing::Test {
    QWidget dlg;
    FakeMain host;
    CColorCStatic* pane = nullptr;
    void SetUp() override {
        dlg.resize(700, 520);
        host.dialog = &dlg;
        pane = new CColorCStatic(&dlg, 1078);
        pane->SetMainDialog(&host);
        host.pagePane = pane;
        pane->setGeometry(20, 30, 644, 484);  // a 640 x 480 client
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    }
    void TearDown() override {
        if (CColorCStatic::IsOwnFullScreen()) pane->OnLButtonDblClk();
    }
    static int DoubleClickMs() { return QGuiApplication::styleHints()->mouseDoubleClickInterval(); }
    QPoint AtClient(QPoint p) const { return p + pane->ClientRect().topLeft(); }
};

using VideoPane = PaneFixture;

}  // namespace

TEST_F(VideoPane, HasATwoPixelEdgeRoundItsClientArea) {
    EXPECT_EQ(pane->ClientRect(), QRect(2, 2, 640, 480));
    EXPECT_EQ(pane->ClientSize() + QSize(4, 4), pane->size());
}

TEST_F(VideoPane, WideRecordingInANarrowPaneGetsTopAndBottomBars) {
    pane->SetBackgroundImage(Picture(true));
    host.aspect = 16.0 / 9.0;
    const QImage out = Bars(*pane, QSize(640, 480));
    // Bars 63 high: (0, 0, 640, 63) from the top strip and (0, 417, 640, 63)
    // from the bottom strip of the picture.
    EXPECT_EQ(QColor(out.pixel(320, 0)), QColor(Qt::red));
    EXPECT_EQ(QColor(out.pixel(320, 62)), QColor(Qt::red));
    EXPECT_EQ(QColor(out.pixel(320, 63)), QColor(Qt::black));
    EXPECT_EQ(QColor(out.pixel(320, 416)), QColor(Qt::black));
    EXPECT_EQ(QColor(out.pixel(320, 417)), QColor(Qt::green));
    EXPECT_EQ(QColor(out.pixel(5, 479)), QColor(Qt::green));
}

TEST_F(VideoPane, NarrowRecordingInAWidePaneGetsSideBars) {
    pane->SetBackgroundImage(Picture(false));
    host.aspect = 4.0 / 3.0;
    const QImage out = Bars(*pane, QSize(1280, 720));
    // Bars 169 wide from (0, 0, 161, 720) and (1119, 0, 161, 720).
    EXPECT_EQ(QColor(out.pixel(0, 300)), QColor(Qt::yellow));
    EXPECT_EQ(QColor(out.pixel(168, 300)), QColor(Qt::yellow));
    EXPECT_EQ(QColor(out.pixel(169, 300)), QColor(Qt::black));
    EXPECT_EQ(QColor(out.pixel(1110, 300)), QColor(Qt::black));
    EXPECT_EQ(QColor(out.pixel(1111, 300)), QColor(Qt::cyan));
    EXPECT_EQ(QColor(out.pixel(1279, 719)), QColor(Qt::cyan));
}

TEST_F(VideoPane, UnknownAspectOrAStillPictureStretchesTheWholePicture) {
    pane->SetBackgroundImage(Picture(true));
    for (int variant = 0; variant < 2; ++variant) {
        host.aspect = variant == 0 ? 0.0 : 16.0 / 9.0;
        host.stillShown = variant == 1;
        const QImage out = Bars(*pane, QSize(640, 360));
        EXPECT_EQ(QColor(out.pixel(320, 180)), QColor(Qt::blue)) << variant;
        EXPECT_EQ(QColor(out.pixel(320, 2)), QColor(Qt::red)) << variant;
    }
    // No size: nothing drawn, nothing divided by zero.
    QImage none(1, 1, QImage::Format_RGB32);
    QPainter p(&none);
    pane->DrawBackground(p, QSize(0, 0));
    pane->DrawBackground(p, QSize(100, 0));
}

TEST_F(VideoPane, SingleClickActsOnlyAfterTheDoubleClickTime) {
    QTest::mouseClick(pane, Qt::LeftButton, {}, AtClient({100, 100}));
    uitest::Pump(DoubleClickMs() / 3);
    EXPECT_TRUE(host.calls.empty());  // still waiting for a second click
    ASSERT_TRUE(uitest::PumpUntil([&] { return !host.calls.empty(); }, DoubleClickMs() * 3));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"redraw"}));
}

TEST_F(VideoPane, SingleClickOnAThumbnailPageShowsThePhotoOrTurnsThePage) {
    host.stillShown = true;
    host.thumbs = 6;  // cells of 160 x 160: rows 0 and 1 of 3 hold photos 0..5
    QTest::mouseClick(pane, Qt::LeftButton, {}, AtClient({170, 170}));  // cell 5
    ASSERT_TRUE(uitest::PumpUntil([&] { return host.calls.size() == 1; }, DoubleClickMs() * 3));
    QTest::mouseClick(pane, Qt::LeftButton, {}, AtClient({500, 170}));  // cell 7: no photo
    ASSERT_TRUE(uitest::PumpUntil([&] { return host.calls.size() == 2; }, DoubleClickMs() * 3));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"photo 5", "forward"}));
}

TEST_F(VideoPane, DoubleClickGoesFullScreenAndBackToTheSamePlace) {
    const QRect before = pane->geometry();
    QTest::mouseClick(pane, Qt::LeftButton, {}, AtClient({50, 50}));
    QTest::mouseDClick(pane, Qt::LeftButton, {}, AtClient({50, 50}));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_TRUE(pane->isWindow());
    EXPECT_TRUE(CColorCStatic::IsOwnFullScreen());
    EXPECT_TRUE(host.fullScreen);
    EXPECT_EQ(host.fullScreenRect, screen);
    EXPECT_EQ(pane->geometry(), screen);
    // What the video output tests for full screen: client + 4 = screen.
    EXPECT_EQ(pane->ClientSize() + QSize(4, 4), screen.size());
    EXPECT_EQ(host.normalRect.size(), before.size());
    EXPECT_TRUE(pane->windowFlags() & Qt::WindowStaysOnTopHint);
    // The first click's wait is cancelled: no single-click action follows.
    uitest::Pump(DoubleClickMs() + 100);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"enter", "redraw"}));

    host.calls.clear();
    QTest::mouseDClick(pane, Qt::LeftButton, {}, AtClient({50, 50}));
    EXPECT_FALSE(pane->isWindow());
    EXPECT_EQ(pane->parentWidget(), &dlg);
    EXPECT_EQ(pane->geometry(), before);
    EXPECT_FALSE(CColorCStatic::IsOwnFullScreen());
    EXPECT_FALSE(host.fullScreen);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"leave", "redraw"}));
}

TEST_F(VideoPane, FullScreenPaneTakesClicksWhileTheDialogIsModal) {
    // The main dialog runs modal: a window of the pane's own must still be
    // one of its windows, or every click in full screen is swallowed.
    dlg.hide();
    dlg.setWindowModality(Qt::ApplicationModal);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    struct BlockWatch : QObject {
        bool blocked = false;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::WindowBlocked) blocked = true;
            if (e->type() == QEvent::WindowUnblocked) blocked = false;
            return false;
        }
    } watch;
    pane->installEventFilter(&watch);
    QTest::mouseDClick(pane, Qt::LeftButton, {}, AtClient({50, 50}));
    ASSERT_TRUE(pane->isWindow());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane));
    EXPECT_FALSE(watch.blocked);
    uitest::Pump(DoubleClickMs() + 100);
    host.calls.clear();
    host.stillShown = true;
    host.thumbs = 16;
    QTest::mouseClick(pane, Qt::LeftButton, {}, AtClient({10, 10}));  // cell 0
    ASSERT_TRUE(uitest::PumpUntil([&] { return !host.calls.empty(); }, DoubleClickMs() * 3));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"photo 0"}));
    pane->removeEventFilter(&watch);
}

TEST_F(VideoPane, ClicksAreIgnoredWhileAJobRuns) {
    host.jobRunning = true;
    QTest::mouseDClick(pane, Qt::LeftButton, {}, AtClient({50, 50}));
    QTest::mouseClick(pane, Qt::LeftButton, {}, AtClient({50, 50}));
    uitest::Pump(DoubleClickMs() + 100);
    EXPECT_FALSE(pane->isWindow());
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(VideoPane, RightClickWithPhotosTurnsThePageBackInsteadOfAMenu) {
    int menus = 0;
    pane->m_execMenu = [&](QMenu*, QPoint) -> QAction* {
        ++menus;
        return nullptr;
    };
    host.source = 'P';
    QTest::mouseClick(pane, Qt::RightButton, {}, AtClient({50, 50}));
    EXPECT_EQ(menus, 0);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"back"}));
    // A still page and a click beyond the last photo: also back, no menu.
    host.source = 'C';
    host.stillShown = true;
    host.thumbs = 2;
    host.calls.clear();
    QTest::mouseClick(pane, Qt::RightButton, {}, AtClient({400, 50}));
    EXPECT_EQ(menus, 0);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"back"}));
    // On a photo: the cell is selected and the menu shows.
    host.calls.clear();
    QTest::mouseClick(pane, Qt::RightButton, {}, AtClient({170, 50}));
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"select 1"}));
}

TEST_F(VideoPane, MenuItemsFollowTheUiState) {
    auto state = [&](bool fullScreen) {
        std::map<int, std::pair<bool, int>> out;  // id -> enabled, string id
        std::unique_ptr<QMenu> m(pane->BuildMenu(fullScreen));
        for (QAction* a : m->actions()) out[a->data().toInt()] = {a->isEnabled(), a->property("stringId").toInt()};
        return out;
    };
    using C = CColorCStatic;
    host.uiState = 0;
    host.playState = 1;
    auto w = state(false);
    EXPECT_EQ(w.size(), 9u);
    EXPECT_TRUE(w[C::ID_OPEN].first);
    for (int id : {C::ID_PAUSE, C::ID_STOP, C::ID_SNAPSHOT, C::ID_FASTPLAY, C::ID_SLOWPLAY, C::ID_TOOLBOX})
        EXPECT_FALSE(w[id].first) << id;
    EXPECT_EQ(w[C::ID_PAUSE].second, 108);  // "Play" while not playing
    auto f = state(true);
    EXPECT_FALSE(f[C::ID_FS_PAUSE].first);   // no source: nothing to play in full screen either
    EXPECT_TRUE(f[C::ID_RATIO].first);
    EXPECT_EQ(f[C::ID_RATIO].second, 153);

    host.uiState = 3;
    host.playState = 0;
    host.playing = true;
    host.stretch = true;
    w = state(false);
    for (int id : {C::ID_OPEN, C::ID_PAUSE, C::ID_SNAPSHOT, C::ID_TOOLBOX, C::ID_STOP, C::ID_FASTPLAY, C::ID_SLOWPLAY})
        EXPECT_TRUE(w[id].first) << id;
    EXPECT_EQ(w[C::ID_PAUSE].second, 107);  // "Pause" while playing
    host.playing = false;
    w = state(false);
    for (int id : {C::ID_STOP, C::ID_FASTPLAY, C::ID_SLOWPLAY}) EXPECT_FALSE(w[id].first) << id;
    f = state(true);
    EXPECT_TRUE(f[C::ID_FS_PAUSE].first);
    EXPECT_FALSE(f[C::ID_FS_FASTPLAY].first);
    EXPECT_EQ(f[C::ID_RATIO].second, 152);
    // A state the table leaves alone keeps the last settings.
    state(false);
    host.uiState = 7;
    auto kept = state(false);
    EXPECT_FALSE(kept[C::ID_STOP].first);
    // The chosen item reaches the main dialog.
    pane->m_execMenu = [](QMenu* m, QPoint) { return m->actions().at(2); };
    host.calls.clear();
    QTest::mouseClick(pane, Qt::RightButton, {}, AtClient({50, 50}));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"command 32862"}));
}

TEST_F(VideoPane, AFrameCoversTheClientAreaInsideTheSunkenEdge) {
    host.picturePane = pane;
    const QSize cs = pane->ClientRect().size();
    // What the screen shows of the pane, painted as a frame is (not grab(),
    // which paints into a pixmap of its own).
    auto shown = [&] {
        pane->repaint();
        const QPoint at = pane->mapTo(&dlg, QPoint(0, 0));
        return pane->screen()
            ->grabWindow(dlg.winId(), at.x(), at.y(), pane->width(), pane->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    // Before a frame: the bars of the background, no picture.
    const QImage before = shown();
    // A frame drawn into the window image: left half red, right half blue.
    pane->Pane()->WithImage([&](QImage& img) {
        QPainter p(&img);
        p.fillRect(0, 0, img.width() / 2, img.height(), Qt::red);
        p.fillRect(img.width() / 2, 0, img.width() - img.width() / 2, img.height(), Qt::blue);
    });
    pane->Pane()->RequestRepaint();
    ASSERT_TRUE(pane->HasVideo());
    const QImage after = shown();
    const QPoint o = pane->ClientRect().topLeft();
    const struct {
        QPoint at;
        QColor colour;
    } cases[] = {
        {o, Qt::red},
        {o + QPoint(cs.width() / 2 - 1, cs.height() - 1), Qt::red},
        {o + QPoint(cs.width() / 2, 0), Qt::blue},
        {o + QPoint(cs.width() - 1, cs.height() - 1), Qt::blue},
        // The sunken edge: dark outer lines top and left, light bottom and
        // right, the inner fill between.
        {QPoint(0, 0), QColor(0x05, 0x06, 0x07)},
        {QPoint(1, 1), QColor(0x0b, 0x0c, 0x0e)},
        {QPoint(pane->width() - 1, pane->height() / 2), QColor(0x3a, 0x40, 0x48)},
        {QPoint(pane->width() / 2, pane->height() - 2), QColor(0x2a, 0x2f, 0x36)},
    };
    for (const auto& c : cases) EXPECT_EQ(QColor(after.pixel(c.at)), c.colour) << c.at.x() << "," << c.at.y();
    // The edge is the same as before the frame.
    for (int x = 0; x < pane->width(); x += 7)
        for (int y : {0, 1, pane->height() - 2, pane->height() - 1})
            EXPECT_EQ(after.pixel(x, y), before.pixel(x, y)) << x << "," << y;
    // Cleared: the background again, as before the frame.
    pane->ClearVideo();
    EXPECT_TRUE(shown() == before);
}

namespace {

// Paints of the pane and what each was asked to cover.
struct PaintRegions : QObject {
    std::vector<QRect> rects;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) rects.push_back(static_cast<QPaintEvent*>(e)->rect());
        return false;
    }
};

// A frame blitted into the pane at its own size is painted from the
// surface's pixels: the screen shows it exactly, and a frame after the first
// repaints only the picture's rectangle, not the bars beside it. The first
// frame after the background (and after a clear) repaints the whole pane.
TEST_F(VideoPane, AFrameRepaintsOnlyThePicture) {
    using namespace platform;
    host.picturePane = pane;
    uitest::PaneSurfaces surfaces;
    ASSERT_NO_FATAL_FAILURE(surfaces.Make(pane->PaneWindow()));
    std::unique_ptr<DDSurface>& primary = surfaces.primary;
    std::unique_ptr<DDSurface>& surface = surfaces.surface;
    // A 400 x 300 picture: red left half, blue right half, at client (120, 90).
    auto draw = [&](uint32_t left, uint32_t right) {
        uint8_t* mem;
        int32_t pitch, bpp;
        ASSERT_EQ(surface->Lock(&mem, &pitch, &bpp, DDLOCK_DISCARDCONTENTS), DD_OK);
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x) reinterpret_cast<uint32_t*>(mem + y * pitch)[x] = x < 200 ? left : right;
        surface->Unlock();
        const PaneGeometry g = pane->Pane()->Geometry();
        const DDRect dst{g.left + 120, g.top + 90, g.left + 520, g.top + 390};
        const DDRect src{0, 0, 400, 300};
        ASSERT_EQ(primary->Blt(&dst, surface.get(), &src, 0), DD_OK);
    };
    auto shown = [&] {
        const QPoint at = pane->mapTo(&dlg, QPoint(0, 0));
        return pane->screen()->grabWindow(dlg.winId(), at.x(), at.y(), pane->width(), pane->height()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    PaintRegions paints;
    pane->installEventFilter(&paints);
    const QPoint o = pane->ClientRect().topLeft();
    const QRect picture(o + QPoint(120, 90), QSize(400, 300));
    const struct {
        const char* name;
        uint32_t left, right;
        bool clearFirst;  // the pane's picture cleared before the frame
        bool whole;       // the paint covers the whole pane
    } cases[] = {
        {"first frame", 0xFFFF0000u, 0xFF0000FFu, false, true},
        {"next frame", 0xFF00FF00u, 0xFFFFFF00u, false, false},
        {"another", 0xFF0000FFu, 0xFFFF0000u, false, false},
        {"after a clear", 0xFFFF00FFu, 0xFF00FFFFu, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.clearFirst) {
            pane->ClearVideo();
            ASSERT_TRUE(uitest::PumpUntil([&] { return !paints.rects.empty(); }, 5000));
        }
        paints.rects.clear();
        draw(c.left, c.right);
        ASSERT_TRUE(uitest::PumpUntil([&] { return !paints.rects.empty(); }, 5000));
        uitest::Pump(20);
        ASSERT_EQ(paints.rects.size(), 1u);
        EXPECT_EQ(paints.rects[0], c.whole ? pane->rect() : picture);
        const QImage img = shown();
        EXPECT_EQ(img.pixel(picture.topLeft()), QColor(c.left).rgb());
        EXPECT_EQ(img.pixel(picture.bottomLeft() + QPoint(199, 0)), QColor(c.left).rgb());
        EXPECT_EQ(img.pixel(picture.topLeft() + QPoint(200, 0)), QColor(c.right).rgb());
        EXPECT_EQ(img.pixel(picture.bottomRight()), QColor(c.right).rgb());
        EXPECT_EQ(img.pixel(picture.topLeft() - QPoint(1, 1)), QColor(Qt::black).rgb());
        EXPECT_EQ(img.pixel(picture.bottomRight() + QPoint(1, 1)), QColor(Qt::black).rgb());
    }
    pane->removeEventFilter(&paints);
}

}  // namespace

namespace {

// The video output's settings as the controller gives them by default.
struct OutputHost : CVideoCtxHost {
    int32_t GetOverlaySetting() const override { return 0; }
    int32_t GetAdapterIndex() const override { return 0; }
    const CVBuffer2* GetChannel0VideoQueue() const override { return nullptr; }
    bool IsSnapshotPending(int) const override { return false; }
    int32_t GetRedrawCountdown() const override { return 0; }
    void SetRedrawCountdown(int32_t) override {}
    bool GetRenderFlag() const override { return true; }
    uint8_t GetStretch() const override { return 1; }
    uint8_t GetRotate180() const override { return 0; }
    int32_t GetFrameHalf() const override { return 0; }
    void GetColorAdjust(int32_t* b, int32_t* c, int32_t* s) const override {
        *b = 0;
        *c = 65536;
        *s = 65536;
    }
    int32_t GetSpeedCode() const override { return 1; }
    void SetSourceSize(uint32_t w, uint32_t h) override { srcW = w, srcH = h; }
    void SetOutputSize(uint32_t, uint32_t) override {}
    void DrawFrameOverlay(int, platform::SurfaceDC*, const _frame_t&, int32_t, int32_t, int32_t, const AVFrame*) override {}
    void PostNotify(uint32_t, intptr_t, std::shared_ptr<const void>) override {}
    uint32_t srcW = 0, srcH = 0;
};

}  // namespace

// A recording played into the pane on a presenting thread of its own, as
// the player does: after each step (play, pause, seek, the pane resized,
// full screen by a double click and back) the screen shows the frame last
// presented, whole, inside the pane (the repaint of only what was drawn
// leaves nothing of an earlier frame), with the picture shown 1:1 (in
// place) and stretched by the blit.
TEST_F(VideoPane, TheScreenShowsTheFrameLastPresented) {
    constexpr int kGop = 10;
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    platform::SetScreenSize(screen.width(), screen.height());
    const std::string dir = movfix::MakeTempDir("pane_frames");
    ASSERT_FALSE(dir.empty());
    host.picturePane = pane;
    const struct {
        const char* name;
        int srcW, srcH;
    } cases[] = {{"1:1", 640, 480}, {"stretched", 320, 240}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A gradient moving down: every row differs from one frame to the next.
        const std::string path = dir + "/" + std::to_string(c.srcW) + ".mov";
        movfix::MovSpec spec;
        spec.seconds = 1.0;
        spec.width = c.srcW;
        spec.height = c.srcH;
        spec.gop = kGop;
        std::string err;
        ASSERT_TRUE(movfix::MakeMovingRowsMov(path, spec, &err)) << err;
        std::vector<vtest::Packet> packets;
        std::vector<uint8_t> extra;
        ASSERT_TRUE(vtest::ReadPackets(path, &packets, &extra));
        ASSERT_GE(packets.size(), 30u);
        auto frame = [&](size_t i) {
            _frame_t f;
            f.data = packets[i].data.data();
            f.fsize = static_cast<int32_t>(packets[i].data.size());
            f.ftype = FT_H264;
            f.frame_no = static_cast<int32_t>(i);
            f.time = 1710498600;
            if (i == 0) {
                f.extradata = extra.data();
                f.extradata_size = static_cast<int32_t>(extra.size());
            }
            return f;
        };
        pane->setGeometry(20, 30, 644, 484);
        pane->ClearVideo();
        ASSERT_TRUE(uitest::PumpUntil([&] { return pane->Pane()->Geometry().width == 640; }, 5000));
        OutputHost out;
        CVideoCtx v(&out);
        ASSERT_TRUE(v.Init(pane->PaneWindow()));
        PaintRegions paints;
        pane->installEventFilter(&paints);
        // Runs fn on a thread of its own, as the presenter does, and waits for
        // the paint that follows.
        auto onPresenter = [&](const std::function<void()>& fn) {
            paints.rects.clear();
            std::thread t(fn);
            t.join();
            ASSERT_TRUE(uitest::PumpUntil([&] { return !paints.rects.empty(); }, 5000));
        };
        host.onRedraw = [&] { v.RedrawLast(); };
        size_t last = 0, next = 0;  // the frame shown, the next one to play
        enum Act { Play, Pause, Seek, Resize, FullScreen };
        const struct {
            Act act;
            size_t to;
            QRect geometry;
        } steps[] = {
            {Play, 5, {}},     {Pause, 0, {}},  {Seek, 20, {}},  {Play, 22, {}}, {Resize, 0, QRect(20, 30, 404, 304)},
            {Seek, 10, {}},    {Play, 12, {}},  {FullScreen, 0, {}}, {Play, 14, {}}, {Seek, 0, {}},
            {FullScreen, 0, {}}, {Play, 3, {}}, {Resize, 0, QRect(20, 30, 644, 484)}, {Pause, 0, {}},
        };
        int n = 0;
        for (const auto& st : steps) {
            SCOPED_TRACE(testing::Message() << "step " << n++);
            switch (st.act) {
            case Play:
                onPresenter([&] {
                    for (size_t i = next; i <= st.to; ++i) v.PresentFrame(frame(i));
                });
                last = st.to;
                next = last + 1;
                break;
            case Seek:
                onPresenter([&] { v.PresentFrame(frame(st.to)); });
                last = st.to;
                next = last + 1;
                break;
            case Pause:
                onPresenter([&] { v.RedrawLast(); });
                break;
            case Resize: {
                // The dialog's way: the pane laid out anew, then redrawn.
                pane->setGeometry(st.geometry);
                const int w = st.geometry.width() - 4;
                ASSERT_TRUE(uitest::PumpUntil([&] { return pane->Pane()->Geometry().width == w; }, 5000));
                onPresenter([&] { v.RedrawLast(); });
                break;
            }
            case FullScreen: {
                const bool wasFull = CColorCStatic::IsOwnFullScreen();
                QTest::mouseDClick(pane, Qt::LeftButton, {}, AtClient({50, 50}));
                ASSERT_NE(CColorCStatic::IsOwnFullScreen(), wasFull);
                // The redraw inside the double click asked for a repaint:
                // the next paint comes after it.
                paints.rects.clear();
                ASSERT_TRUE(uitest::PumpUntil([&] { return !paints.rects.empty(); }, 5000));
                break;
            }
            }
            ASSERT_EQ(pane->Pane()->Geometry().width, pane->ClientRect().width());
            // What the screen shows of the pane's client area.
            const QRect client = pane->ClientRect();
            const QImage shown =
                (pane->isWindow() ? pane->screen()->grabWindow(pane->winId(), client.x(), client.y(), client.width(),
                                                               client.height())
                                  : pane->screen()->grabWindow(dlg.winId(), pane->mapTo(&dlg, client.topLeft()).x(),
                                                               pane->mapTo(&dlg, client.topLeft()).y(), client.width(),
                                                               client.height()))
                    .toImage()
                    .convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(shown.size(), client.size());
            const int ow = v.OutputWidth(), oh = v.OutputHeight();
            const int refW = ConverterWidth(ow, v.GetOffscreen()->Get()->Width());
            vtest::RefDecoder ref(AV_CODEC_ID_H264, extra);
            for (size_t k = last / kGop * kGop; k <= last; ++k) ASSERT_TRUE(ref.Decode(packets[k]));
            const std::vector<uint8_t> want = ref.Scale(refW, oh, AV_PIX_FMT_BGRA);
            // The picture's place in the client area, and its source on the surface.
            const platform::PaneGeometry g = pane->Pane()->Geometry();
            const platform::DDRect dst = v.GetDestRect(), src = v.GetWindowRect();
            const QRect pic(dst.left - g.left, dst.top - g.top, dst.Width(), dst.Height());
            ASSERT_TRUE(QRect(QPoint(0, 0), client.size()).contains(pic)) << pic.x() << "," << pic.y();
            int wrong = 0, outside = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x) {
                    const uint32_t px = shown.pixel(x, y) & 0xFFFFFFu;
                    if (!pic.contains(x, y)) {
                        outside += px != 0;
                        continue;
                    }
                    const int64_t sx = src.left + static_cast<int64_t>(x - pic.x()) * src.Width() / pic.width();
                    const int64_t sy = src.top + static_cast<int64_t>(y - pic.y()) * src.Height() / pic.height();
                    uint32_t exp;
                    std::memcpy(&exp, &want[(static_cast<size_t>(sy) * refW + sx) * 4], 4);
                    wrong += px != (exp & 0xFFFFFFu);
                }
            EXPECT_EQ(wrong, 0) << "frame " << last << " at " << pic.width() << "x" << pic.height();
            EXPECT_EQ(outside, 0) << "beside the picture, black";
        }
        host.onRedraw = nullptr;
        pane->removeEventFilter(&paints);
        if (CColorCStatic::IsOwnFullScreen()) pane->OnLButtonDblClk();
    }
    movfix::RemoveTree(dir);
}
