// Files written beside their place and renamed over it: what stands at the
// place after a commit, an abandon and a failed write; modes, links and
// devices; the program's own temporaries and their sweep.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dir_tree.h"
#include "platform/file_replace.h"

namespace {

using platform::IsOwnTemporaryName;
using platform::RemoveOwnTemporaries;
using platform::ReplacingFile;

class FileReplace : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kestra-replace-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        for (const auto& n : Names()) unlink((dir + "/" + n).c_str());
        rmdir(dir.c_str());
    }
    std::string P(const std::string& n) const { return dir + "/" + n; }
    void Put(const std::string& n, const std::string& text) { std::ofstream(P(n), std::ios::binary) << text; }
    std::string Text(const std::string& n) {
        std::ifstream in(P(n), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::vector<std::string> Names() const { return dirtree::Names(dir); }
    std::string dir;
};

TEST_F(FileReplace, ThePlaceHoldsTheOldFileUntilTheCommit) {
    Put("a.kml", "old");
    chmod(P("a.kml").c_str(), 0640);
    ReplacingFile f;
    ASSERT_TRUE(f.Open(P("a.kml")));
    ASSERT_TRUE(f.Write("new ", 4));
    ASSERT_TRUE(f.Write("text", 4));
    // Beside the place, under the program's own name, locked while written.
    EXPECT_EQ(Text("a.kml"), "old");
    ASSERT_EQ(Names().size(), 2u);
    const std::string temp = f.WritePath().substr(dir.size() + 1);
    EXPECT_TRUE(IsOwnTemporaryName(temp, "a.kml")) << temp;
    const int other = open(f.WritePath().c_str(), O_RDONLY);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "the temporary is not held";
    close(other);
    ASSERT_TRUE(f.Commit());
    EXPECT_EQ(Text("a.kml"), "new text");
    EXPECT_EQ(Names(), std::vector<std::string>{"a.kml"});
    struct stat st {};
    ASSERT_EQ(stat(P("a.kml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "a replaced file keeps its mode";
    // Abandoned (or dropped unfinished): the old file stays, nothing beside.
    {
        ReplacingFile g;
        ASSERT_TRUE(g.Open(P("a.kml")));
        ASSERT_TRUE(g.Write("x", 1));
    }
    EXPECT_EQ(Text("a.kml"), "new text");
    EXPECT_EQ(Names(), std::vector<std::string>{"a.kml"});
    // A new file gets the mode asked for, less the umask.
    const mode_t old = umask(022);
    ASSERT_TRUE(platform::ReplaceFileContents(P("b.ini"), "k=v", 3, 0600));
    ASSERT_TRUE(platform::ReplaceFileContents(P("c.jpg"), "j", 1));
    umask(old);
    ASSERT_EQ(stat(P("b.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat(P("c.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(FileReplace, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    Put("t.kml", std::string(100, 'o'));
    // Writes past 4 KiB fail, as on a full disk.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool wrote = true, committed = true;
    {
        ReplacingFile f;
        ASSERT_TRUE(f.Open(P("t.kml")));
        const std::string big(8192, 'n');
        wrote = f.Write(big.data(), big.size());
        committed = f.Commit();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, handler);
    EXPECT_FALSE(wrote);
    EXPECT_FALSE(committed);
    EXPECT_EQ(Text("t.kml"), std::string(100, 'o'));
    EXPECT_EQ(Names(), std::vector<std::string>{"t.kml"});
}

TEST_F(FileReplace, LinksAreReplacedNeverFollowedDevicesWrittenInPlace) {
    Put("outside", "keep");
    ASSERT_EQ(symlink(P("outside").c_str(), P("link.kml").c_str()), 0);
    ASSERT_TRUE(platform::ReplaceFileContents(P("link.kml"), "new", 3));
    struct stat st {};
    ASSERT_EQ(lstat(P("link.kml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was followed";
    EXPECT_EQ(Text("link.kml"), "new");
    EXPECT_EQ(Text("outside"), "keep");
    // A device has no beside: it is written as it is.
    ASSERT_TRUE(platform::ReplaceFileContents("/dev/null", "x", 1));
    // A folder at the place is no file to replace.
    mkdir(P("sub").c_str(), 0700);
    ReplacingFile f;
    EXPECT_FALSE(f.Open(P("sub")));
    rmdir(P("sub").c_str());
    // Without replace an existing file is never taken.
    ReplacingFile g;
    EXPECT_FALSE(g.Open(P("outside"), true));
    ReplacingFile h;
    ASSERT_TRUE(h.Open(P("fresh.jpg"), true));
    ASSERT_TRUE(h.Write("a", 1));
    Put("fresh.jpg", "came first");
    EXPECT_FALSE(h.Commit());
    EXPECT_EQ(Text("fresh.jpg"), "came first");
}

TEST_F(FileReplace, OnlyTheProgramsOwnUnheldTemporariesAreSwept) {
    const struct {
        const char* name;
        bool own;
    } names[] = {
        {".trip.kml.kestra-Ab3xQ9.part", true},
        {".REC0001.MOV.kestra-000000.part", true},
        {".trip.kml.kestra-Ab3x-9.part", false},   // not mkstemp's letters
        {".trip.kml.kestra-Ab3xQ.part", false},    // five letters
        {"trip.kml.kestra-Ab3xQ9.part", false},    // not hidden
        {".trip.kml.kestra-Ab3xQ9.parts", false},
        {".trip.kml.Ab3xQ9", false},               // another program's
        {".kestra-Ab3xQ9.part", false},            // no target name
        {".REC0001.MOV.part", false},
    };
    for (const auto& n : names) {
        EXPECT_EQ(IsOwnTemporaryName(n.name), n.own) << n.name;
        Put(n.name, "x");
    }
    EXPECT_TRUE(IsOwnTemporaryName(".trip.kml.kestra-Ab3xQ9.part", "trip.kml"));
    EXPECT_FALSE(IsOwnTemporaryName(".trip.kml.kestra-Ab3xQ9.part", "rip.kml"));
    // A folder and a link of the right name, and one held by a write, stay.
    mkdir(P(".dir.kestra-Ab3xQ9.part").c_str(), 0700);
    ASSERT_EQ(symlink("/etc/passwd", P(".lnk.kestra-Ab3xQ9.part").c_str()), 0);
    Put(".held.kestra-Ab3xQ9.part", "in progress");
    const int held = open(P(".held.kestra-Ab3xQ9.part").c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_EQ(RemoveOwnTemporaries(dir, "trip.kml"), 1);
    EXPECT_EQ(RemoveOwnTemporaries(dir), 1);
    close(held);
    std::vector<std::string> expect = {".REC0001.MOV.part",
                                       ".dir.kestra-Ab3xQ9.part",
                                       ".held.kestra-Ab3xQ9.part",
                                       ".kestra-Ab3xQ9.part",
                                       ".lnk.kestra-Ab3xQ9.part",
                                       ".trip.kml.Ab3xQ9",
                                       ".trip.kml.kestra-Ab3x-9.part",
                                       ".trip.kml.kestra-Ab3xQ.part",
                                       ".trip.kml.kestra-Ab3xQ9.parts",
                                       "trip.kml.kestra-Ab3xQ9.part"};
    EXPECT_EQ(Names(), expect);
    rmdir(P(".dir.kestra-Ab3xQ9.part").c_str());
    // The next write to a place takes away what killed writes to it left.
    Put(".a.kml.kestra-zzzzzz.part", "half");
    ASSERT_TRUE(platform::ReplaceFileContents(P("a.kml"), "whole", 5));
    EXPECT_EQ(access(P(".a.kml.kestra-zzzzzz.part").c_str(), F_OK), -1);
}

}  // namespace
