// What the main dialog does with a new source, STOP and its own close while
// a job runs: the job is never handed a source another road has rebuilt,
// STOP stops the job it started, and the window closes only once the job's
// done message has been handled, without a reload of anything.
#include "app/dlg_test_access.h"
#include "dialog_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <chrono>
#include <thread>

#include "app/ObjLayout.h"
#include "app/WaitDialog.h"
#include "controls/ColorListCtrl.h"
#include "controls/VxSkinButton.h"
#include "platform/langstring.h"
#include "sdk/KENotify.h"

namespace {

// The library's jobs start and run until the test posts their done message.
class JobPlayer : public SlowPlayer {
public:
    std::atomic<int> unlocks{0}, repairs{0};
    // While hold is up a listing waits (held counts the waiting ones), as
    // on a card that answers slowly.
    std::atomic<bool> hold{false};
    std::atomic<int> held{0};
    int LoadFileList(const std::vector<std::u16string>& paths) override {
        if (hold.load()) {
            ++held;
            while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            --held;
        }
        return SlowPlayer::LoadFileList(paths);
    }
    bool UnlockByGroup(const JobGroupItem*, int) override { return ++unlocks, true; }
    bool RepairByGroup(const JobGroupItem*, int) override { return ++repairs, true; }
};

class JobGate : public Dialog {
protected:
    JobPlayer* jobs = nullptr;
    QString card, dropped;

    void SetUp() override {
        Dialog::SetUp();
        auto link = std::make_unique<JobPlayer>();
        jobs = link.get();
        fake = link.get();
        dlg = std::make_unique<CKESTRADlg>(nullptr, std::move(link), dir.filePath("Default_Folder.ini").toStdString());
        DlgTest::SetScreenSize(*dlg, {1280, 1024});
        Show();
        card = MakeCard({{"100MEDIA", 3}, {"101MEDIA", 2}});
        // Locked recordings: the unlock job has items.
        for (auto& e : fake->all) e.bytes[22] = 0x02;
        // A folder elsewhere, for the drop.
        for (int i = 0; i < 2; ++i) {
            const QString p = dir.filePath(QString("other/DROP/REC%1.MOV").arg(i));
            Touch(p);
            fake->all.push_back(FP::Make(p.toStdU16String(), 2024, 6, 1, 9, i, 0, 30, 300));
        }
        dropped = dir.filePath("other/DROP");
        ASSERT_EQ(dlg->OpenFolder(card), 1);
        ASSERT_EQ(dlg->m_FileList->GetItemCount(), 2);
        dlg->m_strBackupFolder = dir.filePath("backup/").toStdU16String();
        QDir().mkpath(dir.filePath("backup"));
    }
    std::vector<std::u16string> Folders() const { return dlg->m_vecSourceFolders; }
    void PostDone() { dlg->MessageWindow()->Post(platform::Message{WM_KE_JOB_DONE, 0, 0, nullptr}); }
    bool JobEnded() {
        return uitest::PumpUntil([&] { return dlg->m_bJobRunning == 0 && dlg->m_nJobActive == 0; }, 10000);
    }
    int Calls(const std::string& what) const {
        int n = 0;
        for (const auto& c : fake->calls) n += c == what;
        return n;
    }
};

// Each job the window starts, from the checked rows.
struct JobCase {
    const char* what;
    std::function<void(CKESTRADlg&)> start;
};

std::vector<JobCase> Jobs() {
    return {
        {"unlock", [](CKESTRADlg& d) { d.StartUnlockJob(); }},
        {"KML export", [](CKESTRADlg& d) {
             // The export runs until its done message (the writer is the test's).
             DlgTest::StartKmlExport(d) = [](const JobGroupItem*, int) { return true; };
             d.StartKmlJob();
         }},
        {"repair from BACKUP", [](CKESTRADlg& d) {
             d.m_bRepairMode = 1;
             d.StartRepairJob();
             d.m_bRepairMode = 0;
         }},
    };
}

TEST_F(JobGate, ADropOrAFolderRowWhileAJobRunsIsRefusedAndTheJobsSourceComesBack) {
    const auto before = Folders();
    for (const JobCase& c : Jobs()) {
        SCOPED_TRACE(c.what);
        traced.clear();
        dlg->m_FileList->SetCheck(0, true);
        c.start(*dlg);
        ASSERT_EQ(dlg->m_bJobRunning, 1) << "the job did not start";
        const int loads = fake->loads.load();
        dlg->OnDropPaths({dropped});
        dlg->OnListClick(1);
        dlg->OnPrepareForSleep(true);
        dlg->OnPowerBroadcast(CKESTRADlg::kPowerStatusChange);
        dlg->OnLanguageChanged();
        EXPECT_EQ(fake->loads.load(), loads) << "a road loaded a source while the job ran";
        EXPECT_EQ(Traced("drop refused while a job runs"), 1);
        EXPECT_EQ(Traced("folder row refused while a job runs"), 1);
        EXPECT_EQ(Traced("sleep refused while a job runs"), 1);
        EXPECT_EQ(Traced("a power status change refused while a job runs"), 1);
        EXPECT_EQ(Traced("a language change's reload refused while a job runs"), 1);
        EXPECT_EQ(Folders(), before) << "the rows are not the job's source any more";
        PostDone();
        ASSERT_TRUE(JobEnded());
        // The done handler loads the job's own source again, never the drop.
        EXPECT_EQ(Folders(), before);
        EXPECT_EQ(Traced("DropFiles filepath"), 0);
        for (const auto& p : dlg->m_vecSourcePaths)
            EXPECT_FALSE(QString::fromStdU16String(p).startsWith(dropped)) << QString::fromStdU16String(p).toStdString();
        // After the job the drop is taken.
        dlg->OnDropPaths({dropped});
        ASSERT_EQ(dlg->m_vecSourceFolders.size(), 1u);
        EXPECT_EQ(QString::fromStdU16String(dlg->m_vecSourceFolders[0]), dropped);
        ASSERT_EQ(dlg->OpenFolder(card), 1);
    }
}

// While a folder row loads (its wait is not modal and the window is in its
// loading state, the commands' buttons on), every command that would start
// a job over the play list or choose one of its files is refused: no
// second listing, no job, and the window ends with the loaded row's files.
TEST_F(JobGate, CommandsWhileAFolderRowLoadsAreRefused) {
    using namespace LayoutIds;
    dlg->m_FileList->SetCheck(0, true);
    dlg->m_FileList->SetCheck(1, true);
    const int loads = fake->loads.load();
    const QString row1 = QString::fromStdU16String(dlg->m_vecSourceFolders[1]);
    traced.clear();
    jobs->hold = true;
    bool tried = false;
    int stateWhileLoading = -1;
    bool buttonsOn = false;
    QTimer::singleShot(0, dlg.get(), [&] {
        const bool loading = uitest::PumpUntil([&] { return jobs->held.load() == 1; }, 10000);
        stateWhileLoading = dlg->m_nUiState;
        buttonsOn = dlg->Button(kUnlock)->isEnabled() && dlg->Button(kDelete)->isEnabled() &&
                    dlg->Button(kKml)->isEnabled() && dlg->Button(kBackup)->isEnabled();
        if (loading) {
            dlg->OnSkinButton(kUnlock);
            dlg->OnBackup();
            dlg->OnSkinButton(kDelete);
            dlg->OnSkinButton(kKml);
            dlg->OnListDoubleClick(1);
            dlg->OnLButtonDownGrid(1);
            dlg->OnLDButtonDownGrid(1);
            tried = true;
        }
        jobs->hold = false;
    });
    dlg->OnListClick(1);
    ASSERT_TRUE(tried) << "the row's listing was never seen running";
    EXPECT_EQ(stateWhileLoading, 10);
    EXPECT_TRUE(buttonsOn) << "the refusal is the gate's, not the buttons'";
    for (const char* road : {"UNLOCK", "BACKUP", "DELETE", "KML", "the list's double-click", "grid click",
                             "grid double-click"})
        EXPECT_EQ(Traced(std::string(road) + " refused while a source loads"), 1) << road;
    EXPECT_EQ(fake->loads.load(), loads + 1) << "a command listed again";
    EXPECT_EQ(fake->overlapped.load(), 0);
    EXPECT_EQ(jobs->unlocks.load(), 0);
    EXPECT_EQ(dlg->m_bJobRunning, 0);
    EXPECT_EQ(dlg->m_nJobActive, 0);
    EXPECT_EQ(dlg->m_bUnlockMode + dlg->m_bKmlMode + dlg->m_bDeleteMode + dlg->m_bReloadRow, 0);
    EXPECT_EQ(Calls("Play"), 0) << "a refused double-click played";
    // The window's list, table and folder row are row 1's.
    EXPECT_EQ(dlg->m_nListSel, 1);
    ASSERT_EQ(dlg->m_FileTable.size(), 2u);
    ASSERT_EQ(dlg->m_vecSourcePaths.size(), 2u);
    for (const auto& p : dlg->m_vecSourcePaths)
        EXPECT_TRUE(QString::fromStdU16String(p).startsWith(row1 + "/")) << QString::fromStdU16String(p).toStdString();
    // Once loaded, the commands are taken again.
    traced.clear();
    dlg->OnListDoubleClick(1);
    EXPECT_EQ(Traced("refused"), 0);
}

// A job that finds nothing to do leaves the window's state as it was: after
// a lost source nothing is enabled over a window without one.
TEST_F(JobGate, AJobThatFindsNothingLeavesTheWindowsState) {
    using namespace LayoutIds;
    struct Case {
        const char* what;
        std::function<void()> before;
        int state;  // -1: the state the window had
        bool sourceLost;
    } cases[] = {
        {"no locked recording", [&] { for (auto& e : fake->all) e.bytes[22] = 0; }, -1, false},
        {"the rows' recordings gone", [&] { QDir(card + "/DCIM").removeRecursively(); }, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        dlg->m_FileList->SetCheck(0, true);
        const int state = dlg->m_nUiState;
        dlg->StartUnlockJob();
        EXPECT_EQ(dlg->m_nUiState, c.state < 0 ? state : c.state);
        EXPECT_EQ(jobs->unlocks.load(), 0);
        EXPECT_EQ(dlg->m_bJobRunning + dlg->m_nJobActive + dlg->m_bUnlockMode, 0);
        for (int r = 0; r < dlg->m_FileList->GetItemCount(); ++r) EXPECT_FALSE(dlg->m_FileList->GetCheck(r));
        if (c.sourceLost) {
            for (int id : {kStop, kPlay, kBackup, kSnapshot, kDelete, kUnlock, kCardCheck, kKml})
                EXPECT_FALSE(dlg->Button(id)->isEnabled()) << id;
        }
    }
}

// The dialog's own workers (backup copy, file delete from the backup
// dialog): a road asked for before their done message has been handled is
// refused, whatever the worker has done meanwhile.
TEST_F(JobGate, ADropWhileTheDialogsOwnWorkerRunsIsRefused) {
    struct Case {
        const char* what;
        uint8_t deleteMode;
    };
    for (const Case& c : {Case{"backup copy", 0}, Case{"file delete", 1}}) {
        SCOPED_TRACE(c.what);
        traced.clear();
        dlg->m_bDeleteMode = c.deleteMode;
        dlg->m_bUsePassword = 1;
        dlg->m_strBackupPass = u"abc12345";
        JobGroupItem* items = dlg->AllocJobItems(1);
        ASSERT_NE(items, nullptr);
        items[0].firstIndex = 0;
        items[0].count = 1;
        ASSERT_TRUE(dlg->StartBackupJob(0, 1, 1.0));
        const int loads = fake->loads.load();
        dlg->OnDropPaths({dropped});
        EXPECT_EQ(Traced("drop refused while a job runs"), 1);
        EXPECT_EQ(fake->loads.load(), loads);
        ASSERT_TRUE(JobEnded());
        EXPECT_EQ(Traced("DropFiles filepath"), 0);
        for (const auto& f : dlg->m_vecSourceFolders)
            EXPECT_NE(QString::fromStdU16String(f), dropped) << "the dropped folder came in";
    }
}

TEST_F(JobGate, StopEndsARepairStartedFromBackup) {
    // A repairable recording makes 101MEDIA a " -Repairable" row.
    for (auto& e : fake->all)
        if (QString::fromStdU16String(e.path).contains("101MEDIA/")) {
            e.bytes[22] = 0;
            e.bytes[23] = QString::fromStdU16String(e.path).endsWith("REC0.MOV") ? 1 : 0;
        }
    dlg->OnListClick(1);
    ASSERT_TRUE(dlg->m_FileList->GetItemText(1, 0).contains(" -Repairable"));
    dlg->m_FileList->SetCheck(1, true);
    dlg->m_bRepairMode = 1;
    dlg->OnBackup();
    dlg->m_bRepairMode = 0;
    ASSERT_EQ(jobs->repairs.load(), 1) << "BACKUP in repair mode started no repair";
    EXPECT_EQ(dlg->m_nJobActive.load(), 1) << "the repair runs without its job flag";
    const int stops = Calls("Stop");
    dlg->OnStop();
    EXPECT_EQ(Calls("Stop"), stops + 1) << "STOP did not stop the library's repair";
    EXPECT_EQ(Traced("OnStop stops the job"), 1);
    EXPECT_EQ(dlg->m_nJobActive.load(), 0);
    PostDone();
    EXPECT_TRUE(JobEnded());
}

TEST_F(JobGate, EscapeCloseAndExitWhileAJobRunsCloseTheWindowAfterItsDoneMessage) {
    struct Road {
        const char* what;
        const char* trace;
        std::function<void(CKESTRADlg&)> press;
        int result;
    };
    const Road roads[] = {
        {"Escape", "Escape waits for the running work", [](CKESTRADlg& d) { d.reject(); }, QDialog::Rejected},
        {"the close box", "close waits for the running work", [](CKESTRADlg& d) { d.close(); }, QDialog::Rejected},
        {"EXIT", "EXIT waits for the running work", [](CKESTRADlg& d) { d.OnExit(); }, QDialog::Accepted},
    };
    for (const Road& r : roads) {
        SCOPED_TRACE(r.what);
        TearDown();
        traced.clear();
        SetUp();
        dlg->m_FileList->SetCheck(0, true);
        dlg->StartUnlockJob();
        ASSERT_EQ(dlg->m_bJobRunning, 1);
        const int stops = Calls("Stop");
        const int loads = fake->loads.load();
        r.press(*dlg);
        uitest::Pump(50);
        EXPECT_TRUE(dlg->isVisible()) << "the window went while its job ran";
        EXPECT_EQ(Traced(r.trace), 1);
        EXPECT_EQ(dlg->m_nJobActive.load(), 0) << "the job was not told to stop";
        EXPECT_EQ(Calls("Stop"), stops + 1) << "the library's job was not stopped";
        // A second press changes nothing.
        r.press(*dlg);
        PostDone();
        ASSERT_TRUE(uitest::PumpUntil([&] { return !dlg->isVisible(); }, 10000)) << "the window stayed after the job";
        EXPECT_EQ(dlg->result(), r.result);
        EXPECT_EQ(fake->loads.load(), loads) << "the closing window loaded its source again";
        EXPECT_EQ(Traced("the window closes"), 1);
    }
}

// The job's play list is loaded in a wait dialog that says what it is.
TEST_F(JobGate, TheJobsLoadWaitSaysPleaseWait) {
    fake->delayMs = 1600;  // the dialog shows after a second
    QString shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<CWaitDialog*>(w); d && d->isVisible()) shown = d->MessageLabel()->text();
    });
    poll.start(20);
    dlg->m_FileList->SetCheck(0, true);
    dlg->StartUnlockJob();
    poll.stop();
    EXPECT_EQ(shown, QString::fromStdU16String(LoadLangString(214)));
    PostDone();
    EXPECT_TRUE(JobEnded());
}

TEST_F(JobGate, GpsSamplesAreShownWhileTheSnapshotsSaveDialogIsOpen) {
    _GpsValEntry s = CGpsReadout::NoSample();
    s.valid = 1;
    s.latitude = 35.5;
    s.longitude = 139.5;
    s.speed = 42.0;
    auto post = [&] {
        dlg->MessageWindow()->Post(platform::Message{WM_KE_GPS_SAMPLE, 0, 0, std::make_shared<_GpsValEntry>(s)});
    };
    // While the save dialog is up, a sample comes; then the dialog is
    // cancelled.
    int seen = -1;
    bool dialogUp = false;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(uitest::PumpUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "SnapshotDialog" && w->isVisible()) return dialogUp = true;
            return false;
        }));
        post();
        uitest::Pump(20);
        seen = dlg->m_GpsCur.valid;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && w->objectName() == "SnapshotDialog") d->reject();
    });
    dlg->OnSnapshot();
    ASSERT_TRUE(dialogUp) << "no save dialog";
    EXPECT_EQ(seen, 1) << "the sample was dropped while the save dialog was open";
    EXPECT_DOUBLE_EQ(dlg->m_GpsCur.latitude, 35.5);
    // A sample that comes while a source loads is the old list's: dropped.
    dlg->m_GpsCur = CGpsReadout::NoSample();
    dlg->m_bPasswordBusy = 1;
    post();
    uitest::Pump(20);
    dlg->m_bPasswordBusy = 0;
    EXPECT_EQ(dlg->m_GpsCur.valid, 0);
}

}  // namespace
