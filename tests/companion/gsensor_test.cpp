// The G-sensor graph window on the offscreen platform: sample conversion,
// classification, curves and markers on the back buffer, the cursor and the
// read-out following playback (and what their moves paint again), crash
// marks to the map, clicks and close.
#include <QCloseEvent>
#include <QDir>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ui/QtTestApp.h"
#include "ui/PaintKit.h"
#include "ui/RecordingWindow.h"
#include "app/GSensor.h"
#include "sdk/KENotify.h"

namespace {
struct Raw {
    uint16_t frame;
    int16_t x, y, z;
};

std::vector<uint8_t> Block(const std::vector<Raw>& v) {
    std::vector<uint8_t> b;
    for (const Raw& r : v) {
        for (uint16_t w : {r.frame, uint16_t(r.x), uint16_t(r.y), uint16_t(r.z)}) {
            b.push_back(uint8_t(w));
            b.push_back(uint8_t(w >> 8));
        }
    }
    return b;
}

// count samples, frame = index; x, y, z by index in G (x 512 raw).
std::vector<uint8_t> Curve(int count, double (*fx)(int), double (*fy)(int), double (*fz)(int)) {
    std::vector<Raw> v;
    for (int i = 0; i < count; ++i)
        v.push_back({uint16_t(i), int16_t(fx(i) * 512), int16_t(fy(i) * 512), int16_t(fz(i) * 512)});
    return Block(v);
}

void Load(CGSensor& w, const std::vector<uint8_t>& b) {
    w.SetSampleHeader(uint32_t(b.size()), 0, 0, 0);
    w.SetSamples(b.data(), b.size());
    w.CommitSamples();
}

QColor At(const CGSensor& w, int x, int y) { return QColor(w.BackBuffer().pixel(x, y)); }

// Columns in row y whose colour is c, as runs [first, last].
std::vector<std::pair<int, int>> Runs(const CGSensor& w, int y, QColor c, int from = 20, int to = 1000) {
    std::vector<std::pair<int, int>> runs;
    for (int x = from; x < to; ++x) {
        if (At(w, x, y) != c) continue;
        if (!runs.empty() && runs.back().second == x - 1)
            runs.back().second = x;
        else
            runs.push_back({x, x});
    }
    return runs;
}

struct Fixture {
    CGSensorHost host;
    uitest::RecordingWindow parent;
    std::vector<std::string> scripts;
    Fixture() {
        host.viewMode = 1;  // scale 1: 14 pixels per G, markers 35 high
        host.parent = &parent;
        host.hasMap = [] { return true; };
        host.runMapScript = [this](const std::string& s) { scripts.push_back(s); };
    }
};

const QColor kBlack(0, 0, 0);

std::string ShotDir() {
    const char* b = std::getenv("KE_BUILD_DIR");
    std::string d = std::string(b ? b : ".") + "/screenshots";
    QDir().mkpath(QString::fromStdString(d));
    return d;
}
}  // namespace

TEST(GSensor, SamplesAreConvertedAndClamped) {
    Fixture f;
    CGSensor w(&f.host);
    w.SetBackColour(kBlack);
    const auto b = Block({{7, 512, -256, 1024}, {8, -32768, 32767, 0}});
    w.SetSampleHeader(uint32_t(b.size()), 1, 2, 3);
    w.SetSamples(b.data(), b.size());
    ASSERT_EQ(w.ReceivedCount(), 2);
    const CGSensor::GraphSample* s = w.SampleAt(0, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->frame, 7);
    EXPECT_DOUBLE_EQ(s->x, 1.0);
    EXPECT_DOUBLE_EQ(s->y, -0.5);
    EXPECT_DOUBLE_EQ(s->z, 2.0);
    s = w.SampleAt(1, 1);
    EXPECT_DOUBLE_EQ(s->x, -16.0);
    EXPECT_DOUBLE_EQ(s->y, 16.0);
    EXPECT_EQ(w.SampleAt(5, 1), s) << "an index past the end is clamped";
    EXPECT_EQ(w.SampleAt(-1, 1), nullptr);

    // A header that promises more than the block holds takes what is there.
    w.SetSampleHeader(800, 0, 0, 0);
    w.SetSamples(b.data(), b.size());
    EXPECT_EQ(w.ReceivedCount(), 2);
}

// The legend by bitmap id: the small strip, the tall one, and an id the
// skin lacks, which keeps the legend shown.
TEST(GSensor, LegendByBitmapId) {
    Fixture f;
    CGSensor w(&f.host);
    const struct { uint32_t id; QSize size; } cases[] = {
        {CGSensor::kLegendLarge, QSize(160, 700)},
        {CGSensor::kLegendSmall, QSize(160, 35)},
        {99999, QSize(160, 35)},
    };
    for (const auto& c : cases) {
        w.SetLegendBitmap(c.id);
        EXPECT_EQ(w.Legend().size(), c.size) << c.id;
    }
}

// The sample at a share of the recording: MulDiv(count - 1, n, d), which
// rounds halves away from zero (a truncation lands one sample early).
TEST(GSensor, SampleAtRoundsLikeMulDiv) {
    Fixture f;
    CGSensor w(&f.host);
    std::vector<Raw> v;
    for (int i = 0; i < 5; ++i) v.push_back({uint16_t(i * 10), 0, 0, 0});
    const auto b = Block(v);
    w.SetSampleHeader(uint32_t(b.size()), 0, 0, 0);
    w.SetSamples(b.data(), b.size());
    struct Case {
        int n, d;
        int frame;  // -1: no sample
    } cases[] = {
        {0, 1, 0},   {1, 3, 10},  {1, 2, 20},  {3, 8, 20},   {5, 8, 30}, {7, 8, 40},
        {9, 8, 40},  // past the end: the last
        {-1, 8, -1}, {-1, -8, 10}, {1, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << "/" << c.d);
        const CGSensor::GraphSample* s = w.SampleAt(c.n, c.d);
        if (c.frame < 0) {
            EXPECT_EQ(s, nullptr);
        } else {
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(int(s->frame), c.frame);
        }
    }
    CGSensor empty(&f.host);
    EXPECT_EQ(empty.SampleAt(0, 1), nullptr);
}

TEST(GSensor, ClassificationFollowsThresholdsSwitchesAndZFlip) {
    Fixture f;
    CGSensor w(&f.host);
    w.SetBackColour(kBlack);
    struct Case {
        double x, y, z;
        int kind;
    } cases[] = {
        {0.6, 0, 0, 0},  {-0.7, 0, 0, 0}, {0.59, 0, 0, -1}, {0, -0.6, 0, 1}, {0, 0.6, 0, 2},
        {0, 0, 0.6, 3},  {0, 0, -0.6, 4}, {0.7, 0.9, 0.9, 0}, {0, 0, 0, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(w.Classify({c.x, c.y, c.z, 0}), c.kind) << c.x << " " << c.y << " " << c.z;
    w.SetZFlip(true);
    EXPECT_EQ(w.Classify({0, 0, 0.6, 0}), 4);
    EXPECT_EQ(w.Classify({0, 0, -0.6, 0}), 3);
    w.SetZFlip(false);
    f.host.markEnable[0] = 0;
    EXPECT_EQ(w.Classify({0.9, 0, 0, 0}), -1);
    f.host.markEnable[0] = 1;
    f.host.markThreshold[1] = -1.0;  // a negative threshold switches the kind off
    EXPECT_EQ(w.Classify({0, -0.9, 0, 0}), -1);
    f.host.markThreshold[1] = 0.6;
    // Device thresholds replace the user's only in automatic mode.
    w.SetDeviceThresholds("0307", "1024", "abcd");
    EXPECT_NEAR(w.DeviceThreshold(0), 307 / 512.0, 1e-12);
    EXPECT_DOUBLE_EQ(w.DeviceThreshold(1), 2.0);
    EXPECT_DOUBLE_EQ(w.DeviceThreshold(2), 0.0);
    EXPECT_EQ(w.Classify({0, -0.9, 0, 0}), 1);
    f.host.markAuto = 1;
    EXPECT_EQ(w.Classify({0, -0.9, 0, 0}), -1) << "device Y threshold 2.0";
    EXPECT_EQ(w.Classify({0, 0, 0.61, 0}), 3) << "device Z threshold 0 does not count";
}

TEST(GSensor, UserDataHeaderAndShortRecords) {
    Fixture f;
    CGSensor w(&f.host);
    w.SetBackColour(kBlack);
    w.ApplyUserDataHeader("GX0512 GY1024 GZ0256 GP2");
    EXPECT_DOUBLE_EQ(w.DeviceThreshold(0), 1.0);
    EXPECT_DOUBLE_EQ(w.DeviceThreshold(1), 2.0);
    EXPECT_DOUBLE_EQ(w.DeviceThreshold(2), 0.5);
    EXPECT_EQ(w.Classify({0, 0, -0.7, 0}), 3) << "GP2 flips Z";
    w.ApplyUserDataHeader("GX05");  // short: no thresholds, no read past the end
    EXPECT_DOUBLE_EQ(w.DeviceThreshold(0), -1.0);

    f.host.fileIndexCur = 1;
    f.host.fps = 30;
    std::string lock(32, ' ');
    lock.replace(29, 3, "ML1");
    std::string assist(48, ' ');
    assist.replace(41, 3, "DA1");
    f.host.userData = [&](int sec) -> std::string {
        if (sec == 2) return lock;
        if (sec == 3) return assist;
        if (sec == 4) return std::string("ML");  // short record
        return {};
    };
    EXPECT_EQ(w.UserLockKind(2), 5);
    EXPECT_EQ(w.UserLockKind(3), -1);
    EXPECT_EQ(w.UserLockKind(4), -1);
    EXPECT_EQ(w.DriveAssistKind(3), 7);
    EXPECT_EQ(w.DriveAssistKind(2), -1);
    EXPECT_EQ(w.SecondOf({0, 0, 0, 95}), 3);
    f.host.fps = 0;
    EXPECT_EQ(w.SecondOf({0, 0, 0, 95}), -1);
}

TEST(GSensor, DrawsThreeCurvesMergedMarkersAndCursor) {
    Fixture f;
    CGSensor w(&f.host);
    w.SetBackColour(kBlack);
    w.resize(1000, 120);
    // x 0.5 G, y 0, z -0.5 G; x jumps to 0.8 G for samples 100..109.
    Load(w, Curve(
                300, [](int i) { return i >= 100 && i < 110 ? 0.8 : 0.5; }, [](int) { return 0.0; },
                [](int) { return -0.5; }));
    ASSERT_GE(w.HorizontalScale(), 3.0) << "300 samples in 1000 pixels: the whole file";
    w.SetPlayPosition(500.0, 150);
    w.RenderNow();
    const int y0 = (120 >> 1) + 6;  // 66
    EXPECT_EQ(At(w, 700, y0 - 7), QColor(255, 0, 0)) << "X at +0.5 G";
    EXPECT_EQ(At(w, 700, y0), QColor(0, 255, 0)) << "Y on the zero line";
    EXPECT_EQ(At(w, 700, y0 + 7), QColor(128, 128, 255)) << "Z at -0.5 G";
    // One marker line for the run of samples 100..109, at sample 100's x.
    const int x100 = int(100 * w.HorizontalScale()) + 20;
    const auto red = Runs(w, 30, QColor(255, 0, 0));
    ASSERT_EQ(red.size(), 1u);
    EXPECT_EQ(red[0].first, x100);
    // The yellow cursor at the play position.
    EXPECT_EQ(At(w, 500, 30), QColor(255, 255, 0));
    EXPECT_EQ(At(w, 500, 15), QColor(255, 255, 0));
    EXPECT_EQ(w.CurrentIndex(), 150) << "the sample before frame 150 shown, the walk goes on from 150";
    w.grab().save(QString::fromStdString(ShotDir() + "/gsensor_offscreen.png"));

    // All three on the zero line: the pens merge to white.
    Load(w, Curve(
                300, [](int) { return 0.0; }, [](int) { return 0.0; }, [](int) { return 0.0; }));
    w.RenderNow();
    EXPECT_EQ(At(w, 700, y0), QColor(255, 255, 255));
    // Beyond 1 G the curve is cut at the edge of the graph.
    Load(w, Curve(
                300, [](int) { return 1.9; }, [](int) { return 0.0; }, [](int) { return 0.0; }));
    w.RenderNow();
    EXPECT_EQ(At(w, 700, y0 - 14), QColor(255, 0, 0));
}

TEST(GSensor, AlternatingKindGivesOneMarkerPerRunAndOneSampleNoCurve) {
    Fixture f;
    CGSensor w(&f.host);
    w.SetBackColour(kBlack);
    w.resize(1000, 120);
    Load(w, Curve(
                300, [](int i) { return (i / 20) % 2 ? 0.9 : 0.1; }, [](int) { return 0.0; },
                [](int) { return 0.0; }));
    w.RenderNow();
    EXPECT_EQ(Runs(w, 30, QColor(255, 0, 0)).size(), 7u) << "runs at 20, 60, ..., 260";

    Load(w, Curve(
                1, [](int) { return 0.9; }, [](int) { return 0.0; }, [](int) { return 0.0; }));
    w.RenderNow();
    EXPECT_TRUE(Runs(w, 30, QColor(255, 0, 0)).empty());
    EXPECT_TRUE(Runs(w, 66, QColor(0, 255, 0)).empty());
}

TEST(GSensor, ScrollingModeAroundTheCursor) {
    Fixture f;
    CGSensor w(&f.host);
    w.SetBackColour(kBlack);
    w.resize(1000, 120);
    Load(w, Curve(
                400, [](int) { return 0.5; }, [](int) { return 0.0; }, [](int) { return 0.0; }));
    EXPECT_LT(w.HorizontalScale(), 3.0);
    w.SetPlayPosition(300.0, 200);
    w.RenderNow();
    // 3 pixels per sample on both sides of the cursor, to the window's edges.
    EXPECT_EQ(At(w, 310, 59), QColor(255, 0, 0));
    EXPECT_EQ(At(w, 290, 59), QColor(255, 0, 0));
    EXPECT_EQ(At(w, 890, 59), QColor(255, 0, 0)) << "sample 396 at 300 + 3 x 196";
    EXPECT_EQ(At(w, 950, 59), kBlack) << "past the last sample";
    EXPECT_EQ(At(w, 25, 59), QColor(255, 0, 0)) << "earlier samples to the left edge";
}

TEST(GSensor, EmptyFileShowsNoCursorAndNoCurve) {
    Fixture f;
    CGSensor w(&f.host);
    w.SetBackColour(kBlack);
    w.resize(1000, 120);
    Load(w, Curve(
                300, [](int) { return 0.5; }, [](int) { return 0.0; }, [](int) { return 0.0; }));
    w.SetSampleHeader(0, 0, 0, 0);
    EXPECT_EQ(w.DisplayedCount(), 0);
    w.SetPlayPosition(500.0, 10);
    w.RenderNow();
    EXPECT_NE(At(w, 500, 30), QColor(255, 255, 0));
    EXPECT_TRUE(Runs(w, 59, QColor(255, 0, 0)).empty());
}

TEST(GSensor, ReadOutFollowsPlaybackAndKeepsTheLastMagnitudeWhenSaturated) {
    Fixture f;
    CGSensor w(&f.host);
    w.SetBackColour(kBlack);
    w.resize(1000, 120);
    std::vector<Raw> v;
    for (int i = 0; i < 50; ++i) v.push_back({uint16_t(i * 2), int16_t(i * 10), 0, int16_t(i == 30 ? 1024 : 0)});
    Load(w, Block(v));
    w.SetPlayPosition(100.0, 40);  // frame 40 = sample 20: 19 shown, 20 next
    EXPECT_EQ(w.CurrentIndex(), 20);
    w.SetPlayPosition(100.0, 41);  // between samples: 20 shown
    EXPECT_EQ(w.CurrentIndex(), 21);
    w.SetPlayPosition(100.0, 4);   // back to frame 4 = sample 2
    EXPECT_EQ(w.CurrentIndex(), 4);
    w.SetPlayPosition(100.0, 60000);  // past the end: the last sample, never the filler
    EXPECT_EQ(w.CurrentIndex(), 49);
    // Label colours: X red, hidden axes grey.
    w.ShowValues(0.5, 0.25, 0.0);
    // Glyphs are smoothed: judge the hue of the brightest pixels.
    auto labelHas = [&](int x0, QColor c) {
        for (int x = x0; x < x0 + 14; ++x)
            for (int y = 0; y < 15; ++y) {
                const QColor p = At(w, x, y);
                if (p.value() < 100) continue;
                const bool same = (c.red() > 0) == (p.red() > 40) && (c.green() > 0) == (p.green() > 40) &&
                                  (c.blue() > 0) == (p.blue() > 40) &&
                                  (c != QColor(127, 127, 127) || (p.red() == p.green() && p.green() == p.blue()));
                if (same) return true;
            }
        return false;
    };
    EXPECT_TRUE(labelHas(20, QColor(255, 0, 0)));
    EXPECT_TRUE(labelHas(120, QColor(0, 255, 0)));
    QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(150, 5));
    EXPECT_FALSE(w.AxisVisible(1));
    EXPECT_TRUE(labelHas(120, QColor(127, 127, 127)));
    EXPECT_FALSE(labelHas(120, QColor(0, 255, 0)));
    EXPECT_TRUE(f.scripts.empty()) << "a label click is not a map request";
    QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(150, 5));
    EXPECT_TRUE(w.AxisVisible(1));

    // The magnitude shown on each axis: a saturated value (2 G and more)
    // shows the magnitude given on that axis before it, which a saturated
    // value is too; the other axes' values do not count. Judged against the
    // read-out of the plain value it must equal.
    const auto show = [&](int axis, double v, double others) {
        double xyz[3] = {others, others, others};
        xyz[axis] = v;
        w.ShowValues(xyz[0], xyz[1], xyz[2]);
    };
    const auto magnitude = [&](int axis) { return w.BackBuffer().copy(42 + 100 * axis, 0, 56, 15); };
    struct Case {
        std::vector<double> given;
        double looksLike;
    } cases[] = {
        {{1.5}, 1.5},
        {{0.5, 2.0}, 0.5},
        {{-0.25, -3.0}, 0.25},
        {{0.5, 2.0, 2.0}, 1.9999},  // "2.000" from the second of a run on
        {{0.5, 2.0, 1.0}, 1.0},
    };
    for (int axis = 0; axis < 3; ++axis) {
        show(axis, 0.5, 0);
        const QImage half = magnitude(axis);
        show(axis, 1.9999, 0);
        ASSERT_NE(half, magnitude(axis)) << "the read-out cannot tell 0.500 from 2.000";
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "axis " << axis << ", " << c.given.size() << " values, last "
                                            << c.given.back());
            show(axis, c.looksLike, 0);
            const QImage want = magnitude(axis);
            show(axis, 0, 0);
            // The other axes swing between 1.75 and saturation meanwhile.
            for (size_t i = 0; i < c.given.size(); ++i) show(axis, c.given[i], i % 2 ? 1.75 : 3.0);
            EXPECT_EQ(magnitude(axis), want);
        }
    }
}

// A saturated value (2.0 G) shows the magnitude shown before it; the next
// saturated value then shows 2.000, as the strip keeps what it was given.
TEST(GSensor, ARunOfSaturatedValuesShowsTheMagnitudeBeforeItOnceThenTwo) {
    Fixture f;
    CGSensor w(&f.host);
    w.SetBackColour(kBlack);
    w.resize(1000, 120);
    auto zText = [&] { return w.BackBuffer().copy(242, 0, 58, 15); };
    w.ShowValues(0.0, 0.0, 0.5);
    const QImage half = zText();
    w.ShowValues(0.0, 0.0, 1.9999);  // "2.000G", below the limit
    const QImage two = zText();
    ASSERT_NE(half, two);
    w.ShowValues(0.0, 0.0, 0.5);
    w.ShowValues(0.0, 0.0, 2.0);
    EXPECT_EQ(zText(), half) << "the first saturated value shows the magnitude before it";
    w.ShowValues(0.0, 0.0, 2.0);
    EXPECT_EQ(zText(), two) << "the second shows 2.000";
}

TEST(GSensor, CrashMarksGoToTheMapInTheCLocale) {
    Fixture f;
    CGSensor w(&f.host);
    w.SetBackColour(kBlack);
    f.host.listSel = 3;
    f.host.fileIndexCur = 5;
    f.host.fps = 30;
    f.host.findGpsAtFrame = [](uint32_t frame, CrashMarkGps* g) {
        if (frame > 200) return false;
        *g = CrashMarkGps{1, -23.5, -46.625, 40.0, 90.0};
        return true;
    };
    std::vector<Raw> v(300, Raw{0, 0, 0, 0});
    for (int i = 0; i < 300; ++i) v[size_t(i)].frame = uint16_t(i);
    for (int i = 100; i < 105; ++i) v[size_t(i)].x = int16_t(0.75 * 512);
    for (int i = 150; i < 152; ++i) v[size_t(i)].y = int16_t(-0.75 * 512);
    for (int i = 250; i < 252; ++i) v[size_t(i)].z = int16_t(0.75 * 512);
    const auto b = Block(v);
    w.SetSampleHeader(uint32_t(b.size()), 0, 0, 0);
    w.SetSamples(b.data(), b.size());
    w.CommitSamples();

    EXPECT_TRUE(w.SendCrashPositions(5, false));
    ASSERT_EQ(f.scripts.size(), 3u);
    EXPECT_EQ(f.scripts[0], "AddCrashPos(0,0.750000,0.000000,0.000000,3,5,100,-1.000000,-1.000000,0,-1.000000,-1.000000)");
    EXPECT_EQ(f.scripts[1], "AddCrashPos(1,0.000000,-0.750000,0.000000,3,5,150,-1.000000,-1.000000,0,-1.000000,-1.000000)");

    f.scripts.clear();
    EXPECT_FALSE(w.SendCrashPositions(5, true)) << "the mark at frame 250 finds no GPS";
    ASSERT_EQ(f.scripts.size(), 2u);
    EXPECT_EQ(f.scripts[0], "AddCrashPos(0,0.750000,0.000000,0.000000,3,5,100,-23.500000,-46.625000,1,40.000000,90.000000)");

    // User lock seconds: one mark per second that holds "ML1".
    std::string lock(32, ' ');
    lock.replace(29, 3, "ML1");
    f.host.userData = [&](int sec) { return sec == 2 ? lock : std::string(); };
    f.scripts.clear();
    EXPECT_TRUE(w.SendCrashPositions(5, false));
    ASSERT_EQ(f.scripts.size(), 4u);
    EXPECT_EQ(f.scripts[0].rfind("AddCrashPos(5,", 0), 0u) << f.scripts[0];
    EXPECT_NE(f.scripts[0].find(",3,5,60,"), std::string::npos) << "at the second's first sample";

    // Without a map nothing is sent and nothing fails.
    f.host.hasMap = [] { return false; };
    f.scripts.clear();
    EXPECT_TRUE(w.SendCrashPositions(5, true));
    EXPECT_TRUE(f.scripts.empty());
}

TEST(GSensor, ClicksAskTheMapForMarksAndCloseOnlyAsks) {
    Fixture f;
    int still = 1;
    f.host.sliderPos = [] { return 42; };
    f.host.clearStillShown = [&] { still = 0; };
    CGSensor w(&f.host);
    w.SetBackColour(kBlack);
    w.resize(1000, 120);
    w.show();
    QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(500, 60));
    QTest::mouseClick(&w, Qt::RightButton, {}, QPoint(500, 60));
    ASSERT_EQ(f.scripts.size(), 2u);
    EXPECT_EQ(f.scripts[0], "GetCrashPos(42, 0)");
    EXPECT_EQ(f.scripts[1], "GetCrashPos(42, 1)");
    EXPECT_EQ(still, 0);

    w.close();
    EXPECT_TRUE(w.isVisible()) << "the main dialog decides";
    ASSERT_EQ(f.parent.sent.size(), 1u);
    EXPECT_EQ(f.parent.sent[0].id, WM_KESTRA_GSENSOR_CLOSE);
}

TEST(GSensor, TakesThePlayersBlock) {
    Fixture f;
    CGSensor w(&f.host);
    GSensorBlock b;
    b.info.length = 16;
    b.samples = {{3, 512, -512, 256}, {4, 0, 0, 0}};
    w.SetSampleHeader(b.info);
    w.SetSamples(b);
    w.CommitSamples();
    ASSERT_EQ(w.DisplayedCount(), 2);
    EXPECT_DOUBLE_EQ(w.SampleAt(0, 1)->y, -1.0);
    EXPECT_EQ(w.SampleAt(0, 1)->frame, 3);
    GSensorBlockInfo none;
    w.SetSampleHeader(none);
    EXPECT_EQ(w.DisplayedCount(), 0);
}

// The 1280-wide back buffer is made when the graph is first drawn, for the
// height the window has then: sizes the layout passes through before the
// window shows cost nothing.
TEST(GSensor, BackBufferIsMadeAtTheFirstDrawingForTheHeightThen) {
    Fixture f;
    CGSensor w(&f.host);
    EXPECT_TRUE(w.BackBuffer().isNull());
    for (int h : {296, 120, 35, 200}) w.resize(474, h);
    EXPECT_TRUE(w.BackBuffer().isNull()) << "resizes alone make no buffer";
    w.RenderNow();
    EXPECT_EQ(w.BackBuffer().size(), QSize(1280, 2 * 200 + 150));
    w.resize(474, 100);
    w.RenderNow();
    EXPECT_EQ(w.BackBuffer().size(), QSize(1280, 2 * 100 + 150));
}

namespace {

using uitest::PaintLog;

// A shown graph window: what its paints put on the screen.
struct ShownGraph {
    Fixture f;
    CGSensor w{&f.host};
    PaintLog log;
    ShownGraph(int viewMode, int count, int framesPerSample) {
        f.host.viewMode = viewMode;
        f.host.fileIndexCur = 1;
        f.host.fps = 10;
        // User locks in seconds 2 and 3, a drive-assist second at 5.
        f.host.showDriveAssist = 1;
        f.host.userData = [](int second) {
            std::string r(64, ' ');
            if (second == 2 || second == 3) r.replace(29, 3, "ML1");
            if (second == 5) r.replace(41, 3, "DA1");
            return r;
        };
        w.SetBackColour(kBlack);
        w.resize(474, 120);
        std::vector<Raw> v;
        for (int i = 0; i < count; ++i) {
            // x crosses the threshold in runs, y and z wander; some saturate.
            const double x = 0.9 * std::sin(i / 6.0), y = 0.4 * std::cos(i / 4.0), z = (i % 37 == 0) ? 2.0 : -0.3;
            v.push_back({uint16_t(i * framesPerSample), int16_t(x * 512), int16_t(y * 512), int16_t(z * 512)});
        }
        Load(w, Block(v));
        w.installEventFilter(&log);
        w.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        EXPECT_TRUE(uitest::PumpUntil([&] { return !log.regions.empty(); }, 10000));
        uitest::Pump(0);
    }
    void AndPaint(const std::function<void()>& fn) {
        const size_t before = log.regions.size();
        fn();
        ASSERT_TRUE(uitest::PumpUntil([&] { return log.regions.size() > before; }, 10000));
    }
    QImage Shown() const {
        return w.screen()->grabWindow(w.winId(), 0, 0, w.width(), w.height()).toImage().convertToFormat(QImage::Format_RGB32);
    }
    QImage WholePaint() { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

}  // namespace

TEST(GSensorRepaint, AfterTheCursorsPartialRepaintsTheScreenIsWhatAWholePaintGives) {
    struct Case {
        const char* what;
        int viewMode, count, framesPerSample;
    };
    const Case cases[] = {
        {"the whole file, scale 1", 1, 100, 3},
        {"the whole file, the one-pane scale", 0, 100, 3},
        {"scrolling, three frames a sample", 1, 400, 3},
        {"scrolling, a sample a frame", 1, 400, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShownGraph g(c.viewMode, c.count, c.framesPerSample);
        auto same = [&](int frame) {
            SCOPED_TRACE(frame);
            const QImage shown = g.Shown(), whole = g.WholePaint();
            ASSERT_EQ(shown.size(), whole.size());
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    ASSERT_EQ(shown.pixel(x, y), whole.pixel(x, y)) << x << "," << y;
        };
        // Play: the cursor a pixel further at every frame, then a jump back
        // and play on from there.
        const int frames = std::min(c.count * c.framesPerSample, 300);
        auto play = [&](int from, int to, int x0) {
            for (int f = from; f < to; ++f) {
                g.AndPaint([&] { g.w.SetPlayPosition(x0 + (f - from) + 0.5, f); });
                if (f % 50 == 49) same(f);
            }
        };
        play(0, frames / 2, 20);
        play(10, 60, 60);
        same(59);
    }
}

TEST(GSensorRepaint, TheCursorsMoveRepaintsItsTwoColumnsAndTheReadOut) {
    const QRegion strip(0, 0, 474, 15);  // the read-out
    auto column = [](int x) { return QRegion(x, 15, 1, 105); };
    // The whole file: the curve stays, the cursor and the values move.
    ShownGraph g(1, 100, 3);
    g.AndPaint([&] { g.w.SetPlayPosition(200.0, 90); });
    g.AndPaint([&] { g.w.SetPlayPosition(201.0, 91); });
    EXPECT_EQ(g.log.regions.back(), column(200) + column(201) + strip);
    g.AndPaint([&] { g.w.SetPlayPosition(260.0, 120); });
    EXPECT_EQ(g.log.regions.back(), column(201) + column(260) + strip);

    // Scrolling: the curve is anchored afresh at the cursor whenever the
    // index moves on, and moves as a whole; at the last sample it stays.
    ShownGraph s(1, 400, 3);
    const QRegion window(0, 0, 474, 120);
    s.AndPaint([&] { s.w.SetPlayPosition(200.0, 90); });
    EXPECT_EQ(s.log.regions.back(), window);
    s.AndPaint([&] { s.w.SetPlayPosition(201.0, 91); });
    EXPECT_EQ(s.log.regions.back(), window);
    s.AndPaint([&] { s.w.SetPlayPosition(300.0, 399 * 3); });
    EXPECT_EQ(s.log.regions.back(), window);
    s.AndPaint([&] { s.w.SetPlayPosition(301.0, 399 * 3); });
    EXPECT_EQ(s.log.regions.back(), column(300) + column(301) + strip) << "the last sample's values now";
    s.AndPaint([&] { s.w.SetPlayPosition(302.0, 399 * 3); });
    EXPECT_EQ(s.log.regions.back(), column(301) + column(302));
}
