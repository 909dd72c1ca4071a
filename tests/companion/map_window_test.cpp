// The map window and its page in a real web view under the X server that
// the test command provides, offline: tiles come from a server on
// 127.0.0.1 that the test runs. Checks read back the page's own state and
// the colours of a grab; the grabs are saved under the build folder.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "ui/QtTestApp.h"
#include "companion/LoopbackHttpServer.h"
#include "companion/TilePng.h"
#include "app/GoogleMapDlg.h"
#include "app/InetConnectionAsync.h"

using companiontest::LoopbackHttpServer;
using uitest::Pump;
using uitest::PumpUntil;

namespace {
using companiontest::TilePng;

// The braces zero every field not set below. Speed and course are the same in each sample, so
// tests tell samples apart by frame, position and valid; valid = 0 makes a sample without a fix,
// whatever its coordinates.
_GpsValEntry Fix(int frame, double lat, double lng, uint8_t valid = 1) {
    _GpsValEntry e{};
    e.frame = frame;
    e.valid = valid;
    e.latitude = lat;
    e.longitude = lng;
    e.speed = 50;
    e.course = 45;
    return e;
}

// A straight drive of n fixes, one every 30 frames, from (lat, lng).
std::vector<_GpsValEntry> Drive(double lat, double lng, int n) {
    std::vector<_GpsValEntry> v;
    // Fix i lies at frame 30 * i: fix 10 is at frame 300, 0.0040 degrees north and 0.0060 east of
    // the start.
    for (int i = 0; i < n; ++i) v.push_back(Fix(i * 30, lat + i * 0.0004, lng + i * 0.0006));
    return v;
}

std::string ShotDir() {
    // Without KE_BUILD_DIR the grabs go under the current directory. mkpath also succeeds when the
    // folder is already there.
    const char* b = std::getenv("KE_BUILD_DIR");
    std::string d = std::string(b ? b : ".") + "/screenshots";
    QDir().mkpath(QString::fromStdString(d));
    return d;
}

// Each test fills tracks first and then calls Open(), because the page asks for the route as soon
// as it loads. The host callbacks capture this and read the members when called, so the tests can
// change tracks or host after SetUp.
class MapWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves server, checker and dlg null, and gtest still runs TearDown, which
        // therefore tests server before stopping it.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        png = TilePng();
        // The path is ignored: every request gets the same PNG, whatever its zoom or tile numbers,
        // and so does a request to homeUrl, which is this server too.
        server = std::make_unique<LoopbackHttpServer>(false, [this](const std::string&, std::string* type) {
            *type = "image/png";
            return png;
        });
        ASSERT_TRUE(server->Start());
        settings.tileUrl = server->Url() + "{z}/{x}/{y}.png";
        settings.tileUrl2 = settings.tileUrl;
        settings.homeUrl = server->Url();
        checker = std::make_unique<CInetConnectionAsync>(settings.homeUrl, 100, 1000);
        host.fileIndexCur = 1;
        host.fileCount = [this] { return int(tracks.size()); };
        host.frameCount = [](int) { return 1800u; };
        // first counts from 0, while fileIndexCur and LoadTrack count from 1. A range past the end
        // is cut short: first 0, count 3 with one track gives that track alone. A negative first
        // stops the loop at once and gives nothing.
        host.getGpsData = [this](int first, int count) {
            std::vector<_GpsValEntry> out;
            for (int i = first; i < first + count && i >= 0 && i < int(tracks.size()); ++i)
                out.insert(out.end(), tracks[size_t(i)].begin(), tracks[size_t(i)].end());
            return out;
        };
        // Nothing is really sought: the request is noted as {file, grid, pos} and reported as
        // done, so a test can compare the numbers that the page sent.
        host.seekTo = [this](int file, int grid, int pos) {
            seeks.push_back({file, grid, pos});
            return true;
        };
        host.showGpsSample = [this](const _GpsValEntry& s) { shown.push_back(s); };
        // What the main dialog's crash-mark refresh does.
        host.refreshCrashMarks = [this](bool start, bool freePos) {
            dlg->RunScript(QStringLiteral("ClearCrashPos()"));
            dlg->LoadTrack(host.fileIndexCur);
            dlg->UpdateGridLine(start, freePos);
        };
    }
    // The window goes first, since it was given raw pointers to host, settings and checker; then
    // the checker, whose address is on the server; the server stops last.
    void TearDown() override {
        dlg.reset();
        checker.reset();
        if (server) server->Stop();
    }

    // An ASSERT that fails in here returns from Open() only, so each test checks HasFailure()
    // after the call before it touches dlg.
    void Open() {
        checker->SetEnabled(true);
        ASSERT_EQ(checker->IsConnected(), 1);
        dlg = std::make_unique<CGoogleMapDlg>(&host, 0, nullptr, &settings, 150, checker.get());
        // No show() is called here: with these flags set, the window has to be visible once
        // UpdateNoMapPicture has run.
        dlg->m_bMapOn = 1;
        dlg->m_bShown = 1;
        dlg->m_bNoMap = 0;
        dlg->resize(640, 480);
        dlg->UpdateNoMapPicture();
        ASSERT_TRUE(dlg->isVisible());
        ASSERT_TRUE(PumpUntil([&] { return dlg->m_bPageReady == 1; }, 30000)) << "the page reported its map";
    }

    // The script's answer arrives through the event loop, so events are pumped until the callback
    // has run. With no answer in 5 s the object is empty, and its missing keys read as 0 through
    // toInt().
    QJsonObject State() {
        QJsonObject out;
        bool done = false;
        dlg->EvaluateScript(QStringLiteral("JSON.stringify(KeState())"), [&](const QVariant& v) {
            out = QJsonDocument::fromJson(v.toString().toUtf8()).object();
            done = true;
        });
        PumpUntil([&] { return done; }, 5000);
        return out;
    }
    bool WaitState(const std::function<bool(const QJsonObject&)>& pred, int ms = 10000) {
        QJsonObject last;
        // Each probe is a whole State() round trip that pumps events itself, so the wait can run
        // past ms by the length of one probe. On a timeout the last state read is added to the
        // failure as JSON.
        const bool ok = PumpUntil(
            [&] {
                last = State();
                return pred(last);
            },
            ms);
        if (!ok) ADD_FAILURE() << QJsonDocument(last).toJson().toStdString();
        return ok;
    }
    // Static so that lambdas without a capture can call it. A missing value gives an empty array
    // and so false; the tolerance of 1e-6 degrees is about 0.1 m of latitude.
    static bool Near(const QJsonValue& v, double lat, double lng) {
        const QJsonArray a = v.toArray();
        return a.size() == 2 && std::fabs(a[0].toDouble() - lat) < 1e-6 && std::fabs(a[1].toDouble() - lng) < 1e-6;
    }
    // Pixels of the grab near a colour.
    int Count(const QImage& img, QColor c, int tol) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor p = img.pixelColor(x, y);
                // The tolerance holds for each channel on its own: blue (0, 0, 255) with 40 takes
                // (40, 40, 215) but not (41, 0, 255).
                if (std::abs(p.red() - c.red()) <= tol && std::abs(p.green() - c.green()) <= tol &&
                    std::abs(p.blue() - c.blue()) <= tol)
                    ++n;
            }
        return n;
    }
    // The view's picture once drawn holds what a test looks for (or the last
    // one after 15 s): the web engine draws the page some time after its
    // script has run, later still on a loaded machine.
    QImage Grab(const char* name, const std::function<bool(const QImage&)>& drawn = {}) {
        Pump(400);
        QImage img;
        QElapsedTimer t;
        t.start();
        for (;;) {
            img = dlg->View()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // Without a condition the first grab is taken. After a timeout the last grab is still
            // saved and returned, so the caller's own check fails with a picture to look at.
            if (!drawn || drawn(img) || t.elapsed() > 15000) break;
            Pump(200);
        }
        img.save(QString::fromStdString(ShotDir() + "/" + name));
        return img;
    }

    std::string png;
    std::unique_ptr<LoopbackHttpServer> server;
    MapServiceSettings settings;
    std::unique_ptr<CInetConnectionAsync> checker;
    CGoogleMapHost host;
    std::unique_ptr<CGoogleMapDlg> dlg;
    std::vector<std::vector<_GpsValEntry>> tracks;
    std::vector<std::array<int, 3>> seeks;
    std::vector<_GpsValEntry> shown;
};
}  // namespace

TEST_F(MapWindow, RouteIsDrawnAndTheMarkerFollowsThePosition) {
    auto drive = Drive(35.5800, 139.4090, 20);
    // The insertion moves the later fixes up by one index: fix 10, at frame 300, becomes
    // drive[11]. The page must still count 20 points, not 21.
    drive.insert(drive.begin() + 5, Fix(155, 0, 0, 0));  // a sample without fix: never a position
    tracks = {drive};
    Open();
    if (HasFailure()) return;
    ASSERT_TRUE(WaitState([](const QJsonObject& s) { return s["points"].toInt() == 20 && s["line1"].toInt() == 1; }))
        << "start: the first line is one point long";
    EXPECT_TRUE(Near(State()["marker"], 35.5800, 139.4090));
    EXPECT_EQ(State()["mapsMade"].toInt(), 1);

    // Playback reaches frame 300 (fix 10).
    dlg->SetPosition(300, drive[11], 1);
    dlg->RunScript(QStringLiteral("CreateMaker(false)"));
    ASSERT_TRUE(WaitState([&](const QJsonObject& s) { return Near(s["marker"], drive[11].latitude, drive[11].longitude); }));
    const QJsonObject st = State();
    // 11 + 10 is one more than the 20 points: the two lines share the current fix, so the route
    // has no gap at the marker.
    EXPECT_EQ(st["line1"].toInt(), 11);
    EXPECT_EQ(st["line2"].toInt(), 10);
    EXPECT_FALSE(dlg->PanelShown());
    const auto blue = [&](const QImage& i) { return Count(i, QColor(0, 0, 255), 40); };
    // A half-transparent line mixes with the tile under it, so this colour depends on the picture
    // from TilePng() and has to change with it.
    const auto red = [&](const QImage& i) { return Count(i, QColor(0xF6, 0x77, 0x77), 30); };
    const QImage img = Grab("map_route.png", [&](const QImage& i) { return blue(i) > 30 && red(i) > 30; });
    EXPECT_GT(blue(img), 30) << "the blue part of the route";
    EXPECT_GT(red(img), 30) << "the red part at half opacity over the tiles";
    // A single request could be the connection check, which has the same server as its address.
    EXPECT_GT(server->Requests(), 1) << "tiles came from the test's server";

}

TEST_F(MapWindow, SouthernAndWesternTrackIsDrawnWhereItLies) {
    tracks = {Drive(-23.5600, -46.6400, 12)};
    Open();
    if (HasFailure()) return;
    ASSERT_TRUE(WaitState([](const QJsonObject& s) {
        return s["points"].toInt() == 12 && Near(s["marker"], -23.5600, -46.6400);
    }));
    // The panel must stay away, which cannot be waited for, so the page gets some time to bring it
    // up wrongly.
    Pump(300);
    EXPECT_FALSE(dlg->PanelShown()) << "a south-western first point is a position";
    EXPECT_EQ(dlg->m_bNoMap, 0);
    const QJsonArray c = State()["center"].toArray();
    // The whole track spans 0.0044 by 0.0066 degrees, so 0.01 accepts a centre anywhere along it
    // but not one with a lost sign.
    EXPECT_NEAR(c[0].toDouble(), -23.56, 0.01);
    EXPECT_NEAR(c[1].toDouble(), -46.64, 0.01);
    dlg->SetPosition(150, tracks[0][5], 1);
    dlg->RunScript(QStringLiteral("CreateMaker(false)"));
    ASSERT_TRUE(WaitState([&](const QJsonObject& s) { return Near(s["marker"], tracks[0][5].latitude, tracks[0][5].longitude); }));
    const auto blue = [&](const QImage& i) { return Count(i, QColor(0, 0, 255), 40); };
    const QImage img = Grab("map_south_west.png", [&](const QImage& i) { return blue(i) > 30; });
    EXPECT_GT(blue(img), 30);
}

TEST_F(MapWindow, ARecordingWithoutFixShowsThePanel) {
    tracks = {{Fix(0, 0, 0, 0), Fix(30, 0, 0, 0)}};
    Open();
    if (HasFailure()) return;
    EXPECT_EQ(dlg->JS2C_GetGridData(QStringLiteral("1")), QVariantList{2u}) << "no fix: only the count";
    // Open() has already seen the window visible; it gives way to the panel only after the page is
    // running.
    EXPECT_TRUE(PumpUntil([&] { return dlg->PanelShown(); }, 10000));
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(MapWindow, CrashPinsAndClicksAreRangeChecked) {
    tracks = {Drive(35.5800, 139.4090, 20)};
    Open();
    if (HasFailure()) return;
    ASSERT_TRUE(WaitState([](const QJsonObject& s) { return s["points"].toInt() == 20; }));
    // The sixth argument is the grid and the seventh the frame, as the seeks below show: the marks
    // lie at frames 60, 240 and 400.
    dlg->RunScript(QStringLiteral("AddCrashPos(0,0.7,0,0,0,1,60,35.5808,139.4102,1,50,45)"));
    dlg->RunScript(QStringLiteral("AddCrashPos(2,0,0.7,0,0,1,240,0,0,0,0,0)"));   // no fix: no pin
    dlg->RunScript(QStringLiteral("AddCrashPos(5,0,0,0,0,99,400,35.5812,139.4108,1,50,45)"));  // no such grid
    // The mark without a fix counts as a marker but not as a pin, so stepping can still reach it.
    ASSERT_TRUE(WaitState([](const QJsonObject& s) { return s["markers"].toInt() == 3 && s["pins"].toInt() == 2; }));
    Grab("map_pins.png");
    // Next mark after frame 100: the one at 240 (grid 1).
    dlg->RunScript(QStringLiteral("GetCrashPos(100, 1)"));
    ASSERT_TRUE(PumpUntil([&] { return !seeks.empty(); }, 5000));
    EXPECT_EQ(seeks[0], (std::array<int, 3>{0, 1, 240}));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].valid, 0);
    // Next after 300: the one in grid 99, which does not exist: refused.
    dlg->RunScript(QStringLiteral("GetCrashPos(300, 1)"));
    // A refusal leaves nothing to wait for, so the test gives a wrong seek half a second to
    // arrive.
    Pump(500);
    EXPECT_EQ(seeks.size(), 1u);
    // Previous before 50: none, so the walk wraps to the last mark (also refused).
    dlg->RunScript(QStringLiteral("GetCrashPos(70, 0)"));
    ASSERT_TRUE(PumpUntil([&] { return seeks.size() == 2; }, 5000));
    EXPECT_EQ(seeks[1], (std::array<int, 3>{0, 1, 60}));
    EXPECT_EQ(dlg->JS2C_GetMarkName(3), QStringLiteral("Sudden descent"));
    EXPECT_EQ(dlg->JS2C_GetMarkName(9), QString());
}

TEST_F(MapWindow, ReconnectingKeepsTheOneMap) {
    tracks = {Drive(35.5800, 139.4090, 5)};
    Open();
    if (HasFailure()) return;
    checker->SetEnabled(false);
    // State 0 is the page offline and 2 online again; waiting for each keeps the two switches from
    // merging into one.
    ASSERT_TRUE(WaitState([](const QJsonObject& s) { return s["state"].toInt() == 0; }));
    checker->SetEnabled(true);
    ASSERT_TRUE(WaitState([](const QJsonObject& s) { return s["state"].toInt() == 2; }));
    // Time for a second map to be made, if reconnecting did that.
    Pump(500);
    EXPECT_EQ(State()["mapsMade"].toInt(), 1);
}

TEST_F(MapWindow, TheBridgeAnswersOnlyTheOwnPageAndFindsOnlyFixes) {
    tracks = {{Fix(0, 1, 1, 0), Fix(30, -10.5, -20.25), Fix(60, 0, 0, 0), Fix(90, -11, -21)}};
    Open();
    if (HasFailure()) return;
    ASSERT_TRUE(dlg->LoadTrack(1));
    EXPECT_DOUBLE_EQ(dlg->start_lat, -10.5) << "the first fix, not the first sample";
    _GpsValEntry g{};
    // The search goes forward from the frame asked for: the sample at 60 has no fix, so the one at
    // 90 is taken, although the fix at 30 is nearer. The result carries the asked frame 40, not
    // 90.
    ASSERT_TRUE(dlg->FindGpsAtFrame(40, &g));
    EXPECT_DOUBLE_EQ(g.latitude, -11);
    EXPECT_EQ(g.frame, 40);
    ASSERT_TRUE(dlg->FindGpsAtFrame(5000, &g));
    EXPECT_DOUBLE_EQ(g.latitude, -11) << "beyond the last sample: the last fix";
    EXPECT_FALSE(dlg->LoadTrack(0)) << "grid indices start at 1";
    EXPECT_TRUE(dlg->IsOwnPage());
    // A navigation elsewhere is refused: the page stays, and so the bridge.
    dlg->RunScript(QStringLiteral("location.href = 'http://127.0.0.1:1/evil.html';"));
    Pump(800);
    EXPECT_TRUE(dlg->IsOwnPage());
    dlg->m_nFirstFile = 0;
    host.fileIndexCur = 1;
    dlg->SetPosition(12, tracks[0][1], 1);
    const auto v = dlg->BoundValues();
    // Longitude comes before latitude in the bound values.
    EXPECT_EQ(v[2].second, QStringLiteral("-20.25"));
    EXPECT_EQ(v[3].second, QStringLiteral("-10.5"));
    EXPECT_EQ(v[8].second, QStringLiteral("running"));
}
