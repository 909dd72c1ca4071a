// The delete command over a temporary tree: which rows go, what is asked,
// what stays, and that the file list and the folder list agree afterwards.
// Every removal passes a hook that records its path: none may lie outside
// the test's source, and a sentinel tree beside the source (reachable
// through a link inside a deleted folder) must stay whole.
#include <gtest/gtest.h>

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>

#include "app/dlg_test_access.h"
#include "app/FolderDelete.h"
#include "app/KESTRADlg.h"
#include "app/dlg_fake_player.h"
#include "controls/ColorListCtrl.h"
#include "fixtures/mov_builder.h"
#include "platform/drive.h"
#include "ui/QtTestApp.h"

namespace {

using FP = FakePlayerLink;
namespace fd = folderdelete;

// Makes the parent folders first, since ofstream creates a file but no directories. An existing
// file is overwritten. Nothing is reported on failure; a file that was not written shows up only
// in the later counts and existence checks.
void Write(const std::string& p, const std::string& data = "x") {
    QDir().mkpath(QFileInfo(QString::fromStdString(p)).path());
    std::ofstream(p) << data;
}
// lstat looks at the entry itself, so a link counts as present even when its target is gone. The
// checks on removed links and folders rely on this.
bool Exists(const std::string& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;
}
// Counts recursively: real folders add only their contents, while a link counts as one entry and
// is not entered, even when it points to a folder. A folder with two recordings, one text file and
// one link to a folder therefore gives 4.
int CountFiles(const std::string& dir) {
    int n = 0;
    QDir d(QString::fromStdString(dir));
    // Hidden brings in dot files and System brings in broken links, which QDir otherwise leaves
    // out; without them leftovers could go uncounted.
    for (const QFileInfo& fi : d.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden))
        n += fi.isDir() && !fi.isSymLink() ? CountFiles(fi.filePath().toStdString()) : 1;
    return n;
}

// ---- the checks, on their own ------------------------------------------------

class PlanTest : public ::testing::Test {
protected:
    std::string tmp;
    void SetUp() override {
        tmp = movfix::MakeTempDir("plan");
        Write(tmp + "/src/DCIM/100MEDIA/A.MOV");
        Write(tmp + "/src/DCIM/100MEDIA/B.MOV");
        Write(tmp + "/src/DCIM/100MEDIA/sub/notes.txt");
        Write(tmp + "/home/user/.profile");
        Write(tmp + "/elsewhere/C.MOV");
        // A link inside the source to a folder outside it. Both the path checks and the removal
        // have to treat it as a link and not as the folder behind it.
        symlink((tmp + "/elsewhere").c_str(), (tmp + "/src/DCIM/linked").c_str());
        // One line in the layout of a Linux mount table, naming the card folder below as a mounted
        // vfat volume. The table must be written before SetDriveRoots is given its path.
        std::ofstream(tmp + "/mounts") << "/dev/sdz1 " << tmp << "/src/DCIM/card vfat rw 0 0\n";
        QDir().mkpath(QString::fromStdString(tmp + "/src/DCIM/card"));
        QDir().mkpath(QString::fromStdString(tmp + "/sys"));
        platform::SetDriveRoots(tmp + "/mounts", tmp + "/sys");
    }
    void TearDown() override {
        // The drive roots are set for the whole process, so they are changed back before the tree
        // they point into is removed.
        platform::SetDriveRoots("", "");
        movfix::RemoveTree(tmp);
    }
};

TEST_F(PlanTest, FoldersThatAreNeverDeleted) {
    fd::Context ctx;
    ctx.sourceRoot = tmp + "/src";
    ctx.home = tmp + "/home/user";
    ctx.mountPoints = {tmp + "/src/DCIM/card"};
    // Dots are resolved before judging: src/DCIM/../../elsewhere/ becomes elsewhere, outside the
    // source, and src/DCIM/../../src/../../ becomes the parent of tmp, which holds the home
    // folder. The cases also fix which reason wins: Home comes before OutsideSource, and /proc is
    // a mount point although ctx.mountPoints does not list it. The whole source has 3 files, as
    // 100MEDIA does, because the link is not entered and the card folder is empty. A refused
    // folder reports 0 files.
    struct Case {
        std::string folder;
        fd::Refusal want;
        int files;
    } cases[] = {
        {tmp + "/src/DCIM/100MEDIA", fd::Refusal::None, 3},
        {tmp + "/src/DCIM/100MEDIA/", fd::Refusal::None, 3},
        {tmp + "/src", fd::Refusal::None, 3},
        {"", fd::Refusal::Empty, 0},
        {"DCIM/100MEDIA", fd::Refusal::NotAbsolute, 0},
        {"/", fd::Refusal::Root, 0},
        {tmp + "/src/DCIM/../../elsewhere/", fd::Refusal::OutsideSource, 0},
        {tmp + "/src/DCIM/../../src/../../", fd::Refusal::Home, 0},  // holds the home folder
        {tmp + "/src/DCIM/nothing", fd::Refusal::Missing, 0},
        {tmp + "/src/DCIM/100MEDIA/A.MOV", fd::Refusal::Missing, 0},
        {tmp + "/src/DCIM/linked", fd::Refusal::Link, 0},
        {tmp + "/src/DCIM/card", fd::Refusal::MountPoint, 0},
        {tmp + "/elsewhere", fd::Refusal::OutsideSource, 0},
        {tmp + "/home/user", fd::Refusal::Home, 0},
        {tmp + "/home", fd::Refusal::Home, 0},
        {"/proc", fd::Refusal::MountPoint, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        fd::Target t = fd::PlanFolder(3, c.folder, ctx);
        // Compared by name so that a failure prints the reason in words. The row number must come
        // back unchanged for refused folders too.
        EXPECT_STREQ(fd::RefusalName(t.refusal), fd::RefusalName(c.want));
        EXPECT_EQ(t.fileCount, c.files);
        EXPECT_EQ(t.row, 3);
    }
    // A path through a link is a link, wherever it leads.
    fd::Context wide = ctx;
    // With tmp as the source, the link's target lies inside it as well, so a refusal here can come
    // only from the link and not from OutsideSource.
    wide.sourceRoot = tmp;
    EXPECT_EQ(fd::PlanFolder(0, tmp + "/src/DCIM/linked", wide).refusal, fd::Refusal::Link);
    // The folder named next is a real one, and the link is a part in the middle of its path.
    // Checking only the last part of the path would let it through.
    Write(tmp + "/elsewhere/deeper/D.MOV");
    EXPECT_EQ(fd::PlanFolder(0, tmp + "/src/DCIM/linked/deeper", wide).refusal, fd::Refusal::Link);
    // Without a source folder nothing is a folder of it.
    EXPECT_EQ(fd::PlanFolder(0, tmp + "/src/DCIM/100MEDIA", fd::Context{}).refusal, fd::Refusal::OutsideSource);
}

TEST_F(PlanTest, FileRowsTakeOnlyTheirRecordings) {
    symlink((tmp + "/elsewhere/C.MOV").c_str(), (tmp + "/src/DCIM/100MEDIA/L.MOV").c_str());
    // A file row is planned with an empty Context, so it needs no source folder, unlike a folder
    // row. notes.txt exists but is no recording, and 100MEDIA is a folder; both come back as
    // Missing. L.MOV is itself a link, while linked/C.MOV is a real file reached through one; both
    // are refused as Link.
    struct Case {
        std::vector<std::string> files;
        fd::Refusal want;
    } cases[] = {
        {{tmp + "/src/DCIM/100MEDIA/A.MOV"}, fd::Refusal::None},
        {{tmp + "/src/DCIM/100MEDIA/A.MOV", tmp + "/src/DCIM/100MEDIA/B.MOV"}, fd::Refusal::None},
        {{}, fd::Refusal::Empty},
        {{""}, fd::Refusal::Empty},
        {{"A.MOV"}, fd::Refusal::NotAbsolute},
        {{tmp + "/src/DCIM/100MEDIA/sub/notes.txt"}, fd::Refusal::Missing},
        {{tmp + "/src/DCIM/100MEDIA"}, fd::Refusal::Missing},
        {{tmp + "/src/DCIM/100MEDIA/L.MOV"}, fd::Refusal::Link},
        {{tmp + "/src/DCIM/linked/C.MOV"}, fd::Refusal::Link},
    };
    for (const auto& c : cases) {
        // The empty list is one of the cases, and front() on an empty vector is undefined, hence
        // the test before it.
        SCOPED_TRACE(c.files.empty() ? std::string("(none)") : c.files.front());
        fd::Target t = fd::PlanFiles(0, c.files, fd::Context{});
        EXPECT_STREQ(fd::RefusalName(t.refusal), fd::RefusalName(c.want));
        if (c.want == fd::Refusal::None) {
            // An accepted plan is marked as recordings only and still names the folder the files
            // lie in. That mark separates it from a plan to remove the folder itself.
            EXPECT_TRUE(t.recordingsOnly);
            EXPECT_EQ(t.fileCount, int(c.files.size()));
            EXPECT_EQ(t.folder, tmp + "/src/DCIM/100MEDIA");
        }
    }
    // Removing them leaves the rest of the folder alone.
    fd::Target t = fd::PlanFiles(0, {tmp + "/src/DCIM/100MEDIA/A.MOV"}, fd::Context{});
    ASSERT_EQ(fd::RemoveTarget(t), 0);
    EXPECT_FALSE(Exists(tmp + "/src/DCIM/100MEDIA/A.MOV"));
    EXPECT_TRUE(Exists(tmp + "/src/DCIM/100MEDIA/B.MOV"));
    EXPECT_TRUE(Exists(tmp + "/src/DCIM/100MEDIA/sub/notes.txt"));
    // A refused target removes nothing.
    EXPECT_NE(fd::RemoveTarget(fd::PlanFiles(0, {tmp + "/src/DCIM/100MEDIA/L.MOV"}, fd::Context{})), 0);
    // The refused target was a link to this file, so its presence shows that the link's target was
    // not deleted in its place.
    EXPECT_TRUE(Exists(tmp + "/elsewhere/C.MOV"));
}

TEST_F(PlanTest, RemovalClearsReadOnlyAndNeverFollowsLinks) {
    const std::string top = tmp + "/src/DCIM/100MEDIA";
    chmod((top + "/A.MOV").c_str(), 0444);
    // On Linux, removing an entry needs write permission on the folder that holds it. With mode
    // 0555, notes.txt cannot go for an ordinary user until the removal has made sub writable
    // again.
    chmod((top + "/sub").c_str(), 0555);
    symlink((tmp + "/elsewhere").c_str(), (top + "/out").c_str());
    fd::Context ctx;
    ctx.sourceRoot = tmp + "/src";
    ctx.home = tmp + "/home/user";
    fd::Target t = fd::PlanFolder(0, top, ctx);
    ASSERT_EQ(t.refusal, fd::Refusal::None);
    EXPECT_TRUE(t.hasLocked);  // the read-only recording
    // PlanFolder leaves links out of its count, whereas CountFiles in this test counts each link
    // as one. Here the plan says 3 where CountFiles would say 4.
    EXPECT_EQ(t.fileCount, 3);  // the link is no file of the folder's
    EXPECT_EQ(fd::RemoveTarget(t), 0);
    EXPECT_FALSE(Exists(top));
    EXPECT_TRUE(Exists(tmp + "/elsewhere/C.MOV"));
    EXPECT_TRUE(Exists(tmp + "/src/DCIM"));
}

// The remove hook for one test's scope, taken back however the test ends.
struct ScopedRemoveHook {
    // The hook is shared by the whole process. Clearing it in the destructor also covers an ASSERT
    // that leaves the test early, so a later test cannot call a lambda whose captured locals are
    // gone.
    explicit ScopedRemoveHook(fd::RemoveHook hook) { fd::SetRemoveHook(std::move(hook)); }
    ~ScopedRemoveHook() { fd::SetRemoveHook(nullptr); }
};

std::u16string W(const std::string& s) { return QString::fromStdString(s).toStdU16String(); }

TEST_F(PlanTest, DeleteFolderTreeRefusesWhatNoJobMayDelete) {
    const std::string t = tmp + "/t";
    Write(t + "/sub/ro.MOV");
    chmod((t + "/sub/ro.MOV").c_str(), 0444);
    ASSERT_EQ(symlink((tmp + "/elsewhere").c_str(), (t + "/link").c_str()), 0);
    // Here the link is the very folder asked for, while the one made above lies inside it. The
    // first must be refused, the second removed as an entry.
    ASSERT_EQ(symlink((tmp + "/elsewhere").c_str(), (tmp + "/alias").c_str()), 0);
    for (const std::string& bad : {std::string(""), std::string("relative/path"), std::string("/"), tmp + "/alias",
                                   tmp + "/none", t + "/sub/ro.MOV"}) {
        // Reset for each path, so a nonzero value must come from this call and not from the one
        // before.
        int error = 0;
        EXPECT_FALSE(DeleteFolderTree(W(bad), &error)) << bad;
        EXPECT_NE(error, 0) << bad;
    }
    // A trailing slash is accepted, and the error pointer may be left out. As a folder that does
    // not exist is refused above, success here also shows that t outlived the refused calls.
    EXPECT_TRUE(DeleteFolderTree(W(t + "/")));
    EXPECT_FALSE(Exists(t));
    EXPECT_TRUE(Exists(tmp + "/elsewhere/C.MOV")) << "a link inside is removed, never followed";
}

// A read-only file whose delete fails keeps its mode, and the folder stays
// with it; what went before it stays gone.
TEST_F(PlanTest, AFileThatCannotBeDeletedKeepsItsReadOnlyMode) {
    const std::string t = tmp + "/t";
    Write(t + "/a/ro.MOV");
    chmod((t + "/a/ro.MOV").c_str(), 0444);
    // A nonzero value from the hook stands for a failed removal of that path and comes back as the
    // error of the whole job; 0 lets the removal go on.
    ScopedRemoveHook hook([&](const std::string& p, bool) { return p == t + "/a/ro.MOV" ? EBUSY : 0; });
    int error = 0;
    EXPECT_FALSE(DeleteFolderTree(W(t), &error));
    EXPECT_EQ(error, EBUSY);
    struct stat st {};
    ASSERT_EQ(lstat((t + "/a/ro.MOV").c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type, which st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// ---- the command in the dialog -------------------------------------------------

// The folders of the source, the answers to the questions, and what the
// dialog ends with.
struct DeleteCase {
    const char* what;
    // Indices into the list as it stands after opening, 0 for 100MEDIA up to 3 for 103MEDIA.
    std::vector<int> checked;          // rows checked before DELETE
    // A question beyond the end of this list is answered with no, so an unexpected extra question
    // cannot lead to a deletion.
    std::vector<bool> answers;         // to the questions, in order
    std::string failAt;                // a folder (below the source) whose removal fails
    // The stop is set from the hook while this folder's own removal is under way. That folder
    // still goes, and the rows that would follow it stay.
    std::string stopAfter;             // STOP once this folder has gone
    bool lockInRow2 = false;           // a read-only recording in row 2's folder
    std::vector<std::string> left;     // folder rows at the end
    int questions = 0;                 // questions asked
    bool asked354 = false;
};

class DeleteCommand : public ::testing::TestWithParam<DeleteCase> {
protected:
    std::string tmp, src;
    std::unique_ptr<CKESTRADlg> dlg;
    // Points into the object that the dialog takes over in SetUp, so it may be used only while dlg
    // lives.
    FP* player = nullptr;
    // Held by the hook while it adds to touched. TearDown reads the list without it, but only
    // after the hook has been cleared and the dialog destroyed.
    std::mutex mu;
    std::vector<std::string> touched;
    std::vector<QString> questions;

    void SetUp() override {
        tmp = movfix::MakeTempDir("delete");
        src = tmp + "/card";
        std::ofstream(tmp + "/mounts") << "";
        QDir().mkpath(QString::fromStdString(tmp + "/sys"));
        platform::SetDriveRoots(tmp + "/mounts", tmp + "/sys");
        auto link = std::make_unique<FP>();
        player = link.get();
        // Each folder gets two recordings, known to the player as well as on disk, and a text file
        // the player is not told of: 3 files. 102MEDIA also gets the link below, which makes 4 for
        // CountFiles.
        for (const char* f : {"100MEDIA", "101MEDIA", "102MEDIA", "103MEDIA"}) {
            for (int i = 0; i < 2; ++i) {
                const std::string p = src + "/DCIM/" + f + "/REC000" + std::to_string(i) + ".MOV";
                Write(p);
                player->all.push_back(FP::Make(QString::fromStdString(p).toStdU16String(), 2024, 5, 1, 10, 0, i * 3, 30, 60));
            }
            Write(src + "/DCIM/" + f + "/INFO.TXT");
        }
        // Beside the source, reachable through a link inside a deleted folder.
        Write(tmp + "/sentinel/keep.MOV");
        Write(tmp + "/sentinel/deep/keep.txt");
        symlink((tmp + "/sentinel").c_str(), (src + "/DCIM/102MEDIA/shortcut").c_str());
        dlg = std::make_unique<CKESTRADlg>(nullptr, std::move(link), tmp + "/Default_Folder.ini");
        DlgTest::SetScreenSize(*dlg, {1280, 1024});
        dlg->show();
        uitest::Pump(30);
        fd::SetRemoveHook([this](const std::string& p, bool) {
            std::lock_guard<std::mutex> lock(mu);
            touched.push_back(p);
            const DeleteCase& c = GetParam();
            // Matches only the folder's own path, so the files inside it are not held back. They
            // may be gone although the folder stays.
            if (!c.failAt.empty() && p == src + "/DCIM/" + c.failAt) return EACCES;
            if (!c.stopAfter.empty() && p == src + "/DCIM/" + c.stopAfter) dlg->m_nJobActive.store(0);
            return 0;
        });
    }
    void TearDown() override {
        // The hook captures this and reaches into dlg, so it has to go before the dialog does.
        fd::SetRemoveHook(nullptr);
        dlg.reset();
        platform::SetDriveRoots("", "");
        // Nothing outside the source was touched, and the sentinel is whole.
        for (const auto& p : touched) EXPECT_EQ(p.rfind(src + "/", 0), 0u) << p;
        EXPECT_TRUE(Exists(tmp + "/sentinel/keep.MOV"));
        EXPECT_TRUE(Exists(tmp + "/sentinel/deep/keep.txt"));
        movfix::RemoveTree(tmp);
    }
    std::vector<std::string> Rows() {
        std::vector<std::string> r;
        // Each row's folder name (a row's text ends in a blank).
        for (int i = 0; i < dlg->m_FileList->GetItemCount(); ++i) {
            QString t = dlg->m_FileList->GetItemText(i, 0);
            if (t.endsWith(QLatin1Char(' '))) t.chop(1);
            r.push_back(t.toStdString());
        }
        return r;
    }
    // Reduces the dialog's source folders to their last path part, so they can be compared
    // directly with Rows. Both are held against the same expected list, which shows that a removed
    // row took its folder entry along.
    std::vector<std::string> Folders() {
        std::vector<std::string> r;
        for (const auto& f : dlg->m_vecSourceFolders) r.push_back(QFileInfo(QString::fromStdU16String(f)).fileName().toStdString());
        return r;
    }
    void Answer(std::vector<bool> answers) {
        // The lambda owns its copy of the answers and the position in it, hence mutable. The bool
        // cast is needed because vector<bool> returns a proxy object, not a bool.
        DlgTest::Confirm(*dlg) = [this, answers, n = size_t(0)](const QString& text, const QString&) mutable {
            questions.push_back(text);
            return n < answers.size() ? bool(answers[n++]) : false;
        };
    }
    void RunDelete() {
        dlg->OnSkinButton(1112);
        // Waits until the delete object is gone and the job flag is down, for at most 20 seconds.
        // When nothing was checked or the answer was no, no job runs and the wait ends at once. A
        // failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(uitest::PumpUntil([&] { return !dlg->m_pFolderDelete && dlg->m_bJobRunning == 0; }, 20000));
        uitest::Pump(30);
    }
};

TEST_P(DeleteCommand, RemovesWhatWasCheckedAndKeepsTheListsTogether) {
    const DeleteCase& c = GetParam();
    if (c.lockInRow2) chmod((src + "/DCIM/102MEDIA/REC0001.MOV").c_str(), 0444);
    ASSERT_EQ(dlg->OpenFolder(QString::fromStdString(src)), 1);
    // The cases name rows by index, so the order is settled before any row is checked.
    ASSERT_EQ(Rows(), (std::vector<std::string>{"100MEDIA", "101MEDIA", "102MEDIA", "103MEDIA"}));
    for (int r : c.checked) dlg->m_FileList->SetCheck(r, true);
    const int uiBefore = dlg->m_nUiState;
    Answer(c.answers);
    RunDelete();

    EXPECT_EQ(int(questions.size()), c.questions);
    // Only the first question is looked at: the one about locked files has to come before the one
    // that confirms the deletion.
    EXPECT_EQ(c.asked354, !questions.empty() && questions[0].contains("locked"));
    EXPECT_EQ(Rows(), c.left);
    EXPECT_EQ(Folders(), c.left);
    for (const char* f : {"100MEDIA", "101MEDIA", "102MEDIA", "103MEDIA"}) {
        const bool kept = std::find(c.left.begin(), c.left.end(), f) != c.left.end();
        EXPECT_EQ(Exists(src + "/DCIM/" + f), kept) << f;
        // A kept folder must be complete, not merely present. The folder whose removal failed is
        // left out, because its contents may already have gone.
        if (kept && c.failAt != f) EXPECT_EQ(CountFiles(src + "/DCIM/" + f), f == std::string("102MEDIA") ? 4 : 3) << f;
    }
    EXPECT_TRUE(Exists(src + "/DCIM"));
    // The question names each folder with its files and says it is for good.
    if (!questions.empty() && questions.back().contains("Sure to delete it ?")) {
        // Either count is accepted for any folder, since 102MEDIA has a link besides its 3 files.
        for (int r : c.checked) {
            const std::string name = std::vector<std::string>{"100MEDIA", "101MEDIA", "102MEDIA", "103MEDIA"}[size_t(r)];
            EXPECT_TRUE(questions.back().contains(QString::fromStdString(src + "/DCIM/" + name + ": 3 files")) ||
                        questions.back().contains(QString::fromStdString(src + "/DCIM/" + name + ": 4 files")))
                << questions.back().toStdString();
        }
        EXPECT_TRUE(questions.back().contains("cannot be restored"));
    }
    if (c.checked.empty()) EXPECT_EQ(dlg->m_nUiState, uiBefore);
    // The job is over: nothing waits, the window works again.
    EXPECT_EQ(dlg->m_nJobActive, 0);
    EXPECT_EQ(dlg->m_bDeleteMode, 0);
    EXPECT_TRUE(dlg->m_FileList->isEnabled());
    // Rows that stay, whether after a no, a stop or a failure, must lose their check marks, so the
    // next DELETE does not pick them up again.
    for (int r = 0; r < dlg->m_FileList->GetItemCount(); ++r) EXPECT_FALSE(dlg->m_FileList->GetCheck(r));
}

const std::vector<std::string> kAll = {"100MEDIA", "101MEDIA", "102MEDIA", "103MEDIA"};

// With a read-only recording an accepted deletion takes two questions, one for the lock and one to
// confirm; declining the first ends it after one. In the stop case rows 0, 1 and 3 are checked, 3
// goes first, and 1 and 0 are kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteCommand,
    ::testing::Values(
        DeleteCase{"two checked folders", {0, 2}, {true}, "", "", false, {"101MEDIA", "103MEDIA"}, 1, false},
        DeleteCase{"cancel", {1, 3}, {false}, "", "", false, kAll, 1, false},
        DeleteCase{"nothing checked", {}, {}, "", "", false, kAll, 0, false},
        // Rows go from the last to the first: 3 goes, 2 fails, 1 and 0 stay.
        DeleteCase{"failure in the middle", {0, 1, 2, 3}, {true}, "102MEDIA", "", false, {"100MEDIA", "101MEDIA", "102MEDIA"}, 1, false},
        DeleteCase{"stop after the first", {0, 1, 3}, {true}, "", "103MEDIA", false, {"100MEDIA", "101MEDIA", "102MEDIA"}, 1, false},
        DeleteCase{"locked, declined", {2, 3}, {false}, "", "", true, kAll, 1, true},
        DeleteCase{"locked, accepted", {2}, {true, true}, "", "", true, {"100MEDIA", "101MEDIA", "103MEDIA"}, 2, true},
        DeleteCase{"every folder", {0, 1, 2, 3}, {true}, "", "", false, {}, 1, false}),
    [](const ::testing::TestParamInfo<DeleteCase>& i) {
        // GoogleTest allows only letters, digits and underscores in these names, so "locked,
        // declined" becomes locked__declined. The names must stay distinct after the change. The
        // cast is there because isalnum is undefined for negative char values.
        std::string n = i.param.what;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// A row that names no folder (the road of a dropped file, taken as a folder
// row) never deletes anything; the dropped file itself goes alone.
TEST(DeleteCommandFile, ADroppedFileTakesOnlyItselfAndAnEmptyFolderNameNothing) {
    const std::string tmp = movfix::MakeTempDir("delete_file");
    std::ofstream(tmp + "/mounts") << "";
    QDir().mkpath(QString::fromStdString(tmp + "/sys"));
    platform::SetDriveRoots(tmp + "/mounts", tmp + "/sys");
    const std::string desk = tmp + "/Desktop";
    for (const char* f : {"TRIP.MOV", "OTHER.MOV", "letter.odt"}) Write(desk + "/" + f);
    auto link = std::make_unique<FP>();
    // Only TRIP.MOV is made known to the player. The other two files are there to show that their
    // folder is left alone.
    link->all.push_back(FP::Make(QString::fromStdString(desk + "/TRIP.MOV").toStdU16String(), 2024, 5, 1, 10, 0, 0, 30, 60));
    CKESTRADlg dlg(nullptr, std::move(link), tmp + "/Default_Folder.ini");
    DlgTest::SetScreenSize(dlg, {1280, 1024});
    dlg.show();
    uitest::Pump(30);
    std::vector<std::string> touched;
    std::mutex mu;
    fd::SetRemoveHook([&](const std::string& p, bool) {
        std::lock_guard<std::mutex> lock(mu);
        touched.push_back(p);
        return 0;
    });
    std::vector<QString> asked;
    // Agrees to everything, so when nothing is deleted in the first half, that is due to the
    // refusal and not to an answer.
    DlgTest::Confirm(dlg) = [&](const QString& t, const QString&) {
        asked.push_back(t);
        return true;
    };
    dlg.OnDropPaths({QString::fromStdString(desk + "/TRIP.MOV")});
    ASSERT_EQ(dlg.m_FileList->GetItemCount(), 1);
    // A dropped file gets an entry with an empty folder name, which keeps the folder list as long
    // as the row list.
    ASSERT_EQ(dlg.m_vecSourceFolders, std::vector<std::u16string>{u""});

    // Taken as a folder row, the empty name is refused: nothing asked, nothing gone.
    dlg.m_bFileChoice = 0;
    dlg.m_FileList->SetCheck(0, true);
    dlg.OnSkinButton(1112);
    // A fixed wait instead of one for the end of a job, as no job should start; it gives a wrongly
    // started one time to show itself.
    uitest::Pump(50);
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(touched.empty());
    EXPECT_EQ(CountFiles(desk), 3);
    EXPECT_FALSE(dlg.m_FileList->GetCheck(0));
    EXPECT_EQ(dlg.m_nJobActive, 0);

    // As what it is, a file row: only the recording goes.
    dlg.m_bFileChoice = 1;
    // Checked again because the refused run cleared the mark.
    dlg.m_FileList->SetCheck(0, true);
    dlg.OnSkinButton(1112);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !dlg.m_pFolderDelete && dlg.m_bJobRunning == 0; }, 10000));
    ASSERT_EQ(asked.size(), 1u);
    // The question names the folder but counts only the recording to be removed: 1, although three
    // files lie there.
    EXPECT_TRUE(asked[0].contains(QString::fromStdString(desk + ": 1 files"))) << asked[0].toStdString();
    EXPECT_FALSE(Exists(desk + "/TRIP.MOV"));
    EXPECT_TRUE(Exists(desk + "/OTHER.MOV"));
    EXPECT_TRUE(Exists(desk + "/letter.odt"));
    // Equality, not mere inclusion: the Desktop folder itself must not have been passed to the
    // hook either.
    EXPECT_EQ(touched, std::vector<std::string>{desk + "/TRIP.MOV"});
    EXPECT_EQ(dlg.m_FileList->GetItemCount(), 0);
    EXPECT_TRUE(dlg.m_vecSourceFolders.empty());
    // The hook refers to locals of this test, so it is cleared before they go out of scope.
    fd::SetRemoveHook(nullptr);
    platform::SetDriveRoots("", "");
    movfix::RemoveTree(tmp);
}

}  // namespace
