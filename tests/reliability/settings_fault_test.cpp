// The settings file under faults: a write killed at any moment leaves the
// old file or the new one, its temporary file goes at the next start (but
// not one another process is still writing), and byte-order marks in
// front of the first section do not hide it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "jobs/run_tool.h"
#include "reliability/fault_support.h"

namespace {

using platform::GetPrivateProfileString;
using platform::WritePrivateProfileString;

std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string Get(const std::string& file, const std::string& section, const std::string& key) {
    std::u16string v = GetPrivateProfileString(W(section), W(key), u"<none>", 4096, file);
    return std::string(v.begin(), v.end());
}

bool Set(const std::string& file, const std::string& section, const std::string& key, const std::string& value) {
    const std::u16string k = W(key), v = W(value);
    return WritePrivateProfileString(W(section), &k, &v, file);
}

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

long Count(const std::string& text, const std::string& what) {
    long n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(SettingsFaults, KilledWritesLeaveAWholeFileAndTheirLeftoversGoAtTheNextStart) {
    TempDir dir;
    const std::string file = dir.file("KESTRA.ini");
    const std::string one(300, '1'), two(600, '2');
    // Every use of the file is in a child process, each one a fresh start,
    // until the last check here. Enough keys that a write takes a while.
    const fault::ChildEnd setup = fault::RunChild([&] {
        for (int i = 0; i < 200; ++i)
            if (!Set(file, "Keep", "K" + std::to_string(i), std::string(40, 'k'))) return 1;
        return Set(file, "Main", "Value", one) ? 0 : 1;
    });
    ASSERT_EQ(setup.status, 0);
    for (int i = 0; i < 30; ++i) {
        const fault::ChildEnd end = fault::KillAfter(
            [&] {
                for (;;) {
                    Set(file, "Main", "Value", two);
                    Set(file, "Main", "Value", one);
                }
            },
            std::chrono::microseconds(300 + 499 * i));
        ASSERT_TRUE(end.killed);
        // Each check is a fresh process, as the next start would be.
        const fault::ChildEnd check = fault::RunChild([&] {
            const std::string v = Get(file, "Main", "Value");
            if (v != one && v != two) return 1;
            if (Get(file, "Keep", "K199") != std::string(40, 'k')) return 2;
            return 0;
        });
        EXPECT_EQ(check.status, 0) << "kill " << i;
    }

    // Leftovers as a killed write leaves them, one temporary file that a
    // live writer still holds, and names that only look alike.
    auto make = [&](const std::string& name) { ASSERT_TRUE(WriteFileBytes(dir.file(name), "[Main]\r\nValue=x\r\n")); };
    make("KESTRA.ini.tmpAb3xQ9");
    make("KESTRA.ini.tmpzzzzzz");
    make("KESTRA.ini.tmpLIVE01");
    make("KESTRA.ini.tmpshort");
    make("KESTRA.ini.tmp1234567");
    make("Other.ini.tmpAb3xQ9");
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        int fd = ::open(dir.file("KESTRA.ini.tmpLIVE01").c_str(), O_RDWR);
        ::flock(fd, LOCK_EX);
        char c = 1;
        (void)::write(pipefd[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(pipefd[0], &c, 1), 1);

    // The next start: this process has not used the file before.
    EXPECT_TRUE(Get(file, "Main", "Value") == one || Get(file, "Main", "Value") == two);
    ::kill(holder, SIGKILL);
    fault::Wait(holder);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"KESTRA.ini", "KESTRA.ini.tmp1234567",
                                                           "KESTRA.ini.tmpLIVE01", "KESTRA.ini.tmpshort",
                                                           "Other.ini.tmpAb3xQ9"}));
}

// Byte-order marks before the first section: the section is found, a
// write changes its key and adds no second section of the same name.
TEST(SettingsFaults, ByteOrderMarksDoNotHideTheFirstSection) {
    TempDir dir;
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        int marks;
    } cases[] = {{0}, {1}, {2}, {3}};
    for (const Case& c : cases) {
        const std::string file = dir.file("s" + std::to_string(c.marks) + ".ini");
        std::string text;
        for (int i = 0; i < c.marks; ++i) text += bom;
        text += "[Main]\r\nValue=1\r\nOther=keep\r\n[Second]\r\nX=2\r\n";
        ASSERT_TRUE(WriteFileBytes(file, text));
        EXPECT_EQ(Get(file, "Main", "Value"), "1") << c.marks;
        ASSERT_TRUE(Set(file, "Main", "Value", "9")) << c.marks;
        EXPECT_EQ(Get(file, "Main", "Value"), "9") << c.marks;
        EXPECT_EQ(Get(file, "Main", "Other"), "keep") << c.marks;
        EXPECT_EQ(Get(file, "Second", "X"), "2") << c.marks;
        const std::string after = ReadFileBytes(file);
        EXPECT_EQ(Count(after, "[Main]"), 1) << c.marks << ": " << after;
        EXPECT_EQ(Count(after, "Value="), 1) << c.marks << ": " << after;
    }
}

}  // namespace
