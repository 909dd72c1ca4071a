// Backup copies: locked copies that openssl opens, plain copies that ffprobe
// reads, sources never changed, locked sources opened for play, and the
// file operations of the delete job.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lock/lock_test_util.h"
#include "sdk/AVICtx/mov/KETCodec.h"
#include "sdk/KESDK.h"
#include "tools/MovieCopy.h"
#include "tools/MovieLock.h"

using namespace locktest;

namespace {

class LockCopy : public ::testing::Test {
protected:
    void SetUp() override {
        dir = movfix::MakeTempDir("lockcopy");
        mkdir(P("dst").c_str(), 0755);
    }
    void TearDown() override {
        KE_ForgetMoviePlayHeaders();
        movfix::RemoveTree(dir);
    }
    std::string P(const std::string& name) const { return dir + "/" + name; }
    // A small real movie made by ffmpeg.
    Bytes Movie(const std::string& path) {
        movfix::MovSpec spec;
        spec.seconds = 1;
        spec.width = 64;
        spec.height = 48;
        spec.rate = "5";
        spec.video = movfix::Video::MJPEG;
        spec.audio = movfix::Audio::None;
        std::string err;
        EXPECT_TRUE(movfix::MakeMov(path, spec, &err)) << err;
        return Slurp(path);
    }
    std::string dir;
};

bool Probes(const std::string& path) { return movfix::Run({"ffprobe", "-v", "error", path}) == 0; }

int Frames(const std::string& path) {
    KETCodec dec;
    if (dec.Open(W(path).c_str(), 0) != 0) return -1;
    int n = int(dec.GetFrameCount());
    dec.Close();
    return n;
}

}  // namespace

TEST_F(LockCopy, PlainSourceToLockedAndPlainCopies) {
    const Bytes plain = Movie(P("a.MOV"));
    const std::string sum = Sha256(P("a.MOV"));
    std::u16string copy;
    ASSERT_EQ(CopyMovieWithLock(W(P("a.MOV")), W(P("dst")), u"pw", &copy), MOVLOCK_OK);
    EXPECT_EQ(copy, W(P("dst/a.MOV")));
    EXPECT_TRUE(IsLockedFormOf(dir, "pw", Slurp(P("dst/a.MOV")), plain));
    EXPECT_FALSE(Probes(P("dst/a.MOV")));
    EXPECT_EQ(Frames(P("dst/a.MOV")), -1);
    // An existing copy is replaced without a question.
    ASSERT_EQ(CopyMovieWithLock(W(P("a.MOV")), W(P("dst/")), u"", nullptr), MOVLOCK_OK);
    EXPECT_EQ(Slurp(P("dst/a.MOV")), plain);
    EXPECT_TRUE(Probes(P("dst/a.MOV")));
    EXPECT_EQ(Sha256(P("a.MOV")), sum);
    EXPECT_EQ(CopyMovieWithLock(W(P("a.MOV")), W(P("dst")), u"pässe"), MOVLOCK_KEY_FAILED);
    EXPECT_EQ(CopyMovieWithLock(W(P("a.MOV")), W(P("nofolder")), u"pw"), MOVLOCK_OPEN_FAILED);
}

TEST_F(LockCopy, LockedSourcePlaysAndCopiesOnlyWhenOpened) {
    const Bytes plain = Movie(P("plain.MOV"));
    Spit(P("card.MOV"), CliLocked(dir, "card", plain));
    const std::string sum = Sha256(P("card.MOV"));
    EXPECT_FALSE(Probes(P("card.MOV")));
    EXPECT_EQ(Frames(P("card.MOV")), -1);
    // Not opened: no copy can be made without losing the header.
    EXPECT_EQ(CopyMovieWithLock(W(P("card.MOV")), W(P("dst")), u""), MOVLOCK_REFUSED);
    EXPECT_EQ(CopyMovieWithLock(W(P("card.MOV")), W(P("dst")), u"new"), MOVLOCK_REFUSED);
    struct stat st {};
    EXPECT_NE(stat(P("dst/card.MOV").c_str(), &st), 0);

    ASSERT_EQ(UnlockMovieForPlayW(W(P("card.MOV")), u"card"), MOVLOCK_OK);
    // The movie library reads the whole movie; the card file keeps its bytes.
    EXPECT_EQ(Frames(P("card.MOV")), 5);
    EXPECT_EQ(Sha256(P("card.MOV")), sum);

    ASSERT_EQ(CopyMovieWithLock(W(P("card.MOV")), W(P("dst")), u""), MOVLOCK_OK);
    EXPECT_EQ(Slurp(P("dst/card.MOV")), plain);
    EXPECT_TRUE(Probes(P("dst/card.MOV")));
    ASSERT_EQ(CopyMovieWithLock(W(P("card.MOV")), W(P("dst")), u"new"), MOVLOCK_OK);
    EXPECT_TRUE(IsLockedFormOf(dir, "new", Slurp(P("dst/card.MOV")), plain));
    EXPECT_EQ(Sha256(P("card.MOV")), sum);
    // The copy's own lock opens with its password.
    ASSERT_EQ(UnlockMovieForPlayW(W(P("dst/card.MOV")), u"new"), MOVLOCK_OK);
    EXPECT_EQ(Frames(P("dst/card.MOV")), 5);

    // After the re-lock the card file reads as locked again.
    KE_ForgetMoviePlayHeaders();
    EXPECT_EQ(Frames(P("card.MOV")), -1);
}

// A movie this program locked and opened for play keeps zeros on the
// medium; the header it was opened into gives the plain movie back when the
// lock is removed, byte for byte (md5sum), and ffprobe reads it again.
TEST_F(LockCopy, LockOpenedForPlayIsRemovedToThePlainMovie) {
    Movie(P("r.MOV"));
    std::string before, after;
    ASSERT_EQ(movfix::Run({"md5sum", P("r.MOV")}, &before), 0);
    uint8_t pw[kMoviePasswordBytes];
    ASSERT_TRUE(MakeMoviePasswordBuffer(u"pw12", pw));
    ASSERT_EQ(SetMovieLock(W(P("r.MOV")), u"", pw, kMoviePasswordBytes), MOVLOCK_OK);
    EXPECT_FALSE(Probes(P("r.MOV")));
    // Without the header in memory the cut would lose the movie's start.
    EXPECT_EQ(RemoveMovieLock(W(P("r.MOV"))), MOVLOCK_REFUSED);
    ASSERT_EQ(UnlockMovieForPlayW(W(P("r.MOV")), u"pw12"), MOVLOCK_OK);
    EXPECT_EQ(IsMovieLocked(W(P("r.MOV"))), 1);  // still locked on the medium
    // The removal road of the copies (an empty password) as well.
    uint8_t none[kMoviePasswordBytes] = {0};
    ASSERT_EQ(SetMovieLock(W(P("r.MOV")), u"", none, kMoviePasswordBytes), MOVLOCK_OK);
    EXPECT_EQ(IsMovieLocked(W(P("r.MOV"))), 0);
    ASSERT_EQ(movfix::Run({"md5sum", P("r.MOV")}, &after), 0);
    EXPECT_EQ(after.substr(0, 32), before.substr(0, 32));
    EXPECT_TRUE(Probes(P("r.MOV")));
    EXPECT_EQ(KE_MoviePlayHeaderCount(), 0);  // nothing of it is held any more
    // A header held for a file that changed since is not used.
    ASSERT_EQ(SetMovieLock(W(P("r.MOV")), u"", pw, kMoviePasswordBytes), MOVLOCK_OK);
    ASSERT_EQ(UnlockMovieForPlayW(W(P("r.MOV")), u"pw12"), MOVLOCK_OK);
    const Bytes locked = Slurp(P("r.MOV"));
    Bytes changed = locked;
    changed[200] ^= 1;
    Spit(P("r.MOV"), changed);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};  // its time changed too, whatever the clock did
    ASSERT_EQ(utimensat(AT_FDCWD, P("r.MOV").c_str(), times, 0), 0);
    EXPECT_EQ(RemoveMovieLock(W(P("r.MOV"))), MOVLOCK_REFUSED);
    EXPECT_EQ(Slurp(P("r.MOV")), changed);
}

TEST_F(LockCopy, MovieOpenOnTheMediumCopiesWithOneTrailer) {
    const Bytes plain = Movie(P("p.MOV"));
    Bytes open = CliLocked(dir, "old", plain);
    std::copy(plain.begin(), plain.begin() + 160, open.begin());
    Spit(P("open.MOV"), open);
    // ffprobe and the movie library read past the trailer.
    EXPECT_TRUE(Probes(P("open.MOV")));
    EXPECT_EQ(Frames(P("open.MOV")), 5);
    // Not opened here, its trailer may be the movie's own last bytes: the
    // copies keep them.
    ASSERT_EQ(CopyMovieWithLock(W(P("open.MOV")), W(P("dst")), u"new"), MOVLOCK_OK);
    EXPECT_TRUE(IsLockedFormOf(dir, "new", Slurp(P("dst/open.MOV")), open));
    ASSERT_EQ(CopyMovieWithLock(W(P("open.MOV")), W(P("dst")), u""), MOVLOCK_OK);
    EXPECT_EQ(Slurp(P("dst/open.MOV")), open);
    // Opened with its password, the trailer is known to be its lock.
    ASSERT_EQ(UnlockMovieForPlayW(W(P("open.MOV")), u"old"), MOVLOCK_OK);
    ASSERT_EQ(CopyMovieWithLock(W(P("open.MOV")), W(P("dst")), u"new"), MOVLOCK_OK);
    EXPECT_TRUE(IsLockedFormOf(dir, "new", Slurp(P("dst/open.MOV")), plain));
    ASSERT_EQ(CopyMovieWithLock(W(P("open.MOV")), W(P("dst")), u""), MOVLOCK_OK);
    EXPECT_EQ(Slurp(P("dst/open.MOV")), plain);
    EXPECT_EQ(Slurp(P("open.MOV")), open);
}

TEST_F(LockCopy, FolderQueries) {
    mkdir(P("c").c_str(), 0755);
    mkdir(P("c/dcim").c_str(), 0755);
    mkdir(P("c/dcim/100").c_str(), 0755);
    EXPECT_EQ(FolderHasMovFile(W(P("c"))), 0);
    Spit(P("c/dcim/100/x.Mov"), Pattern(10, 3));
    EXPECT_EQ(FolderHasMovFile(W(P("c"))), 1);
    // Not on a removable medium: into the user's trash (the test's own).
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg) movfix::Run({"mkdir", "-p", xdg});
    Spit(P("file.MOV"), Pattern(10, 4));
    EXPECT_TRUE(DeleteToRecycleBin(W(P("file.MOV"))));
    struct stat st {};
    EXPECT_NE(stat(P("file.MOV").c_str(), &st), 0);
    if (xdg) {
        EXPECT_EQ(Slurp(std::string(xdg) + "/Trash/files/file.MOV"), Pattern(10, 4));
        movfix::RemoveTree(std::string(xdg) + "/Trash");
    }
    EXPECT_FALSE(DeleteToRecycleBin(W(P("file.MOV"))));
}
