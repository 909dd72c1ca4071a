// The main dialog driven as a user would (offscreen), over a scripted
// player: folder rows, the file table and the grid, transport, player
// notifications, dropped folders and files, the start-up card folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>
#include <QDropEvent>
#include <QTemporaryDir>

#include <fstream>
#include <thread>

#include "app/dlg_test_access.h"
#include "ui/QtTestApp.h"
#include "app/FileTable.h"
#include "app/KESTRADlg.h"
#include "app/SourceFolders.h"
#include "app/SourcegetDlg.h"
#include "controls/BitmapSlider.h"
#include "controls/ColorCStatic.h"
#include "controls/ColorListCtrl.h"
#include "controls/VxSkinButton.h"
#include "app/dlg_fake_player.h"
#include "platform/ddraw.h"
#include "platform/drive.h"
#include "sdk/KENotify.h"

namespace {

using FP = FakePlayerLink;

// ---- file table ------------------------------------------------------------

TEST(FileTable, RecordLayout) {
    // The record has fixed byte positions, some of them odd (63, 67). Padding, reordering or
    // resizing a member would shift them and fail here.
    EXPECT_EQ(offsetof(FileTableRecord, fraction), 32u);
    EXPECT_EQ(offsetof(FileTableRecord, flags), 48u);
    EXPECT_EQ(offsetof(FileTableRecord, noFrames), 58u);
    EXPECT_EQ(offsetof(FileTableRecord, sizeMiB), 60u);
    EXPECT_EQ(offsetof(FileTableRecord, frames), 63u);
    EXPECT_EQ(offsetof(FileTableRecord, fps), 67u);
}

TEST(FileTable, SegmentsAndTimeline) {
    // One row: the entries in play order and the segment number expected for each.
    struct Case {
        const char* what;
        std::vector<FP::Entry> entries;
        std::vector<int> segments;
    };
    // In the lock, repairable and key rows the second file starts exactly where the first ends (60
    // frames at 30 fps are 2 s). Time alone would join them, so it is the one differing property
    // that splits them.
    const Case cases[] = {
        // 61 frames at 30 fps: 2 s and 0.033; the next starts 1 s after the end.
        {"back to back", {FP::Make(u"a", 2024, 5, 1, 10, 0, 0, 30, 61), FP::Make(u"b", 2024, 5, 1, 10, 0, 3, 30, 61)}, {0, 0}},
        {"gap of 4 s", {FP::Make(u"a", 2024, 5, 1, 10, 0, 0, 30, 60), FP::Make(u"b", 2024, 5, 1, 10, 0, 6, 30, 60)}, {0, 1}},
        {"lock changes", {FP::Make(u"a", 2024, 5, 1, 10, 0, 0, 30, 60), FP::Make(u"b", 2024, 5, 1, 10, 0, 2, 30, 60, 2)}, {0, 1}},
        {"repairable", {FP::Make(u"a", 2024, 5, 1, 10, 0, 0, 30, 60), FP::Make(u"b", 2024, 5, 1, 10, 0, 2, 30, 0, 0, 1)}, {0, 1}},
        {"other key", {FP::Make(u"a", 2024, 5, 1, 10, 0, 0, 30, 60), FP::Make(u"b", 2024, 5, 1, 10, 0, 2, 30, 60, 0, 0, 7)}, {0, 1}},
        // A frame rate of 0 gives no duration (and no end to continue from)
        // instead of a division fault.
        {"fps 0", {FP::Make(u"a", 2024, 5, 1, 10, 0, 0, 0, 60), FP::Make(u"b", 2024, 5, 1, 10, 0, 1, 0, 60)}, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FileTableRecord> t;
        for (const auto& e : c.entries) t.push_back(RecordFromEntry(e.bytes));
        // Works in place on the whole list, since a record's segment depends on the record before
        // it.
        LinkSegments(t);
        ASSERT_EQ(t.size(), c.segments.size());
        for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i].segment, c.segments[i]) << i;
        // The last record always closes a segment, so it carries the count of all records.
        EXPECT_EQ(t.back().readCount, int(t.size()));
        // The first record has nothing before it to join, so its timeline place is its real time.
        EXPECT_EQ(t[0].tlStart, t[0].start);
        EXPECT_EQ(t[0].tlEnd, t[0].end);
    }
    // The gapless timeline and the counts: a continued record starts where
    // the one before ended on the timeline, one second later when its own
    // fraction is 0.1 s or more; the record that closes a segment holds the
    // number of records read so far, every other record 0.
    {
        const FP::Entry e[] = {
            FP::Make(u"a", 2024, 5, 1, 10, 0, 0, 30, 61),  // 2 s + 0.033
            FP::Make(u"b", 2024, 5, 1, 10, 0, 3, 30, 61),  // continues; its fraction below 0.1
            FP::Make(u"c", 2024, 5, 1, 10, 0, 6, 30, 75),  // continues; 2.5 s: one second more
            FP::Make(u"d", 2024, 5, 1, 10, 1, 0, 30, 60),  // a new segment
            FP::Make(u"e", 2024, 5, 1, 10, 1, 3, 30, 60),  // continues (1 s gap, no fraction)
        };
        std::vector<FileTableRecord> t;
        for (const auto& x : e) t.push_back(RecordFromEntry(x.bytes));
        LinkSegments(t);
        // Expected times are offsets from the two segment starts, which keeps the table free of
        // absolute time values.
        const int64_t a = t[0].start, d = t[3].start;
        // The third record is the one with the extra second: the second ends at a + 4, and 75
        // frames at 30 fps are 2.5 s, whose fraction 0.5 reaches 0.1, so it starts at a + 5. The
        // fifth really starts at d + 3 but is pulled up to d + 2, where the fourth ended.
        const struct { int segment; int64_t tlStart, tlEnd; int readCount; } want[] = {
            {0, a, a + 2, 0}, {0, a + 2, a + 4, 0}, {0, a + 5, a + 7, 3}, {1, d, d + 2, 0}, {1, d + 2, d + 4, 5},
        };
        for (size_t i = 0; i < t.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(t[i].segment, want[i].segment);
            EXPECT_EQ(t[i].tlStart, want[i].tlStart);
            EXPECT_EQ(t[i].tlEnd, want[i].tlEnd);
            EXPECT_EQ(t[i].readCount, want[i].readCount);
        }
    }
    // Photos (no frames) of one calendar day share a segment; recordings
    // that far apart never do.
    {
        const FP::Entry e[] = {
            FP::Make(u"p1", 2024, 5, 1, 8, 0, 0, 255, 0), FP::Make(u"p2", 2024, 5, 1, 23, 59, 0, 255, 0),
            FP::Make(u"p3", 2024, 5, 2, 0, 1, 0, 255, 0), FP::Make(u"p4", 2024, 5, 2, 12, 0, 0, 255, 0),
        };
        std::vector<FileTableRecord> photos, clips;
        for (const auto& x : e) photos.push_back(RecordFromEntry(x.bytes));
        // Copied before linking, so both runs start from the same unlinked records.
        clips = photos;
        // The flag switches to grouping by calendar day: the first two photos are almost 16 hours
        // apart yet share a segment, while the second and third are two minutes apart across
        // midnight and do not.
        LinkSegments(photos, true);
        LinkSegments(clips, false);
        std::vector<int> ps, cs;
        for (size_t i = 0; i < photos.size(); ++i) {
            ps.push_back(photos[i].segment);
            cs.push_back(clips[i].segment);
        }
        EXPECT_EQ(ps, (std::vector<int>{0, 0, 1, 1}));
        EXPECT_EQ(cs, (std::vector<int>{0, 1, 2, 3}));
        // Each day's last photo closes its segment and holds the running count, 2 and then 4, not
        // the size of its own day.
        EXPECT_EQ(photos[1].readCount, 2);
        EXPECT_EQ(photos[3].readCount, 4);
    }
    std::vector<FileTableRecord> t = {RecordFromEntry(FP::Make(u"a", 2024, 5, 1, 10, 0, 0, 30, 61).bytes)};
    // 61 frames at 30 fps are 2 whole seconds and one frame left over; the end takes the seconds
    // and the fraction keeps the 1/30.
    EXPECT_EQ(t[0].end - t[0].start, 2);
    EXPECT_NEAR(t[0].fraction, 1.0 / 30, 1e-9);
    FileTableRecord z = RecordFromEntry(FP::Make(u"z", 2024, 5, 1, 10, 0, 0, 0, 100).bytes);
    // Without a frame rate the end is 0, not the start time, so such a record can be told from one
    // that has a real end.
    EXPECT_EQ(z.end, 0);
    EXPECT_EQ(z.fraction, 0.0);
}

TEST(FileTable, Texts) {
    EXPECT_EQ(LengthText(0), u"00:00:00");
    // 3725 is 3600 + 120 + 5.
    EXPECT_EQ(LengthText(3725), u"01:02:05");
    // A negative length gives no text rather than a wrong time.
    EXPECT_EQ(LengthText(-1), u"");
    // A size of 0 is shown as 1 MB, so a listed file never appears empty.
    EXPECT_EQ(SizeText(0), u"1 MB");
    EXPECT_EQ(SizeText(42), u"42 MB");
    FileTableRecord a = RecordFromEntry(FP::Make(u"a", 2024, 5, 1, 10, 2, 3, 30, 60, 0, 0, 0, 8).bytes);
    FileTableRecord b = RecordFromEntry(FP::Make(u"b", 2024, 5, 1, 10, 2, 3, 30, 60, 2, 0, 0, 1).bytes);
    // Both records have the same time; flag value 2 on the second shortens the leading blanks from
    // eight to one.
    EXPECT_EQ(GridTimeText(a), u"        10:02:03 ");
    EXPECT_EQ(GridTimeText(b), u" 10:02:03 ");
    // Two differing resolution codes are joined with a plus sign; code 7 below has no name and
    // adds nothing.
    EXPECT_EQ(ResolutionText({&a, &b}), u"Full HD+HD");
    FileTableRecord c = RecordFromEntry(FP::Make(u"c", 2024, 5, 1, 10, 2, 3, 30, 60, 0, 0, 0, 7).bytes);
    EXPECT_EQ(ResolutionText({&c}), u"");
}

// ---- folders ---------------------------------------------------------------

void Touch(const QString& p) {
    // The folders come first because QFile does not create them. An existing file is overwritten
    // with the single byte.
    QDir().mkpath(QFileInfo(p).path());
    QFile f(p);
    f.open(QIODevice::WriteOnly);
    f.write("x");
}

TEST(SourceFolders, CleanUpKeepsDcimAndStaysInside) {
    QTemporaryDir dir;
    const QString card = dir.filePath("card");
    // EMPTY holds only DEEPER, so it becomes empty only once DEEPER is gone. The clean-up has to
    // work from the bottom up to remove both.
    QDir().mkpath(card + "/DCIM/EMPTY/DEEPER");
    QDir().mkpath(card + "/DCIM/EMPTY2");
    QDir().mkpath(card + "/OUTSIDE/EMPTY");
    QDir().mkpath(dir.filePath("elsewhere/EMPTY"));
    Touch(card + "/DCIM/100MEDIA/A.MOV");
    // A link below DCIM to an empty folder outside: neither is removed.
    QFile::link(dir.filePath("elsewhere"), card + "/DCIM/LINK");
    // The three are DEEPER, EMPTY and EMPTY2.
    EXPECT_EQ(sources::RemoveEmptyFolders(card.toStdString() + "/DCIM"), 3);
    EXPECT_TRUE(QDir(card + "/DCIM").exists());
    EXPECT_FALSE(QDir(card + "/DCIM/EMPTY").exists());
    EXPECT_TRUE(QDir(card + "/DCIM/100MEDIA").exists());
    EXPECT_TRUE(QDir(card + "/OUTSIDE/EMPTY").exists());
    EXPECT_TRUE(QDir(dir.filePath("elsewhere/EMPTY")).exists());
    EXPECT_TRUE(QFileInfo(card + "/DCIM/LINK").isSymLink());
    // An empty DCIM itself stays.
    QDir().mkpath(dir.filePath("fresh/DCIM"));
    EXPECT_EQ(sources::RemoveEmptyFolders(dir.filePath("fresh/DCIM").toStdString()), 0);
    EXPECT_TRUE(QDir(dir.filePath("fresh/DCIM")).exists());
}

TEST(SourceFolders, MovAndDcimWithoutCase) {
    QTemporaryDir dir;
    Touch(dir.filePath("Card/dcim/100A/x.mov"));
    Touch(dir.filePath("Card/dcim/100A/Y.MOV"));
    Touch(dir.filePath("Card/dcim/100A/z.avi"));
    Touch(dir.filePath("Card/dcim/200B/readme.txt"));
    // The folder on disk is named in lower case, so an exact match on DCIM would miss it where
    // file names are case-sensitive.
    std::string dcim = sources::FindDcim(dir.filePath("Card").toStdString());
    ASSERT_FALSE(dcim.empty());
    std::vector<std::u16string> folders;
    CSourcegetDlg::CollectMovFolders(QString::fromStdString(dcim).toStdU16String(), folders);
    // 200B holds only a text file and is left out.
    ASSERT_EQ(folders.size(), 1u);
    std::vector<std::u16string> files;
    CSourcegetDlg::CollectMovFiles(folders[0], 0, files);
    // x.mov and Y.MOV count whatever their case; z.avi does not.
    EXPECT_EQ(files.size(), 2u);
    // A recording at any depth below counts; one behind a link does not.
    Touch(dir.filePath("deep/a/b/c/d/REC.Mov"));
    // The name contains .mov but ends in .txt, so it is no recording.
    Touch(dir.filePath("none/a/b/clip.mov.txt"));
    QFile::link(dir.filePath("deep"), dir.filePath("none/link"));
    const struct {
        const char* folder;
        bool has;
    } cases[] = {{"deep", true}, {"deep/a/b/c/d", true}, {"none", false}, {"none/a", false}, {"missing", false}};
    for (const auto& c : cases)
        EXPECT_EQ(sources::FolderHasMovFile(dir.filePath(c.folder).toStdString()), c.has) << c.folder;
}

// ---- the dialog ------------------------------------------------------------

class MainDlg : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Not owned: the dialog holds the link. Valid from Start until the dialog is destroyed, so
    // MakeFolder, which uses it, must come after Start.
    FakePlayerLink* fake = nullptr;
    std::unique_ptr<CKESTRADlg> dlg;

    void SetUp() override {
        qputenv("KE_NO_MESSAGE_BOXES", "1");
        // No removable drives unless a test makes one.
        std::ofstream(dir.filePath("mounts").toStdString()) << "";
        QDir().mkpath(dir.filePath("sys"));
        // Drive lookup reads the test's own files, so drives of the machine running the test
        // cannot change a result.
        platform::SetDriveRoots(dir.filePath("mounts").toStdString(), dir.filePath("sys").toStdString());
    }
    void TearDown() override {
        // The dialog goes first, while the test's drive roots are still in force.
        dlg.reset();
        platform::SetDriveRoots("", "");
    }
    // A folder with n recordings, 62 s apart (separate segments).
    QString MakeFolder(const QString& name, int n) {
        // The index is also the start minute, so n must not exceed 60. Each recording has 300
        // frames at 30 fps, 10 s, and so ends 50 s before the next begins.
        for (int i = 0; i < n; ++i) {
            QString p = dir.filePath(name + QString("/REC%1.MOV").arg(i));
            Touch(p);
            // The file on disk is what the dialog finds; this entry is what lets the fake player
            // admit it. Both are needed, with the same path.
            fake->all.push_back(FP::Make(p.toStdU16String(), 2024, 5, 1, 10, i, 0, 30, 300));
        }
        return dir.filePath(name);
    }
    void Start(QSize screen = {1280, 1024}) {
        auto link = std::make_unique<FakePlayerLink>();
        // Taken before the link is moved into the dialog, after which the local pointer is empty.
        fake = link.get();
        dlg = std::make_unique<CKESTRADlg>(nullptr, std::move(link), dir.filePath("Default_Folder.ini").toStdString());
        // Given after construction but before Show, so the window first appears with the test's
        // screen size and not the machine's.
        DlgTest::SetScreenSize(*dlg, screen);
    }
    void Show() {
        dlg->show();
        uitest::Pump(20);
    }
    void Post(uint32_t id, intptr_t l) {
        // Goes through the dialog's message queue like a real player notification; the pump that
        // follows lets the handler run before the caller checks anything.
        dlg->MessageWindow()->Post({id, 0, l, nullptr});
        uitest::Pump(20);
    }
};

TEST_F(MainDlg, StartsEmptyWithTitleColumnsAndTooltips) {
    Start();
    Show();
    EXPECT_EQ(dlg->windowTitle(), "LXRViewer");
    EXPECT_EQ(dlg->m_nFileLast, -1);
    EXPECT_EQ(dlg->m_pGridModel->rowCount(), 1);  // the header row only
    EXPECT_EQ(dlg->m_FileList->headerItem()->text(0), "Folder Name");
    EXPECT_EQ(dlg->m_FileList->headerItem()->text(3), "Estimated Size");
    EXPECT_EQ(dlg->Button(1117)->toolTip(), "medium size display");
    EXPECT_EQ(dlg->Button(1002)->toolTip(), "Pause");  // m_nPlayState 0 at start
    EXPECT_FALSE(dlg->Button(1002)->isEnabled());
    EXPECT_TRUE(dlg->Button(32786)->isEnabled());
    EXPECT_EQ(dlg->m_nViewMode, 1);
    EXPECT_TRUE(dlg->Button(1117)->isVisibleTo(dlg.get()));
}

TEST_F(MainDlg, SmallScreenStartsInModeTwo) {
    Start({1024, 768});
    Show();
    EXPECT_EQ(dlg->m_bSmallScreen, 1);
    EXPECT_EQ(dlg->m_nViewMode, 2);
    EXPECT_EQ(dlg->m_Layout.Profile()->start.height(), 736);
    // The three view size buttons are hidden on a small screen.
    for (int id : {1116, 1117, 1118}) EXPECT_FALSE(dlg->Button(id)->isVisibleTo(dlg.get())) << id;
    EXPECT_EQ(dlg->m_VideoWnd[0]->geometry(), QRect(8, 38, 640, 360));
}

TEST_F(MainDlg, OpenFolderFillsListAndGridAndShowsFirstFile) {
    Start();
    Show();
    QString f = MakeFolder("100MEDIA", 3);
    // The result is 1 for a folder with recordings and 0 for one without.
    EXPECT_EQ(dlg->OpenFolder(f), 1);
    EXPECT_EQ(dlg->m_FileList->GetItemCount(), 1);
    EXPECT_EQ(dlg->m_FileList->GetItemText(0, 0), "100MEDIA ");
    EXPECT_EQ(dlg->m_FileList->GetItemText(0, 1), "10:00:00");
    EXPECT_EQ(dlg->m_FileList->GetItemText(0, 2), "00:00:30");  // 3 x 10 s
    EXPECT_EQ(dlg->m_FileList->GetItemText(0, 3), "30 MB");
    // Index of the last file, counted from 0: three files give 2, and -1 means no source. The grid
    // has one row more than there are files because row 0 is the header.
    EXPECT_EQ(dlg->m_nFileLast, 2);
    EXPECT_EQ(dlg->m_pGridModel->rowCount(), 4);
    EXPECT_EQ(dlg->m_pGridModel->index(2, 0).data().toString(), "        10:01:00 ");
    EXPECT_EQ(dlg->m_pGridModel->index(0, 1).data().toString(), "Resolution");
    // The dialog counts the current file from 1, matching its grid row, while the player's index
    // starts at 0; the same file is 1 here and 0 below.
    EXPECT_EQ(dlg->m_FileIndx_Cur, 1);
    EXPECT_EQ(fake->selected, 0);  // stopped at the first frame of the first file
    EXPECT_EQ(dlg->m_nPlayState, 1);
    EXPECT_EQ(dlg->Button(1002)->toolTip(), "Play");
    EXPECT_TRUE(dlg->Button(1002)->isEnabled());
    EXPECT_EQ(dlg->m_strStatus, u"Working");
}

TEST_F(MainDlg, TransportIsMutedAndSpeedStaysInRange) {
    Start();
    Show();
    dlg->OpenFolder(MakeFolder("100MEDIA", 2));
    // Opening the folder has already recorded calls; without this the search below could find one
    // of those.
    fake->calls.clear();
    dlg->Button(1002)->click();  // PLAY
    ASSERT_TRUE(fake->playing);
    ASSERT_GE(fake->calls.size(), 3u);
    auto play = std::find(fake->calls.begin(), fake->calls.end(), "Play");
    ASSERT_NE(play, fake->calls.end());
    // The search covers only the calls before Play and returns play itself when nothing is found,
    // so this fails unless the sound was off first.
    EXPECT_NE(std::find(fake->calls.begin(), play, "SetVolume 0"), play);
    // The very next call after Play restores the volume.
    EXPECT_EQ(*(play + 1), "SetVolume 10");
    EXPECT_EQ(dlg->m_nPlayState, 0);
    EXPECT_EQ(dlg->Button(1002)->toolTip(), "Pause");
    // Starting from 4, six clicks would reach 10, but the speed stops at 8. The twelve SLOW clicks
    // would then go to -4 and stop at 0.
    for (int i = 0; i < 6; ++i) dlg->Button(1096)->click();  // FAST
    EXPECT_EQ(fake->speed, 8);
    for (int i = 0; i < 12; ++i) dlg->Button(1095)->click();  // SLOW
    EXPECT_EQ(fake->speed, 0);
    dlg->Button(1002)->click();  // PAUSE
    EXPECT_FALSE(fake->playing);
    dlg->Button(1096)->click();  // no FAST while paused
    EXPECT_EQ(fake->speed, 0);
    dlg->Button(1001)->click();  // STOP
    // Stopping puts the speed back to its starting value of 4.
    EXPECT_EQ(fake->speed, 4);
    EXPECT_EQ(dlg->m_nPlayState, 1);
}

TEST_F(MainDlg, PlayerNotifications) {
    Start();
    Show();
    dlg->OpenFolder(MakeFolder("100MEDIA", 3));
    dlg->Button(1002)->click();
    Post(WM_KE_FILE_LENGTH, 300);
    Post(WM_KE_PLAY_POSITION, 0);
    // 300 frames are numbered 0 to 299, so the slider's maximum is one less than the length. The
    // range is checked only after both the length and a position have arrived.
    EXPECT_EQ(dlg->m_sliderPos->m_nMax, 299);
    Post(WM_KE_PLAY_TIME, 120);
    EXPECT_EQ(dlg->m_sliderPos->GetPos(), 120);
    // The message carries an index from 0, so 1 means the second file, which the dialog and the
    // grid call 2.
    Post(WM_KE_PLAY_NEXT, 1);
    EXPECT_EQ(dlg->m_FileIndx_Cur, 2);
    EXPECT_EQ(dlg->m_Grid->currentIndex().row(), 2);
    Post(WM_KE_PLAY_NEXT, 3);  // past the end wraps
    // Index 3 is past the third and last file, so the dialog returns to the first.
    EXPECT_EQ(dlg->m_FileIndx_Cur, 1);
    Post(WM_KE_FILE_LENGTH, 1);
    Post(WM_KE_PLAY_POSITION, 0);
    // A single frame leaves a range of 0 to 0, which the slider has to accept.
    EXPECT_EQ(dlg->m_sliderPos->m_nMax, 0);
    Post(WM_KE_PLAY_END, 0);
    EXPECT_EQ(dlg->m_nPlayState, 1);
    EXPECT_EQ(dlg->m_sliderPos->GetPos(), 0);
    EXPECT_EQ(fake->speed, 4);
    // A late "next file" after the source is gone changes nothing.
    dlg->ClearSource();
    Post(WM_KE_PLAY_NEXT, 2);
    // 0 means no current file, as files count from 1.
    EXPECT_EQ(dlg->m_FileIndx_Cur, 0);
    // Card loss leaves the window without a source.
    dlg->OpenFolder(dir.filePath("100MEDIA"));
    Post(WM_KE_CARD_LOST, 0);
    EXPECT_EQ(dlg->m_nFileLast, -1);
    EXPECT_EQ(dlg->m_FileList->GetItemCount(), 0);
    EXPECT_TRUE(dlg->Button(32786)->isEnabled());
}

TEST_F(MainDlg, GridClickSelectsFileAndStopsAtFirstFrame) {
    Start();
    Show();
    dlg->OpenFolder(MakeFolder("100MEDIA", 3));
    // Takes a grid row, which for files is the file number from 1; row 3 is therefore index 2 for
    // the player.
    dlg->OnLButtonDownGrid(3);
    EXPECT_EQ(dlg->m_FileIndx_Cur, 3);
    EXPECT_EQ(fake->selected, 2);
    EXPECT_EQ(dlg->m_nGridStepDir, 3);
    EXPECT_EQ(dlg->m_nGridStepDist, 2);
    dlg->OnLButtonDownGrid(0);   // the header row
    dlg->OnLButtonDownGrid(99);  // below the last file
    // Neither click outside the file rows moved the selection.
    EXPECT_EQ(dlg->m_FileIndx_Cur, 3);
    dlg->OnLDButtonDownGrid(1);  // double-click plays
    EXPECT_TRUE(fake->playing);
}

TEST_F(MainDlg, DroppedFoldersAndFiles) {
    Start();
    Show();
    QString a = MakeFolder("A", 2), b = MakeFolder("B", 1), c = MakeFolder("C", 1);
    dlg->OnDropPaths({a, b, c});  // three folders: only the first opens
    // The folder with two recordings is dropped first, so the last index of 1 below can only come
    // from it.
    EXPECT_EQ(dlg->m_FileList->GetItemCount(), 1);
    EXPECT_EQ(dlg->m_FileList->GetItemText(0, 0), "A ");
    EXPECT_EQ(dlg->m_nFileLast, 1);
    dlg->OnDropPaths({dir.filePath("B/REC0.MOV")});  // one file: one row, no name
    EXPECT_EQ(dlg->m_FileList->GetItemCount(), 1);
    EXPECT_EQ(dlg->m_FileList->GetItemText(0, 0), " ");
    EXPECT_EQ(dlg->m_nFileLast, 0);
    // The single file from the drop before is still open here, so this also shows that a refused
    // drop clears the old source.
    dlg->OnDropPaths({a, dir.filePath("B/REC0.MOV")});  // mixed: no source
    EXPECT_EQ(dlg->m_nFileLast, -1);
    EXPECT_EQ(dlg->m_FileList->GetItemCount(), 0);
}

TEST_F(MainDlg, AFolderDroppedOnTheWindowOpens) {
    Start();
    Show();
    QString a = MakeFolder("Dropped", 2);
    // Both events only point to this data, so it must outlive them.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(a)});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.get(), &enter);
    // Qt delivers a real drop only after the enter was accepted; the test sends both itself and so
    // has to check this separately.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.get(), &drop);
    EXPECT_EQ(dlg->m_FileList->GetItemText(0, 0), "Dropped ");
    EXPECT_EQ(dlg->m_nFileLast, 1);
}

TEST_F(MainDlg, FolderWithoutRecordingsLeavesNoSource) {
    Start();
    Show();
    QDir().mkpath(dir.filePath("nothing"));
    EXPECT_EQ(dlg->OpenFolder(dir.filePath("nothing")), 0);
    EXPECT_EQ(dlg->m_nFileLast, -1);
}

TEST_F(MainDlg, StartupOpensFirstCardDcimFolders) {
    // A fake removable card: mount table and block devices under the test folder.
    const QString card = dir.filePath("card");
    // The card is made of plain files: a device node, a partition entry below its disk, the disk's
    // removable flag set to 1, and a mount line tying the device to the card folder.
    Touch(dir.filePath("dev/sdz1"));
    QDir().mkpath(dir.filePath("sys/sdz/sdz1"));
    std::ofstream(dir.filePath("sys/sdz/sdz1/partition").toStdString()) << "1\n";
    std::ofstream(dir.filePath("sys/sdz/removable").toStdString()) << "1\n";
    // Replaces the empty table from SetUp. It must be in place before the window is shown, as
    // start-up looks for the card.
    std::ofstream(dir.filePath("mounts").toStdString())
        << dir.filePath("dev/sdz1").toStdString() << " " << card.toStdString() << " vfat rw 0 0\n";
    QDir().mkpath(card + "/DCIM/EMPTY");
    Start();
    // Made after Start, because the player has to exist, and before Show, because the card is read
    // then.
    MakeFolder("card/DCIM/100MEDIA", 2);
    MakeFolder("card/DCIM/101MEDIA", 1);
    Show();
    // The card is opened once the window is on the screen.
    uitest::PumpUntil([&] { return dlg->m_nFileLast >= 0; }, 5000);
    EXPECT_EQ(dlg->m_FileList->GetItemCount(), 2);
    EXPECT_EQ(dlg->m_FileList->GetItemText(1, 0), "101MEDIA ");
    // Both folders are listed, but only the first one's files are loaded; the second waits for a
    // click on its row.
    EXPECT_EQ(dlg->m_nFileLast, 1);  // the first folder's two recordings
    EXPECT_EQ(dlg->m_cSourceKind, 'L');
    // Opening the card also removes empty folders below DCIM, but never DCIM itself.
    EXPECT_FALSE(QDir(card + "/DCIM/EMPTY").exists());
    EXPECT_TRUE(QDir(card + "/DCIM").exists());
    // A click on the second row loads its recordings.
    dlg->OnListClick(1);
    EXPECT_EQ(dlg->m_nFileLast, 0);
}

// The map choice goes back to the file as the dialog holds it: a value
// outside 0 and 1 in the file is not taken at start (the choice stays 0 and
// is written so), the ToolBox's choice of the second map is written as 1;
// the user's own lines stay.
TEST_F(MainDlg, MapChoiceIsWrittenAsTheDialogHoldsIt) {
    const std::string ini = dir.filePath("Default_Folder.ini").toStdString();
    // Reads the file afresh at each call, so it shows what the latest dialog left behind.
    auto text = [&] {
        std::ifstream in(ini);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    std::ofstream(ini) << "; user comment\r\n[GoogleMap]\r\nSelect=2\r\n";
    Start();
    Show();
    EXPECT_EQ(dlg->m_nMapSelect, 0);
    // Settings are written when the dialog is destroyed, so the file may be checked only after
    // this.
    dlg.reset();
    EXPECT_NE(text().find("Select=0"), std::string::npos) << text();
    EXPECT_EQ(text().find("Select=2"), std::string::npos);
    EXPECT_NE(text().find("; user comment"), std::string::npos);
    // A second dialog over the same file, and with it a new fake player.
    Start();
    Show();
    dlg->SetMapSelect(1);
    dlg.reset();
    EXPECT_NE(text().find("Select=1"), std::string::npos) << text();
}

TEST_F(MainDlg, EnterDoesNotCloseSettingsWrittenAtTheEnd) {
    Start();
    Show();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.get(), &enter);
    // A plain QDialog may take Return as accepting and close.
    EXPECT_TRUE(dlg->isVisible());
    // Destroying the dialog writes the settings, with no close by the user needed.
    dlg.reset();
    std::ifstream in(dir.filePath("Default_Folder.ini").toStdString());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[GSensor]"), std::string::npos);
    EXPECT_NE(text.find("Enable=1"), std::string::npos);
    EXPECT_NE(text.find("LanguageID="), std::string::npos);
}

}  // namespace

// ---- video pane -------------------------------------------------------------

namespace pane_test {

// What the video output does: a blit through a primary surface clipped to
// the pane's window, in screen coordinates.
void BlitColour(platform::Window* paneWindow, uint32_t xrgb, const platform::DDRect& screenDst) {
    // Declared first and so destroyed last, after the surfaces it made. A failed ASSERT leaves
    // only this helper; the calling test carries on.
    std::unique_ptr<platform::DirectDraw> dd;
    ASSERT_EQ(platform::DirectDraw::Create(nullptr, false, &dd), platform::DD_OK);
    platform::DDSurfaceDesc pd;
    pd.caps = platform::DDSCAPS_PRIMARYSURFACE;
    std::unique_ptr<platform::DDSurface> primary, pic;
    ASSERT_EQ(dd->CreateSurface(pd, &primary), platform::DD_OK);
    std::shared_ptr<platform::DDClipper> clip;
    ASSERT_EQ(dd->CreateClipper(&clip), platform::DD_OK);
    // The clipper ties the primary surface to the pane's window, and this is how a blit in screen
    // coordinates finds its pane.
    clip->SetWindow(paneWindow);
    primary->SetClipper(clip);
    platform::DDSurfaceDesc od;
    // The picture is only 64 by 36 and is stretched to the target, so the blit covers scaling too.
    od.hasSize = true;
    od.width = 64;
    od.height = 36;
    od.hasPixelFormat = true;
    od.format = platform::DDPixelFormat::XRGB32;
    od.caps = platform::DDSCAPS_OFFSCREENPLAIN;
    ASSERT_EQ(dd->CreateSurface(od, &pic), platform::DD_OK);
    ASSERT_EQ(pic->ColorFill(xrgb), platform::DD_OK);
    ASSERT_EQ(primary->Blt(&screenDst, pic.get(), nullptr, 0), platform::DD_OK);
}

}  // namespace pane_test

TEST_F(MainDlg, VideoPanesAreTheControllerWindowsAndShowWhatTheOutputDraws) {
    Start();
    Show();
    CColorCStatic* pane = dlg->m_VideoWnd[0];
    ASSERT_NE(fake->pane0, nullptr);
    // The fake kept the two windows it got in Create; they must be the panes' own, or the player
    // would draw elsewhere.
    EXPECT_EQ(fake->pane0, pane->PaneWindow());
    EXPECT_EQ(fake->pane1, dlg->m_VideoWnd[1]->PaneWindow());
    auto vp = platform::FindVideoPane(fake->pane0);
    ASSERT_TRUE(vp);
    // Reads the widget anew at each call and compares its client area on the screen with what the
    // registry holds, so one check serves before and after each change.
    auto expectGeometry = [&] {
        const QRect c = pane->ClientRect();
        const QPoint g = pane->mapToGlobal(c.topLeft());
        platform::PaneGeometry pg = vp->Geometry();
        EXPECT_EQ(pg.left, g.x());
        EXPECT_EQ(pg.top, g.y());
        EXPECT_EQ(pg.width, c.width());
        EXPECT_EQ(pg.height, c.height());
        EXPECT_EQ(vp->Snapshot().size(), c.size());
    };
    expectGeometry();
    // The window moves: the pane's screen place follows.
    const QPoint before = pane->mapToGlobal(QPoint(0, 0));
    dlg->move(dlg->pos() + QPoint(37, 21));
    uitest::Pump(20);
    // Makes sure the move really took place; otherwise the check after it would prove nothing.
    ASSERT_NE(pane->mapToGlobal(QPoint(0, 0)), before);
    expectGeometry();
    // The view size changes: so does the window image.
    const QSize oldSize = pane->ClientSize();
    dlg->OnViewSizeChange(2);
    uitest::Pump(20);
    // Likewise for the size: an unchanged pane would pass without testing anything.
    ASSERT_NE(pane->ClientSize(), oldSize);
    expectGeometry();

    dlg->OpenFolder(MakeFolder("100MEDIA", 2));
    uitest::Pump(20);
    // Opening a folder alone draws no frame, so the video seen later can only come from the blit.
    EXPECT_FALSE(pane->HasVideo());

    // A frame drawn from another thread reaches the screen through a
    // repaint on the GUI thread.
    platform::PaneGeometry g = vp->Geometry();
    std::thread presenter([&] {
        pane_test::BlitColour(fake->pane0, 0x00FF8000u, {g.left, g.top, g.left + g.width, g.top + g.height});
    });
    // The blit has finished before events are pumped, so the frame is complete when the GUI thread
    // repaints.
    presenter.join();
    uitest::Pump(20);
    EXPECT_TRUE(pane->HasVideo());
    QImage shot = pane->grab().toImage();
    const QRect c = pane->ClientRect();
    // The centre and two points 3 pixels inside opposite corners show that the colour fills the
    // client area and not just a part. The mask drops the alpha byte.
    for (QPoint pt : {c.center(), c.topLeft() + QPoint(3, 3), c.bottomRight() - QPoint(3, 3)})
        EXPECT_EQ(shot.pixel(pt) & 0xFFFFFF, 0xFF8000u) << pt.x() << "," << pt.y();
    // The pane's border is its own.
    EXPECT_NE(shot.pixel(0, 0) & 0xFFFFFF, 0xFF8000u);

    // A cleared source gives the pane its background back.
    dlg->ClearSource();
    uitest::Pump(20);
    EXPECT_FALSE(pane->HasVideo());
    shot = pane->grab().toImage();
    EXPECT_NE(shot.pixel(c.center()) & 0xFFFFFF, 0xFF8000u);
    // A point near the corner is checked as well as the centre, so a partly erased picture fails.
    EXPECT_NE(shot.pixel(c.bottomRight() - QPoint(3, 3)) & 0xFFFFFF, 0xFF8000u);
}

TEST_F(MainDlg, PaneIsGoneFromTheRegistryWithTheDialog) {
    Start();
    Show();
    platform::Window* w = dlg->m_VideoWnd[0]->PaneWindow();
    // Checked while the dialog lives, so the later absence means removal and not that the pane was
    // never registered.
    ASSERT_TRUE(platform::FindVideoPane(w));
    dlg.reset();
    // The window is gone by now; the pointer serves only as a key for the lookup and must not be
    // followed.
    EXPECT_FALSE(platform::FindVideoPane(w));
}
