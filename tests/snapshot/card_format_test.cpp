// Card format and card check on sparse image files, judged by dosfstools and
// mtools; device checks on fake mount tables and sysfs trees; and proof that
// nothing runs through a shell or from the user's PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "jobs/run_tool.h"
#include "platform/card_format.h"
#include "platform/drive.h"

namespace {

using platform::CardToolResult;

bool Sparse(const std::string& path, uint64_t bytes) { return truncate(path.c_str(), off_t(bytes)) == 0 || [&] {
        std::ofstream(path).close();
        return truncate(path.c_str(), off_t(bytes)) == 0;
    }(); }

std::string Tool(const char* name) {
    for (const char* d : {"/usr/sbin/", "/sbin/", "/usr/bin/"})
        if (access((std::string(d) + name).c_str(), X_OK) == 0) return std::string(d) + name;
    return name;
}

uint32_t Le(const std::string& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | uint8_t(b[at + size_t(i)]);
    return v;
}

// An executable script in dir that leaves a mark when anything runs it.
void PlantTrap(const std::string& dir, const std::string& name, const std::string& mark) {
    std::string path = dir + "/" + name;
    std::ofstream(path) << "#!/bin/sh\necho ran >> '" << mark << "'\nexit 0\n";
    chmod(path.c_str(), 0755);
}

class CardFormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveTool("mkfs.fat") && access("/usr/sbin/mkfs.fat", X_OK) != 0) GTEST_SKIP() << "no dosfstools";
        platform::SetDriveRoots("", "");
        platform::SetCardToolDirs({});
        platform::SetMountHook(nullptr);
    }
    void TearDown() override {
        platform::SetDriveRoots("", "");
        platform::SetCardToolDirs({});
        platform::SetMountHook(nullptr);
    }
    TempDir tmp;
};

TEST_F(CardFormatTest, FormatsAnImageAsFat32With32KiBClustersAndDcim) {
    const std::string img = tmp.file("card.img");
    ASSERT_TRUE(Sparse(img, 2100ull << 20));
    // The old label survives the format.
    ASSERT_EQ(RunTool({Tool("mkfs.fat"), "-F", "16", "-n", "CAMCARD", img}).status, 0);
    platform::CardTarget t;
    ASSERT_EQ(platform::ResolveCardTarget(img, t), 0);
    EXPECT_EQ(t.label, "CAMCARD");
    std::string detail;
    ASSERT_EQ(platform::FormatCard(t, &detail), CardToolResult::Done) << detail;

    EXPECT_EQ(RunTool({Tool("fsck.fat"), "-n", img}).status, 0);
    ToolResult info = RunTool({"minfo", "-i", img, "::"});
    EXPECT_NE(info.out.find("disk type=\"FAT32"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("cluster size: 64 sectors"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("disk label=\"CAMCARD "), std::string::npos) << info.out;
    ToolResult dir = RunTool({"mdir", "-i", img, "::"});
    EXPECT_NE(dir.out.find("DCIM"), std::string::npos) << dir.out;
    EXPECT_NE(dir.out.find("<DIR>"), std::string::npos) << dir.out;
    // DCIM is a usable folder: a file copied into it reads back.
    const std::string f = tmp.file("clip.txt");
    WriteFileBytes(f, "recording");
    EXPECT_EQ(RunTool({"mcopy", "-i", img, f, "::DCIM/CLIP.TXT"}).status, 0);
    EXPECT_EQ(RunTool({"mtype", "-i", img, "::DCIM/CLIP.TXT"}).out, "recording");
    EXPECT_EQ(RunTool({Tool("fsck.fat"), "-n", img}).status, 0);
    // The image stays sparse (a format writes only the tables).
    struct stat st;
    ASSERT_EQ(stat(img.c_str(), &st), 0);
    EXPECT_LT(uint64_t(st.st_blocks) * 512, 64ull << 20);
}

TEST_F(CardFormatTest, RefusesACardTooSmallForFat32AndLeavesItUntouched) {
    const std::string img = tmp.file("small.img");
    ASSERT_TRUE(Sparse(img, 1000ull << 20));
    ASSERT_EQ(RunTool({Tool("mkfs.fat"), "-F", "16", img}).status, 0);
    // A format would write its tables at the start: that part stays as it was.
    auto head = [&] {
        std::string b(8u << 20, '\0');
        std::ifstream(img, std::ios::binary).read(b.data(), std::streamsize(b.size()));
        return b;
    };
    const std::string before = head();
    platform::CardTarget t;
    ASSERT_EQ(platform::ResolveCardTarget(img, t), 0);
    EXPECT_EQ(platform::FormatCard(t), CardToolResult::TooSmall);
    EXPECT_TRUE(head() == before);
    EXPECT_EQ(std::filesystem::file_size(img), 1000ull << 20);
    EXPECT_GT(platform::MinFat32CardBytes(512), 2000ull << 20);
}

TEST_F(CardFormatTest, CheckRepairsALostChainAndPassesACleanCard) {
    const std::string img = tmp.file("damaged.img");
    ASSERT_TRUE(Sparse(img, 2100ull << 20));
    ASSERT_EQ(RunTool({Tool("mkfs.fat"), "-F", "32", "-s", "64", img}).status, 0);
    platform::CardTarget t;
    ASSERT_EQ(platform::ResolveCardTarget(img, t), 0);
    EXPECT_EQ(platform::CheckCard(t), CardToolResult::Done);

    // A chain no folder refers to: cluster 100 marked used in both FATs.
    std::string boot(512, '\0');
    std::ifstream(img, std::ios::binary).read(boot.data(), 512);
    const uint32_t reserved = Le(boot, 14, 2), fatSectors = Le(boot, 36, 4);
    {
        std::fstream io(img, std::ios::in | std::ios::out | std::ios::binary);
        const char eoc[4] = {'\xff', '\xff', '\xff', '\x0f'};
        for (uint32_t f = 0; f < 2; ++f) {
            io.seekp(std::streamoff((reserved + f * fatSectors) * 512ull + 100 * 4));
            io.write(eoc, 4);
        }
    }
    ASSERT_EQ(RunTool({Tool("fsck.fat"), "-n", img}).status, 1) << "the damage is not seen";
    EXPECT_EQ(platform::CheckCard(t), CardToolResult::Repaired);
    EXPECT_EQ(RunTool({Tool("fsck.fat"), "-n", img}).status, 0);
    // What the check recovered is kept on the card.
    EXPECT_NE(RunTool({"mdir", "-i", img, "::"}).out.find("FSCK0000"), std::string::npos);
}

TEST_F(CardFormatTest, NoShellAndNoToolFromThePath) {
    // A PATH whose sh, mkfs.fat and fsck.fat leave a mark: the real tools
    // still do the work, by their fixed place, and the mark never appears.
    const std::string bin = tmp.file("bin"), mark = tmp.file("ran");
    std::filesystem::create_directories(bin);
    for (const char* n : {"sh", "bash", "mkfs.fat", "fsck.fat", "mkfs.vfat", "udisksctl"}) PlantTrap(bin, n, mark);
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    const std::string img = tmp.file("card.img");
    ASSERT_TRUE(Sparse(img, 2100ull << 20));
    platform::CardTarget t;
    ASSERT_EQ(platform::ResolveCardTarget(img, t), 0);
    CardToolResult f = platform::FormatCard(t), c = platform::CheckCard(t);
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(f, CardToolResult::Done);
    EXPECT_EQ(c, CardToolResult::Done);
    EXPECT_FALSE(std::filesystem::exists(mark)) << "something ran from the PATH";
}

TEST_F(CardFormatTest, RunProgramTakesAnArgumentListLiterally) {
    const std::string mark = tmp.file("x");
    int code = -1;
    std::string out;
    ASSERT_EQ(platform::RunProgram("/bin/echo", {"a;b", "$(touch " + mark + ")", "`id`", "*"}, &code, &out), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "a;b $(touch " + mark + ") `id` *\n");
    EXPECT_FALSE(std::filesystem::exists(mark));
    EXPECT_NE(platform::RunProgram("echo", {}, &code), 0) << "a program without its full path runs";
    EXPECT_NE(platform::RunProgram("/nonexistent/tool", {}, &code), 0);
}

// Drives that are no card's: refused before anything is run.
TEST_F(CardFormatTest, RefusesWhatIsNoRemovableCardBeforeAnythingRuns) {
    const std::string root = tmp.path(), sys = root + "/sys", mark = root + "/ran", bin = root + "/bin";
    std::filesystem::create_directories(bin);
    PlantTrap(bin, "mkfs.fat", mark);
    PlantTrap(bin, "fsck.fat", mark);
    platform::SetCardToolDirs({bin});
    auto disk = [&](const std::string& name, bool removable) {
        std::filesystem::create_directories(sys + "/" + name + "/" + name + "1");
        std::ofstream(sys + "/" + name + "/removable") << (removable ? "1\n" : "0\n");
        std::ofstream(sys + "/" + name + "/" + name + "1/partition") << "1\n";
    };
    disk("sdq", false);  // a fixed disk
    disk("sdp", true);   // a card reader
    std::string mounts;
    struct Case {
        const char* what;
        std::string source;
    };
    // A planted device node outside /dev that looks like the card's
    // partition, and names that would mean something to a shell.
    const std::string planted = root + "/sdp1";
    std::ofstream(planted).close();
    const std::vector<Case> cases = {
        {"fixed disk", "/dev/sdq1"},
        {"planted node outside /dev", planted},
        {"shell text in the name", "/dev/sdp1;reboot"},
        {"command substitution", "/dev/$(reboot)"},
        {"climbing out of /dev", "/dev/../" + planted.substr(1)},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string mp = root + "/mnt" + std::to_string(i);
        std::filesystem::create_directories(mp);
        mounts += cases[i].source + " " + mp + " vfat rw 0 0\n";
    }
    std::ofstream(root + "/mounts") << mounts;
    platform::SetDriveRoots(root + "/mounts", sys);
    for (size_t i = 0; i < cases.size(); ++i) {
        platform::CardTarget t;
        std::string reason;
        EXPECT_NE(platform::ResolveCardTarget(root + "/mnt" + std::to_string(i), t, &reason), 0) << cases[i].what;
        EXPECT_FALSE(reason.empty()) << cases[i].what;
    }
    // Nor a folder that is not on a card, nor a path that does not exist.
    platform::CardTarget t;
    EXPECT_NE(platform::ResolveCardTarget(root, t), 0);
    EXPECT_NE(platform::ResolveCardTarget(root + "/missing; rm -rf /", t), 0);
    EXPECT_NE(platform::ResolveCardTarget("", t), 0);
    EXPECT_FALSE(std::filesystem::exists(mark));
}

}  // namespace
