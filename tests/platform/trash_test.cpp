// The desktop's trash: where a deleted file goes with and without a data
// folder, what its record says, and that nothing is written anywhere else
// (the working directory above all); a file system of its own gets its
// top-directory trash when the test may mount one.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dir_tree.h"
#include "platform/file_replace.h"
#include "platform/trash.h"

namespace {

using platform::MoveToTrash;
using platform::TrashResult;

std::string Text(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

using dirtree::Tree;

void RemoveTree(const std::string& root) {
    std::vector<std::string> v = Tree(root);
    std::reverse(v.begin(), v.end());
    for (const auto& p : v) (p.back() == '/' ? rmdir : unlink)((root + "/" + p).c_str());
    rmdir(root.c_str());
}
mode_t Mode(const std::string& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// What a tree holds besides the program's notes folder (and the folders
// on its way): the notes of a move in flight are removed after it, their
// folder stays.
std::vector<std::string> TreeLessNotes(const std::string& top) {
    const std::string notes = platform::TemporaryNotesFolder() + "/";
    std::vector<std::string> out;
    for (const std::string& p : Tree(top)) {
        const std::string whole = top + "/" + p;
        if (p.back() == '/' && notes.rfind(whole, 0) == 0) continue;
        out.push_back(p);
    }
    return out;
}

class Trash : public testing::Test {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/kestra-trash-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        for (const char* d : {"/home", "/cwd", "/card", "/card/DCIM"}) mkdir((root + d).c_str(), 0755);
        saved[0] = Env("HOME");
        saved[1] = Env("XDG_DATA_HOME");
        setenv("HOME", (root + "/home").c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        char buf[4096];
        cwd = getcwd(buf, sizeof buf) ? buf : "/";
        ASSERT_EQ(chdir((root + "/cwd").c_str()), 0);
    }
    void TearDown() override {
        if (chdir(cwd.c_str()) != 0) std::perror("chdir");
        Restore("HOME", saved[0]);
        Restore("XDG_DATA_HOME", saved[1]);
        RemoveTree(root);
    }
    static std::pair<bool, std::string> Env(const char* n) {
        const char* v = getenv(n);
        return {v != nullptr, v ? v : ""};
    }
    static void Restore(const char* n, const std::pair<bool, std::string>& v) {
        if (v.first) setenv(n, v.second.c_str(), 1);
        else unsetenv(n);
    }
    std::string Put(const std::string& rel, const std::string& text = "movie") {
        std::ofstream(root + "/" + rel, std::ios::binary) << text;
        return root + "/" + rel;
    }
    std::string root, cwd;
    std::pair<bool, std::string> saved[2];
};

// The fault a user met: without a data folder the file went into files/ and
// info/ made in the working directory.
TEST_F(Trash, WithoutADataFolderTheHomeTrashIsMadeAndNothingElseIsWritten) {
    struct Case {
        const char* what;
        std::function<void(Trash&)> env;
        std::string trash;  // below root
    } cases[] = {
        {"no ~/.local/share", [](Trash&) {}, "home/.local/share/Trash"},
        {"XDG_DATA_HOME names a missing folder",
         [](Trash& t) { setenv("XDG_DATA_HOME", (t.root + "/home/data").c_str(), 1); }, "home/data/Trash"},
        {"a relative XDG_DATA_HOME is no base folder",
         [](Trash&) { setenv("XDG_DATA_HOME", "share", 1); }, "home/.local/share/Trash"},
    };
    for (const Case& c : cases) {
        unsetenv("XDG_DATA_HOME");
        c.env(*this);
        const std::string file = Put("card/DCIM/REC 0001%.MOV");
        std::string as;
        ASSERT_EQ(MoveToTrash(file, &as), TrashResult::kTrashed) << c.what;
        const std::string trash = root + "/" + c.trash;
        EXPECT_EQ(as, trash + "/files/REC 0001%.MOV") << c.what;
        EXPECT_EQ(Text(as), "movie") << c.what;
        EXPECT_EQ(access(file.c_str(), F_OK), -1) << c.what;
        // The record: the original path escaped, a local date.
        const std::string info = Text(trash + "/info/REC 0001%.MOV.trashinfo");
        EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + root + "/card/DCIM/REC%200001%25.MOV\nDeletionDate=", 0), 0u)
            << c.what << ": " << info;
        EXPECT_EQ(info.size(), info.find("DeletionDate=") + 13 + 19 + 1) << info;
        for (const char* d : {"", "/files", "/info"}) EXPECT_EQ(Mode(trash + d), 0700u) << c.what << d;
        EXPECT_TRUE(Tree(root + "/cwd").empty()) << c.what;
        RemoveTree(root + "/home");
        mkdir((root + "/home").c_str(), 0755);
    }
}

TEST_F(Trash, ANameAlreadyInTheTrashGetsANumber) {
    for (int i = 0; i < 3; ++i) {
        const std::string file = Put("card/DCIM/A.MOV", std::to_string(i));
        ASSERT_EQ(MoveToTrash(file), TrashResult::kTrashed);
    }
    ASSERT_EQ(MoveToTrash(Put("card/DCIM/NOEXT")), TrashResult::kTrashed);
    const std::string t = root + "/home/.local/share/Trash";
    EXPECT_EQ(Text(t + "/files/A.MOV"), "0");
    EXPECT_EQ(Text(t + "/files/A.2.MOV"), "1");
    EXPECT_EQ(Text(t + "/files/A.3.MOV"), "2");
    EXPECT_EQ(Tree(t), (std::vector<std::string>{"files/", "files/A.2.MOV", "files/A.3.MOV", "files/A.MOV",
                                                 "files/NOEXT", "info/", "info/A.2.MOV.trashinfo",
                                                 "info/A.3.MOV.trashinfo", "info/A.MOV.trashinfo",
                                                 "info/NOEXT.trashinfo"}));
    // A folder is not taken, nor a missing file.
    EXPECT_EQ(MoveToTrash(root + "/card/DCIM"), TrashResult::kFailed);
    EXPECT_EQ(MoveToTrash(root + "/card/DCIM/none"), TrashResult::kFailed);
}

// A file system of its own: its top directory's trash, never the home's
// (which would need a copy), and the administrator's shared one only when
// it passes its checks.
TEST_F(Trash, AnotherFileSystemUsesItsTopDirectoryTrash) {
    const std::string top = root + "/card";
    if (mount("tmpfs", top.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) GTEST_SKIP() << "no mount allowed here";
    const std::string uid = std::to_string(geteuid());
    mkdir((top + "/DCIM").c_str(), 0755);
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string trash;
    } cases[] = {
        {"none there yet", [] {}, ".Trash-" + uid},
        {"a shared trash without the sticky bit is not used", [&] { mkdir((top + "/.Trash").c_str(), 0777); },
         ".Trash-" + uid},
        {"a shared trash that is a link is not used",
         [&] {
             mkdir((top + "/elsewhere").c_str(), 01777);
             symlink("elsewhere", (top + "/.Trash").c_str());
         },
         ".Trash-" + uid},
        {"a sticky shared trash", [&] {
             mkdir((top + "/.Trash").c_str(), 01777);
             chmod((top + "/.Trash").c_str(), 01777);
         },
         ".Trash/" + uid},
    };
    for (const Case& c : cases) {
        c.prepare();
        const std::string file = Put("card/DCIM/C.MOV");
        std::string as;
        ASSERT_EQ(MoveToTrash(file, &as), TrashResult::kTrashed) << c.what;
        EXPECT_EQ(as, top + "/" + c.trash + "/files/C.MOV") << c.what;
        // Relative to the top directory.
        EXPECT_EQ(Text(top + "/" + c.trash + "/info/C.MOV.trashinfo").rfind("[Trash Info]\nPath=DCIM/C.MOV\n", 0), 0u)
            << c.what;
        EXPECT_EQ(Mode(top + "/" + c.trash), 0700u) << c.what;
        EXPECT_TRUE(TreeLessNotes(root + "/home").empty()) << c.what;
        EXPECT_TRUE(Tree(root + "/cwd").empty()) << c.what;
        for (const std::string& p : Tree(top)) {
            if (p.back() == '/') continue;
            EXPECT_NE(p.find("Trash"), std::string::npos) << c.what << ": " << p;
            unlink((top + "/" + p).c_str());
        }
        for (const char* d : {"/.Trash-", "/.Trash/"}) {
            for (const char* s : {"/files", "/info", ""}) rmdir((top + d + uid + s).c_str());
        }
        rmdir((top + "/.Trash").c_str());
        unlink((top + "/.Trash").c_str());
        rmdir((top + "/elsewhere").c_str());
    }

    // Full: the record cannot be written, so the file stays where it was
    // and no record is left without it; the full disk is told apart, so
    // that the delete can offer to free the space for good.
    const std::string file = Put("card/DCIM/D.MOV");
    {
        std::ofstream fill(top + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (fill.write(block.data(), block.size()) && fill.flush()) {
        }
    }
    EXPECT_EQ(MoveToTrash(file), TrashResult::kNoSpace);
    EXPECT_EQ(Text(file), "movie");
    EXPECT_TRUE(Tree(top + "/.Trash-" + uid + "/info").empty());
    unlink((top + "/filler").c_str());
    for (const char* s : {"/files", "/info", ""}) rmdir((top + "/.Trash-" + uid + s).c_str());
    // Read-only: no trash can be made there, and none is made elsewhere.
    ASSERT_EQ(mount("tmpfs", top.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
    EXPECT_EQ(MoveToTrash(file), TrashResult::kNoTrash);
    EXPECT_EQ(Text(file), "movie");
    EXPECT_TRUE(TreeLessNotes(root + "/home").empty());
    EXPECT_TRUE(Tree(root + "/cwd").empty());
    umount2(top.c_str(), MNT_DETACH);
}

}  // namespace
