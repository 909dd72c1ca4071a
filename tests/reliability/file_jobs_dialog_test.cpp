// The main dialog's own file jobs as the window runs them:
// - the delete on a fixed disk whose home has no data folder: the
//   recordings go to the home trash that the delete makes, nothing is
//   written in the working directory or anywhere else in the home, a file
//   that cannot go is told at the end, and the window comes back;
// - the backup with a password into a folder where killed backups left
//   their temporaries: they go, the user's own files stay, and the copies
//   are the locked forms (openssl's).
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

#include "app/dlg_test_access.h"
#include "app/KESTRADlg.h"
#include "jobs/run_tool.h"
#include "lock/lock_test_util.h"
#include "app/dlg_fake_player.h"
#include "controls/ColorListCtrl.h"
#include "platform/dir_tree.h"
#include "platform/drive.h"
#include "fixtures/scoped_trace_sink.h"
#include "platform/textconv.h"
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

using dirtree::Tree;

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
    testfix::ScopedTraceSink sink([](std::string_view line) {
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
        DlgTest::SetScreenSize(*dlg, {1280, 1024});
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
    if (homeBefore) setenv("HOME", savedHome.c_str(), 1);
}

// The fault a user met: a backup with a password killed part way left a
// hidden temporary beside the copies that the next backup kept.
TEST(BackupJob, TheNextBackupIntoAFolderTakesAwayWhatKilledOnesLeft) {
    if (!HaveTool("openssl")) GTEST_SKIP() << "no openssl";
    QTemporaryDir tmp;
    const std::string root = tmp.path().toStdString();
    const std::string src = root + "/card/DCIM/100MEDIA", dst = root + "/backup", copies = dst + "/100MEDIA";
    for (const std::string& d : {root + "/card", root + "/card/DCIM", src, dst, copies}) mkdir(d.c_str(), 0755);
    std::ofstream(root + "/mounts") << "";
    platform::SetDriveRoots(root + "/mounts", root);
    qputenv("KE_NO_MESSAGE_BOXES", "1");

    auto link = std::make_unique<FakePlayerLink>();
    std::vector<locktest::Bytes> plain;
    const std::vector<std::string> names = {"REC0001.MOV", "REC0002.MOV"};
    for (size_t i = 0; i < names.size(); ++i) {
        plain.push_back(locktest::Pattern(300000 + i, uint32_t(i + 3)));
        locktest::Spit(src + "/" + names[i], plain.back());
        FakePlayerLink::Entry e;
        e.path = QString::fromStdString(src + "/" + names[i]).toStdU16String();
        link->list.push_back(e);
    }
    // What killed copies left: today's temporaries (of a file of this
    // backup and of another one), an earlier version's for a file of this
    // backup; and the user's own hidden files, which are not the program's.
    const std::vector<std::string> leftovers = {".REC0001.MOV.kestra-Qw3rTy.part", ".REC0009.MOV.kestra-a1B2c3.part",
                                                ".REC0002.MOV.Ab3xQ9"};
    const std::vector<std::string> own = {".notes.txt", ".REC0002.MOV.kestra-old", ".REC0009.MOV.Ab3xQ9"};
    for (const auto& n : leftovers) locktest::Spit(copies + "/" + n, locktest::Bytes(4096, 0));
    for (const auto& n : own) locktest::Spit(copies + "/" + n, locktest::Bytes(7, 'u'));

    auto dlg = std::make_unique<CKESTRADlg>(nullptr, std::move(link), root + "/Default_Folder.ini");
    DlgTest::SetScreenSize(*dlg, {1280, 1024});
    dlg->show();
    uitest::Pump(20);
    dlg->m_strBackupFolder = QString::fromStdString(dst).toStdU16String();
    dlg->m_strBackupPass = u"pw";
    dlg->m_bUsePassword = 1;
    JobGroupItem* items = dlg->AllocJobItems(1);
    ASSERT_NE(items, nullptr);
    items[0].firstIndex = 0;
    items[0].count = int32_t(names.size());
    ASSERT_TRUE(dlg->StartBackupJob(0, 1, 600000.0));
    ASSERT_TRUE(uitest::PumpUntil([&] { return dlg->m_bJobRunning == 0 && dlg->m_nJobActive == 0; }, 20000))
        << "the window stayed in its job state";
    EXPECT_TRUE(dlg->m_FileList->isEnabled());

    std::vector<std::string> want = own;
    want.insert(want.end(), names.begin(), names.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Tree(copies), want);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(locktest::IsLockedFormOf(root, "pw", locktest::Slurp(copies + "/" + names[i]), plain[i])) << names[i];
        EXPECT_EQ(locktest::Slurp(src + "/" + names[i]), plain[i]) << names[i];
    }
    dlg.reset();
    platform::SetDriveRoots("", "");
}

// What a delete left because the full disk's trash had no room (the
// worker's list, read by the done handler): the user is asked once, with
// their number, whether they go for good; yes deletes exactly them, no
// keeps them and says "Fails to delete. ".
TEST(DeleteJob, FilesTheFullTrashCouldNotTakeAreOfferedForGood) {
    for (const bool yes : {true, false}) {
        QTemporaryDir tmp;
        const std::string root = tmp.path().toStdString();
        const std::vector<std::string> names = {"REC0004\xff\xfe.MOV", std::string(246, 'A') + ".MOV"};
        const std::string twin = root + "/REC0004\xEF\xBF\xBD\xEF\xBF\xBD.MOV";
        std::ofstream(twin) << "twin";
        auto dlg = std::make_unique<CKESTRADlg>(nullptr, std::make_unique<FakePlayerLink>(), root + "/Default_Folder.ini");
        QStringList asked;
        DlgTest::Confirm(*dlg) = [&](const QString& text, const QString&) {
            asked << text;
            return yes;
        };
        for (const std::string& n : names) {
            std::ofstream(root + "/" + n) << "movie";
            dlg->m_vecTrashFull.push_back(platform::Utf8ToWide(root + "/" + n));
        }
        dlg->m_nJobError = 0;
        dlg->OfferDeleteForGood();
        ASSERT_EQ(asked.size(), 1);
        EXPECT_TRUE(asked[0].contains(QStringLiteral("2 files"))) << asked[0].toStdString();
        EXPECT_TRUE(asked[0].contains(QStringLiteral("disk is full"))) << asked[0].toStdString();
        for (const std::string& n : names) EXPECT_EQ(access((root + "/" + n).c_str(), F_OK) == 0, !yes) << n;
        EXPECT_EQ(Text(twin), "twin") << "only the files named";
        EXPECT_EQ(dlg->m_nJobError.load(), yes ? 0 : 236);
        EXPECT_TRUE(dlg->m_vecTrashFull.empty());
        // Asked once: nothing is left to ask about.
        dlg->OfferDeleteForGood();
        EXPECT_EQ(asked.size(), 1);
    }
}

}  // namespace
