// The video pane on a real X server: frames drawn on a presenting thread
// reach the screen without a paint on the GUI thread, a widget lying over
// the pane keeps its pixels, and a pane whose host shows no picture (or that
// is hidden) gets its frames through the GUI thread's paint as before. On a
// server that shares no memory (KE_EXPECT_NO_XSCREEN=1, a server started
// without MIT-SHM) every frame is painted by the GUI thread, with the same
// pixels on the screen.
#include <QGuiApplication>
#include <QKeyEvent>
#include <QOpenGLWidget>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "controls/BitmapSlider.h"
#include "controls/ColorCStatic.h"
#include "controls/ScreenPlace.h"
#include "platform/ddraw.h"
#include "platform/xscreen.h"
#include "ui/PaintKit.h"
#include "ui/QtTestApp.h"

namespace {

bool HaveX() { return std::getenv("DISPLAY") && QGuiApplication::platformName() == QLatin1String("xcb"); }
bool ExpectScreen() {
    const char* v = std::getenv("KE_EXPECT_NO_XSCREEN");
    return !(v && *v == '1');
}

// The main window's rules for the pane, reduced to what painting asks.
struct Host : CVideoPaneHost {
    QWidget* dialog = nullptr;
    CColorCStatic* pane = nullptr;
    bool shows = true;  // neither a page nor a busy state hides the picture
    QWidget* DialogWidget() override { return dialog; }
    bool IsPasswordBusy() const override { return false; }
    bool IsStillShown() const override { return !shows; }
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
    double CurrentAspect() const override { return 0; }
    int ThumbnailsOnPage() const override { return 0; }
    bool IsPointOutsidePage(QPoint) const override { return false; }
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
        if (!shows) {
            p.fillRect(client, Qt::darkGray);  // the page in place of the picture
            return;
        }
        if (pane->HasVideo()) pane->Pane()->PaintTo(p, client.topLeft(), client.size());
    }
    bool PanePictureCovers(const QWidget* w) const override { return shows && w == pane && pane->HasVideo(); }
    bool PaneShowsPicture(const QWidget* w) const override { return shows && w == pane; }
    void OnPaneCommand(int) override {}
};

struct PaintCount : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// The Expose events a window receives.
struct ExposeCount : QObject {
    int exposes = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Expose) ++exposes;
        return false;
    }
};

// Every event already posted, and what handling them posts in turn (a
// repaint message asks for an update, the update for a paint), is handled.
void Settle() {
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Another program's window laid over part of a window and taken away: the X
// server asks the window to draw that part again (it keeps no copy).
void CoverAndUncover(QWidget* top, const QRect& part) {
    ExposeCount seen;
    QWindow* handle = top->windowHandle();
    ASSERT_NE(handle, nullptr);
    handle->installEventFilter(&seen);
    {
        QWidget other(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        QPalette pal = other.palette();
        pal.setColor(QPalette::Window, Qt::darkCyan);
        other.setPalette(pal);
        other.setAutoFillBackground(true);
        other.setGeometry(QRect(top->mapToGlobal(part.topLeft()), part.size()));
        other.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    }
    EXPECT_TRUE(uitest::PumpUntil([&] { return seen.exposes > 0; }));
    handle->removeEventFilter(&seen);
}

// A plain magenta widget of the program's own laid over part of another.
QWidget* MagentaCover(QWidget* parent, const QRect& at) {
    auto* cover = new QWidget(parent);
    cover->setAutoFillBackground(true);
    QPalette pal = cover->palette();
    pal.setColor(QPalette::Window, Qt::magenta);
    cover->setPalette(pal);
    cover->setGeometry(at);
    return cover;
}

class PaneOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveX()) GTEST_SKIP() << "needs an X server";
        dlg.resize(700, 560);
        host.dialog = &dlg;
        pane = new CColorCStatic(&dlg, 1078);
        host.pane = pane;
        pane->SetMainDialog(&host);
        pane->setGeometry(20, 30, 644, 484);  // a 640 x 480 client at (22, 32)
        // Over the picture's top-left corner: client (100, 80), 60 x 40.
        cover = MagentaCover(&dlg, QRect(122, 112, 60, 40));
        cover->raise();
        pane->installEventFilter(&count);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        ASSERT_TRUE(uitest::PumpUntil([&] { return count.paints > 0; }));
        Settle();
        EXPECT_EQ(platform::XScreenOpen(), ExpectScreen());

        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        platform::SetScreenSize(screen.width(), screen.height());
        ASSERT_NO_FATAL_FAILURE(surfaces.Make(pane->PaneWindow()));
    }
    void TearDown() override { pane->removeEventFilter(&count); }

    // A 400 x 300 picture at client (120, 90): the left half one colour,
    // the right half another, drawn and blitted as the video output does.
    void Present(QRgb left, QRgb right) {
        using namespace platform;
        uint8_t* mem;
        int32_t pitch, bpp;
        ASSERT_EQ(surface->Lock(&mem, &pitch, &bpp, DDLOCK_DISCARDCONTENTS), DD_OK);
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x) reinterpret_cast<uint32_t*>(mem + y * pitch)[x] = (x < 200 ? left : right) & 0xFFFFFFu;
        surface->Unlock();
        const PaneGeometry g = pane->Pane()->Geometry();
        const DDRect dst{g.left + 120, g.top + 90, g.left + 520, g.top + 390};
        const DDRect src{0, 0, 400, 300};
        ASSERT_EQ(primary->Blt(&dst, surface.get(), &src, 0), DD_OK);
    }
    void PresentOnAThread(QRgb left, QRgb right) {
        std::thread t([&] { Present(left, right); });
        t.join();
    }
    // The pane's client area as the X server holds it, once the server has
    // carried out what was put and the GUI thread has painted what it will.
    QImage Screen() {
        Settle();
        platform::xscreen::Wait(platform::xscreen::Flush());
        QWidget* top = pane->window();
        const QPoint at = pane->mapTo(top, pane->ClientRect().topLeft());
        return QGuiApplication::primaryScreen()->grabWindow(top->winId(), at.x(), at.y(), 640, 480).toImage().convertToFormat(QImage::Format_RGB32);
    }
    void ExpectPicture(const QImage& img, QRgb left, QRgb right, QRgb around) {
        EXPECT_EQ(img.pixel(120, 200), left);
        EXPECT_EQ(img.pixel(319, 389), left);
        EXPECT_EQ(img.pixel(320, 90), right);
        EXPECT_EQ(img.pixel(519, 389), right);
        EXPECT_EQ(img.pixel(119, 200), around);
        EXPECT_EQ(img.pixel(520, 389), around);
        EXPECT_EQ(img.pixel(300, 89), around);
        // The widget over the pane.
        EXPECT_EQ(img.pixel(100, 80), QColor(Qt::magenta).rgb());
        EXPECT_EQ(img.pixel(159, 119), QColor(Qt::magenta).rgb());
        EXPECT_EQ(img.pixel(160, 120), left);
    }

    QWidget dlg;
    Host host;
    CColorCStatic* pane = nullptr;
    QWidget* cover = nullptr;
    PaintCount count;
    uitest::PaneSurfaces surfaces;
    std::unique_ptr<platform::DDSurface>& primary = surfaces.primary;
    std::unique_ptr<platform::DDSurface>& surface = surfaces.surface;
};

// Frames from the presenting thread: the first after the background shows
// the whole client area (black round the picture), as the GUI's first
// repaint would; the next ones only the picture; none is painted by the
// GUI thread when the server shares memory.
TEST_F(PaneOnScreen, FramesFromThePresentingThreadNeedNoPaint) {
    const QRgb black = QColor(Qt::black).rgb();
    const struct {
        const char* name;
        QRgb left, right;
        bool clearFirst;
    } cases[] = {
        {"first frame", QColor(Qt::red).rgb(), QColor(Qt::blue).rgb(), false},
        {"next frame", QColor(Qt::green).rgb(), QColor(Qt::yellow).rgb(), false},
        {"another", QColor(Qt::cyan).rgb(), QColor(Qt::red).rgb(), false},
        {"after a clear", QColor(Qt::yellow).rgb(), QColor(Qt::green).rgb(), true},
        {"and the next", QColor(Qt::blue).rgb(), QColor(Qt::cyan).rgb(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.clearFirst) {
            const int before = count.paints;
            pane->ClearVideo();
            ASSERT_TRUE(uitest::PumpUntil([&] { return count.paints > before; }));
            Settle();
        }
        const int paints = count.paints;
        const uint64_t puts = pane->Pane()->ScreenPuts();
        PresentOnAThread(c.left, c.right);
        ExpectPicture(Screen(), c.left, c.right, black);
        if (ExpectScreen()) {
            EXPECT_EQ(count.paints, paints);
            EXPECT_EQ(pane->Pane()->ScreenPuts(), puts + 1);
        } else {
            EXPECT_GT(count.paints, paints);
            EXPECT_EQ(pane->Pane()->ScreenPuts(), 0u);
        }
        EXPECT_TRUE(pane->HasVideo());
    }
}

// While the host shows something else in the pane (a page of thumbnails),
// a frame is left to the GUI thread's paint, which shows the page: from the
// presenting thread once a paint has seen the page, and from the GUI thread
// at once. A hidden pane gets nothing on the screen.
TEST_F(PaneOnScreen, APaneThatShowsNoPictureIsLeftToItsPaint) {
    const QRgb red = QColor(Qt::red).rgb(), blue = QColor(Qt::blue).rgb(), grey = QColor(Qt::darkGray).rgb();
    PresentOnAThread(red, blue);
    Screen();
    const uint64_t puts = pane->Pane()->ScreenPuts();

    // The GUI thread asks the host at the draw itself.
    host.shows = false;
    Present(blue, red);
    QImage img = Screen();
    EXPECT_EQ(img.pixel(200, 200), grey);
    EXPECT_EQ(pane->Pane()->ScreenPuts(), puts);

    // The presenting thread goes by the last paint, which saw the page.
    PresentOnAThread(red, blue);
    img = Screen();
    EXPECT_EQ(img.pixel(200, 200), grey);
    EXPECT_EQ(img.pixel(400, 200), grey);
    EXPECT_EQ(pane->Pane()->ScreenPuts(), puts);

    // The picture again: the paint that shows it lets the next frames go.
    host.shows = true;
    const int before = count.paints;
    pane->update();
    ASSERT_TRUE(uitest::PumpUntil([&] { return count.paints > before; }));
    PresentOnAThread(blue, red);
    ExpectPicture(Screen(), blue, red, QColor(Qt::black).rgb());
    EXPECT_EQ(pane->Pane()->ScreenPuts(), ExpectScreen() ? puts + 1 : 0u);

    // Hidden: the dialog's background shows where the pane was.
    pane->hide();
    Settle();
    PresentOnAThread(red, blue);
    img = Screen();
    EXPECT_NE(img.pixel(200, 200), red);
    EXPECT_EQ(pane->Pane()->ScreenPuts(), ExpectScreen() ? puts + 1 : 0u);
    pane->show();
}

// A double click makes the pane a window of its own (full screen) and
// another brings it back: the frames follow it there and back.
TEST_F(PaneOnScreen, FramesFollowThePaneIntoAWindowOfItsOwnAndBack) {
    const QRgb black = QColor(Qt::black).rgb(), red = QColor(Qt::red).rgb(), blue = QColor(Qt::blue).rgb();
    PresentOnAThread(red, blue);
    ExpectPicture(Screen(), red, blue, black);
    const uint64_t puts = pane->Pane()->ScreenPuts();

    pane->OnLButtonDblClk();
    ASSERT_TRUE(pane->isWindow());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane));
    ASSERT_TRUE(uitest::PumpUntil([&] { return count.paints > 0 && pane->Pane()->Geometry().width > 640; }));
    Settle();
    PresentOnAThread(blue, red);
    QImage img = Screen();
    EXPECT_EQ(img.pixel(120, 200), blue);
    EXPECT_EQ(img.pixel(519, 389), red);
    EXPECT_EQ(img.pixel(130, 100), blue);  // nothing lies over the pane here
    EXPECT_EQ(pane->Pane()->ScreenPuts(), ExpectScreen() ? puts + 1 : 0u);

    pane->OnLButtonDblClk();
    ASSERT_FALSE(pane->isWindow());
    ASSERT_TRUE(uitest::PumpUntil([&] { return pane->Pane()->Geometry().width == 640; }));
    Settle();
    PresentOnAThread(red, blue);
    ExpectPicture(Screen(), red, blue, black);
}

// A picture put on the screen without a paint is not in the window's own
// buffer: when the server asks for the window again (another window lay over
// it), the pane is painted, and the paused picture comes back, not an
// older one.
TEST_F(PaneOnScreen, AnUncoveredPaneShowsItsLastPicture) {
    const QRgb black = QColor(Qt::black).rgb(), red = QColor(Qt::red).rgb(), blue = QColor(Qt::blue).rgb();
    PresentOnAThread(red, blue);
    ExpectPicture(Screen(), red, blue, black);
    PresentOnAThread(blue, red);
    ExpectPicture(Screen(), blue, red, black);

    ASSERT_NO_FATAL_FAILURE(CoverAndUncover(&dlg, QRect(pane->mapTo(&dlg, QPoint(60, 60)), QSize(500, 400))));
    ExpectPicture(Screen(), blue, red, black);
}

// A stop while playing leaves its picture to the GUI thread's paint, which
// shows the whole pane; the select's first frame comes before that paint and
// cancels it. That frame puts only the picture on the screen (the bars
// around it are there already): a mark on the screen in the bar stays until
// the paint, which then shows the whole pane again.
TEST_F(PaneOnScreen, AFrameAfterACancelledStillPutsOnlyThePicture) {
    if (!ExpectScreen()) GTEST_SKIP() << "no pictures put on the screen here";
    const QRgb black = QColor(Qt::black).rgb(), red = QColor(Qt::red).rgb(), blue = QColor(Qt::blue).rgb();
    const QRgb mark = QColor(Qt::green).rgb();
    PresentOnAThread(red, blue);
    ExpectPicture(Screen(), red, blue, black);

    const platform::ScreenPlace place = ScreenPlaceOf(pane, pane->ClientRect());
    ASSERT_NE(place.window, 0u);
    QImage marked(40, 20, QImage::Format_RGB32);
    marked.fill(mark);
    ASSERT_TRUE(platform::xscreen::PutPixels(place, marked.constBits(), int32_t(marked.bytesPerLine()), platform::DDRect{300, 20, 340, 40}));
    pane->Pane()->SetPendingDraw([] {});
    PresentOnAThread(blue, red);
    platform::xscreen::Wait(platform::xscreen::Flush());
    QWidget* top = pane->window();
    const QPoint at = pane->mapTo(top, pane->ClientRect().topLeft());
    const QImage before = QGuiApplication::primaryScreen()->grabWindow(top->winId(), at.x(), at.y(), 640, 480).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(before.pixel(320, 30), mark);
    EXPECT_EQ(before.pixel(200, 200), blue);
    EXPECT_EQ(before.pixel(400, 200), red);

    ExpectPicture(Screen(), blue, red, black);
    EXPECT_EQ(Screen().pixel(320, 30), black);
}

// A window whose background has stripes, which a transparent channel and
// the thumb's keyed corners show through.
struct Striped : QWidget {
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (int x = 0; x < width(); x += 3) p.fillRect(QRect(x, 0, 2, height()), QColor(40, 120 + x % 100, 60));
    }
};

QImage Keyed(int w, int h, QColor body, int inset) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(255, 0, 255));
    QPainter(&img).fillRect(QRect(inset, inset, w - 2 * inset, h - 2 * inset), body);
    return img;
}

class SliderOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveX()) GTEST_SKIP() << "needs an X server";
        EXPECT_EQ(platform::OpenXScreen(qEnvironmentVariable("DISPLAY").toStdString()), ExpectScreen());
        top.resize(400, 100);
        slider = new CBitmapSlider(&top, 1088);
        ASSERT_TRUE(slider->SetChannelImages(Keyed(300, 20, Qt::blue, 5), Keyed(300, 20, Qt::yellow, 5), true,
                                             CBitmapSlider::kKeyFromPixel, 0, 0));
        ASSERT_TRUE(slider->SetThumbImages(Keyed(11, 20, Qt::red, 2), QImage(), true, CBitmapSlider::kKeyFromPixel, 0, 0));
        slider->SetDrawFocusRect(false);
        slider->SetRange(0, 579);
        slider->setGeometry(40, 30, 300, 20);
        // Over the slider's right end.
        cover = MagentaCover(&top, QRect(300, 35, 30, 30));
        slider->installEventFilter(&paints);
        top.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
        ASSERT_TRUE(uitest::PumpUntil([&] { return paints.paints > 0; }));
        Settle();
    }
    void TearDown() override {
        if (slider) slider->removeEventFilter(&paints);
    }
    // The slider's part of the window as the server holds it, and as a
    // fresh paint of the window draws it.
    QImage Screen() {
        Settle();
        platform::xscreen::Wait(platform::xscreen::Flush());
        const QRect r = slider->geometry();
        return QGuiApplication::primaryScreen()->grabWindow(top.winId(), r.x(), r.y(), r.width(), r.height()).toImage().convertToFormat(QImage::Format_RGB32);
    }
    QImage Painted() { return top.grab(slider->geometry()).toImage().convertToFormat(QImage::Format_RGB32); }

    Striped top;
    CBitmapSlider* slider = nullptr;
    QWidget* cover = nullptr;
    PaintCount paints;
};

// The player moves the thumb at every frame: each move is on the screen at
// once, over what lies under the control, and under the widget over it,
// without a paint where the server shares memory; after the control has
// moved (another background under it) as well.
TEST_F(SliderOnScreen, AMovedThumbIsOnTheScreenAsAPaintWouldDrawIt) {
    const struct {
        const char* name;
        int pos;
        QPoint moveTo;  // null: the control stays
    } steps[] = {
        {"first move", 100, {}},
        {"a pixel on", 102, {}},
        {"to the end, under the widget over it", 579, {}},
        {"back to the start", 0, {}},
        {"the control moved a pixel right", 300, {41, 30}},
        {"and on", 310, {}},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.name);
        if (!st.moveTo.isNull()) {
            const int before = paints.paints;
            slider->move(st.moveTo);
            ASSERT_TRUE(uitest::PumpUntil([&] { return paints.paints > before; }));
            Settle();
        }
        const int before = paints.paints;
        const uint64_t puts = slider->ScreenPuts();
        slider->SetPos(st.pos);
        const QImage shown = Screen();
        if (ExpectScreen()) {
            EXPECT_EQ(paints.paints, before);
            EXPECT_EQ(slider->ScreenPuts(), puts + 1);
        } else {
            EXPECT_GT(paints.paints, before);
            EXPECT_EQ(slider->ScreenPuts(), 0u);
        }
        EXPECT_EQ(shown, Painted());
    }
}

// A move the player makes at every frame goes to the X server with the
// frame's picture, which follows it; with no picture it goes by itself. A
// move by the user's key goes at once. Either way the screen shows what a
// paint would draw.
TEST_F(SliderOnScreen, AMoveIsSentWithTheNextPictureOrByItself) {
    if (!ExpectScreen()) GTEST_SKIP() << "no moves put on the screen here";
    const struct {
        const char* name;
        bool byKey;
        int pos;  // the player's move; the key's is one position on
    } steps[] = {
        {"the player's move, no picture after it", false, 200},
        {"the user's key", true, 200},
        {"the player's jump back", false, 20},
        {"the user's key again", true, 20},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.name);
        const uint64_t puts = slider->ScreenPuts();
        const uint64_t sends = platform::xscreen::Sends();
        if (st.byKey) {
            QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
            QCoreApplication::sendEvent(slider, &right);
            // Sent once the handler that moved it is done.
            Settle();
            EXPECT_GT(platform::xscreen::Sends(), sends);
        } else {
            slider->SetPos(st.pos);
            ASSERT_TRUE(uitest::PumpUntil([&] { return platform::xscreen::Sends() > sends; }, 20000));
        }
        EXPECT_EQ(slider->ScreenPuts(), puts + 1);
        EXPECT_EQ(slider->GetPos(), st.byKey ? st.pos + 1 : st.pos);
        EXPECT_EQ(Screen(), Painted());
    }
}

// The window's own buffer still has the thumb where the last paint put it:
// when the server asks for the window again the control is painted, and the
// thumb stays where it was moved.
TEST_F(SliderOnScreen, AnUncoveredSliderShowsTheThumbWhereItIs) {
    slider->SetPos(50);
    slider->SetPos(400);
    const QImage before = Screen();
    EXPECT_EQ(before, Painted());
    ASSERT_NO_FATAL_FAILURE(CoverAndUncover(&top, QRect(0, 0, 400, 100)));
    EXPECT_EQ(Screen(), before);
}

// The top-level repaints ("UpdateRequest") of a window, and in which of
// them each watched widget was painted.
struct FlushLog : QObject {
    QObject* top = nullptr;
    int flushes = 0;
    std::map<QObject*, std::vector<int>> paintedIn;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == top && e->type() == QEvent::UpdateRequest) ++flushes;
        if (o != top && e->type() == QEvent::Paint) paintedIn[o].push_back(flushes);
        return false;
    }
};

// A window with a GL view in it is composed from textures and shown whole
// at every flush. While its pane plays, the window's other repaints (a
// read-out, the slider's thumb, told before the frame's picture is drawn)
// wait for the pane's next picture and go out in its flush; they go out at
// once when nothing plays or the window is not composed, at the latest
// after the longest wait, and when the gate goes away.
TEST(PictureFlushGate, RepaintsWhilePlayingGoOutWithThePanesNextPicture) {
    if (!HaveX()) GTEST_SKIP() << "needs an X server";
    platform::OpenXScreen(qEnvironmentVariable("DISPLAY").toStdString());
    enum class Then { Picture, Nothing, Wait, GateGone };
    const struct {
        const char* name;
        bool composed, playing;
        int maxHoldMs;
        Then then;
        bool held;  // nothing painted until then
    } cases[] = {
        {"playing: with the picture", true, true, 600000, Then::Picture, true},
        {"not playing: at once", true, false, 600000, Then::Nothing, false},
        {"a window not composed: at once", false, true, 600000, Then::Nothing, false},
        {"no picture comes: after the longest wait", true, true, 1, Then::Wait, false},
        {"the gate goes away while holding", true, true, 600000, Then::GateGone, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget top;
        top.resize(400, 300);
        auto* pane = MagentaCover(&top, QRect(10, 10, 160, 90));
        auto* readout = MagentaCover(&top, QRect(10, 110, 50, 20));
        auto* slider = new CBitmapSlider(&top, 1088);
        ASSERT_TRUE(slider->SetChannelImages(Keyed(300, 20, Qt::blue, 5), Keyed(300, 20, Qt::yellow, 5), false, 0, 0, 0));
        ASSERT_TRUE(slider->SetThumbImages(Keyed(11, 20, Qt::red, 2), QImage(), true, CBitmapSlider::kKeyFromPixel, 0, 0));
        slider->SetRange(0, 289);  // a position a pixel
        slider->setGeometry(40, 140, 300, 20);
        if (c.composed) (new QOpenGLWidget(&top))->setGeometry(200, 180, 100, 100);
        FlushLog log;
        log.top = &top;
        for (QObject* o : {static_cast<QObject*>(&top), static_cast<QObject*>(pane), static_cast<QObject*>(readout),
                           static_cast<QObject*>(slider)})
            o->installEventFilter(&log);
        auto gate = std::make_unique<PictureFlushGate>(pane, c.maxHoldMs, [&] { return c.playing; });
        gate->Watch(&top);
        top.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
        if (c.composed && !ComposedFromTextures(pane)) GTEST_SKIP() << "no GL here: the window is not composed";
        ASSERT_EQ(ComposedFromTextures(pane), c.composed);
        ASSERT_TRUE(uitest::PumpUntil([&] { return !log.paintedIn[slider].empty() && !log.paintedIn[pane].empty(); }, 20000));
        Settle();

        // The frame's texts and thumb, before its picture.
        // A raster window may get the thumb's move put on the screen without a paint.
        auto thumbShown = [&] { return log.paintedIn[slider].size() + slider->ScreenPuts(); };
        const size_t readouts = log.paintedIn[readout].size(), thumbs = thumbShown();
        readout->update();
        slider->SetPos(120);
        Settle();
        // (The longest wait may be over by now.)
        if (c.then != Then::Wait) EXPECT_EQ(gate->Holding(), c.held);
        if (c.held) {
            EXPECT_EQ(log.paintedIn[readout].size(), readouts);
            EXPECT_EQ(thumbShown(), thumbs);
        }
        const size_t pictures = log.paintedIn[pane].size();
        switch (c.then) {
        case Then::Picture:
            pane->update();
            gate->PictureAsked();
            break;
        case Then::GateGone: gate.reset(); break;
        case Then::Nothing:
        case Then::Wait: break;
        }
        ASSERT_TRUE(uitest::PumpUntil([&] { return log.paintedIn[readout].size() > readouts && thumbShown() > thumbs; }, 20000));
        if (c.then == Then::Picture) {
            ASSERT_GT(log.paintedIn[pane].size(), pictures);
            EXPECT_EQ(log.paintedIn[readout].back(), log.paintedIn[pane].back());
            EXPECT_EQ(log.paintedIn[slider].back(), log.paintedIn[pane].back());
        }
        if (gate) EXPECT_FALSE(gate->Holding());
        // The window keeps repainting after it.
        const size_t later = log.paintedIn[readout].size();
        readout->update();
        if (gate && c.held) {
            pane->update();
            gate->PictureAsked();
        }
        ASSERT_TRUE(uitest::PumpUntil([&] { return log.paintedIn[readout].size() > later; }, 20000));
    }
}

}  // namespace
