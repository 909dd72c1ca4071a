// The main dialog's file delete job on a fixed disk whose home has no data
// folder: the recordings go to the home trash that the delete makes, nothing
// is written in the working directory or anywhere else in the home, a file
// that cannot go is told at the end, and the window comes back.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/KESTRADlg.h"
#include "app/dlg_fake_player.h"
#include "controls/ColorListCtrl.h"
#include "platform/drive.h"
#include "platform/trace.h"
#include "ui/QtTestApp.h"

KE_QT_TEST_APP();

namespace {

std::string Text(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every path below root (folders end in "/"), sorted.
void Tree(const std::string& root, const std::string& rel, std::vector<std::string>* out) {
    DIR* d = opendir((root + rel).c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st {};
        lstat((root + rel + n).c_str(), &st);
        out->push_back(rel + n + (S_ISDIR(st.st_mode) ? "/" : ""));
        if (S_ISDIR(st.st_mode)) Tree(root, rel + n + "/", out);
    }
    closedir(d);
}
std::vector<std::string> Tree(const std::string& root) {
    std::vector<std::string> v;
    Tree(root + "/", "", &v);
    std::sort(v.begin(), v.end());
    return v;
}

// The dialog's messages as it traces them.
std::atomic<int> g_failMessages{0};

TEST(DeleteJob, WithoutADataFolderTheRecordingsGoToTheHomeTrashOnly) {
    struct Case {
        const char* what;
        std::vector<std::string> names;  // the play list, in the source folder
        std::vector<std::string> gone;   // removed before the job runs
        std::vector<std::string> trashed;
        bool told;  // "Fails to delete. " at the end
    } cases[] = {
        {"three recordings", {"REC0001.MOV", "REC0002.MOV", "REC 0003%.MOV"}, {}, {"REC 0003%.MOV", "REC0001.MOV", "REC0002.MOV"}, false},
        {"one gone before its turn", {"REC0001.MOV", "REC0002.MOV", "REC0003.MOV"}, {"REC0002.MOV"},
         {"REC0001.MOV", "REC0003.MOV"}, true},
    };
    char buf[4096];
    const std::string cwdBefore = getcwd(buf, sizeof buf) ? buf : "/";
    const char* homeBefore = getenv("HOME");
    const std::string savedHome = homeBefore ? homeBefore : "";
    platform::SetTraceSink([](std::string_view line) {
        if (line.find("CKESTRADlg message 236") != std::string_view::npos) ++g_failMessages;
    });
    qputenv("KE_NO_MESSAGE_BOXES", "1");
    for (const Case& c : cases) {
        QTemporaryDir tmp;
        const std::string root = tmp.path().toStdString();
        const std::string home = root + "/home", cwd = root + "/cwd", src = root + "/disk/DCIM/100MEDIA";
        for (const std::string& d : {home, cwd, root + "/disk", root + "/disk/DCIM", src}) mkdir(d.c_str(), 0755);
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        ASSERT_EQ(chdir(cwd.c_str()), 0);
        // No drive is removable: the folder is on a fixed disk.
        std::ofstream(root + "/mounts") << "";
        platform::SetDriveRoots(root + "/mounts", root);

        auto link = std::make_unique<FakePlayerLink>();
        for (const std::string& n : c.names) {
            std::ofstream(src + "/" + n, std::ios::binary) << "movie " << n;
            FakePlayerLink::Entry e;
            e.path = QString::fromStdString(src + "/" + n).toStdU16String();
            link->list.push_back(e);
        }
        for (const std::string& n : c.gone) unlink((src + "/" + n).c_str());
        auto dlg = std::make_unique<CKESTRADlg>(nullptr, std::move(link), root + "/Default_Folder.ini");
        dlg->SetScreenSize({1280, 1024});
        dlg->show();
        uitest::Pump(20);
        g_failMessages = 0;

        dlg->m_bDeleteMode = 1;
        JobGroupItem* items = dlg->AllocJobItems(1);
        ASSERT_NE(items, nullptr);
        items[0].firstIndex = 0;
        items[0].count = int32_t(c.names.size());
        ASSERT_TRUE(dlg->StartBackupJob(0, 1, 0.0)) << c.what;
        ASSERT_TRUE(uitest::PumpUntil([&] { return dlg->m_bJobRunning == 0 && dlg->m_nJobActive == 0; }, 20000))
            << c.what << ": the window stayed in its job state";
        uitest::Pump(20);
        EXPECT_TRUE(dlg->m_FileList->isEnabled()) << c.what;
        EXPECT_EQ(dlg->m_bDeleteMode, 0) << c.what;
        EXPECT_EQ(g_failMessages > 0, c.told) << c.what;

        const std::string trash = ".local/share/Trash/";
        std::vector<std::string> want = {".local/", ".local/share/", trash, trash + "files/", trash + "info/"};
        for (const std::string& n : c.trashed) {
            want.push_back(trash + "files/" + n);
            want.push_back(trash + "info/" + n + ".trashinfo");
            EXPECT_EQ(Text(home + "/" + trash + "files/" + n), "movie " + n) << c.what;
            EXPECT_EQ(access((src + "/" + n).c_str(), F_OK), -1) << c.what << ": " << n << " is still there";
        }
        std::sort(want.begin(), want.end());
        EXPECT_EQ(Tree(home), want) << c.what;
        EXPECT_TRUE(Tree(cwd).empty()) << c.what << ": the working directory was written";
        // The recordings' folder went with its last file; its parents stay.
        EXPECT_EQ(access(src.c_str(), F_OK), -1) << c.what;
        EXPECT_EQ(access((root + "/disk/DCIM").c_str(), F_OK), 0) << c.what;

        dlg.reset();
        platform::SetDriveRoots("", "");
        ASSERT_EQ(chdir(cwdBefore.c_str()), 0);
    }
    platform::SetTraceSink(nullptr);
    if (homeBefore) setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
