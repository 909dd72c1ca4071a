// The ToolBox and the backup dialog on an X server of their own (xcb), used
// as a person would: every click and key comes from xdotool at the widget's
// place on the screen, message boxes are real and answered by clicks. The
// main window runs over a scripted player with real recording files; its
// TOOLBOX, BACKUP and DELETE buttons open the dialogs as in the program.
// Screenshots go to the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <functional>

#include "app/dlg_test_access.h"
#include "toolbox/format_test_access.h"
#include "app/KESTRADlg.h"
#include "app/dlg_fake_player.h"
#include "app/ListImages.h"
#include "controls/ColorListCtrl.h"
#include "controls/TextProgressCtrl.h"
#include "controls/VxSkinButton.h"
#include "fixtures/mov_builder.h"
#include "platform/drive.h"
#include "platform/langstring.h"
#include "sdk/KENotify.h"
#include "tools/BackUpDlg.h"
#include "tools/BtnListCtrl.h"
#include "tools/FormatDlg.h"
#include "tools/PwdDlg.h"
#include "tools/ToolMessages.h"
#include "toolbox/speed_image.h"
#include "ui/QtTestApp.h"

// The tests drive the dialogs from inside their own modal loops: a test hands a list of steps to a
// timer, clicks a button of the main window and pumps events until the steps are through. The
// steps find the dialog as the active modal window, click it through screen coordinates and read
// its widgets. The fixture gives each test a temporary folder with four small recordings, a player
// link that knows them and a main window opened on that folder. Results are checked partly in the
// steps and partly after them, in the main window's members, the files on disk or the calls the
// player received. The steps must be armed before the click that opens the first dialog, because
// that dialog's loop keeps control until it closes.
KE_QT_TEST_APP();

namespace {

using namespace LayoutIds;

// Uses the current folder when KE_BUILD_DIR is unset. Creating the folder on each call does no
// harm, as mkpath also succeeds when the path exists.
std::string ShotDir() {
    const char* b = std::getenv("KE_BUILD_DIR");
    std::string d = std::string(b ? b : ".") + "/screenshots";
    QDir().mkpath(QString::fromStdString(d));
    return d;
}
// Pumps first so that pending paints reach the screen. Window id 0 grabs the whole desktop, so
// drop-downs and message boxes above the dialog are in the picture too.
void ScreenShot(const char* name) {
    uitest::Pump(80);
    if (QScreen* s = QGuiApplication::primaryScreen())
        s->grabWindow(0).save(QString::fromStdString(ShotDir() + "/toolbox_" + name + ".png"));
}
bool HaveX() { return QGuiApplication::platformName() == "xcb"; }

// Each argument is an element of its own, so typed text and paths need no shell quoting.
void Xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    movfix::Run(argv);
}
// Takes global screen coordinates. --sync holds xdotool back until the pointer has moved, so the
// press lands on the new place; the pumps let the application handle the motion before the click
// and the click before the caller reads its effect.
void ClickAt(QPoint g) {
    Xdo({"mousemove", "--sync", std::to_string(g.x()), std::to_string(g.y())});
    uitest::Pump(30);
    Xdo({"click", "1"});
    uitest::Pump(60);
}
// A negative x in the point stands for the centre of the widget; other points are in the widget's
// own coordinates. The assertion leaves only this helper on a null widget, and the calling step
// goes on. As the click is pumped here, do not use it for a button that opens a modal dialog: the
// pump would sit in that dialog's loop.
void ClickOn(QWidget* w, QPoint at = QPoint(-1, -1)) {
    ASSERT_NE(w, nullptr);
    if (at.x() < 0) at = w->rect().center();
    ClickAt(w->mapToGlobal(at));
}
// A click whose effect (often a modal dialog with its own event loop) runs
// only after the caller has returned to the event loop.
void ClickNoWait(QWidget* w, QPoint at = QPoint(-1, -1)) {
    // A null widget gives no click at all, so the dialog expected next does not appear and the
    // step waiting for it runs out of tries.
    if (!w) return;
    if (at.x() < 0) at = w->rect().center();
    const QPoint g = w->mapToGlobal(at);
    Xdo({"mousemove", "--sync", std::to_string(g.x()), std::to_string(g.y())});
    Xdo({"click", "1"});
}
void Key(const char* key) {
    Xdo({"key", key});
    uitest::Pump(40);
}
// The 40 ms between the keystrokes let the widget take in the text character by character, as from
// a keyboard.
void Type(const std::string& text) {
    Xdo({"type", "--delay", "40", text});
    uitest::Pump(60);
}

// Runs the steps in turn, each every 40 ms until it returns true, on the
// event loop (also inside the dialogs' own loops). A step never waits for a
// dialog it opens: it clicks without waiting as its last act.
void Steps(std::vector<std::function<bool()>> steps, bool* finished) {
    // The timer and the two shared counters outlive this call, which returns before the first step
    // has run. Steps may pump events: Qt does not fire a timer again while its own timeout handler
    // is still running, so no step is entered twice. For the same reason a step that stayed inside
    // a dialog's loop would stop all later steps.
    auto* t = new QTimer;
    auto at = std::make_shared<size_t>(0);
    auto tries = std::make_shared<int>(0);
    QObject::connect(t, &QTimer::timeout, t, [t, at, tries, finished, steps = std::move(steps)] {
        // A step that returns false is called again at the next tick, so its code up to that
        // return must be repeatable. Steps therefore look for their dialog first and act only once
        // it is visible.
        if (*at < steps.size() && steps[*at]()) {
            ++*at;
            *tries = 0;
        }
        // 3000 tries of 40 ms give one step about two minutes; the count starts anew after each
        // success. When a step runs out, finished stays false and the caller's own wait fails the
        // test.
        if (*at >= steps.size() || ++*tries >= 3000) {
            *finished = *at >= steps.size();
            // deleteLater, because the timer cannot be destroyed inside its own signal; the step
            // list goes with it.
            t->stop();
            t->deleteLater();
        }
    });
    t->start(40);
}

// Null when no modal window is open or when the active one is of another type, so a step can poll
// with it while one dialog gives way to the next.
template <class T>
T* Modal() {
    return qobject_cast<T*>(QApplication::activeModalWidget());
}

// Clicks the button of a message box with the given role.
void ClickBoxButton(QMessageBox* box, QMessageBox::StandardButton which) {
    // button() returns null when the box lacks that standard button; the box then stays open.
    if (QAbstractButton* b = box->button(which)) ClickNoWait(b);
}

// The check box of a row of the backup dialog's list, clicked.
void ClickRowCheck(CBackUpDlg* d, int row) {
    QTableWidget* list = d->m_listRec;
    // The item's rectangle is in viewport coordinates, hence the click on the viewport and not on
    // the table. The check mark sits at the left edge of column 0, and 12 pixels in hits it at
    // half the row's height.
    const QRect r = list->visualItemRect(list->item(row, 0));
    ClickOn(list->viewport(), QPoint(r.left() + 12, r.center().y()));
}

// The library's unlock job, scripted: the items' recordings lose their lock
// flags and the job's end is posted to the window.
class XPlayer : public FakePlayerLink {
public:
    // Set once the main window exists; while it is null the unlock still clears the flags but
    // reports no end.
    platform::Window* notify = nullptr;
    std::vector<JobGroupItem> unlocked;
    bool UnlockByGroup(const JobGroupItem* items, int n) override {
        // Keeps a copy of the groups so that a test can check how the chosen rows were put
        // together.
        unlocked.assign(items, items + n);
        // A group covers count entries of list from firstIndex on. The entry is looked up in all
        // by its path, since the two lists need not share their indices. The flags are cleared
        // before the message goes out, so a reload it triggers finds the new state.
        for (int i = 0; i < n; ++i)
            for (int k = items[i].firstIndex; k < items[i].firstIndex + items[i].count; ++k)
                for (auto& e : all)
                    if (k >= 0 && size_t(k) < list.size() && e.path == list[size_t(k)].path) e.bytes[22] = 0;
        if (notify) notify->Post(platform::Message{WM_KE_JOB_DONE, 0, 0, nullptr});
        return true;
    }
};

// Restores in TearDown the process-wide settings that SetUp and the tests change: drive roots,
// drive lister, message hook and interface language.
class ToolBoxX : public ::testing::Test {
protected:
    std::string tmp;
    std::unique_ptr<CKESTRADlg> main;
    // Points into the link that the main window owns, so it is valid only until main is reset.
    XPlayer* player = nullptr;
    std::vector<uint32_t> messages;

    void SetUp() override {
        // TearDown runs after a skip as well, with main null and tmp still empty.
        if (!HaveX()) GTEST_SKIP() << "no X server";
        tmp = movfix::MakeTempDir("toolbox_x");
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(tmp + "/xdg"));
        std::ofstream(tmp + "/mounts") << "";
        QDir().mkpath(QString::fromStdString(tmp + "/sys"));
        platform::SetDriveRoots(tmp + "/mounts", tmp + "/sys");
        // 1033 is US English; the tests that compare English captions rely on it.
        platform::SetUiLangId(1033);
        // Real boxes: the hook only notes which ones came.
        SetToolMessageHook([this](uint32_t id, const QString&) {
            messages.push_back(id);
            return QMessageBox::NoButton;
        });
        // The raw pointer is taken before the link is moved into the main window.
        auto link = std::make_unique<XPlayer>();
        player = link.get();
        QDir().mkpath(QString::fromStdString(tmp + "/src/DCIM/100MEDIA"));
        // Recording i starts at 10:0i and has a size of 5 + i MB, so the rows can be told apart:
        // REC0001.MOV has 6 MB.
        for (int i = 0; i < 4; ++i) {
            const std::string p = tmp + "/src/DCIM/100MEDIA/REC000" + std::to_string(i) + ".MOV";
            std::ofstream(p) << "recording " << i;
            player->all.push_back(FakePlayerLink::Make(QString::fromStdString(p).toStdU16String(), 2024, 5, 1, 10, i, 0,
                                                       30, 60, 0, 0, 0, 1, uint16_t(5 + i)));
        }
        main = std::make_unique<CKESTRADlg>(nullptr, std::move(link), tmp + "/Default_Folder.ini");
        // Answers the network question with no, so the tests do not depend on the machine's
        // connection.
        DlgTest::NetworkUp(*main) = [] { return false; };
        // Both hooks run the real dialogs modally, so the click on the main window's button
        // returns only after the dialog has closed.
        main->m_fnRunBackupDialog = [this] { RunBackupDialog(*main); };
        main->m_fnRunToolBox = [this] {
            CFormatDlg box(main.get());
            box.DoModal();
        };
        player->notify = main->MessageWindow();
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
        uitest::Pump(100);
        ASSERT_EQ(main->OpenFolder(QString::fromStdString(tmp + "/src")), 1);
        uitest::Pump(100);
    }
    void TearDown() override {
        // The window goes first, while the hook and the drive settings it may use still stand. The
        // hook captures the fixture and has to be cleared before the fixture ends.
        main.reset();
        SetToolMessageHook(nullptr);
        CFormatDlg::TestAccess::SetDriveLister(nullptr);
        platform::SetDriveRoots("", "");
        platform::SetUiLangId(1033);
        // The check keeps an empty path away from the tree removal after a skipped SetUp.
        if (!tmp.empty()) movfix::RemoveTree(tmp);
    }
    bool Said(uint32_t id) const { return std::find(messages.begin(), messages.end(), id) != messages.end(); }
};

TEST_F(ToolBoxX, ToolBoxControlsDoWhatTheySay) {
    // Receives the bytes at the end of the image, to be compared once the speed test has run.
    std::vector<uint8_t> tail;
    const std::string img = speedimg::Make(QString::fromStdString(tmp + "/card.img"), &tail);
    ASSERT_FALSE(img.empty());
    // The ToolBox sees the image file as its one drive, so no real drive of the machine is
    // touched.
    CFormatDlg::TestAccess::SetDriveLister([img] { return std::vector<std::string>{img}; });
    main->m_bMarkAuto = 0;
    const QString openTip = main->Control(kOpen)->toolTip();

    CFormatDlg* box = nullptr;
    bool thresholds = false, progressMoved = false, finished = false;
    QString result;
    int lastProgress = -1;
    Steps({
        [&] {
            box = Modal<CFormatDlg>();
            if (!box || !box->isVisible()) return false;
            ScreenShot("opened");
            EXPECT_EQ(box->windowTitle(), QStringLiteral("ToolBox"));
            EXPECT_EQ(box->size(), QSize(575, 480));
            // 2304 * 1048576 = 2415919104, so the MB here are binary.
            EXPECT_EQ(box->m_stcCapacity->text(), QStringLiteral("SD card size: 2415919104 bytes ( 2304 MB )"));
            // Marker page: a new threshold for row 0, row 1 switched off, Apply.
            ClickOn(box->m_listMarker->RowEdit(0));
            // Selects the old value so that the typed one replaces it.
            Key("ctrl+a");
            Type("1.35");
            ClickOn(box->m_listMarker->RowCheckBox(1));
            ClickOn(box->findChild<QPushButton*>(QStringLiteral("button1145")));
            // Read while the dialog is still open: Apply alone must have carried the values into
            // the main window.
            thresholds = main->m_dMarkThreshold[0] == 1.35 && main->m_bMarkEnable[1] == 0;
            ScreenShot("markers_applied");
            // Others page, the speed test.
            QTabBar* bar = box->m_tab->tabBar();
            ClickOn(bar, bar->tabRect(1).center());
            // Opens a modal question, so it comes last and is not waited for.
            ClickNoWait(box->findChild<QPushButton*>(QStringLiteral("button1133")));
            return true;
        },
        [&] {
            auto* q = Modal<QMessageBox>();
            if (!q || !q->isVisible()) return false;
            ScreenShot("speed_question");
            ClickBoxButton(q, QMessageBox::Ok);
            return true;
        },
        [&] {
            if (box->m_progress->isVisible()) {
                // lastProgress starts at -1, so the first reading only sets the base. With
                // readings 10, 10, 12 the third one counts as movement. The step keeps returning
                // false meanwhile and so samples at each tick.
                const int pos = CFormatDlg::TestAccess::ProgressMax(*box);
                if (lastProgress >= 0 && pos > lastProgress) {
                    if (!progressMoved) ScreenShot("speed_progress");
                    progressMoved = true;
                }
                lastProgress = pos;
            }
            auto* r = Modal<QMessageBox>();
            // The question may still be closing: the result box has another text.
            if (!r || !r->isVisible() || r->text() == ToolText(480)) return false;
            result = r->text();
            ScreenShot("speed_result");
            ClickBoxButton(r, QMessageBox::Ok);
            return true;
        },
        [&] {
            // An open message box would swallow the clicks meant for the ToolBox behind it, and
            // the page is used only once the job has ended.
            if (box->JobRunning() || Modal<QMessageBox>()) return false;
            // The language: Japanese, Apply.
            ClickOn(box->m_cbLanguage);
            // The click has opened the drop-down; Down moves one entry on from English and Return
            // takes it.
            Key("Down");
            Key("Return");
            ClickOn(box->findChild<QPushButton*>(QStringLiteral("button1139")));
            ScreenShot("japanese");
            // Closes the ToolBox, which the wait in the test body looks for.
            Key("Escape");
            return true;
        },
    }, &finished);
    ClickNoWait(main->Control(kToolBox));
    // The second condition lets DoModal return before the checks; finished is set while the dialog
    // may still be closing.
    ASSERT_TRUE(uitest::PumpUntil([&] { return finished && !Modal<CFormatDlg>(); }, 180000));
    EXPECT_TRUE(thresholds) << main->m_dMarkThreshold[0];
    EXPECT_TRUE(progressMoved);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Read speed :\\d+ kB/sec  Write speed :\\d+ kB/sec$")).match(result).hasMatch())
        << result.toStdString();
    EXPECT_TRUE(Said(480));
    EXPECT_TRUE(Said(132));
    // The speed test must leave the end of the card as it found it.
    EXPECT_TRUE(speedimg::ReadTail(img, tail.size()) == tail);
    EXPECT_EQ(platform::UiLangId(), 1041);
    EXPECT_NE(main->Control(kOpen)->toolTip(), openTip);  // the main window speaks Japanese
}

// Where a label's text ends on the screen (its alignment taken into account).
int TextRight(const QLabel* l) {
    // For a single line of text. With contents from 0 to 99 and a text 40 wide, the end is at 99
    // when right-aligned, 29 + 40 = 69 when centred and 40 when left-aligned, before mapping to
    // the screen.
    const QRect c = l->contentsRect();
    const int w = l->fontMetrics().horizontalAdvance(l->text());
    const int left = (l->alignment() & Qt::AlignRight) ? c.right() - w : (l->alignment() & Qt::AlignHCenter) ? c.center().x() - w / 2 : c.left();
    return l->mapToGlobal(QPoint(left + w, 0)).x();
}

// In German, the language with the longest captions: both pages of the
// ToolBox and the delete dialog as the user sees them (screenshots to look
// at), each text its control's own, and the drive label clear of the combo.
TEST_F(ToolBoxX, GermanCaptionsOnBothPagesAndInTheDeleteDialog) {
    std::vector<uint8_t> tail;
    const std::string img = speedimg::Make(QString::fromStdString(tmp + "/card.img"), &tail);
    ASSERT_FALSE(img.empty());
    CFormatDlg::TestAccess::SetDriveLister([img] { return std::vector<std::string>{img}; });
    platform::SetUiLangId(1031);
    // Setting the id alone leaves the captions of the window already built as they are; this call
    // makes it take them up again.
    main->OnLanguageChanged();
    auto de = [](uint32_t id) { return QString::fromStdU16String(LoadLangString(id)); };
    // Guards the comparisons below: were the German texts not found, de() and the controls could
    // agree on the same wrong text.
    ASSERT_EQ(de(433), QStringLiteral("SD-Karte formatieren"));
    CFormatDlg* box = nullptr;
    int shownPage = -1;
    bool finished = false;
    Steps({
        [&] {
            box = Modal<CFormatDlg>();
            if (!box || !box->isVisible()) return false;
            ScreenShot("german_markers");
            auto* driveLabel = qobject_cast<QLabel*>(box->Control(1149));
            EXPECT_EQ(driveLabel->text(), de(201));
            // Both values are global x coordinates, since the label and the combo need not share a
            // parent.
            EXPECT_LT(TextRight(driveLabel), box->m_cbDrive->mapToGlobal(QPoint(0, 0)).x()) << "the label runs into the combo";
            EXPECT_EQ(qobject_cast<QPushButton*>(box->Control(1145))->text(), de(129));
            EXPECT_EQ(box->m_tab->tabText(0), de(160));
            QTabBar* bar = box->m_tab->tabBar();
            ClickOn(bar, bar->tabRect(1).center());
            shownPage = box->m_tab->currentIndex();
            ScreenShot("german_others");
            // Pairs of control id and text id, checked only after the click on the second tab, as
            // these buttons must be visible there.
            for (auto [id, text] : {std::pair{1029, 433u}, std::pair{1133, 122u}, std::pair{1013, 452u}, std::pair{1139, 129u}}) {
                auto* b = qobject_cast<QPushButton*>(box->Control(id));
                EXPECT_TRUE(b->isVisible()) << id;
                EXPECT_EQ(b->text(), de(text)) << id;
            }
            Key("Escape");
            return true;
        },
    }, &finished);
    ClickNoWait(main->Control(kToolBox));
    ASSERT_TRUE(uitest::PumpUntil([&] { return finished && !Modal<CFormatDlg>(); }, 60000));
    EXPECT_EQ(shownPage, 1);

    const QRect cell = main->m_Grid->visualRect(main->m_pGridModel->index(2, 1));
    ClickOn(main->m_Grid->viewport(), cell.center());
    // The delete needs a current recording. If the click did not set one, the row is selected by
    // code.
    if (!main->m_Grid->currentIndex().isValid()) main->SelectGridRow(1);
    // Still true from the first run; without the reset the wait below could end before the delete
    // dialog has opened.
    finished = false;
    Steps({
        [&] {
            auto* d = Modal<CBackUpDlg>();
            if (!d || !d->isVisible()) return false;
            ClickRowCheck(d, 1);
            ScreenShot("german_delete");
            EXPECT_EQ(d->windowTitle(), de(349));
            EXPECT_EQ(d->m_btnSave->text(), de(349));
            EXPECT_EQ(d->m_chkSelectAll->text(), de(350));
            EXPECT_EQ(d->m_stcSize->text(), QStringLiteral("6  MB"));  // the second recording: 6 MiB
            // Leaves without deleting: delete mode must be off again and all four files still
            // there.
            Key("Escape");
            return true;
        },
    }, &finished);
    ClickNoWait(main->Control(kDelete));
    ASSERT_TRUE(uitest::PumpUntil([&] { return finished && !Modal<CBackUpDlg>(); }, 60000));
    EXPECT_EQ(main->m_bDeleteMode, 0);
    EXPECT_EQ(QDir(QString::fromStdString(tmp + "/src/DCIM/100MEDIA")).entryList(QDir::Files).size(), 4);
}

TEST_F(ToolBoxX, BackupWithoutCheckedRowsBacksUpTheTwoChosen) {
    const std::string target = tmp + "/backup";
    // The folder must exist before its path is typed into the folder dialog.
    QDir().mkpath(QString::fromStdString(target));
    bool finished = false;
    Steps({
        [&] {
            auto* fd = Modal<QFileDialog>();
            if (!fd || !fd->isVisible()) return false;
            // fileNameEdit is the name Qt gives the input line of its own file dialog; a native
            // dialog would have no such child.
            QLineEdit* name = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            EXPECT_NE(name, nullptr);
            if (!name) return false;
            ClickOn(name);
            Key("ctrl+a");
            Type(target);
            Key("Return");
            return true;
        },
        [&] {
            auto* d = Modal<CBackUpDlg>();
            if (!d || !d->isVisible()) return false;
            ScreenShot("backup_dialog");
            EXPECT_EQ(d->m_listRec->rowCount(), 4);
            // Rows 1 and 3 stand for REC0001 and REC0003, the only two files expected in the
            // target's 100MEDIA folder.
            ClickRowCheck(d, 1);
            ClickRowCheck(d, 3);
            ScreenShot("backup_chosen");
            ClickNoWait(d->m_btnSave);
            return true;
        },
        [&] {
            auto* p = Modal<CPwdDlg>();
            if (!p || !p->isVisible()) return false;
            ClickNoWait(p->findChild<QPushButton*>(QStringLiteral("button7")));  // No: plain copies
            return true;
        },
    }, &finished);
    ClickNoWait(main->Control(kBackup));
    ASSERT_TRUE(uitest::PumpUntil([&] { return finished && main->m_bJobRunning == 0 && main->m_nJobActive == 0; }, 60000));
    EXPECT_EQ(QDir(QString::fromStdString(target + "/100MEDIA")).entryList(QDir::Files, QDir::Name),
              QStringList({"REC0001.MOV", "REC0003.MOV"}));
}

TEST_F(ToolBoxX, DeleteWithoutCheckedRowsDeletesTheChosenAndTheListFollows) {
    // A recording chosen in the grid first, as the delete asks for.
    const QRect cell = main->m_Grid->visualRect(main->m_pGridModel->index(2, 1));
    ClickOn(main->m_Grid->viewport(), cell.center());
    if (!main->m_Grid->currentIndex().isValid()) main->SelectGridRow(1);
    // The index of the last recording, so 3 for four of them. The wait below uses the same member:
    // it drops to 1 once the list has been read again with two left.
    ASSERT_EQ(main->m_nFileLast, 3);
    bool finished = false;
    Steps({
        [&] {
            auto* d = Modal<CBackUpDlg>();
            if (!d || !d->isVisible()) return false;
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Delete"));
            // Two rows that are not neighbours, so a delete of the whole span from first to last
            // would also take REC0001 and show in the file check.
            ClickRowCheck(d, 0);
            ClickRowCheck(d, 2);
            ScreenShot("delete_chosen");
            ClickNoWait(d->m_btnSave);
            return true;
        },
    }, &finished);
    ClickNoWait(main->Control(kDelete));
    ASSERT_TRUE(uitest::PumpUntil(
        [&] { return finished && main->m_bJobRunning == 0 && main->m_nJobActive == 0 && main->m_nFileLast == 1; }, 60000));
    EXPECT_EQ(QDir(QString::fromStdString(tmp + "/src/DCIM/100MEDIA")).entryList(QDir::Files, QDir::Name),
              QStringList({"REC0001.MOV", "REC0003.MOV"}));
    // The grid lists what is left.
    EXPECT_EQ(main->m_pGridModel->rowCount(), 3);
    ScreenShot("delete_done");
}

TEST_F(ToolBoxX, UnlockWithoutCheckedRowsUnlocksTheChosenAndTheListFollows) {
    // Records 0, 1 and 3 locked; the unlock dialog lists only those.
    for (int k : {0, 1, 3}) player->all[size_t(k)].bytes[22] = 0x02;
    ASSERT_EQ(main->OpenFolder(QString::fromStdString(tmp + "/src")), 1);
    uitest::Pump(100);
    bool finished = false;
    Steps({
        [&] {
            auto* d = Modal<CBackUpDlg>();
            if (!d || !d->isVisible()) return false;
            EXPECT_EQ(d->windowTitle(), QStringLiteral("UnLock"));
            EXPECT_EQ(d->m_listRec->rowCount(), 3);
            // Rows 1 and 2: records 1 and 3, adjacent in the list only.
            ClickRowCheck(d, 1);
            ClickRowCheck(d, 2);
            ScreenShot("unlock_chosen");
            ClickNoWait(d->m_btnSave);
            return true;
        },
    }, &finished);
    ClickNoWait(main->Control(kUnlock));
    // A non-empty unlocked shows that the player was really asked; the job counters alone are also
    // zero before the job starts.
    ASSERT_TRUE(uitest::PumpUntil([&] { return finished && !player->unlocked.empty() && main->m_nJobActive == 0 && main->m_bJobRunning == 0; }, 60000));
    // Two groups of one are required. A single group with first index 1 and count 2 would follow
    // from the dialog's rows, but it would unlock record 2 and miss record 3.
    ASSERT_EQ(player->unlocked.size(), 2u);
    EXPECT_EQ(player->unlocked[0].firstIndex, 1);
    EXPECT_EQ(player->unlocked[0].count, 1);
    EXPECT_EQ(player->unlocked[1].firstIndex, 3);
    EXPECT_EQ(player->unlocked[1].count, 1);
    // The reloaded table: record 0 stays locked, 1 and 3 are open now.
    uitest::PumpUntil([&] { return main->m_nFileLast == 3; }, 10000);
    ASSERT_EQ(main->m_FileTable.size(), 4u);
    // 0x02, as set above, lies within the mask 0x0A. Record 2 was not locked at all and is not
    // looked at.
    EXPECT_NE(main->m_FileTable[0].flags & 0x0A, 0);
    EXPECT_EQ(main->m_FileTable[1].flags & 0x0A, 0);
    EXPECT_EQ(main->m_FileTable[3].flags & 0x0A, 0);
    EXPECT_EQ(main->m_bUnlockMode, 0);
    ScreenShot("unlock_done");
}

// Where the image lies in the screen region: every opaque pixel of it
// matches there. (-1, -1) when nowhere.
QPoint FindImage(const QImage& screen, const QRect& region, const QImage& icon) {
    // Both images become 32-bit so that pixel values can be compared exactly; the icon keeps its
    // alpha, which decides what is compared. The region has to lie on the screen, as pixels are
    // read without a range check.
    const QImage s = screen.convertToFormat(QImage::Format_RGB32);
    const QImage i = icon.convertToFormat(QImage::Format_ARGB32);
    // QRect's bottom is the last row inside, so bottom + 1 is the end. For a region from 100 to
    // 129 and an icon 16 high, y runs up to 114.
    for (int y = region.top(); y + i.height() <= region.bottom() + 1; ++y)
        for (int x = region.left(); x + i.width() <= region.right() + 1; ++x) {
            bool all = true;
            int opaque = 0;
            for (int iy = 0; iy < i.height() && all; ++iy)
                for (int ix = 0; ix < i.width() && all; ++ix) {
                    const QRgb p = i.pixel(ix, iy);
                    // Pixels that are partly transparent are mixed with the row's background on
                    // the screen and have no fixed colour to compare.
                    if (qAlpha(p) != 255) continue;
                    ++opaque;
                    all = (s.pixel(x + ix, y + iy) & 0xFFFFFF) == (p & 0xFFFFFF);
                }
            // Without the count, a fully transparent icon would match at the first position tried.
            if (all && opaque > 0) return QPoint(x, y);
        }
    return QPoint(-1, -1);
}

TEST_F(ToolBoxX, BackupDialogMovesByItsClientAreaAndShowsTheLockImages) {
    for (int k : {0, 2}) player->all[size_t(k)].bytes[22] = 0x02;
    // Opened again so that the lock flags just set reach the main window's table.
    ASSERT_EQ(main->OpenFolder(QString::fromStdString(tmp + "/src")), 1);
    uitest::Pump(100);
    const QRect cell = main->m_Grid->visualRect(main->m_pGridModel->index(2, 1));
    ClickOn(main->m_Grid->viewport(), cell.center());
    if (!main->m_Grid->currentIndex().isValid()) main->SelectGridRow(1);
    QPoint before, after;
    QPoint lockedAt(-1, -1), openAt(-1, -1), openInLockedRow(-1, -1);
    bool finished = false;
    Steps({
        [&] {
            auto* d = Modal<CBackUpDlg>();
            if (!d || !d->isVisible()) return false;
            // Gives the dialog time to paint its rows before the screen is read.
            uitest::Pump(200);
            // Rows 0 and 2 locked: the main lists' lock image there, and
            // the unlocked image elsewhere.
            const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            // In global coordinates, which match the pixels of the full-screen grab.
            auto rowRect = [&](int row) {
                QTableWidget* l = d->m_listRec;
                const QRect r = l->visualItemRect(l->item(row, 0));
                return QRect(l->viewport()->mapToGlobal(r.topLeft()), r.size());
            };
            // Must be the size the list draws, because the search compares pixel by pixel without
            // scaling.
            const QImage lock = ListImage(1).pixmap(16, 16).toImage();
            lockedAt = FindImage(screen, rowRect(2), lock);
            openInLockedRow = FindImage(screen, rowRect(1), lock);
            ScreenShot("backup_lock_images");
            // A press on the dialog's own background and a move: the
            // window follows.
            before = d->pos();
            const QPoint g = d->mapToGlobal(QPoint(255, 372));
            // Over a child widget the press would go to that child and the window would not move.
            EXPECT_EQ(d->childAt(QPoint(255, 372)), nullptr) << "the point is background";
            Xdo({"mousemove", "--sync", std::to_string(g.x()), std::to_string(g.y())});
            Xdo({"mousedown", "1"});
            uitest::Pump(60);
            for (int step = 1; step <= 4; ++step) {
                // The targets are counted from the starting point on the screen, not from the
                // moving window, so the steps do not add up errors. The pump lets the window
                // follow each of them.
                Xdo({"mousemove", "--sync", std::to_string(g.x() + 20 * step), std::to_string(g.y() + 15 * step)});
                uitest::Pump(40);
            }
            Xdo({"mouseup", "1"});
            uitest::Pump(100);
            // Taken before Escape, while the dialog is still there to ask.
            after = d->pos();
            ScreenShot("backup_dragged");
            Key("Escape");
            return true;
        },
    }, &finished);
    ClickNoWait(main->Control(kDelete));
    ASSERT_TRUE(uitest::PumpUntil([&] { return finished && !Modal<CBackUpDlg>(); }, 60000));
    EXPECT_NE(lockedAt, QPoint(-1, -1)) << "the lock image in a locked row";
    EXPECT_EQ(openInLockedRow, QPoint(-1, -1)) << "no lock image in an open row";
    // Four steps of 20 and 15 pixels: the window has to follow the pointer exactly, without a jump
    // at the press.
    EXPECT_EQ(after - before, QPoint(80, 60));
    EXPECT_EQ(main->m_bDeleteMode, 0);
}

}  // namespace
