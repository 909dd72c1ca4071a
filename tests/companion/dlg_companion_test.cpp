// The main dialog's companion windows and GPS read-out, offscreen: the
// G-sensor window's toggles, docking and data, the read-out of posted GPS
// samples, payload ownership, the map toggle without a network, crash-mark
// clicks. The map window itself (a web view) is tested under X.
#include "companion/dlg_companion_fixture.h"

#include <QLabel>

#include <fstream>
#include <sstream>

#include "companion/LoopbackHttpServer.h"
#include "app/KESTRAApp.h"
#include "app/MapServiceSettings.h"
#include "app/MapWebModule.h"
#include "platform/trace.h"
#include "controls/BitmapSlider.h"
#include "controls/ColorCStatic.h"
#include "controls/VxSkinButton.h"
#include "fixtures/scoped_trace_sink.h"

using namespace companiontest;
using uitest::Pump;
using uitest::PumpUntil;

namespace {

std::string IniValue(const std::string& path, const std::string& section, const std::string& key) {
    std::ifstream in(path);
    std::string line, cur;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') cur = line;
        else if (cur == "[" + section + "]" && line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "<missing>";
}

int CompassBitmap(CKESTRADlg& d) {
    auto* c = d.findChild<QLabel*>(QStringLiteral("Compass"));
    return c ? c->property("bitmap").toInt() : -1;
}
bool CompassShown(CKESTRADlg& d) {
    auto* c = d.findChild<QLabel*>(QStringLiteral("Compass"));
    return c && c->isVisibleTo(&d);
}

}  // namespace

TEST_F(CompanionDlg, GSensorWindowOpensDockedUnderThePaneAndCloses) {
    Start();
    Show();
    CGSensor* gs = dlg->m_pGSensorDlg;
    ASSERT_NE(gs, nullptr) << "on by default ([GSensor] Enable missing)";
    EXPECT_FALSE(gs->isWindow());
    EXPECT_EQ(gs->parentWidget(), dlg.get());
    EXPECT_TRUE(gs->isVisible());
    const QRect pane = dlg->m_VideoWnd[0]->geometry();
    EXPECT_EQ(gs->geometry(), QRect(pane.x() + 1, pane.bottom() + 1, pane.width() - 3, 54));
    EXPECT_EQ(dlg->m_sliderPos->geometry().top(), pane.bottom() + 1 + 54) << "the slider goes below it";
    EXPECT_EQ(dlg->m_nSideWindows, 1);
    EXPECT_EQ(dlg->Button(1114)->toolTip(), "Acceleration graph OFF");

    // Its own close only asks; the dialog closes it.
    gs->close();
    Pump(20);
    EXPECT_EQ(dlg->m_pGSensorDlg, nullptr);
    EXPECT_EQ(dlg->m_nSideWindows, 0);
    EXPECT_EQ(dlg->Button(1114)->toolTip(), "Acceleration graph ON");
    EXPECT_EQ(dlg->m_sliderPos->geometry().top(), pane.bottom() + 1);

    dlg->Button(1114)->click();
    Pump(20);
    ASSERT_NE(dlg->m_pGSensorDlg, nullptr);
    EXPECT_EQ(dlg->m_nSideWindows, 1);
    Post(WM_KESTRA_GSENSOR_CLOSE);
    EXPECT_EQ(dlg->m_pGSensorDlg, nullptr);
    dlg.reset();
    EXPECT_EQ(IniValue(IniPath(), "GSensor", "Enable"), "0") << "closed at exit";
}

TEST_F(CompanionDlg, DisabledGSensorStaysClosedAndIsWrittenBack) {
    WriteIni("[GSensor]\nEnable=0\n");
    Start();
    Show();
    EXPECT_EQ(dlg->m_pGSensorDlg, nullptr);
    dlg->OnGSensorCommand();
    ASSERT_NE(dlg->m_pGSensorDlg, nullptr);
    dlg.reset();
    EXPECT_EQ(IniValue(IniPath(), "GSensor", "Enable"), "1");
}

TEST_F(CompanionDlg, SensorBlocksReachTheGraphAndAreReleased) {
    Start();
    Show();
    fake->list.clear();
    dlg->OpenFolder(MakeFolder("100MEDIA", 2));
    CGSensor* gs = dlg->m_pGSensorDlg;
    ASSERT_NE(gs, nullptr);

    auto b = Block(200, 50);
    std::weak_ptr<GSensorBlock> watch = b;
    PostBlock(b);
    EXPECT_EQ(gs->DisplayedCount(), 200);
    EXPECT_EQ(dlg->m_GSensorInfo.length, 200 * 8);
    b.reset();
    EXPECT_FALSE(watch.expired()) << "the dialog keeps the current file's block";

    // Closed and opened again, the window gets the kept block.
    dlg->OnGSensorCommand();
    dlg->OnGSensorCommand();
    gs = dlg->m_pGSensorDlg;
    ASSERT_NE(gs, nullptr);
    EXPECT_EQ(gs->DisplayedCount(), 200);

    // The next file has no data: an empty graph, the old block let go.
    PostBlock(Block(0));
    EXPECT_EQ(gs->DisplayedCount(), 0);
    EXPECT_EQ(dlg->m_GSensorInfo.length, 0);
    EXPECT_TRUE(watch.expired());

    // Data without a payload names nothing that can be trusted; the
    // thumbnail pass's data is not the current file's.
    Post(WM_KE_SENSOR_DATA, 12345, nullptr);
    EXPECT_EQ(gs->DisplayedCount(), 0);
    dlg->m_bThumbPass = 1;
    auto t = Block(80);
    Post(WM_KE_SENSOR_HEADER, 0, t);
    Post(WM_KE_SENSOR_DATA, 0, t);
    EXPECT_EQ(gs->DisplayedCount(), 0);
    dlg->m_bThumbPass = 0;
    Post(WM_KE_SENSOR_DATA, 0, t);
    EXPECT_EQ(gs->DisplayedCount(), 80);
}

// While the position slider is dragged, the graph's read-out shows the
// sample at the same share of the recording's samples: of five samples
// whose frames crowd at the start, position 113 of a slider of 0..299 (300
// frames) is sample MulDiv(4, 113, 299) = 2 (1.51 rounded), where the frame
// (113) would give sample 3 and a truncation sample 1.
TEST_F(CompanionDlg, ADraggedPositionShowsTheSampleAtItsShareOfTheRecording) {
    Start();
    Show();
    dlg->OpenFolder(MakeFolder("100MEDIA", 1));
    CGSensor* gs = dlg->m_pGSensorDlg;
    ASSERT_NE(gs, nullptr);
    auto b = std::make_shared<GSensorBlock>();
    const uint16_t frames[] = {0, 1, 2, 3, 300};
    for (int i = 0; i < 5; ++i) b->samples.push_back({frames[i], int16_t(51 * (i + 1)), 0, 0});  // x = 0.1 G x (i + 1)
    b->info.length = int32_t(b->samples.size() * 8);
    PostBlock(b);
    Post(WM_KE_FILE_LENGTH, 300);
    ASSERT_EQ(dlg->m_nSliderMax, 299);
    const auto readOut = [&] { return gs->BackBuffer().copy(0, 0, 320, 15); };
    const auto shownAs = [&](double x) {
        gs->ShowValues(x, 0, 0);
        return readOut();
    };
    const QImage want = shownAs(51 * 3 / 512.0);
    ASSERT_NE(want, shownAs(51 * 4 / 512.0));
    ASSERT_NE(want, shownAs(51 * 2 / 512.0));
    gs->ShowValues(0, 0, 0);
    Post(WM_SLIDER_TRACKING, 113, nullptr, 1088);
    EXPECT_EQ(dlg->m_bSliderDrag, 1);
    EXPECT_EQ(readOut(), want);
}

TEST_F(CompanionDlg, CursorFollowsThePlayPositionAndUserDataGivesThresholds) {
    Start();
    Show();
    QString f = MakeFolder("100MEDIA", 2);
    fake->userData[0] = {"GX0512 GY0256 GZ1024 GP2", "second 1"};
    dlg->OpenFolder(f);
    CGSensor* gs = dlg->m_pGSensorDlg;
    ASSERT_NE(gs, nullptr);
    PostBlock(Block(100));
    Post(WM_KE_FILE_LENGTH, 300);
    Post(WM_KE_PLAY_POSITION);
    EXPECT_DOUBLE_EQ(gs->DeviceThreshold(0), 1.0);
    EXPECT_DOUBLE_EQ(gs->DeviceThreshold(1), 0.5);
    EXPECT_DOUBLE_EQ(gs->DeviceThreshold(2), 2.0);
    for (int pos : {0, 150, 299}) {
        dlg->SetSliderPos(pos);
        EXPECT_EQ(gs->CursorX(), dlg->m_sliderPos->GetThumbX(pos) + 10) << pos;
    }
    EXPECT_GT(gs->CurrentIndex(), 40) << "the read-out walked to frame 299's sample";

    // The second file has no user data: no device thresholds.
    Post(WM_KE_PLAY_NEXT, 1);
    EXPECT_EQ(dlg->m_FileIndx_Cur, 2);
    EXPECT_DOUBLE_EQ(gs->DeviceThreshold(0), -1.0);
}

TEST_F(CompanionDlg, MapToggleOfflineShowsTheReadoutOnly) {
    Start();
    Show();
    dlg->Button(1115)->click();
    Pump(20);
    EXPECT_NE(dlg->m_bShowGpsInfo, 0);
    EXPECT_EQ(dlg->m_bMapEnable, 0);
    EXPECT_EQ(dlg->m_pGoogleMapDlg, nullptr) << "no network: no map window is made";
    EXPECT_EQ(dlg->m_nSideWindows, 1);
    EXPECT_TRUE(dlg->m_GpsReadout.m_speed.Visible());
    EXPECT_TRUE(dlg->findChild<QLabel*>("GpsNoFix")->isVisibleTo(dlg.get()));
    EXPECT_TRUE(dlg->Button(1119)->isVisibleTo(dlg.get()));

    PostSample(Sample(10, 1, 35.5, 139.4, 50, 45));
    EXPECT_EQ(dlg->m_GpsReadout.m_lat.Text(), "35.5000 N        ");
    // Off again: no position, the empty compass.
    dlg->Button(1115)->click();
    Pump(20);
    EXPECT_EQ(dlg->m_bShowGpsInfo, 0);
    EXPECT_FALSE(dlg->m_GpsReadout.m_speed.Visible());
    EXPECT_EQ(dlg->m_GpsCur.valid, 0);
    EXPECT_EQ(dlg->m_GpsCur.frame, -1);
    EXPECT_DOUBLE_EQ(dlg->m_GpsCur.latitude, -1.0);
    EXPECT_DOUBLE_EQ(dlg->m_GpsCur.speed, -1.0);
    EXPECT_EQ(CompassBitmap(*dlg), 247);
    EXPECT_FALSE(dlg->Button(1119)->isVisibleTo(dlg.get()));
}

TEST_F(CompanionDlg, ReadoutShowsEachPostedSample) {
    Start();
    Show();
    dlg->Button(1115)->click();
    Pump(20);
    struct Case {
        const char* what;
        _GpsValEntry s;
        const char *lng, *lat, *speed;
        int compass;
        bool compassShown, fix;
    };
    const Case cases[] = {
        {"north-east", Sample(1, 1, 35.5, 139.4, 50, 45), "139.4000 E      ", "35.5000 N        ", "50.0      ", 249, true, true},
        {"south-west, slow", Sample(2, 1, -23.56, -46.64, 9.9, 0), "46.6400 W      ", "23.5600 S        ", "9.9      ", 248, false, true},
        {"10 km/h shows the compass", Sample(3, 1, -23.56, -46.64, 10.0, 337.4), "46.6400 W      ", "23.5600 S        ", "10.0      ", 255, true, true},
        {"1000 km/h keeps the speed", Sample(4, 1, 1, 2, 1000, 337.5), "2.0000 E      ", "1.0000 N        ", "10.0      ", 248, true, true},
        {"course 360", Sample(5, 1, 1, 2, 20, 360), "2.0000 E      ", "1.0000 N        ", "20.0      ", 248, true, true},
        {"course 361", Sample(6, 1, 1, 2, 20, 361), "2.0000 E      ", "1.0000 N        ", "20.0      ", 248, true, true},
        {"longitude exactly 0.0: none", Sample(7, 1, 51.4779, 0.0, 20, 90), "-", "51.4779 N        ", "20.0      ", 250, true, true},
        {"no fix", Sample(8, 0, 0, 0, 0, 0), "-", "-", "-", 247, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto watch = PostSample(c.s);
        EXPECT_TRUE(watch.expired()) << "the sample goes with its message";
        EXPECT_EQ(dlg->m_GpsReadout.m_lng.Text(), c.lng);
        EXPECT_EQ(dlg->m_GpsReadout.m_lat.Text(), c.lat);
        EXPECT_EQ(dlg->m_GpsReadout.m_speed.Text(), c.speed);
        EXPECT_EQ(CompassBitmap(*dlg), c.compass);
        EXPECT_EQ(CompassShown(*dlg), c.compassShown);
        EXPECT_EQ(dlg->findChild<QLabel*>("GpsFix")->isVisibleTo(dlg.get()), c.fix);
        EXPECT_EQ(dlg->findChild<QLabel*>("GpsNoFix")->isVisibleTo(dlg.get()), !c.fix);
        EXPECT_EQ(dlg->m_GpsReadout.m_speed.Color(), c.fix ? CGpsReadout::kOrange : CGpsReadout::kGrey);
        EXPECT_EQ(dlg->m_GpsCur.frame, c.s.frame);
    }

    // The unit switch changes the label at once (paused, no new sample).
    PostSample(Sample(9, 1, 1, 2, 50, 0));
    dlg->Button(1119)->click();
    Pump(10);
    EXPECT_EQ(dlg->m_GpsReadout.m_speed.Text(), "31.1      ");
    EXPECT_FALSE(dlg->Button(1119)->isVisibleTo(dlg.get()));
    EXPECT_TRUE(dlg->Button(1120)->isVisibleTo(dlg.get()));
    dlg->Button(1120)->click();
    Pump(10);
    EXPECT_EQ(dlg->m_GpsReadout.m_speed.Text(), "50.0      ");

    // While a password job runs the sample is dropped, and still freed.
    dlg->m_bPasswordBusy = 1;
    auto watch = PostSample(Sample(77, 1, 5, 5, 5, 5));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(dlg->m_GpsCur.frame, 9);
    dlg->m_bPasswordBusy = 0;
    // A post without a payload is ignored.
    Post(WM_KE_GPS_SAMPLE, 42, nullptr);
    EXPECT_EQ(dlg->m_GpsCur.frame, 9);
}

// While a source is closed or opened (m_bPasswordBusy) the window paints no
// read-out labels; once it is over they are painted again.
TEST_F(CompanionDlg, NoReadoutIsPaintedWhileASourceChanges) {
    Start();
    Show();
    dlg->Button(1115)->click();
    Pump(20);
    PostSample(Sample(3, 1, 35.5, 139.4, 50, 45));
    ASSERT_EQ(dlg->m_GpsReadout.m_speed.Color(), CGpsReadout::kOrange);
    QWidget* painter = dlg->findChild<QWidget*>("GpsReadout");
    ASSERT_NE(painter, nullptr);
    auto orangePixels = [&] {
        // The speed label's place (the painter lies at the window's origin).
        const QImage shot = dlg->grab(dlg->m_GpsReadout.m_speed.Rect().translated(painter->pos())).toImage();
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                n += c.red() > 200 && c.green() > 80 && c.green() < 180 && c.blue() < 60;
            }
        return n;
    };
    struct Case {
        const char* what;
        int busy;
        bool painted;
    };
    for (const Case& c : {Case{"idle", 0, true}, Case{"a source changes", 1, false}, Case{"idle again", 0, true}}) {
        SCOPED_TRACE(c.what);
        dlg->m_bPasswordBusy = c.busy;
        const int n = orangePixels();
        if (c.painted) EXPECT_GT(n, 20);
        else EXPECT_EQ(n, 0);
    }
}

TEST_F(CompanionDlg, CrashMarkClicksAreRangeChecked) {
    Start();
    Show();
    dlg->OpenFolder(MakeFolder("100MEDIA", 2));
    ASSERT_EQ(dlg->m_nFileLast, 1);
    struct Case {
        int row, file, pos;
        bool ok;
    };
    const Case cases[] = {
        {1, 1, 10, false},   // no such row
        {-1, 1, 10, false},
        {0, 0, 10, false},   // files start at 1
        {0, 3, 10, false},   // two files
        {0, 1, 300, false},  // 300 frames: 0..299
        {0, 2, 120, true},
        {0, 1, 299, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << " " << c.file << " " << c.pos);
        fake->calls.clear();
        fake->seeks.clear();
        EXPECT_EQ(dlg->GoToFilePosition(c.row, c.file, c.pos), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(fake->seeks.empty());
            for (const auto& call : fake->calls) EXPECT_NE(call.rfind("SelectFile", 0), 0u) << call;
        } else {
            ASSERT_EQ(fake->seeks.size(), 1u);
            EXPECT_EQ(fake->seeks[0], "Seek " + std::to_string(c.pos));
            EXPECT_EQ(dlg->m_FileIndx_Cur, c.file);
            EXPECT_EQ(dlg->m_nCurPos, c.pos);
        }
    }
}

TEST_F(CompanionDlg, DockToggleDocksAFloatingWindow) {
    Start();
    Show();
    CGSensor* gs = dlg->m_pGSensorDlg;
    ASSERT_NE(gs, nullptr);
    const QRect docked = gs->geometry();
    gs->setParent(nullptr, Qt::Tool);
    gs->show();
    Pump(10);
    ASSERT_TRUE(gs->isWindow());
    Post(WM_KESTRA_DOCK_TOGGLE, 0, nullptr, 999);
    EXPECT_TRUE(gs->isWindow()) << "an unknown id docks nothing";
    Post(WM_KESTRA_DOCK_TOGGLE, 0, nullptr, 183);
    EXPECT_FALSE(gs->isWindow());
    EXPECT_EQ(gs->parentWidget(), dlg.get());
    EXPECT_EQ(gs->geometry(), docked);
    Post(WM_KESTRA_DOCK_TOGGLE, 0, nullptr, 165);  // no map window: nothing
    EXPECT_EQ(gs->geometry(), docked);
}

TEST_F(CompanionDlg, SinglePaneShowsOneWindowAndTheSetComesBack) {
    Start();
    Show();
    ASSERT_NE(dlg->m_pGSensorDlg, nullptr);
    dlg->SwitchViewMode(0);
    Pump(20);
    EXPECT_EQ(dlg->m_pGSensorDlg, nullptr);
    EXPECT_TRUE(dlg->m_VideoWnd[0]->isVisible());
    EXPECT_EQ(dlg->m_nSavedSideWindows, 1);
    // Opened in the single pane, it takes the pane's place.
    dlg->OnGSensorCommand();
    ASSERT_NE(dlg->m_pGSensorDlg, nullptr);
    EXPECT_FALSE(dlg->m_VideoWnd[0]->isVisible());
    EXPECT_EQ(dlg->m_pGSensorDlg->geometry(), dlg->m_VideoWnd[0]->geometry());
    // Docking does nothing in the single pane.
    dlg->m_pGSensorDlg->setParent(nullptr, Qt::Tool);
    Post(WM_KESTRA_DOCK_TOGGLE, 0, nullptr, 183);
    EXPECT_TRUE(dlg->m_pGSensorDlg->isWindow());
    dlg->OnGSensorCommand();
    EXPECT_TRUE(dlg->m_VideoWnd[0]->isVisible());
    dlg->SwitchViewMode(1);
    Pump(20);
    ASSERT_NE(dlg->m_pGSensorDlg, nullptr) << "the set shown before mode 0 comes back";
    EXPECT_FALSE(dlg->m_pGSensorDlg->isWindow());
    EXPECT_EQ(dlg->m_nSideWindows, 1);
    EXPECT_TRUE(dlg->m_VideoWnd[0]->isVisible());
}

// The web engine is loaded only for a map that shows: a dialog whose map is
// off, or whose map has no network, never maps its libraries; a map whose
// view module cannot be loaded keeps its panel picture and says why.
bool WebEngineMapped() {
    std::ifstream in("/proc/self/maps");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str().find("libQt6WebEngineCore") != std::string::npos;
}

TEST_F(CompanionDlg, MapOffOrOfflineLoadsNoWebEngine) {
    ASSERT_FALSE(WebEngineMapped()) << "the test program itself does not link the web engine";
    Start();
    Show();
    dlg->Button(1115)->click();  // on, but no network
    Pump(20);
    EXPECT_EQ(dlg->m_pGoogleMapDlg, nullptr);
    dlg->Button(1115)->click();
    Pump(20);
    EXPECT_EQ(mapweb::LoadCount(), 0);
    EXPECT_FALSE(WebEngineMapped());
}

TEST_F(CompanionDlg, MapWithoutItsViewModuleKeepsThePanelPicture) {
    companiontest::LoopbackHttpServer server(false, [](const std::string&, std::string* type) {
        *type = "text/plain";
        return std::string("ok");
    });
    ASSERT_TRUE(server.Start());
    WriteIni("[GoogleMap]\nEnable=1\nHomeUrl=" + server.Url() + "\nTileUrl=" + server.Url() + "{z}/{x}/{y}.png\n");
    mapweb::SetSearchPaths({dir.filePath("nowhere/libkestra_mapview.so"), dir.filePath("REC0.MOV")});
    std::ofstream(dir.filePath("REC0.MOV").toStdString()) << "not a module";
    std::vector<std::string> lines;
    testfix::ScopedTraceSink sink([&](std::string_view l) { lines.emplace_back(l); });
    network = true;
    Start();
    Show();
    ASSERT_NE(dlg->m_pGoogleMapDlg, nullptr) << "the map is on at start";
    CGoogleMapDlg* map = dlg->m_pGoogleMapDlg;
    ASSERT_TRUE(PumpUntil([&] { return map->ViewFailed(); }, 5000)) << "the view was tried once the window showed";
    EXPECT_EQ(map->View(), nullptr);
    EXPECT_EQ(map->m_bMapOn, 1);
    EXPECT_TRUE(map->PanelShown());
    EXPECT_FALSE(map->isVisible());
    // A later toggle and a position neither crash nor bring a blank window.
    dlg->OnGoogleMapCommand();
    dlg->OnGoogleMapCommand();
    PostSample(Sample(10, 1, 35.5, 139.4, 50, 45));
    EXPECT_TRUE(map->PanelShown());
    EXPECT_FALSE(map->isVisible());
    bool said = false;
    for (const std::string& l : lines)
        if (l.find("CGoogleMapDlg: no web view") != std::string::npos && l.find("nowhere") != std::string::npos &&
            l.find("REC0.MOV") != std::string::npos)
            said = true;
    EXPECT_TRUE(said) << "the message names every place tried";
    EXPECT_EQ(mapweb::LoadCount(), 0);
    EXPECT_FALSE(WebEngineMapped());
    server.Stop();
}

// With the map on and docked, the graph lies under the map at the map's
// width, and its cursor follows the position slider in proportion:
// (graph width - 16.1) / (slider width - 16.1) x the slider's pixel + 16.1,
// inside the graph (the rule reaches a few pixels past its end).
// Map off: back under the pane, the slider's pixel + 10.
// Worked by hand for this window: the slider is 852 wide with an 11-pixel
// thumb over 0..299 (300 frames), so the pixel of p is
// trunc(841 p / 299) + 5: 5, 426, 846 for 0, 150, 299. The graph under the
// map is 280 wide: 264 / 835.9 x pixel + 16.1 gives 17.68, 150.64 and
// 283.29, the last held at 279.
TEST_F(CompanionDlg, GraphUnderTheDockedMapFollowsTheSliderInProportion) {
    companiontest::LoopbackHttpServer server(false, [](const std::string&, std::string* type) {
        *type = "text/plain";
        return std::string("ok");
    });
    ASSERT_TRUE(server.Start());
    WriteIni("[GoogleMap]\nHomeUrl=" + server.Url() + "\nTileUrl=" + server.Url() + "{z}/{x}/{y}.png\n");
    network = true;
    Start();
    Show();
    const QString f = MakeFolder("100MEDIA", 1);
    ASSERT_EQ(dlg->OpenFolder(f), 1);
    Post(WM_KE_FILE_LENGTH, 300);
    Post(WM_KE_PLAY_POSITION);
    CGSensor* gs = dlg->m_pGSensorDlg;
    ASSERT_NE(gs, nullptr);
    const QRect pane = dlg->m_VideoWnd[0]->geometry();
    dlg->SetSliderPos(150);
    EXPECT_EQ(gs->CursorX(), 426 + 10);

    dlg->Button(1115)->click();  // Map ON
    Pump(20);
    ASSERT_NE(dlg->m_pGoogleMapDlg, nullptr);
    ASSERT_EQ(dlg->m_pGoogleMapDlg->m_bMapOn, 1);
    const QRect map = dlg->m_Layout.Geometry().map;
    EXPECT_EQ(map.topLeft(), QPoint(pane.right() + 1, pane.top()));
    EXPECT_EQ(gs->geometry(), QRect(map.left(), map.bottom() + 1, map.width(), 54));
    EXPECT_EQ(dlg->m_sliderPos->geometry().top(), pane.bottom() + 1) << "the slider right under the pane";
    ASSERT_EQ(dlg->m_sliderPos->width(), 852);
    ASSERT_EQ(gs->width(), 280);
    const struct {
        int pos, pixel, cursor;
    } cases[] = {{0, 5, 17}, {150, 426, 150}, {299, 846, 279}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pos);
        dlg->SetSliderPos(c.pos);
        EXPECT_EQ(dlg->m_sliderPos->GetThumbX(c.pos), c.pixel);
        EXPECT_EQ(gs->CursorX(), c.cursor);
    }
    dlg->Button(1115)->click();  // Map OFF
    Pump(20);
    EXPECT_EQ(gs->geometry(), QRect(pane.x() + 1, pane.bottom() + 1, pane.width() - 3, 54));
    dlg->SetSliderPos(150);
    EXPECT_EQ(gs->CursorX(), 426 + 10);
    server.Stop();
}

// The map window as it is made: its read-out switch from [GoogleMap]
// ShowInfo, its language the system's (not the UI's), and, while it floats,
// a size its borders cannot change; docked, the layout sizes it freely.
TEST_F(CompanionDlg, MapWindowTakesShowInfoAndTheSystemLanguageAndKeepsItsFloatingSize) {
    WriteIni("[GoogleMap]\nShowInfo=1\n");
    const MapServiceSettings settings = MapServiceSettings::Read(IniPath());
    EXPECT_EQ(settings.showInfo, 1);
    CGoogleMapHost host;
    const uint16_t ui = theApp.m_wLangID;
    const QByteArray language = qgetenv("LANGUAGE");
    theApp.m_wLangID = 1041;
    qputenv("LANGUAGE", "de");
    CGoogleMapDlg map(&host, 0, nullptr, &settings, 2000);
    theApp.m_wLangID = ui;
    if (language.isNull()) qunsetenv("LANGUAGE");
    else qputenv("LANGUAGE", language);
    EXPECT_EQ(map.map_showInfo, 1);
    EXPECT_EQ(map.m_language, 1031u);
    ASSERT_TRUE(map.isWindow());
    map.show();
    Pump(20);
    EXPECT_EQ(map.minimumSize(), map.size());
    EXPECT_EQ(map.maximumSize(), map.size());
    QWidget parent;
    parent.resize(800, 600);
    map.setParent(&parent, Qt::Widget);
    map.setGeometry(10, 10, 280, 480);
    EXPECT_EQ(map.size(), QSize(280, 480));
    map.setParent(nullptr);
}

// The map is drawn again (hidden and shown) when an export starts, and after
// the commands and jobs that cover it, where it has a track to show.
TEST_F(CompanionDlg, ExportStartAndJobsDrawTheMapAgain) {
    companiontest::LoopbackHttpServer server(false, [](const std::string&, std::string* type) {
        *type = "text/plain";
        return std::string("ok");
    });
    ASSERT_TRUE(server.Start());
    WriteIni("[GoogleMap]\nHomeUrl=" + server.Url() + "\nTileUrl=" + server.Url() + "{z}/{x}/{y}.png\n");
    network = true;
    int again = 0;
    testfix::ScopedTraceSink sink([&](std::string_view l) {
        if (l.find("the map window is shown again") != std::string_view::npos) ++again;
    });
    Start();
    Show();
    ASSERT_EQ(dlg->OpenFolder(MakeFolder("100MEDIA", 1)), 1);
    dlg->Button(1115)->click();  // Map ON
    Pump(20);
    ASSERT_NE(dlg->m_pGoogleMapDlg, nullptr);
    Post(WM_KE_EXPORT_START);
    EXPECT_EQ(again, 1);
    // Without a track the unlock command leaves the map as it is.
    dlg->m_fnRunBackupDialog = [] {};
    dlg->Button(1113)->click();
    Pump(20);
    EXPECT_EQ(again, 1);
    // With one, it is drawn again.
    dlg->m_pGoogleMapDlg->m_pTrack = std::make_unique<std::vector<_GpsValEntry>>(1, Sample(0, 1, 35.5, 139.4, 20, 90));
    dlg->Button(1113)->click();
    Pump(20);
    EXPECT_EQ(again, 2);
    server.Stop();
}
