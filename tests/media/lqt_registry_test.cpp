// libquicktime only demultiplexes: whatever format a track's description
// names, no codec module of the library is ever mapped into the process,
// and the sound the reader does not decode itself is left out. The codec
// registry the library depends on is the program's own: cut at any length
// (a kill, a full disk) it is found out and built again before the library
// reads it, and the next start plays.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "fixtures/damaged_mov_builder.h"
#include "fixtures/mov_builder.h"
#include "sdk/AVICtx/mov/LqtRegistry.h"

namespace {

std::string Worker() {
    const char* w = std::getenv("KE_LQT_WORKER");
    return w ? w : "";
}

// In the worker's child: its state folder (and so its registry) and home,
// and none of the library's own settings.
void WorkerEnv(const std::string& state, const std::string& home) {
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    unsetenv("LQT_CODEC_FILE");
    unsetenv("LIBQUICKTIME_PLUGIN_DIR");
}

// Exit code, or -signal; the worker's state folder (and so its registry) is
// the one given. killAfter >= 0 kills it after that long.
int RunWorker(const std::vector<std::string>& args, const std::string& state, const std::string& home,
              std::chrono::microseconds killAfter = std::chrono::microseconds(-1)) {
    const pid_t pid = fork();
    if (pid == 0) {
        WorkerEnv(state, home);
        std::vector<char*> argv;
        std::string w = Worker();
        argv.push_back(w.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) return -1000;
    if (killAfter.count() >= 0) {
        std::this_thread::sleep_for(killAfter);
        kill(pid, SIGKILL);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
}

class LqtRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        if (Worker().empty()) GTEST_SKIP() << "KE_LQT_WORKER not set";
        dir = movfix::MakeTempDir("lqtreg");
        movfix::MovSpec s;
        s.seconds = 1;
        s.audio = movfix::Audio::Sowt;
        std::string err;
        ASSERT_TRUE(movfix::MakeMov(dir + "/plain.mov", s, &err)) << err;
        ASSERT_TRUE(movfix::MakeIndexFirst(dir + "/plain.mov", movie = dir + "/good.mov"));
    }
    void TearDown() override {
        if (!dir.empty()) movfix::RemoveTree(dir);
    }
    std::string Registry(const std::string& state) const { return state + "/kestra/libquicktime_codecs"; }
    std::string dir, movie;
};

}  // namespace

// Every sound and picture format libquicktime 1.2.4 has a plug-in for,
// written into the description over the recording's data (and over an
// MJPEG recording's for the JPEG formats): the library maps none of its
// codec modules, while the reader plays what it decodes itself.
TEST_F(LqtRegistry, NoCodecModuleIsEverMapped) {
    movfix::MovSpec s;
    s.seconds = 1;
    s.video = movfix::Video::MJPEG;
    ASSERT_TRUE(movfix::MakeMov(dir + "/mjpeg_plain.mov", s));
    ASSERT_TRUE(movfix::MakeIndexFirst(dir + "/mjpeg_plain.mov", dir + "/mjpeg.mov"));
    movfix::Bytes h264, mjpeg;
    ASSERT_TRUE(movfix::ReadFile(movie, &h264));
    ASSERT_TRUE(movfix::ReadFile(dir + "/mjpeg.mov", &mjpeg));
    std::vector<std::string> args = {"maps", movie, dir + "/mjpeg.mov"};
    int n = 0;
    auto add = [&](const movfix::Bytes& b) {
        ASSERT_FALSE(b.empty());
        const std::string p = dir + "/f" + std::to_string(n++) + ".mov";
        ASSERT_TRUE(movfix::WriteFile(p, b));
        args.push_back(p);
    };
    for (const char* f : movfix::LqtPluginSoundFormats()) {
        add(movfix::Relabelled(h264, "soun", f));
        add(movfix::Relabelled(mjpeg, "soun", f));
    }
    for (const char* f : movfix::LqtPluginPictureFormats())
        add(movfix::Relabelled(std::string(f) == "jpeg" || std::string(f) == "mjpa" ? mjpeg : h264, "vide", f));
    const std::string state = dir + "/state";
    mkdir(state.c_str(), 0700);
    EXPECT_EQ(RunWorker(args, state, dir), 0);
    // The registry the worker made lists the modules: the library knows
    // them, and still loaded none.
    std::ifstream in(Registry(state));
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("lqt_faad2.so"), std::string::npos);
    EXPECT_NE(all.find("lqt_mjpeg.so"), std::string::npos);
}

// The check tells a whole registry from one cut at any length, and from one
// of another module folder or with a byte changed.
TEST_F(LqtRegistry, CutAtEveryLengthIsFoundOut) {
    const std::string folder = lqtregistry::ModuleFolder();
    const std::string path = dir + "/codecs";
    ASSERT_TRUE(lqtregistry::Build(path, folder));
    ASSERT_TRUE(lqtregistry::IsWhole(path, folder));
    movfix::Bytes whole;
    ASSERT_TRUE(movfix::ReadFile(path, &whole));
    ASSERT_GT(whole.size(), 1000u);
    const std::string cut = dir + "/cut";
    size_t taken = 0;
    for (size_t n = 0; n < whole.size(); ++n) {
        ASSERT_TRUE(movfix::WriteFile(cut, movfix::Bytes(whole.begin(), whole.begin() + ptrdiff_t(n))));
        if (lqtregistry::IsWhole(cut, folder)) ++taken;
    }
    EXPECT_EQ(taken, 0u);
    movfix::Bytes changed = whole;
    changed[changed.size() / 2] ^= 1;
    ASSERT_TRUE(movfix::WriteFile(cut, changed));
    EXPECT_FALSE(lqtregistry::IsWhole(cut, folder));
    EXPECT_FALSE(lqtregistry::IsWhole(path, dir));
}

// The library's registry in the home folder cut at a spread of lengths (as
// a kill or a full disk leaves it), and the program's own registry cut at a
// spread of lengths (every line end of its first codecs, and further into
// it): the next start builds its registry again and plays.
TEST_F(LqtRegistry, NextStartPlaysAfterTheRegistryWasCut) {
    // The library's own record of the modules (no seal), made in a child.
    const std::string made = dir + "/made";
    ASSERT_TRUE(lqtregistry::Build(made, lqtregistry::ModuleFolder()));
    movfix::Bytes library;
    ASSERT_TRUE(movfix::ReadFile(made, &library));
    while (!library.empty() && library.back() == '\n') library.pop_back();
    while (!library.empty() && library.back() != '\n') library.pop_back();  // the seal line
    int home = 0;
    for (size_t n : {300, 700, 1500, 4000, 9000, 20000}) {
        if (n >= library.size()) continue;
        SCOPED_TRACE("home registry cut at " + std::to_string(n));
        ASSERT_TRUE(movfix::WriteFile(dir + "/.libquicktime_codecs",
                                      movfix::Bytes(library.begin(), library.begin() + ptrdiff_t(n))));
        const std::string state = dir + "/home" + std::to_string(home++);
        mkdir(state.c_str(), 0700);
        EXPECT_EQ(RunWorker({"play", movie}, state, dir), 0);
    }
    EXPECT_GE(home, 4);

    const std::string state = dir + "/state";
    mkdir(state.c_str(), 0700);
    ASSERT_EQ(RunWorker({"play", movie}, state, dir), 0);
    movfix::Bytes whole;
    ASSERT_TRUE(movfix::ReadFile(Registry(state), &whole));
    std::vector<size_t> cuts = {0, 1, whole.size() - 1, whole.size() - 2, whole.size() / 2};
    for (size_t i = 0; i < whole.size() && cuts.size() < 40; ++i)
        if (whole[i] == '\n') cuts.push_back(i), cuts.push_back(i + 1);
    for (size_t n = 977; n < whole.size(); n += 977) cuts.push_back(n);
    for (size_t n : cuts) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(movfix::WriteFile(Registry(state), movfix::Bytes(whole.begin(), whole.begin() + ptrdiff_t(n))));
        EXPECT_EQ(RunWorker({"play", movie}, state, dir), 0);
        EXPECT_TRUE(lqtregistry::IsWhole(Registry(state), lqtregistry::ModuleFolder()));
    }
}

// The first start killed at a spread of moments, while the registry is
// built: the next start plays.
TEST_F(LqtRegistry, FirstStartKilledAtAnyMomentThenPlays) {
    // One whole first start, timed, sets the spread.
    const std::string timing = dir + "/timing";
    mkdir(timing.c_str(), 0700);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(RunWorker({"play", movie}, timing, dir), 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    for (int i = 0; i < 12; ++i) {
        const std::string state = dir + "/kill" + std::to_string(i);
        mkdir(state.c_str(), 0700);
        RunWorker({"play", movie}, state, dir, std::chrono::microseconds(whole.count() * i / 10));
        EXPECT_EQ(RunWorker({"play", movie}, state, dir), 0) << "killed after " << whole.count() * i / 10 << " us";
    }
}

namespace {

// The worker with the n-th write of the codec scan's file failing (the
// preloaded shim); the worker's exit code, and whether a write was failed.
int RunWorkerWithScanFault(int n, const std::string& movie, const std::string& state, const std::string& home,
                           bool* failed) {
    const std::string log = state + "/../writes-" + std::to_string(n) + ".log";
    ::unlink(log.c_str());
    const pid_t pid = fork();
    if (pid == 0) {
        WorkerEnv(state, home);
        setenv("LD_PRELOAD", std::getenv("KE_SCAN_WRITE_FAULT"), 1);
        setenv("KE_FAIL_SCAN_WRITE", std::to_string(n).c_str(), 1);
        setenv("KE_SCAN_WRITES_LOG", log.c_str(), 1);
        // The shim comes before the sanitizer's run-time in the list.
        std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
        std::string w = Worker(), play = "play", m = movie;
        char* argv[] = {w.data(), play.data(), m.data(), nullptr};
        execv(argv[0], argv);
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    std::ifstream in(log);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    *failed = all.find("failed=1") != std::string::npos;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
}

}  // namespace

// The first start's scan with each of its writes failing in turn (a full
// disk at that moment): that start plays, and so does each of three more,
// with or without the registry; a registry is sealed only when whole.
TEST_F(LqtRegistry, ScanWithAFailedWriteNeverEndsALaterStart) {
    if (!std::getenv("KE_SCAN_WRITE_FAULT")) GTEST_SKIP() << "KE_SCAN_WRITE_FAULT not set";
    int faulted = 0;
    for (int n = 1; n <= 100; ++n) {
        SCOPED_TRACE("write " + std::to_string(n) + " fails");
        const std::string state = dir + "/fault" + std::to_string(n);
        mkdir(state.c_str(), 0700);
        bool failed = false;
        EXPECT_EQ(RunWorkerWithScanFault(n, movie, state, dir, &failed), 0) << "the start with the failed write plays";
        // The scan made fewer writes: each was failed once.
        if (!failed) break;
        ++faulted;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(RunWorker({"play", movie}, state, dir), 0) << "start " << k + 2;
        // What is sealed is whole.
        struct stat st {};
        if (stat(Registry(state).c_str(), &st) == 0) {
            EXPECT_TRUE(lqtregistry::IsWhole(Registry(state), lqtregistry::ModuleFolder()));
        }
        movfix::RemoveTree(state);
    }
    EXPECT_GT(faulted, 2) << "the scan's writes were reached";
}

// Registries that another program wrote, each with a correct seal: a list
// before its count, more entries than the count, a huge or negative count,
// a codec without its module, a line longer than the reader's buffer, a
// module of another folder. None is taken; the next start builds its own
// and plays.
TEST_F(LqtRegistry, ForgedRegistryWithARightSealIsNotTaken) {
    const std::string state = dir + "/forged";
    mkdir(state.c_str(), 0700);
    ASSERT_EQ(RunWorker({"play", movie}, state, dir), 0);
    movfix::Bytes made;
    ASSERT_TRUE(movfix::ReadFile(Registry(state), &made));
    std::string whole(made.begin(), made.end());
    const size_t sealAt = whole.rfind('\n', whole.size() - 2) + 1;
    const std::string body = whole.substr(0, sealAt), seal = whole.substr(sealAt);
    // The seal's second digest is of the module folder: kept; the first is
    // of the body, made anew with md5sum.
    auto sealed = [&](const std::string& b) {
        const std::string tmp = dir + "/body";
        EXPECT_TRUE(movfix::WriteFile(tmp, movfix::Bytes(b.begin(), b.end())));
        FILE* p = popen(("md5sum < '" + tmp + "'").c_str(), "r");
        char hex[33] = {0};
        EXPECT_EQ(fread(hex, 1, 32, p), 32u);
        pclose(p);
        const size_t first = std::string("# kestra whole ").size();
        std::string s = seal;
        s.replace(first, 32, hex);
        return b + s;
    };
    auto replaceFirst = [&](std::string b, const std::string& from, const std::string& to) {
        const size_t at = b.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) b.replace(at, from.size(), to);
        return b;
    };
    ASSERT_TRUE(lqtregistry::IsWhole(Registry(state), lqtregistry::ModuleFolder()));
    ASSERT_EQ(sealed(body), whole) << "the test's seal is the program's";
    const size_t nf = body.find("NumFourccs: ");
    const size_t nfEnd = body.find('\n', nf);
    const std::string numFourccs = body.substr(nf, nfEnd - nf + 1);
    const std::vector<std::pair<const char*, std::string>> forged = {
        {"list before its count", replaceFirst(body, numFourccs, "") },
        {"more options than counted", replaceFirst(body, "NumOptions: 3", "NumOptions: 1")},
        {"negative count", replaceFirst(body, "NumEncodingParameters: 6", "NumEncodingParameters: -6")},
        {"huge count", replaceFirst(body, "NumEncodingParameters: 6", "NumEncodingParameters: 99999999")},
        {"no module", replaceFirst(body, "ModuleFilename: ", "Module: ")},
        {"module elsewhere", replaceFirst(body, "ModuleFilename: /", "ModuleFilename: /tmp/")},
        {"long line", replaceFirst(body, "LongName: ", "LongName: " + std::string(3000, 'x'))},
        {"a NUL", replaceFirst(body, "LongName: ", std::string("LongName: \0", 11))},
        {"cut codec", body.substr(0, body.rfind("EndCodec"))},
        {"no codec", std::string("# nothing\n")},
    };
    for (const auto& [what, b] : forged) {
        SCOPED_TRACE(what);
        const std::string f = sealed(b);
        ASSERT_TRUE(movfix::WriteFile(Registry(state), movfix::Bytes(f.begin(), f.end())));
        EXPECT_FALSE(lqtregistry::IsWhole(Registry(state), lqtregistry::ModuleFolder()));
        EXPECT_EQ(RunWorker({"play", movie}, state, dir), 0);
        EXPECT_TRUE(lqtregistry::IsWhole(Registry(state), lqtregistry::ModuleFolder())) << "built anew";
    }
}

// A scan's file that a killed start left beside the registry goes at the
// next start, however young; one a live start holds stays.
TEST_F(LqtRegistry, KilledScansFileGoesAtTheNextStart) {
    const std::string state = dir + "/scans";
    mkdir(state.c_str(), 0700);
    mkdir((state + "/kestra").c_str(), 0700);
    const std::string left = Registry(state) + ".scan-Ab12Cd", held = Registry(state) + ".scan-Ef34Gh";
    ASSERT_TRUE(movfix::WriteFile(left, movfix::Bytes{'B', 'e'}));
    ASSERT_TRUE(movfix::WriteFile(held, movfix::Bytes{'B', 'e'}));
    const std::string other = Registry(state) + ".other";
    ASSERT_TRUE(movfix::WriteFile(other, movfix::Bytes{'x'}));
    const int fd = open(held.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    ASSERT_EQ(RunWorker({"play", movie}, state, dir), 0);
    struct stat st {};
    EXPECT_NE(stat(left.c_str(), &st), 0) << "the leftover went";
    EXPECT_EQ(stat(held.c_str(), &st), 0) << "a live scan's file stays";
    EXPECT_EQ(stat(other.c_str(), &st), 0) << "nothing else goes";
    close(fd);
    // And a start that builds nothing clears it too.
    ASSERT_EQ(RunWorker({"play", movie}, state, dir), 0);
    EXPECT_NE(stat(held.c_str(), &st), 0);
}
