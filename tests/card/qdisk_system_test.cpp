// The card file-system reader and the card watcher on images built from the
// byte map.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "sdk/AVICtx/card/CardLayout.h"
#include "sdk/AVICtx/card/QDiskSystem.h"
#include "card/card_fixture.h"

using cardtest::CardTest;
using fixture::CardImageBuilder;
using cardtest::Wide;

namespace {

// A count of sectors, not bytes: 4194305 * 512 = 2147484160 bytes.
constexpr uint64_t kCard2G = 0x400001;  // just over 2 GiB

// The length is passed explicitly, so a name that fills all eight bytes needs no terminator.
std::string Name8(const card::DirFileEntry& e) { return std::string(e.name, 8); }

}  // namespace

// Checks the fixture's geometry and the reader's layout against the same table, so the images used
// by the other tests cannot drift from what the reader computes.
TEST(CardLayout, GeometryMatchesTheWorkedExamples) {
    struct Row {
        uint64_t sectors;
        uint32_t heads, spt, total, fat, reserved, root, clusters, slots;
    };
    // In each row root is reserved + fat (32 + 480 = 512), clusters is (total - root) / 64 rounded
    // down (3928798 / 64 gives 61387), and slots is clusters / 4096 rounded down (14). A changed
    // figure must keep these relations.
    const Row rows[] = {
        {0x400001, 66, 63, 3929310, 480, 32, 512, 61387, 14},
        {0x800000, 132, 63, 8124732, 992, 32, 1024, 126932, 30},
        {0x1000000, 128, 32, 16515072, 2017, 31, 2048, 258016, 62},
        {0x4000000, 128, 32, 66846720, 8161, 31, 8192, 1044352, 254},
        {0x803FFFF, 128, 32, 134213632, 16384, 64, 16448, 2096831, 511},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.sectors);
        fixture::CardGeometry g = fixture::GeometryForCard(r.sectors);
        card::AreaLayout l;
        ASSERT_TRUE(card::ComputeAreaLayout(r.sectors, l));
        EXPECT_EQ(g.heads, r.heads);
        EXPECT_EQ(l.heads, r.heads);
        EXPECT_EQ(l.sectorsPerTrack, r.spt);
        EXPECT_EQ(l.totalSectors, r.total);
        EXPECT_EQ(g.areaSectors, r.total);
        EXPECT_EQ(l.sectorsPerFat, r.fat);
        EXPECT_EQ(l.reservedSectors, r.reserved);
        EXPECT_EQ(g.reserved, r.reserved);
        EXPECT_EQ(l.rootSector, r.root);
        EXPECT_EQ(l.clusters, r.clusters);
        EXPECT_EQ(l.slotsComputed, r.slots);
        EXPECT_EQ(g.slots, r.slots);
        // Never more slots than the directory holds in front of the lock map.
        EXPECT_EQ(l.slotCount, std::min<uint32_t>(r.slots, 256));
    }
    card::AreaLayout l;
    EXPECT_FALSE(card::ComputeAreaLayout(0x8040001, l)) << "beyond the geometry table";
}

TEST_F(CardTest, OpensAStandardCardAndListsWhatWasBuilt) {
    std::string img = dir.file("card.img");
    CardImageBuilder b(img, kCard2G);
    ASSERT_TRUE(b.ok());
    fixture::BuildStandardCard(b, 3);
    // Lock pairs are indexed from 0, while slots and file names count from 1: pair 0 belongs to
    // PICT0001. Each pair is a flag byte followed by an attribute byte.
    b.SetLockPair(0, 1, card::kLockAttrLocked);
    b.SetLockPair(2, 0, card::kLockAttrEvent);
    b.SetLockPair(3, 1, card::kLockAttrLocked | card::kLockAttrEvent);

    QDiskSystem sys;
    ASSERT_EQ(sys.Init(Wide(img), 1), 0);
    EXPECT_TRUE(sys.IsOpen());
    // Root sector 512 from the table above times 512 bytes per sector. GetRootAddress is the other
    // figure, the one that file start addresses are counted from.
    EXPECT_EQ(sys.GetRootDirAddress(), 512u * 512u);
    EXPECT_EQ(sys.GetRootAddress(), int64_t(b.geometry().RootAddress()));
    EXPECT_EQ(sys.GetLockMapAddress(), b.LockMapAddress());
    const auto& entries = sys.GetFileEntries();
    ASSERT_EQ(entries.size(), 14u);
    for (size_t i = 0; i < entries.size(); ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "PICT%04zu", i + 1);
        EXPECT_EQ(Name8(entries[i]), name);
        EXPECT_EQ(entries[i].RunningNumber(), i);
        // Slot n begins at cluster 3 + 4096 * (n - 1), so slot 1 starts at 3 and slot 2 at 4099.
        EXPECT_EQ(entries[i].FirstCluster(), card::SlotFirstCluster(uint32_t(i + 1)));
        // One slot of 4096 clusters at 0x8000 bytes each is 0x8000000 bytes.
        EXPECT_EQ(uint32_t(entries[i].size), 0x8000000u);
    }
    EXPECT_EQ(entries[0].LockFlag(), 1);
    EXPECT_EQ(entries[0].attribute, card::kLockAttrLocked);
    // Entry 1 was given no lock pair and reads as 0. Entry 2 has flag 0 but a set attribute, so
    // the two bytes are kept apart.
    EXPECT_EQ(entries[1].attribute, 0);
    EXPECT_EQ(entries[2].attribute, card::kLockAttrEvent);
    EXPECT_EQ(entries[3].attribute, card::kLockAttrLocked | card::kLockAttrEvent);

    // The second slot's file: cluster 4099, its recording's side data at
    // the default offsets.
    QDiskFileIO f;
    ASSERT_EQ(sys.OpenFile(u"PICT0002.AVI", &f, 'r'), 0);
    // Cluster numbers start at 2, which is the root directory's own cluster here, so 2 is
    // subtracted before multiplying by the cluster size.
    EXPECT_EQ(f.FileStart(), int64_t(b.geometry().RootAddress() + (4099 - 2) * 0x8000ull));
    EXPECT_EQ(f.FileStart(), int64_t(b.SlotAddress(2)));
    EXPECT_EQ(f.Position(2), 0x8000000);
    EXPECT_EQ(sys.OpenFileCount(), 1u);
    uint8_t head[12];
    ASSERT_EQ(f.Read(head, 4), 4);
    EXPECT_EQ(0, std::memcmp(head, "RIFF", 4));
    // 0x7FF8000 is 0x8000000 - 0x8000, the start of the file's last cluster. The side data there
    // begins with a tag and a little-endian 32-bit length, here 3 * 32 = 96 bytes.
    ASSERT_EQ(f.Seek(0x7FF8000, 0), 0x7FF8000);
    ASSERT_EQ(f.Read(head, 8), 8);
    EXPECT_EQ(0, std::memcmp(head, "KEGI", 4));
    EXPECT_EQ(card::Le32(head + 4), 3u * 32u);
    EXPECT_EQ(f.Seek(0x7FF8000, 2), 0x8000000) << "whence 2 reports the size";
    EXPECT_EQ(f.Tell(), 0x7FF8008) << "and does not move";
    // One byte past the size is refused, while the last 4 bytes can still be reached by the seek
    // below.
    EXPECT_EQ(f.Seek(0x8000001, 0), -1);
    ASSERT_EQ(f.Seek(0x8000000 - 4, 0), 0x8000000 - 4);
    // Only 4 of the 8 bytes lie inside the file. The read returns 0 and not the part that fits,
    // since the bytes behind belong to the next slot.
    EXPECT_EQ(f.Read(head, 8), 0) << "no read past the file's end";
    // Closing the file also takes it off the disk object's list of open files, as the count below
    // shows.
    f.Close();
    EXPECT_EQ(sys.OpenFileCount(), 0u);
    EXPECT_EQ(sys.OpenFile(u"PICT0099", &f, 'r'), -1);
    sys.CloseDisk();
    EXPECT_FALSE(sys.IsOpen());
}

struct InitCase {
    const char* what;
    int expected;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*build)(CardImageBuilder&);
};

TEST_F(CardTest, InitResultsForEveryKindOfCard) {
    // The codes pinned down here are 0 for an opened card, -3 for a missing boot signature, -4
    // when no recording area is found, -5 for a wrong label on the first area although a recording
    // area follows, and -6 for boot sector fields out of range. Labels are padded to 11 characters
    // and types to 8, as FAT stores them.
    const InitCase cases[] = {
        {"FAT16 first area", 0, [](CardImageBuilder& b) { fixture::BuildStandardCard(b, 1); }},
        {"boot sector in sector 1", 0,
         [](CardImageBuilder& b) {
             b.FirstAreaViaSector1();
             b.RecordingArea();
         }},
        {"FAT32 first area labelled KEFS", 0,
         [](CardImageBuilder& b) {
             b.FirstAreaFat32();
             b.RecordingArea();
         }},
        {"first area labelled NO NAME", -5,
         [](CardImageBuilder& b) {
             b.FirstAreaFat16("NO NAME    ");
             b.RecordingArea();
         }},
        {"ordinary FAT32 card", -4,
         [](CardImageBuilder& b) {
             b.FirstAreaFat32("NO NAME    ");
         }},
        {"no recording area", -4, [](CardImageBuilder& b) { b.FirstAreaFat16(); }},
        {"area typed KEFAT", 0,
         [](CardImageBuilder& b) {
             b.FirstAreaFat16();
             b.RecordingArea(256, "KEFAT   ");
         }},
        {"area typed NTFS", -4,
         [](CardImageBuilder& b) {
             b.FirstAreaFat16();
             b.RecordingArea(256, "NTFS    ");
         }},
        {"1024 bytes per sector", -6,
         [](CardImageBuilder& b) {
             fixture::BuildStandardCard(b, 0);
             uint8_t v[2] = {0x00, 0x04};
             // Offset 11 of a FAT boot sector is the 16-bit bytes-per-sector field; 00 04 read
             // little-endian is 0x0400 = 1024. The area itself starts at byte 0x8000000 of the
             // image.
             b.Write(0x8000000 + 11, v, 2);
         }},
        {"sectors per FAT 0x100000", -6,
         [](CardImageBuilder& b) {
             fixture::BuildStandardCard(b, 0);
             uint8_t v[4] = {0x00, 0x00, 0x10, 0x00};
             // Offset 36 is the 32-bit sectors-per-FAT field; 00 00 10 00 read little-endian is
             // 0x00100000.
             b.Write(0x8000000 + 36, v, 4);
         }},
        {"sector 0 without 55 AA", -3, [](CardImageBuilder&) {}},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string img = dir.file("init.img");
        {
            // The builder lives in a scope of its own, so it is gone before Init opens the image.
            CardImageBuilder b(img, kCard2G);
            ASSERT_TRUE(b.ok());
            c.build(b);
        }
        QDiskSystem sys;
        EXPECT_EQ(sys.Init(Wide(img), 1), c.expected);
        // A failed Init must leave the object closed, whatever the code it returned.
        EXPECT_EQ(sys.IsOpen() != 0, c.expected == 0);
        sys.CloseDisk();
        // The next case uses the same file name; removing the image keeps this card's sectors out
        // of it.
        unlink(img.c_str());
    }
    QDiskSystem sys;
    EXPECT_EQ(sys.Init(Wide(dir.file("no-such-drive")), 1), -1);
    EXPECT_FALSE(sys.IsOpen());
    EXPECT_EQ(sys.Init(u"", 0), -1);
}

TEST_F(CardTest, DirectoryWalkKeepsArchiveEntriesInOrder) {
    std::string img = dir.file("dir.img");
    CardImageBuilder b(img, kCard2G);
    b.FirstAreaFat16();
    b.RecordingArea(10);
    // Replaces PICT0006 in the middle of the list with a directory. The walk must skip it and go
    // on, not stop there.
    b.SetEntry(5, "SUBDIR", "", card::kAttrDirectory, 7, 0);
    b.SetEntry(10, "LABEL", "", card::kAttrVolume, 0, 0);
    // A first byte of 0xE5 is FAT's mark for a deleted entry.
    b.SetEntry(11, "\xE5" "ICT0011", "AVI", card::kAttrArchive, 3 + 4096 * 10, 0x8000000);  // deleted, kept
    // Pair i carries i and 0x10 + i, so each value read back tells which pair it came from.
    // PICT0007 stands at directory index 6 but is the sixth entry kept, so it must show pair 5.
    for (uint32_t i = 0; i < 12; ++i) b.SetLockPair(i, uint8_t(i), uint8_t(0x10 + i));
    QDiskSystem sys;
    ASSERT_EQ(sys.Init(Wide(img), 1), 0);
    const auto& e = sys.GetFileEntries();
    ASSERT_EQ(e.size(), 10u);
    const char* names[] = {"PICT0001", "PICT0002", "PICT0003", "PICT0004", "PICT0005",
                           "PICT0007", "PICT0008", "PICT0009", "PICT0010", "\xE5" "ICT0011"};
    for (size_t i = 0; i < e.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Name8(e[i]), names[i]);
        EXPECT_EQ(e[i].RunningNumber(), i) << "running numbers count kept entries";
        EXPECT_EQ(e[i].LockFlag(), i) << "lock pairs are indexed by kept entry";
        EXPECT_EQ(e[i].attribute, 0x10 + i);
    }
}

TEST_F(CardTest, CorruptDirectoryEntriesAreNeverOpened) {
    std::string img = dir.file("bad.img");
    CardImageBuilder b(img, kCard2G);
    fixture::BuildStandardCard(b, 0);
    // Cluster 0 lies below 2, the first number that stands for data.
    b.SetEntry(0, "ZERO", "AVI", card::kAttrArchive, 0, 0x8000000);
    // Cluster 2 holds the root directory. Opened for writing, such a file would overwrite the
    // directory itself.
    b.SetEntry(1, "ROOT", "AVI", card::kAttrArchive, 2, 0x8000);
    // Cluster 16777215 is far beyond the 61387 clusters of a card of this size.
    b.SetEntry(2, "FAR", "AVI", card::kAttrArchive, 0x00FFFFFF, 0x8000000);
    // The start is valid, the first cluster of slot 14, but a size of 0xFFFFFFFF needs 131072
    // clusters and runs off the card.
    b.SetEntry(3, "LONG", "AVI", card::kAttrArchive, 3 + 4096 * 13, 0xFFFFFFFF);
    QDiskSystem sys;
    // Bad entries do not fail Init; they are refused one by one when opened, and the good ones
    // stay usable.
    ASSERT_EQ(sys.Init(Wide(img), 1), 0);
    QDiskFileIO f;
    for (const char16_t* n : {u"ZERO", u"ROOT", u"FAR", u"LONG"}) {
        // Copies each 16-bit unit into one char, which is enough because the names are plain
        // ASCII.
        SCOPED_TRACE(std::string(n, n + std::char_traits<char16_t>::length(n)));
        EXPECT_EQ(sys.OpenFile(n, &f, 'w'), -1);
        EXPECT_FALSE(f.IsOpen());
    }
    EXPECT_EQ(sys.OpenFile(u"PICT0005", &f, 'r'), 0);
}

TEST_F(CardTest, AccessDeniedIsReported) {
    std::string img = dir.file("card.img");
    CardImageBuilder b(img, kCard2G);
    fixture::BuildStandardCard(b, 0);
    // The hook stands in for open and reports failure as a negative errno, not as -1 with errno
    // set. Only opens that ask for write access are denied.
    platform::SetOpenHook([](const std::string& p, int flags) {
        if ((flags & O_ACCMODE) != O_RDONLY) return -EACCES;
        int fd = ::open(p.c_str(), flags);
        return fd >= 0 ? fd : -errno;
    });
    QDiskSystem sys;
    // Mode 1 needs write access, and a denial has a code of its own, apart from the -1 for a path
    // that cannot be found.
    EXPECT_EQ(sys.Init(Wide(img), 1), -8);
    EXPECT_FALSE(sys.IsOpen());
}

// The model check reads the 16-bit value at byte 88 of the recording
// area's boot sector from the card (not from the copy taken at Init) and
// compares it with the number given; without the device it is FALSE.
TEST_F(CardTest, ModelCheckReadsByte88OfTheAreaBootSector) {
    std::string img = dir.file("model.img");
    CardImageBuilder b(img, kCard2G);
    fixture::BuildStandardCard(b, 1);
    QDiskSystem sys;
    ASSERT_EQ(sys.Init(Wide(img), 1), 0);
    struct Case {
        uint16_t stored, asked;
        bool match;
    } cases[] = {{0x2020, 0x2020, true},   // "KEFS    " as laid out: its last two blanks
                 {640, 640, true},
                 {640, 0x2020, false},
                 {0x0A0B, 0x0B0A, false}};  // little-endian
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The low byte goes first. Stored 0x0A0B becomes the bytes 0B 0A, which would match the
        // asked 0x0B0A only if they were read in the wrong order.
        const uint8_t v[2] = {uint8_t(c.stored), uint8_t(c.stored >> 8)};
        b.Write(0x8000000 + 88, v, 2);
        EXPECT_EQ(sys.CheckKE640Format(c.asked), c.match);
    }
    EXPECT_EQ(sys.GetFileEntries().size(), 14u);  // the card stays open and read
    sys.CloseDisk();
    QDiskSystem identified;  // mode 0: no device to read from
    ASSERT_EQ(identified.Init(Wide(img), 0), 0);
    EXPECT_FALSE(identified.CheckKE640Format(640));
    identified.CloseDisk();
}

TEST_F(CardTest, GpsLogDaysSortedAndCheckedAgainstTheFile) {
    std::string img = dir.file("gps.img");
    CardImageBuilder b(img, kCard2G);
    fixture::BuildStandardCard(b, 0);
    // Gives a day of two equal fixes, dated with a two-digit year and the time 10:00:00.
    auto day = [](char status, uint8_t y, uint8_t m, uint8_t d) {
        fixture::GpsFix f;
        f.status = status;
        uint8_t date[6] = {y, m, d, 10, 0, 0};
        std::memcpy(f.date, date, 6);
        return std::vector<fixture::GpsFix>{f, f};
    };
    // Cluster of slot 14's last cluster range is free: use the cluster just
    // behind the laid-out slots.
    uint32_t cluster = 3 + 4096 * 14;
    std::vector<uint32_t> offsets;
    // Of the four days, the one with status 'V' and the empty one must be left out. The other two
    // are given newest first, so the order of the result proves the sorting.
    b.GpsLog(20, cluster, {day('A', 24, 6, 2), day('V', 24, 1, 1), day('A', 23, 12, 31), {}}, &offsets);
    QDiskSystem sys;
    ASSERT_EQ(sys.Init(Wide(img), 1), 0);
    auto days = sys.GetGPSLogDates();
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].time.year, 23);
    EXPECT_EQ(days[0].time.month, 12);
    // 31 December 2023 was written third, so the first day returned must carry offsets[2].
    EXPECT_EQ(uint32_t(days[0].offset), offsets[2]);
    // Two fixes of 32 bytes each.
    EXPECT_EQ(uint32_t(days[0].length), 64u);
    EXPECT_EQ(days[1].time.year, 24);
    EXPECT_EQ(days[1].time.month, 6);
    EXPECT_EQ(uint32_t(days[1].offset), offsets[0]);
    EXPECT_EQ(sys.OpenFileCount(), 0u) << "the log is closed after reading";

    // An index slot pointing outside the log file is skipped.
    uint8_t bad[8];
    // In 32-bit arithmetic 0xFFFFFFF0 + 64 wraps round to 0x30, a small number that looks inside
    // the file. The bounds check must not be fooled by the wrapped sum.
    card::PutLe32(bad, 0xFFFFFFF0u);
    card::PutLe32(bad + 4, 64);
    // The index starts 32 bytes into the log and has 8 bytes per slot, offset then length, so slot
    // 5 lies at 32 + 40 = 72.
    b.Write(b.ClusterAddress(cluster) + 32 + 8 * 5, bad, 8);
    card::PutLe32(bad, 0);
    // The opposite case: the offset is in range and the length alone is too large.
    card::PutLe32(bad + 4, 0xFFFFFFFFu);
    b.Write(b.ClusterAddress(cluster) + 32 + 8 * 6, bad, 8);
    EXPECT_EQ(sys.GetGPSLogDates().size(), 2u);
}

TEST_F(CardTest, InitWhileOpenClosesRegisteredFilesFirst) {
    std::string img = dir.file("card.img");
    CardImageBuilder b(img, kCard2G);
    fixture::BuildStandardCard(b, 1);
    QDiskSystem sys;
    ASSERT_EQ(sys.Init(Wide(img), 1), 0);
    QDiskFileIO f;
    ASSERT_EQ(sys.OpenFile(u"PICT0001", &f, 'r'), 0);
    EXPECT_TRUE(sys.IsAlive());
    // Goes without a CloseDisk before it, so Init itself has to end the earlier session. The file
    // object f survives that, but closed, and its reads return 0.
    ASSERT_EQ(sys.Init(Wide(img), 1), 0);
    EXPECT_FALSE(f.IsOpen()) << "the earlier card's files were closed through their objects";
    uint8_t x[4];
    EXPECT_EQ(f.Read(x, 4), 0);
    EXPECT_EQ(sys.OpenFileCount(), 0u);
}

namespace {
// Atomic, because the count goes up outside the test thread while that thread polls it.
std::atomic<int> g_lost{0};
void OnLost(uint32_t arg) {
    if (arg == 1) g_lost++;
}
}  // namespace

TEST_F(CardTest, WatcherReportsAPulledCardOnce) {
    std::string img = dir.file("card.img");
    {
        CardImageBuilder b(img, kCard2G);
        fixture::BuildStandardCard(b, 0);
    }
    // The counter is shared by several tests, so each one sets it back before its watcher can run.
    g_lost = 0;
    QDiskSystem sys;
    // Set before Init, since the watcher is already running when Init returns.
    sys.SetChangeCallback(OnLost);
    ASSERT_EQ(sys.Init(Wide(img), 0), 0);
    EXPECT_TRUE(sys.IsOpen()) << "mode 0 identifies the card";
    EXPECT_TRUE(sys.IsAlive());
    // With the card in place there must be no report; the pause gives the watcher time to make a
    // false one.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(g_lost.load(), 0);
    // Renaming makes the path vanish, which is how a pulled card looks to the watcher.
    ASSERT_EQ(rename(img.c_str(), dir.file("pulled").c_str()), 0);
    // Waits at most 6000 * 10 ms = 60 seconds and leaves as soon as the report arrives, so a slow
    // machine does not fail the test.
    for (int i = 0; i < 6000 && g_lost.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Once the watcher has ended no second report can come.
    for (int i = 0; i < 6000 && sys.IsAlive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_lost.load(), 1);
    EXPECT_FALSE(sys.IsAlive()) << "the watcher ends after its report";
    sys.CloseDisk();
}

TEST_F(CardTest, WatcherInModeZeroNeedsNoWriteAccess) {
    std::string img = dir.file("card.img");
    {
        CardImageBuilder b(img, kCard2G);
        fixture::BuildStandardCard(b, 0);
    }
    // An ordinary user: the device may be read, never written.
    std::atomic<int> writeOpens{0};
    platform::SetOpenHook([&](const std::string& p, int flags) {
        if ((flags & O_ACCMODE) != O_RDONLY) {
            writeOpens++;
            return -EACCES;
        }
        int fd = ::open(p.c_str(), flags);
        return fd >= 0 ? fd : -errno;
    });
    g_lost = 0;
    QDiskSystem sys;
    sys.SetChangeCallback(OnLost);
    // Mode 0 succeeds although every open for writing is denied; the same denial in mode 1 gives
    // -8.
    ASSERT_EQ(sys.Init(Wide(img), 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(g_lost.load(), 0);
    // Not even read access: still no false report while the node exists.
    platform::SetOpenHook([](const std::string&, int) { return -EACCES; });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // A denied open must not count as a pulled card; only the vanished path does.
    EXPECT_EQ(g_lost.load(), 0);
    EXPECT_TRUE(sys.IsAlive());
    sys.CloseDisk();
    // No polling is needed here: once CloseDisk returns, the watcher has ended.
    EXPECT_FALSE(sys.IsAlive());
}

namespace {
// The callback receives only a number, so the disk to close is passed through this global. It must
// be set before Init starts the watcher.
QDiskSystem* g_closing = nullptr;
std::atomic<int> g_closed{0};
void CloseOnLost(uint32_t) {
    // CloseDisk is called from inside the report, so it must not wait for the reporting thread to
    // finish, or it would wait for itself.
    g_closing->CloseDisk();
    // Raised after CloseDisk has returned, so a count of 1 means the close went through without
    // hanging.
    g_closed++;
}
}  // namespace

TEST_F(CardTest, WatcherCallbackMayCloseTheCard) {
    std::string img = dir.file("card.img");
    {
        CardImageBuilder b(img, kCard2G);
        fixture::BuildStandardCard(b, 1);
    }
    QDiskSystem sys;
    g_closing = &sys;
    g_closed = 0;
    sys.SetChangeCallback(CloseOnLost);
    ASSERT_EQ(sys.Init(Wide(img), 1), 0);
    QDiskFileIO f;
    ASSERT_EQ(sys.OpenFile(u"PICT0001", &f, 'r'), 0);
    // The same object is opened again without a Close. It must be registered once, so the count
    // below stays 1.
    ASSERT_EQ(sys.OpenFile(u"PICT0002", &f, 'r'), 0) << "reopening moves the file";
    EXPECT_EQ(sys.OpenFileCount(), 1u);
    ASSERT_EQ(unlink(img.c_str()), 0);
    for (int i = 0; i < 6000 && g_closed.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_closed.load(), 1);
    // The callback can return a little before the watcher ends, so its end is awaited separately.
    for (int i = 0; i < 6000 && sys.IsAlive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(sys.IsAlive());
    EXPECT_FALSE(sys.IsOpen());
    EXPECT_FALSE(f.IsOpen());
}

TEST_F(CardTest, ReadersOpenCardFilesThroughTheFileInterface) {
    std::string img = dir.file("card.img");
    {
        CardImageBuilder b(img, kCard2G);
        fixture::BuildStandardCard(b, 2);
    }
    // Open of the file interface takes a name and a mode but no disk, so the card has to be open
    // in the shared instance for the file to be found.
    QDiskSystem& sys = QDiskSystem::Instance();
    ASSERT_EQ(sys.Init(Wide(img), 1), 0);
    QDiskFileIO f;
    FileIOInstance& io = f;
    // The file exists, so it is the mode that causes the refusal.
    EXPECT_EQ(io.Open(u"PICT0002.AVI", u"ab"), nullptr) << "neither read nor write";
    EXPECT_EQ(io.Open(u"NOSUCH.AVI", u"rb"), nullptr);
    // A drive and root in front of the name are accepted; the file is still found by its name on
    // the card.
    ASSERT_NE(io.Open(u"X:\\PICT0002.AVI", u"rb"), nullptr);
    EXPECT_TRUE(io.IsOpen());
    EXPECT_EQ(sys.OpenFileCount(), 1u);
    uint8_t riff[4];
    ASSERT_EQ(io.Read(riff, 4), 4);
    EXPECT_EQ(0, std::memcmp(riff, "RIFF", 4));
    EXPECT_EQ(io.Position(2), 0x8000000);
    EXPECT_EQ(io.GetCipher(), nullptr);
    // A card file takes no cipher, not even of type 1, which the plain file object accepts.
    EXPECT_FALSE(io.SetCipher(1, "k"));
    EXPECT_EQ(io.Close(), 0);
    EXPECT_EQ(sys.OpenFileCount(), 0u);
    // The shared instance outlives this test, so it must not be left open for the next one.
    sys.CloseDisk();
    EXPECT_FALSE(sys.IsOpen());
}
