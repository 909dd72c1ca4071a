// The large-file class: seeks against lengths, results instead of
// exceptions, descriptor ownership, and locks that belong to the open file
// and its duplicates.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "card/card_test_util.h"
#include "tools/CFile64.h"

using cardtest::TempDir;
using cardtest::Wide;

namespace {

// Each test gets its own directory and a fresh file of exactly 100 bytes; the expected positions
// and end offsets in the tests count on that length.
class CFile64Test : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("data.bin");
        ASSERT_TRUE(cardtest::WriteAll(path, std::vector<uint8_t>(100, 0x5A)));
    }
    TempDir dir;
    std::string path;
};

// This asks about a descriptor number, not a particular file. A number that has been closed and
// handed out again would look open, so call it before anything else opens a descriptor.
bool DescriptorOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

}  // namespace

TEST_F(CFile64Test, SeeksAgainstPositionAndLength) {
    CFile64 f;
    ASSERT_TRUE(f.Open(Wide(path), CFile64::kRead | CFile64::kWrite, 0, CFile64::kOpenExisting));
    struct Case {
        const char* what;
        uint64_t offset;
        int origin;
        bool forward;
        int error;
        // On a refused seek this repeats the position of the row before, since the position must
        // not move.
        uint64_t position;  // after the call
    };
    // The rows run in order on one open file, each starting where the last one stopped: 5, then 5
    // + 3 = 8, then 8 - 8 = 0. From 150, adding the largest 64-bit value would wrap round to 149,
    // so it must be refused and not computed. Moving or inserting a row changes what the later
    // ones expect.
    const Case cases[] = {
        {"end plus 0", 0, CFile64::kEnd, true, 0, 100},
        {"end minus 10", 10, CFile64::kEnd, false, 0, 90},
        {"from the start", 5, CFile64::kBegin, true, 0, 5},
        {"on by 3", 3, CFile64::kCurrent, true, 0, 8},
        {"back by 8 to 0", 8, CFile64::kCurrent, false, 0, 0},
        {"back below 0", 1, CFile64::kCurrent, false, EINVAL, 0},
        {"end minus more than the length", 101, CFile64::kEnd, false, EINVAL, 0},
        {"beyond the end is allowed", 50, CFile64::kEnd, true, 0, 150},
        {"past the largest offset", ~uint64_t(0), CFile64::kCurrent, true, EINVAL, 150},
        {"start beyond the largest offset", ~uint64_t(0), CFile64::kBegin, true, EINVAL, 150},
        {"unknown origin", 0, 3, true, EINVAL, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t at = 12345;
        EXPECT_EQ(f.Seek(c.offset, c.origin, c.forward, &at), c.error);
        if (c.error == 0) {
            EXPECT_EQ(at, c.position);
        }
        uint64_t pos = 0;
        ASSERT_EQ(f.GetPosition(&pos), 0);
        EXPECT_EQ(pos, c.position) << "a refused seek leaves the position";
    }
    // The position is still 150 here. Getting 100 back shows that seeking past the end did not
    // lengthen the file.
    uint64_t end = 0;
    EXPECT_EQ(f.SeekToEnd(&end), 0);
    EXPECT_EQ(end, 100u);
    EXPECT_EQ(f.SeekToBegin(), 0);
}

TEST_F(CFile64Test, SixtyFourBitLengths) {
    CFile64 f;
    ASSERT_TRUE(f.Open(Wide(path), CFile64::kRead | CFile64::kWrite, 0, CFile64::kOpenExisting));
    // Five GiB does not fit in 32 bits, so a length or offset cut to that size anywhere would show
    // up. Growing the file without writing data leaves a hole, which keeps the disk use small.
    const uint64_t big = 5ull << 30;  // sparse
    ASSERT_EQ(f.SetLength(big), 0);
    uint64_t n = 0, pos = 0;
    ASSERT_EQ(f.GetLength(&n), 0);
    EXPECT_EQ(n, big);
    ASSERT_EQ(f.GetPosition(&pos), 0);
    EXPECT_EQ(pos, big) << "the position moves to the new end";
    ASSERT_EQ(f.Seek(10, CFile64::kEnd, false, &pos), 0);
    EXPECT_EQ(pos, big - 10);
    // Ten bytes written from ten before the end finish exactly at the end, so the length must stay
    // the same.
    ASSERT_EQ(f.Write("0123456789", 10), 0);
    ASSERT_EQ(f.GetLength(&n), 0);
    EXPECT_EQ(n, big);
    // The eleventh byte stays zero and ends the string for the comparison below.
    char back[11] = {};
    uint64_t got = 0;
    ASSERT_EQ(f.Seek(10, CFile64::kEnd, false), 0);
    ASSERT_EQ(f.Read(back, 20, &got), 0);
    EXPECT_EQ(got, 10u) << "a read stops at the end";
    EXPECT_STREQ(back, "0123456789");
    EXPECT_EQ(f.SetLength(100), 0);
    uint32_t hi = 0, lo = 0;
    // The value is 5 * 2^30 + 7. One whole 2^32 goes into the high half, leaving 2^30 + 7 for the
    // low half.
    Split64(big + 7, hi, lo);
    EXPECT_EQ(hi, 1u);
    EXPECT_EQ(lo, (1u << 30) + 7);
    EXPECT_EQ(Join64(hi, lo), big + 7);
}

TEST_F(CFile64Test, FailuresAreResults) {
    // An object that never opened a file reports EBADF from Close, Read and Seek, but Flush counts
    // as success because there is nothing to write out.
    CFile64 none;
    none.Abort();  // nothing open: nothing happens
    EXPECT_EQ(none.Close(), EBADF);
    EXPECT_EQ(none.Flush(), 0);
    uint64_t x = 0;
    EXPECT_EQ(none.Read(&x, 1), EBADF);
    EXPECT_EQ(none.Seek(0, CFile64::kBegin, true), EBADF);
    EXPECT_EQ(none.GetFileType(), CFile64::kTypeUnknown);
    EXPECT_EQ(none.Duplicate(), nullptr);

    CFile64::OpenError err;
    CFile64 missing;
    EXPECT_FALSE(missing.Open(Wide(dir.file("missing")), CFile64::kRead, 0, CFile64::kOpenExisting, &err));
    EXPECT_EQ(err.error, ENOENT);
    EXPECT_EQ(err.path, Wide(dir.file("missing")));
    // The same object is used again after its failed open, and kCreateNew must refuse a path that
    // already exists.
    EXPECT_FALSE(missing.Open(Wide(path), CFile64::kRead | CFile64::kWrite, 0, CFile64::kCreateNew, &err));
    EXPECT_EQ(err.error, EEXIST);
    EXPECT_FALSE(missing.IsOpen());

    // A full device: a write that cannot be completed is "disk full".
    CFile64 full;
    // On Linux this device accepts an open but fails every write with ENOSPC, which gives a full
    // disk without filling one. It is also a character device, hence the type checked below.
    ASSERT_TRUE(full.Open(u"/dev/full", CFile64::kWrite, 0, CFile64::kOpenExisting));
    EXPECT_EQ(full.Write("x", 1), ENOSPC);
    EXPECT_EQ(full.GetFileType(), CFile64::kTypeChar);
    EXPECT_EQ(full.Close(), 0);
    EXPECT_FALSE(full.IsOpen());
    EXPECT_EQ(full.GetFilePath(), u"");

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The object owns the read end and closes it in its destructor, so the test closes only the
    // write end.
    CFile64 pipeEnd(fds[0], true);
    EXPECT_EQ(pipeEnd.GetFileType(), CFile64::kTypePipe);
    close(fds[1]);
}

TEST_F(CFile64Test, OwnershipDecidesWhoCloses) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    { CFile64 attached(fd, false); EXPECT_EQ(attached.GetFileType(), CFile64::kTypeDisk); }
    EXPECT_TRUE(DescriptorOpen(fd)) << "attached without ownership: left open";
    { CFile64 owner(fd, true); }
    EXPECT_FALSE(DescriptorOpen(fd)) << "owned: closed";

    CFile64 f;
    ASSERT_TRUE(f.Open(Wide(path), CFile64::kRead, 0, CFile64::kOpenExisting));
    // The number is saved before Abort so that the descriptor can still be checked once the object
    // has let go of it.
    const int h = f.Handle();
    f.Abort();
    EXPECT_FALSE(DescriptorOpen(h));
    EXPECT_FALSE(f.IsOpen());
    // A second Abort on a file already closed must do nothing.
    f.Abort();

    // The destructor of an owned file closes without a word.
    int held = -1;
    {
        auto g = std::make_unique<CFile64>();
        ASSERT_TRUE(g->Open(Wide(path), CFile64::kRead, 0, CFile64::kOpenExisting));
        held = g->Handle();
        // The dump shows the name in its narrow form, equal to path, and ends that part with a
        // newline.
        EXPECT_NE(g->Dump().find("with handle " + std::to_string(held) + " and name \"" + path + "\"\n"),
                  std::string::npos);
    }
    EXPECT_FALSE(DescriptorOpen(held));
}

TEST_F(CFile64Test, ALockIsHeldThroughADuplicate) {
    CFile64 a, other;
    ASSERT_TRUE(a.Open(Wide(path), CFile64::kRead | CFile64::kWrite, 0, CFile64::kOpenExisting));
    // Opening the path twice gives two separate open files, so their locks conflict even inside
    // one process. Traditional POSIX record locks belong to the process and would not.
    ASSERT_TRUE(other.Open(Wide(path), CFile64::kRead | CFile64::kWrite, 0, CFile64::kOpenExisting));
    // The arguments are start and length, so this covers bytes 10 to 29. A range of 10 from 25
    // shares bytes 25 to 29 with it, and 30 is the first free byte.
    ASSERT_EQ(a.LockRange(10, 20), 0);
    EXPECT_EQ(other.LockRange(25, 10), EAGAIN) << "the range overlaps";
    EXPECT_EQ(other.LockRange(30, 10), 0) << "beside it";
    EXPECT_EQ(other.UnlockRange(30, 10), 0);

    // The duplicate has a different descriptor number but refers to the same open file, so it
    // shares the lock instead of taking its own.
    std::unique_ptr<CFile64> dup = a.Duplicate();
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(dup->GetFilePath(), a.GetFilePath());
    EXPECT_NE(dup->Handle(), a.Handle());
    ASSERT_EQ(a.Close(), 0);
    EXPECT_EQ(other.LockRange(10, 20), EAGAIN) << "the duplicate still holds the lock";

    // Another descriptor of the same file closing does not drop it either.
    int stray = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(stray, 0);
    // With process-owned POSIX locks, closing any descriptor of the file would release them all.
    // This close must leave the lock in place.
    close(stray);
    EXPECT_EQ(other.LockRange(10, 20), EAGAIN);

    dup.reset();
    EXPECT_EQ(other.LockRange(10, 20), 0) << "released with the last descriptor";
    // In fcntl locking a length of zero means up to the end of the file, however far it grows, so
    // a zero count has to be refused before it gets there.
    EXPECT_EQ(other.LockRange(10, 0), EINVAL) << "an empty range is not the whole file";
    EXPECT_EQ(other.UnlockRange(10, 20), 0);
}

// A failed open names its cause as the framework's file exception would;
// the flags and a template file shape a file the open creates.
TEST_F(CFile64Test, OpenCausesFlagsAndTemplate) {
    // The cases reach different system errors: ENOENT, ENOTDIR for a path that runs through a
    // plain file, EEXIST, and EISDIR for a folder opened for writing. The last two share one
    // cause.
    struct Case {
        const char* what;
        std::string path;
        uint32_t creation;
        CFile64::Cause cause;
    } cases[] = {
        {"missing file", dir.file("missing"), CFile64::kOpenExisting, CFile64::kCauseFileNotFound},
        {"through a file", path + "/below", CFile64::kOpenExisting, CFile64::kCauseBadPath},
        {"create a file that exists", path, CFile64::kCreateNew, CFile64::kCauseAccessDenied},
        {"a folder to write", dir.path(), CFile64::kOpenExisting, CFile64::kCauseAccessDenied},
    };
    for (const auto& c : cases) {
        CFile64 f;
        CFile64::OpenError err;
        EXPECT_FALSE(f.Open(Wide(c.path), CFile64::kRead | CFile64::kWrite, 0, c.creation, &err)) << c.what;
        EXPECT_EQ(err.cause, c.cause) << c.what;
        EXPECT_EQ(err.cause, CFile64::CauseOf(err.error)) << c.what;
        EXPECT_EQ(err.path, Wide(c.path)) << c.what;
        // A failed open holds no descriptor and owns none.
        EXPECT_FALSE(f.IsOpen()) << c.what;
        EXPECT_EQ(f.Handle(), -1) << c.what;
        EXPECT_FALSE(f.ClosesOnDelete()) << c.what;
    }
    EXPECT_EQ(CFile64::CauseOf(0), CFile64::kCauseNone);
    EXPECT_EQ(CFile64::CauseOf(ENOSPC), CFile64::kCauseDiskFull);
    EXPECT_EQ(CFile64::CauseOf(EMFILE), CFile64::kCauseTooManyOpenFiles);

    // Read-only attribute: the new file has no write bits (its open handle
    // still writes); a template lends its permission bits.
    const std::string ro = dir.file("ro.bin");
    // Declared outside the block so the number outlives the object and can be tested after its
    // destructor has run.
    int roHandle = -1;
    {
        CFile64 f;
        // Permission bits are checked when a file is opened, not at each write, so the handle that
        // creates the read-only file can still write to it.
        ASSERT_TRUE(f.Open(Wide(ro), CFile64::kWrite, 0, CFile64::kCreateNew, nullptr, nullptr,
                           CFile64::kAttributeReadOnly | CFile64::kFlagWriteThrough));
        EXPECT_EQ(f.Write("abc", 3), 0);
        roHandle = f.Handle();
        EXPECT_TRUE(f.ClosesOnDelete());
    }
    // The descriptor it opened went with it.
    EXPECT_EQ(fcntl(roHandle, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    struct stat st {};
    ASSERT_EQ(stat(ro.c_str(), &st), 0);
    // The mask 0222 picks the write bits of owner, group and others together.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_EQ(st.st_size, 3);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const int tmpl = open(path.c_str(), O_RDONLY);
    ASSERT_GE(tmpl, 0);
    const std::string made = dir.file("made.bin");
    {
        // The process umask would strip bits from the mode of the new file; 077, for example,
        // would turn 0640 into 0600. It is cleared for this open and restored right after.
        const mode_t old = umask(0);
        CFile64 f;
        // An EXPECT is used so that a failure still reaches the line restoring the umask, which an
        // ASSERT would skip by returning.
        EXPECT_TRUE(f.Open(Wide(made), CFile64::kWrite, 0, CFile64::kCreateAlways, nullptr, nullptr, 0, tmpl));
        umask(old);
    }
    // The template descriptor belongs to the test, which closes it itself.
    close(tmpl);
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}
