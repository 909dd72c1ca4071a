// The main dialog at the end of a library job that fails: the real job
// worker repairs a card image that stops taking writes, its messages go to
// the dialog's own message window, and the dialog must give its lists and
// buttons back and leave its job state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cerrno>
#include <fstream>
#include <memory>

#include "app/dlg_test_access.h"
#include "app/KESTRADlg.h"
#include "app/dlg_fake_player.h"
#include "controls/ColorListCtrl.h"
#include "controls/TextProgressCtrl.h"
#include "jobs/job_fakes.h"
#include "platform/drive.h"
#include "sdk/KECtrl.h"
#include "sdk/SourceCtx/CSourceBoxCtx.h"
#include "ui/QtTestApp.h"

KE_QT_TEST_APP();

namespace {

// A card over an image that takes no write: a full disk under it.
class FullCard : public FakeCard {
public:
    using FakeCard::FakeCard;
    bool WriteSector(uint64_t, const uint8_t*) override {
        errno = ENOSPC;
        return false;
    }
};

// The player link of the dialog, with the library's real job worker behind
// its repair: the worker posts to the window the dialog gave at Create.
class RepairingPlayer : public FakePlayerLink {
public:
    explicit RepairingPlayer(const std::string& image) : card(image) {
        pl.entries = {{0, 30, u"REC0.AVI"}};
        card.files[u"REC0.AVI"] = {0x100000, kSlotSize};
    }
    bool Create(platform::Window* notify, platform::Window* p0, platform::Window* p1) override {
        ctrl.SetNotifyWindow(notify, nullptr);
        return FakePlayerLink::Create(notify, p0, p1);
    }
    bool RepairByGroup(const JobGroupItem* items, int n) override {
        ctrl.SetJobSources(&pl, &card);
        return card.OpenDevice() && ctrl.BackupFATByGroup(items, n, AVI_EVENT_REPAIR_BY_GROUP, 0);
    }
    ~RepairingPlayer() override { ctrl.JobWorker().Stop(10000); }
    FullCard card;
    FakePlayList pl;
    KECtrl ctrl;
};

TEST(JobEnd, ARepairThatFailsOnAFullCardGivesTheWindowBack) {
    QTemporaryDir dir;
    qputenv("KE_NO_MESSAGE_BOXES", "1");
    std::ofstream(dir.filePath("mounts").toStdString()) << "";
    platform::SetDriveRoots(dir.filePath("mounts").toStdString(), dir.path().toStdString());
    const std::string image = dir.filePath("card.img").toStdString();
    {
        std::ofstream img(image, std::ios::binary);
        img.seekp(std::streamoff(0x100000 + kSlotSize + 0x100000) - 1);
        img.put('\0');
    }
    {
        // A recording head whose movie list fits its slot.
        std::string head(512, '\0');
        head.replace(500, 4, "LIST");
        const uint32_t V = 4 + 8;
        for (int i = 0; i < 4; ++i) head[size_t(504 + i)] = char((V >> (8 * i)) & 0xFF);
        head.replace(508, 4, "movi");
        std::fstream img(image, std::ios::binary | std::ios::in | std::ios::out);
        img.seekp(0x100000);
        img.write(head.data(), 512);
    }
    auto link = std::make_unique<RepairingPlayer>(image);
    auto dlg = std::make_unique<CKESTRADlg>(nullptr, std::move(link), dir.filePath("Default_Folder.ini").toStdString());
    DlgTest::SetScreenSize(*dlg, {1280, 1024});
    dlg->show();
    uitest::Pump(20);

    dlg->m_bRepairMode = 1;
    JobGroupItem* items = dlg->AllocJobItems(1);
    ASSERT_NE(items, nullptr);
    items[0].firstIndex = 0;
    items[0].count = 1;
    SetJobOutputPath(items[0], u"/x/G2024");
    ASSERT_TRUE(dlg->StartBackupJob(0, 1, 0.0));
    EXPECT_FALSE(dlg->m_FileList->isEnabled()) << "the job did not take the lists";
    // The done message ends the job state; the failure then only tells.
    ASSERT_TRUE(uitest::PumpUntil([&] { return dlg->m_bJobRunning == 0 && dlg->m_nJobActive == 0; }, 15000))
        << "the window stayed in its job state";
    uitest::Pump(50);
    EXPECT_TRUE(dlg->m_FileList->isEnabled());
    EXPECT_TRUE(dlg->m_Grid->isEnabled());
    EXPECT_FALSE(dlg->m_Progress->isVisible());
    EXPECT_EQ(dlg->m_bRepairRun, 0);
    EXPECT_EQ(dlg->m_pJobItems, nullptr);
    dlg.reset();
    platform::SetDriveRoots("", "");
}

}  // namespace
