// Bitmap slider: thumb places, dragging, keys, the owner's messages, the
// colour-keyed thumb and what a move of the thumb paints again.
#include "controls/BitmapSlider.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <functional>
#include <vector>

#include "ui/QtTestApp.h"
#include "ui/PaintKit.h"
#include "ui/RecordingWindow.h"

namespace {

QImage Solid(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// A 20 x 11 thumb: magenta key around a red disc-like block.
QImage KeyedThumb(QColor body) {
    QImage img = Solid(20, 11, QColor(255, 0, 255));
    QPainter(&img).fillRect(QRect(4, 2, 12, 7), body);
    return img;
}

struct SliderFixture : ::testing::Test {
    QWidget top;
    CBitmapSlider* s = nullptr;
    uitest::RecordingWindow owner;
    void SetUp() override {
        top.resize(300, 50);
        s = new CBitmapSlider(&top, 1088);
        s->SetNotifyWindow(&owner);
        ASSERT_TRUE(s->SetChannelImages(Solid(200, 11, QColor(0, 0, 255)), Solid(200, 11, QColor(255, 255, 0)), false, 0, 0, 0));
        ASSERT_TRUE(s->SetThumbImages(KeyedThumb(Qt::red), KeyedThumb(Qt::white), true, CBitmapSlider::kKeyFromPixel, 0, 0));
        s->SetDrawFocusRect(false);
        s->move(10, 10);
        top.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
        // A click gives focus only in the active window, whatever window an
        // earlier test left active.
        top.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&top));
    }
    static std::vector<std::pair<uint32_t, intptr_t>> Msgs(uitest::RecordingWindow& w) {
        std::vector<std::pair<uint32_t, intptr_t>> out;
        for (auto& m : w.Take()) {
            EXPECT_EQ(m.wParam, 1088u);
            out.emplace_back(m.id, m.lParam);
        }
        return out;
    }
};

using Slider = SliderFixture;
using Msg = std::pair<uint32_t, intptr_t>;

}  // namespace

TEST_F(Slider, ThumbPlacesAndPositionsFollowTheFormulas) {
    EXPECT_EQ(s->ChannelSize(), QSize(200, 11));
    EXPECT_EQ(s->size(), QSize(200, 11));
    struct Case { int pos; int x; };
    for (Case c : {Case{0, 10}, Case{50, 100}, Case{100, 190}, Case{33, 69}, Case{1, 11}})
        EXPECT_EQ(s->GetThumbX(c.pos), c.x) << c.pos;
    EXPECT_EQ(s->PosFromX(100), 50);
    EXPECT_EQ(s->PosFromX(150), 77);
    EXPECT_EQ(s->PosFromX(10), 0);
    EXPECT_EQ(s->SetPos(250), 190);  // limited to the range
    EXPECT_EQ(s->m_nPos, 100);
    EXPECT_EQ(s->SetPos(-5), 10);
    EXPECT_EQ(s->m_nPos, 0);
    // No range: the thumb rests at the left end and the position at the minimum.
    s->SetRange(0, 0);
    EXPECT_EQ(s->SetPos(7), 10);
    EXPECT_EQ(s->m_nPos, 0);
}

TEST_F(Slider, ClickFarFromTheThumbJumpsAndReleaseReportsTheEnd) {
    QTest::mousePress(s, Qt::LeftButton, {}, QPoint(150, 5));
    EXPECT_EQ(s->m_nPos, 77);
    EXPECT_EQ(Msgs(owner), (std::vector<Msg>{{WM_SLIDER_TRACKING, 77}}));
    QTest::mouseMove(s, QPoint(160, 5));
    EXPECT_EQ(s->m_nPos, 83);
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(160, 5));
    EXPECT_EQ(Msgs(owner), (std::vector<Msg>{{WM_SLIDER_TRACKING, 83}, {WM_SLIDER_MOVED, 83}}));
    EXPECT_TRUE(s->hasFocus());
}

TEST_F(Slider, GrabbingTheThumbKeepsTheGrabOffset) {
    s->SetPos(50);  // centre at 100
    QTest::mousePress(s, Qt::LeftButton, {}, QPoint(105, 5));
    EXPECT_EQ(s->m_nPos, 50);  // no jump
    EXPECT_TRUE(Msgs(owner).empty());
    QTest::mouseMove(s, QPoint(125, 5));  // thumb centre to 120
    EXPECT_EQ(s->m_nPos, 61);
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(125, 5));
    EXPECT_EQ(Msgs(owner), (std::vector<Msg>{{WM_SLIDER_TRACKING, 61}, {WM_SLIDER_MOVED, 61}}));
}

TEST_F(Slider, DraggingBeyondTheEndsStopsAtMinimumAndMaximum) {
    s->SetPos(50);
    QTest::mousePress(s, Qt::LeftButton, {}, QPoint(100, 5));
    QTest::mouseMove(s, QPoint(-80, 5));
    EXPECT_EQ(s->m_nPos, 0);
    QTest::mouseMove(s, QPoint(900, 5));
    EXPECT_EQ(s->m_nPos, 100);
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(900, 5));
    auto m = Msgs(owner);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back(), Msg(WM_SLIDER_MOVED, 100));
}

TEST_F(Slider, KeysMoveThePositionAndReportIt) {
    s->setFocus();
    s->SetPos(50);
    struct Case { Qt::Key key; int want; };
    const Case cases[] = {{Qt::Key_End, 100}, {Qt::Key_Home, 0},     {Qt::Key_Right, 1},    {Qt::Key_Down, 2},
                          {Qt::Key_Left, 1},  {Qt::Key_Up, 0},       {Qt::Key_PageDown, 20}, {Qt::Key_PageUp, 0}};
    for (const auto& c : cases) {
        QTest::keyClick(s, c.key);
        EXPECT_EQ(s->m_nPos, c.want) << c.key;
        EXPECT_EQ(Msgs(owner), (std::vector<Msg>{{WM_SLIDER_MOVED, c.want}})) << c.key;
    }
    s->SetPos(90);
    QTest::keyClick(s, Qt::Key_PageDown);  // near the end: stops at the maximum
    EXPECT_EQ(s->m_nPos, 100);
    EXPECT_EQ(s->SetPageSize(25), 20);
    // A disabled slider ignores keys.
    s->Enable(false);
    QTest::keyClick(s, Qt::Key_Home);
    EXPECT_EQ(s->m_nPos, 100);
    Msgs(owner);
}

TEST_F(Slider, DisablingDuringADragEndsItWithoutAMove) {
    QTest::mousePress(s, Qt::LeftButton, {}, QPoint(150, 5));
    Msgs(owner);
    s->Enable(false);
    EXPECT_FALSE(s->IsDragging());
    QTest::mouseMove(s, QPoint(30, 5));
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(30, 5));
    EXPECT_TRUE(Msgs(owner).empty());
    EXPECT_EQ(s->m_nPos, 77);
    QTest::mousePress(s, Qt::LeftButton, {}, QPoint(30, 5));  // disabled: nothing
    EXPECT_EQ(s->m_nPos, 77);
}

TEST_F(Slider, ThumbIsTransparentWhereItHasTheKeyColour) {
    s->SetPos(50);  // thumb 90..109
    QImage shot = s->grab().toImage();
    auto at = [&](int x, int y) { return QColor(shot.pixel(x, y)); };
    EXPECT_EQ(at(100, 5), QColor(Qt::red));           // the thumb's body
    EXPECT_EQ(at(91, 0), QColor(255, 255, 0));        // key pixel left of the centre: active channel
    EXPECT_EQ(at(108, 10), QColor(0, 0, 255));        // key pixel right of it: normal channel
    EXPECT_EQ(at(40, 5), QColor(255, 255, 0));        // played part
    EXPECT_EQ(at(160, 5), QColor(0, 0, 255));         // rest
    for (int x = 0; x < shot.width(); ++x)
        for (int y = 0; y < shot.height(); ++y) ASSERT_NE(at(x, y), QColor(255, 0, 255)) << x << "," << y;
    // While dragged the active thumb is drawn.
    QTest::mousePress(s, Qt::LeftButton, {}, QPoint(100, 5));
    EXPECT_EQ(QColor(s->grab().toImage().pixel(100, 5)), QColor(Qt::white));
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(100, 5));
    EXPECT_EQ(QColor(s->grab().toImage().pixel(100, 5)), QColor(Qt::red));
}

TEST(SliderBitmaps, BuiltInSkinLoadsByIdAndBadIdsFail) {
    CBitmapSlider pos;
    EXPECT_TRUE(pos.SetChannelBitmap(341, 344, false, CBitmapSlider::kKeyFromPixel, 0, 0));
    EXPECT_TRUE(pos.SetThumbBitmap(347, 348, true, CBitmapSlider::kKeyFromPixel, 0, 0));
    EXPECT_EQ(pos.ChannelSize(), QSize(644, 11));
    EXPECT_EQ(pos.ThumbSize(), QSize(11, 11));
    CBitmapSlider vol;
    EXPECT_TRUE(vol.SetChannelBitmap(190, 191));
    EXPECT_TRUE(vol.SetThumbBitmap(192, 194, true));
    EXPECT_EQ(vol.ChannelSize(), QSize(100, 13));
    // The built-in thumbs' corner is the key: it must not show.
    QImage shot = vol.grab().toImage();
    EXPECT_NE(QColor(shot.pixel(vol.GetThumbX(0) - 4, 0)), QColor(255, 0, 255));
    CBitmapSlider bad;
    EXPECT_FALSE(bad.SetChannelBitmap(4242));
    EXPECT_FALSE(bad.SetChannelBitmap(341, 4242));  // a missing active channel undoes both
    EXPECT_TRUE(bad.SetChannelBitmap(0));
}

namespace {

using uitest::PaintLog;

// A channel with a band of the key colour, so that a transparent channel
// shows what lies under it there.
QImage KeyedChannel(QColor body) {
    QImage img = Solid(200, 11, body);
    QPainter(&img).fillRect(QRect(0, 4, 200, 3), QColor(255, 0, 255));
    return img;
}

// One slider on a window of its own, 1 position a pixel (range 0..180 over
// the 180 pixels the 20-pixel thumb can travel).
struct OwnSlider {
    QWidget top;
    CBitmapSlider* s = nullptr;
    PaintLog log;
    OwnSlider(bool channel, bool active, bool transparentChannel, bool focusRect) {
        top.resize(260, 40);
        s = new CBitmapSlider(&top, 1088);
        if (channel) {
            const QImage normal = transparentChannel ? KeyedChannel(QColor(0, 0, 255)) : Solid(200, 11, QColor(0, 0, 255));
            const QImage played = transparentChannel ? KeyedChannel(QColor(255, 255, 0)) : Solid(200, 11, QColor(255, 255, 0));
            EXPECT_TRUE(s->SetChannelImages(normal, active ? played : QImage(), transparentChannel,
                                            CBitmapSlider::kKeyFromPixel, 0, 5));
        } else {
            s->resize(200, 11);
        }
        EXPECT_TRUE(s->SetThumbImages(KeyedThumb(Qt::red), KeyedThumb(Qt::white), true, CBitmapSlider::kKeyFromPixel, 0, 0));
        s->SetRange(0, 180);
        s->SetDrawFocusRect(focusRect);
        s->move(20, 15);
        s->installEventFilter(&log);
        top.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
        if (focusRect) {
            top.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&top));
            s->setFocus();
            EXPECT_TRUE(uitest::PumpUntil([&] { return s->hasFocus(); }, 10000));
        }
        // The first paint has been shown.
        EXPECT_TRUE(uitest::PumpUntil([&] { return !log.regions.empty(); }, 10000));
    }
    // Runs fn and waits for the paint it asks for, or for the move it put
    // on the screen itself (where the X layer is open: a video pane made
    // earlier in the process opens it).
    void AndPaint(const std::function<void()>& fn) {
        const size_t before = log.regions.size();
        const uint64_t puts = s->ScreenPuts();
        fn();
        ASSERT_TRUE(uitest::PumpUntil([&] { return log.regions.size() > before || s->ScreenPuts() > puts; }, 10000));
    }
    // What the screen shows of the slider, and what a whole paint gives.
    QImage Shown() const {
        return top.screen()->grabWindow(top.winId(), s->x(), s->y(), s->width(), s->height()).toImage().convertToFormat(QImage::Format_RGB32);
    }
    QImage WholePaint() const { return s->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

}  // namespace

TEST(SliderRepaint, AfterPartialRepaintsTheScreenIsWhatAWholePaintGives) {
    struct Case {
        const char* what;
        bool channel, active, transparent, focus;
    };
    const Case cases[] = {
        {"active channel", true, true, false, false},
        {"one channel", true, false, false, false},
        {"transparent active channel", true, true, true, false},
        {"no channel", false, false, false, false},
        {"active channel, focus rectangle", true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnSlider o(c.channel, c.active, c.transparent, c.focus);
        CBitmapSlider* s = o.s;
        auto same = [&](const char* step) {
            SCOPED_TRACE(step);
            const QImage shown = o.Shown(), whole = o.WholePaint();
            ASSERT_EQ(shown.size(), whole.size());
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    ASSERT_EQ(shown.pixel(x, y), whole.pixel(x, y)) << x << "," << y;
        };
        // Steps of a pixel both ways, jumps across the thumb's width and to
        // both ends, and a drag (the active thumb) with its moves.
        for (int pos : {90, 91, 92, 91, 60, 61, 140, 0, 180, 179, 5, 25, 24})
            o.AndPaint([&] { s->SetPos(pos); });
        same("after the moves");
        o.AndPaint([&] { QTest::mousePress(s, Qt::LeftButton, {}, QPoint(s->GetThumbX(24), 5)); });
        for (int x : {40, 41, 120, 119, 60})
            o.AndPaint([&] { QTest::mouseMove(s, QPoint(x, 5)); });
        same("while dragged");
        o.AndPaint([&] { QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(60, 5)); });
        for (int pos : {51, 52, 150, 149})
            o.AndPaint([&] { s->SetPos(pos); });
        same("after the drag");
    }
}

TEST(SliderRepaint, AMoveRepaintsTheThumbsSpanOnly) {
    struct Case {
        const char* what;
        bool active;
        int from, to;
        QRegion want;  // thumb 20 x 11, centre at position + 10
    };
    const Case cases[] = {
        // One pixel: the two thumb places overlap, the channel between lies inside.
        {"one pixel right", true, 50, 51, QRegion(50, 0, 21, 11)},
        {"one pixel left", true, 51, 50, QRegion(50, 0, 21, 11)},
        {"one pixel, one channel", false, 50, 51, QRegion(50, 0, 21, 11)},
        // Apart: both thumbs and, with the active channel, the channel between.
        {"a jump", true, 20, 120, QRegion(20, 0, 120, 11)},
        {"a jump, one channel", false, 20, 120, QRegion(20, 0, 20, 11) + QRegion(120, 0, 20, 11)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnSlider o(true, c.active, false, false);
        o.AndPaint([&] { o.s->SetPos(c.from); });
        const size_t paints = o.log.regions.size();
        const uint64_t puts = o.s->ScreenPuts();
        o.AndPaint([&] { o.s->SetPos(c.to); });
        if (o.s->ScreenPuts() > puts)
            EXPECT_EQ(o.log.regions.size(), paints);  // put on the screen, not painted
        else
            EXPECT_EQ(o.log.regions.back(), c.want);
    }
    // A position that keeps the thumb's pixel asks for no paint.
    OwnSlider o(true, true, false, false);
    o.s->SetRange(0, 1800);  // ten positions a pixel
    o.AndPaint([&] { o.s->SetPos(500); });
    const size_t paints = o.log.regions.size();
    const uint64_t puts = o.s->ScreenPuts();
    o.s->SetPos(505);
    EXPECT_EQ(o.s->ScreenPuts(), puts);
    // Another widget's paint, asked for after, comes after any of the slider's.
    PaintLog other;
    QWidget probe(&o.top);
    probe.resize(5, 5);
    probe.installEventFilter(&other);
    probe.show();
    ASSERT_TRUE(uitest::PumpUntil([&] { return !other.regions.empty(); }, 10000));
    EXPECT_EQ(o.log.regions.size(), paints);
}
