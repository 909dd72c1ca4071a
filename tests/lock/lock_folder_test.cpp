// Folder walks of the movie lock: the password test's answers, the folder
// unlock's filter and its failures, re-locking past a failing file, and
// walks that skip what they cannot list and never follow links.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "fixtures/as_user.h"
#include "lock/lock_test_util.h"
#include "sdk/AVICtx/fileio/DiskFileIO.h"
#include "sdk/KESDK.h"
#include "tools/MovieLock.h"
#include "tools/MoviePasswordService.h"

using namespace locktest;

namespace {

class LockFolder : public ::testing::Test {
protected:
    void SetUp() override {
        dir = movfix::MakeTempDir("lockdir");
        mkdir((dir + "/A").c_str(), 0755);
        mkdir((dir + "/A/B").c_str(), 0755);
    }
    void TearDown() override {
        KE_ForgetMoviePlayHeaders();
        chmod((dir + "/A/closed").c_str(), 0755);
        movfix::RemoveTree(dir);
    }
    std::string P(const std::string& name) const { return dir + "/" + name; }
    // The case's folder when it runs as another user in a folder of its own.
    void Use(const std::string& here) {
        if (here == dir) return;
        dir = here;
        mkdir((dir + "/A").c_str(), 0755);
        mkdir((dir + "/A/B").c_str(), 0755);
    }
    std::string dir;
};

bool Opened(const std::string& path) {
    uint8_t h[160];
    return KE_GetMoviePlayHeader(W(path), h);
}

}  // namespace

TEST_F(LockFolder, PasswordTestAnswers) {
    // {files: name -> locked with (empty: plain)}, password, expected
    Spit(P("A/plain.MOV"), Pattern(700, 1));
    EXPECT_EQ(TestFolderPassword(W(dir), u"any"), MOVLOCK_NOT_LOCKED);
    EXPECT_TRUE(IsMoviePasswordValid(W(dir), u"any"));
    Spit(P("A/B/x.MOV"), CliLocked(dir, "pw1", Pattern(900, 2)));
    Spit(P("A/y.mov"), CliLocked(dir, "pw2", Pattern(900, 3)));
    struct Case {
        const char* password;
        int expected;
    } cases[] = {{"pw1", MOVLOCK_OK}, {"pw2", MOVLOCK_OK}, {"nope", MOVLOCK_KEY_FAILED}, {"", MOVLOCK_KEY_FAILED}};
    for (const auto& c : cases) {
        EXPECT_EQ(TestFolderPassword(W(dir), W(c.password)), c.expected) << c.password;
        EXPECT_EQ(IsMoviePasswordValid(W(dir + "/"), W(c.password)), c.expected == MOVLOCK_OK) << c.password;
    }
    EXPECT_EQ(TestFolderPassword(W(dir + "/none"), u"pw1"), MOVLOCK_OPEN_FAILED);
    EXPECT_FALSE(IsMoviePasswordValid(W(dir + "/none"), u"pw1"));
}

TEST_F(LockFolder, UnreadableSubFolderIsSkipped) {
    // Root reads every folder: run as an ordinary user.
    asuser::RunAsOrdinaryUser(dir, [this](const std::string& here) {
        Use(here);
        Spit(P("A/y.MOV"), CliLocked(dir, "pw", Pattern(900, 3)));
        mkdir(P("A/closed").c_str(), 0755);
        chmod(P("A/closed").c_str(), 0);
        EXPECT_EQ(TestFolderPassword(W(dir), u"pw"), MOVLOCK_OK);
        EXPECT_EQ(UnlockFolderMovies(W(dir), u".MOV", u"pw"), MOVLOCK_OK);
        EXPECT_TRUE(RelockFolderMovies(W(dir)));
    });
}

TEST_F(LockFolder, UnlockAppliesTheFilterAndReportsFailures) {
    const Bytes m1 = Pattern(1000, 4), m2 = Pattern(1100, 5), other = Pattern(1200, 6);
    Spit(P("A/one.MOV"), CliLocked(dir, "pw", m1));
    Spit(P("A/B/two.mov"), CliLocked(dir, "pw", m2));
    Spit(P("A/notes.txt"), CliLocked(dir, "pw", other));
    Spit(P("A/plain.MOV"), Pattern(600, 7));
    MovieFolderResult r;
    EXPECT_EQ(UnlockFolderMovies(W(dir), u".MOV", u"pw", &r), MOVLOCK_OK);
    EXPECT_EQ(r.files, 3);
    EXPECT_EQ(r.failed, 0);
    EXPECT_TRUE(Opened(P("A/one.MOV")));
    EXPECT_TRUE(Opened(P("A/B/two.mov")));
    EXPECT_FALSE(Opened(P("A/notes.txt")));
    KE_ForgetMoviePlayHeaders();

    // One movie under another password: the others open, the result says so.
    Spit(P("A/B/other.MOV"), CliLocked(dir, "else", Pattern(900, 8)));
    EXPECT_EQ(UnlockFolderMovies(W(dir), u".MOV", u"pw", &r), MOVLOCK_CRYPT_FAILED);
    EXPECT_EQ(r.failed, 1);
    EXPECT_TRUE(Opened(P("A/one.MOV")));
    EXPECT_FALSE(Opened(P("A/B/other.MOV")));
    EXPECT_EQ(UnlockFolderMovies(W(dir + "/none"), u".MOV", u"pw"), MOVLOCK_OPEN_FAILED);
    mkdir(P("empty").c_str(), 0755);
    EXPECT_EQ(UnlockFolderMovies(W(P("empty")), u".MOV", u"pw"), MOVLOCK_NOT_LOCKED);
}

TEST_F(LockFolder, RelockGoesOnPastAFailingFile) {
    // Three movies left open on the medium (one read-only), opened with
    // their password in this run; between them a file whose marker starts
    // no whole trailer, which the re-lock must not zero (nothing could give
    // its header back).
    std::vector<Bytes> plains;
    for (int i = 0; i < 3; ++i) {
        plains.push_back(Pattern(800 + size_t(i), uint32_t(20 + i)));
        Bytes open = CliLocked(dir, "pw", plains.back());
        std::copy(plains.back().begin(), plains.back().begin() + 160, open.begin());
        Spit(P(i == 2 ? "A/B/m2.MOV" : "A/m" + std::to_string(i) + ".MOV"), open);
    }
    chmod(P("A/m1.MOV").c_str(), 0444);
    Bytes broken = Pattern(900, 29);
    std::copy_n(".CRYPTO", 7, broken.end() - 100);
    Spit(P("A/broken.MOV"), broken);
    // As the viewer does: opened for play with the password, then re-locked.
    UnlockFolderMovies(W(dir), u"", u"pw");
    int failed = -1;
    EXPECT_FALSE(RelockFolderMovies(W(dir), &failed));
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(Slurp(P("A/m0.MOV")), CliLocked(dir, "pw", plains[0]));
    EXPECT_EQ(Slurp(P("A/m1.MOV")), CliLocked(dir, "pw", plains[1]));
    EXPECT_EQ(Slurp(P("A/B/m2.MOV")), CliLocked(dir, "pw", plains[2]));
    EXPECT_EQ(Slurp(P("A/broken.MOV")), broken);
    struct stat st {};
    ASSERT_EQ(stat(P("A/m1.MOV").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_FALSE(RelockFolderMovies(W(dir + "/none")));
}

TEST_F(LockFolder, RelockReportsAFileItCannotOpen) {
    // Root opens every file: run as an ordinary user.
    asuser::RunAsOrdinaryUser(dir, [this](const std::string& here) {
        Use(here);
        for (int i = 0; i < 3; ++i) {
            const Bytes plain = Pattern(800, uint32_t(30 + i));
            Bytes open = CliLocked(dir, "pw", plain);
            std::copy(plain.begin(), plain.begin() + 160, open.begin());
            Spit(P("A/m" + std::to_string(i) + ".MOV"), open);
        }
        chmod(P("A/m1.MOV").c_str(), 0);
        UnlockFolderMovies(W(dir), u"", u"pw");
        int failed = 0;
        EXPECT_FALSE(RelockFolderMovies(W(dir), &failed));
        EXPECT_EQ(failed, 1);
        for (int i : {0, 2}) {
            const Bytes b = Slurp(P("A/m" + std::to_string(i) + ".MOV"));
            EXPECT_TRUE(std::all_of(b.begin(), b.begin() + 160, [](uint8_t v) { return v == 0; })) << i;
        }
        chmod(P("A/m1.MOV").c_str(), 0644);
    });
}

TEST_F(LockFolder, LinkLoopsAndLinksOutsideAreNotWalked) {
    const std::string outside = movfix::MakeTempDir("lockout");
    const Bytes plain = Pattern(900, 40);
    Bytes open = CliLocked(dir, "pw", plain);
    std::copy(plain.begin(), plain.begin() + 160, open.begin());
    Spit(outside + "/far.MOV", open);
    ASSERT_EQ(symlink(outside.c_str(), P("A/out").c_str()), 0);
    ASSERT_EQ(symlink(dir.c_str(), P("A/B/loop").c_str()), 0);
    EXPECT_TRUE(RelockFolderMovies(W(dir)));
    EXPECT_EQ(Slurp(outside + "/far.MOV"), open);
    EXPECT_EQ(TestFolderPassword(W(dir), u"pw"), MOVLOCK_NOT_LOCKED);
    movfix::RemoveTree(outside);
}

TEST_F(LockFolder, PasswordChangeReplacesTheTrailer) {
    const Bytes a = Pattern(900, 50), b = Pattern(1900, 51);
    Spit(P("A/a.MOV"), CliLocked(dir, "old", a));
    Spit(P("A/B/b.MOV"), b);
    EXPECT_EQ(ChangeMoviePassword(W(dir), u"", u"", u"new"), MOVLOCK_EMPTY_PASSWORD);
    EXPECT_EQ(ChangeMoviePassword(W(dir), u"", u"old", u"new"), MOVLOCK_OK);
    EXPECT_TRUE(IsLockedFormOf(dir, "new", Slurp(P("A/a.MOV")), a));
    EXPECT_TRUE(IsLockedFormOf(dir, "new", Slurp(P("A/B/b.MOV")), b));
    EXPECT_EQ(ChangeMoviePassword(W(dir), u"", u"new", u""), MOVLOCK_OK);
    EXPECT_EQ(Slurp(P("A/a.MOV")), a);
    EXPECT_EQ(Slurp(P("A/B/b.MOV")), b);
}

TEST_F(LockFolder, LockFolderLocksOnlyMovies) {
    const Bytes m = Pattern(900, 60), t = Pattern(900, 61);
    Spit(P("A/m.MOV"), m);
    Spit(P("A/t.txt"), t);
    EXPECT_EQ(LockFolderMovies(W(dir), u".MOV", u"pw"), MOVLOCK_OK);
    EXPECT_TRUE(IsLockedFormOf(dir, "pw", Slurp(P("A/m.MOV")), m));
    EXPECT_EQ(Slurp(P("A/t.txt")), t);
}
