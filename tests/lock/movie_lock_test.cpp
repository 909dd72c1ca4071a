// The movie lock: the key derivation's known answers, the file layout, both
// directions against the openssl command line, the states and their
// refusals, wrong passwords, large files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <openssl/evp.h>

#include "lock/lock_test_util.h"
#include "platform/crypto_aes.h"
#include "sdk/AVICtx/fileio/DiskFileIO.h"
#include "sdk/KESDK.h"
#include "tools/MovieLock.h"

using namespace locktest;

namespace {

class MovieLock : public ::testing::Test {
protected:
    void SetUp() override { dir = movfix::MakeTempDir("lock"); }
    void TearDown() override {
        KE_ForgetMoviePlayHeaders();
        movfix::RemoveTree(dir);
    }
    std::string P(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

int Unlock(const std::string& path, const std::string& pw) { return UnlockMovieForPlayW(W(path), W(pw)); }

int Lock(const std::string& path, const std::string& pw) {
    uint8_t buf[kMoviePasswordBytes];
    EXPECT_TRUE(MakeMoviePasswordBuffer(W(pw), buf));
    return SetMovieLock(W(path), W(path), buf, kMoviePasswordBytes);
}

// What a reader of the file sees through the program's file object.
Bytes ReadThroughFileIO(const std::string& path) {
    DiskFileIO f;
    if (!f.Open(W(path).c_str(), u"rb")) return {};
    const int64_t n = f.Position(2);
    Bytes b(size_t(n > 0 ? n : 0));
    if (n > 0 && f.Read(b.data(), n) != n) b.clear();
    f.Close();
    return b;
}

}  // namespace

TEST(MovieKey, KnownAnswers) {
    struct Case {
        const char* password;
        const char* key;
    } cases[] = {
        {"abc", "cb50336c7810df696d8c79e2e265ff80126361999b3dd566f1771223dea9aad7"},
        {"", "a6f47d5c8ba2d310f83d0d5794d3044724bc73eff2453e559238c56a48ccc8d3"},
    };
    for (const auto& c : cases) {
        uint8_t pw[kMoviePasswordBytes];
        ASSERT_TRUE(MakeMoviePasswordBuffer(W(c.password), pw));
        uint8_t key[32];
        ASSERT_TRUE(DeriveMovieKey(key, pw, kMoviePasswordBytes, kMovieLockIv));
        EXPECT_EQ(Hex(Bytes(key, key + 32)), c.key) << c.password;
    }
    uint8_t h[20];
    Bytes abc = {'a', 'b', 'c'};
    abc.resize(45, 0);
    ASSERT_TRUE(platform::Sha1(abc.data(), abc.size(), h));
    EXPECT_EQ(Hex(Bytes(h, h + 20)), "258949b5d3ce2ae9ad040614d48d235ed9fb8f26");
}

TEST_F(MovieLock, KeyMatchesTheCommandLineDerivation) {
    for (const char* pw : {"abc", "", "12345678", "A-b.c@_9"}) {
        uint8_t buf[kMoviePasswordBytes];
        ASSERT_TRUE(MakeMoviePasswordBuffer(W(pw), buf));
        uint8_t key[32];
        ASSERT_TRUE(DeriveMovieKey(key, buf, kMoviePasswordBytes, kMovieLockIv));
        EXPECT_EQ(Hex(Bytes(key, key + 32)), CliKeyHex(dir, pw)) << pw;
    }
}

TEST(MoviePassword, OnlyPrintableAsciiThatFits) {
    uint8_t buf[kMoviePasswordBytes];
    EXPECT_TRUE(MakeMoviePasswordBuffer(u"Pass word~", buf));
    EXPECT_TRUE(MakeMoviePasswordBuffer(std::u16string(45, u'x'), buf));
    for (const std::u16string bad : {std::u16string(u"pässwort"), std::u16string(u"tab\there"), std::u16string(u"\u65e5\u672c"),
                                     std::u16string(46, u'x'), std::u16string(u"a\x7f")}) {
        EXPECT_FALSE(MakeMoviePasswordBuffer(bad, buf));
        EXPECT_TRUE(std::all_of(buf, buf + kMoviePasswordBytes, [](uint8_t b) { return b == 0; }));
    }
    EXPECT_EQ(UnlockMovieForPlayW(u"/nonexistent", u"pässwort"), MOVLOCK_KEY_FAILED);
}

TEST_F(MovieLock, LockedLayoutDecryptsWithOpenssl) {
    const Bytes plain = Pattern(1000, 1);
    Spit(P("a.mov"), plain);
    ASSERT_EQ(Lock(P("a.mov"), "abc12345"), MOVLOCK_OK);
    const Bytes locked = Slurp(P("a.mov"));
    ASSERT_EQ(locked.size(), 1183u);
    EXPECT_TRUE(std::all_of(locked.begin(), locked.begin() + 160, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(plain.begin() + 160, plain.end(), locked.begin() + 160));
    EXPECT_EQ(std::string(locked.begin() + 1000, locked.begin() + 1007), ".CRYPTO");
    Bytes pt;
    ASSERT_TRUE(CliDecrypt(dir, CliKeyHex(dir, "abc12345"), Bytes(locked.end() - 176, locked.end()), &pt));
    EXPECT_EQ(pt, Bytes(plain.begin(), plain.begin() + 160));
    // Without padding removal openssl shows the full pad block the lock adds.
    EXPECT_TRUE(IsLockedFormOf(dir, "abc12345", locked, plain));
    EXPECT_EQ(IsMovieLocked(W(P("a.mov"))), 1);
}

TEST_F(MovieLock, CommandLineLockedFileOpensForPlayWithoutWrites) {
    const Bytes plain = Pattern(5000, 2);
    const Bytes locked = CliLocked(dir, "k3y", plain);
    ASSERT_EQ(locked.size(), 5183u);
    Spit(P("b.mov"), locked);
    const std::string before = Sha256(P("b.mov"));
    EXPECT_EQ(ReadThroughFileIO(P("b.mov")), locked);  // nothing opened yet
    ASSERT_EQ(Unlock(P("b.mov"), "k3y"), MOVLOCK_OK);
    EXPECT_EQ(Sha256(P("b.mov")), before);
    EXPECT_EQ(ReadThroughFileIO(P("b.mov")), plain);
    uint8_t h[160];
    ASSERT_TRUE(KE_GetMoviePlayHeader(W(P("b.mov")), h));
    EXPECT_EQ(Bytes(h, h + 160), Bytes(plain.begin(), plain.begin() + 160));
    // A second unlock gives the same header; the re-lock forgets it.
    ASSERT_EQ(Unlock(P("b.mov"), "k3y"), MOVLOCK_OK);
    EXPECT_EQ(ReadThroughFileIO(P("b.mov")), plain);
    EXPECT_TRUE(RelockFolderMovies(W(dir)));
    EXPECT_EQ(ReadThroughFileIO(P("b.mov")), locked);
    EXPECT_EQ(Sha256(P("b.mov")), before);
}

TEST_F(MovieLock, WrongPasswordsLeaveTheFileAlone) {
    const Bytes plain = Pattern(800, 3);
    Spit(P("c.mov"), CliLocked(dir, "right", plain));
    const std::string before = Sha256(P("c.mov"));
    for (const char* pw : {"wrong", "", "Right", "right "}) EXPECT_EQ(Unlock(P("c.mov"), pw), MOVLOCK_CRYPT_FAILED) << pw;
    EXPECT_EQ(Sha256(P("c.mov")), before);
    uint8_t h[160];
    EXPECT_FALSE(KE_GetMoviePlayHeader(W(P("c.mov")), h));
}

TEST_F(MovieLock, TenThousandWrongPasswordsNoneAccepted) {
    const Bytes plain = Pattern(400, 4);
    Spit(P("d.mov"), CliLocked(dir, "secret", plain));
    int accepted = 0;
    for (int i = 0; i < 10000; ++i) {
        uint8_t buf[kMoviePasswordBytes];
        ASSERT_TRUE(MakeMoviePasswordBuffer(W("w" + std::to_string(i)), buf));
        if (TestMoviePassword(buf, DecryptMovieBlock, 0, W(P("d.mov")), kMoviePasswordBytes) == MOVLOCK_OK) ++accepted;
    }
    EXPECT_EQ(accepted, 0);
    uint8_t ok[kMoviePasswordBytes];
    ASSERT_TRUE(MakeMoviePasswordBuffer(u"secret", ok));
    EXPECT_EQ(TestMoviePassword(ok, DecryptMovieBlock, 0, W(P("d.mov")), kMoviePasswordBytes), MOVLOCK_OK);
    EXPECT_EQ(TestMovieFilePassword(W(P("d.mov")), u"", ok, kMoviePasswordBytes), MOVLOCK_OK);
}

TEST_F(MovieLock, DetectionWindow) {
    // {file length, marker text, its offset (-1 none), locked}
    struct Case {
        size_t size;
        const char* text;
        long marker;
        int locked;
    } cases[] = {
        {199, ".CRYPTO", 0, 0}, {200, ".CRYPTO", 0, 1}, {201, ".CRYPTO", 0, 0}, {201, ".CRYPTO", 1, 1},
        {1000, ".CRYPTO", 993, 1}, {1000, ".CRYPT", 994, 0}, {1000, "", -1, 0},
        {1000, ".CRYPTO", 800, 1}, {1000, ".CRYPTO", 799, 0}, {1000, ".CRYPTX", 900, 0},
    };
    for (const auto& c : cases) {
        Bytes b = Pattern(c.size, 5);
        std::replace(b.begin(), b.end(), uint8_t('.'), uint8_t('x'));
        if (c.marker >= 0) std::copy_n(c.text, std::strlen(c.text), b.begin() + c.marker);
        Spit(P("e.bin"), b);
        EXPECT_EQ(IsMovieLocked(W(P("e.bin"))), c.locked) << c.size << " " << c.marker;
    }
    // A '.' right before the marker.
    Bytes b = Pattern(600, 6);
    std::copy_n("..CRYPTO", 8, b.begin() + 590 - 8);
    Spit(P("f.bin"), b);
    EXPECT_EQ(IsMovieLocked(W(P("f.bin"))), 1);
    EXPECT_EQ(IsMovieLocked(W(P("missing.bin"))), 4);
}

TEST_F(MovieLock, RefusalsThatKeepData) {
    // Shorter than the header: refused, unchanged.
    Spit(P("short.mov"), Pattern(159, 7));
    EXPECT_EQ(Lock(P("short.mov"), "pw"), MOVLOCK_REFUSED);
    EXPECT_EQ(Slurp(P("short.mov")), Pattern(159, 7));

    // Locked with its header zeroed: a second lock would encipher the zeros.
    const Bytes plain = Pattern(2000, 8);
    const Bytes locked = CliLocked(dir, "one", plain);
    Spit(P("locked.mov"), locked);
    EXPECT_EQ(Lock(P("locked.mov"), "two"), MOVLOCK_REFUSED);
    // Cutting the trailer off would lose the movie's start.
    EXPECT_EQ(RemoveMovieLock(W(P("locked.mov"))), MOVLOCK_REFUSED);
    EXPECT_EQ(Slurp(P("locked.mov")), locked);

    // Zeroing a header that no trailer can restore.
    Spit(P("plain.mov"), plain);
    EXPECT_FALSE(ClearMovieHeader(W(P("plain.mov"))));
    EXPECT_EQ(Slurp(P("plain.mov")), plain);
    EXPECT_EQ(RemoveMovieLock(W(P("plain.mov"))), MOVLOCK_OK);
    EXPECT_EQ(Slurp(P("plain.mov")), plain);
}

TEST_F(MovieLock, StatesOnTheMedium) {
    // A file left open on the medium (header restored, trailer kept), as
    // made by hand: nothing tells it from a plain movie that ends in the
    // same bytes, so without its password re-lock and removal leave it and a
    // new lock goes behind the old trailer. Once the password opened it in
    // this run, re-lock zeroes it, a new lock replaces the trailer and the
    // removal gives the plain movie.
    const Bytes plain = Pattern(3000, 9);
    Bytes open = CliLocked(dir, "old", plain);
    std::copy(plain.begin(), plain.begin() + 160, open.begin());
    Spit(P("g.mov"), open);
    EXPECT_FALSE(ClearMovieHeader(W(P("g.mov"))));
    EXPECT_EQ(RemoveMovieLock(W(P("g.mov"))), MOVLOCK_REFUSED);
    EXPECT_EQ(Slurp(P("g.mov")), open);
    ASSERT_EQ(Lock(P("g.mov"), "new"), MOVLOCK_OK);
    EXPECT_TRUE(IsLockedFormOf(dir, "new", Slurp(P("g.mov")), open));

    Spit(P("g.mov"), open);
    ASSERT_EQ(Unlock(P("g.mov"), "old"), MOVLOCK_OK);
    EXPECT_TRUE(ClearMovieHeader(W(P("g.mov"))));
    EXPECT_EQ(Slurp(P("g.mov")), CliLocked(dir, "old", plain));

    Spit(P("g.mov"), open);
    ASSERT_EQ(Unlock(P("g.mov"), "old"), MOVLOCK_OK);
    ASSERT_EQ(Lock(P("g.mov"), "new"), MOVLOCK_OK);
    const Bytes relocked = Slurp(P("g.mov"));
    EXPECT_TRUE(IsLockedFormOf(dir, "new", relocked, plain));
    EXPECT_EQ(Unlock(P("g.mov"), "old"), MOVLOCK_CRYPT_FAILED);

    Spit(P("g.mov"), open);
    ASSERT_EQ(Unlock(P("g.mov"), "old"), MOVLOCK_OK);
    EXPECT_EQ(RemoveMovieLock(W(P("g.mov"))), MOVLOCK_OK);
    EXPECT_EQ(Slurp(P("g.mov")), plain);

    // A read-only file is written and keeps its mode.
    Spit(P("ro.mov"), plain);
    chmod(P("ro.mov").c_str(), 0444);
    ASSERT_EQ(Lock(P("ro.mov"), "pw"), MOVLOCK_OK);
    struct stat st {};
    ASSERT_EQ(stat(P("ro.mov").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_TRUE(IsLockedFormOf(dir, "pw", Slurp(P("ro.mov")), plain));
}

TEST_F(MovieLock, SymbolicLinksAreNotFollowed) {
    const Bytes plain = Pattern(500, 10);
    Spit(P("real.mov"), plain);
    ASSERT_EQ(symlink(P("real.mov").c_str(), P("link.mov").c_str()), 0);
    EXPECT_EQ(Lock(P("link.mov"), "pw"), MOVLOCK_OPEN_FAILED);
    EXPECT_EQ(Slurp(P("real.mov")), plain);
}

TEST_F(MovieLock, FilesBeyondFourGiB) {
    // A sparse file: the trailer lands past 2^32.
    const off_t size = (off_t(1) << 32) + 12345;
    const Bytes head = Pattern(160, 11);
    {
        int fd = ::open(P("big.mov").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), 160);
        if (ftruncate(fd, size) != 0) {
            ::close(fd);
            GTEST_SKIP() << "no sparse files here";
        }
        ::close(fd);
    }
    ASSERT_EQ(Lock(P("big.mov"), "big"), MOVLOCK_OK);
    struct stat st {};
    ASSERT_EQ(stat(P("big.mov").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size + 183);
    EXPECT_EQ(IsMovieLocked(W(P("big.mov"))), 1);
    ASSERT_EQ(Unlock(P("big.mov"), "big"), MOVLOCK_OK);
    DiskFileIO f;
    ASSERT_TRUE(f.Open(W(P("big.mov")).c_str(), u"rb"));
    EXPECT_EQ(f.Position(2), int64_t(size));
    uint8_t got[160];
    ASSERT_EQ(f.Read(got, 160), 160);
    EXPECT_EQ(Bytes(got, got + 160), head);
    f.Close();
    // The trailer, read with plain file calls, is openssl's.
    int fd = ::open(P("big.mov").c_str(), O_RDONLY);
    Bytes ct(176);
    ASSERT_EQ(pread(fd, ct.data(), 176, size + 7), 176);
    ::close(fd);
    Bytes pt;
    ASSERT_TRUE(CliDecrypt(dir, CliKeyHex(dir, "big"), ct, &pt));
    EXPECT_EQ(pt, head);
    // Zeros on the medium, but the header opened for play: the plain file
    // comes back, trailer cut.
    ASSERT_EQ(RemoveMovieLock(W(P("big.mov"))), MOVLOCK_OK);
    ASSERT_EQ(stat(P("big.mov").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    EXPECT_EQ(IsMovieLocked(W(P("big.mov"))), 0);
    fd = ::open(P("big.mov").c_str(), O_RDONLY);
    ASSERT_EQ(pread(fd, got, 160, 0), 160);
    ::close(fd);
    EXPECT_EQ(Bytes(got, got + 160), head);
}

namespace {

Bytes Md5(const Bytes& b) {
    Bytes d(16);
    unsigned n = 0;
    EVP_Digest(b.data(), b.size(), d.data(), &n, EVP_md5(), nullptr);
    return d;
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The record a lock writes behind its trailer, built from its byte layout:
// ".LOCKIN", version 1, the plain length (little-endian 64 bits), MD5 of
// the header in the clear, MD5 of those 32 bytes and the trailer.
Bytes LockRecord(const Bytes& header, const Bytes& trailer, uint64_t plainLength) {
    Bytes r = {'.', 'L', 'O', 'C', 'K', 'I', 'N', 1};
    for (int i = 0; i < 8; ++i) r.push_back(uint8_t(plainLength >> (8 * i)));
    r = Cat(r, Md5(header));
    return Cat(r, Md5(Cat(r, trailer)));
}

// A plain movie and the shapes of its lock under "pw": the locked form, its
// trailer, the trailer beside the header in the clear, and the record a lock
// of the program writes behind the trailer.
struct LockShapes {
    Bytes plain, head, locked, trailer, open, record;
    LockShapes(const std::string& dir, const Bytes& movie) : plain(movie) {
        head.assign(plain.begin(), plain.begin() + 160);
        locked = CliLocked(dir, "pw", plain);
        trailer.assign(locked.end() - 183, locked.end());
        open = locked;
        std::copy(head.begin(), head.end(), open.begin());
        record = LockRecord(head, trailer, plain.size());
    }
};

}  // namespace

// A plain movie may end in ".CRYPTO" and 176 bytes, and a lock cut short
// by an earlier build left the same shape: none of them carries proof that
// a lock of this program is under way, so looking, listing, a wrong
// password, re-lock and removal write nothing. Neither does a lock record
// or an unlock trailer whose own evidence does not hold.
TEST_F(MovieLock, TrailerWithoutProofIsNeverWritten) {
    const LockShapes k(dir, Pattern(5000, 21));
    const Bytes &plain = k.plain, &open = k.open, &record = k.record;
    Bytes stray = plain;
    const Bytes marker = {'.', 'C', 'R', 'Y', 'P', 'T', 'O'};
    stray = Cat(Cat(stray, marker), Pattern(176, 22));
    auto flipped = [&](size_t at) {
        Bytes f = Cat(open, record);
        f[open.size() + at] ^= 1;
        return f;
    };
    Bytes otherHead = Cat(open, record);
    otherHead[7] ^= 0x40;  // the header in the clear is not the one recorded
    Bytes cutRecord = Cat(open, record);
    cutRecord.pop_back();
    Bytes unlockOther = plain;
    unlockOther = Cat(Cat(unlockOther, Bytes{'.', 'U', 'N', 'L', 'O', 'C', 'K'}), Cat(Pattern(160, 23), Md5(Pattern(160, 23))));
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"a plain movie ending in a trailer's shape", stray},
        {"trailer and header in the clear, no record", open},
        {"record digest wrong", flipped(40)},
        {"record length wrong", flipped(8)},
        {"record version wrong", flipped(7)},
        {"record over another header", otherHead},
        {"record cut short", cutRecord},
        {"unlock trailer over another header", unlockOther},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = P("c.mov");
        Spit(path, c.bytes);
        IsMovieLocked(W(path));
        EXPECT_EQ(Slurp(path), c.bytes);
        EXPECT_NE(Unlock(path, "wrong"), MOVLOCK_OK);
        TestMovieFilePassword(W(path), u"", reinterpret_cast<const uint8_t*>("x"), 1);
        EXPECT_FALSE(ClearMovieHeader(W(path)));
        RemoveMovieLock(W(path));
        RelockFolderMovies(W(dir));
        TestFolderPassword(W(dir), u"wrong");
        EXPECT_EQ(Slurp(path), c.bytes);
    }
    // The plain movie with the trailer's shape still locks (behind its own
    // last bytes) and opens again whole.
    Spit(P("s.mov"), stray);
    ASSERT_EQ(Lock(P("s.mov"), "pw"), MOVLOCK_OK);
    EXPECT_TRUE(IsLockedFormOf(dir, "pw", Slurp(P("s.mov")), stray));
    ASSERT_EQ(Unlock(P("s.mov"), "pw"), MOVLOCK_OK);
    EXPECT_EQ(ReadThroughFileIO(P("s.mov")), stray);
}

// A lock cut short after its trailer and record, before or after the
// header went: the next look finishes it to the stored locked form, which
// the command line opens.
TEST_F(MovieLock, LockCutShortIsFinishedFromItsRecord) {
    const LockShapes k(dir, Pattern(7000, 31));
    const Bytes &plain = k.plain, &open = k.open, &locked = k.locked, &record = k.record;
    for (const Bytes& before : {Cat(open, record), Cat(locked, record)}) {
        Spit(P("k.mov"), before);
        EXPECT_EQ(IsMovieLocked(W(P("k.mov"))), 1);
        EXPECT_EQ(Slurp(P("k.mov")), locked);
        EXPECT_TRUE(IsLockedFormOf(dir, "pw", Slurp(P("k.mov")), plain));
    }
    // The program's own lock leaves exactly the stored form (no record).
    Spit(P("n.mov"), plain);
    ASSERT_EQ(Lock(P("n.mov"), "pw"), MOVLOCK_OK);
    EXPECT_EQ(Slurp(P("n.mov")), locked);
}
