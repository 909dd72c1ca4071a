// The job worker over a card image and a fake play list: delete, unlock,
// repair and the KML jobs change exactly what they should and report their
// steps and end in order; one job at a time.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sdk/JobGroupItem.h"
#include "sdk/KECtrl.h"
#include "platform/ddraw.h"
#include "sdk/KENotify.h"
#include "jobs/job_fakes.h"
#include "jobs/kml_expect.h"
#include "jobs/run_tool.h"

namespace {

constexpr uint64_t kS = 0x100000;           // slot start in the image
constexpr uint64_t kSlot = 0x8000000;       // 128 MiB
constexpr uint64_t kImageSize = kS + kSlot + 0x100000;


struct Image {
    explicit Image(const std::string& p) : path(p) {
        fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ftruncate(fd, off_t(kImageSize));
    }
    ~Image() { ::close(fd); }
    void Write(uint64_t at, const std::string& bytes) { pwrite(fd, bytes.data(), bytes.size(), off_t(at)); }
    std::string Read(uint64_t at, size_t n) {
        std::string s(n, '\0');
        pread(fd, s.data(), n, off_t(at));
        return s;
    }
    std::string path;
    int fd;
};

// A card recording written from the layout: header sector with the movie
// list at 500, chunks from 512, each padded to whole sectors; side-data
// areas at the slot's end; the index is missing and the counts are zero.
struct SlotSpec {
    std::vector<std::pair<std::string, uint32_t>> chunks;  // fourcc, size
    uint32_t extraV = 8;  // movie list bytes behind the chunks
};

uint32_t Occupied(uint32_t size) { return (size + 8 + 511) / 512 * 512; }

uint32_t WriteSlot(Image& img, uint64_t S, const SlotSpec& spec, uint32_t forceV = 0) {
    uint32_t total = 0;
    uint64_t pos = S + 512;
    for (const auto& [cc, size] : spec.chunks) {
        std::string sec(512, '\0');
        std::memcpy(sec.data(), cc.data(), 4);
        PutLe32(sec, 4, size);
        for (size_t i = 8; i < 512; ++i) sec[i] = char(0x40 + (total / 512) % 50);
        img.Write(pos, sec);
        pos += Occupied(size);
        total += Occupied(size);
    }
    const uint32_t V = forceV ? forceV : 4 + total + spec.extraV;
    std::string head(512, '\0');
    std::memcpy(head.data(), "RIFF", 4);
    std::memcpy(head.data() + 500, "LIST", 4);
    PutLe32(head, 504, V);
    std::memcpy(head.data() + 508, "movi", 4);
    head[300] = 'h';
    img.Write(S, head);
    img.Write(S + 0x7FE8000, std::string("KEIQ\x18\0\0\0iqdata", 14));
    img.Write(S + 0x7FF0000, std::string("KEGS\x08\0\0\0gsensor!", 16));
    img.Write(S + 0x7FF8000, std::string("KEGI\x20\0\0\0gpsgpsgps", 17));
    img.Write(S + kSlot, std::string("next slot data", 14));  // the neighbour must stay
    return V;
}

JobGroupItem Item(int32_t first, int32_t count, const std::u16string& out = u"/x") {
    JobGroupItem it = MakeJobGroupItem();
    it.firstIndex = first;
    it.count = count;
    SetJobOutputPath(it, out);
    return it;
}

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        img = std::make_unique<Image>(dir.file("card.img"));
        card = std::make_unique<FakeCard>(img->path);
        ctrl.SetNotifyWindow(&wnd, nullptr);
        ctrl.SetJobSources(&pl, card.get());
        ctrl.SetCardVolumePath(u"/media/card");
    }
    void TearDown() override { ctrl.Stop(); }

    bool RunJob(const std::vector<JobGroupItem>& items, int32_t kind) {
        if (!ctrl.BackupFATByGroup(items.data(), int32_t(items.size()), kind, 0)) return false;
        EXPECT_TRUE(wnd.WaitFor({WM_KE_JOB_DONE, WM_KE_JOB_FAILED}));
        ctrl.JobWorker().Stop(10000);  // join: every message is in
        return true;
    }
    std::string Snapshot() {
        std::string copy = dir.file("before.img");
        CopyFile(img->path, copy);
        return copy;
    }

    TempDir dir;
    std::unique_ptr<Image> img;
    std::unique_ptr<FakeCard> card;
    FakePlayList pl;
    RecordingWindow wnd;
    KECtrl ctrl;
};

// The controller's synchronous send carries what its post carries, and its
// video rectangle follows the decoded source size.
TEST_F(WorkerTest, ControllerSendAndVideoRectangle) {
    EXPECT_EQ(ctrl.SendNotify(WM_KE_JOB_STEP, 7), 0);
    EXPECT_EQ(wnd.sends, 1);
    const std::vector<platform::Message> m = wnd.Messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].id, uint32_t(WM_KE_JOB_STEP));
    EXPECT_EQ(m[0].wParam, reinterpret_cast<uintptr_t>(&ctrl));
    EXPECT_EQ(m[0].lParam, 7);
    ctrl.SetSourceSize(1280, 720);
    platform::DDRect r{};
    ctrl.GetVideoRect(&r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 1275);
    EXPECT_EQ(r.bottom, 720);
    KECtrl alone;  // no notify window: nothing is sent
    EXPECT_EQ(alone.SendNotify(WM_KE_JOB_STEP, 1), 0);
}

TEST_F(WorkerTest, DeleteWipesThenUnlocksAndKeepsLockOfFailedWipe) {
    // Lock map: pairs {lock, attr}; entries 0..3 with various attributes.
    std::string lm(512, '\0');
    const uint8_t attrs[6] = {0x02, 0x08, 0x0A, 0x04, 0x02, 0x02};
    for (int i = 0; i < 6; ++i) {
        lm[size_t(2 * i)] = char(0x11 + i);
        lm[size_t(2 * i + 1)] = char(attrs[i]);
    }
    lm[500] = 'Z';
    img->Write(card->lockMap, lm);
    const uint64_t rec[4] = {0x200000, 0x300000, 0x400000, 0x500000};
    for (int i = 0; i < 4; ++i) img->Write(rec[i], std::string(1024, char('a' + i)));
    pl.entries = {{0, 30, u"PICT0001.AVI"}, {2, 30, u"PICT0003.AVI"}, {3, 30, u"PICT0004.AVI"},
                  {4, 30, u"MISSING.AVI"}};
    card->files[u"PICT0001.AVI"] = {rec[0], kSlot};
    card->files[u"PICT0003.AVI"] = {rec[2], kSlot};
    card->files[u"PICT0004.AVI"] = {rec[3], kSlot};
    const std::string before = Snapshot();

    // One group over entries 0..1, one over 2..3 and beyond the list (4).
    std::vector<JobGroupItem> items = {Item(0, 2), Item(2, 3)};
    ASSERT_TRUE(card->OpenDevice());
    ASSERT_TRUE(RunJob(items, AVI_EVENT_DELETE_BY_GROUP));

    // Steps: 0, 1, 2 wiped; 3 failed (no step); 4 beyond the list (step only).
    EXPECT_EQ(wnd.Ids(), (std::vector<uint32_t>{WM_KE_JOB_STEP, WM_KE_JOB_STEP, WM_KE_JOB_STEP, WM_KE_JOB_STEP,
                                                WM_KE_JOB_DONE, WM_KE_JOB_FAILED}));
    EXPECT_EQ(wnd.Messages().back().lParam, -9);
    EXPECT_EQ(card->volumeOpens, std::vector<std::u16string>{u"/media/card"});

    std::string lmAfter = img->Read(card->lockMap, 512);
    std::string lmWant = lm;
    lmWant[1] = 0;  // entry 0: 0x02 cleared
    lmWant[5] = 0;  // entry 2: 0x0A cleared
    // entry 3 (0x04): no lock bit; entry 4: wipe failed, lock kept.
    EXPECT_EQ(lmAfter, lmWant);

    auto diff = DiffRanges(before, img->path);
    std::vector<std::pair<uint64_t, uint64_t>> want = {
        {card->lockMap + 1, card->lockMap + 2}, {card->lockMap + 5, card->lockMap + 6},
        {rec[0], rec[0] + 512}, {rec[2], rec[2] + 512}, {rec[3], rec[3] + 512}};
    EXPECT_EQ(diff, want);
}

TEST_F(WorkerTest, UnlockCardClearsOnlyLockBits) {
    std::string lm(512, '\0');
    for (int i = 0; i < 256; ++i) {
        lm[size_t(2 * i)] = char(i);
        lm[size_t(2 * i + 1)] = char(i % 16);
    }
    img->Write(card->lockMap, lm);
    pl.entries = {{1, 30, u"A"}, {2, 30, u"B"}, {4, 30, u"C"}, {10, 30, u"D"}};
    const std::string before = Snapshot();
    ASSERT_TRUE(card->OpenDevice());
    ASSERT_TRUE(RunJob({Item(0, 4)}, AVI_EVENT_UNLOCK_BY_GROUP));
    EXPECT_EQ(wnd.Ids(), std::vector<uint32_t>{WM_KE_JOB_DONE});
    std::string want = lm;
    want[2 * 2 + 1] = 0;   // 0x02
    want[2 * 10 + 1] = 0;  // 0x0A
    // 1 (0x01) and 4 (0x04) have no lock bit.
    EXPECT_EQ(img->Read(card->lockMap, 512), want);
    EXPECT_EQ(DiffRanges(before, img->path).size(), 2u);
}

TEST_F(WorkerTest, UnlockMovFilesRemovesReadOnlyOnly) {
    pl.sourceType = KE_SOURCE_MOV_FILES;
    const std::string a = dir.file("A.MOV"), b = dir.file("B.MOV");
    WriteFileBytes(a, "a");
    WriteFileBytes(b, "b");
    chmod(a.c_str(), 0444);
    chmod(b.c_str(), 0640);
    pl.entries = {{0, 30, std::u16string(a.begin(), a.end())}, {0, 30, std::u16string(b.begin(), b.end())}};
    ASSERT_TRUE(RunJob({Item(0, 2)}, AVI_EVENT_UNLOCK_BY_GROUP));
    EXPECT_EQ(wnd.Ids(), std::vector<uint32_t>{WM_KE_JOB_DONE});
    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);  // write permission back, the rest kept
    ASSERT_EQ(stat(b.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A job set by time after a group job was stored (and never started) runs
// without that group's items.
TEST_F(WorkerTest, JobByTimeDoesNotRunTheItemsOfAnEarlierGroupJob) {
    pl.sourceType = KE_SOURCE_MOV_FILES;
    const std::string a = dir.file("A.MOV");
    WriteFileBytes(a, "a");
    chmod(a.c_str(), 0444);
    pl.entries = {{0, 30, std::u16string(a.begin(), a.end())}};
    const std::vector<JobGroupItem> items = {Item(0, 1)};
    ASSERT_TRUE(ctrl.JobWorker().SetJob(items.data(), 1, AVI_EVENT_UNLOCK_BY_GROUP));
    const int32_t values[5] = {2024, 3, 15, 0, 0};
    ASSERT_TRUE(ctrl.JobWorker().SetJobByTime(u"/x", values, AVI_EVENT_UNLOCK_BY_GROUP));
    ASSERT_TRUE(ctrl.JobWorker().Start());
    EXPECT_TRUE(wnd.WaitFor({WM_KE_JOB_DONE, WM_KE_JOB_FAILED}));
    ctrl.JobWorker().Stop(10000);
    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u) << "the earlier group's recording was unlocked";
}

TEST_F(WorkerTest, DeleteFilesKeepsProtectedOnes) {
    pl.sourceType = KE_SOURCE_MOV_FILES;
    const std::string a = dir.file("A.MOV"), b = dir.file("B.MOV");
    WriteFileBytes(a, "a");
    WriteFileBytes(b, "b");
    chmod(a.c_str(), 0444);
    pl.entries = {{0, 30, std::u16string(a.begin(), a.end())}, {0, 30, std::u16string(b.begin(), b.end())}};
    ASSERT_TRUE(RunJob({Item(0, 2)}, AVI_EVENT_DELETE_BY_GROUP));
    EXPECT_EQ(wnd.Ids(), (std::vector<uint32_t>{WM_KE_JOB_DONE, WM_KE_JOB_FAILED}));
    EXPECT_EQ(access(a.c_str(), F_OK), 0);
    EXPECT_NE(access(b.c_str(), F_OK), 0);
    EXPECT_EQ(pl.closes, 1);
}

// 30 video chunks, an audio chunk, 30 video chunks, an audio chunk, end.
TEST_F(WorkerTest, RepairRebuildsIndexAndCountsInsideTheSlot) {
    SlotSpec spec;
    for (int g = 0; g < 2; ++g) {
        for (int i = 0; i < 30; ++i) spec.chunks.push_back({"00dc", 1000});
        spec.chunks.push_back({"01wb", 4096});
    }
    const uint32_t V = WriteSlot(*img, kS, spec);
    ASSERT_EQ((V + 500) % 512, 0u);
    pl.entries = {{0, 30, u"PICT0001.AVI"}};
    card->files[u"PICT0001.AVI"] = {kS, kSlot};
    const std::string before = Snapshot();
    ASSERT_TRUE(card->OpenDevice());
    ASSERT_TRUE(RunJob({Item(0, 1)}, AVI_EVENT_REPAIR_BY_GROUP));
    EXPECT_EQ(wnd.Ids(), (std::vector<uint32_t>{WM_KE_JOB_STEP, WM_KE_JOB_STEP, WM_KE_REPAIR_DONE,
                                                WM_KE_JOB_DONE}));
    EXPECT_EQ(wnd.sends.load(), 0);  // every step is posted

    // Expected index, written out from the layout: entries {fourcc, 16,
    // offset from "movi", size}; offsets start at 4 and grow by whole sectors.
    std::vector<std::string> entries;
    uint32_t off = 4;
    for (const auto& [cc, size] : spec.chunks) {
        std::string e(16, '\0');
        std::memcpy(e.data(), cc.data(), 4);
        PutLe32(e, 4, 16);
        PutLe32(e, 8, off);
        PutLe32(e, 12, size);
        entries.push_back(e);
        off += Occupied(size);
    }
    ASSERT_EQ(entries.size(), 62u);
    std::string idx = "00dc" + std::string("\x10\0\0\0", 4) + "idx1";
    idx += std::string(4, '\0');
    PutLe32(idx, 12, 992);
    for (const auto& e : entries) idx += e;
    idx.resize(1024, '\0');
    EXPECT_EQ(img->Read(kS + V + 500, 1024), idx);

    const std::string head = img->Read(kS, 512);
    EXPECT_EQ(Le32(head, 48), 61u);
    EXPECT_EQ(Le32(head, 140), 61u);
    EXPECT_EQ(Le32(head, 408), 65u);  // whole part of 61 / 30 x 32
    EXPECT_EQ(img->Read(kS + 0x7FF0000, 16), std::string(16, '\0'));
    EXPECT_EQ(img->Read(kS + 0x7FF8000, 17), std::string(17, '\0'));
    EXPECT_EQ(img->Read(kS + 0x7FE8000, 4), "KEIQ");

    // Nothing outside the header, the two index sectors and the cleared
    // sensor areas changed; the neighbouring slot is untouched.
    for (const auto& [from, to] : DiffRanges(before, img->path)) {
        const bool inHead = from >= kS && to <= kS + 512;
        const bool inIndex = from >= kS + V + 500 && to <= kS + V + 500 + 1024;
        const bool inSensor = from >= kS + 0x7FF0000 && to <= kS + kSlot;
        EXPECT_TRUE(inHead || inIndex || inSensor) << std::hex << from << ".." << to;
    }

    // Cross-check with ffprobe when the slot is cut out as a file? The
    // fixture's chunks are not real pictures, so only the index layout is
    // compared here.
}

TEST_F(WorkerTest, RepairStretchesShortSecondsToTheFrameRate) {
    SlotSpec spec;
    for (int i = 0; i < 20; ++i) spec.chunks.push_back({"00dc", 700});
    spec.chunks.push_back({"01wb", 4096});
    const uint32_t V = WriteSlot(*img, kS, spec);
    pl.entries = {{0, 30, u"P"}};
    card->files[u"P"] = {kS, kSlot};
    ASSERT_TRUE(card->OpenDevice());
    ASSERT_TRUE(RunJob({Item(0, 1)}, AVI_EVENT_REPAIR_BY_GROUP));
    const std::string idx = img->Read(kS + V + 500, 1024);
    // 30 video entries (20 stretched) and the audio entry.
    EXPECT_EQ(Le32(idx, 12), 16u * 31);
    std::vector<uint32_t> offsets;
    for (int i = 1; i <= 30; ++i) {
        const size_t at = size_t(i) * 16;
        EXPECT_EQ(idx.substr(at, 4), "00dc");
        offsets.push_back(Le32(idx, at + 8));
    }
    EXPECT_EQ(idx.substr(31 * 16, 4), "01wb");
    EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
    std::vector<uint32_t> distinct = offsets;
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(distinct.size(), 20u);  // every chunk is in, some twice
    EXPECT_EQ(offsets.front(), 4u);
    EXPECT_EQ(Le32(img->Read(kS, 512), 48), 31u);
}

TEST_F(WorkerTest, RepairRefusesAMovieListThatLeavesItsSlot) {
    SlotSpec spec;
    for (int i = 0; i < 3; ++i) spec.chunks.push_back({"00dc", 100});
    struct Case {
        uint32_t V;
    } cases[] = {{0x7FFFFF0C}, {0x7FE7E0C}, {1}, {0x1000}};  // too big, just too big, tiny, unaligned end
    for (const Case& c : cases) {
        WriteSlot(*img, kS, spec, c.V);
        pl.entries = {{0, 30, u"P"}};
        card->files[u"P"] = {kS, kSlot};
        const std::string before = Snapshot();
        wnd.Clear();
        ASSERT_TRUE(card->OpenDevice());
        ASSERT_TRUE(RunJob({Item(0, 1)}, AVI_EVENT_REPAIR_BY_GROUP));
        EXPECT_EQ(wnd.Ids(), (std::vector<uint32_t>{WM_KE_JOB_STEP, WM_KE_JOB_DONE, WM_KE_JOB_FAILED})) << c.V;
        EXPECT_TRUE(DiffRanges(before, img->path).empty()) << c.V;
    }
}

TEST_F(WorkerTest, RepairOnDiskSourceFailsWithMinusNine) {
    pl.sourceType = KE_SOURCE_MOV_FILES;
    ASSERT_TRUE(RunJob({Item(0, 1)}, AVI_EVENT_REPAIR_BY_GROUP));
    // The job that could not run still ends with its done message.
    ASSERT_EQ(wnd.Ids(), (std::vector<uint32_t>{WM_KE_JOB_DONE, WM_KE_JOB_FAILED}));
    EXPECT_EQ(wnd.Messages()[1].lParam, -9);
    EXPECT_EQ(wnd.Messages()[1].wParam, reinterpret_cast<uintptr_t>(&ctrl));
}

// A job started while no player exists used to end with its done message
// alone, which the receiver reads as success.
TEST_F(WorkerTest, AJobWithoutAPlayerFailsAfterItsDoneMessage) {
    ctrl.SetJobSources(nullptr, card.get());
    for (int32_t kind : {AVI_EVENT_DELETE_BY_GROUP, AVI_EVENT_UNLOCK_BY_GROUP, AVI_EVENT_KML_BY_GROUP}) {
        SCOPED_TRACE(kind);
        wnd.Clear();
        ASSERT_TRUE(RunJob({Item(0, 1)}, kind));
        ASSERT_EQ(wnd.Ids(), (std::vector<uint32_t>{WM_KE_JOB_DONE, WM_KE_JOB_FAILED}));
        EXPECT_EQ(wnd.Messages()[1].lParam, -9);
    }
}

TEST_F(WorkerTest, CardJobNeedsTheDrive) {
    card->path = dir.file("no-such.img");
    EXPECT_FALSE(ctrl.BackupFATByGroup(std::vector<JobGroupItem>{Item(0, 1)}.data(), 1, AVI_EVENT_DELETE_BY_GROUP, 0));
    std::vector<JobGroupItem> empty = {Item(0, 1, u"")};
    EXPECT_FALSE(ctrl.BackupFATByGroup(empty.data(), 1, AVI_EVENT_KML_BY_GROUP, 0));
    EXPECT_TRUE(wnd.Ids().empty());
}

TEST_F(WorkerTest, KmlByGroupWritesOneFilePerGroup) {
    pl.sourceType = KE_SOURCE_MOV_FILES;
    pl.entries = {{0, 30, u"a"}, {0, 30, u"b"}, {0, 30, u"c"}};
    pl.gps[0] = GpsRec('A', 2232, 5000, 4, 'S', 11355, 2740, 4, 'E') + GpsRec('V', 0, 0, 0, 'N', 0, 0, 0, 'E');
    pl.gps[1] = GpsRec('B', 33, 8688, 4, 'S', 151, 2093, 4, 'W');
    // entry 2 has no reader
    const std::string p1 = dir.file("g1"), p2 = dir.file("g2");
    std::vector<JobGroupItem> items = {Item(0, 2, std::u16string(p1.begin(), p1.end())),
                                       Item(2, 1, std::u16string(p2.begin(), p2.end()))};
    SetJobTrackName(items[0], "Trip & co");
    ASSERT_TRUE(RunJob(items, AVI_EVENT_KML_BY_GROUP));
    EXPECT_EQ(wnd.Ids(), (std::vector<uint32_t>{WM_KE_JOB_STEP, WM_KE_JOB_STEP, WM_KE_JOB_STEP, WM_KE_JOB_DONE}));
    EXPECT_EQ(ReadFileBytes(p1 + ".kml"),
              ExpectedKml("Trip &amp; co", kml::kDefaultIconHref,
                          {"113.921233,-22.541667,30", "-151.209300,-33.868800,30"}));
    EXPECT_EQ(ReadFileBytes(p2 + ".kml"), ExpectedKml("", kml::kDefaultIconHref, {}));
    EXPECT_EQ(pl.codecCloses, 1);
    if (HaveTool("xmllint")) {
        EXPECT_EQ(RunTool({"xmllint", "--noout", p1 + ".kml"}).status, 0);
    }
}

TEST_F(WorkerTest, SecondJobWhileOneRunsIsRefused) {
    pl.sourceType = KE_SOURCE_MOV_FILES;
    pl.entries = {{0, 30, u"a"}};
    std::atomic<bool> release{false}, entered{false};
    pl.onGps = [&](int32_t) {
        entered = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const std::string p1 = dir.file("one"), p2 = dir.file("two");
    std::vector<JobGroupItem> first = {Item(0, 1, std::u16string(p1.begin(), p1.end()))};
    std::vector<JobGroupItem> second = {Item(0, 1, std::u16string(p2.begin(), p2.end()))};
    ASSERT_TRUE(ctrl.BackupFATByGroup(first.data(), 1, AVI_EVENT_KML_BY_GROUP, 0));
    while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(ctrl.BackupFATByGroup(second.data(), 1, AVI_EVENT_KML_BY_GROUP, 0));
    EXPECT_TRUE(ctrl.JobRunning());
    release = true;
    ASSERT_TRUE(wnd.WaitFor({WM_KE_JOB_DONE}));
    ctrl.JobWorker().Stop(10000);
    EXPECT_EQ(access((p1 + ".kml").c_str(), F_OK), 0);
    EXPECT_NE(access((p2 + ".kml").c_str(), F_OK), 0);
    EXPECT_EQ(wnd.Ids(), (std::vector<uint32_t>{WM_KE_JOB_STEP, WM_KE_JOB_STEP, WM_KE_JOB_DONE}));
    // Once done, the next job is taken.
    wnd.Clear();
    pl.onGps = nullptr;
    ASSERT_TRUE(RunJob(second, AVI_EVENT_KML_BY_GROUP));
    EXPECT_EQ(access((p2 + ".kml").c_str(), F_OK), 0);
}

TEST_F(WorkerTest, StopDuringKmlLeavesCompleteFiles) {
    pl.sourceType = KE_SOURCE_MOV_FILES;
    pl.entries = {{0, 30, u"a"}, {0, 30, u"b"}};
    pl.gps[0] = GpsRec('A', 2232, 5000, 4, 'N', 11355, 2740, 4, 'E');
    pl.gps[1] = pl.gps[0];
    std::atomic<bool> entered{false};
    // The first recording's read lasts until the stop request is seen.
    pl.onGps = [&](int32_t) {
        if (entered.exchange(true)) return;
        while (ctrl.JobWorker().IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const std::string p1 = dir.file("s1"), p2 = dir.file("s2");
    std::vector<JobGroupItem> items = {Item(0, 2, std::u16string(p1.begin(), p1.end())),
                                       Item(0, 2, std::u16string(p2.begin(), p2.end()))};
    ASSERT_TRUE(ctrl.BackupFATByGroup(items.data(), 2, AVI_EVENT_KML_BY_GROUP, 0));
    while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ctrl.Stop();  // cancels and joins
    EXPECT_FALSE(ctrl.JobWorker().IsJobActive());
    EXPECT_EQ(ReadFileBytes(p1 + ".kml"), ExpectedKml("", kml::kDefaultIconHref, {"113.921233,22.541667,30"}));
    EXPECT_NE(access((p2 + ".kml").c_str(), F_OK), 0);
}

TEST_F(WorkerTest, KmlByGpsLogFindsTheLogByContent) {
    setenv("TZ", "UTC", 1);
    tzset();
    // A log file in the card's directory: "GPSL", index, records at 0x20000.
    const uint64_t at = 0x2000000;
    std::string log(0x20000, '\0');
    std::memcpy(log.data(), "GPSL", 4);
    log += GpsRec('A', 5130, 0, 4, 'N', 7, 5000, 4, 'W') + GpsRec('A', 3352, 1234, 4, 'S', 15112, 5, 1, 'W');
    img->Write(at, log);
    img->Write(0x3000000, std::string("RIFF and more", 13));
    card->files[u"PICT0001.AVI"] = {0x3000000, kSlot};
    card->files[u"ZLOG.DAT"] = {at, log.size()};
    ASSERT_TRUE(card->OpenDevice());
    ctrl.SetGpsLogDays({{1715000000, 0x20000, 32}, {1715000000 + 86400, 0x20000 + 32, 32}});
    const std::string prefix = dir.path() + "/";
    std::vector<JobGroupItem> items = {Item(0, 0, std::u16string(prefix.begin(), prefix.end()))};
    ASSERT_TRUE(RunJob(items, AVI_EVENT_KML_BY_GPSLOG));
    EXPECT_EQ(wnd.Ids(), std::vector<uint32_t>{WM_KE_JOB_DONE});
    EXPECT_EQ(ReadFileBytes(prefix + "Gps_Log20240506.kml"),
              ExpectedKml("2024/05/06", kml::kDefaultIconHref, {"-0.125000,51.500000,30"}));
    EXPECT_EQ(ReadFileBytes(prefix + "Gps_Log20240507.kml"),
              ExpectedKml("2024/05/07", kml::kDefaultIconHref, {"-151.208333,-33.868723,30"}));
    // Without a log on the card no file is written and the job is done.
    card->files.erase(u"ZLOG.DAT");
    wnd.Clear();
    const std::string prefix2 = dir.path() + "/none-";
    std::vector<JobGroupItem> items2 = {Item(0, 0, std::u16string(prefix2.begin(), prefix2.end()))};
    ASSERT_TRUE(RunJob(items2, AVI_EVENT_KML_BY_GPSLOG));
    EXPECT_EQ(wnd.Ids(), std::vector<uint32_t>{WM_KE_JOB_DONE});
    for (const char* day : {"20240506", "20240507"})
        EXPECT_NE(access((prefix2 + "Gps_Log" + day + ".kml").c_str(), F_OK), 0) << day;
    unsetenv("TZ");
    tzset();
}

}  // namespace
