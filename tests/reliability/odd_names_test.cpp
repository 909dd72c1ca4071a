// Names a card may carry through every file job, as root and as an ordinary
// user: a name that is no UTF-8 (beside its U+FFFD twin, which a lossy
// conversion would take for it), names of 250 bytes (legal; a temporary or
// a trash record named after them must still fit in 255 bytes), and a FIFO
// named like a recording among them. Each job must act on the file named,
// byte for byte, and nothing may block on the FIFO: every case runs in a
// child process that must end within a bound, or the case fails.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <openssl/evp.h>

#include "app/ExifWriter.h"
#include "app/SignalExit.h"
#include "app/SourceFolders.h"
#include "app/SourcegetDlg.h"
#include "fixtures/mov_builder.h"
#include "platform/file_replace.h"
#include "platform/textconv.h"
#include "platform/trash.h"
#include "sdk/AVICtx/codec/SaveJPEG.h"
#include "sdk/AVICtx/mov/KETCodec.h"
#include "sdk/JobGroupItem.h"
#include "sdk/KENotify.h"
#include "sdk/KESDK.h"
#include "tools/MovieCopy.h"
#include "tools/MovieLock.h"

namespace {

using movfix::Bytes;

// Two recordings told apart by their length and their GPS track.
struct World {
    std::string dir;
    Bytes longMov, shortMov;  // 2 s and 1 s
    int longFrames = 0, shortFrames = 0;
    std::string error;
} g;

class Env : public ::testing::Environment {
public:
    void SetUp() override {
        g.dir = movfix::MakeTempDir("odd-names");
        ::chmod(g.dir.c_str(), 0755);  // read by the cases run as nobody
        movfix::MovSpec s;
        s.seconds = 2;
        s.width = 160, s.height = 120;
        const std::string a = g.dir + "/long.mov", b = g.dir + "/short.mov";
        movfix::CameraBoxes boxes = movfix::TypicalCameraBoxes(2, 30);
        if (!movfix::MakeCameraMov(a, s, boxes, &g.error)) return;
        s.seconds = 1;
        movfix::CameraBoxes other = movfix::TypicalCameraBoxes(1, 30);
        for (auto& r : other.gps) r.latInt = 4455;  // another place
        if (!movfix::MakeCameraMov(b, s, other, &g.error)) return;
        if (!movfix::ReadFile(a, &g.longMov) || !movfix::ReadFile(b, &g.shortMov)) g.error = "cannot read the recordings";
        g.longFrames = std::atoi(movfix::ProbeStream(a, "v:0", "nb_frames").c_str());
        g.shortFrames = std::atoi(movfix::ProbeStream(b, "v:0", "nb_frames").c_str());
    }
    void TearDown() override { movfix::RemoveTree(g.dir); }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Env);

std::u16string W(const std::string& s) { return platform::Utf8ToWide(s); }
std::string N(const std::u16string& s) { return platform::WideToUtf8(s); }

Bytes Slurp(const std::string& p) {
    Bytes b;
    movfix::ReadFile(p, &b);
    return b;
}

bool Exists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// body(folder) in a child process, as root or as nobody, in a private
// folder the child owns; the case fails when the child fails or has not
// ended within the bound (it is then killed: something blocked).
void RunBounded(bool asNobody, const std::function<void(const std::string&)>& body, int seconds = 240) {
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (asNobody && ::geteuid() == 0) {
        const passwd* pw = ::getpwnam("nobody");
        ASSERT_NE(pw, nullptr) << "no user nobody";
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    std::string tmpl = "/tmp/ke-odd-names-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::string folder = tmpl;
    ASSERT_EQ(::chown(folder.c_str(), uid, gid), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (uid != ::geteuid() &&
            (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::geteuid() == 0)) {
            std::fprintf(stderr, "cannot become nobody\n");
            std::_Exit(2);
        }
        // Everything the program keeps per user lies in the case's folder.
        for (const char* sub : {"/home", "/state", "/data", "/config"}) ::mkdir((folder + sub).c_str(), 0700);
        ::setenv("HOME", (folder + "/home").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
        body(folder);
        std::fflush(nullptr);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    bool ended = false;
    timespec start {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        const pid_t r = ::waitpid(child, &status, WNOHANG);
        if (r == child) {
            ended = true;
            break;
        }
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > seconds) break;
        const timespec tick{0, 20 * 1000 * 1000};
        ::nanosleep(&tick, nullptr);
    }
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    movfix::RemoveTree(folder);
    EXPECT_TRUE(ended) << "the case did not end within " << seconds << " s: a job blocked";
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the case failed (status " << status
                                                                        << "); its output is above";
}

// The notify window of the library's jobs: waits for the done message,
// or for the failure message, which comes after it.
class DoneWindow final : public platform::Window {
public:
    void Post(platform::Message m) override { Note(m); }
    intptr_t Send(platform::Message m) override {
        Note(m);
        return 0;
    }
    bool WaitDone(int seconds) { return WaitFor(seconds, m_done); }
    bool WaitFailed(int seconds) { return WaitFor(seconds, m_failed); }

private:
    bool WaitFor(int seconds, const bool& flag) {
        std::unique_lock<std::mutex> lk(m_mu);
        return m_cv.wait_for(lk, std::chrono::seconds(seconds), [&flag] { return flag; });
    }
    void Note(const platform::Message& m) {
        std::lock_guard<std::mutex> lk(m_mu);
        if (m.id == WM_KE_JOB_DONE) m_done = true;
        if (m.id == WM_KE_JOB_FAILED) m_failed = true;
        m_cv.notify_all();
    }
    std::mutex m_mu;
    std::condition_variable m_cv;
    bool m_done = false, m_failed = false;
};

struct NameCase {
    const char* what;
    std::string name;  // the recording acted on (the long one)
    std::string twin;  // a name a lossy conversion makes of it (the short one), or ""
};

std::vector<NameCase> NameCases() {
    return {
        {"not UTF-8", "REC0004\xff\xfe.MOV", "REC0004\xEF\xBF\xBD\xEF\xBF\xBD.MOV"},
        {"250 bytes", std::string(246, 'A') + ".MOV", ""},
        {"250 bytes, not UTF-8", std::string(244, 'B') + "\xE9\xFF.MOV", std::string(244, 'B') + "\xEF\xBF\xBD\xEF\xBF\xBD.MOV"},
    };
}

constexpr char kFifo[] = "REC0009.MOV";

// The recordings' folder: the named one, its twin, a FIFO.
std::string MakeFolder(const std::string& top, const NameCase& c) {
    const std::string rec = top + "/DCIM/100MEDIA";
    ::mkdir((top + "/DCIM").c_str(), 0755);
    ::mkdir(rec.c_str(), 0755);
    EXPECT_TRUE(movfix::WriteFile(rec + "/" + c.name, g.longMov));
    if (!c.twin.empty()) {
        EXPECT_TRUE(movfix::WriteFile(rec + "/" + c.twin, g.shortMov));
    }
    EXPECT_EQ(::mkfifo((rec + "/" + kFifo).c_str(), 0644), 0);
    return rec;
}

// The listing roads: the viewer's collection of a row's recordings, the
// play list by folder, by path list and by single file.
void CheckListing(const std::string& rec, const NameCase& c) {
    const std::string named = rec + "/" + c.name;
    std::vector<std::u16string> collected;
    CSourcegetDlg::CollectMovFiles(W(rec), 0, collected);
    std::set<std::string> got;
    for (const auto& p : collected) got.insert(N(p));
    std::set<std::string> want{named};
    if (!c.twin.empty()) want.insert(rec + "/" + c.twin);
    EXPECT_EQ(got, want) << "the row's recordings, the FIFO left out";

    KECtrl* ctrl = KE_CreateCtrl();
    MediaPlayCtrl* player = KE_CreatePlayer(ctrl);
    ASSERT_NE(player, nullptr);
    KE_SetSourceType(player, KE_SOURCE_MOV);
    auto listed = [&] {
        std::map<std::string, int32_t> out;  // path -> frame count
        int32_t idx = 0;
        for (const KEFileInfo* e = KE_GetFirstFileInfo(player, &idx); e; e = KE_GetNextFileInfo(player, e))
            out[N(e->path)] = int32_t(e->header[28] | e->header[29] << 8 | e->header[30] << 16 | e->header[31] << 24);
        return out;
    };
    const size_t n = want.size();
    EXPECT_EQ(KE_LoadFolder(player, W(rec)), int32_t(n));
    auto list = listed();
    ASSERT_EQ(list.count(named), 1u) << "the named recording is listed under its own bytes";
    EXPECT_EQ(list[named], g.longFrames) << "and it is the named file that was read";
    if (!c.twin.empty()) {
        EXPECT_EQ(list[rec + "/" + c.twin], g.shortFrames);
    }
    EXPECT_EQ(KE_LoadFileList(player, collected), int32_t(n));
    EXPECT_EQ(KE_LoadFileList(player, {W(rec + "/" + kFifo), W(named)}), 1);
    EXPECT_EQ(listed().count(named), 1u);
    EXPECT_EQ(KE_LoadFile(player, W(rec + "/" + kFifo)), 0);

    // The KML job over the named recording: its track, into a folder whose
    // name is no UTF-8 either.
    ASSERT_EQ(KE_LoadFileList(player, {W(named)}), 1);
    DoneWindow done;
    KE_SetNotifyWindow(ctrl, &done, nullptr);
    const std::string out = rec + "/../kml\xff";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    JobGroupItem item = MakeJobGroupItem();
    item.firstIndex = 0;
    item.count = 1;
    ASSERT_TRUE(SetJobOutputPath(item, W(out + "/trip")));
    ASSERT_TRUE(KE_ExportKmlByGroup(ctrl, &item, 1, 0));
    EXPECT_TRUE(done.WaitDone(120)) << "the KML job ended";
    Bytes kml = Slurp(out + "/trip.kml");
    const std::string text(kml.begin(), kml.end());
    EXPECT_NE(text.find("<coordinates>"), std::string::npos) << text;
    EXPECT_NE(text.find("22."), std::string::npos) << "the named recording's track (latitude 22.33)\n" << text;
    EXPECT_EQ(text.find("44."), std::string::npos) << "never the twin's track";
    KE_SetNotifyWindow(ctrl, nullptr, nullptr);
    // The player and its controller live to the child's end.
}

void CheckBackup(const std::string& top, const std::string& rec, const NameCase& c) {
    const std::string named = rec + "/" + c.name, target = top + "/backup";
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    std::u16string copy;
    ASSERT_EQ(CopyMovieWithLock(W(named), W(target), u"", &copy), MOVLOCK_OK);
    EXPECT_EQ(N(copy), target + "/" + c.name);
    EXPECT_TRUE(Slurp(target + "/" + c.name) == g.longMov) << "the copy is the named file";
    // With a password: the locked form, under the same name.
    const std::string locked = top + "/backup-locked";
    ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
    ASSERT_EQ(CopyMovieWithLock(W(named), W(locked), u"secret"), MOVLOCK_OK);
    EXPECT_EQ(IsMovieLocked(W(locked + "/" + c.name)), 1);
    EXPECT_EQ(Names(locked), std::vector<std::string>{c.name}) << "no temporary left";
    EXPECT_EQ(Names(target), std::vector<std::string>{c.name});
    // The FIFO is no recording: refused, without waiting for a writer.
    EXPECT_NE(CopyMovieWithLock(W(rec + "/" + kFifo), W(target), u""), MOVLOCK_OK);
}

void CheckLockAndUnlock(const std::string& rec, const NameCase& c) {
    const std::string named = rec + "/" + c.name;
    uint8_t pw[kMoviePasswordBytes];
    ASSERT_TRUE(MakeMoviePasswordBuffer(u"secret", pw));
    ASSERT_EQ(SetMovieLock(W(named), u"", pw, kMoviePasswordBytes), MOVLOCK_OK);
    EXPECT_EQ(IsMovieLocked(W(named)), 1) << "the named file is locked";
    if (!c.twin.empty()) {
        EXPECT_TRUE(Slurp(rec + "/" + c.twin) == g.shortMov) << "its twin is untouched";
    }
    // Opened for play: the player's memory has the named file's header.
    ASSERT_EQ(UnlockMovieForPlayW(W(named), u"secret"), MOVLOCK_OK);
    uint8_t header[160] = {0};
    ASSERT_TRUE(KE_GetMoviePlayHeader(W(named), header));
    EXPECT_TRUE(std::equal(header, header + 160, g.longMov.begin()));
    // The folder walks pass the FIFO by without blocking; a wrong password
    // is told.
    MovieFolderResult r;
    EXPECT_EQ(UnlockFolderMovies(W(rec), u".MOV", u"secret", &r), MOVLOCK_OK);
    EXPECT_NE(ChangeMoviePassword(W(rec), u"", u"wrong", u""), MOVLOCK_OK) << "a wrong password is no success";
    EXPECT_EQ(IsMovieLocked(W(named)), 1);
    // The lock removed again: the named file is the recording it was.
    EXPECT_EQ(ChangeMoviePassword(W(rec), u"", u"secret", u""), MOVLOCK_OK);
    EXPECT_TRUE(Slurp(named) == g.longMov);
    if (!c.twin.empty()) {
        EXPECT_TRUE(Slurp(rec + "/" + c.twin) == g.shortMov);
    }
    KE_ForgetMoviePlayHeader(W(named));
}

void CheckDelete(const std::string& top, const std::string& rec, const NameCase& c) {
    const std::string named = rec + "/" + c.name;
    ASSERT_TRUE(DeleteToRecycleBin(W(named)));
    EXPECT_FALSE(Exists(named)) << "the named file went";
    if (!c.twin.empty()) {
        EXPECT_TRUE(Slurp(rec + "/" + c.twin) == g.shortMov) << "its twin stays as it was";
    }
    const std::string trash = top + "/data/Trash";
    const auto files = Names(trash + "/files"), infos = Names(trash + "/info");
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_TRUE(Slurp(trash + "/files/" + files[0]) == g.longMov) << "the trash holds the named file";
    EXPECT_EQ(infos[0], files[0] + ".trashinfo");
    EXPECT_LE(infos[0].size(), 255u);
    // The record names the file's place, percent-escaped byte for byte.
    Bytes info = Slurp(trash + "/info/" + infos[0]);
    std::string text(info.begin(), info.end()), path;
    const size_t at = text.find("Path=");
    ASSERT_NE(at, std::string::npos);
    for (size_t i = at + 5; i < text.size() && text[i] != '\n'; ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            path += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += text[i];
        }
    }
    char real[PATH_MAX];
    ASSERT_NE(::realpath(rec.c_str(), real), nullptr);
    EXPECT_EQ(path, std::string(real) + "/" + c.name);
}

class OddNames : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ASSERT_TRUE(g.error.empty()) << g.error; }
};

TEST_P(OddNames, EveryJobActsOnTheFileNamedAndNoneBlocks) {
    for (const NameCase& c : NameCases()) {
        SCOPED_TRACE(c.what);
        RunBounded(GetParam(), [&c](const std::string& top) {
            const std::string rec = MakeFolder(top, c);
            CheckListing(rec, c);
            CheckBackup(top, rec, c);
            CheckLockAndUnlock(rec, c);
            CheckDelete(top, rec, c);
        });
    }
}

INSTANTIATE_TEST_SUITE_P(AsRootAndAsNobody, OddNames, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "AsNobody" : "AsRunner"; });

// A FIFO at the place each job writes (no reader at its other end): the
// backup's copy, the KML file, the snapshot, any replacing write, and the
// codec registry the first listing makes. Each job fails, with its failure
// told, and none waits on the FIFO (the case is bounded); the FIFO stays.
TEST(FifoTargets, EveryWriterFailsWithoutWaiting) {
    ASSERT_TRUE(g.error.empty()) << g.error;
    RunBounded(false, [](const std::string& top) {
        auto fifo = [](const std::string& p) {
            EXPECT_EQ(::mkfifo(p.c_str(), 0644), 0) << p;
            return p;
        };
        auto stillFifo = [](const std::string& p) {
            struct stat st {};
            return ::lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
        };
        // The registry's place first: the listing that makes it must not
        // wait, and still lists.
        ::mkdir((top + "/state/kestra").c_str(), 0700);
        const std::string registry = fifo(top + "/state/kestra/libquicktime_codecs");
        const std::string rec = top + "/rec";
        ::mkdir(rec.c_str(), 0755);
        const std::string movie = rec + "/REC0001.MOV";
        ASSERT_TRUE(movfix::WriteFile(movie, g.longMov));
        KECtrl* ctrl = KE_CreateCtrl();
        MediaPlayCtrl* player = KE_CreatePlayer(ctrl);
        ASSERT_NE(player, nullptr);
        KE_SetSourceType(player, KE_SOURCE_MOV);
        EXPECT_EQ(KE_LoadFileList(player, {W(movie)}), 1) << "listed beside a FIFO at the registry's place";
        EXPECT_TRUE(stillFifo(registry));

        // Any replacing write, the settings and the window's KML among them.
        const std::string plain = fifo(top + "/plain.kml");
        platform::ReplacingFile f;
        EXPECT_FALSE(f.Open(plain));
        EXPECT_FALSE(platform::ReplaceFileContents(plain, "x", 1));
        EXPECT_TRUE(stillFifo(plain));

        // The backup: a FIFO named like the copy in the target folder.
        const std::string target = top + "/backup";
        ::mkdir(target.c_str(), 0755);
        fifo(target + "/REC0001.MOV");
        EXPECT_NE(CopyMovieWithLock(W(movie), W(target), u""), MOVLOCK_OK);
        EXPECT_NE(CopyMovieWithLock(W(movie), W(target), u"secret"), MOVLOCK_OK);
        EXPECT_TRUE(stillFifo(target + "/REC0001.MOV"));

        // The snapshot, with a position and without.
        const std::string shot = fifo(top + "/shot.jpg");
        const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xD9};
        EXPECT_FALSE(SaveJPEG2(jpeg, int32_t(sizeof jpeg), W(shot), true));
        ExifPositionRecord pos;
        pos.latitude = 22.5;
        pos.longitude = 114.1;
        EXPECT_NE(SaveJpegBytesWithExif(pos, std::vector<uint8_t>(jpeg, jpeg + sizeof jpeg), W(shot), 0), 1);
        EXPECT_TRUE(stillFifo(shot));

        // The library's KML job: told as failed, and done.
        DoneWindow window;
        KE_SetNotifyWindow(ctrl, &window, nullptr);
        fifo(top + "/trip.kml");
        JobGroupItem item = MakeJobGroupItem();
        item.firstIndex = 0;
        item.count = 1;
        ASSERT_TRUE(SetJobOutputPath(item, W(top + "/trip")));
        ASSERT_TRUE(KE_ExportKmlByGroup(ctrl, &item, 1, 0));
        EXPECT_TRUE(window.WaitDone(120)) << "the KML job ended";
        EXPECT_TRUE(window.WaitFailed(120)) << "and told its failure";
        EXPECT_TRUE(stillFifo(top + "/trip.kml"));
        KE_SetNotifyWindow(ctrl, nullptr, nullptr);
    });
}

// A termination signal while the exit cannot end (a job stuck in a call
// that does not return): the process still ends, within a bound; an exit
// that ends by itself is not cut short.
TEST(FifoTargets, TerminationEndsAnExitThatDoesNotEnd) {
    for (const bool stuck : {true, false}) {
        SCOPED_TRACE(stuck ? "stuck" : "ending");
        std::fflush(nullptr);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            int argc = 1;
            char name[] = "exit";
            char* argv[] = {name, nullptr};
            QCoreApplication app(argc, argv);
            {
                SignalExit onSignal([stuck] {
                    if (!stuck) {
                        QCoreApplication::exit(0);
                        return;
                    }
                    for (;;) ::pause();  // the exit waits for ever
                });
                if (!onSignal.Installed()) std::_Exit(3);
                (void)!::write(ready[1], "r", 1);
                app.exec();
            }
            std::_Exit(0);
        }
        ::close(ready[1]);
        char b = 0;
        ASSERT_EQ(::read(ready[0], &b, 1), 1);
        ::close(ready[0]);
        ::kill(child, SIGTERM);
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 6000 && !ended; ++i) {
            ended = ::waitpid(child, &status, WNOHANG) == child;
            if (!ended) ::usleep(20000);
        }
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        ASSERT_TRUE(ended) << "the process still ran two minutes after the signal";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), stuck ? 128 + SIGTERM : 0);
    }
}

// The MD5 of bytes, by OpenSSL itself.
Bytes Md5(const Bytes& b) {
    Bytes d(16);
    unsigned n = 0;
    EVP_Digest(b.data(), b.size(), d.data(), &n, EVP_md5(), nullptr);
    return d;
}

void PutLe64(Bytes& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Forged ends of a lock or an unlock, from the byte layout: a lock record
// behind a ".CRYPTO" trailer of random bytes (".LOCKIN", version 1, the
// plain length, the header's MD5, the MD5 of the record's first 32 bytes
// and the trailer), over the header in the clear and over a zeroed one;
// an unlock trailer (".UNLOCK", the header, its MD5) over the header in
// the clear and over a zeroed one. Each digest right.
std::vector<std::pair<std::string, Bytes>> ForgedLockEnds(const Bytes& movie) {
    const Bytes header(movie.begin(), movie.begin() + 160);
    Bytes zeroed = movie;
    std::fill(zeroed.begin(), zeroed.begin() + 160, 0);
    Bytes trailer = {'.', 'C', 'R', 'Y', 'P', 'T', 'O'};
    for (int i = 0; i < 176; ++i) trailer.push_back(uint8_t(i * 37 + 11));
    Bytes record(48, 0);
    std::memcpy(record.data(), ".LOCKIN", 7);
    record[7] = 1;
    PutLe64(record, 8, movie.size());
    const Bytes hd = Md5(header);
    std::copy(hd.begin(), hd.end(), record.begin() + 16);
    Bytes signedPart(record.begin(), record.begin() + 32);
    signedPart.insert(signedPart.end(), trailer.begin(), trailer.end());
    const Bytes rd = Md5(signedPart);
    std::copy(rd.begin(), rd.end(), record.begin() + 32);
    Bytes unlock = {'.', 'U', 'N', 'L', 'O', 'C', 'K'};
    unlock.insert(unlock.end(), header.begin(), header.end());
    unlock.insert(unlock.end(), hd.begin(), hd.end());
    auto cat = [](Bytes a, const Bytes& b, const Bytes& c = {}) {
        a.insert(a.end(), b.begin(), b.end());
        a.insert(a.end(), c.begin(), c.end());
        return a;
    };
    return {{"LOCK1.MOV", cat(movie, trailer, record)},
            {"LOCK2.MOV", cat(zeroed, trailer, record)},
            {"UNLK1.MOV", cat(movie, unlock)},
            {"UNLK2.MOV", cat(zeroed, unlock)}};
}

// Forged lock records and unlock trailers in a listed folder, beside a
// plain recording: every listing road (the folder, the path list, one
// file, the viewer's collection of a row) leaves every file's digest as
// it was, read-only folder or not.
TEST(ForgedLocks, AListingNeverWrites) {
    ASSERT_TRUE(g.error.empty()) << g.error;
    RunBounded(false, [](const std::string& top) {
        const std::string rec = top + "/DCIM/100MEDIA";
        ::mkdir((top + "/DCIM").c_str(), 0755);
        ::mkdir(rec.c_str(), 0755);
        std::map<std::string, Bytes> digests;
        ASSERT_TRUE(movfix::WriteFile(rec + "/PLAIN.MOV", g.longMov));
        digests["PLAIN.MOV"] = Md5(g.longMov);
        for (const auto& [name, bytes] : ForgedLockEnds(g.shortMov)) {
            ASSERT_TRUE(movfix::WriteFile(rec + "/" + name, bytes));
            digests[name] = Md5(bytes);
        }
        KECtrl* ctrl = KE_CreateCtrl();
        MediaPlayCtrl* player = KE_CreatePlayer(ctrl);
        ASSERT_NE(player, nullptr);
        KE_SetSourceType(player, KE_SOURCE_MOV);
        EXPECT_GE(KE_LoadFolder(player, W(rec)), 1);
        std::vector<std::u16string> all;
        for (const auto& d : digests) all.push_back(W(rec + "/" + d.first));
        KE_LoadFileList(player, all);
        for (const auto& p : all) KE_LoadFile(player, p);
        std::vector<std::u16string> collected;
        CSourcegetDlg::CollectMovFiles(W(rec), 0, collected);
        for (const auto& [name, digest] : digests) {
            EXPECT_TRUE(Md5(Slurp(rec + "/" + name)) == digest) << name << " was written by a listing";
        }
    });
}

// A write killed before its rename leaves its temporary beside the place;
// the next start of the viewer removes it (the note in the state folder
// names it), whatever the folder and the name. A write still in progress
// in a live process keeps its file.
TEST(KilledWrites, TheNextStartRemovesTheirTemporaries) {
    RunBounded(false, [](const std::string& top) {
        for (const std::string& name : {std::string("track.kml"), std::string(251, 'K') + ".kml", std::string("x\xff.kml")}) {
            SCOPED_TRACE(name);
            const std::string place = top + "/" + name;
            ASSERT_TRUE(movfix::WriteFile(place, Bytes{'o', 'l', 'd'}));
            // The writer, killed with its temporary open.
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            const pid_t writer = ::fork();
            ASSERT_GE(writer, 0);
            if (writer == 0) {
                platform::ReplacingFile f;
                const bool ok = f.Open(place) && f.Write("new", 3);
                char b = ok ? 1 : 0;
                (void)!::write(ready[1], &b, 1);
                if (ok) ::pause();
                std::_Exit(0);
            }
            // Gone however the case ends.
            struct Reap {
                pid_t pid;
                ~Reap() {
                    if (pid > 0) {
                        ::kill(pid, SIGKILL);
                        ::waitpid(pid, nullptr, 0);
                    }
                }
            } reap{writer};
            ::close(ready[1]);
            char b = 0;
            ASSERT_EQ(::read(ready[0], &b, 1), 1);
            ::close(ready[0]);
            ASSERT_EQ(b, 1) << "the writer could not start";
            auto temporaries = [&] {
                std::vector<std::string> t;
                for (const auto& n : Names(top))
                    if (platform::IsOwnTemporaryName(n)) t.push_back(n);
                return t;
            };
            ASSERT_EQ(temporaries().size(), 1u);
            EXPECT_LE(temporaries()[0].size(), 255u);
            // While the writer lives, its file is no leftover.
            EXPECT_EQ(platform::RemoveAbandonedTemporaries(), 0);
            EXPECT_EQ(temporaries().size(), 1u);
            ::kill(writer, SIGKILL);
            ::waitpid(writer, nullptr, 0);
            reap.pid = 0;
            EXPECT_EQ(platform::RemoveAbandonedTemporaries(), 1);
            EXPECT_TRUE(temporaries().empty());
            EXPECT_TRUE(Names(platform::TemporaryNotesFolder()).empty()) << "the notes go with them";
            EXPECT_TRUE(Slurp(place) == (Bytes{'o', 'l', 'd'}));
            ::unlink(place.c_str());
        }
    });
}

// The pid of a process that has ended.
pid_t EndedPid() {
    const pid_t p = ::fork();
    if (p == 0) std::_Exit(0);
    ::waitpid(p, nullptr, 0);
    return p;
}

// A note as the program lays it out: each field as its length, a newline
// and its bytes.
std::string NoteText(const std::vector<std::string>& fields) {
    std::string t;
    for (const auto& f : fields) t += std::to_string(f.size()) + "\n" + f;
    return t;
}

std::string DevIno(const std::string& folder) {
    struct stat st {};
    ::stat(folder.c_str(), &st);
    return std::to_string(uint64_t(st.st_dev)) + ":" + std::to_string(uint64_t(st.st_ino));
}

// Notes another program made, or cut, in the notes folder, each naming a
// file that looks like the program's temporary: one with a bare path (no
// note of this program's form), one reaching the folder through a link to
// it, one naming another folder's identity, one cut, one whose write was
// cut before its rename. Each note goes, and no file it names; the one
// note of the program's form for its own temporary takes that temporary.
TEST(KilledWrites, ForgedNotesRemoveNothing) {
    RunBounded(false, [](const std::string& top) {
        const std::string victim = top + "/victim", link = top + "/link", name = ".x.kestra-AbCdEf.part";
        ASSERT_EQ(::mkdir(victim.c_str(), 0755), 0);
        ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
        ASSERT_TRUE(movfix::WriteFile(victim + "/" + name, Bytes{'k', 'e', 'e', 'p'}));
        const std::string own = ".y.kestra-GhIjKl.part";
        ASSERT_TRUE(movfix::WriteFile(victim + "/" + own, Bytes{'g', 'o'}));
        const std::string notes = platform::TemporaryNotesFolder();
        ASSERT_FALSE(notes.empty());
        ::mkdir((top + "/state/kestra").c_str(), 0700);
        ::mkdir(notes.c_str(), 0700);
        const std::string pid = std::to_string(EndedPid());
        char real[PATH_MAX];
        ASSERT_NE(::realpath(victim.c_str(), real), nullptr);
        const std::string whole = NoteText({real, DevIno(victim), own});
        const std::vector<std::pair<std::string, std::string>> forged = {
            {"bare path", victim + "/" + name},
            {"through a link", NoteText({link, DevIno(victim), name})},
            {"another folder", NoteText({real, DevIno(top), name})},
            {"a path in the name", NoteText({top, DevIno(top), "victim/" + name})},
            {"cut", NoteText({real, DevIno(victim), name}).substr(0, 20)},
        };
        int n = 0;
        for (const auto& f : forged)
            ASSERT_TRUE(movfix::WriteFile(notes + "/kestra-" + pid + "-" + std::to_string(n++),
                                          Bytes(f.second.begin(), f.second.end())));
        const std::string cutBeforeRename = NoteText({real, DevIno(victim), name});
        ASSERT_TRUE(movfix::WriteFile(notes + "/kestra-" + pid + "-" + std::to_string(n++) + ".new",
                                      Bytes(cutBeforeRename.begin(), cutBeforeRename.end())));
        ASSERT_TRUE(movfix::WriteFile(notes + "/kestra-" + pid + "-" + std::to_string(n++),
                                      Bytes(whole.begin(), whole.end())));
        EXPECT_EQ(platform::RemoveAbandonedTemporaries(), 1);
        EXPECT_TRUE(Slurp(victim + "/" + name) == (Bytes{'k', 'e', 'e', 'p'})) << "no forged note removed it";
        EXPECT_FALSE(Exists(victim + "/" + own)) << "the note of the program's form took its temporary";
        EXPECT_TRUE(Names(notes).empty()) << "every note went";
        EXPECT_EQ(Names(top), (std::vector<std::string>{"config", "data", "home", "link", "state", "victim"}));
    });
}

// A delete killed between its trash record and its move (strace ends it
// at the move): the record names a file the trash does not hold. The next
// start clears that record, the program's own, and no other: not another
// program's record without its file, not a whole entry, not the file.
TEST(KilledDeletes, TheNextStartClearsTheirOrphanedTrashRecord) {
    const char* worker = std::getenv("KE_WRITE_WORKER");
    if (!worker || std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no write worker or strace";
    const std::string w = worker;
    RunBounded(false, [&w](const std::string& top) {
        const std::string movie = top + "/REC0001.MOV", kept = top + "/REC0002.MOV";
        ASSERT_TRUE(movfix::WriteFile(movie, Bytes{'m', 'o', 'v'}));
        ASSERT_TRUE(movfix::WriteFile(kept, Bytes{'k', 'e', 'p', 't'}));
        ASSERT_EQ(platform::MoveToTrash(kept), platform::TrashResult::kTrashed);
        const std::string trash = top + "/data/Trash";
        ASSERT_TRUE(movfix::WriteFile(trash + "/info/OTHER.MOV.trashinfo",
                                      Bytes{'[', 'T', 'r', 'a', 's', 'h', ' ', 'I', 'n', 'f', 'o', ']', '\n'}));
        // The note is renamed into place with rename(2), the file moved with
        // renameat2(2): the kill comes at the move.
        const std::string cmd = "strace -f -qq -o /dev/null -e trace=renameat2 "
                                "-e inject=renameat2:signal=SIGKILL:when=1 '" +
                                w + "' trash '" + movie + "'";
        const int rc = std::system(cmd.c_str());
        EXPECT_NE(rc, 0) << "the delete was killed";
        const auto infos = Names(trash + "/info");
        ASSERT_EQ(infos, (std::vector<std::string>{"OTHER.MOV.trashinfo", "REC0001.MOV.trashinfo", "REC0002.MOV.trashinfo"}))
            << "killed between the record and the move";
        ASSERT_EQ(Names(trash + "/files"), std::vector<std::string>{"REC0002.MOV"});
        EXPECT_EQ(platform::RemoveAbandonedTrashRecords(), 1);
        EXPECT_EQ(Names(trash + "/info"), (std::vector<std::string>{"OTHER.MOV.trashinfo", "REC0002.MOV.trashinfo"}));
        EXPECT_EQ(Names(trash + "/files"), std::vector<std::string>{"REC0002.MOV"});
        EXPECT_TRUE(Slurp(movie) == (Bytes{'m', 'o', 'v'})) << "the file stays where it was";
        EXPECT_TRUE(Names(platform::TemporaryNotesFolder()).empty());
        // Trashed again, whole.
        EXPECT_EQ(platform::MoveToTrash(movie), platform::TrashResult::kTrashed);
        EXPECT_EQ(platform::RemoveAbandonedTrashRecords(), 0);
        EXPECT_EQ(Names(trash + "/files"), (std::vector<std::string>{"REC0001.MOV", "REC0002.MOV"}));
    });
}

// A folder that cannot be read (chmod 000, as an ordinary user: as root
// the case runs as nobody, since root reads it all the same) is found
// among the folders a listing walks, so that the listing tells it rather
// than showing it empty; a readable one is not.
TEST(UnreadableFolders, AreFoundWhereAListingWalks) {
    ASSERT_TRUE(g.error.empty()) << g.error;
    RunBounded(true, [](const std::string& top) {
        const std::string dcim = top + "/DCIM", shut = dcim + "/100MEDIA", open = dcim + "/101MEDIA";
        for (const std::string& d : {dcim, shut, open}) ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
        ASSERT_TRUE(movfix::WriteFile(shut + "/REC0001.MOV", g.shortMov));
        ASSERT_TRUE(movfix::WriteFile(open + "/REC0002.MOV", g.shortMov));
        ASSERT_EQ(::chmod(shut.c_str(), 0), 0);
        EXPECT_EQ(sources::UnreadableFolders(dcim, 1), std::vector<std::string>{shut});
        EXPECT_EQ(sources::UnreadableFolders(shut, 0), std::vector<std::string>{shut});
        EXPECT_TRUE(sources::UnreadableFolders(open, 2).empty());
        EXPECT_TRUE(sources::UnreadableFolders(dcim, 0).empty()) << "only as deep as asked";
        EXPECT_TRUE(sources::UnreadableFolders(top + "/none", 2).empty()) << "a missing folder is no unreadable one";
        // What the walk without the check sees: nothing of the shut folder.
        std::vector<std::string> found;
        sources::CollectMovFilesBelow(dcim, 1, found);
        EXPECT_EQ(found, std::vector<std::string>{open + "/REC0002.MOV"});
        ::chmod(shut.c_str(), 0755);
    });
}

// A completed write leaves neither a temporary nor a note.
TEST(KilledWrites, ACommittedWriteLeavesNothing) {
    RunBounded(false, [](const std::string& top) {
        const std::string place = top + "/" + std::string(250, 'L');
        platform::ReplacingFile f;
        ASSERT_TRUE(f.Open(place));
        ASSERT_TRUE(f.Write("data", 4));
        ASSERT_TRUE(f.Commit());
        EXPECT_EQ(Names(top), (std::vector<std::string>{std::string(250, 'L'), "config", "data", "home", "state"}));
        EXPECT_TRUE(Names(platform::TemporaryNotesFolder()).empty());
    });
}

// A full disk: the trash has no room for its record, which the delete says
// apart from other failures (the file stays), so the user can be offered
// the delete for good; a replacing write names the full disk as its error.
// A small memory file system of its own, in a mount namespace of the
// case's own (root only).
TEST(FullDisk, TrashWithoutRoomIsToldAndTheDeleteForGoodFreesTheSpace) {
    if (::geteuid() != 0) GTEST_SKIP() << "a file system of its own needs root";
    RunBounded(false, [](const std::string& top) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            GTEST_SKIP() << "no mount namespace here";
        }
        const std::string disk = top + "/disk";
        ::mkdir(disk.c_str(), 0755);
        ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=512k"), 0) << std::strerror(errno);
        // The home trash on the full disk too.
        ::setenv("XDG_DATA_HOME", (disk + "/data").c_str(), 1);
        const std::string name = "REC0004\xff\xfe.MOV", rec = disk + "/" + name;
        Bytes some(256 * 1024, 0x5A);
        ASSERT_TRUE(movfix::WriteFile(rec, some));
        // Filled to the last byte.
        const std::string filler = disk + "/filler";
        {
            const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0);
            std::vector<char> block(4096, 1);
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            while (::write(fd, block.data(), 1) > 0) {
            }
            ::close(fd);
        }
        // The trash folders may fit where the record does not: fill again.
        ::mkdir((disk + "/data").c_str(), 0700);
        ::mkdir((disk + "/data/Trash").c_str(), 0700);
        ::mkdir((disk + "/data/Trash/files").c_str(), 0700);
        ::mkdir((disk + "/data/Trash/info").c_str(), 0700);
        for (int i = 0; i < 10000; ++i)
            if (::mkdir((disk + "/d" + std::to_string(i)).c_str(), 0700) != 0) break;
        bool full = false;
        EXPECT_FALSE(DeleteToRecycleBin(W(rec), &full));
        EXPECT_TRUE(full) << "the full disk is named as the trash's failure";
        EXPECT_TRUE(Slurp(rec) == some) << "the file stays until the user says";
        EXPECT_TRUE(Names(disk + "/data/Trash/info").empty());
        // A replacing write on the full disk says why it failed.
        platform::ReplacingFile f;
        const bool wrote = f.Open(disk + "/track.kml") && f.Write(some.data(), some.size()) && f.Commit();
        EXPECT_FALSE(wrote);
        EXPECT_TRUE(platform::IsNoSpaceError(f.Error())) << f.Error();
        EXPECT_TRUE(platform::IsNoSpaceError(platform::LastWriteError()));
        // The delete for good takes the named file, and only it.
        EXPECT_TRUE(DeleteForGood(W(rec)));
        EXPECT_FALSE(Exists(rec));
        EXPECT_TRUE(Exists(filler));
        ::umount2(disk.c_str(), MNT_DETACH);
    });
}

// A G-sensor header box without bytes: no copy from an empty buffer.
TEST(EmptyBoxes, EmptyGSensorHeaderReadsAsNone) {
    const std::string path = g.dir + "/empty-gsrh.mov";
    Bytes movie(g.shortMov.begin(), g.shortMov.end() - long(movfix::FreeKed1Box(movfix::TypicalCameraBoxes(1, 30)).size()));
    ASSERT_TRUE(movfix::WriteFile(path, movie));
    ASSERT_TRUE(movfix::AppendFile(path, movfix::Box("free", movfix::Box("KED1", movfix::Box("GSRH", {})))));
    KETCodec codec;
    ASSERT_EQ(codec.Open(W(path).c_str(), 1), 0);
    uint32_t length = 7;
    GSensorHeader header;
    std::memset(&header, 0xAA, sizeof header);
    uint8_t* data = codec.ReadGSensorData(&length, &header);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
    const auto* h = reinterpret_cast<const uint8_t*>(&header);
    EXPECT_TRUE(std::all_of(h, h + sizeof header, [](uint8_t b) { return b == 0; }));
    codec.FreeData(data);
    codec.Close();
}

}  // namespace
