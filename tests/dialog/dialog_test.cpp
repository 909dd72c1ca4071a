// The main dialog over a scripted player, offscreen: what a user meets on a
// folder-row click, while a slow load runs, with the map on and without a
// network, and in a CJK language.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/dlg_test_access.h"
#include "app/GSensor.h"
#include "app/KESTRADlg.h"
#include "app/LanguageFont.h"
#include "app/WaitDialog.h"
#include "dialog_fixture.h"
#include "controls/ColorListCtrl.h"
#include "controls/VxSkinButton.h"
#include "sdk/KENotify.h"
#include "platform/drive.h"
#include "platform/trace.h"
#include "ui/QtTestApp.h"

namespace {

// A folder row's click used to leave the pane black and PLAY dead until a
// grid row was clicked.
TEST_F(Dialog, FolderRowClickSelectsItsFirstRecordingSoPlayPlays) {
    Start();
    Show();
    QString card = MakeCard({{"100MEDIA", 2}, {"101MEDIA", 3}});
    ASSERT_EQ(dlg->OpenFolder(card), 1);
    ASSERT_EQ(dlg->m_FileList->GetItemCount(), 2);
    fake->calls.clear();
    dlg->OnListClick(1);
    EXPECT_EQ(dlg->m_nFileLast, 2);
    ASSERT_EQ(fake->list.size(), 3u);
    EXPECT_TRUE(QString::fromStdU16String(fake->list[0].path).contains("101MEDIA"));
    EXPECT_EQ(fake->selected, 0);
    EXPECT_TRUE(fake->open);
    EXPECT_EQ(dlg->m_bStillShown, 1);  // its thumbnail page, the first recording open behind it
    EXPECT_EQ(dlg->m_FileIndx_Cur, 1);
    dlg->OnPlayPause();
    EXPECT_TRUE(fake->playing);
    EXPECT_EQ(dlg->m_nPlayState, 0);
    // And back to the first row: its own first recording.
    dlg->OnPlayPause();
    dlg->OnListClick(0);
    ASSERT_EQ(fake->list.size(), 2u);
    EXPECT_TRUE(QString::fromStdU16String(fake->list[0].path).contains("100MEDIA"));
    EXPECT_EQ(fake->selected, 0);
    dlg->OnPlayPause();
    EXPECT_TRUE(fake->playing);
}

// While a load runs on the wait dialog's worker, the UI thread keeps
// handling input: each road to another source is refused then, so the
// player's list is never loaded twice at once.
TEST_F(Dialog, SourceChangesDuringASlowLoadAreRefused) {
    struct Road {
        const char* what;
        std::function<void(CKESTRADlg*, const QString&)> go;
    };
    const Road roads[] = {
        {"folder row", [](CKESTRADlg* d, const QString&) { d->OnListClick(0); }},
        {"drop", [](CKESTRADlg* d, const QString& card) { d->OnDropPaths({card + "/DCIM/100MEDIA"}); }},
        {"OPEN", [](CKESTRADlg* d, const QString&) { d->OnOpen(); }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        Start();
        Show();
        QString card = MakeCard({{"100MEDIA", 2}, {"101MEDIA", 3}});
        ASSERT_EQ(dlg->OpenFolder(card), 1);
        fake->loads = 0;
        fake->delayMs = 1500;
        bool fired = false;
        QString waitText;
        // A modal folder dialog that a refused OPEN would not open; closed if it does.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (QWidget* m = QApplication::activeModalWidget())
                if (!qobject_cast<CWaitDialog*>(m)) m->close();
        });
        closer.start(100);
        QTimer::singleShot(300, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* wd = qobject_cast<CWaitDialog*>(w)) waitText = wd->m_strMessage;
            road.go(dlg.get(), card);
            fired = true;
        });
        dlg->OnListClick(1);  // the slow load of the second row
        closer.stop();
        EXPECT_TRUE(fired);
        EXPECT_EQ(fake->loads.load(), 1);
        EXPECT_EQ(fake->overlapped.load(), 0);
        EXPECT_GE(Traced(std::string(road.what) + " refused while a source loads"), 1);
        EXPECT_EQ(waitText, "please wait...");
        // The load that ran is the one shown.
        EXPECT_EQ(dlg->m_nFileLast, 2);
        EXPECT_EQ(dlg->m_FileList->GetSelectedRow(), 1);
        EXPECT_EQ(dlg->m_bPasswordBusy, 0);
        // Once it is done the same road works again.
        fake->delayMs = 0;
        dlg->OnListClick(0);
        EXPECT_EQ(fake->loads.load(), 2);
        EXPECT_EQ(dlg->m_nFileLast, 1);
        dlg.reset();
    }
}

// The start-up folder open and every folder load show "please wait...".
TEST_F(Dialog, WaitDialogsShowTheirText) {
    Start();
    QString card = MakeCard({{"100MEDIA", 2}});
    MountAsRemovable(card);
    fake->delayMs = 300;
    QStringList texts;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* wd = qobject_cast<CWaitDialog*>(w)) texts << wd->m_strMessage;
    });
    poll.start(20);
    Show();
    uitest::PumpUntil([&] { return dlg->m_nFileLast == 1; }, 5000);
    poll.stop();
    ASSERT_EQ(dlg->m_nFileLast, 1);
    ASSERT_FALSE(texts.isEmpty());
    for (const QString& t : texts) EXPECT_EQ(t, "please wait...");
}

// At start the removable card's "DCIM" folders with recordings become the
// folder rows, and the first row's recordings (its own and those up to two
// levels below it) are the folder source that is loaded; a folder three
// levels down and the empty folders are not.
TEST_F(Dialog, TheCardAtStartIsAFolderSourceOfItsFirstFolder) {
    Start();
    QString card = MakeCard({{"100MEDIA", 2}, {"101MEDIA", 1}});
    const QString deep = card + "/DCIM/100MEDIA/A/B/DEEP.MOV", tooDeep = card + "/DCIM/100MEDIA/A/B/C/NO.MOV";
    for (const QString& p : {deep, tooDeep}) {
        Touch(p);
        fake->all.push_back(FP::Make(p.toStdU16String(), 2024, 5, 1, 11, 0, 0, 30, 300));
    }
    QDir().mkpath(card + "/DCIM/102EMPTY/SUB");
    MountAsRemovable(card);
    Show();
    ASSERT_TRUE(uitest::PumpUntil([&] { return dlg->m_nFileLast == 2; }, 5000)) << dlg->m_nFileLast;
    const std::vector<std::u16string> rows = {(card + "/DCIM/100MEDIA").toStdU16String(),
                                              (card + "/DCIM/101MEDIA").toStdU16String()};
    EXPECT_EQ(dlg->m_vecSourceFolders, rows);
    EXPECT_EQ(dlg->m_cSourceKind, SOURCE_FOLDER);
    EXPECT_EQ(dlg->m_bFileChoice, 0);
    std::vector<QString> paths;
    for (const auto& p : dlg->m_vecSourcePaths) paths.push_back(QString::fromStdU16String(p));
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<QString>{deep, card + "/DCIM/100MEDIA/REC0.MOV", card + "/DCIM/100MEDIA/REC1.MOV"}));
    EXPECT_FALSE(QDir(card + "/DCIM/102EMPTY").exists());
    EXPECT_EQ(fake->selected, 0);
}

// With the map on in the settings, the read-out shows at start (it stayed
// hidden until the map was toggled), network or not.
TEST_F(Dialog, MapOnAtStartShowsTheReadout) {
    std::ofstream(dir.filePath("Default_Folder.ini").toStdString()) << "[GoogleMap]\r\nEnable=1\r\nSelect=0\r\n";
    Start(false);
    Show();
    EXPECT_TRUE(dlg->m_GpsReadout.m_bShown);
    ASSERT_NE(dlg->m_stcCaption[2], nullptr);
    EXPECT_TRUE(dlg->m_stcCaption[2]->isVisible());
    EXPECT_NE(dlg->m_bShowGpsInfo, 0);
    // No map could be shown without a network, and start-up says nothing.
    EXPECT_EQ(Traced("CKESTRADlg message 329"), 0);
}

// Map ON without a network says so (only the log did).
TEST_F(Dialog, MapOnWithoutNetworkTellsTheUser) {
    Start(false);
    Show();
    ASSERT_FALSE(dlg->m_GpsReadout.m_bShown);
    dlg->OnGoogleMapCommand();
    EXPECT_EQ(Traced("CKESTRADlg message 329"), 1);
    EXPECT_TRUE(dlg->m_GpsReadout.m_bShown);  // the read-out shows all the same
    EXPECT_EQ(dlg->m_pGoogleMapDlg, nullptr);
    EXPECT_EQ(dlg->m_bMapEnable, 0);
    // Off again: nothing to say.
    dlg->OnGoogleMapCommand();
    EXPECT_EQ(Traced("CKESTRADlg message 329"), 1);
    EXPECT_FALSE(dlg->m_GpsReadout.m_bShown);
}

// The camera's own thresholds, carried by a recording, decide the graph's
// marks (they were read but the marks always used 0.6 G).
TEST_F(Dialog, GSensorMarksUseTheRecordingsThresholds) {
    Start();
    Show();
    dlg->ShowGSensorWindow(5);
    ASSERT_NE(dlg->m_pGSensorDlg, nullptr);
    CGSensor* g = dlg->m_pGSensorDlg;
    // (x, y, z) in G and the mark kind: 0 sideways, 1 braking, 2 speeding
    // up, 3/4 up and down, -1 none.
    struct Case {
        const char* what;
        double x, y, z;
        int withDefault, withCamera;
    };
    const Case cases[] = {
        {"0.8 G sideways: over 0.6, under the camera's 1.0", 0.8, 0, 0, 0, -1},
        {"1.1 G sideways: over both", 1.1, 0, 0, 0, 0},
        {"1.5 G braking: under the camera's 2.0", 0, -1.5, 0, 1, -1},
        {"0.7 G up: the camera gives none, so 0.6", 0, 0, 0.7, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g->SetDeviceThresholdsNone();
        EXPECT_EQ(g->Classify({c.x, c.y, c.z, 0}), c.withDefault);
        g->SetDeviceThresholds("512", "1024", "-1");  // 1.0 G, 2.0 G, none
        EXPECT_EQ(g->Classify({c.x, c.y, c.z, 0}), c.withCamera);
    }
}

// A closed source leaves no position, repeat, G-sensor block, info text or
// photo list.
TEST_F(Dialog, AClosedSourceLeavesNothingBehind) {
    Start();
    Show();
    QString card = MakeCard({{"100MEDIA", 2}, {"101MEDIA", 1}});
    ASSERT_EQ(dlg->OpenFolder(card), 1);
    dlg->OnRepeat();
    ASSERT_EQ(dlg->Button(1126)->toolTip(), "Off repeat");
    _GpsValEntry fix = CGpsReadout::NoSample();
    fix.valid = 1;
    fix.latitude = 35.5;
    fix.longitude = 139.4;
    fix.speed = 40;
    dlg->m_GpsCur = fix;
    dlg->ShowGpsSample(fix);
    dlg->m_stcInfo->setText("info");
    dlg->m_vecPhotos = {u"left/over.jpg"};
    dlg->m_strPhotoShown = u"left/over.jpg";
    dlg->OnListClick(1);
    EXPECT_TRUE(dlg->m_vecPhotos.empty());
    EXPECT_TRUE(dlg->m_strPhotoShown.empty());
    EXPECT_EQ(dlg->m_GpsCur.valid, 0);
    const double lat = dlg->m_GpsCur.latitude;  // packed: copied out
    EXPECT_LT(lat, 0);
    EXPECT_EQ(dlg->m_bRepeat, 0);
    EXPECT_EQ(dlg->Button(1126)->toolTip(), "On repeat");
    EXPECT_EQ(fake->repeatFirst, -1);
    EXPECT_EQ(dlg->m_pGSensorBlock, nullptr);
    EXPECT_TRUE(dlg->m_stcInfo->text().isEmpty());
    EXPECT_FALSE(dlg->m_stcInfo->isVisible());
    EXPECT_EQ(dlg->m_nFileLast, 0);  // the new row's one recording
}

// A pulled card: no source, the read-out emptied and hidden; when the
// program's own folder went with it, it says so and closes.
TEST_F(Dialog, CardLost) {
    struct Case {
        const char* what;
        bool folderGone;
    };
    for (const Case c : {Case{"folder stays", false}, Case{"folder went with the card", true}}) {
        SCOPED_TRACE(c.what);
        traced.clear();
        Start();
        Show();
        QString card = MakeCard({{"100MEDIA", 2}});
        ASSERT_EQ(dlg->OpenFolder(card), 1);
        dlg->ShowGpsInfo(5);
        QDir().mkpath(dir.filePath("cwd"));
        dlg->m_szCurDir = dir.filePath("cwd");
        if (c.folderGone) QDir(dir.filePath("cwd")).removeRecursively();
        dlg->MessageWindow()->Post({WM_KE_CARD_LOST, 0, 0, nullptr});
        uitest::Pump(50);
        EXPECT_EQ(dlg->m_nFileLast, -1);
        EXPECT_EQ(dlg->m_FileList->GetItemCount(), 0);
        EXPECT_FALSE(dlg->m_GpsReadout.m_bShown);
        EXPECT_EQ(dlg->m_GpsReadout.m_speed.Text(), " ");
        EXPECT_EQ(Traced("CKESTRADlg message 182"), c.folderGone ? 1 : 0);
        EXPECT_EQ(dlg->isVisible(), !c.folderGone);
        dlg.reset();
    }
}

// In the one-pane view a folder row's click closes the companion windows.
TEST_F(Dialog, OnePaneViewListClickClosesTheGSensorWindow) {
    Start();
    Show();
    QString card = MakeCard({{"100MEDIA", 2}, {"101MEDIA", 1}});
    ASSERT_EQ(dlg->OpenFolder(card), 1);
    dlg->OnViewSizeChange(0);
    dlg->ShowGSensorWindow(5);
    ASSERT_NE(dlg->m_pGSensorDlg, nullptr);
    dlg->OnListClick(1);
    EXPECT_EQ(dlg->m_pGSensorDlg, nullptr);
    EXPECT_EQ(dlg->m_nSideWindows & 1, 0);
    // In the other views the window stays.
    dlg->OnViewSizeChange(1);
    dlg->ShowGSensorWindow(5);
    dlg->OnListClick(0);
    EXPECT_NE(dlg->m_pGSensorDlg, nullptr);
}

// A double-click on a folder row plays its recording; the list comes back
// after half a second.
TEST_F(Dialog, FileListDoubleClickPlays) {
    Start();
    Show();
    QString card = MakeCard({{"100MEDIA", 2}, {"101MEDIA", 1}});
    ASSERT_EQ(dlg->OpenFolder(card), 1);
    dlg->OnListClick(1);
    dlg->OnListDoubleClick(1);
    EXPECT_TRUE(fake->playing);
    EXPECT_EQ(fake->selected, 0);
    EXPECT_EQ(dlg->m_nPlayState, 0);
    EXPECT_FALSE(dlg->m_FileList->isEnabled());
    EXPECT_TRUE(uitest::PumpUntil([&] { return dlg->m_FileList->isEnabled(); }, 3000));
    // Not while a job runs.
    dlg->OnPlayPause();
    dlg->m_nJobActive = 1;
    dlg->OnListDoubleClick(1);
    EXPECT_FALSE(fake->playing);
    dlg->m_nJobActive = 0;
}

// The double-click's selection of a closed recording is muted, as every
// call that starts, stops or seeks is: volume 0 before, the slider's after.
TEST_F(Dialog, FileListDoubleClickSelectsMuted) {
    Start();
    Show();
    QString card = MakeCard({{"100MEDIA", 2}});
    ASSERT_EQ(dlg->OpenFolder(card), 1);
    uitest::PumpUntil([&] { return dlg->m_FileList->isEnabled(); }, 3000);
    fake->Close();
    fake->calls.clear();
    dlg->OnListDoubleClick(0);
    const auto& c = fake->calls;
    const auto select = std::find(c.begin(), c.end(), "SelectFile 0");
    ASSERT_NE(select, c.end());
    ASSERT_NE(select, c.begin());
    EXPECT_EQ(*(select - 1), "SetVolume 0");
    ASSERT_NE(select + 1, c.end());
    EXPECT_EQ(select[1].rfind("SetVolume ", 0), 0u) << select[1];
}

// A setting that cannot be written at start ends the program after the
// message (the file lies in a folder that cannot be written).
TEST_F(Dialog, AFailedWriteAtStartEndsTheProgram) {
    auto link = std::make_unique<SlowPlayer>();
    fake = link.get();
    dlg = std::make_unique<CKESTRADlg>(nullptr, std::move(link), dir.filePath("no/such/dir/Default_Folder.ini").toStdString());
    DlgTest::SetScreenSize(*dlg, {1280, 1024});
    Show();
    EXPECT_GE(Traced("CKESTRADlg message 310"), 1);
    EXPECT_TRUE(uitest::PumpUntil([&] { return !dlg->isVisible(); }, 3000));
    EXPECT_EQ(dlg->result(), int(QDialog::Accepted));
    // Told once, at the start: neither its other writes nor the end's
    // write-back tell it again.
    dlg.reset();
    EXPECT_EQ(Traced("CKESTRADlg message 310"), 1);
}

// The one-pane view may move the window; leaving it puts the window back
// where it was. The companion buttons' tooltips say what a press does now.
TEST_F(Dialog, OnePaneViewGivesTheWindowItsPlaceBack) {
    Start();
    Show();
    dlg->OnViewSizeChange(1);
    dlg->move(120, 60);
    uitest::Pump(20);
    const QPoint before = dlg->pos();
    dlg->OnViewSizeChange(0);
    dlg->move(0, 0);  // as a window that no longer fits is moved
    uitest::Pump(20);
    dlg->OnViewSizeChange(2);
    uitest::Pump(20);
    // Back at its place, give or take the frame (the offscreen platform's
    // frame shifts a relayout by its margins), not left at the corner.
    const QPoint back = dlg->pos();
    EXPECT_LE(std::abs(back.x() - before.x()), 8) << back.x();
    EXPECT_LE(std::abs(back.y() - before.y()), 8) << back.y();

    struct Case {
        const char* what;
        bool gsensor, readout;
        const char *gsensorTip, *mapTip;
    };
    const Case cases[] = {
        {"both off", false, false, "Acceleration graph ON", "Map ON"},
        {"both on", true, true, "Acceleration graph OFF", "Map OFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dlg->ShowGSensorWindow(c.gsensor ? 5 : 0);
        dlg->m_bShowGpsInfo = c.readout ? 5 : 0;
        dlg->m_Layout.SetToolTipTexts();
        EXPECT_EQ(dlg->Button(1114)->toolTip(), c.gsensorTip);
        EXPECT_EQ(dlg->Button(1115)->toolTip(), c.mapTip);
    }
}

TEST(LanguageFont, CjkLanguagesGetTheCjkFace) {
    struct Case {
        uint16_t lang;
        bool cjk;
    };
    const Case cases[] = {{1041, true},  {2052, true},  {1028, true},  {3076, true}, {1042, true},
                          {1033, false}, {1031, false}, {1049, false}, {1046, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        EXPECT_EQ(IsCjkLanguage(c.lang), c.cjk);
        const QStringList f = UiFontFamilies(c.lang);
        EXPECT_EQ(f.size() > 1, c.cjk);
        for (const QString& family : f) EXPECT_TRUE(QFontDatabase::hasFamily(family)) << family.toStdString();
    }
}

// The faces picked for Japanese, Chinese and Korean hold the glyphs of the
// program's own texts in those languages.
TEST(LanguageFont, PickedFaceHasTheGlyphs) {
    const QString cjk = UiFontFamilies(1041).last();
    QFont f(cjk);
    QFontMetrics m(f);
    for (const char* text : {"フォルダー名", "開始時刻", "推定サイズ", "文件夹名称", "폴더 이름"}) {
        const QString s = QString::fromUtf8(text);
        for (const QChar ch : s)
            if (!ch.isSpace()) EXPECT_TRUE(m.inFont(ch)) << text;
    }
    ApplyLanguageFont(1041);
    EXPECT_TRUE(QApplication::font().families().contains(cjk));
    ApplyLanguageFont(1033);
    EXPECT_FALSE(QApplication::font().families().contains(cjk));
}

}  // namespace
