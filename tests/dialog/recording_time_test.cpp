// A recording's start from its file's times: the camera's creation time where
// the file system kept it, else the end (modification time) less the length.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sdk/AVICtx/play/RecordingTime.h"

namespace {

TEST(RecordingTime, StartFromTheFileTimes) {
    const time_t t = 1714557600;  // the camera stopped recording then
    struct Case {
        const char* what;
        FileStamps s;
        uint32_t frames, fps;
        time_t start;
    };
    const Case cases[] = {
        {"the card's own file: created at the start", {t - 60, true, t, 0, false}, 1800, 30, t - 60},
        {"created and last written in one second", {t, true, t, 0, false}, 1800, 30, t},
        {"copied keeping times: birth is the copy's", {t + 3600, true, t, 0, false}, 1800, 30, t - 60},
        {"a copy's birth one second after the end", {t + 1, true, t, 0, false}, 1800, 30, t - 60},
        {"no birth time on this file system", {0, false, t, 0, false}, 1800, 30, t - 60},
        {"partial second of length is dropped", {0, false, t, 0, false}, 1815, 30, t - 60},
        {"no frame rate: no length", {t + 5, true, t, 0, false}, 1800, 0, t},
        {"no frames: the end is the start", {0, false, t, 0, false}, 0, 30, t},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RecordingStartTime(c.s, c.frames, c.fps), c.start);
    }
}

int RunTool(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A file copied with its modification time kept (touch sets it, as cp -p
// does): its birth is now, later than the modification time.
TEST(RecordingTime, StampsOfACopyThatKeptItsTime) {
    const char* base = std::getenv("KE_TEST_TMP");
    std::string path = std::string(base ? base : "/tmp") + "/ke_rectime_XXXXXX";
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back(0);
    int fd = mkstemp(buf.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
    path = buf.data();
    std::ofstream(path) << "0123456789";
    ASSERT_EQ(RunTool({"touch", "-m", "-d", "@1714557600", path}), 0);
    FileStamps s;
    ASSERT_TRUE(ReadFileStamps(path, &s));
    EXPECT_EQ(s.modified, 1714557600);
    EXPECT_EQ(s.size, 10u);
    if (s.hasBirth) {
        EXPECT_GT(s.birth, s.modified);
    }
    EXPECT_EQ(RecordingStartTime(s, 900, 30), 1714557600 - 30);
    FileStamps none;
    EXPECT_FALSE(ReadFileStamps(path + ".gone", &none));
    ::unlink(path.c_str());
}

}  // namespace
