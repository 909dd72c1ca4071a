// The job worker over the real card file system on a card image built from
// the layout: delete and unlock change exactly the sectors they should.
#include <gtest/gtest.h>

#include "sdk/AVICtx/card/QDiskSystem.h"
#include "sdk/KECtrl.h"
#include "sdk/SourceCtx/CardJobAccess.h"
#include "fixtures/card_image_builder.h"
#include "jobs/job_fakes.h"
#include "jobs/run_tool.h"

namespace {

// Runs two jobs one after the other through KECtrl on the same image, a delete of entry 0 and then
// an unlock of entry 1, and checks the raw bytes after each. The builder writes the card,
// QDiskSystem opens it, and CardJobAccess and FakePlayList hand the card and its entries to the
// controller. A sparse copy taken before each job is the baseline for the sector comparison, and
// RecordingWindow tells the test when a job has ended.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(CardJobs, DeleteAndUnlockOnACardImage) {
    TempDir dir;
    const std::string img = dir.file("card.img");
    // The ull suffix keeps the product in 64 bits: 2 x 1024 x 1024 x 1024 is 2^31, one more than a
    // 32-bit int holds. Divided by 512 it gives 4194304 sectors.
    const uint64_t sectors = 2ull * 1024 * 1024 * 1024 / 512;  // 2 GiB card
    uint64_t slot1 = 0, slot2 = 0, lockMap = 0;
    {
        fixture::CardImageBuilder b(img, sectors);
        ASSERT_TRUE(b.ok());
        fixture::BuildStandardCard(b, 3);
        b.SetLockPair(0, 1, 0x02);
        b.SetLockPair(1, 1, 0x08);
        b.SetLockPair(2, 1, 0x04);
        slot1 = b.SlotAddress(1);
        slot2 = b.SlotAddress(2);
        lockMap = b.LockMapAddress();
    }
    QDiskSystem& disk = QDiskSystem::Instance();
    ASSERT_EQ(disk.Init(Wide(img), 1), 0);
    CardJobAccess access(disk);
    FakePlayList pl;
    pl.entries = {{0, 30, u"PICT0001.AVI"}, {1, 30, u"PICT0002.AVI"}};
    RecordingWindow wnd;
    {
        KECtrl ctrl;
        ctrl.SetNotifyWindow(&wnd, nullptr);
        ctrl.SetJobSources(&pl, &access);
        ctrl.SetCardVolumePath(Wide(img));
        const std::string before = dir.file("before.img");
        ASSERT_TRUE(fixture::SparseCopy(img, before));

        JobGroupItem item = MakeJobGroupItem();
        item.firstIndex = 0;
        item.count = 1;
        SetJobOutputPath(item, u"/x");
        ASSERT_TRUE(ctrl.BackupFATByGroup(&item, 1, AVI_EVENT_DELETE_BY_GROUP, 0));
        ASSERT_TRUE(wnd.WaitFor({WM_KE_JOB_DONE, WM_KE_JOB_FAILED}));
        // WaitFor returns at the first of the two ids, so the worker is joined before the ids are
        // compared; a failure posted after the done message would otherwise be missed.
        ctrl.JobWorker().Stop(10000);
        EXPECT_EQ(wnd.Ids(), (std::vector<uint32_t>{WM_KE_JOB_STEP, WM_KE_JOB_DONE}));
        // The recording's first sector and the lock-map sector, nothing else.
        EXPECT_EQ(fixture::DifferingSectors(before, img), (std::vector<uint64_t>{lockMap / 512, slot1 / 512}));
        std::vector<uint8_t> lm(512), head(512);
        int fd = ::open(img.c_str(), O_RDONLY);
        pread(fd, lm.data(), 512, off_t(lockMap));
        pread(fd, head.data(), 512, off_t(slot1));
        ::close(fd);
        EXPECT_EQ(lm[0], 1);     // lock flag kept
        EXPECT_EQ(lm[1], 0);     // attribute cleared
        EXPECT_EQ(lm[3], 0x08);  // the other recording untouched
        EXPECT_EQ(head, std::vector<uint8_t>(512, 0));

        // Unlock the second recording: only its attribute byte changes.
        const std::string before2 = dir.file("before2.img");
        ASSERT_TRUE(fixture::SparseCopy(img, before2));
        wnd.Clear();
        // count is still 1 from the first job, so this group covers entry 1 alone, whose attribute
        // 0x08 sits at byte 3 of the lock map.
        item.firstIndex = 1;
        ASSERT_TRUE(ctrl.BackupFATByGroup(&item, 1, AVI_EVENT_UNLOCK_BY_GROUP, 0));
        ASSERT_TRUE(wnd.WaitFor({WM_KE_JOB_DONE, WM_KE_JOB_FAILED}));
        ctrl.JobWorker().Stop(10000);
        EXPECT_EQ(wnd.Ids(), std::vector<uint32_t>{WM_KE_JOB_DONE});
        EXPECT_EQ(fixture::DifferingSectors(before2, img), std::vector<uint64_t>{lockMap / 512});
        (void)slot2;
        ctrl.Stop();
    }
    disk.CloseDisk();
}

}  // namespace
