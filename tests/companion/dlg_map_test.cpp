// The main dialog with its map window in a real web view under the X server
// of the test command, offline: tiles come from a server on 127.0.0.1 that
// the settings name. GPS samples and G-sensor blocks are posted as the
// player posts them; the page's own state is read back, and the main window
// with the read-out and both companion windows is saved under the build
// folder.
#include "app/dlg_test_access.h"
#include "companion/dlg_companion_fixture.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QTest>

#include <atomic>
#include <cmath>
#include <functional>

#include "companion/LoopbackHttpServer.h"
#include "companion/TilePng.h"
#include "app/InetConnectionAsync.h"
#include "app/MapWebModule.h"
#include "app/SourcegetDlg.h"
#include "controls/ColorListCtrl.h"
#include "controls/BitmapSlider.h"
#include "controls/VxSkinButton.h"
#include "fixtures/scoped_trace_sink.h"
#include "platform/trace.h"

using namespace companiontest;
using uitest::Pump;
using uitest::PumpUntil;

namespace {

using companiontest::TilePng;

std::vector<_GpsValEntry> Drive(double lat, double lng, int n) {
    std::vector<_GpsValEntry> v;
    for (int i = 0; i < n; ++i) v.push_back(Sample(i * 30, 1, lat + i * 0.0004, lng + i * 0.0006, 42.0, 45.0));
    return v;
}

class DlgMap : public CompanionDlg {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        noMapModule = false;
        CompanionDlg::SetUp();
        png = TilePng();
        server = std::make_unique<LoopbackHttpServer>(false, [this](const std::string& path, std::string* type) {
            if (path.find("/b/") != std::string::npos) ++secondMapTiles;
            *type = "image/png";
            return png;
        });
        ASSERT_TRUE(server->Start());
        const std::string tiles = server->Url() + "{z}/{x}/{y}.png";
        const std::string tiles2 = server->Url() + "b/{z}/{x}/{y}.png";
        mapIni = "[GoogleMap]\nTileUrl=" + tiles + "\nTileUrl2=" + tiles2 + "\nHomeUrl=" + server->Url() + "\n";
        WriteIni(mapIni);
        network = true;
        sink = std::make_unique<testfix::ScopedTraceSink>([this](std::string_view line) {
            if (line.find("CKESTRADlg message 329") != std::string_view::npos) ++messages329;
        });
    }
    void TearDown() override {
        sink.reset();
        CompanionDlg::TearDown();
        if (server) server->Stop();
    }

    // Opens a folder of two recordings, the first with a GPS track, and
    // switches the map on with its button; waits for the page's map.
    // With secondRow > 0 the card has a second folder row of that many.
    void OpenWithMap(const std::vector<_GpsValEntry>& track, int secondRow = 0) {
        Start();
        dlg->m_nMapShowPeriodMs = 150;
        Show();
        dlg->move(0, 0);
        const QString f = MakeFolder(secondRow ? "card/DCIM/100MEDIA" : "100MEDIA", 2);
        if (secondRow) MakeFolder("card/DCIM/101MEDIA", secondRow);
        fake->gps[0] = track;
        dlg->OpenFolder(secondRow ? dir.filePath("card") : f);
        Post(WM_KE_FILE_LENGTH, 600);
        Post(WM_KE_PLAY_POSITION);
        dlg->Button(1115)->click();
        ASSERT_NE(dlg->m_pGoogleMapDlg, nullptr);
        map = dlg->m_pGoogleMapDlg;
        ASSERT_TRUE(PumpUntil([&] { return map->m_bPageReady == 1; }, 30000)) << "the page reported its map";
    }

    QJsonObject State() {
        QJsonObject out;
        bool done = false;
        map->EvaluateScript(QStringLiteral("JSON.stringify(KeState())"), [&](const QVariant& v) {
            out = QJsonDocument::fromJson(v.toString().toUtf8()).object();
            done = true;
        });
        PumpUntil([&] { return done; }, 5000);
        return out;
    }
    // The page's own copy of a value the window pushes into its fields. The
    // window's member may change later without a push (the page's request
    // for a route loads the track), so the page's copy is what it draws from.
    std::string PageField(const char* name) {
        std::string out;
        bool done = false;
        map->EvaluateScript(QStringLiteral("document.getElementsByName('%1')[0].value").arg(QLatin1String(name)),
                            [&](const QVariant& v) {
                                out = v.toString().toStdString();
                                done = true;
                            });
        PumpUntil([&] { return done; }, 5000);
        return out;
    }
    bool WaitState(const std::function<bool(const QJsonObject&)>& pred, int ms = 10000) {
        QJsonObject last;
        const bool ok = PumpUntil([&] { last = State(); return pred(last); }, ms);
        if (!ok) ADD_FAILURE() << QJsonDocument(last).toJson().toStdString();
        return ok;
    }
    static bool Near(const QJsonValue& v, double lat, double lng) {
        const QJsonArray a = v.toArray();
        return a.size() == 2 && std::fabs(a[0].toDouble() - lat) < 1e-6 && std::fabs(a[1].toDouble() - lng) < 1e-6;
    }
    // The window's picture once it holds what a test looks for (or the last
    // one after 15 s): the web engine draws some time after the page's
    // script has run, later still on a loaded machine.
    QImage Shot(const char* name, const std::function<bool(const QImage&)>& drawn = {}) {
        Pump(500);
        QImage img;
        QElapsedTimer t;
        t.start();
        for (;;) {
            img = QGuiApplication::primaryScreen()->grabWindow(dlg->winId()).toImage().convertToFormat(QImage::Format_RGB32);
            if (!drawn || drawn(img) || t.elapsed() > 15000) break;
            Pump(200);
        }
        img.save(QString::fromStdString(ShotDir() + "/" + name));
        return img;
    }
    static int Count(const QImage& img, const QRect& r, QColor c, int tol) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom() && y < img.height(); ++y)
            for (int x = r.left(); x <= r.right() && x < img.width(); ++x) {
                const QColor p = img.pixelColor(x, y);
                if (std::abs(p.red() - c.red()) <= tol && std::abs(p.green() - c.green()) <= tol &&
                    std::abs(p.blue() - c.blue()) <= tol)
                    ++n;
            }
        return n;
    }

    // The grid as the user clicks it: on the row's start-time cell.
    QPoint GridCell(int row) {
        const QRect r = dlg->m_Grid->visualRect(dlg->m_pGridModel->index(row, 1));
        return r.center();
    }
    void ClickGridRow(int row) {
        QTest::mouseClick(dlg->m_Grid->viewport(), Qt::LeftButton, {}, GridCell(row));
        Pump(30);
    }
    // As the X server gives it: press and release, then the second press
    // as a double-click, and its release.
    void DoubleClickGridRow(int row) {
        QTest::mouseClick(dlg->m_Grid->viewport(), Qt::LeftButton, {}, GridCell(row));
        QTest::mouseDClick(dlg->m_Grid->viewport(), Qt::LeftButton, {}, GridCell(row));
        Pump(30);
    }

    std::string png;
    std::string mapIni;
    std::unique_ptr<LoopbackHttpServer> server;
    CGoogleMapDlg* map = nullptr;
    int messages329 = 0;
    std::unique_ptr<testfix::ScopedTraceSink> sink;
    std::atomic<int> secondMapTiles{0};
};

}  // namespace

TEST_F(DlgMap, MapOpensBesideThePaneAndFollowsThePostedSamples) {
    const auto drive = Drive(35.5800, 139.4090, 20);
    OpenWithMap(drive);
    if (HasFailure()) return;
    EXPECT_EQ(map->m_bMapOn, 1);
    EXPECT_EQ(dlg->m_bMapEnable, 1);
    EXPECT_EQ(dlg->m_nSideWindows, 3);
    EXPECT_EQ(dlg->Button(1115)->toolTip(), "Map OFF");
    EXPECT_FALSE(map->isWindow());
    EXPECT_EQ(map->parentWidget(), dlg.get());
    const QRect pane = dlg->m_VideoWnd[0]->geometry();
    EXPECT_EQ(map->geometry(), dlg->m_Layout.Geometry().map);
    EXPECT_EQ(map->geometry().left(), pane.right() + 1) << "beside the pane";
    ASSERT_TRUE(WaitState([](const QJsonObject& s) { return s["points"].toInt() == 20; })) << "the route of the file";
    ASSERT_TRUE(PumpUntil([&] { return map->isVisible(); }, 10000)) << "the page had a position to show";

    // The G-sensor block of the file: its mark goes to the map as a pin.
    PostBlock(Block(200, 50));
    ASSERT_TRUE(WaitState([](const QJsonObject& s) { return s["markers"].toInt() == 1 && s["pins"].toInt() == 1; }));

    // Playback: each sample moves the read-out and the marker.
    for (int i : {3, 8, 11}) {
        PostSample(drive[size_t(i)]);
        dlg->SetSliderPos(drive[size_t(i)].frame);
    }
    ASSERT_TRUE(WaitState([&](const QJsonObject& s) { return Near(s["marker"], drive[11].latitude, drive[11].longitude); }));
    EXPECT_EQ(dlg->m_GpsReadout.m_lat.Text(), QString::number(drive[11].latitude, 'f', 4) + " N        ");
    EXPECT_EQ(dlg->m_GpsReadout.m_speed.Text(), "42.0      ");
    const auto route = [&](const QImage& i) { return Count(i, map->geometry(), QColor(0, 0, 255), 40); };
    const auto curve = [&](const QImage& i) { return Count(i, dlg->m_pGSensorDlg->geometry(), QColor(255, 0, 0), 40); };
    const QImage img = Shot("dlg_companions.png", [&](const QImage& i) { return route(i) > 30 && curve(i) > 10; });
    EXPECT_GT(route(img), 30) << "the route's blue part in the docked map";
    EXPECT_GT(curve(img), 10) << "the X curve under the pane";

    // A right click in the graph asks the map for the next mark, which seeks there.
    dlg->SetSliderPos(30);
    fake->seeks.clear();
    QTest::mouseClick(dlg->m_pGSensorDlg, Qt::RightButton, {}, QPoint(200, 30));
    ASSERT_TRUE(PumpUntil([&] { return !fake->seeks.empty(); }, 5000));
    EXPECT_EQ(fake->seeks[0], "Seek 150");
    EXPECT_EQ(dlg->m_nCurPos, 150);

    // The second map: its tiles come, the map stays on.
    EXPECT_EQ(secondMapTiles.load(), 0);
    dlg->SetMapSelect(1);
    EXPECT_TRUE(PumpUntil([&] { return secondMapTiles.load() > 0; }, 10000)) << "tiles of the second address";
    EXPECT_EQ(map->m_bMapOn, 1);
    EXPECT_EQ(dlg->m_nMapSelect, 1);

    // Map off by its button: hidden, the read-out too, the set written back.
    dlg->Button(1115)->click();
    Pump(50);
    EXPECT_EQ(map->m_bMapOn, 0);
    EXPECT_FALSE(map->isVisible());
    EXPECT_EQ(dlg->m_nSideWindows, 1);
    EXPECT_FALSE(dlg->m_GpsReadout.m_speed.Visible());
    EXPECT_EQ(dlg->Button(1115)->toolTip(), "Map ON");
}

TEST_F(DlgMap, SouthWesternTrackAndTheNetworkLost) {
    const auto drive = Drive(-23.5600, -46.6400, 12);
    OpenWithMap(drive);
    if (HasFailure()) return;
    ASSERT_TRUE(WaitState([&](const QJsonObject& s) {
        return s["points"].toInt() == 12 && Near(s["marker"], drive[0].latitude, drive[0].longitude);
    }));
    PostSample(drive[6]);
    ASSERT_TRUE(WaitState([&](const QJsonObject& s) { return Near(s["marker"], drive[6].latitude, drive[6].longitude); }));
    EXPECT_EQ(dlg->m_GpsReadout.m_lng.Text(), "46.6364 W      ");
    EXPECT_EQ(dlg->m_GpsReadout.m_lat.Text(), "23.5576 S        ");
    Shot("dlg_map_south_west.png");

    // The network goes: one message, the map off; later samples only move the read-out.
    network = false;
    PostSample(drive[7]);
    EXPECT_EQ(messages329, 1);
    EXPECT_EQ(map->m_bMapOn, 0);
    EXPECT_EQ(dlg->m_bMapEnable, 0);
    EXPECT_FALSE(map->isVisible());
    dlg->ShowGpsInfo(5);
    PostSample(drive[8]);
    PostSample(drive[9]);
    EXPECT_EQ(messages329, 1);
    EXPECT_EQ(dlg->m_GpsReadout.m_lat.Text(), QString::number(std::fabs(drive[9].latitude), 'f', 4) + " S        ");

    // The service stops answering: switching on fails, the map stays off.
    network = true;
    server->Stop();
    dlg->Button(1115)->click();  // read-out shown by the last call: this press hides it
    dlg->Button(1115)->click();
    Pump(50);
    EXPECT_EQ(map->m_bMapOn, 0);
    EXPECT_EQ(dlg->m_bMapEnable, 0);
    EXPECT_TRUE(dlg->m_GpsReadout.m_speed.Visible()) << "the read-out still shows";
}

// The page's status follows the transport (play, pause, stop, the
// double-clicks, a job's steps) and the route follows every change of the
// file shown: a grid click, a folder row, OPEN, a source closed; the marks
// and the read-out start from the first fix; a failed job shows the map
// again; a folder row's click in the one-pane view closes the map.
TEST_F(DlgMap, MapFollowsTransportAndEverySourceChange) {
    // The first recording's samples begin before the receiver's first fix.
    auto first = Drive(35.5800, 139.4090, 12);
    first[0] = Sample(0, 0, 0, 0, 0, 0);
    const auto second = Drive(35.6100, 139.4300, 7);
    const auto other = Drive(-33.8600, 151.2100, 5);
    OpenWithMap(first, 1);
    if (HasFailure()) return;
    fake->gps[1] = second;
    ASSERT_EQ(dlg->m_FileList->GetItemCount(), 2);
    ASSERT_TRUE(WaitState([](const QJsonObject& s) { return s["points"].toInt() == 11; }));
    const double curLat = dlg->m_GpsCur.latitude, fixLat = first[1].latitude;
    EXPECT_DOUBLE_EQ(curLat, fixLat) << "the read-out starts at the first fix";
    EXPECT_EQ(dlg->m_GpsReadout.m_lat.Text(), QString::number(fixLat, 'f', 4) + " N        ");

    // Transport: "ready" clears the position until the next sample.
    struct Step {
        const char* what;
        std::function<void()> go;
        const char* status;
    };
    const Step steps[] = {
        {"PLAY", [&] { dlg->OnPlayPause(); }, "ready"},
        {"a sample while playing", [&] { PostSample(first[3]); }, "running"},
        {"PAUSE", [&] { dlg->OnPlayPause(); }, "pause"},
        {"STOP", [&] { dlg->OnStop(); }, "stop"},
        {"grid double-click", [&] { DoubleClickGridRow(1); }, "ready"},
        {"PAUSE again", [&] { dlg->OnPlayPause(); }, "pause"},
        {"list double-click", [&] { dlg->OnListDoubleClick(0); }, "ready"},
        {"PAUSE once more", [&] { dlg->OnPlayPause(); }, "pause"},
        {"a job's step", [&] { Post(WM_KE_JOB_STEP); }, "ready"},
        {"STOP of a job", [&] { dlg->m_nJobActive = 1; dlg->OnStop(); EXPECT_EQ(dlg->m_nJobActive, 0); }, "stop"},
        {"a crash mark's place while paused", [&] { EXPECT_TRUE(dlg->GoToFilePosition(0, 1, 60)); }, "pause"},
        {"PLAY from there", [&] { dlg->OnPlayPause(); }, "ready"},
        {"the next sample", [&] { PostSample(first[2]); }, "running"},
        {"a crash mark's place while playing", [&] { EXPECT_TRUE(dlg->GoToFilePosition(0, 1, 90)); }, "ready"},
        {"PAUSE at last", [&] { dlg->OnPlayPause(); }, "pause"},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        st.go();
        EXPECT_EQ(map->map_status, st.status);
        EXPECT_EQ(PageField("map_status"), st.status);
        if (std::string(st.status) == "ready") {
            EXPECT_EQ(PageField("map_x"), "0");
            EXPECT_EQ(PageField("map_y"), "0");
        }
    }
    EXPECT_FALSE(fake->playing);
    ASSERT_TRUE(PumpUntil([&] { return dlg->m_FileList->isEnabled(); }, 3000));

    // The route of each file shown.
    ClickGridRow(2);
    EXPECT_EQ(dlg->m_FileIndx_Cur, 2);
    ASSERT_TRUE(WaitState([](const QJsonObject& s) { return s["points"].toInt() == 7; })) << "grid click";
    fake->gps = {{0, other}};
    dlg->OnListClick(1);
    ASSERT_TRUE(WaitState([](const QJsonObject& s) { return s["points"].toInt() == 5; })) << "folder row";
    fake->gps = {{0, first}, {1, second}};
    DlgTest::RunSourceDialog(*dlg) = [&](CSourcegetDlg& d) {
        d.InitDialog();
        d.m_radioPath->click();
        d.m_editFolder->setText(dir.filePath("card/DCIM/100MEDIA"));
        return d.OnOpenButton() ? CSourcegetDlg::IDOK : CSourcegetDlg::IDCANCEL;
    };
    dlg->OnOpen();
    ASSERT_EQ(dlg->m_nFileLast, 1);
    ASSERT_TRUE(WaitState([](const QJsonObject& s) { return s["points"].toInt() == 11; })) << "OPEN";

    // The whole list's track: each recording's points, frames counted on
    // over the list (the first recording has 300), then where the current
    // one's points begin.
    const QVariantList whole = map->JS2C_GetGPSData();
    ASSERT_EQ(whole.size(), (12 + 7) * 3 + 1);
    EXPECT_EQ(whole[12 * 3 + 2].toUInt(), 300u + uint32_t(second[0].frame));
    const double secondLat = second[0].latitude;  // packed: copied out
    EXPECT_EQ(whole[12 * 3].toDouble(), secondLat);
    EXPECT_EQ(whole.last().toUInt(), 0u);

    // A failed job brings the visible map back; other codes leave it.
    ASSERT_TRUE(PumpUntil([&] { return map->isVisible(); }, 10000));
    int shows = 0;
    struct ShowCounter : QObject {
        int* n;
        explicit ShowCounter(int* c) : n(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Show) ++*n;
            return false;
        }
    } counter(&shows);
    map->installEventFilter(&counter);
    Post(WM_KE_JOB_FAILED, -5);
    EXPECT_EQ(shows, 0);
    Post(WM_KE_JOB_FAILED, -9);
    EXPECT_EQ(shows, 1);
    EXPECT_TRUE(map->isVisible());
    EXPECT_EQ(dlg->m_nUiState, 12);
    map->removeEventFilter(&counter);

    // A pulled card takes its route off the map.
    Post(WM_KE_CARD_LOST);
    ASSERT_EQ(dlg->m_nFileLast, -1);
    ASSERT_TRUE(WaitState([](const QJsonObject& s) { return s["points"].toInt() == 0 && s["line1"].toInt() == 0; }))
        << "the card's route after the card went";
    ASSERT_EQ(dlg->OpenFolder(dir.filePath("card")), 1);
    ASSERT_TRUE(WaitState([](const QJsonObject& s) { return s["points"].toInt() == 11; })) << "the card again";

    // A closed source leaves no route once the window is laid out again.
    dlg->ClearSource();
    dlg->m_Layout.Relayout(true);
    ASSERT_TRUE(WaitState([](const QJsonObject& s) { return s["points"].toInt() == 0 && s["line1"].toInt() == 0; }))
        << "no file, no route";

    // The one-pane view: the map in the pane's place; a folder row's click
    // brings the video back.
    ASSERT_EQ(dlg->OpenFolder(dir.filePath("card")), 1);
    dlg->OnViewSizeChange(0);
    if (!map->m_bMapOn) dlg->Button(1115)->click();
    ASSERT_EQ(map->m_bMapOn, 1);
    EXPECT_EQ(dlg->m_nSideWindows, 2);
    EXPECT_FALSE(dlg->m_VideoWnd[0]->isVisible());
    dlg->OnListClick(1);
    EXPECT_EQ(map->m_bMapOn, 0);
    EXPECT_EQ(dlg->m_nSideWindows, 0);
    EXPECT_TRUE(dlg->m_VideoWnd[0]->isVisible());
    Shot("dlg_map_one_pane_row_click.png");
}

// The map switched on at start: the main window paints before the map's web
// view exists, the panel picture stands in the map's place meanwhile, and
// the page made afterwards draws the route and follows the samples.
TEST_F(DlgMap, MapOnAtStartGetsItsPageAfterTheWindowShows) {
    WriteIni(mapIni + "Enable=1\n");
    Start();
    dlg->m_nMapShowPeriodMs = 150;
    // The map window and its view as the window's first paint finds them.
    struct FirstPaint : QObject {
        CKESTRADlg* dlg = nullptr;
        int paints = 0;
        bool mapAtFirst = false, viewAtFirst = true, panelAtFirst = false;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint && paints++ == 0) {
                CGoogleMapDlg* m = dlg->m_pGoogleMapDlg;
                mapAtFirst = m != nullptr;
                viewAtFirst = m && m->View() != nullptr;
                panelAtFirst = m && m->PanelShown();
            }
            return false;
        }
    } watch;
    watch.dlg = dlg.get();
    dlg->installEventFilter(&watch);
    Show();
    dlg->move(0, 0);
    ASSERT_NE(dlg->m_pGoogleMapDlg, nullptr);
    map = dlg->m_pGoogleMapDlg;
    EXPECT_EQ(map->m_bMapOn, 1);
    ASSERT_TRUE(PumpUntil([&] { return map->View() != nullptr; }, 5000)) << "the view is made once the window shows";
    dlg->removeEventFilter(&watch);
    EXPECT_GE(watch.paints, 1);
    EXPECT_TRUE(watch.mapAtFirst) << "the map window is made with the dialog";
    EXPECT_FALSE(watch.viewAtFirst) << "the window painted before the web view was made";
    EXPECT_TRUE(watch.panelAtFirst) << "the panel picture stands in the map's place meanwhile";
    ASSERT_TRUE(PumpUntil([&] { return map->m_bPageReady == 1; }, 30000)) << "the page reported its map";

    const auto drive = Drive(35.5800, 139.4090, 20);
    const QString f = MakeFolder("100MEDIA", 2);
    fake->gps[0] = drive;
    dlg->OpenFolder(f);
    Post(WM_KE_FILE_LENGTH, 600);
    Post(WM_KE_PLAY_POSITION);
    ASSERT_TRUE(WaitState([](const QJsonObject& s) { return s["points"].toInt() == 20; })) << "the route of the file";
    ASSERT_TRUE(PumpUntil([&] { return map->isVisible() && !map->PanelShown(); }, 10000))
        << "the map took the panel picture's place";
    for (int i : {3, 8, 11}) {
        PostSample(drive[size_t(i)]);
        dlg->SetSliderPos(drive[size_t(i)].frame);
    }
    ASSERT_TRUE(WaitState([&](const QJsonObject& s) { return Near(s["marker"], drive[11].latitude, drive[11].longitude); }));
    EXPECT_EQ(dlg->m_GpsReadout.m_lat.Text(), QString::number(drive[11].latitude, 'f', 4) + " N        ");
    EXPECT_EQ(mapweb::LoadCount(), 1) << "the module is loaded once for the process";
}
