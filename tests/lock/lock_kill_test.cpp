// Data safety of the lock, the backup copy and the re-lock: the process is
// killed with SIGKILL after a growing delay, again and again, and every file
// must then be as it was or wholly in its new state, never without its
// header. Also a full and a read-only target for the backup copy.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <cstring>
#include <thread>

#include "lock/lock_test_util.h"

using namespace locktest;

namespace {

std::string Worker() {
    const char* w = std::getenv("KE_LOCK_WORKER");
    return w ? w : "";
}

pid_t Spawn(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Exit code, or -signal.
int RunFor(const std::vector<std::string>& args, std::chrono::microseconds killAfter) {
    pid_t pid = Spawn(args);
    if (pid < 0) return -1000;
    if (killAfter.count() >= 0) {
        std::this_thread::sleep_for(killAfter);
        kill(pid, SIGKILL);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
}

bool Zero160(const Bytes& b) {
    return b.size() >= 160 && std::all_of(b.begin(), b.begin() + 160, [](uint8_t v) { return v == 0; });
}

class LockKill : public ::testing::Test {
protected:
    void SetUp() override {
        if (Worker().empty()) GTEST_SKIP() << "KE_LOCK_WORKER not set";
        dir = movfix::MakeTempDir("lockkill");
    }
    void TearDown() override {
        if (!dir.empty()) movfix::RemoveTree(dir);
    }
    std::string dir;
};

// Delays from 0 to a little past the end of a whole run (measured once, as
// the process start dominates on a loaded machine): 10 points, then one
// whole run.
std::vector<std::chrono::microseconds> Delays(const std::function<void()>& prepare,
                                              const std::vector<std::string>& args) {
    prepare();
    const auto t0 = std::chrono::steady_clock::now();
    RunFor(args, std::chrono::microseconds(-1));
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    std::vector<std::chrono::microseconds> d;
    for (int i = 0; i < 10; ++i) d.emplace_back(whole.count() * i / 8);
    // A loaded machine can stretch every run past the measured one: the last
    // point is a run that is never killed, so the far end is always reached.
    d.emplace_back(-1);
    return d;
}

}  // namespace

TEST_F(LockKill, LockLeavesEveryFileWholeOrLocked) {
    const int kFiles = 6;
    std::vector<std::string> args = {Worker(), "lock", "pw"};
    std::vector<Bytes> plains, lockedForms;
    for (int i = 0; i < kFiles; ++i) {
        plains.push_back(Pattern(64 * 1024 + size_t(i), uint32_t(i + 1)));
        // The lock has no salt and one IV: its result is known in advance.
        lockedForms.push_back(CliLocked(dir, "pw", plains.back()));
        ASSERT_FALSE(lockedForms.back().empty());
        args.push_back(dir + "/m" + std::to_string(i) + ".MOV");
    }
    auto prepare = [&] {
        for (int i = 0; i < kFiles; ++i) Spit(args[size_t(3 + i)], plains[size_t(i)]);
    };
    int locked = 0, untouched = 0, between = 0;
    for (auto delay : Delays(prepare, args)) {
        prepare();
        RunFor(args, delay);
        for (int i = 0; i < kFiles; ++i) {
            const std::string& file = args[size_t(3 + i)];
            const Bytes now = Slurp(file);
            if (now == plains[size_t(i)]) {
                ++untouched;
            } else if (now == lockedForms[size_t(i)]) {
                ++locked;
            } else {
                // Between the writes: the trailer and the lock record are
                // there, the header in the clear or zeroed; the next look
                // ends the lock.
                ++between;
                const Bytes& lf = lockedForms[size_t(i)];
                ASSERT_EQ(now.size(), lf.size() + 48) << "file " << i << " after " << delay.count() << " us";
                EXPECT_TRUE(std::equal(lf.begin() + 160, lf.end(), now.begin() + 160)) << "file " << i;
                EXPECT_TRUE(Zero160(now) || std::equal(plains[size_t(i)].begin(), plains[size_t(i)].begin() + 160,
                                                      now.begin()))
                    << "file " << i;
                EXPECT_EQ(RunFor({Worker(), "look", file}, std::chrono::microseconds(-1)), 0);
                EXPECT_EQ(Slurp(file), lf) << "file " << i << " after " << delay.count() << " us";
            }
        }
    }
    if (between == 0) std::printf("no kill fell between a lock's writes this run\n");
    // The loop reached both ends.
    EXPECT_GT(untouched, 0);
    EXPECT_GT(locked, 0);
}

TEST_F(LockKill, BackupLeavesSourcesAndNoHalfCopy) {
    const int kFiles = 5;
    const std::string src = dir + "/src", dst = dir + "/dst";
    mkdir(src.c_str(), 0755);
    std::vector<Bytes> plains, lockedForms;
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        plains.push_back(Pattern(128 * 1024 + size_t(i), uint32_t(i + 7)));
        lockedForms.push_back(CliLocked(dir, "pw", plains.back()));
        paths.push_back(src + "/r" + std::to_string(i) + ".MOV");
        Spit(paths.back(), plains.back());
    }
    std::vector<std::string> args = {Worker(), "backup", "pw", dst};
    args.insert(args.end(), paths.begin(), paths.end());
    auto prepare = [&] {
        movfix::RemoveTree(dst);
        mkdir(dst.c_str(), 0755);
    };
    int complete = 0, absent = 0;
    for (auto delay : Delays(prepare, args)) {
        prepare();
        RunFor(args, delay);
        for (int i = 0; i < kFiles; ++i) {
            EXPECT_EQ(Slurp(paths[size_t(i)]), plains[size_t(i)]);
            const std::string copy = dst + "/r" + std::to_string(i) + ".MOV";
            struct stat st {};
            if (stat(copy.c_str(), &st) != 0) {
                ++absent;
                continue;
            }
            ++complete;
            EXPECT_EQ(Slurp(copy), lockedForms[size_t(i)]) << copy << " after " << delay.count() << " us";
        }
        // What a kill leaves behind holds no plain header.
        DIR* d = opendir(dst.c_str());
        while (dirent* e = d ? readdir(d) : nullptr) {
            if (e->d_name[0] != '.' || !std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            const Bytes part = Slurp(dst + "/" + e->d_name);
            EXPECT_TRUE(part.size() < 160 || Zero160(part)) << e->d_name;
        }
        if (d) closedir(d);
    }
    EXPECT_GT(complete, 0);
    EXPECT_GT(absent, 0);
    // The copies open with the password by the command line's recipe.
    EXPECT_TRUE(IsLockedFormOf(dir, "pw", Slurp(dst + "/r0.MOV"), plains[0]));
}

TEST_F(LockKill, RelockLeavesEveryFileOpenOrLocked) {
    const int kFiles = 12;
    std::vector<Bytes> opens, lockedForms;
    for (int i = 0; i < kFiles; ++i) {
        const Bytes plain = Pattern(4096 + size_t(i), uint32_t(i + 30));
        lockedForms.push_back(CliLocked(dir, "pw", plain));
        ASSERT_FALSE(lockedForms.back().empty());
        Bytes open = lockedForms.back();
        std::copy(plain.begin(), plain.begin() + 160, open.begin());
        opens.push_back(open);
    }
    const std::string folder = dir + "/card";
    mkdir(folder.c_str(), 0755);
    auto prepare = [&] {
        for (int i = 0; i < kFiles; ++i) Spit(folder + "/f" + std::to_string(i) + ".MOV", opens[size_t(i)]);
    };
    int relocked = 0, kept = 0;
    // As the viewer does: the folder opened for play with its password, then
    // re-locked; a header in the clear is zeroed only once its password
    // opened the trailer into it.
    for (auto delay : Delays(prepare, {Worker(), "relock", folder, "pw"})) {
        prepare();
        RunFor({Worker(), "relock", folder, "pw"}, delay);
        for (int i = 0; i < kFiles; ++i) {
            const Bytes now = Slurp(folder + "/f" + std::to_string(i) + ".MOV");
            if (now == opens[size_t(i)]) {
                ++kept;
                continue;
            }
            ++relocked;
            EXPECT_EQ(now, lockedForms[size_t(i)]) << "file " << i << " after " << delay.count() << " us";
        }
    }
    EXPECT_GT(relocked, 0);
    EXPECT_GT(kept, 0);
}

TEST_F(LockKill, FullOrReadOnlyTargetLosesNothing) {
    const std::string src = dir + "/src", dst = dir + "/dst";
    mkdir(src.c_str(), 0755);
    mkdir(dst.c_str(), 0755);
    const Bytes plain = Pattern(300 * 1024, 77);
    Spit(src + "/a.MOV", plain);
    const std::string sum = Sha256(src + "/a.MOV");
    // Full: no write may pass 100 KiB.
    EXPECT_EQ(RunFor({Worker(), "--fsize", "102400", "backup", "pw", dst, src + "/a.MOV"}, std::chrono::microseconds(-1)),
              1);
    EXPECT_EQ(Sha256(src + "/a.MOV"), sum);
    DIR* d = opendir(dst.c_str());
    int entries = 0;
    while (dirent* e = readdir(d)) entries += (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) ? 1 : 0;
    closedir(d);
    EXPECT_EQ(entries, 0);
    // A lock in place on a full medium: the file stays as it was.
    chmod(dir.c_str(), 0755);
    Spit(dir + "/b.MOV", plain);
    EXPECT_EQ(RunFor({Worker(), "--fsize", std::to_string(plain.size()), "lock", "pw", dir + "/b.MOV"},
                     std::chrono::microseconds(-1)),
              1);
    EXPECT_EQ(Slurp(dir + "/b.MOV"), plain);

    // Read-only: a folder another user may not write to.
    chmod(src.c_str(), 0755);
    chmod((src + "/a.MOV").c_str(), 0644);
    chmod(dir.c_str(), 0755);
    chmod(dst.c_str(), 0555);
    if (geteuid() == 0) chown(dst.c_str(), 0, 0);
    if (geteuid() == 0) {
        EXPECT_EQ(RunFor({Worker(), "--nobody", "backup", "pw", dst, src + "/a.MOV"}, std::chrono::microseconds(-1)),
                  1);
    } else {
        EXPECT_EQ(RunFor({Worker(), "backup", "pw", dst, src + "/a.MOV"}, std::chrono::microseconds(-1)), 1);
    }
    EXPECT_EQ(Sha256(src + "/a.MOV"), sum);
    chmod(dst.c_str(), 0755);
}
