// The main window on an X server of its own (xcb), used as a person would:
// every click and key comes from xdotool at the widget's place on the
// screen. A table of the buttons and context-menu entries by UI state with
// the effect each must have (over a scripted player, so the effects are
// exact); full screen by double click and back by Escape and by double
// click, with the window geometry checked; the view-size buttons while
// paused, over the real player, redrawing the frame at the pane's new size
// (against ffmpeg's decode scaled to the pane); the language change while
// playing. Screenshots of the screen go to the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <array>
#include <fstream>
#include <functional>

#include "app/dlg_test_access.h"
#include "app/GoogleMapDlg.h"
#include "app/KESTRAApp.h"
#include "app/KESTRADlg.h"
#include "app/dlg_fake_player.h"
#include "controls/BitmapSlider.h"
#include "controls/ColorCStatic.h"
#include "controls/ColorListCtrl.h"
#include "controls/VxSkinButton.h"
#include "fixtures/mov_builder.h"
#include "platform/drive.h"
#include "platform/langstring.h"
#include "ui/QtTestApp.h"

KE_QT_TEST_APP();

namespace {

using FP = FakePlayerLink;

std::string ShotDir() {
    const char* b = std::getenv("KE_BUILD_DIR");
    std::string d = std::string(b ? b : ".") + "/screenshots";
    QDir().mkpath(QString::fromStdString(d));
    return d;
}
void ScreenShot(const char* name) {
    uitest::Pump(50);
    if (QScreen* s = QGuiApplication::primaryScreen())
        s->grabWindow(0).save(QString::fromStdString(ShotDir() + "/commands_" + name + ".png"));
}
bool HaveX() { return QGuiApplication::platformName() == "xcb"; }

void Xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    movfix::Run(argv);
}
void MoveTo(QPoint g) {
    // xdotool's --sync waits for the pointer to leave where it was, about
    // 15 s in vain when it is at the place already (a button clicked twice).
    if (QCursor::pos() == g) return;
    Xdo({"mousemove", "--sync", std::to_string(g.x()), std::to_string(g.y())});
}
// A click at a point of a widget (its centre by default).
void ClickOn(QWidget* w, int button = 1, int repeat = 1, QPoint at = QPoint(-1, -1)) {
    if (at.x() < 0) at = w->rect().center();
    MoveTo(w->mapToGlobal(at));
    uitest::Pump(30);
    Xdo({"click", "--repeat", std::to_string(repeat), "--delay", "60", std::to_string(button)});
}
void Key(const char* key) { Xdo({"key", key}); }

// Runs step every 30 ms until it returns true (or 15 s have passed: a
// loaded machine may take seconds to open a menu or a dialog, and one left
// open would hold the test in its event loop).
void Poll(std::function<bool()> step) {
    auto* t = new QTimer;
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    QObject::connect(t, &QTimer::timeout, t, [t, since, step = std::move(step)] {
        if (step() || since->elapsed() > 15000) {
            t->stop();
            t->deleteLater();
        }
    });
    t->start(30);
}

// Once a popup menu is open, a click on the entry with the command id;
// *done once the click (or the closing of a menu without it) was sent.
void ClickMenuEntryWhenOpen(int id, bool* found, bool* done) {
    Poll([id, found, done] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return false;
        *done = true;
        for (QAction* a : menu->actions())
            if (a->data().toInt() == id) {
                *found = a->isEnabled();
                MoveTo(menu->mapToGlobal(menu->actionGeometry(a).center()));
                Xdo({"click", "1"});
                return true;
            }
        menu->close();
        return true;
    });
}

// Closes the next modal dialog that opens; its object name in *name.
void CloseModalWhenOpen(QString* name) {
    Poll([name] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) return false;
        *name = w->objectName();
        if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
        return true;
    });
}

// ---- buttons and menu entries by state ------------------------------------------

enum class State { NoSource, Stopped, Playing };
const char* Name(State s) { return s == State::NoSource ? "no source" : s == State::Stopped ? "stopped" : "playing"; }

class XWindow : public ::testing::Test {
protected:
    std::string tmp;
    std::unique_ptr<CKESTRADlg> dlg;
    FP* player = nullptr;
    void SetUp() override {
        if (!HaveX()) GTEST_SKIP() << "no X server";
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        tmp = movfix::MakeTempDir("commands_x");
        std::ofstream(tmp + "/mounts") << "";
        QDir().mkpath(QString::fromStdString(tmp + "/sys"));
        platform::SetDriveRoots(tmp + "/mounts", tmp + "/sys");
        auto link = std::make_unique<FP>();
        player = link.get();
        for (const char* f : {"100MEDIA", "101MEDIA"})
            for (int i = 0; i < 2; ++i) {
                const std::string p = tmp + "/src/DCIM/" + f + "/REC000" + std::to_string(i) + ".MOV";
                QDir().mkpath(QString::fromStdString(tmp + "/src/DCIM/" + f));
                std::ofstream(p) << "x";
                player->all.push_back(FP::Make(QString::fromStdString(p).toStdU16String(), 2024, 5, 1, 10, 0, i * 3, 30, 60));
            }
        dlg = std::make_unique<CKESTRADlg>(nullptr, std::move(link), tmp + "/Default_Folder.ini");
        DlgTest::NetworkUp(*dlg) = [] { return false; };
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        uitest::Pump(100);
    }
    void TearDown() override {
        dlg.reset();
        platform::SetDriveRoots("", "");
        if (!tmp.empty()) movfix::RemoveTree(tmp);
    }
    void Enter(State s) {
        if (player->playing) dlg->OnPlayPause();
        if (s == State::NoSource) {
            dlg->ClearSource();
            dlg->m_FileList->DeleteAllItems();
            return;
        }
        if (dlg->m_nFileLast < 0) {
            ASSERT_EQ(dlg->OpenFolder(QString::fromStdString(tmp + "/src")), 1);
        }
        dlg->OnStop();
        dlg->m_nSpeed = 4;
        if (s == State::Playing) dlg->OnPlayPause();
        uitest::Pump(30);
    }
};

struct Row {
    int id;
    State state;
    bool menu;           // a context-menu entry (else a button)
    bool fullScreen;     // the full-screen popup
    const char* effect;
};

TEST_F(XWindow, EveryButtonAndMenuEntryByState) {
    const Row rows[] = {
        {1002, State::Stopped, false, false, "plays"},
        {1002, State::Playing, false, false, "pauses"},
        {1001, State::Playing, false, false, "stops"},
        {1096, State::Playing, false, false, "faster"},
        {1095, State::Playing, false, false, "slower"},
        {32786, State::NoSource, false, false, "folder dialog"},
        {32786, State::Stopped, false, false, "folder dialog"},
        {1014, State::Playing, false, false, "pauses"},
        {1014, State::Stopped, false, false, "nothing opens"},
        {1112, State::Stopped, false, false, "asks"},
        {1114, State::Stopped, false, false, "g-sensor toggles"},
        // Without a network the map stays off and the read-out shows, with
        // its speed-unit buttons.
        {1115, State::Stopped, false, false, "read-out, no map"},
        {1119, State::Stopped, false, false, "mph"},
        {1120, State::Stopped, false, false, "km/h"},
        {1116, State::Stopped, false, false, "view 0"},
        {1118, State::Playing, false, false, "view 2, playing"},
        {1117, State::Stopped, false, false, "view 1"},
        {1121, State::Playing, false, false, "pauses"},
        {1125, State::Stopped, false, false, "rotates"},
        {1126, State::Stopped, false, false, "repeats"},
        {1126, State::Stopped, false, false, "repeat off"},
        {CColorCStatic::ID_PAUSE, State::Stopped, true, false, "plays"},
        {CColorCStatic::ID_PAUSE, State::Playing, true, false, "pauses"},
        {CColorCStatic::ID_STOP, State::Playing, true, false, "stops"},
        {CColorCStatic::ID_OPEN, State::NoSource, true, false, "folder dialog"},
        {CColorCStatic::ID_OPEN, State::Playing, true, false, "folder dialog"},
        {CColorCStatic::ID_FASTPLAY, State::Playing, true, false, "faster"},
        {CColorCStatic::ID_SLOWPLAY, State::Playing, true, false, "slower"},
        {CColorCStatic::ID_TOOLBOX, State::Playing, true, false, "pauses"},
        {CColorCStatic::ID_GOOGLEMAP, State::Stopped, true, false, "no map"},
        {CColorCStatic::ID_GOOGLEMAP, State::Playing, true, false, "no map"},
        {CColorCStatic::ID_GSENSOR, State::Stopped, true, false, "g-sensor toggles"},
        {CColorCStatic::ID_GSENSOR, State::NoSource, true, false, "g-sensor toggles"},
        {CColorCStatic::ID_FS_PAUSE, State::Playing, true, true, "pauses"},
        {CColorCStatic::ID_FS_FASTPLAY, State::Playing, true, true, "faster"},
        {CColorCStatic::ID_FS_SLOWPLAY, State::Playing, true, true, "slower"},
        {CColorCStatic::ID_RATIO, State::Stopped, true, true, "ratio toggles"},
    };
    int asked = 0;
    DlgTest::Confirm(*dlg) = [&](const QString&, const QString&) {
        ++asked;
        return false;
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.id) + " " + Name(r.state) + ": " + r.effect);
        Enter(r.state);
        if (r.id == 1112) dlg->m_FileList->SetCheck(0, true);
        const bool wasPlaying = player->playing;
        const int speed = dlg->m_nSpeed, stretch = dlg->m_bStretch, rotate = dlg->m_bRotate, repeat = dlg->m_bRepeat;
        const bool gs = dlg->m_pGSensorDlg != nullptr;
        const int asks = asked;
        const size_t calls = player->calls.size();
        QString modal;
        if (std::string(r.effect) == "folder dialog") CloseModalWhenOpen(&modal);
        CColorCStatic* pane = dlg->m_VideoWnd[0];
        if (r.fullScreen) {
            ClickOn(pane, 1, 2);
            ASSERT_TRUE(uitest::PumpUntil([&] { return pane->isWindow(); }, 10000));
            uitest::Pump(100);
        }
        const std::string e = r.effect;
        // What the row's effect looks like once it is there: waited for, so
        // that a loaded machine only makes the row slower. An effect that is
        // an absence gets a fixed time instead.
        const std::function<bool()> seen = [&]() -> std::function<bool()> {
            if (e == "plays") return [&] { return player->playing; };
            if (e == "pauses") return [&] { return !player->playing && dlg->m_nPlayState == 1; };
            if (e == "stops")
                return [&] {
                    return !player->playing && std::count(player->calls.begin() + long(calls), player->calls.end(), "StopPlay") > 0;
                };
            if (e == "faster") return [&] { return dlg->m_nSpeed == speed + 1; };
            if (e == "slower") return [&] { return dlg->m_nSpeed == speed - 1; };
            if (e == "folder dialog") return [&] { return !modal.isEmpty(); };
            if (e == "asks") return [&] { return asked == asks + 1; };
            if (e == "g-sensor toggles") return [&] { return (dlg->m_pGSensorDlg != nullptr) != gs; };
            if (e == "read-out, no map") return [&] { return dlg->m_GpsReadout.m_bShown; };
            if (e == "mph") return [&] { return dlg->m_GpsReadout.m_bMph; };
            if (e == "km/h") return [&] { return !dlg->m_GpsReadout.m_bMph; };
            if (e == "view 0") return [&] { return dlg->m_nViewMode == 0; };
            if (e == "view 1") return [&] { return dlg->m_nViewMode == 1; };
            if (e == "view 2, playing") return [&] { return dlg->m_nViewMode == 2; };
            if (e == "rotates") return [&] { return dlg->m_bRotate != rotate; };
            if (e == "repeats" || e == "repeat off") return [&] { return dlg->m_bRepeat != repeat; };
            if (e == "ratio toggles") return [&] { return dlg->m_bStretch != stretch; };
            return {};
        }();
        if (r.menu) {
            bool enabled = false, done = false;
            ClickMenuEntryWhenOpen(r.id, &enabled, &done);
            ClickOn(pane, 3);
            EXPECT_TRUE(uitest::PumpUntil([&] { return done && !QApplication::activePopupWidget(); }, 10000)) << "no menu";
            EXPECT_TRUE(enabled) << "entry greyed";
        } else {
            CVxSkinButton* b = dlg->Button(r.id);
            ASSERT_TRUE(b && b->isVisible() && b->isEnabled()) << "button not there to click";
            ClickOn(b);
        }
        if (seen)
            uitest::PumpUntil(seen, 10000);
        else
            uitest::Pump(300);
        uitest::Pump(50);
        if (e == "plays") EXPECT_TRUE(player->playing);
        if (e == "pauses" || e == "stops") EXPECT_FALSE(player->playing);
        if (e == "pauses" || e == "stops") EXPECT_EQ(dlg->m_nPlayState, 1);
        if (e == "stops") EXPECT_GT(std::count(player->calls.begin() + long(calls), player->calls.end(), "StopPlay"), 0);
        if (e == "faster") EXPECT_EQ(dlg->m_nSpeed, speed + 1);
        if (e == "slower") EXPECT_EQ(dlg->m_nSpeed, speed - 1);
        if (e == "folder dialog") EXPECT_EQ(modal, "CSourcegetDlg");  // OPEN's source dialog
        if (e == "nothing opens") EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        if (e == "asks") EXPECT_EQ(asked, asks + 1);
        if (e == "g-sensor toggles") EXPECT_NE(dlg->m_pGSensorDlg != nullptr, gs);
        if (e == "read-out, no map") {
            EXPECT_FALSE(dlg->m_pGoogleMapDlg && dlg->m_pGoogleMapDlg->m_bMapOn);
            EXPECT_TRUE(dlg->m_GpsReadout.m_bShown);
        }
        if (e == "no map") EXPECT_FALSE(dlg->m_pGoogleMapDlg && dlg->m_pGoogleMapDlg->m_bMapOn);
        if (e == "mph") EXPECT_TRUE(dlg->m_GpsReadout.m_bMph);
        if (e == "km/h") EXPECT_FALSE(dlg->m_GpsReadout.m_bMph);
        if (e == "view 0") EXPECT_EQ(dlg->m_nViewMode, 0);
        if (e == "view 1") EXPECT_EQ(dlg->m_nViewMode, 1);
        if (e == "view 2, playing") {
            EXPECT_EQ(dlg->m_nViewMode, 2);
            EXPECT_EQ(player->playing, wasPlaying);
        }
        if (e == "rotates") EXPECT_NE(dlg->m_bRotate, rotate);
        if (e == "repeats" || e == "repeat off") EXPECT_NE(dlg->m_bRepeat, repeat);
        if (e == "ratio toggles") EXPECT_NE(dlg->m_bStretch, stretch);
        if (r.fullScreen) {
            if (QApplication::activePopupWidget()) QApplication::activePopupWidget()->close();
            ClickOn(pane, 1, 2);
            ASSERT_TRUE(uitest::PumpUntil([&] { return !pane->isWindow(); }, 10000));
            uitest::Pump(100);
        }
    }
    ScreenShot("buttons_end");
}

TEST_F(XWindow, FullScreenByDoubleClickBackByEscapeAndByDoubleClick) {
    Enter(State::Stopped);
    CColorCStatic* pane = dlg->m_VideoWnd[0];
    const QRect before = pane->geometry();
    const QRect beforeOnScreen(pane->mapToGlobal(QPoint(0, 0)), pane->size());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ScreenShot("fullscreen_0_window");
    for (const char* back : {"Escape", "double click"}) {
        SCOPED_TRACE(back);
        ClickOn(pane, 1, 2);
        ASSERT_TRUE(uitest::PumpUntil([&] { return pane->isWindow() && pane->isVisible(); }, 10000));
        uitest::Pump(300);
        EXPECT_EQ(pane->frameGeometry(), screen);
        EXPECT_EQ(dlg->m_bFullScreen, 1);
        EXPECT_EQ(dlg->m_bFullScreenWnd, 1);
        ASSERT_NE(dlg->m_wndFullScreen, nullptr);
        EXPECT_TRUE(dlg->m_wndFullScreen->isWindow());
        EXPECT_TRUE(dlg->m_wndFullScreen->isVisible());
        EXPECT_EQ(dlg->m_wndFullScreen->geometry(), screen);
        EXPECT_EQ(dlg->m_rcNormal, beforeOnScreen);
        ScreenShot(std::string(back) == "Escape" ? "fullscreen_1_full" : "fullscreen_3_full");
        if (std::string(back) == "Escape") {
            MoveTo(screen.center());
            Xdo({"windowfocus", "--sync", std::to_string(pane->winId())});
            uitest::Pump(50);
            Key("Escape");
        } else {
            ClickOn(pane, 1, 2);
        }
        ASSERT_TRUE(uitest::PumpUntil([&] { return !pane->isWindow(); }, 10000));
        uitest::Pump(300);
        EXPECT_EQ(pane->geometry(), before);
        EXPECT_EQ(QRect(pane->mapToGlobal(QPoint(0, 0)), pane->size()), beforeOnScreen);
        EXPECT_EQ(dlg->m_bFullScreen, 0);
        EXPECT_EQ(dlg->m_bFullScreenWnd, 0);
        EXPECT_FALSE(dlg->m_wndFullScreen->isVisible());
        EXPECT_TRUE(dlg->isVisible());  // Escape left full screen, not the program
        ScreenShot(std::string(back) == "Escape" ? "fullscreen_2_back" : "fullscreen_4_back");
    }
}

// ---- the real player --------------------------------------------------------------

constexpr int kW = 640, kH = 360, kFps = 15;

// ffmpeg's decode of a frame, scaled by ffmpeg to a size.
QImage ReferenceFrame(const std::string& mov, int frame, const std::string& tmp, QSize size) {
    const std::string out = tmp + "/ref.ppm";
    std::remove(out.c_str());
    const std::string vf = "select=eq(n\\," + std::to_string(frame) + "),scale=" + std::to_string(size.width()) + ":" +
                           std::to_string(size.height()) + ":flags=area";
    if (movfix::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", mov, "-vf", vf, "-frames:v", "1", "-f", "image2", "-c:v",
                     "ppm", "-y", out}) != 0)
        return {};
    return QImage(QString::fromStdString(out));
}

QRect PictureBox(const QImage& img) {
    int l = img.width(), t = img.height(), r = -1, b = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) > 0x101010) l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
    return r < 0 ? QRect() : QRect(QPoint(l, t), QPoint(r, b));
}

double MeanDiff(const QImage& shown, const QImage& ref) {
    QImage s = shown.convertToFormat(QImage::Format_RGB32);
    QImage r = ref.scaled(s.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x) {
            QRgb a = s.pixel(x, y), c = r.pixel(x, y);
            sum += std::abs(qRed(a) - qRed(c)) + std::abs(qGreen(a) - qGreen(c)) + std::abs(qBlue(a) - qBlue(c));
        }
    return sum / (3.0 * s.width() * s.height());
}

class XRealPlayer : public ::testing::Test {
protected:
    std::string tmp, mov;
    std::unique_ptr<CKESTRADlg> dlg;
    void SetUp() override {
        if (!HaveX()) GTEST_SKIP() << "no X server";
        tmp = movfix::MakeTempDir("commands_xp");
        std::ofstream(tmp + "/mounts") << "";
        QDir().mkpath(QString::fromStdString(tmp + "/sys"));
        QDir().mkpath(QString::fromStdString(tmp + "/DCIM/100MEDIA"));
        platform::SetDriveRoots(tmp + "/mounts", tmp + "/sys");
        movfix::MovSpec spec;
        // Long enough to play on through the language changes and their
        // screenshots on a loaded machine.
        spec.seconds = 12;
        spec.width = kW;
        spec.height = kH;
        spec.rate = std::to_string(kFps);
        spec.gop = kFps;
        spec.audio = movfix::Audio::Sowt;
        mov = tmp + "/DCIM/100MEDIA/REC0001.MOV";
        std::string err;
        ASSERT_TRUE(movfix::MakeCameraMov(mov, spec, movfix::TypicalCameraBoxes(12, kFps), &err)) << err;
        dlg = std::make_unique<CKESTRADlg>(nullptr, nullptr, tmp + "/Default_Folder.ini");
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        uitest::Pump(100);
        ASSERT_EQ(dlg->OpenFolder(QString::fromStdString(tmp + "/DCIM/100MEDIA")), 1);
        ASSERT_TRUE(uitest::PumpUntil([&] { return dlg->m_VideoWnd[0]->HasVideo(); }, 20000));
        uitest::Pump(200);
    }
    void TearDown() override {
        dlg.reset();
        theApp.m_wLangID = 1033;
        platform::SetDriveRoots("", "");
        if (!tmp.empty()) movfix::RemoveTree(tmp);
    }
    QImage PaneClient() {
        CColorCStatic* p = dlg->m_VideoWnd[0];
        return p->grab().toImage().copy(p->ClientRect());
    }
};

TEST_F(XRealPlayer, ViewSizeButtonsWhilePausedRedrawTheFrameAtTheNewSize) {
    for (int id : {1118, 1116, 1117}) {
        SCOPED_TRACE(id);
        ClickOn(dlg->Button(id));
        ASSERT_TRUE(uitest::PumpUntil([&] { return dlg->m_nViewMode == id - 1116; }, 10000));
        uitest::Pump(600);
        // The redraw at the new size comes late on a loaded machine.
        uitest::PumpUntil(
            [&] {
                const QRect b = PictureBox(PaneClient());
                const QSize c = dlg->m_VideoWnd[0]->ClientSize();
                return !b.isEmpty() && std::abs(b.center().x() - c.width() / 2) <= 2 &&
                       std::abs(b.center().y() - c.height() / 2) <= 2;
            },
            10000);
        EXPECT_EQ(dlg->m_nPlayState, 1);
        const QImage shown = PaneClient();
        const QSize client = dlg->m_VideoWnd[0]->ClientSize();
        const QRect box = PictureBox(shown);
        ScreenShot(("view_" + std::to_string(id)).c_str());
        ASSERT_FALSE(box.isEmpty());
        // The picture as playback draws it at this size: centred, whole, the
        // recording's own size where the pane is larger, fitted where it is
        // smaller; nothing of the former size's picture around it.
        EXPECT_NEAR(box.center().x(), client.width() / 2, 2) << client.width() << "x" << client.height();
        EXPECT_NEAR(box.center().y(), client.height() / 2, 2);
        if (client.width() >= kW && client.height() >= kH) {
            EXPECT_NEAR(box.width(), kW, 2);
            EXPECT_NEAR(box.height(), kH, 2);
        } else {
            EXPECT_LE(box.width(), client.width());
            EXPECT_GE(box.width(), client.width() - 17);
            EXPECT_NEAR(double(box.width()) / box.height(), 16.0 / 9.0, 0.05);
        }
        const QImage ref = ReferenceFrame(mov, 0, tmp, box.size());
        ASSERT_FALSE(ref.isNull());
        // A picture made smaller is filtered on RGB by the player and on YUV
        // by ffmpeg: the sharp edges of the test picture differ a little more.
        const bool scaled = box.width() < kW - 2;
        EXPECT_LT(MeanDiff(shown.copy(box), ref), scaled ? 18.0 : 12.0);
    }
}

TEST_F(XRealPlayer, BackFromFullScreenWhilePlayingTheBarsAreBlack) {
    CColorCStatic* pane = dlg->m_VideoWnd[0];
    // A pane larger than the picture: bars around it.
    if (dlg->m_nViewMode != 1) {
        ClickOn(dlg->Button(1117));
        ASSERT_TRUE(uitest::PumpUntil([&] { return dlg->m_nViewMode == 1; }, 10000));
    }
    ClickOn(dlg->Button(1002));
    ASSERT_TRUE(uitest::PumpUntil([&] { return dlg->m_sliderPos->GetPos() >= 3; }, 20000));
    ClickOn(pane, 1, 2);
    ASSERT_TRUE(uitest::PumpUntil([&] { return pane->isWindow() && pane->isVisible(); }, 10000));
    // Some frames at the full-screen size.
    const int atFull = dlg->m_sliderPos->GetPos();
    ASSERT_TRUE(uitest::PumpUntil([&] { return dlg->m_sliderPos->GetPos() >= atFull + 5; }, 20000));
    ClickOn(pane, 1, 2);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !pane->isWindow(); }, 10000));
    // Frames at the pane's own size again, still playing.
    const int back = dlg->m_sliderPos->GetPos();
    ASSERT_TRUE(uitest::PumpUntil([&] { return dlg->m_sliderPos->GetPos() >= back + 8; }, 20000));
    EXPECT_EQ(dlg->m_nPlayState, 0) << "playback did not go on";
    const QImage shown = PaneClient();
    ScreenShot("fullscreen_back_playing");
    const QSize c = dlg->m_VideoWnd[0]->ClientSize();
    // Where the picture goes: 16:9, fitted and centred.
    QSize fit(kW, kH);
    if (fit.width() > c.width() || fit.height() > c.height()) fit.scale(c, Qt::KeepAspectRatio);
    const QRect picture(QPoint((c.width() - fit.width()) / 2, (c.height() - fit.height()) / 2), fit);
    int lit = 0, total = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            // Two pixels of slack at the picture's edges (rounding, filtering).
            if (picture.adjusted(-2, -2, 2, 2).contains(x, y)) continue;
            ++total;
            lit += (shown.pixel(x, y) & 0xFFFFFF) > 0x101010;
        }
    ASSERT_GT(total, 0) << "the pane has no bars at " << c.width() << "x" << c.height();
    EXPECT_EQ(lit, 0) << lit << " of " << total << " bar pixels are not black at " << c.width() << "x" << c.height();
}

// A language change while it plays: every text in the new language, and the
// folder's recordings loaded again, stopped at the first one's first frame.
TEST_F(XRealPlayer, LanguageChangeWhilePlaying) {
    auto str = [](uint32_t id, uint16_t lang) {
        std::u16string s;
        LoadStringByLang(s, nullptr, id, lang);
        return QString::fromStdU16String(s);
    };
    int shot = 0;
    for (uint16_t lang : {uint16_t(1031), uint16_t(1041), uint16_t(1033)}) {
        SCOPED_TRACE(lang);
        ClickOn(dlg->Button(1002));
        ASSERT_TRUE(uitest::PumpUntil([&] { return dlg->m_sliderPos->GetPos() >= 3; }, 20000));
        theApp.m_wLangID = lang;
        dlg->OnLanguageChanged();
        uitest::Pump(300);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(dlg->m_FileList->headerItem()->text(c), str(std::array<uint32_t, 4>{234, 103, 170, 169}[size_t(c)], lang));
        EXPECT_EQ(dlg->m_stcCaption[2]->text(), str(339, lang));
        EXPECT_EQ(dlg->m_pGridModel->index(0, 1).data().toString(), str(171, lang));
        for (auto [id, s] : {std::pair{1002, 108u}, {1001, 109u}, {1096, 112u}, {1095, 113u}, {1014, 114u}, {1112, 349u},
                             {1126, 150u}, {1121, 470u}, {1117, 32795u}, {1118, 32794u}})
            EXPECT_EQ(dlg->Button(id)->toolTip(), str(s, lang)) << id;
        // The menu as it would show now.
        std::unique_ptr<QMenu> menu(dlg->m_VideoWnd[0]->BuildMenu(false));
        EXPECT_EQ(menu->actions().at(1)->text(), str(109, lang));
        // Reloaded: the first recording, stopped at its start.
        EXPECT_FALSE(dlg->Player()->IsPlaying());
        EXPECT_EQ(dlg->m_nPlayState, 1);
        EXPECT_EQ(dlg->m_FileIndx_Cur, 1);
        EXPECT_EQ(dlg->m_sliderPos->GetPos(), 0);
        ScreenShot(("language_" + std::to_string(shot++) + "_" + std::to_string(lang)).c_str());
    }
}

}  // namespace
