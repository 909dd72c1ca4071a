// The plain file object: slot contracts and the reads around the plaintext
// cache of an enciphered region.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "sdk/AVICtx/crypto/CryptoI.h"
#include "sdk/AVICtx/fileio/DiskFileIO.h"
#include "card/card_test_util.h"

using cardtest::ReadAll;
using cardtest::TempDir;
using cardtest::Wide;
using cardtest::WriteAll;

namespace {

// The step of 7 is odd, so the values repeat only after 256 bytes and a read that lands a few
// bytes off cannot match. For example Pattern(100, 1) holds (1 + 80 * 7) mod 256 = 49 at index 80.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
    return v;
}

}  // namespace

TEST(DiskFileIO, OpenReadWriteSeekContracts) {
    TempDir dir;
    std::string path = dir.file("a.bin");
    DiskFileIO io;
    EXPECT_EQ(io.Write("x", 1), -1) << "a write to a closed file is a failure";
    EXPECT_EQ(io.Seek(0, 0), -1);
    ASSERT_NE(io.Open(Wide(path).c_str(), u"wb+"), nullptr);
    EXPECT_TRUE(io.IsOpen());
    auto data = Pattern(100, 1);
    EXPECT_EQ(io.Write(data.data(), 100), 100);
    EXPECT_EQ(io.Write(data.data(), 0), 0);
    EXPECT_EQ(io.Position(2), 100);
    EXPECT_EQ(io.Tell(), 100) << "the size query moves nothing";
    // The second argument picks the base: 0 the start, 1 the current position, 2 the end. The
    // three seeks give 10, then 10 + 5 = 15, then 100 - 20 = 80.
    EXPECT_EQ(io.Seek(10, 0), 10);
    EXPECT_EQ(io.Seek(5, 1), 15);
    EXPECT_EQ(io.Seek(-20, 2), 80);
    uint8_t buf[32];
    EXPECT_EQ(io.Read(buf, 20), 20);
    EXPECT_EQ(0, std::memcmp(buf, data.data() + 80, 20));
    EXPECT_EQ(io.Read(buf, 1), 0) << "a read past the end is all or nothing";
    EXPECT_NE(io.Eof(), 0);
    // From 90 only 10 bytes are left, so a request for 20 returns 0 and not 10.
    EXPECT_EQ(io.Seek(90, 0), 90);
    EXPECT_EQ(io.Read(buf, 20), 0);
    EXPECT_EQ(io.Close(), 0);
    EXPECT_FALSE(io.IsOpen());
    // Compared after Close, so bytes still buffered in the file object cannot be missed.
    EXPECT_EQ(ReadAll(path), data);
    EXPECT_EQ(io.Open(Wide(dir.file("missing")).c_str(), u"rb"), nullptr);
}

TEST(DiskFileIO, OpenWhileOpenClosesFirst) {
    TempDir dir;
    WriteAll(dir.file("1"), {1, 2, 3});
    WriteAll(dir.file("2"), {9, 8});
    DiskFileIO io;
    ASSERT_NE(io.Open(Wide(dir.file("1")).c_str(), u"rb"), nullptr);
    // Set on the first file only, so that a cipher left after the second Open would show.
    ASSERT_TRUE(io.SetCipher(1, "key"));
    ASSERT_NE(io.Open(Wide(dir.file("2")).c_str(), u"rb"), nullptr);
    EXPECT_EQ(io.GetCipher(), nullptr) << "closing drops the cipher";
    // The first file has 3 bytes, so a size of 2 proves that the second one is open.
    EXPECT_EQ(io.Position(2), 2);
}

TEST(DiskFileIO, CipherOfOtherTypeIsRefused) {
    DiskFileIO io;
    EXPECT_FALSE(io.SetCipher(2, "k"));
    EXPECT_EQ(io.GetCipher(), nullptr);
    // A null key is accepted, and the cipher object exists afterwards.
    EXPECT_TRUE(io.SetCipher(1, nullptr));
    ASSERT_NE(io.GetCipher(), nullptr);
    EXPECT_EQ(io.GetCipher()->Type(), 1);
    EXPECT_EQ(io.DecryptRegion(0, 8, 0), 0u) << "no file";
}

// A file of 8 clear bytes, 64 enciphered bytes and 64 clear bytes behind.
class DiskFileIOCache : public ::testing::Test {
protected:
    // On disk bytes 0 to 7 are clear, 8 to 71 enciphered and 72 to 135 clear. The cache then
    // covers positions 0 to 71: 8 bytes reserved for the header, then the 64 deciphered ones.
    void SetUp() override {
        path = dir.file("enc.bin");
        plain = Pattern(64, 40);
        CryptoI* c = CreateCipher(1);
        ASSERT_TRUE(c->SetKey("secret"));
        std::vector<uint8_t> enc(64);
        ASSERT_EQ(c->Encrypt(plain.data(), 64, enc.data()), 64u);
        DestroyCipher(c);
        file = Pattern(8, 200);
        file.insert(file.end(), enc.begin(), enc.end());
        auto tail = Pattern(64, 90);
        file.insert(file.end(), tail.begin(), tail.end());
        ASSERT_TRUE(WriteAll(path, file));
        ASSERT_NE(io.Open(Wide(path).c_str(), u"rb"), nullptr);
        ASSERT_TRUE(io.SetCipher(1, "secret"));
        ASSERT_EQ(io.DecryptRegion(0, 64, 8), 64u);
        ASSERT_NE(io.GetCache(), nullptr);
        EXPECT_EQ(io.Tell(), 72) << "the stream stands behind the region";
        // DecryptRegion leaves the header part to the caller. The text differs from the 8 bytes on
        // disk, so a read shows whether it was served from the cache or from the file.
        std::memcpy(io.GetCache(), "HEADER!!", 8);
        // What the reader should see: the header, the clear region, the tail.
        view.assign((const uint8_t*)"HEADER!!", (const uint8_t*)"HEADER!!" + 8);
        view.insert(view.end(), plain.begin(), plain.end());
        view.insert(view.end(), file.begin() + 72, file.end());
    }
    // Declared before io and so destroyed after it: the file object goes first, then its
    // directory.
    TempDir dir;
    std::string path;
    std::vector<uint8_t> plain, file, view;
    DiskFileIO io;
};

TEST_F(DiskFileIOCache, ReadsAroundTheCache) {
    struct Case {
        int64_t at;
        int64_t n;
    };
    // Inside, straddling the end, wholly behind, and the first 16 bytes.
    const Case cases[] = {{0, 16}, {68, 12}, {10, 20}, {72, 64}, {0, 136}, {71, 2}, {100, 36}};
    // The read of 12 at 68 takes 4 bytes from the cache (68 to 71) and 8 from disk (72 to 79); the
    // read of 2 at 71 takes one from each.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.at << " n " << c.n);
        ASSERT_EQ(io.Seek(c.at, 0), c.at);
        std::vector<uint8_t> got(size_t(c.n));
        ASSERT_EQ(io.Read(got.data(), c.n), c.n);
        // The position moves by the full count, also when the cache supplied some or all of the
        // bytes.
        EXPECT_EQ(io.Tell(), c.at + c.n);
        EXPECT_EQ(0, std::memcmp(got.data(), view.data() + c.at, size_t(c.n)));
    }
}

TEST_F(DiskFileIOCache, ReadStartingBeforeTheCache) {
    // Move the cache so that it starts at 8 and the read starts before it.
    ASSERT_EQ(io.DecryptRegion(8, 64, 0), 64u);
    std::vector<uint8_t> got(100);
    ASSERT_EQ(io.Seek(4, 0), 4);
    // The 100 bytes come in three parts: 4 to 7 from disk, 8 to 71 from the cache and 72 to 103
    // from disk, that is 4 + 64 + 32.
    ASSERT_EQ(io.Read(got.data(), 100), 100);
    EXPECT_EQ(io.Tell(), 104);
    EXPECT_EQ(0, std::memcmp(got.data(), file.data() + 4, 4));
    EXPECT_EQ(0, std::memcmp(got.data() + 4, plain.data(), 64));
    EXPECT_EQ(0, std::memcmp(got.data() + 68, file.data() + 72, 32));
    // A read that ends inside the cache.
    ASSERT_EQ(io.Seek(6, 0), 6);
    ASSERT_EQ(io.Read(got.data(), 10), 10);
    EXPECT_EQ(0, std::memcmp(got.data(), file.data() + 6, 2));
    EXPECT_EQ(0, std::memcmp(got.data() + 2, plain.data(), 8));
    EXPECT_EQ(io.Tell(), 16);
}

TEST_F(DiskFileIOCache, FailedRegionReadDropsTheCache) {
    // The region would span 108 to 172, but the file ends at 136. The cache that SetUp made must
    // go too, or later reads would be served from a region no longer asked for.
    EXPECT_EQ(io.DecryptRegion(100, 64, 8), 0u);
    EXPECT_EQ(io.GetCache(), nullptr);
}

TEST(DiskFileIO, EncryptRegionInPlaceTouchesOnlyTheRegion) {
    TempDir dir;
    std::string path = dir.file("e.bin");
    auto orig = Pattern(400, 3);
    ASSERT_TRUE(WriteAll(path, orig));
    DiskFileIO io;
    ASSERT_NE(io.Open(Wide(path).c_str(), u"rb+"), nullptr);
    ASSERT_TRUE(io.SetCipher(1, "pass word"));
    // The region is bytes 8 to 327, so the first 8 and the last 72 bytes must come back unchanged.
    EXPECT_EQ(io.EncryptRegion(8, 320), 320u);
    ASSERT_NE(io.GetCache(), nullptr);
    io.Close();
    auto after = ReadAll(path);
    ASSERT_EQ(after.size(), orig.size());
    EXPECT_TRUE(std::equal(orig.begin(), orig.begin() + 8, after.begin()));
    EXPECT_TRUE(std::equal(orig.begin() + 328, orig.end(), after.begin() + 328));
    EXPECT_FALSE(std::equal(orig.begin() + 8, orig.begin() + 328, after.begin() + 8));
    // Deciphering gives the clear bytes back through the cache.
    ASSERT_NE(io.Open(Wide(path).c_str(), u"rb"), nullptr);
    // Close dropped the cipher, so the key has to be set again before deciphering.
    ASSERT_TRUE(io.SetCipher(1, "pass word"));
    ASSERT_EQ(io.DecryptRegion(0, 320, 8), 320u);
    std::memcpy(io.GetCache(), orig.data(), 8);
    std::vector<uint8_t> got(400);
    ASSERT_EQ(io.Seek(0, 0), 0);
    // One read crosses both sources: 328 bytes from the cache, header included, and 72 from disk.
    ASSERT_EQ(io.Read(got.data(), 400), 400);
    EXPECT_EQ(got, orig);
}
