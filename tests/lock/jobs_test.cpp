// The main dialog's jobs over checked rows, with a scripted player: which
// items the unlock job gets, what a refused or empty job leaves behind, and a
// backup copy job with a password that runs to its end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <fstream>

#include "app/dlg_test_access.h"
#include "app/KESTRADlg.h"
#include "app/dlg_fake_player.h"
#include "controls/ColorListCtrl.h"
#include "controls/VxSkinButton.h"
#include "controls/TextProgressCtrl.h"
#include "lock/lock_test_util.h"
#include "platform/drive.h"
#include "sdk/KENotify.h"
#include "tools/PwdDlg.h"
#include "tools/ToolMessages.h"
#include "ui/QtTestApp.h"

KE_QT_TEST_APP();

namespace {

class JobsPlayer : public FakePlayerLink {
public:
    std::vector<JobGroupItem> unlocked;
    bool accept = true;
    bool UnlockByGroup(const JobGroupItem* items, int n) override {
        unlocked.assign(items, items + n);
        return accept;
    }
};

class Jobs : public ::testing::Test {
protected:
    QTemporaryDir dir;
    JobsPlayer* fake = nullptr;
    std::unique_ptr<CKESTRADlg> dlg;
    std::vector<uint32_t> messages;
    QMessageBox::StandardButton answer = QMessageBox::Ok;

    void SetUp() override {
        qputenv("KE_NO_MESSAGE_BOXES", "1");
        std::ofstream(dir.filePath("mounts").toStdString()) << "";
        QDir().mkpath(dir.filePath("sys"));
        platform::SetDriveRoots(dir.filePath("mounts").toStdString(), dir.filePath("sys").toStdString());
        SetToolMessageHook([this](uint32_t id, const QString&) {
            messages.push_back(id);
            return answer;
        });
        auto link = std::make_unique<JobsPlayer>();
        fake = link.get();
        dlg = std::make_unique<CKESTRADlg>(nullptr, std::move(link), dir.filePath("Default_Folder.ini").toStdString());
        DlgTest::SetScreenSize(*dlg, {1280, 1024});
        dlg->show();
        uitest::Pump(20);
    }
    void TearDown() override {
        dlg.reset();
        SetToolMessageHook(nullptr);
        platform::SetDriveRoots("", "");
    }
    // Recordings one minute apart with the given lock flags.
    QString Folder(const QString& name, const std::vector<uint8_t>& flags) {
        QDir().mkpath(dir.filePath(name));
        for (size_t i = 0; i < flags.size(); ++i) {
            const QString p = dir.filePath(name + QString("/REC%1.MOV").arg(i));
            locktest::Spit(p.toStdString(), locktest::Pattern(1000 + i, uint32_t(i)));
            fake->all.push_back(FakePlayerLink::Make(p.toStdU16String(), 2024, 5, 1, 10, int(i), 0, 30, 300, flags[i]));
        }
        return dir.filePath(name);
    }
};

}  // namespace

TEST_F(Jobs, UnlockItemsAreTheRunsOfLockedRecordings) {
    ASSERT_EQ(dlg->OpenFolder(Folder("100MEDIA", {0x02, 0x08, 0, 0x0A, 0})), 1);
    dlg->m_FileList->SetCheck(0, true);
    dlg->OnUnlockCommand();
    EXPECT_EQ(messages, std::vector<uint32_t>{352});
    ASSERT_EQ(fake->unlocked.size(), 2u);
    EXPECT_EQ(fake->unlocked[0].firstIndex, 0);
    EXPECT_EQ(fake->unlocked[0].count, 2);
    EXPECT_EQ(fake->unlocked[1].firstIndex, 3);
    EXPECT_EQ(fake->unlocked[1].count, 1);
    EXPECT_EQ(JobOutputPath(fake->unlocked[0]), u"20240501_100000");
    EXPECT_EQ(dlg->m_nJobActive, 1);
    EXPECT_EQ(dlg->m_bJobRunning, 1);
    EXPECT_EQ(dlg->m_nUiState, 11);
    EXPECT_FALSE(dlg->m_FileList->GetCheck(0));
    EXPECT_DOUBLE_EQ(dlg->m_dJobTotal, 1.0 / 3);
    // The library's done message restores the window and reloads the source.
    dlg->MessageWindow()->Post({WM_KE_JOB_DONE, 0, 0, nullptr});
    uitest::Pump(50);
    EXPECT_EQ(dlg->m_nJobActive, 0);
    EXPECT_EQ(dlg->m_bJobRunning, 0);
    EXPECT_EQ(dlg->m_bUnlockMode, 0);
    EXPECT_EQ(dlg->m_pJobItems, nullptr);
    EXPECT_TRUE(dlg->Button(LayoutIds::kOpen)->isEnabled());
    EXPECT_TRUE(dlg->m_FileList->isEnabled());
    EXPECT_EQ(dlg->m_nFileLast, 4);
}

TEST_F(Jobs, NoJobLeavesNoModeAndNoBusyWindow) {
    ASSERT_EQ(dlg->OpenFolder(Folder("100MEDIA", {0, 0})), 1);
    struct Case {
        const char* what;
        QMessageBox::StandardButton answer;
        bool accept;
    } cases[] = {{"nothing locked", QMessageBox::Ok, true},
                 {"cancelled", QMessageBox::Cancel, true}};
    for (const auto& c : cases) {
        answer = c.answer;
        fake->accept = c.accept;
        fake->unlocked.clear();
        dlg->m_FileList->SetCheck(0, true);
        dlg->OnUnlockCommand();
        EXPECT_TRUE(fake->unlocked.empty()) << c.what;
        EXPECT_EQ(dlg->m_bUnlockMode, 0) << c.what;
        EXPECT_EQ(dlg->m_nJobActive, 0) << c.what;
        EXPECT_EQ(dlg->m_bJobRunning, 0) << c.what;
        EXPECT_FALSE(dlg->m_FileList->GetCheck(0)) << c.what;
        EXPECT_TRUE(dlg->m_FileList->isEnabled()) << c.what;
    }
}

TEST_F(Jobs, RefusedUnlockJobRestoresTheWindow) {
    ASSERT_EQ(dlg->OpenFolder(Folder("100MEDIA", {0x02})), 1);
    fake->accept = false;
    dlg->m_FileList->SetCheck(0, true);
    dlg->OnUnlockCommand();
    EXPECT_EQ(fake->unlocked.size(), 1u);
    EXPECT_EQ(dlg->m_nJobActive, 0);
    EXPECT_EQ(dlg->m_bJobRunning, 0);
    EXPECT_EQ(dlg->m_bUnlockMode, 0);
    EXPECT_EQ(dlg->m_nUiState, 12);
    EXPECT_TRUE(dlg->m_Grid->isEnabled());
}

TEST_F(Jobs, BackupOfCheckedRowsIsOneLockedItem) {
    const QString a = Folder("100MEDIA", {0, 0});
    Folder("101MEDIA", {0x02});
    ASSERT_EQ(dlg->OpenFolder(dir.path()), 1);
    ASSERT_EQ(dlg->m_FileList->GetItemCount(), 2);
    const QString backup = dir.filePath("backup");
    QDir().mkpath(backup);
    dlg->m_strBackupFolder = (backup + "/").toStdU16String();
    dlg->m_FileList->SetCheck(0, true);
    dlg->m_FileList->SetCheck(1, true);
    // The password dialog, answered as a user would.
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* pd = qobject_cast<CPwdDlg*>(QApplication::activeModalWidget());
        if (!pd) return;
        pd->findChild<QLineEdit*>("edit1025")->setText("s3cret");
        pd->findChild<QLineEdit*>("edit1166")->setText("s3cret");
        pd->findChild<QPushButton*>("button6")->click();
    });
    answerer.start(20);
    dlg->m_bReloadRow = 1;
    dlg->StartBackupCopyJob();
    answerer.stop();
    EXPECT_EQ(dlg->m_nJobGroups, 1);
    ASSERT_TRUE(uitest::PumpUntil([&] { return dlg->m_bJobRunning == 0; }, 10000));
    for (int i = 0; i < 2; ++i) {
        const std::string src = (a + QString("/REC%1.MOV").arg(i)).toStdString();
        const std::string copy = (backup + QString("/100MEDIA/REC%1.MOV").arg(i)).toStdString();
        EXPECT_TRUE(locktest::IsLockedFormOf(dir.path().toStdString(), "s3cret", locktest::Slurp(copy),
                                             locktest::Slurp(src)))
            << copy;
    }
    EXPECT_TRUE(QFileInfo::exists(backup + "/101MEDIA/REC0.MOV"));
    EXPECT_TRUE(dlg->m_strBackupPass.empty());
    EXPECT_EQ(dlg->m_bUsePassword, 0);
    EXPECT_EQ(dlg->m_nJobActive, 0);
    EXPECT_TRUE(dlg->m_Progress->isHidden());
}
