// What the main dialog does with a new source, STOP and its own close while
// a job runs: the job is never handed a source another road has rebuilt,
// STOP stops the job it started, and the window closes only once the job's
// done message has been handled, without a reload of anything.
#include "app/dlg_test_access.h"
#include "dialog_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include "app/WaitDialog.h"
#include "controls/ColorListCtrl.h"
#include "platform/langstring.h"
#include "sdk/KENotify.h"

namespace {

// The library's jobs start and run until the test posts their done message.
class JobPlayer : public SlowPlayer {
public:
    std::atomic<int> unlocks{0}, repairs{0};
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
