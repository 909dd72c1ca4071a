// The card and KML jobs under faults: a process killed at any point of a
// delete, a repair that meets a recording it cannot handle, a KML export
// killed or meeting a full disk, a cancel during a whole day of GPS log.
// What was on the card or disk before stays, or the new state is complete.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/JobGroupItem.h"
#include "sdk/KECtrl.h"
#include "sdk/KENotify.h"
#include "sdk/SourceCtx/CSourceBoxCtx.h"
#include "sdk/SourceCtx/KmlExport.h"
#include "jobs/job_fakes.h"
#include "jobs/kml_expect.h"
#include "jobs/run_tool.h"
#include "reliability/fault_support.h"

namespace {

constexpr uint64_t kSlot = 0x8000000;  // 128 MiB
constexpr uint32_t kSideData = 0x7FE8000;

std::string ReadAt(const std::string& path, uint64_t at, size_t n) {
    std::string s(n, '\0');
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || ::pread(fd, s.data(), n, off_t(at)) != ssize_t(n)) s.clear();
    if (fd >= 0) ::close(fd);
    return s;
}
void WriteAt(const std::string& path, uint64_t at, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(at)), ssize_t(bytes.size()));
    ::close(fd);
}
void NewImage(const std::string& path, uint64_t size) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);  // sparse
    ::close(fd);
}

JobGroupItem Item(int32_t first, int32_t count, const std::string& out = "/x") {
    JobGroupItem it = MakeJobGroupItem();
    it.firstIndex = first;
    it.count = count;
    SetJobOutputPath(it, std::u16string(out.begin(), out.end()));
    return it;
}

std::vector<std::string> FolderNames(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The card over an image that dies (SIGKILL) just before its n-th write
// (sector writes and file-head wipes count alike), and can refuse to read
// one sector.
class DyingCard : public FakeCard {
public:
    DyingCard(std::string image, int killAt) : FakeCard(std::move(image)), m_killAt(killAt) {}
    bool WriteSector(uint64_t pos, const uint8_t* buf) override {
        Step();
        return FakeCard::WriteSector(pos, buf);
    }
    bool WipeFileHead(const std::u16string& p) override {
        Step();
        return FakeCard::WipeFileHead(p);
    }
    bool ReadSector(uint64_t pos, uint8_t* buf) override {
        if (unreadable && (pos & ~uint64_t(511)) == unreadable) return false;
        return FakeCard::ReadSector(pos, buf);
    }
    uint64_t unreadable = 0;

private:
    void Step() {
        if (++m_ops == m_killAt) ::raise(SIGKILL);
    }
    int m_killAt;
    int m_ops = 0;
};

// A job that failed, also one stopped, ends with its one done message and
// then the failure.
bool EndsDoneThenFailed(const std::vector<uint32_t>& ids) {
    return ids.size() >= 2 && ids[ids.size() - 2] == WM_KE_JOB_DONE && ids.back() == WM_KE_JOB_FAILED &&
           std::count(ids.begin(), ids.end(), uint32_t(WM_KE_JOB_DONE)) == 1;
}

// ---- delete -------------------------------------------------------------

// Killed before each of its writes in turn, a card delete never leaves a
// wiped recording marked locked, and never touches another byte.
TEST(JobFaults, DeleteKilledAtAnyWriteLeavesNoWipedRecordingLocked) {
    TempDir dir;
    const std::string img = dir.file("card.img");
    constexpr uint64_t kLockMap = 0x1000;
    struct Rec {
        int32_t dirIndex;
        uint8_t attr;
        uint64_t at;  // 0: not openable
    };
    const Rec recs[] = {{0, 0x02, 0x100000}, {3, 0x08, 0x200000}, {4, 0x0A, 0x300000},
                        {7, 0x00, 0x400000}, {9, 0x02, 0}};
    std::string lockMap(512, '\0');
    for (int i = 0; i < 256; ++i) {
        lockMap[size_t(2 * i)] = char(i);
        lockMap[size_t(2 * i + 1)] = char(0x04);
    }
    for (const Rec& r : recs) lockMap[size_t(2 * r.dirIndex + 1)] = char(r.attr);

    FakePlayList pl;
    for (size_t i = 0; i < std::size(recs); ++i)
        pl.entries.push_back({recs[i].dirIndex, 30, u"REC" + std::u16string(1, char16_t(u'0' + i)) + u".AVI"});
    const std::vector<JobGroupItem> items = {Item(0, 2), Item(2, 3)};

    auto build = [&] {
        NewImage(img, 0x500000);
        WriteAt(img, kLockMap, lockMap);
        for (const Rec& r : recs)
            if (r.at) WriteAt(img, r.at, std::string(512, char(0x5A)));
    };
    bool finished = false;
    int runs = 0;
    for (int killAt = 1; killAt < 64 && !finished; ++killAt) {
        build();
        KECtrl ctrl;
        const fault::ChildEnd end = fault::RunChild([&] {
            DyingCard card(img, killAt);
            for (size_t i = 0; i < std::size(recs); ++i)
                if (recs[i].at) card.files[pl.entries[i].path] = {recs[i].at, 512};
            card.lockMap = kLockMap;
            if (!card.OpenDevice()) return 3;
            ctrl.SetJobSources(&pl, &card);
            return ctrl.JobWorker().FATDelByGroup(items.data(), int32_t(items.size())) ? 0 : 1;
        });
        ++runs;
        ASSERT_TRUE(end.killed || end.status == 1) << "kill point " << killAt;
        finished = !end.killed;

        const std::string lmNow = ReadAt(img, kLockMap, 512);
        for (int i = 0; i < 256; ++i) {
            const bool target = std::any_of(std::begin(recs), std::end(recs),
                                            [i](const Rec& r) { return r.dirIndex == i; });
            EXPECT_EQ(lmNow[size_t(2 * i)], lockMap[size_t(2 * i)]) << "kill point " << killAt;
            if (!target) {
                EXPECT_EQ(lmNow[size_t(2 * i + 1)], lockMap[size_t(2 * i + 1)]) << "kill point " << killAt;
            }
        }
        for (const Rec& r : recs) {
            const uint8_t attr = uint8_t(lmNow[size_t(2 * r.dirIndex + 1)]);
            const bool locked = (attr & 0x0A) != 0;
            const bool wiped = r.at && ReadAt(img, r.at, 512) == std::string(512, '\0');
            EXPECT_FALSE(wiped && locked) << "kill point " << killAt << ": entry " << r.dirIndex
                                          << " wiped but still locked";
            if (finished) {
                // The end state: every openable one wiped and unlocked; the
                // one that could not be opened keeps its lock.
                EXPECT_EQ(wiped, r.at != 0) << r.dirIndex;
                EXPECT_EQ(attr, r.at ? (r.attr & 0x0A ? 0 : r.attr) : r.attr) << r.dirIndex;
            }
        }
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(runs, 4);  // the kills fell between the writes
}

// ---- repair -------------------------------------------------------------

// A card recording in its slot: header with the movie list size at 504,
// chunks from 512 (each padded to whole sectors), side-data areas.
uint32_t WriteRecording(const std::string& img, uint64_t S, int video, uint32_t forceV = 0) {
    uint32_t total = 0;
    uint64_t pos = S + 512;
    for (int i = 0; i < video; ++i) {
        std::string sec(512, char(0x33));
        std::memcpy(sec.data(), i % 31 == 30 ? "01wb" : "00dc", 4);
        PutLe32(sec, 4, 400);
        WriteAt(img, pos, sec);
        pos += 512;
        total += 512;
    }
    const uint32_t V = forceV ? forceV : 4 + total + 8;
    std::string head(512, '\0');
    std::memcpy(head.data(), "RIFF", 4);
    std::memcpy(head.data() + 500, "LIST", 4);
    PutLe32(head, 504, V);
    std::memcpy(head.data() + 508, "movi", 4);
    WriteAt(img, S, head);
    WriteAt(img, S + 0x7FF0000, "KEGS gsensor data");
    WriteAt(img, S + 0x7FF8000, "KEGI gps data");
    return V;
}

// A repair that cannot finish a recording changes nothing on it: every
// check comes before the first write.
TEST(JobFaults, RepairThatCannotFinishWritesNothing) {
    TempDir dir;
    const std::string img = dir.file("card.img");
    constexpr uint64_t S = 0x100000;
    struct Case {
        const char* what;
        int video;
        uint32_t V;             // 0: from the chunks
        uint64_t unreadableAt;  // 0: every sector reads
    } cases[] = {
        // The movie list fits, but its 40 entries need a second index page,
        // which would lie in the side-data areas.
        {"index past the side data", 40, kSideData - 500 - 512, 0},
        {"chunk sector unreadable", 20, 0, S + 512 + 7 * 512},
    };
    for (const Case& c : cases) {
        NewImage(img, S + kSlot + 0x100000);
        WriteRecording(img, S, c.video, c.V);
        const std::string before = dir.file("before.img");
        CopyFile(img, before);
        RecordingWindow wnd;
        DyingCard card(img, -1);
        card.unreadable = c.unreadableAt;
        card.files[u"P"] = {S, kSlot};
        FakePlayList pl;
        pl.entries = {{0, 30, u"P"}};
        KECtrl ctrl;
        ctrl.SetNotifyWindow(&wnd, nullptr);
        ctrl.SetJobSources(&pl, &card);
        ASSERT_TRUE(card.OpenDevice());
        const std::vector<JobGroupItem> items = {Item(0, 1)};
        ASSERT_TRUE(ctrl.BackupFATByGroup(items.data(), 1, AVI_EVENT_REPAIR_BY_GROUP, 0)) << c.what;
        ASSERT_TRUE(wnd.WaitFor({WM_KE_JOB_DONE, WM_KE_JOB_FAILED})) << c.what;
        ctrl.JobWorker().Stop(10000);
        EXPECT_EQ(wnd.Ids(), (std::vector<uint32_t>{WM_KE_JOB_STEP, WM_KE_JOB_DONE, WM_KE_JOB_FAILED})) << c.what;
        EXPECT_EQ(card.writes, 0) << c.what;
        EXPECT_TRUE(DiffRanges(before, img).empty()) << c.what;
    }
}

// A recording that cannot be opened or repaired fails the job, and the
// recordings after it are still repaired.
TEST(JobFaults, RepairGoesOnPastABadRecordingAndReportsFailure) {
    TempDir dir;
    const std::string img = dir.file("card.img");
    constexpr uint64_t S1 = 0x100000, S2 = S1 + kSlot;
    NewImage(img, S2 + kSlot + 0x100000);
    WriteRecording(img, S1, 40, kSideData - 500 - 512);  // its index cannot fit
    const uint32_t V2 = WriteRecording(img, S2, 62);
    const std::string before = dir.file("before.img");
    CopyFile(img, before);

    struct Case {
        const char* what;
        std::vector<JobEntry> entries;
        std::vector<uint32_t> messages;
        bool secondRepaired;
    } cases[] = {
        {"missing, bad, good",
         {{0, 30, u"GONE"}, {1, 30, u"BAD"}, {2, 30, u"GOOD"}},
         {WM_KE_JOB_STEP, WM_KE_JOB_STEP, WM_KE_JOB_DONE, WM_KE_JOB_FAILED},
         true},
        {"only a missing one", {{0, 30, u"GONE"}}, {WM_KE_JOB_STEP, WM_KE_JOB_DONE, WM_KE_JOB_FAILED}, false},
        {"good alone",
         {{2, 30, u"GOOD"}},
         {WM_KE_JOB_STEP, WM_KE_JOB_STEP, WM_KE_REPAIR_DONE, WM_KE_JOB_DONE},
         true},
    };
    for (const Case& c : cases) {
        CopyFile(before, img);
        RecordingWindow wnd;
        FakeCard card(img);
        card.files[u"BAD"] = {S1, kSlot};
        card.files[u"GOOD"] = {S2, kSlot};
        FakePlayList pl;
        pl.entries = c.entries;
        KECtrl ctrl;
        ctrl.SetNotifyWindow(&wnd, nullptr);
        ctrl.SetJobSources(&pl, &card);
        ASSERT_TRUE(card.OpenDevice());
        const std::vector<JobGroupItem> items = {Item(0, int32_t(c.entries.size()))};
        ASSERT_TRUE(ctrl.BackupFATByGroup(items.data(), 1, AVI_EVENT_REPAIR_BY_GROUP, 0)) << c.what;
        ASSERT_TRUE(wnd.WaitFor({WM_KE_JOB_DONE, WM_KE_JOB_FAILED})) << c.what;
        ctrl.JobWorker().Stop(10000);
        EXPECT_EQ(wnd.Ids(), c.messages) << c.what;
        // The bad recording is as it was; the good one has its 62 entries
        // and 61 frames (two seconds of 30 video chunks and one audio chunk).
        EXPECT_EQ(ReadAt(img, S1, 512), ReadAt(before, S1, 512)) << c.what;
        EXPECT_EQ(ReadAt(img, S1 + 0x7FF0000, 0x10000), ReadAt(before, S1 + 0x7FF0000, 0x10000)) << c.what;
        const std::string head = ReadAt(img, S2, 512);
        EXPECT_EQ(Le32(head, 48), c.secondRepaired ? 61u : 0u) << c.what;
        EXPECT_EQ(Le32(ReadAt(img, S2 + V2 + 500, 16), 12), c.secondRepaired ? 992u : 0u) << c.what;
    }
}

// A card that stops taking writes after the first few, as a full disk under
// a card image does.
class FullCard : public FakeCard {
public:
    FullCard(std::string image, int writesTaken) : FakeCard(std::move(image)), m_left(writesTaken) {}
    bool WriteSector(uint64_t pos, const uint8_t* buf) override {
        if (m_left-- <= 0) {
            errno = ENOSPC;
            return false;
        }
        return FakeCard::WriteSector(pos, buf);
    }
    bool WipeFileHead(const std::u16string& p) override { return m_left-- > 0 && FakeCard::WipeFileHead(p); }

private:
    int m_left;
};

// The fault a user met: a repair that failed on a full disk posted its
// failure but never its done message, so the viewer never gave its lists
// back. Every job that fails ends with its done message, then the failure.
TEST(JobFaults, EveryJobThatFailsEndsWithItsDoneMessage) {
    TempDir dir;
    const std::string img = dir.file("card.img");
    constexpr uint64_t S = 0x100000, kLockMap = 0x1000;
    NewImage(img, S + kSlot + 0x100000);
    WriteRecording(img, S, 62);
    std::string lockMap(512, '\0');
    lockMap[1] = char(0x02);
    WriteAt(img, kLockMap, lockMap);
    struct Case {
        const char* what;
        int32_t kind;
        int writesTaken;
        int sourceType;
        std::string out;
    } cases[] = {
        {"repair, the card full at once", AVI_EVENT_REPAIR_BY_GROUP, 0, KE_SOURCE_CARD, "/x"},
        {"repair, the card full part way", AVI_EVENT_REPAIR_BY_GROUP, 40, KE_SOURCE_CARD, "/x"},
        {"card delete, the lock map not written", AVI_EVENT_DELETE_BY_GROUP, 0, KE_SOURCE_CARD, "/x"},
        {"card unlock, the lock map not written", AVI_EVENT_UNLOCK_BY_GROUP, 0, KE_SOURCE_CARD, "/x"},
        {"KML into a folder that is not there", AVI_EVENT_KML_BY_GROUP, 0, KE_SOURCE_MOV_FILES,
         dir.file("none/trip")},
        {"repair of files on a disk", AVI_EVENT_REPAIR_BY_GROUP, 0, KE_SOURCE_MOV_FILES, "/x"},
    };
    for (const Case& c : cases) {
        RecordingWindow wnd;
        FullCard card(img, c.writesTaken);
        card.files[u"REC0.AVI"] = {S, kSlot};
        card.lockMap = kLockMap;
        FakePlayList pl;
        pl.sourceType = c.sourceType;
        pl.entries = {{0, 30, u"REC0.AVI"}};
        pl.gps[0] = std::string(64, 'A');
        KECtrl ctrl;
        ctrl.SetNotifyWindow(&wnd, nullptr);
        ctrl.SetJobSources(&pl, &card);
        ASSERT_TRUE(card.OpenDevice());
        const std::vector<JobGroupItem> items = {Item(0, 1, c.out)};
        ASSERT_TRUE(ctrl.BackupFATByGroup(items.data(), 1, c.kind, 0)) << c.what;
        ASSERT_TRUE(wnd.WaitFor({WM_KE_JOB_FAILED})) << c.what;
        ctrl.JobWorker().Stop(10000);
        EXPECT_TRUE(EndsDoneThenFailed(wnd.Ids())) << c.what;
        EXPECT_EQ(wnd.Messages().back().lParam, kJobFailedCode) << c.what;
        const std::vector<uint32_t> got = wnd.Ids();
        EXPECT_EQ(std::count(got.begin(), got.end(), uint32_t(WM_KE_REPAIR_DONE)), 0) << c.what;
    }
}

// The same under strace: the repair job in a process of its own, with
// ENOSPC injected at each of its writes to the card image in turn, or
// killed there. Every run that was not killed ends with the done message;
// after a kill the next repair still repairs the recordings.
TEST(JobFaults, RepairUnderWriteFaultsEndsWithItsDoneMessage) {
    const char* worker = std::getenv("KE_WRITE_WORKER");
    if (!worker || fault::Strace().empty()) GTEST_SKIP() << "no worker program or no strace";
    TempDir dir;
    const std::string cards = dir.file("cards");
    ::mkdir(cards.c_str(), 0700);
    const std::string img = cards + "/card.img";
    constexpr uint64_t S0 = 0x100000, S1 = S0 + kSlot;
    NewImage(img, S1 + kSlot + 0x100000);
    const uint32_t V0 = WriteRecording(img, S0, 62), V1 = WriteRecording(img, S1, 62);
    // What a repair writes (index pages, side data, header) put back as it
    // was, without copying the whole image each time.
    auto restore = [&] {
        for (const auto& [S, V] : {std::pair{S0, V0}, std::pair{S1, V1}}) {
            WriteAt(img, (S + V + 500) & ~uint64_t(511), std::string(4096, '\0'));
            WriteAt(img, S + 0x7FF0000, std::string(0x10000, '\0'));
            WriteRecording(img, S, 62);
        }
    };
    const std::vector<std::string> args = {worker, "repair", img, "2"};
    fault::Launch how;
    how.out = dir.file("ids.txt");
    auto ids = [&] {
        std::vector<uint32_t> v;
        std::istringstream in(ReadFileBytes(how.out));
        for (uint32_t id; in >> id;) v.push_back(id);
        return v;
    };
    auto repaired = [&](uint64_t S, uint32_t V) {
        return Le32(ReadAt(img, S, 512), 48) == 61u && Le32(ReadAt(img, S + V + 500, 16), 12) == 992u;
    };
    const std::vector<fault::CallPoint> points = fault::Bounded(fault::CallCensus(args, cards, how, {"pwrite64"}), 4);
    ASSERT_FALSE(points.empty());
    int failedRuns = 0;
    for (const fault::CallPoint& p : points) {
        restore();
        const fault::ChildEnd end = fault::RunInjected(args, p, "error=ENOSPC", how);
        ASSERT_FALSE(end.killed);
        const std::vector<uint32_t> got = ids();
        if (repaired(S0, V0) && repaired(S1, V1)) {
            EXPECT_EQ(got, (std::vector<uint32_t>{WM_KE_JOB_STEP, WM_KE_JOB_STEP, WM_KE_JOB_STEP, WM_KE_REPAIR_DONE,
                                                  WM_KE_JOB_DONE}))
                << "pwrite64 #" << p.n;
        } else {
            ++failedRuns;
            EXPECT_TRUE(EndsDoneThenFailed(got)) << "pwrite64 #" << p.n;
        }
        restore();
        EXPECT_TRUE(fault::RunInjected(args, p, "signal=KILL", how).killed) << "pwrite64 #" << p.n;
        ASSERT_EQ(fault::RunProgram(args, std::chrono::microseconds(-1), how).status, 0);
        EXPECT_TRUE(repaired(S0, V0) && repaired(S1, V1)) << "the repair after a kill at pwrite64 #" << p.n;
    }
    EXPECT_GT(failedRuns, 0);
}

// ---- stop during a job ---------------------------------------------------

// A card (or a play list) that holds the worker inside one chosen call
// until a stop is asked of it, as a slow card would, and counts the card
// calls made after that.
struct StopGate {
    CSourceBoxCtx* worker = nullptr;
    std::atomic<bool> entered{false}, passed{false};
    std::atomic<int> wipesAfter{0}, readsAfter{0};
    void Hold() {
        entered = true;
        while (worker->IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        passed = true;
    }
};
class GateCard : public FakeCard {
public:
    GateCard(std::string image, StopGate& gate) : FakeCard(std::move(image)), m_gate(gate) {}
    bool WipeFileHead(const std::u16string& p) override {
        if (m_gate.passed) ++m_gate.wipesAfter;
        const bool ok = FakeCard::WipeFileHead(p);
        if (!m_gate.entered && p == holdWipe) m_gate.Hold();
        return ok;
    }
    bool ReadSector(uint64_t pos, uint8_t* buf) override {
        if (m_gate.passed) ++m_gate.readsAfter;
        if (!m_gate.entered && holdRead && (pos & ~uint64_t(511)) == holdRead) m_gate.Hold();
        return FakeCard::ReadSector(pos, buf);
    }
    std::u16string holdWipe;
    uint64_t holdRead = 0;

private:
    StopGate& m_gate;
};
class GatePlayList : public FakePlayList {
public:
    explicit GatePlayList(StopGate& gate) : m_gate(gate) {}
    std::vector<std::u16string> FileList() override {
        if (!m_gate.entered) m_gate.Hold();
        return FakePlayList::FileList();
    }

private:
    StopGate& m_gate;
};

// Starts a job over the first three entries and waits until the gate
// holds the worker.
void StartAndHold(KECtrl& ctrl, RecordingWindow& wnd, StopGate& gate, JobPlayList& pl, JobCard* card,
                  int32_t kind) {
    gate.worker = &ctrl.JobWorker();
    ctrl.SetNotifyWindow(&wnd, nullptr);
    ctrl.SetJobSources(&pl, card);
    if (card) ASSERT_TRUE(card->OpenDevice());
    const std::vector<JobGroupItem> items = {Item(0, 3)};
    ASSERT_TRUE(ctrl.BackupFATByGroup(items.data(), 1, kind, 0));
    while (!gate.entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A stop during a card delete's wipes ends it before the next recording,
// and the recordings it did not reach keep their locks: the card says what
// was deleted.
TEST(JobStop, CardDeleteStopsBeforeTheNextRecordingAndKeepsTheOthersLocked) {
    TempDir dir;
    const std::string img = dir.file("card.img");
    constexpr uint64_t kLockMap = 0x1000;
    NewImage(img, 0x500000);
    std::string lockMap(512, '\0');
    const int32_t dirIndex[] = {1, 2, 5};
    const uint8_t attr[] = {0x02, 0x08, 0x0A};
    for (int i = 0; i < 3; ++i) lockMap[size_t(2 * dirIndex[i] + 1)] = char(attr[i]);
    WriteAt(img, kLockMap, lockMap);
    FakePlayList pl;
    StopGate gate;
    GateCard card(img, gate);
    card.lockMap = kLockMap;
    for (int i = 0; i < 3; ++i) {
        const std::u16string name = u"REC" + std::u16string(1, char16_t(u'0' + i)) + u".AVI";
        pl.entries.push_back({dirIndex[i], 30, name});
        card.files[name] = {0x100000 * uint64_t(i + 1), 512};
        WriteAt(img, 0x100000 * uint64_t(i + 1), std::string(512, char(0x5A)));
    }
    card.holdWipe = u"REC0.AVI";
    RecordingWindow wnd;
    KECtrl ctrl;
    StartAndHold(ctrl, wnd, gate, pl, &card, AVI_EVENT_DELETE_BY_GROUP);
    ctrl.Stop();  // what the window's exit does; joins the worker
    EXPECT_FALSE(ctrl.JobWorker().IsJobActive());
    EXPECT_EQ(gate.wipesAfter.load(), 0);
    const std::string lmNow = ReadAt(img, kLockMap, 512);
    EXPECT_TRUE(ReadAt(img, 0x100000, 512) == std::string(512, '\0')) << "the first recording is not wiped";
    EXPECT_EQ(uint8_t(lmNow[size_t(2 * dirIndex[0] + 1)]), 0);
    for (int i = 1; i < 3; ++i) {
        EXPECT_TRUE(ReadAt(img, 0x100000 * uint64_t(i + 1), 512) == std::string(512, char(0x5A))) << i << " wiped";
        EXPECT_EQ(uint8_t(lmNow[size_t(2 * dirIndex[i] + 1)]), attr[i]) << i;
    }
    const std::vector<uint32_t> ids = wnd.Ids();
    EXPECT_TRUE(EndsDoneThenFailed(ids));
}

// A stop during a repair: inside a recording's walk nothing of it is
// written; between recordings the one before is whole and the rest are
// untouched. No card read comes after the stop either way.
TEST(JobStop, RepairStopsInTheWalkOrBetweenRecordings) {
    TempDir dir;
    const std::string img = dir.file("card.img");
    constexpr uint64_t S[] = {0x100000, 0x100000 + kSlot, 0x100000 + 2 * kSlot};
    NewImage(img, S[2] + kSlot + 0x100000);
    for (uint64_t s : S) WriteRecording(img, s, 62);
    const std::string before = dir.file("before.img");
    CopyFile(img, before);
    struct Case {
        const char* what;
        uint64_t holdRead;
        bool firstRepaired;
    } cases[] = {
        {"in the first recording's walk", S[0] + 512 * 20, false},
        {"at the second recording's head", S[1], true},
    };
    for (const Case& c : cases) {
        CopyFile(before, img);
        StopGate gate;
        GateCard card(img, gate);
        card.holdRead = c.holdRead;
        FakePlayList pl;
        for (int i = 0; i < 3; ++i) {
            const std::u16string name(1, char16_t(u'A' + i));
            pl.entries.push_back({i, 30, name});
            card.files[name] = {S[i], kSlot};
        }
        RecordingWindow wnd;
        KECtrl ctrl;
        StartAndHold(ctrl, wnd, gate, pl, &card, AVI_EVENT_REPAIR_BY_GROUP);
        ctrl.Stop();
        EXPECT_EQ(gate.readsAfter.load(), 0) << c.what;
        EXPECT_EQ(Le32(ReadAt(img, S[0], 512), 48), c.firstRepaired ? 61u : 0u) << c.what;
        if (!c.firstRepaired) {
            EXPECT_TRUE(ReadAt(img, S[0] + 0x7FF0000, 0x10000) == ReadAt(before, S[0] + 0x7FF0000, 0x10000)) << c.what;
        }
        for (int i = 1; i < 3; ++i) {
            EXPECT_TRUE(ReadAt(img, S[i], 512) == ReadAt(before, S[i], 512)) << c.what << " " << i;
            EXPECT_TRUE(ReadAt(img, S[i] + 0x7FF0000, 0x10000) == ReadAt(before, S[i] + 0x7FF0000, 0x10000))
                << c.what << " " << i;
        }
        const std::vector<uint32_t> ids = wnd.Ids();
        EXPECT_TRUE(EndsDoneThenFailed(ids)) << c.what;
        EXPECT_EQ(std::find(ids.begin(), ids.end(), uint32_t(WM_KE_REPAIR_DONE)), ids.end()) << c.what;
    }
}

// Deleting or unlocking recording files stops before its next file.
TEST(JobStop, FileDeleteAndUnlockStopBeforeTheNextFile) {
    struct Case {
        const char* what;
        int32_t kind;
    } cases[] = {
        {"delete", AVI_EVENT_DELETE_BY_GROUP},
        {"unlock", AVI_EVENT_UNLOCK_BY_GROUP},
    };
    for (const Case& c : cases) {
        TempDir dir;
        StopGate gate;
        GatePlayList pl(gate);
        pl.sourceType = KE_SOURCE_MOV_FILES;
        for (int i = 0; i < 3; ++i) {
            const std::string f = dir.file("REC" + std::to_string(i) + ".MOV");
            ASSERT_TRUE(WriteFileBytes(f, "movie"));
            // Protected files for the unlock; plain ones for the delete.
            if (c.kind == AVI_EVENT_UNLOCK_BY_GROUP) ASSERT_EQ(::chmod(f.c_str(), 0444), 0);
            pl.entries.push_back({i, 30, std::u16string(f.begin(), f.end())});
        }
        RecordingWindow wnd;
        KECtrl ctrl;
        SCOPED_TRACE(c.what);
        StartAndHold(ctrl, wnd, gate, pl, nullptr, c.kind);
        ctrl.Stop();
        EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"REC0.MOV", "REC1.MOV", "REC2.MOV"})) << c.what;
        for (int i = 0; i < 3 && c.kind == AVI_EVENT_UNLOCK_BY_GROUP; ++i) {
            struct stat st;
            ASSERT_EQ(::stat(dir.file("REC" + std::to_string(i) + ".MOV").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0222, 0u) << c.what << " " << i;
        }
        const std::vector<uint32_t> ids = wnd.Ids();
        EXPECT_TRUE(EndsDoneThenFailed(ids)) << c.what;
        for (int i = 0; i < 3; ++i) ::chmod(dir.file("REC" + std::to_string(i) + ".MOV").c_str(), 0644);
    }
}

// ---- KML ----------------------------------------------------------------

// The track's numbers: longitude seed + i / 10^6, latitude -seed + i / 10^6.
double Lon(int seed, int i) { return seed + i / 1e6; }
double Lat(int seed, int i) { return -seed + i / 1e6; }

std::vector<std::string> Positions(int n, int seed) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%f,%f,30", Lon(seed, i), Lat(seed, i));
        v.push_back(buf);
    }
    return v;
}

bool WriteTrack(const std::string& path, const std::string& title, int n, int seed) {
    kml::TrackFile f;
    if (!f.Create(path, title)) return false;
    for (int i = 0; i < n; ++i) {
        if (!f.AddPosition(Lon(seed, i), Lat(seed, i))) break;
    }
    return f.Finish();
}

// A re-export killed at any moment leaves the earlier complete file or the
// new complete one, never an empty or cut one.
TEST(JobFaults, KmlReExportKilledLeavesAWholeFile) {
    TempDir dir;
    const std::string path = dir.file("trip.kml");
    const std::string a = ExpectedKml("A", kml::kDefaultIconHref, Positions(4000, 1));
    const std::string b = ExpectedKml("B", kml::kDefaultIconHref, Positions(9000, 2));
    ASSERT_TRUE(WriteTrack(path, "A", 4000, 1));
    ASSERT_EQ(ReadFileBytes(path), a);
    int midWrite = 0;
    for (int i = 0; i < 40; ++i) {
        const fault::ChildEnd end = fault::KillAfter(
            [&] {
                for (;;) {
                    WriteTrack(path, "B", 9000, 2);
                    WriteTrack(path, "A", 4000, 1);
                }
            },
            std::chrono::microseconds(500 + 997 * i));
        ASSERT_TRUE(end.killed);
        const std::string now = ReadFileBytes(path);
        EXPECT_TRUE(now == a || now == b) << "kill " << i << " left " << now.size() << " bytes";
        if (::access((path + ".part").c_str(), F_OK) == 0) ++midWrite;
    }
    std::printf("kills during a write: %d of 40\n", midWrite);
    // The next export replaces a leftover of a killed one.
    ASSERT_TRUE(WriteTrack(path, "B", 9000, 2));
    EXPECT_EQ(ReadFileBytes(path), b);
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"trip.kml"});
}

// On a full disk: the earlier file stays whole, a new day's file that
// could not be written is not left behind, and the job says it failed.
// Runs in a child process (the disk is filled or the file size limited
// there).
// Returns 0 when all held, else the number of the first check that failed.
int ExportOnFullDisk(const std::string& dir, const std::string& earlier) {
    const std::string path = dir + "/trip.kml";
    if (WriteTrack(path, "B", 20000, 2)) return 1;
    if (ReadFileBytes(path) != earlier) return 2;
    // Two log days: the first has an earlier file, the second none.
    std::string log;
    for (int i = 0; i < 20000; ++i) log += GpsRec('A', 5130, uint16_t(i % 10000), 4, 'N', 7, 5000, 4, 'W');
    const int64_t day1 = 1715000000, day2 = day1 + 86400;
    const uint32_t half = uint32_t(log.size() / 2);
    auto reader = [&log](uint64_t off, uint8_t* out, size_t n) {
        if (off + n > log.size()) return false;
        std::memcpy(out, log.data() + off, n);
        return true;
    };
    if (kml::WriteGpsLogDays(dir + "/", {{day1, 0, half}, {day2, half, half}}, reader)) return 3;
    if (ReadFileBytes(dir + "/Gps_Log20240506.kml") != earlier) return 4;
    if (::access((dir + "/Gps_Log20240507.kml").c_str(), F_OK) == 0) return 5;
    // The job worker's export of a group: the job fails, the file stays.
    FakePlayList pl;
    pl.sourceType = KE_SOURCE_MOV_FILES;
    pl.entries = {{0, 30, u"a"}};
    pl.gps[0] = log;
    RecordingWindow wnd;
    KECtrl ctrl;
    ctrl.SetNotifyWindow(&wnd, nullptr);
    ctrl.SetJobSources(&pl, nullptr);
    const std::vector<JobGroupItem> items = {Item(0, 1, dir + "/trip")};
    if (!ctrl.BackupFATByGroup(items.data(), 1, AVI_EVENT_KML_BY_GROUP, 0)) return 7;
    if (!wnd.WaitFor({WM_KE_JOB_FAILED})) return 8;
    ctrl.JobWorker().Stop(10000);
    if (wnd.Ids() != std::vector<uint32_t>{WM_KE_JOB_STEP, WM_KE_JOB_STEP, WM_KE_JOB_DONE, WM_KE_JOB_FAILED}) return 9;
    if (ReadFileBytes(path) != earlier) return 10;
    for (const std::string& n : FolderNames(dir))
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".part") == 0) return 11;
    return 0;
}

TEST(JobFaults, KmlOnAFullDiskKeepsTheEarlierFiles) {
    setenv("TZ", "UTC", 1);
    tzset();
    TempDir dir;
    const std::string earlier = ExpectedKml("A", kml::kDefaultIconHref, Positions(300, 1));
    struct Case {
        const char* what;
        bool tmpfs;
    } cases[] = {{"a tmpfs of 64 KiB filled up", true}, {"a file size limit", false}};
    for (const Case& c : cases) {
        const std::string d = dir.file(c.tmpfs ? "full" : "limited");
        std::unique_ptr<fault::SmallTmpfs> fs;
        if (c.tmpfs) {
            fs = std::make_unique<fault::SmallTmpfs>(d, 64 * 1024);
            if (!fs->mounted()) {
                std::printf("%s: no mount allowed here, left out\n", c.what);
                continue;
            }
        } else {
            ::mkdir(d.c_str(), 0700);
        }
        ASSERT_TRUE(WriteTrack(d + "/trip.kml", "A", 300, 1)) << c.what;
        ASSERT_TRUE(WriteFileBytes(d + "/Gps_Log20240506.kml", earlier)) << c.what;
        const fault::ChildEnd end = fault::RunChild([&] {
            if (c.tmpfs) {
                fault::FillUp(d);
            } else {
                fault::FileSizeLimit(16 * 1024);
            }
            return ExportOnFullDisk(d, earlier);
        });
        EXPECT_EQ(end.status, 0) << c.what;
        EXPECT_EQ(ReadFileBytes(d + "/trip.kml"), earlier) << c.what;
    }
    unsetenv("TZ");
    tzset();
}

// A whole day of log (one record a second) is read in blocks, and a stop
// request is seen after the block being read: the cut day's file is not
// left, its earlier one stays.
TEST(JobFaults, GpsLogDayReadsBlocksAndStopsBetweenThem) {
    setenv("TZ", "UTC", 1);
    tzset();
    TempDir dir;
    const uint32_t records = 86400;
    std::string log;
    log.reserve(size_t(records) * 32);
    for (uint32_t i = 0; i < records; ++i) log += GpsRec('A', 5130, uint16_t(i % 10000), 4, 'N', 7, 5000, 4, 'W');
    const int64_t day1 = 1715000000;
    const std::vector<kml::LogDay> days = {{day1, 0, records * 32}};
    const std::string earlier = ExpectedKml("old", kml::kDefaultIconHref, {});

    struct Case {
        const char* what;
        int stopAfterReads;  // 0: never
        bool earlierFile;
        bool wantOk;
    } cases[] = {
        {"whole day", 0, false, true},
        {"stopped, no earlier file", 3, false, true},
        {"stopped over an earlier file", 3, true, true},
    };
    for (const Case& c : cases) {
        const std::string prefix = dir.file(std::string(c.what) + "-");
        const std::string out = prefix + "Gps_Log20240506.kml";
        if (c.earlierFile) {
            ASSERT_TRUE(WriteFileBytes(out, earlier));
        }
        int reads = 0;
        bool stop = false;
        auto reader = [&](uint64_t off, uint8_t* buf, size_t n) {
            ++reads;
            if (c.stopAfterReads && reads == c.stopAfterReads) stop = true;
            if (off + n > log.size()) return false;
            std::memcpy(buf, log.data() + off, n);
            return true;
        };
        EXPECT_EQ(kml::WriteGpsLogDays(prefix, days, reader, [&] { return !stop; }), c.wantOk) << c.what;
        if (!c.stopAfterReads) {
            EXPECT_EQ(reads, int((records + kml::kLogBlockRecords - 1) / kml::kLogBlockRecords)) << c.what;
            const std::string kml = ReadFileBytes(out);
            EXPECT_EQ(std::count(kml.begin(), kml.end(), '\n'), 27 + long(records)) << c.what;
        } else {
            EXPECT_EQ(reads, c.stopAfterReads) << c.what;
            if (c.earlierFile) {
                EXPECT_EQ(ReadFileBytes(out), earlier) << c.what;
            } else {
                EXPECT_NE(::access(out.c_str(), F_OK), 0) << c.what;
            }
        }
    }

    // The same through the job worker and the card: Stop answers after the
    // block being read, not after the day.
    const std::string img = dir.file("card.img");
    NewImage(img, 0x1000000);
    std::string file = "GPSL" + std::string(0x20000 - 4, '\0') + log;
    WriteAt(img, 0x100000, file);
    class CountingCard : public FakeCard {
    public:
        using FakeCard::FakeCard;
        bool ReadFile(const std::u16string& p, uint64_t off, uint8_t* buf, uint32_t n) override {
            const int k = ++reads;
            if (k == 3) {
                entered = true;
                while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return FakeCard::ReadFile(p, off, buf, n);
        }
        std::atomic<int> reads{0};
        std::atomic<bool> entered{false}, released{false};
    } card(img);
    card.files[u"GPSLOG.DAT"] = {0x100000, file.size()};
    FakePlayList pl;
    RecordingWindow wnd;
    KECtrl ctrl;
    ctrl.SetNotifyWindow(&wnd, nullptr);
    ctrl.SetJobSources(&pl, &card);
    ASSERT_TRUE(card.OpenDevice());
    ctrl.SetGpsLogDays({{day1, 0x20000, records * 32}});
    const std::string prefix = dir.path() + "/job-";
    const std::vector<JobGroupItem> items = {Item(0, 0, prefix)};
    ASSERT_TRUE(ctrl.BackupFATByGroup(items.data(), 1, AVI_EVENT_KML_BY_GPSLOG, 0));
    while (!card.entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread release([&] {
        while (ctrl.JobWorker().IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        card.released = true;
    });
    ctrl.Stop();  // cancels and joins
    release.join();
    // The content probe read the head (1), then blocks 1 and 2 of the log.
    EXPECT_EQ(card.reads.load(), 3);
    EXPECT_NE(::access((prefix + "Gps_Log20240506.kml").c_str(), F_OK), 0);
    unsetenv("TZ");
    tzset();
}

}  // namespace
