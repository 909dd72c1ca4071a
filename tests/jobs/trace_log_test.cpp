// The library's debug log: a private regular file, never reached through a
// link, emptied at open, and every trace line lands in it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sdk/KECtrl.h"
#include "sdk/KETrace.h"
#include "platform/trace.h"
#include "jobs/run_tool.h"

namespace {

TEST(DebugLog, RefusesLinksAndOtherFiles) {
    TempDir dir;
    const std::string target = dir.file("precious"), link = dir.file("debug.txt");
    WriteFileBytes(target, "keep me");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_LT(KEOpenLogFile(link), 0);
    EXPECT_EQ(ReadFileBytes(target), "keep me");
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_LT(KEOpenLogFile(fifo), 0);
    EXPECT_LT(KEOpenLogFile(dir.path()), 0);

    const std::string plain = dir.file("log.txt");
    WriteFileBytes(plain, "old contents");
    int fd = KEOpenLogFile(plain);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    close(fd);
}

TEST(DebugLog, FirstControllerOpensItInTheStateFolder) {
    // The test's environment points the state folder into the build tree.
    const std::string path = KEDebugLogPath();
    ASSERT_FALSE(path.empty());
    {
        KECtrl ctrl;
        EXPECT_TRUE(KEDebugLogIsOpen());
        platform::Trace("KECtrl test line %d\n", 42);
    }
    const std::string log = ReadFileBytes(path);
    EXPECT_NE(log.find("KECtrl test line 42\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

}  // namespace
