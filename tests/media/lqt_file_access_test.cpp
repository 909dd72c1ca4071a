// The file-access layer on its own: streams for the armed path go to the
// file object, everything else to the C library.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/AVICtx/fileio/LqtFileAccess.h"
#include "fixtures/mov_builder.h"
#include "media/test_fileio.h"

namespace {

const char* kPath = "/nonexistent/armed.mov";

TEST(LqtFileAccess, ReadStreamAndStatComeFromTheObject) {
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    MemoryFileIO mem(data);
    FILE* f = nullptr;
    {
        LqtFileAccess access(kPath, u"/nonexistent/armed.mov", &mem, u"rb");
        struct stat st;
        ASSERT_EQ(stat(kPath, &st), 0);
        EXPECT_EQ(st.st_size, 5000);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        f = std::fopen(kPath, "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(access.StreamsOpened(), 1);
    }
    // the stream outlives the scope; a new fopen of the path is not armed
    EXPECT_EQ(std::fopen(kPath, "rb"), nullptr);
    uint8_t buf[100];
    ASSERT_EQ(fseeko(f, 4950, SEEK_SET), 0);
    EXPECT_EQ(std::fread(buf, 1, 100, f), 50u);  // short at the end
    EXPECT_TRUE(std::feof(f));
    EXPECT_EQ(0, std::memcmp(buf, data.data() + 4950, 50));
    EXPECT_NE(fseeko(f, 5001, SEEK_SET), 0);  // beyond the known length
    EXPECT_NE(fseeko(f, -1, SEEK_SET), 0);
    ASSERT_EQ(fseeko(f, -10, SEEK_END), 0);
    EXPECT_EQ(ftello(f), 4990);
    EXPECT_TRUE(mem.IsOpen());
    std::fclose(f);
    EXPECT_FALSE(mem.IsOpen());  // the last close closes the object
}

TEST(LqtFileAccess, WritesAreBufferedThenGoThroughTheObject) {
    MemoryFileIO mem({});
    LqtFileAccess access(kPath, u"/nonexistent/armed.mov", &mem, u"wb");
    FILE* f = std::fopen(kPath, "wb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> chunk(300000, 0x5A);
    ASSERT_EQ(std::fwrite(chunk.data(), 1, chunk.size(), f), chunk.size());
    EXPECT_EQ(mem.Data().size(), 0u);  // still in the 1 MiB buffer
    ASSERT_EQ(fseeko(f, 10, SEEK_SET), 0);  // flushes
    EXPECT_EQ(mem.Data().size(), chunk.size());
    ASSERT_EQ(std::fwrite("ABCD", 1, 4, f), 4u);
    std::fclose(f);
    ASSERT_EQ(mem.Data().size(), chunk.size());
    EXPECT_EQ(0, std::memcmp(mem.Data().data() + 10, "ABCD", 4));
    // a second open of the same arming does not truncate what was written
    FILE* g = std::fopen(kPath, "rb");
    ASSERT_NE(g, nullptr);
    std::fclose(g);
    EXPECT_EQ(mem.Data().size(), chunk.size());
}

TEST(LqtFileAccess, OtherPathsAndThreadsPassThrough) {
    const std::string dir = movfix::MakeTempDir("lqtio");
    const std::string other = dir + "/plain.bin";
    ASSERT_TRUE(movfix::WriteFile(other, {1, 2, 3}));
    MemoryFileIO mem({9, 9});
    LqtFileAccess access(other + ".armed", u"x", &mem, u"rb");
    FILE* f = std::fopen(other.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint8_t b[3];
    EXPECT_EQ(std::fread(b, 1, 3, f), 3u);
    EXPECT_EQ(b[2], 3);
    std::fclose(f);
    struct stat st;
    ASSERT_EQ(stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3);
    EXPECT_EQ(mem.opens, 0);
    movfix::RemoveTree(dir);
}

// Bytes served in place of the file's: a read they wholly cover never
// reaches the file, of one they cover in part only the rest is read from
// the file, and a later one wins over an earlier one where both lie.
TEST(LqtFileAccess, ServedBytesStandInForTheFile) {
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    MemoryFileIO mem(data);
    auto served = std::make_shared<std::vector<uint8_t>>(3000, uint8_t('x'));
    LqtFileAccess access(kPath, u"/nonexistent/armed.mov", &mem, u"rb");
    access.ServeInstead(0, served, served->data(), served->size());
    access.ServeInstead(100, reinterpret_cast<const uint8_t*>("ABCD"), 4);
    served.reset();  // the streams keep their own hold
    FILE* f = std::fopen(kPath, "rb");
    ASSERT_NE(f, nullptr);
    setvbuf(f, nullptr, _IONBF, 0);  // each read goes to the layer as asked
    const struct {
        const char* name;
        int64_t at;
        size_t n;
        bool readsTheFile;
    } cases[] = {
        {"inside the served bytes", 10, 50, false},
        {"over the later bytes", 96, 12, false},
        {"across the served bytes' end", 2990, 20, true},
        {"behind them", 4000, 100, true},
    };
    for (const auto& c : cases) {
        const int64_t before = mem.bytesRead;
        const int64_t fileBytes = c.at + int64_t(c.n) - std::max<int64_t>(c.at, 3000);
        std::vector<uint8_t> got(c.n);
        ASSERT_EQ(fseeko(f, c.at, SEEK_SET), 0) << c.name;
        ASSERT_EQ(std::fread(got.data(), 1, c.n, f), c.n) << c.name;
        for (size_t i = 0; i < c.n; ++i) {
            const int64_t at = c.at + int64_t(i);
            const uint8_t want = at >= 100 && at < 104 ? uint8_t("ABCD"[at - 100]) : at < 3000 ? 'x' : data[size_t(at)];
            ASSERT_EQ(got[i], want) << c.name << " at " << at;
        }
        EXPECT_EQ(mem.bytesRead > before, c.readsTheFile) << c.name;
        if (c.readsTheFile) {
            EXPECT_EQ(mem.bytesRead - before, fileBytes) << c.name;
        }
    }
    std::fclose(f);
}

// A file object already open when the scope is armed is used as it is:
// its size is the stat's, the library's opens and closes within the scope
// do not open it again, and it is closed at the last close, the scope's
// end or the last stream's.
TEST(LqtFileAccess, AnObjectOpenAtArmingIsUsedAsItIs) {
    const std::vector<uint8_t> data(1234, 5);
    for (bool streamOutlivesScope : {false, true}) {
        MemoryFileIO mem(data);
        ASSERT_TRUE(mem.Open(u"x", u"rb"));
        FILE* kept = nullptr;
        {
            LqtFileAccess access(kPath, u"/nonexistent/armed.mov", &mem, u"rb");
            struct stat st;
            ASSERT_EQ(stat(kPath, &st), 0);
            EXPECT_EQ(st.st_size, 1234);
            FILE* f = std::fopen(kPath, "rb");
            ASSERT_NE(f, nullptr);
            uint8_t b[10];
            EXPECT_EQ(std::fread(b, 1, sizeof b, f), sizeof b);
            std::fclose(f);
            EXPECT_TRUE(mem.IsOpen());
            kept = std::fopen(kPath, "rb");
            ASSERT_NE(kept, nullptr);
            EXPECT_EQ(mem.opens, 1);
            if (!streamOutlivesScope) std::fclose(kept);
        }
        EXPECT_EQ(mem.IsOpen() != 0, streamOutlivesScope);
        if (streamOutlivesScope) {
            uint8_t b[4];
            ASSERT_EQ(fseeko(kept, 1230, SEEK_SET), 0);
            EXPECT_EQ(std::fread(b, 1, sizeof b, kept), sizeof b);
            std::fclose(kept);
            EXPECT_FALSE(mem.IsOpen());
        }
        EXPECT_EQ(mem.opens, 1);
    }
}

TEST(LqtFileAccess, ReadWriteModeProbesTheFile) {
    MemoryFileIO mem({1});
    EXPECT_EQ(std::u16string(LqtFileAccess::ReadWriteMode(&mem, u"x")), u"rb+");
    EXPECT_FALSE(mem.IsOpen());
    EXPECT_EQ(std::u16string(LqtFileAccess::ReadWriteMode(nullptr, u"x")), u"wb+");
}

}  // namespace
