// The OPEN dialog over a scripted player: a table over the choice, what the
// edits hold, whether the movies are locked and the password typed, giving
// the dialog's result, the main dialog's source lists and the files' bytes
// on disk afterwards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <fstream>
#include <functional>
#include <mutex>

#include "app/dlg_test_access.h"
#include "app/KESTRADlg.h"
#include "app/SourcegetDlg.h"
#include "app/dlg_fake_player.h"
#include "controls/ColorListCtrl.h"
#include "lock/lock_test_util.h"
#include "platform/drive.h"
#include "platform/trace.h"
#include "sdk/KESDK.h"
#include "tools/ToolMessages.h"
#include "ui/QtTestApp.h"

namespace {

using locktest::Bytes;

const char* kRight = "abc12345";
const char* kWrong = "wrong999";

enum class Choice { Drive, File, Path };
enum class Lock { Plain, Locked };

class SourceDialog : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    std::string root;  // the fake card's mount point
    FakePlayerLink* fake = nullptr;
    std::unique_ptr<CKESTRADlg> dlg;
    std::vector<uint32_t> messages;  // string ids shown
    std::mutex traceLock;
    std::vector<std::string> traced;
    std::map<std::string, Bytes> plain;  // each recording's plain bytes

    void SetUp() override {
        qputenv("KE_NO_MESSAGE_BOXES", "1");
        const std::string t = tmp.path().toStdString();
        root = t + "/card";
        QDir().mkpath(QString::fromStdString(t + "/dev"));
        QDir().mkpath(QString::fromStdString(t + "/sys/sdz/sdz1"));
        QDir().mkpath(QString::fromStdString(root));
        std::ofstream(t + "/dev/sdz1") << "";
        std::ofstream(t + "/sys/sdz/sdz1/partition") << "1\n";
        std::ofstream(t + "/sys/sdz/removable") << "1\n";
        std::ofstream(t + "/mounts") << t + "/dev/sdz1 " + root + " vfat rw 0 0\n";
        platform::SetDriveRoots(t + "/mounts", t + "/sys");
        SetToolMessageHook([this](uint32_t id, const QString&) {
            messages.push_back(id);
            return QMessageBox::Ok;
        });
        platform::SetTraceSink([this](std::string_view l) {
            std::lock_guard<std::mutex> g(traceLock);
            traced.emplace_back(l);
            const std::string s(l);
            if (s.rfind("CKESTRADlg message ", 0) == 0) messages.push_back(uint32_t(std::stoul(s.substr(19))));
        });
        auto link = std::make_unique<FakePlayerLink>();
        fake = link.get();
        dlg = std::make_unique<CKESTRADlg>(nullptr, std::move(link), t + "/Default_Folder.ini");
        DlgTest::SetScreenSize(*dlg, {1280, 1024});
        dlg->show();
        uitest::Pump(20);
        // The card at start is opened once the window has painted.
        uitest::PumpUntil([&] { return !dlg->m_bStartupOpenPending; }, 5000);
    }
    void TearDown() override {
        dlg.reset();
        SetToolMessageHook(nullptr);
        platform::SetTraceSink(nullptr);
        platform::SetDriveRoots("", "");
        KE_ForgetMoviePlayHeaders();
    }
    std::string T() const { return tmp.path().toStdString(); }
    // A recording of plain bytes, locked or not, that the player admits.
    std::string Recording(const std::string& path, Lock lock) {
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
        const Bytes b = locktest::Pattern(4096, uint32_t(plain.size() + 1));
        plain[path] = b;
        locktest::Spit(path, lock == Lock::Locked ? locktest::CliLocked(T(), kRight, b) : b);
        fake->all.push_back(FakePlayerLink::Make(locktest::W(path), 2024, 5, 1, 10, int(plain.size()), 0, 30, 300));
        return path;
    }
    // Each recording's bytes on disk: its plain bytes, or its locked form.
    void ExpectOnDisk(Lock lock) {
        for (const auto& [path, b] : plain) {
            const Bytes now = locktest::Slurp(path);
            if (lock == Lock::Plain)
                EXPECT_EQ(now, b) << path;
            else
                EXPECT_TRUE(locktest::IsLockedFormOf(T(), kRight, now, b)) << path << " is not locked as it was";
        }
    }
    static std::vector<std::string> Names(const std::vector<std::u16string>& v) {
        std::vector<std::string> out;
        for (const auto& p : v) out.push_back(QFileInfo(QString::fromStdU16String(p)).fileName().toStdString());
        return out;
    }
    // OPEN as the user runs it: the dialog set up by fill, then Open. The
    // dialog's own answer: true when Open ended it.
    bool Open(const std::function<void(CSourcegetDlg&)>& fill) {
        bool ended = false;
        DlgTest::RunSourceDialog(*dlg) = [&](CSourcegetDlg& d) {
            d.InitDialog();
            fill(d);
            ended = d.OnOpenButton();
            return ended ? CSourcegetDlg::IDOK : CSourcegetDlg::IDCANCEL;
        };
        dlg->OnOpen();
        uitest::Pump(20);
        return ended;
    }
    static std::function<void(CSourcegetDlg&)> Choose(Choice c, const std::string& edit, const std::string& password) {
        return [=](CSourcegetDlg& d) {
            switch (c) {
                case Choice::Drive:
                    d.m_radioDrive->click();
                    break;
                case Choice::File:
                    d.m_radioFile->click();
                    d.m_editFile->setText(QString::fromStdString(edit));
                    break;
                case Choice::Path:
                    d.m_radioPath->click();
                    d.m_editFolder->setText(QString::fromStdString(edit));
                    break;
            }
            if (d.m_editPass->isEnabled()) d.m_editPass->setText(QString::fromStdString(password));
        };
    }
};

TEST_F(SourceDialog, ChoiceEditLockAndPasswordGiveTheSource) {
    struct Case {
        const char* what;
        Choice choice;
        const char* edit;  // below the card, "" for none
        Lock lock;
        const char* password;
        bool ended;
        std::vector<std::string> folders, paths;
        char kind;
        int fileChoice;
        size_t played;          // recordings the player was given
        uint32_t message;       // 0 none
    } cases[] = {
        {"PATH, plain", Choice::Path, "DCIM/100MEDIA", Lock::Plain, "", true, {"100MEDIA"}, {"A1.MOV", "A2.MOV"}, 'L', 0, 2, 0},
        {"PATH with a trailing slash", Choice::Path, "DCIM/100MEDIA/", Lock::Plain, "", true, {"100MEDIA"}, {"A1.MOV", "A2.MOV"}, 'L', 0, 2, 0},
        {"PATH, locked, right password", Choice::Path, "DCIM/100MEDIA", Lock::Locked, kRight, true, {"100MEDIA"}, {"A1.MOV", "A2.MOV"}, 'L', 0, 2, 0},
        {"PATH, locked, wrong password", Choice::Path, "DCIM/100MEDIA", Lock::Locked, kWrong, true, {}, {}, 'L', 0, 0, 355},
        {"PATH, empty edit: the dialog stays", Choice::Path, "", Lock::Plain, "", false, {}, {}, 'L', 0, 0, 0},
        {"FILE, plain", Choice::File, "DCIM/100MEDIA/A2.MOV", Lock::Plain, "", true, {"100MEDIA"}, {"A2.MOV"}, 'L', 1, 1, 0},
        {"FILE, locked, right password", Choice::File, "DCIM/100MEDIA/A2.MOV", Lock::Locked, kRight, true, {"100MEDIA"}, {"A2.MOV"}, 'L', 1, 1, 0},
        {"FILE, locked, wrong password", Choice::File, "DCIM/100MEDIA/A2.MOV", Lock::Locked, kWrong, true, {}, {}, 'L', 1, 0, 355},
        {"FILE, empty edit: the dialog stays", Choice::File, "", Lock::Plain, "", false, {}, {}, 'L', 0, 0, 0},
        {"DRIVE, plain", Choice::Drive, "", Lock::Plain, "", true, {"100MEDIA", "101MEDIA"}, {"A1.MOV", "A2.MOV"}, 'L', 0, 2, 0},
        {"DRIVE with locked movies and the right password opens them", Choice::Drive, "", Lock::Locked, kRight, true, {"100MEDIA", "101MEDIA"}, {"A1.MOV", "A2.MOV"}, 'L', 0, 2, 0},
        {"DRIVE with locked movies and a wrong password", Choice::Drive, "", Lock::Locked, kWrong, false, {}, {}, 'L', 0, 0, 321},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        plain.clear();
        SetUp();
        messages.clear();  // the start-up open of the last case's card
        Recording(root + "/DCIM/100MEDIA/A1.MOV", c.lock);
        Recording(root + "/DCIM/100MEDIA/A2.MOV", c.lock);
        Recording(root + "/DCIM/101MEDIA/B1.MOV", c.lock);
        QDir().mkpath(QString::fromStdString(root + "/DCIM/102EMPTY"));
        const std::string edit = *c.edit ? root + "/" + c.edit : std::string();
        const bool ended = Open(Choose(c.choice, edit, c.password));
        EXPECT_EQ(ended, c.ended);
        EXPECT_EQ(Names(dlg->m_vecSourceFolders), c.folders);
        if (c.ended) {
            EXPECT_EQ(Names(dlg->m_vecSourcePaths), c.paths);
        }
        EXPECT_EQ(dlg->m_cSourceKind, c.kind);
        EXPECT_EQ(dlg->m_bFileChoice, c.fileChoice);
        EXPECT_EQ(fake->list.size(), c.played);
        EXPECT_EQ(dlg->m_FileList->GetItemCount(), int(c.folders.size()));
        if (c.message) {
            EXPECT_NE(std::find(messages.begin(), messages.end(), c.message), messages.end()) << "no message " << c.message;
        } else {
            EXPECT_TRUE(messages.empty()) << "message " << (messages.empty() ? 0 : messages.front());
        }
        if (c.choice == Choice::File && c.ended && c.played) {
            EXPECT_EQ(QString::fromStdU16String(dlg->m_strMovieFile).toStdString(), edit);
        }
        if (c.choice == Choice::Drive && c.ended) {
            EXPECT_EQ(dlg->m_vecCardDrive, std::vector<std::u16string>{locktest::W(root)});  // remembered on Open
        }
        // An open movie's plain header lives in memory only: the medium keeps
        // every recording as it was, locked ones locked.
        if (c.lock == Lock::Locked && c.played) {
            uint8_t header[160];
            ASSERT_TRUE(KE_GetMoviePlayHeader(locktest::W(root + "/DCIM/100MEDIA/A2.MOV"), header));
            EXPECT_TRUE(std::equal(header, header + 160, plain[root + "/DCIM/100MEDIA/A2.MOV"].begin()));
        }
        ExpectOnDisk(c.lock);
    }
}

TEST_F(SourceDialog, ASecondPathOpenDoesNotKeepTheFirstFolder) {
    Recording(root + "/DCIM/100MEDIA/A1.MOV", Lock::Plain);
    Recording(root + "/DCIM/101MEDIA/B1.MOV", Lock::Plain);
    Recording(root + "/DCIM/101MEDIA/B2.MOV", Lock::Plain);
    ASSERT_TRUE(Open(Choose(Choice::Path, root + "/DCIM/100MEDIA", "")));
    ASSERT_EQ(Names(dlg->m_vecSourcePaths), (std::vector<std::string>{"A1.MOV"}));
    ASSERT_TRUE(Open(Choose(Choice::Path, root + "/DCIM/101MEDIA", "")));
    EXPECT_EQ(Names(dlg->m_vecSourceFolders), (std::vector<std::string>{"101MEDIA"}));
    EXPECT_EQ(Names(dlg->m_vecSourcePaths), (std::vector<std::string>{"B1.MOV", "B2.MOV"}));
    EXPECT_EQ(fake->list.size(), 2u);
    EXPECT_EQ(dlg->m_FileList->GetItemCount(), 1);
    // A FILE with a wrong password then leaves nothing of the folder behind.
    Recording(root + "/DCIM/102MEDIA/C1.MOV", Lock::Locked);
    ASSERT_TRUE(Open(Choose(Choice::File, root + "/DCIM/102MEDIA/C1.MOV", kWrong)));
    EXPECT_TRUE(dlg->m_vecSourcePaths.empty());
    EXPECT_TRUE(dlg->m_vecSourceFolders.empty());
    EXPECT_EQ(dlg->m_nFileLast, -1);
}

// The folder browser chooses a folder of recordings: it offers no button
// that makes a new folder. Cancel there changes nothing.
TEST_F(SourceDialog, TheFolderBrowserMakesNoFolder) {
    CSourcegetDlg d(dlg.get(), dlg.get());
    d.InitDialog();
    const QString before = d.m_editFolder->text();
    bool seen = false, newFolderShown = true, readOnly = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!fd || fd->objectName() != QLatin1String("SourceFolderDialog")) return;
        seen = true;
        const QWidget* b = fd->findChild<QWidget*>(QStringLiteral("newFolderButton"));
        newFolderShown = b && b->isVisible();
        readOnly = fd->testOption(QFileDialog::ReadOnly);
        fd->reject();
    });
    poll.start(50);
    d.OnFolderBrowse();
    poll.stop();
    ASSERT_TRUE(seen);
    EXPECT_FALSE(newFolderShown);
    EXPECT_TRUE(readOnly);
    EXPECT_EQ(d.m_editFolder->text(), before);
}

TEST_F(SourceDialog, TheFolderBrowseKeepsTheBackupFolderAndAlwaysFillsTheEdit) {
    const std::string backup = T() + "/backup/";
    QDir().mkpath(QString::fromStdString(backup));
    ASSERT_TRUE(dlg->m_ini.WriteFolderPath(locktest::W(backup)));
    CSourcegetDlg d(dlg.get(), dlg.get());
    d.InitDialog();
    d.m_fnChooseFolder = [&](const QString&) { return QString::fromStdString(root + "/DCIM/100MEDIA"); };
    d.OnFolderBrowse();
    EXPECT_EQ(d.m_editFolder->text().toStdString(), root + "/DCIM/100MEDIA/");
    EXPECT_TRUE(d.m_radioPath->isChecked());
    EXPECT_EQ(d.m_cKind, 'L');
    EXPECT_EQ(QString::fromStdU16String(dlg->m_ini.ReadFolderPath()).toStdString(), backup);
    EXPECT_EQ(QString::fromStdU16String(dlg->m_ini.ReadSourceFolder()).toStdString(), root + "/DCIM/100MEDIA/");
    // The next dialog starts at the folder chosen.
    CSourcegetDlg again(dlg.get(), dlg.get());
    again.InitDialog();
    EXPECT_EQ(again.m_editFolder->text().toStdString(), root + "/DCIM/100MEDIA/");

    // A settings file that cannot be written: the message, and still the
    // folder the user picked in the edit.
    // Its folder's place is taken by a file, which stops root as well.
    const std::string ro = T() + "/ro";
    QDir().mkpath(QString::fromStdString(ro));
    locktest::Spit(ro + "/sub", locktest::Bytes(1, 0));
    CKESTRADlg other(nullptr, std::make_unique<FakePlayerLink>(), ro + "/sub/none/Default_Folder.ini");
    messages.clear();
    other.m_ini.onWriteFailed = [this](uint32_t id) { messages.push_back(id); };
    CSourcegetDlg d2(&other, nullptr);
    d2.InitDialog();
    d2.m_fnChooseFolder = [&](const QString&) { return QString::fromStdString(root + "/DCIM/101MEDIA"); };
    d2.OnFolderBrowse();
    EXPECT_EQ(messages, std::vector<uint32_t>{310});
    EXPECT_EQ(d2.m_editFolder->text().toStdString(), root + "/DCIM/101MEDIA/");
    EXPECT_TRUE(d2.m_radioPath->isChecked());
}

// OPEN first tests each removable drive's movie password (the source just
// closed leaves none: the empty one): whether the drive's movies open
// without one (a drive with none locked does), and so whether they need a
// password. Without a drive nothing is set. Nothing on the card changes.
TEST_F(SourceDialog, OpenTestsTheDrivesMoviePassword) {
    struct Case {
        const char* what;
        bool lockedMovie;  // a locked recording on the card from this case on
        bool drive;        // the card is mounted
        int ok, drivePassword;
    };
    const Case cases[] = {
        {"plain movies only", false, true, 1, 0},
        {"a locked movie", true, true, 0, 1},
        {"no card drive", true, false, -1, -1},
    };
    Recording(root + "/DCIM/100MEDIA/A0.MOV", Lock::Plain);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.lockedMovie && !QFileInfo::exists(QString::fromStdString(root + "/DCIM/100MEDIA/A1.MOV")))
            Recording(root + "/DCIM/100MEDIA/A1.MOV", Lock::Locked);
        if (!c.drive) std::ofstream(T() + "/mounts") << "";
        std::map<std::string, Bytes> before;
        for (const auto& [path, b] : plain) before[path] = locktest::Slurp(path);
        dlg->m_bPasswordOk = -1;
        dlg->m_bDrivePassword = -1;
        dlg->m_strSourcePass = QString::fromLatin1(kRight).toStdU16String();
        bool asked = false;
        DlgTest::RunSourceDialog(*dlg) = [&](CSourcegetDlg&) {
            asked = true;
            // The drive was tested before the dialog came.
            EXPECT_EQ(dlg->m_bPasswordOk, c.ok);
            return CSourcegetDlg::IDCANCEL;
        };
        dlg->OnOpen();
        EXPECT_TRUE(asked);
        EXPECT_EQ(dlg->m_bPasswordOk, c.ok);
        EXPECT_EQ(dlg->m_bDrivePassword, c.drivePassword);
        for (const auto& [path, b] : before) EXPECT_EQ(locktest::Slurp(path), b) << path;
    }
}

TEST_F(SourceDialog, DrivesPasswordEditAndFileFilter) {
    Recording(root + "/DCIM/100MEDIA/A1.MOV", Lock::Locked);
    CSourcegetDlg d(dlg.get(), dlg.get());
    d.InitDialog();
    // The fake card is offered, its root carried by the item.
    ASSERT_EQ(d.m_comboDrive->count(), 1);
    EXPECT_EQ(d.m_comboDrive->itemData(0).toString().toStdString(), root);
    EXPECT_TRUE(d.m_radioDrive->isChecked());
    EXPECT_EQ(d.m_cKind, 'C');
    // Its movies are locked: the edit takes the password at once.
    EXPECT_EQ(dlg->m_bDrivePassword, 1);
    EXPECT_TRUE(d.m_editPass->isEnabled());
    EXPECT_FALSE(d.m_checkPhotos->isVisible());
    // At most 8 characters, typed or pasted; backspace still works at 8.
    d.m_editPass->setFocus();
    for (char ch : std::string("abcdefghij")) QTest::keyClick(d.m_editPass, ch);
    EXPECT_EQ(d.m_editPass->text(), QString("abcdefgh"));
    QTest::keyClick(d.m_editPass, Qt::Key_Backspace);
    EXPECT_EQ(d.m_editPass->text(), QString("abcdefg"));
    d.m_editPass->clear();
    d.m_editPass->insert(QStringLiteral("123456789012"));
    EXPECT_EQ(d.m_editPass->text(), QString("12345678"));
    EXPECT_EQ(d.m_editPass->echoMode(), QLineEdit::Password);
    // FILE and PATH enable the edit; FILE takes the Photos box away.
    d.m_radioFile->click();
    EXPECT_EQ(d.m_cKind, 'F');
    EXPECT_FALSE(d.m_checkPhotos->isEnabled());
    d.m_radioPath->click();
    EXPECT_EQ(d.m_cKind, 'L');
    EXPECT_TRUE(d.m_editPass->isEnabled());
}

TEST_F(SourceDialog, TheDriveListOffersNoOpticalDrive) {
    // Beside the card: a CD drive (sr0, a disc mounted as iso9660), a USB
    // DVD drive named as a disk (SCSI type 5) and a USB stick.
    const std::string t = T();
    struct Disk {
        const char* name;
        const char* part;
        const char* type;  // device/type, or nullptr
        const char* fs;
        bool offered;
    };
    const Disk disks[] = {
        {"sr0", nullptr, "5", "iso9660", false},
        {"sdx", "sdx1", "5", "udf", false},
        {"sdy", "sdy1", "0", "vfat", true},
    };
    std::ofstream mounts(t + "/mounts", std::ios::app);
    std::vector<std::string> expected = {root};
    for (const Disk& k : disks) {
        const std::string node = k.part ? k.part : k.name;
        const std::string sys = t + "/sys/" + k.name;
        QDir().mkpath(QString::fromStdString(sys + "/device"));
        std::ofstream(sys + "/removable") << "1\n";
        if (k.type) std::ofstream(sys + "/device/type") << k.type << "\n";
        if (k.part) {
            QDir().mkpath(QString::fromStdString(sys + "/" + k.part));
            std::ofstream(sys + "/" + k.part + "/partition") << "1\n";
        }
        std::ofstream(t + "/dev/" + node) << "";
        const std::string at = t + "/media/" + k.name;
        QDir().mkpath(QString::fromStdString(at));
        mounts << t + "/dev/" + node + " " + at + " " + k.fs + " ro 0 0\n";
        if (k.offered) expected.push_back(at);
    }
    mounts.close();
    CSourcegetDlg d(dlg.get(), dlg.get());
    d.InitDialog();
    std::vector<std::string> offered;
    for (int i = 0; i < d.m_comboDrive->count(); ++i) offered.push_back(d.m_comboDrive->itemData(i).toString().toStdString());
    EXPECT_EQ(offered, expected);
}

TEST_F(SourceDialog, NoDriveSaysSelectTheDiskAndStaysOpen) {
    std::ofstream(T() + "/mounts") << "";
    const bool ended = Open(Choose(Choice::Drive, "", ""));
    EXPECT_FALSE(ended);
    EXPECT_NE(std::find(messages.begin(), messages.end(), 304u), messages.end());
    EXPECT_TRUE(dlg->m_vecSourceFolders.empty());
}

TEST_F(SourceDialog, CollectsMovFilesTwoLevelsDownInAnyCase) {
    for (const char* f : {"top/a.MOV", "top/b.mov", "top/x.jpg", "top/1/c.Mov", "top/1/2/d.MOV", "top/1/2/3/e.MOV"}) {
        QDir().mkpath(QFileInfo(tmp.filePath(f)).path());
        std::ofstream(tmp.filePath(f).toStdString()) << "x";
    }
    ASSERT_EQ(::symlink(tmp.filePath("top").toUtf8().constData(), tmp.filePath("top/1/loop").toUtf8().constData()), 0);
    std::vector<std::u16string> list;
    CSourcegetDlg::CollectMovFiles(tmp.filePath("top").toStdU16String(), 0, list);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a.MOV", "b.mov", "c.Mov", "d.MOV"}));
    EXPECT_TRUE(CSourcegetDlg::HasMovFile(tmp.filePath("top").toStdU16String()));
    EXPECT_FALSE(CSourcegetDlg::HasMovFile(tmp.filePath("top/1/2/3/none").toStdU16String()));
}

}  // namespace

namespace {

// The size beside "Sel All" as the window paints it: each checked folder
// is walked once per source, however often the caption is painted (a paint
// comes with every grid click and every frame's read-out).
TEST_F(SourceDialog, CheckedRowsSizeIsWalkedOncePerSource) {
    auto make = [&](const std::string& p, size_t n) {
        QDir().mkpath(QFileInfo(QString::fromStdString(p)).path());
        locktest::Spit(p, Bytes(n, 1));
    };
    make(root + "/DCIM/100MEDIA/A1.MOV", 3 << 20);
    make(root + "/DCIM/100MEDIA/sub/x.bin", 1 << 20);
    make(root + "/DCIM/101MEDIA/B1.MOV", 2 << 20);
    dlg->m_vecSourceFolders = {locktest::W(root + "/DCIM/100MEDIA"), locktest::W(root + "/DCIM/101MEDIA"),
                               locktest::W(root + "/DCIM/gone")};
    dlg->FillFolderRows();
    QWidget* caption = dlg->findChild<QWidget*>(QStringLiteral("SelAllCaption"));
    ASSERT_NE(caption, nullptr);
    auto walks = [&](const std::string& folder) {
        std::lock_guard<std::mutex> g(traceLock);
        return int(std::count_if(traced.begin(), traced.end(), [&](const std::string& l) {
            return l.find("checked size walks") != std::string::npos && l.find(folder) != std::string::npos;
        }));
    };
    struct Case {
        std::vector<int> checked;
        const char* text;
    } cases[] = {{{}, "0MB"}, {{0}, "4MB"}, {{1}, "2MB"}, {{0, 1}, "6MB"}, {{2}, "0MB"}};
    for (const Case& c : cases) {
        for (int r = 0; r < 3; ++r) dlg->m_FileList->SetCheck(r, std::count(c.checked.begin(), c.checked.end(), r) > 0);
        for (int i = 0; i < 5; ++i) caption->repaint();
        EXPECT_EQ(dlg->GetCheckedSizeText().toStdString(), c.text);
    }
    EXPECT_EQ(walks("/DCIM/100MEDIA"), 1);
    EXPECT_EQ(walks("/DCIM/101MEDIA"), 1);
    EXPECT_EQ(walks("/DCIM/gone"), 1);
    // Kept while the source stays: a file added meanwhile counts from the next source on.
    make(root + "/DCIM/101MEDIA/B2.MOV", 5 << 20);
    dlg->m_FileList->SetCheck(1, true);
    caption->repaint();
    EXPECT_EQ(dlg->GetCheckedSizeText().toStdString(), "2MB");
    dlg->FillFolderRows();
    dlg->m_FileList->SetCheck(1, true);
    caption->repaint();
    EXPECT_EQ(dlg->GetCheckedSizeText().toStdString(), "7MB");
    EXPECT_EQ(walks("/DCIM/101MEDIA"), 2);
    dlg->m_FileList->DeleteAllItems();
    EXPECT_EQ(dlg->GetCheckedSizeText().toStdString(), "?MB");
}

TEST(ResolutionCodes, NineIsFullHdSixteenByNine) {
    struct Case {
        uint8_t code;
        const char16_t* text;
    } cases[] = {{9, u"Full HD"}, {8, u"Full HD"}, {1, u"HD"}, {7, u""}, {0, u""}};
    for (const Case& c : cases) {
        FileTableRecord r{};
        r.resolution = c.code;
        EXPECT_EQ(ResolutionText({&r}), std::u16string(c.text)) << int(c.code);
    }
    FileTableRecord a{}, b{};
    a.resolution = 9;
    b.resolution = 1;
    EXPECT_EQ(ResolutionText({&a, &b}), u"Full HD+HD");
    QTemporaryDir tmp;
    CKESTRADlg dlg(nullptr, std::make_unique<FakePlayerLink>(), tmp.filePath("Default_Folder.ini").toStdString());
    dlg.m_FileTable = {a};
    dlg.m_FileIndx_Cur = 1;
    EXPECT_DOUBLE_EQ(dlg.CurrentAspect(), 16.0 / 9.0);
}

}  // namespace
