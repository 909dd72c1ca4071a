// The run-time buttons, the view and ToolBox commands, the language change
// and the window services of the main dialog over a scripted player
// (offscreen): what each command does to the player and the window, and the
// edge cases (the mode already shown, 1127, no card chosen).
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <functional>

#include "app/dlg_test_access.h"
#include "app/AboutDlg.h"
#include "app/KESTRAApp.h"
#include "app/KESTRADlg.h"
#include "app/SourceFolders.h"
#include "app/WindowPlacement.h"
#include "app/dlg_fake_player.h"
#include "controls/ColorCStatic.h"
#include "controls/ColorListCtrl.h"
#include "controls/VxSkinButton.h"
#include "fixtures/mov_builder.h"
#include "platform/drive.h"
#include "platform/langstring.h"
#include "platform/textconv.h"
#include "ui/QtTestApp.h"

namespace {

using FP = FakePlayerLink;
// Looks the text up by string id and language, so a test can compare a widget's text with the
// string table for that language instead of a literal. A language is passed in, so the result does
// not depend on theApp.m_wLangID.
QString StrIn(uint32_t id, uint16_t lang) {
    std::u16string s;
    LoadStringByLang(s, nullptr, id, lang);
    return QString::fromStdU16String(s);
}

// Position is corrected on each axis by itself and the size is kept. With a width of 800 at x 700
// the right edge would lie at 1500, so x becomes 1280 - 800 = 480; likewise y 500 becomes 994 -
// 600 = 394. For 1400 x 1100 that subtraction would go negative, and the top left corner stays at
// 0,0.
TEST(WindowRules, KeepOnScreen) {
    const QSize full(1280, 994);
    struct Case {
        QRect in, out;
    } cases[] = {
        {{100, 100, 800, 600}, {100, 100, 800, 600}},  // fits: unchanged
        {{0, 0, 1280, 994}, {0, 0, 1280, 994}},        // exactly the work area
        {{-30, 50, 800, 600}, {0, 50, 800, 600}},
        {{40, -8, 800, 600}, {40, 0, 800, 600}},
        {{700, 100, 800, 600}, {480, 100, 800, 600}},  // beyond the right edge
        {{100, 500, 800, 600}, {100, 394, 800, 600}},  // beyond the bottom
        {{900, 700, 800, 600}, {480, 394, 800, 600}},
        {{200, 100, 1400, 1100}, {0, 0, 1400, 1100}},  // larger than the screen: its caption stays on it
    };
    for (const auto& c : cases) EXPECT_EQ(KeepOnScreenRect(c.in, full), c.out) << c.in.x() << "," << c.in.y();
}

// The offset is half the difference of the sizes, added to the parent's corner: (950 - 450) / 2 =
// 250 and (600 - 200) / 2 = 200. A parent smaller than the window gives a negative offset, 10 +
// (300 - 450) / 2 = -65, and that stands: keeping a window on the screen is KeepOnScreenRect's
// rule, not this one's.
TEST(WindowRules, CenterOverUsesTheFinalSize) {
    struct Case {
        QRect parent;
        QRect out;
    } cases[] = {
        {{0, 0, 950, 600}, {250, 200, 450, 200}},
        {{100, 50, 450, 200}, {100, 50, 450, 200}},
        {{10, 10, 300, 100}, {-65, -40, 450, 200}},
    };
    for (const auto& c : cases) EXPECT_EQ(CenterOverRect(c.parent, QSize(450, 200)), c.out);
}

// The name is matched without regard to case, directly below the drive's root, and the entry must
// be a real directory.
TEST(DriveChecks, HasDcimFolder) {
    const std::string root = movfix::MakeTempDir("dcim");
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        bool found;
    } cases[] = {
        {"DCIM", [](const std::string& d) { QDir().mkpath(QString::fromStdString(d + "/DCIM")); }, true},
        {"dcim in another case", [](const std::string& d) { QDir().mkpath(QString::fromStdString(d + "/dCiM")); }, true},
        {"no DCIM", [](const std::string& d) { QDir().mkpath(QString::fromStdString(d + "/MISC")); }, false},
        {"a file named DCIM", [](const std::string& d) { std::ofstream(d + "/DCIM") << "x"; }, false},
        {"DCIM one level down only", [](const std::string& d) { QDir().mkpath(QString::fromStdString(d + "/A/DCIM")); }, false},
        {"a link named DCIM", [](const std::string& d) {
             // The link's target exists and is a directory, so a check that followed links would
             // report true here; false is expected because the entry itself is a link.
             QDir().mkpath(QString::fromStdString(d + "/real"));
             QFile::link(QString::fromStdString(d + "/real"), QString::fromStdString(d + "/DCIM"));
         }, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A directory of its own for each case (d0, d1 and so on), so that a DCIM made by one case
        // cannot satisfy the next.
        const std::string drive = root + "/d" + std::to_string(n++);
        QDir().mkpath(QString::fromStdString(drive));
        c.make(drive);
        EXPECT_EQ(HasDcimFolder(platform::Utf8ToWide(drive)), c.found);
    }
    // A path that does not exist counts as having no DCIM.
    EXPECT_FALSE(HasDcimFolder(platform::Utf8ToWide(root + "/missing")));
    QDir(QString::fromStdString(root)).removeRecursively();
}

// The fixture builds a dialog over a FakePlayerLink with four recordings, two in each of two
// folders. The second of each pair has flag 0x02, which makes it the locked recording in the
// delete and language tests. The files on disk hold one byte; what the dialog learns about the
// recordings comes from the player's list.
class Dialog : public ::testing::Test {
protected:
    std::string tmp;
    std::unique_ptr<CKESTRADlg> dlg;
    // Not owned: it points into the link that was moved into the dialog, so it must not be used
    // after dlg is reset.
    FP* player = nullptr;
    void SetUp() override {
        tmp = movfix::MakeTempDir("commands");
        // A mount table with one vfat entry at tmp/card, written before SetDriveRoots names it, so
        // the drive checks read this table and the empty sys folder rather than the machine's own.
        std::ofstream(tmp + "/mounts") << "/dev/sdz1 " << tmp << "/card vfat rw 0 0\n";
        QDir().mkpath(QString::fromStdString(tmp + "/sys"));
        platform::SetDriveRoots(tmp + "/mounts", tmp + "/sys");
        auto link = std::make_unique<FP>();
        // Taken before the link is moved into the dialog; afterwards link is null.
        player = link.get();
        for (const char* f : {"100MEDIA", "101MEDIA"})
            for (int i = 0; i < 2; ++i) {
                const std::string p = tmp + "/src/DCIM/" + f + "/REC000" + std::to_string(i) + ".MOV";
                // The folder must exist before the stream below opens the file, since
                // std::ofstream creates no directories.
                QDir().mkpath(QString::fromStdString(tmp + "/src/DCIM/" + f));
                std::ofstream(p) << "x";
                player->all.push_back(FP::Make(QString::fromStdString(p).toStdU16String(), 2024, 5, 1, 10, 0, i * 3, 30, 60,
                                               i == 1 ? 0x02 : 0));
            }
        dlg = std::make_unique<CKESTRADlg>(nullptr, std::move(link), tmp + "/Default_Folder.ini");
        DlgTest::SetScreenSize(*dlg, {1280, 1024});
        dlg->show();
        uitest::Pump(30);
    }
    // The dialog goes first, while the folder it works on and the drive roots still exist. The
    // language and the drive roots are global to the process, so they are put back, or the next
    // test would start with the ones left here.
    void TearDown() override {
        dlg.reset();
        theApp.m_wLangID = 1033;
        platform::SetDriveRoots("", "");
        movfix::RemoveTree(tmp);
    }
    // OpenFolder has to return 1. The helper returns void because gtest's ASSERT macros need that.
    void Open() { ASSERT_EQ(dlg->OpenFolder(QString::fromStdString(tmp + "/src")), 1); }
    // Compares the whole recorded text, arguments included, so "SetSourceType 4" does not count a
    // call with another type. Counting starts at the last clear of player->calls.
    int Count(const std::string& call) { return int(std::count(player->calls.begin(), player->calls.end(), call)); }
};

// Buttons 1116, 1117 and 1118 stand for view modes 0, 1 and 2. Only a real change of mode during
// playback may cost one Pause and one Play.
TEST_F(Dialog, ViewCommandsPauseAroundTheChangeAndTheShownModeDoesNothing) {
    Open();
    struct Case {
        const char* what;
        bool playing;
        int from, button, to;
        int pauses, plays;
    } cases[] = {
        {"same mode, playing", true, 1, 1117, 1, 0, 0},
        {"same mode, paused", false, 2, 1118, 2, 0, 0},
        {"playing: paused, changed, played", true, 1, 1118, 2, 1, 1},
        {"paused stays paused", false, 2, 1117, 1, 0, 0},
        {"large while playing", true, 1, 1116, 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Brings the window to the starting mode first; the calls this causes are dropped by the
        // clear further down.
        dlg->OnViewSizeChange(c.from);
        // OnPlayPause toggles, so it is called only when the player is not yet in the state the
        // case wants.
        if (c.playing && !player->playing) dlg->OnPlayPause();
        if (!c.playing && player->playing) dlg->OnPlayPause();
        player->calls.clear();
        dlg->OnSkinButton(c.button);
        EXPECT_EQ(dlg->m_nViewMode, c.to);
        EXPECT_EQ(Count("Pause"), c.pauses);
        EXPECT_EQ(Count("Play"), c.plays);
        EXPECT_EQ(player->playing, c.playing);
        // The resume flag has to be 0 again in every case, including those where playback was
        // taken up again.
        EXPECT_EQ(dlg->m_bResumeAfterView, 0);
    }
}

TEST_F(Dialog, RunTimeButtons) {
    Open();
    // 1127 lies in the range and does nothing.
    player->calls.clear();
    // Kept to show that the button leaves the view alone, besides sending nothing to the player.
    const int mode = dlg->m_nViewMode;
    dlg->OnSkinButton(1127);
    EXPECT_TRUE(player->calls.empty());
    EXPECT_EQ(dlg->m_nViewMode, mode);
    // Rotate and repeat toggle.
    dlg->OnSkinButton(1125);
    EXPECT_EQ(dlg->m_bRotate, 1);
    dlg->OnSkinButton(1125);
    EXPECT_EQ(dlg->m_bRotate, 0);
    dlg->OnSkinButton(1126);
    EXPECT_EQ(dlg->m_bRepeat, 1);
    // The tooltip names what the next click will do, so with repeat on it offers to switch it off.
    EXPECT_EQ(dlg->Button(1126)->toolTip(), "Off repeat");
    dlg->OnSkinButton(1126);
    EXPECT_EQ(dlg->m_bRepeat, 0);
    // Speed units.
    dlg->OnSkinButton(1119);
    EXPECT_TRUE(dlg->m_GpsReadout.m_bMph);
    dlg->OnSkinButton(1120);
    EXPECT_FALSE(dlg->m_GpsReadout.m_bMph);
    // The G-sensor window on and off (button and menu alike).
    const bool had = dlg->m_pGSensorDlg != nullptr;
    // Whether the window is open at the start is not assumed: the button must flip the state and
    // the menu command must flip it back to the first one.
    dlg->OnSkinButton(1114);
    EXPECT_NE(dlg->m_pGSensorDlg != nullptr, had);
    dlg->OnPaneCommand(CColorCStatic::ID_GSENSOR);
    EXPECT_EQ(dlg->m_pGSensorDlg != nullptr, had);
    // The card check's tooltip says what it does.
    EXPECT_EQ(dlg->Button(1121)->toolTip(), "Check the SD card's file system");
}

TEST_F(Dialog, CardCheckWithoutACardStartsNothing) {
    Open();
    dlg->OnPlayPause();
    ASSERT_TRUE(player->playing);
    // None of these is the mounted card: an empty drive, a plain folder that is not in the mount
    // table, and a path below the mount point tmp/card rather than the mount point itself.
    for (std::u16string drive : {std::u16string(), QString::fromStdString(tmp + "/src").toStdU16String(),
                                 QString::fromStdString(tmp + "/card/DCIM").toStdU16String()}) {
        // Set by hand after OpenFolder, so the command sees this drive and not the one derived
        // from the opened folder.
        dlg->m_strDrive = drive;
        player->calls.clear();
        dlg->OnSkinButton(1121);
        // Paused, and the source is still open: nothing was handed over.
        EXPECT_FALSE(player->playing);
        EXPECT_TRUE(player->open);
        EXPECT_EQ(Count("StopPlay"), 0);
    }
}

TEST_F(Dialog, ToolBoxPausesAndOpensNothing) {
    Open();
    dlg->OnPlayPause();
    ASSERT_TRUE(player->playing);
    QTest::mouseClick(dlg->Button(1014), Qt::LeftButton);
    EXPECT_FALSE(player->playing);
    // Play state 1 is paused or stopped; 0 is playing.
    EXPECT_EQ(dlg->m_nPlayState, 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Starts playback again, so that the menu command has something to pause as the button had.
    dlg->OnPlayPause();
    dlg->OnPaneCommand(CColorCStatic::ID_TOOLBOX);
    EXPECT_FALSE(player->playing);
}

// The delete command asks before the locked recordings of the row shown
// are deleted (ConfirmLockedDelete), once, before its own question; Cancel
// there deletes nothing and leaves no box checked. In repair mode, or with
// only rows checked that hold no locked recording, it does not ask.
TEST_F(Dialog, DeleteAsksBeforeLockedRecordings) {
    Open();
    std::vector<QString> asked;
    std::vector<bool> answers;
    // Stands in for the question box: it records the text and hands out the scripted answers in
    // order. Once they are used up it answers Cancel, so an unexpected question cannot start a
    // deletion.
    DlgTest::Confirm(*dlg) = [&](const QString& t, const QString&) {
        asked.push_back(t);
        const bool a = answers.empty() ? false : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        return a;
    };
    // Used to tell the two questions apart; it is the English text, the language the fixture runs
    // in.
    const QString locked = "Some files are being locked. Be sure to delete them?";
    const std::string shown = tmp + "/src/DCIM/100MEDIA";
    struct Case {
        const char* what;
        std::vector<int> checked;
        uint8_t repair;
        std::vector<bool> answers;
        // Fixes the number of questions as well as their order: {true, false} means two were
        // asked, first the locked one, then the deletion's own. Every script of answers ends in
        // Cancel, so the files survive for the next case.
        std::vector<bool> lockedAsked;  // per question: the locked one
    } cases[] = {
        {"the shown row, locked: Cancel", {0}, 0, {false}, {true}},
        {"OK to the locked, Cancel to the deletion", {0}, 0, {true, false}, {true, false}},
        {"repair mode never asks about locks", {0}, 1, {false}, {false}},
        {"another row without locked recordings", {1}, 0, {false}, {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        asked.clear();
        answers = c.answers;
        dlg->m_bRepairMode = c.repair;
        for (int r = 0; r < dlg->m_FileList->GetItemCount(); ++r)
            dlg->m_FileList->SetCheck(r, std::count(c.checked.begin(), c.checked.end(), r) > 0);
        // Ticked beforehand, so that the check after the click can see it being cleared.
        dlg->SetSelAll(true);
        QTest::mouseClick(dlg->Button(1112), Qt::LeftButton);
        // Fatal, because the loop below indexes lockedAsked by the questions asked.
        ASSERT_EQ(asked.size(), c.lockedAsked.size());
        for (size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(asked[i] == locked, bool(c.lockedAsked[i])) << i;
        // Nothing deleted, nothing left checked.
        EXPECT_TRUE(QDir(QString::fromStdString(shown)).exists());
        for (int r = 0; r < dlg->m_FileList->GetItemCount(); ++r) EXPECT_FALSE(dlg->m_FileList->GetCheck(r)) << r;
        EXPECT_FALSE(dlg->m_chkSelAll->isChecked());
        EXPECT_EQ(dlg->m_bDeleteMode, 0);
    }
    dlg->m_bRepairMode = 0;
    // The rule itself: only the shown row's locked recordings ask.
    asked.clear();
    // With no flag left in the table there is nothing locked, and the function must return true,
    // which lets the deletion go on, without a question.
    for (auto& r : dlg->m_FileTable) r.flags = 0;
    EXPECT_TRUE(dlg->ConfirmLockedDelete());
    EXPECT_TRUE(asked.empty());
}

// The accepted cases hold ASCII letters, digits and the signs - . @ _, and an empty password
// passes too. U+00B2, a superscript two, is there to catch a digit test that knows Unicode, and
// 0x7F to catch one that accepts everything in the ASCII range.
TEST_F(Dialog, PasswordCharacters) {
    struct Case {
        std::u16string pw;
        bool ok;
    } cases[] = {
        {u"abc", true}, {u"A-1.b@c_d", true}, {u"", true}, {u"Z9", true},
        {u"a b", false}, {u"a!b", false}, {u"é", false}, {u"日本", false}, {u"a\tb", false},
        {u"\u00b2", false}, {u"a/b", false}, {std::u16string(1, char16_t(0x7F)), false},
    };
    for (const auto& c : cases) EXPECT_EQ(dlg->CheckPasswordChars(c.pw), c.ok) << QString::fromStdU16String(c.pw).toStdString();
}

TEST_F(Dialog, ClearFileList) {
    Open();
    // The drive and the file choice get values other than the cleared ones, so that the checks
    // below see ClearFileList reset them.
    dlg->m_strDrive = u"/x";
    dlg->m_bFileChoice = 1;
    dlg->ClearFileList();
    EXPECT_TRUE(dlg->m_strDrive.empty());
    EXPECT_EQ(dlg->m_FileList->GetItemCount(), 0);
    EXPECT_EQ(dlg->m_bFileChoice, 0);
    EXPECT_EQ(dlg->m_bStillShown, 0);
}

// A sample put into m_GpsCur must come through painting unchanged, also with the GPS read-out
// switched off.
TEST_F(Dialog, PaintingKeepsTheGpsSample) {
    Open();
    _GpsValEntry s{};
    s.frame = 7;
    s.valid = 1;
    s.latitude = 35.5;
    s.longitude = 139.7;
    s.speed = 40;
    dlg->m_bShowGpsInfo = 0;
    dlg->m_GpsCur = s;
    // repaint draws at once and grab renders the window again into a pixmap, so the paint code
    // runs without waiting for the event loop.
    dlg->repaint();
    dlg->grab();
    uitest::Pump(20);
    const _GpsValEntry after = dlg->m_GpsCur;
    // EXPECT_EQ binds its arguments by reference, so the fields are copied into plain variables
    // first. 35.5 has an exact binary form, which makes plain equality of the doubles sound.
    const int frame = after.frame, valid = after.valid;
    const double lat = after.latitude;
    EXPECT_EQ(frame, 7);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(lat, 35.5);
}

// A language change re-texts the window and builds an open source again
// in the new language: the folder rows, and the remembered row's
// recordings reloaded (their marks in the new language), whatever played.
TEST_F(Dialog, LanguageChangeBuildsTheSourceAgain) {
    Open();
    const QString folders[2] = {"100MEDIA", "101MEDIA"};
    struct Case {
        uint16_t lang;
        int row;         // the row selected before the change
        int passwordOk;  // the drives' test of the last OPEN
    };
    // German, Japanese and English by their Windows language ids. Ending on 1033 shows the way
    // back to English, and the rows and password results vary so that neither decides whether the
    // source is built again.
    for (const Case& c : {Case{1031, 1, 0}, Case{1041, 0, 1}, Case{1033, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << c.lang << " row " << c.row << " password ok " << c.passwordOk);
        dlg->ReloadFolderRow(c.row, true);
        dlg->OnPlayPause();
        ASSERT_TRUE(player->playing);
        dlg->m_bPasswordOk = c.passwordOk;
        player->calls.clear();
        // OnLanguageChanged takes no argument; the new language has to be in theApp before the
        // call.
        theApp.m_wLangID = c.lang;
        dlg->OnLanguageChanged();
        const uint32_t heads[4] = {234, 103, 170, 169};
        for (int h = 0; h < 4; ++h) EXPECT_EQ(dlg->m_FileList->headerItem()->text(h), StrIn(heads[h], c.lang));
        const uint32_t caps[3] = {337, 338, 339};
        for (int i = 0; i < 3; ++i) EXPECT_EQ(dlg->m_stcCaption[i]->text(), StrIn(caps[i], c.lang));
        // Row 0 of the grid holds the headings, which is why the recordings count from 1.
        EXPECT_EQ(dlg->m_pGridModel->index(0, 0).data().toString(), StrIn(103, c.lang));
        EXPECT_EQ(dlg->m_pGridModel->index(0, 1).data().toString(), StrIn(171, c.lang));
        EXPECT_EQ(dlg->Button(1126)->toolTip(), StrIn(150, c.lang));
        EXPECT_EQ(dlg->Button(1121)->toolTip(), StrIn(470, c.lang));
        // The rows again; the remembered one reloaded, its locked recording
        // marked in the new language.
        ASSERT_EQ(dlg->m_FileList->GetItemCount(), 2);
        EXPECT_EQ(dlg->m_FileList->GetSelectedRow(), c.row);
        // The reloaded row carries string 174 after its folder name, the mark for a locked
        // recording. For row 1 that is "101MEDIA" plus the mark, while the other row, not
        // reloaded, reads "100MEDIA" plus a blank.
        EXPECT_EQ(dlg->m_FileList->GetItemText(c.row, 0), folders[c.row] + StrIn(174, c.lang));
        EXPECT_EQ(dlg->m_FileList->GetItemText(1 - c.row, 0), folders[1 - c.row] + " ");
        // At least once, not exactly: listing the source and then reloading the row may each stop
        // the player.
        EXPECT_GE(Count("StopPlay"), 1);
        EXPECT_GE(Count("SetSourceType 4"), 1);
        EXPECT_FALSE(player->playing);
        // The last index counts from 0, so two recordings give 1; the current index counts from 1,
        // so 1 is the first recording.
        EXPECT_EQ(dlg->m_nFileLast, 1);
        EXPECT_EQ(dlg->m_FileIndx_Cur, 1);
        ASSERT_EQ(dlg->m_vecSourcePaths.size(), 2u);
        for (const auto& p : dlg->m_vecSourcePaths)
            EXPECT_TRUE(QString::fromStdU16String(p).contains("/" + folders[c.row] + "/")) << QString::fromStdU16String(p).toStdString();
        // Qt's own buttons follow.
        QMessageBox box(QMessageBox::Question, "", "", QMessageBox::Ok | QMessageBox::Cancel);
        const QString cancel = box.button(QMessageBox::Cancel)->text();
        if (c.lang == 1031) EXPECT_EQ(cancel, "Abbrechen");
        if (c.lang == 1041) EXPECT_EQ(cancel, QString::fromUtf8("キャンセル"));
        if (c.lang == 1033) EXPECT_EQ(cancel, "Cancel");
    }
    // Without a source the change re-texts and loads nothing.
    dlg->ClearSource();
    player->calls.clear();
    theApp.m_wLangID = 1031;
    dlg->OnLanguageChanged();
    EXPECT_EQ(dlg->m_FileList->headerItem()->text(0), StrIn(234, 1031));
    EXPECT_EQ(Count("SetSourceType 4"), 0);
}

// The thumbnail page's services as the page uses them: the companion
// windows step aside while the page is drawn and come back after it; a
// cell puts the grid's cursor on its file (SelectGridRow's rows).
TEST_F(Dialog, PageServices) {
    Open();
    // The window may already be open; the button toggles, so pressing it then would close it.
    if (!dlg->m_pGSensorDlg) dlg->OnSkinButton(1114);
    ASSERT_NE(dlg->m_pGSensorDlg, nullptr);
    struct Spy : QObject {
        int hides = 0, shows = 0;
        // Returning false lets the event go on to the window, so the spy counts without changing
        // what happens.
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Hide) ++hides;
            if (e->type() == QEvent::Show) ++shows;
            return false;
        }
    } spy;
    // Installed only around the page call, so that other showing and hiding of the window is not
    // counted. Without the counts a window that had never stepped aside would look the same at the
    // end.
    dlg->m_pGSensorDlg->installEventFilter(&spy);
    dlg->ShowThumbnailPage(true, false);
    dlg->m_pGSensorDlg->removeEventFilter(&spy);
    EXPECT_EQ(dlg->m_bStillShown, 1);
    EXPECT_GE(spy.hides, 1);
    EXPECT_GE(spy.shows, 1);
    EXPECT_TRUE(dlg->m_pGSensorDlg->isVisible());
    ASSERT_GE(dlg->ThumbnailsOnPage(), 2);
    // Cells count from 0 and grid rows have the headings at 0, so cell 1 is the second recording,
    // in row 2.
    dlg->SelectThumbnailCell(1, true);
    EXPECT_EQ(dlg->m_FileIndx_Cur, 2);
    EXPECT_EQ(dlg->m_Grid->currentIndex().row(), 2);
    EXPECT_TRUE(dlg->m_Grid->selectionModel()->isRowSelected(2, {}));
    // The folder has two recordings, so the table ends at row 2 and the cursor must stay where it
    // was.
    dlg->SelectGridRow(5);  // beyond the table: nothing
    EXPECT_EQ(dlg->m_Grid->currentIndex().row(), 2);
    // The picture covers the whole dialog at its own size; a null window gives a null image.
    const QImage shot = CKESTRADlg::CaptureWindowBitmap(dlg.get());
    EXPECT_EQ(shot.size(), dlg->size());
    EXPECT_TRUE(CKESTRADlg::CaptureWindowBitmap(nullptr).isNull());
}

TEST_F(Dialog, AboutBox) {
    CAboutDlg about(dlg.get());
    // A window title shows no accelerator mark (the system menu's text has one).
    EXPECT_EQ(about.windowTitle(), "About LXR Viewer");
    {
        const uint16_t kept = theApp.m_wLangID;
        theApp.m_wLangID = 1041;
        // The title is taken when the box is constructed, so a new one is made after each change
        // of language.
        CAboutDlg ja(dlg.get());
        EXPECT_EQ(ja.windowTitle(), QString::fromUtf8("LXR Viewer のバージョン情報"));
        theApp.m_wLangID = 1036;
        CAboutDlg fr(dlg.get());
        EXPECT_EQ(fr.windowTitle(), QString::fromUtf8("À propos de LXR Viewer"));
        theApp.m_wLangID = kept;
    }
    EXPECT_EQ(about.Control(1121)->text(), "LXR Viewer Version 1.0.2.0 Release");
    // The form of the compiler's __DATE__: a three-letter month, the day padded with a blank when
    // below ten, and the year.
    EXPECT_TRUE(QRegularExpression("^[A-Z][a-z]{2} [ 123][0-9] [0-9]{4}$").match(BuildDateText()).hasMatch()) << BuildDateText().toStdString();
    EXPECT_TRUE(about.Control(1135)->text().contains(BuildDateText()));
    EXPECT_EQ(about.OkButton()->text(), "Ok");
    // Shown before the visibility checks, because isVisible is false for every child of a window
    // that is not shown, and the checks would then prove nothing.
    about.show();
    EXPECT_FALSE(about.Control(1136)->isVisible());
    EXPECT_FALSE(about.Control(1123)->isVisible());
    EXPECT_FALSE(about.Control(1122)->pixmap().isNull());
    EXPECT_FALSE(dlg->windowIcon().isNull());
    // The About command opens it over the dialog; OK closes it.
    QString seen;
    // Set up before the command, since OnSysCommand returns only after the box has closed. The
    // timer fires inside the box's own event loop, notes its name and clicks the first push button
    // found there.
    QTimer::singleShot(200, [&] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            seen = w->objectName();
            if (auto* ok = w->findChild<QPushButton*>()) ok->click();
        }
    });
    dlg->activateWindow();
    dlg->OnSysCommand(0x10);
    // An empty name here would mean that no modal window was open when the timer fired.
    EXPECT_EQ(seen, "AboutDlg");
}

}  // namespace
