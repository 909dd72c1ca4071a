// A file opened for reading only is read without a C stream of its own:
// every read, seek, position, end and size answer must still be the one a
// C stream over the same file gives, in whatever order they come (reads
// inside, across and beyond the last stretch read, larger than it, at and
// past the end, seeks from each origin and before the start).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fixtures/mov_builder.h"
#include "platform/textconv.h"
#include "sdk/AVICtx/fileio/DiskFileIO.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Op {
    enum Kind { Read, Seek, Size } kind;
    int64_t a = 0;  // bytes to read, or the offset
    int whence = 0;
};

// The file object and a C stream side by side; every answer compared.
void RunBoth(const std::string& path, const Bytes& file, const std::vector<Op>& ops, const std::string& name) {
    DiskFileIO io;
    ASSERT_TRUE(io.Open(platform::Utf8ToWide(path).c_str(), u"rb")) << name;
    FILE* ref = std::fopen(path.c_str(), "rb");
    ASSERT_NE(ref, nullptr);
    for (size_t i = 0; i < ops.size(); ++i) {
        const Op& op = ops[i];
        const std::string at = name + ", step " + std::to_string(i);
        if (op.kind == Op::Read) {
            Bytes got(size_t(op.a) + 1, 0xA5), want(size_t(op.a) + 1, 0xA5);
            const int64_t pos = ftello(ref);
            const size_t n = std::fread(want.data(), 1, size_t(op.a), ref);
            const int64_t r = io.Read(got.data(), op.a);
            EXPECT_EQ(r, n == size_t(op.a) ? op.a : 0) << at;
            if (r == op.a) {
                EXPECT_EQ(0, std::memcmp(got.data(), file.data() + pos, size_t(op.a))) << at;
            }
        } else if (op.kind == Op::Seek) {
            const int w = op.whence == 1 ? SEEK_CUR : op.whence == 2 ? SEEK_END : SEEK_SET;
            const int64_t want = fseeko(ref, op.a, w) == 0 ? ftello(ref) : -1;
            EXPECT_EQ(io.Seek(op.a, op.whence), want) << at;
        } else {
            EXPECT_EQ(io.Position(2), int64_t(file.size())) << at;
        }
        EXPECT_EQ(io.Tell(), ftello(ref)) << at;
        EXPECT_EQ(io.Position(0), ftello(ref)) << at;
        EXPECT_EQ(io.Eof() != 0, std::feof(ref) != 0) << at;
        EXPECT_EQ(io.Error(), 0) << at;
    }
    std::fclose(ref);
    EXPECT_EQ(io.Close(), 0);
    EXPECT_FALSE(io.IsOpen());
    EXPECT_EQ(io.Tell(), -1);
}

TEST(DiskFileIO, ReadingOnlyAnswersAsACStream) {
    const std::string dir = movfix::MakeTempDir("disk-file-io");
    const std::string path = dir + "/bytes.bin";
    constexpr int64_t N = 100000;
    Bytes file(N);
    std::mt19937 rng(11);
    for (uint8_t& b : file) b = uint8_t(rng());
    ASSERT_TRUE(movfix::WriteFile(path, file));
    using K = Op;
    const struct {
        const char* name;
        std::vector<Op> ops;
    } cases[] = {
        {"small reads one after the other", {{K::Read, 8}, {K::Read, 8}, {K::Read, 100}, {K::Read, 1}, {K::Read, 4000}}},
        {"a read across the stretch last read", {{K::Read, 8}, {K::Seek, 16380}, {K::Read, 16}, {K::Read, 16380}}},
        {"reads larger than the stretch, and one as large",
         {{K::Read, 20000}, {K::Read, 8}, {K::Seek, 5}, {K::Read, 16384}, {K::Read, 16385}}},
        {"back into what was read, then forward past it",
         {{K::Seek, 1000}, {K::Read, 64}, {K::Seek, 990}, {K::Read, 20}, {K::Seek, 30000}, {K::Read, 8}}},
        {"up to the end and past it",
         {{K::Seek, N - 10}, {K::Read, 10}, {K::Read, 1}, {K::Seek, N - 5}, {K::Read, 10}, {K::Read, 0}}},
        {"a seek clears the end", {{K::Seek, N - 2}, {K::Read, 4}, {K::Seek, 0, 1}, {K::Read, 2}, {K::Seek, 0}, {K::Read, 8}}},
        {"seeks from each origin, before the start and past the end",
         {{K::Seek, -8, 2}, {K::Read, 8}, {K::Seek, -100, 1}, {K::Read, 50}, {K::Seek, -1}, {K::Seek, -1, 1},
          {K::Seek, -N - 1, 2}, {K::Seek, N + 50}, {K::Read, 1}, {K::Seek, 10, 1}, {K::Size}}},
        {"the size leaves the position", {{K::Seek, 4321}, {K::Size}, {K::Read, 10}, {K::Size}}},
    };
    for (const auto& c : cases) RunBoth(path, file, c.ops, c.name);
    // Many steps at random, of sizes round the buffer's.
    std::vector<Op> ops;
    const int64_t sizes[] = {0, 1, 4, 8, 100, 4096, 16383, 16384, 16385, 70000};
    for (int i = 0; i < 3000; ++i) {
        const unsigned k = rng() % 8;
        if (k < 5) ops.push_back({K::Read, sizes[rng() % std::size(sizes)]});
        else if (k < 7) ops.push_back({K::Seek, int64_t(rng() % (N + 100)) - (k == 6 ? N / 2 : 0), int(rng() % 3)});
        else ops.push_back({K::Size});
    }
    RunBoth(path, file, ops, "at random");
    movfix::RemoveTree(dir);
}

// A file object opened for reading only takes no writes.
TEST(DiskFileIO, ReadingOnlyRefusesWrites) {
    const std::string dir = movfix::MakeTempDir("disk-file-io-write");
    const std::string path = dir + "/bytes.bin";
    ASSERT_TRUE(movfix::WriteFile(path, Bytes(100, 7)));
    DiskFileIO io;
    ASSERT_TRUE(io.Open(platform::Utf8ToWide(path).c_str(), u"rb"));
    EXPECT_EQ(io.Write("abcd", 4), -1);
    EXPECT_NE(io.Error(), 0);
    io.Close();
    Bytes back;
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint8_t b[200];
    EXPECT_EQ(std::fread(b, 1, sizeof b, f), 100u);
    EXPECT_EQ(b[0], 7);
    std::fclose(f);
    movfix::RemoveTree(dir);
}

}  // namespace
