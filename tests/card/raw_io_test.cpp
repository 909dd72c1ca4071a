// Sector-level objects over an image file: the card file's sector cache,
// bounded writes, the raw handle's seeks, the memory file, and the drive
// resolver on a fake /proc and /sys tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "sdk/AVICtx/card/CStoReader.h"
#include "sdk/AVICtx/fileio/QDiskFileIO.h"
#include "sdk/AVICtx/fileio/VirtualDiskFileIO.h"
#include "card/card_fixture.h"
#include "fixtures/scoped_trace_sink.h"
#include "platform/trace.h"

using cardtest::CardTest;
using cardtest::Wide;

namespace {

// An image whose every byte tells its own address.
std::string PatternImage(const cardtest::TempDir& dir, size_t bytes) {
    std::vector<uint8_t> v(bytes);
    // Bytes one sector apart differ by 512 * 131 / 8 = 8384, which is 192 modulo 256, so data from
    // a neighbouring sector is noticed. The pattern repeats every 2048 bytes.
    for (size_t i = 0; i < bytes; ++i) v[i] = uint8_t((i * 131) >> 3);
    std::string p = dir.file("pattern.img");
    cardtest::WriteAll(p, v);
    return p;
}

// The byte expected at address i. The formula must stay the same as the one in PatternImage.
uint8_t At(size_t i) { return uint8_t((i * 131) >> 3); }

}  // namespace

TEST_F(CardTest, CardFileReadsThroughTheSectorCache) {
    std::string img = PatternImage(dir, 64 * 1024);
    QDiskFileIO f;
    ASSERT_TRUE(f.OpenFile(Wide(img), kRawRead | kRawWrite));
    // The file starts at address 0 of the image, so file positions and image addresses are equal
    // and At can be given the position directly.
    f.SetFileRange(0, 32 * 1024);
    // The counters keep running across reads, so each case below compares the difference and not
    // the total.
    auto& st = platform::RawIoStats();
    struct Case {
        int64_t at, n;
        uint64_t reads, bytes;   // device transfers the read costs
        int64_t cached;          // sector in the cache afterwards
    };
    // The cases build on each other and must stay in this order. Bytes 1000 to 1009 load sector
    // 512 into the cache, 1010 to 1019 then cost no transfer. Bytes 100 to 699 touch sectors 0 and
    // 512, read as one transfer of 1024 bytes that leaves the cache as it was.
    const Case cases[] = {
        {512, 512, 1, 512, -1},     // whole sector straight into the buffer
        {1000, 10, 1, 512, 512},    // one sector through the cache
        {1010, 10, 0, 0, 512},      // served from the cache
        {100, 600, 1, 1024, 512},   // two sectors through a temporary buffer
        {4096, 1024, 1, 1024, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        ASSERT_EQ(f.Seek(c.at, 0), c.at);
        uint64_t r0 = st.reads, b0 = st.bytesRead;
        std::vector<uint8_t> buf(size_t(c.n));
        ASSERT_EQ(f.Read(buf.data(), c.n), c.n);
        EXPECT_EQ(st.reads - r0, c.reads);
        EXPECT_EQ(st.bytesRead - b0, c.bytes);
        EXPECT_EQ(f.CachedSector(), c.cached);
        EXPECT_EQ(f.Tell(), c.at + c.n);
        for (int64_t i = 0; i < c.n; ++i) ASSERT_EQ(buf[size_t(i)], At(size_t(c.at + i))) << i;
    }
}

TEST_F(CardTest, CardFileWritesStayInsideTheFile) {
    std::string img = PatternImage(dir, 64 * 1024);
    auto before = cardtest::ReadAll(img);
    QDiskFileIO f;
    ASSERT_TRUE(f.OpenFile(Wide(img), kRawRead | kRawWrite));
    // The file covers image bytes 8192 to 12287. Positions below are relative to 8192.
    f.SetFileRange(8192, 4096);
    std::vector<uint8_t> zero(512, 0);
    ASSERT_TRUE(f.SeekSector(4096 - 256, 0) == false) << "unaligned sector seek refused";
    ASSERT_TRUE(f.SeekSector(4096 - 512, 0));
    // The last sector of the file, at image address 11776.
    EXPECT_EQ(f.GetDeviceAddress(), 8192 + 4096 - 512);
    EXPECT_EQ(f.Write(zero.data(), 512), 512);
    EXPECT_EQ(f.Tell(), 4096 - 512) << "a write does not move the file position";
    ASSERT_TRUE(f.SeekSector(0, 0));
    uint8_t b;
    ASSERT_EQ(f.Read(&b, 1), 1);  // moves the device, not onto a sector start
    ASSERT_EQ(f.Seek(4096 - 256, 0), 4096 - 256);
    // 3840 + 512 = 4352 is more than the size of 4096. The whole write is refused; the half that
    // would fit is not written either.
    EXPECT_EQ(f.Write(zero.data(), 512), -1) << "would pass the file's end";
    f.SetFileRange(8192, 4096);
    EXPECT_FALSE(f.SeekSector(8192, 0)) << "beyond the file";
    // Each way of counting lands on its own sector.
    struct SectorSeek {
        int64_t from, offset;
        int method;
        bool ok;
        int64_t at;
    } seeks[] = {
        {0, 1024, kMoveBegin, true, 1024},   {1024, 512, kMoveCurrent, true, 1536},
        {0, -512, kMoveEnd, true, 4096 - 512}, {0, 0, kMoveEnd, true, 4096},
        {0, 512, kMoveEnd, false, 0},          {0, -4608, kMoveEnd, false, 0},
    };
    // Every seek starts from a known position, and a refused one must leave the file there.
    // Counting from the end, -512 gives 3584 and 0 gives 4096, while 512 passes the end and -4608
    // falls before the start.
    for (const SectorSeek& c : seeks) {
        ASSERT_TRUE(f.SeekSector(c.from, kMoveBegin));
        EXPECT_EQ(f.SeekSector(c.offset, c.method), c.ok) << c.offset << " by " << c.method;
        EXPECT_EQ(f.Tell(), c.ok ? c.at : c.from) << c.offset << " by " << c.method;
    }
    f.Close();
    auto after = cardtest::ReadAll(img);
    for (size_t i = 0; i < after.size(); ++i) {
        // Only the one sector written above may have changed; the refused write and the seeks must
        // leave no trace in the image.
        bool inside = i >= 8192 + 4096 - 512 && i < 8192 + 4096;
        ASSERT_EQ(after[i], inside ? 0 : before[i]) << i;
    }
    uint8_t x;
    // After Close a read gives 0 bytes, while a write reports failure with -1.
    EXPECT_EQ(f.Read(&x, 1), 0);
    EXPECT_EQ(f.Write(&x, 1), -1);
}

TEST_F(CardTest, RawHandleSeeksAreBoundedByTheDisk) {
    std::string img = PatternImage(dir, 8192);
    std::string lines;
    // Each line is copied into the string, because the view may not be valid after the call.
    testfix::ScopedTraceSink sink([&](std::string_view l) { lines += std::string(l); });
    CStoReader r;
    EXPECT_FALSE(r.SeekDevice(0, kMoveBegin)) << "no handle";
    uint8_t s[512];
    EXPECT_FALSE(r.WriteDevice(s, 512));
    ASSERT_TRUE(r.OpenFile(Wide(img), kRawRead));
    // The position just behind the last byte is allowed; one byte further is not.
    EXPECT_TRUE(r.SeekDevice(8192, kMoveBegin));
    EXPECT_FALSE(r.SeekDevice(8193, kMoveBegin));
    EXPECT_FALSE(r.SeekDevice(-1, kMoveBegin));
    int64_t at = 0;
    // An address inside a sector is rounded down to its start: 1000 - 488 = 512. The caller learns
    // the real position through the third argument, and a trace line records the change.
    EXPECT_TRUE(r.SeekDevice(1000, kMoveBegin, &at));
    EXPECT_EQ(at, 512);
    EXPECT_NE(lines.find("repair address"), std::string::npos);
    ASSERT_TRUE(r.ReadDevice(s, 512));
    EXPECT_EQ(s[0], At(512));
    std::vector<uint8_t> big(512 * 16);
    // The read before left the position at 1024, so only 7168 of the 8192 bytes requested remain.
    EXPECT_FALSE(r.ReadDevice(big.data(), uint32_t(big.size()))) << "short reads fail";
    EXPECT_FALSE(r.WriteDevice(s, 512)) << "opened for reading only";
    r.CloseDevice();
    // A plain file opened for writing is made when missing; for reading not.
    EXPECT_FALSE(r.OpenFile(Wide(dir.file("new.bin")), kRawRead));
    ASSERT_TRUE(r.OpenFile(Wide(dir.file("new.bin")), kRawRead | kRawWrite));
    EXPECT_TRUE(r.WriteDevice(s, 512));
    r.CloseDevice();
    // The file is measured after CloseDevice and holds exactly the one sector written.
    EXPECT_EQ(cardtest::ReadAll(dir.file("new.bin")).size(), 512u);
    QDiskFileIO q;
    EXPECT_FALSE(q.OpenDevice(9999, kRawRead)) << "no such physical drive";
    ASSERT_TRUE(q.OpenFile(Wide(dir.file("q.bin")), kRawRead | kRawWrite));
    EXPECT_TRUE(q.WriteDevice(s, 512));
}

// Where udisks2 runs, ejecting a card flushes it and powers its drive off
// with "udisksctl power-off -b <disk>" (an argument list, no shell); where
// the tool is missing or fails the flush alone counts. An image file is
// never handed to the tool.
TEST_F(CardTest, EjectFlushesAndPowersTheDriveOff) {
    const std::string args = dir.file("args.txt");
    const std::string tool = dir.file("udisksctl");
    {
        std::ofstream t(tool);
        // The script writes each argument on a line of its own, so a path with blanks that was
        // split on the way would show as several lines.
        t << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << args << "'; done\nexit \"${FAKE_RC:-0}\"\n";
    }
    // The stream was closed by the end of its block; Linux refuses to run a file that is still
    // open for writing.
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
    const std::string failing = dir.file("udisksctl-fails");
    {
        std::ofstream t(failing);
        // This one records nothing, so its case expects no arguments.
        t << "#!/bin/sh\necho 'Error powering off drive' >&2\nexit 1\n";
    }
    ASSERT_EQ(::chmod(failing.c_str(), 0755), 0);
    // A file standing for a whole disk (not an image of the resolver's).
    const std::string disk = dir.file("disk with space");
    { std::ofstream(disk) << "card"; }
    // If the tool was never started the file does not exist, and the stream then reads as an empty
    // string.
    auto read = [&] {
        std::ifstream in(args);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return all;
    };
    struct Case {
        const char* what;
        std::string tool;
        bool image;
        std::string path;
        int result;
        std::string argsSeen;
    } cases[] = {
        {"powered off", tool, false, disk, 0, "power-off\n--no-user-interaction\n-b\n" + disk + "\n"},
        {"tool fails: flushed only", failing, false, disk, 0, ""},
        {"no tool: flushed only", dir.file("none"), false, disk, 0, ""},
        {"an image file", tool, true, disk, 0, ""},
        {"disk gone", tool, false, dir.file("gone"), ENOENT, ""},
        {"not a path", tool, false, "-rf", EINVAL, ""},
    };
    // A failing or absent tool still gives 0, because the flush has been done. A missing disk
    // gives ENOENT and the path "-rf" gives EINVAL; both use the recording script, so the empty
    // argument list shows that it was not started.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(args.c_str());
        platform::SetEjectTool(c.tool);
        platform::DriveInfo d;
        d.diskPath = c.path;
        d.isImage = c.image;
        EXPECT_EQ(platform::EjectDrive(d), c.result);
        EXPECT_EQ(read(), c.argsSeen);
    }
    platform::SetEjectTool("");
}

TEST(VirtualDiskFileIO, MemoryFileOfFixedCapacity) {
    VirtualDiskFileIO v(16);
    ASSERT_NE(v.Open(u"mem", u"wb"), nullptr);
    EXPECT_EQ(v.Write("0123456789", 10), 10);
    // Ten bytes are in and the capacity is 16, so only "abcdef" fits. The short count is the only
    // sign of it.
    EXPECT_EQ(v.Write("abcdefghij", 10), 6) << "capped at the capacity";
    EXPECT_EQ(v.Position(2), 16);
    EXPECT_EQ(v.Seek(-4, 2), 12);
    char b[8] = {};
    // From 12 there are 4 bytes left, and they are returned although 8 were asked for. The plain
    // file object would return 0 here.
    EXPECT_EQ(v.Read(b, 8), 4);
    EXPECT_EQ(std::string(b, 4), "cdef");
    EXPECT_TRUE(v.Eof());
    // One past the capacity of 16, so the seek is refused.
    EXPECT_EQ(v.Seek(17, 0), -1);
    ASSERT_NE(v.Open(u"again", u"rb"), nullptr);
    EXPECT_EQ(v.Position(2), 0) << "an open starts an empty file";
    EXPECT_FALSE(v.SetCipher(1, "k"));
}

// A fake tree: a mounts table and a /sys/block with one removable card
// (sdz, partition sdz1) and one fixed disk; the "devices" are image files.
TEST_F(CardTest, ResolverFindsDiskAndPartitionOfAMountPoint) {
    std::string root = dir.path();
    // Makes one level only, so parents have to stand before their children in the list below.
    auto mk = [&](const std::string& rel) { mkdir((root + "/" + rel).c_str(), 0755); };
    auto put = [&](const std::string& rel, const std::string& text) {
        std::ofstream(root + "/" + rel) << text << "\n";
    };
    for (const char* d : {"dev", "media", "media/CARD 1", "media/CARD 1/DCIM", "sys", "sys/sdz", "sys/sdz/sdz1",
                          "sys/sda", "sys/sda/sda1", "mnt"})
        mk(d);
    put("sys/sdz/removable", "1");
    // sysfs gives the size in units of 512 bytes, here 4194305 * 512 = 2147484160.
    put("sys/sdz/size", "4194305");
    put("sys/sdz/sdz1/partition", "1");
    put("sys/sda/removable", "0");
    put("sys/sda/size", "1000");
    put("sys/sda/sda1/partition", "1");
    {
        // Only 16 sectors, unlike the size in the fake sysfs, so the result tells which of the two
        // sources was used.
        fixture::CardImageBuilder whole(root + "/dev/sdz", 16);
        fixture::CardImageBuilder part(root + "/dev/sdz1", 8);
    }
    // The mounts table writes a blank in a path as the octal escape \040, so CARD\0401 stands for
    // "CARD 1". The resolver must decode it to find the mount point.
    put("mounts", "proc /proc proc rw 0 0\n" + root + "/dev/sda1 " + root + "/mnt ext4 rw 0 0\n" + root +
                      "/dev/sdz1 " + root + "/media/CARD\\0401 vfat rw 0 0");
    platform::SetDriveRoots(root + "/mounts", root + "/sys");

    // Without read access the size still comes from sysfs.
    platform::SetOpenHook([](const std::string&, int) { return -EACCES; });
    platform::DriveInfo info;
    // The path lies below the mount point and ends in a slash. It must be traced up to the mount,
    // from there to the partition sdz1 and on to the disk sdz.
    ASSERT_EQ(platform::ResolveDrive(root + "/media/CARD 1/DCIM/", info), 0);
    EXPECT_EQ(info.mountPoint, root + "/media/CARD 1");
    EXPECT_EQ(info.volumePath, root + "/dev/sdz1");
    EXPECT_EQ(info.diskPath, root + "/dev/sdz");
    EXPECT_EQ(info.partitionNumber, 1);
    EXPECT_EQ(info.diskBytes, 4194305ull * 512);
    EXPECT_TRUE(info.removable);
    EXPECT_FALSE(info.isImage);
    // The number given to the disk leads back to the same device path.
    EXPECT_EQ(platform::PhysicalDrivePath(info.physicalNumber), root + "/dev/sdz");
    platform::DriveInfo again;
    ASSERT_EQ(platform::ResolveDrive(root + "/media/CARD 1", again), 0);
    EXPECT_EQ(again.physicalNumber, info.physicalNumber) << "stable drive numbers";

    platform::SetOpenHook(nullptr);
    ASSERT_EQ(platform::ResolveDrive(root + "/media/CARD 1", info), 0);
    EXPECT_EQ(info.diskBytes, 16u * 512) << "the device's own size when it can be opened";

    auto removable = platform::RemovableMountPoints();
    // Both disks are mounted, but sda is marked as not removable and must be missing from the
    // list.
    ASSERT_EQ(removable.size(), 1u);
    EXPECT_EQ(removable[0], root + "/media/CARD 1");

    std::vector<std::string> unmounted;
    platform::SetUnmountHook([&](const std::string& m) {
        unmounted.push_back(m);
        return 0;
    });
    EXPECT_EQ(platform::UnmountDrive(info), 0);
    ASSERT_EQ(unmounted.size(), 1u);
    EXPECT_EQ(unmounted[0], root + "/media/CARD 1");
    platform::SetUnmountHook([](const std::string&) { return EBUSY; });
    // The error of the unmount call is passed on to the caller unchanged.
    EXPECT_EQ(platform::UnmountDrive(info), EBUSY);

    EXPECT_EQ(platform::ResolveDrive(root + "/mnt", info), ENODEV) << "a fixed disk is no card";
    EXPECT_EQ(platform::ResolveDrive(root + "/sys", info), ENODEV) << "nor is a folder of another mount";
    // A path that does not exist gives ENOENT, unlike the existing folders above that belong to no
    // card.
    EXPECT_EQ(platform::ResolveDrive(root + "/nowhere", info), ENOENT);
    EXPECT_EQ(platform::ResolveDrive(std::string(), info), ENOENT);
    // An image file stands for a whole card.
    ASSERT_EQ(platform::ResolveDrive(root + "/dev/sdz", info), 0);
    EXPECT_TRUE(info.isImage);
    EXPECT_EQ(info.diskBytes, 16u * 512);
    EXPECT_EQ(info.mountPoint, "");
    // An image has no mount point, so there is nothing to unmount. The hook still answers EBUSY,
    // and the 0 shows that it was not asked.
    EXPECT_EQ(platform::UnmountDrive(info), 0);
}
