// The password dialog and the disk device object as a user meets them: keys
// typed into the boxes, Enter, the three buttons, the messages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include "fixtures/mov_builder.h"
#include "platform/drive.h"
#include "lock/lock_test_util.h"
#include "toolbox/drive_table.h"
#include "tools/DiskDevice.h"
#include "tools/MoviePasswordService.h"
#include "tools/PwdDlg.h"
#include "tools/ToolMessages.h"

namespace {

struct DlgRun {
    int result = -1;
    bool use = false;
    QString password;
    std::vector<uint32_t> messages;
};

// Types into the dialog once it runs, then presses what the script says.
DlgRun Drive(const std::function<void(CPwdDlg&)>& script) {
    DlgRun r;
    // Takes the place of the message boxes: it notes the id and answers OK at once, so no box
    // waits for a user.
    SetToolMessageHook([&](uint32_t id, const QString&) {
        r.messages.push_back(id);
        return QMessageBox::Ok;
    });
    CPwdDlg dlg;
    // DoModal blocks until the dialog closes, so the script has to be queued first and runs inside
    // the dialog's own event loop. The Cancel click is queued in turn, after the script, so a
    // dialog that refused its input still ends, with IDCANCEL, instead of hanging the test.
    QTimer::singleShot(0, &dlg, [&] {
        script(dlg);
        // Whatever the script left open is cancelled.
        if (dlg.isVisible()) QTimer::singleShot(0, &dlg, [&] { dlg.findChild<QPushButton*>("button2")->click(); });
    });
    r.result = dlg.DoModal();
    r.use = dlg.m_bUsePassword;
    r.password = dlg.m_strPassword;
    // The hook holds a reference to the local r, so it must be gone before this function returns.
    SetToolMessageHook(nullptr);
    return r;
}

// Finds a box by its object name. An unknown name gives null, which the callers use unchecked.
QLineEdit* Edit(CPwdDlg& d, const char* name) { return d.findChild<QLineEdit*>(name); }

}  // namespace

TEST(PwdDlg, TextsAndButtons) {
    // This script presses nothing; Drive's own Cancel ends the dialog.
    Drive([](CPwdDlg& d) {
        EXPECT_EQ(d.windowTitle(), "Password Setting");
        EXPECT_EQ(d.findChild<QPushButton*>("button6")->text(), "Yes");
        EXPECT_EQ(d.findChild<QPushButton*>("button7")->text(), "No password");
        EXPECT_EQ(d.findChild<QPushButton*>("button2")->text(), "Cancel");
        EXPECT_EQ(Edit(d, "edit1025")->echoMode(), QLineEdit::Password);
        EXPECT_EQ(Edit(d, "edit1166")->echoMode(), QLineEdit::Password);
    });
}

TEST(PwdDlg, Answers) {
    // The rows with a message id are the refused ones: 319 when the boxes differ, even by case
    // alone, 317 when both are empty, 185 for a letter outside ASCII. "No password" is accepted
    // although its boxes differ, and hands back no password.
    struct Case {
        const char* first;
        const char* second;
        const char* press;  // button object name, or "enter1"/"enter2"
        int result;
        bool use;
        const char* password;
        std::vector<uint32_t> messages;
    } cases[] = {
        {"secret", "secret", "button6", CPwdDlg::IDOK, true, "secret", {}},
        {"secret", "secret", "enter2", CPwdDlg::IDOK, true, "secret", {}},
        {"abc", "abc", "enter1", CPwdDlg::IDOK, true, "abc", {}},
        {"secret", "secreT", "enter2", CPwdDlg::IDCANCEL, false, "", {319}},
        {"", "", "button6", CPwdDlg::IDCANCEL, false, "", {317}},
        {"pässe", "pässe", "button6", CPwdDlg::IDCANCEL, false, "", {185}},
        {"typed", "other", "button7", CPwdDlg::IDOK, false, "", {}},
        {"typed", "typed", "button2", CPwdDlg::IDCANCEL, false, "", {}},
    };
    for (const auto& c : cases) {
        DlgRun r = Drive([&](CPwdDlg& d) {
            // Text the test tool cannot type arrives as an input method would put it.
            for (auto [edit, text] : {std::pair{Edit(d, "edit1025"), c.first}, std::pair{Edit(d, "edit1166"), c.second}}) {
                const QString t = QString::fromUtf8(text);
                // One character outside ASCII sends the whole text through insert, so "pässe" is
                // not split between typing and inserting.
                const bool ascii = std::all_of(t.begin(), t.end(), [](QChar ch) { return ch.unicode() < 0x80; });
                if (ascii) QTest::keyClicks(edit, t);
                else edit->insert(t);
            }
            const std::string p = c.press;
            // Return is the main key and Enter the keypad one; the rows try both, and from either
            // box.
            if (p == "enter1") QTest::keyClick(Edit(d, "edit1025"), Qt::Key_Return);
            else if (p == "enter2") QTest::keyClick(Edit(d, "edit1166"), Qt::Key_Enter);
            else d.findChild<QPushButton*>(c.press)->click();
        });
        EXPECT_EQ(r.result, c.result) << c.first << " " << c.press;
        EXPECT_EQ(r.use, c.use) << c.first << " " << c.press;
        EXPECT_EQ(r.password, QString::fromUtf8(c.password)) << c.first;
        // Comparing the whole list also catches a message shown twice or one shown on an accepted
        // row.
        EXPECT_EQ(r.messages, c.messages) << c.first << " " << c.press;
    }
}

TEST(PwdDlg, EightCharactersAtMostAndBackspaceWorks) {
    DlgRun r = Drive([](CPwdDlg& d) {
        QLineEdit* e = Edit(d, "edit1025");
        QTest::keyClicks(e, "123456789");
        EXPECT_EQ(e->text(), "12345678");
        QTest::keyClick(e, Qt::Key_Backspace);
        EXPECT_EQ(e->text(), "1234567");
        // With the seven characters selected, the insert replaces them instead of adding to them,
        // so the limit is tested on the new text alone.
        e->selectAll();
        e->insert("abcdefghijk");  // as a paste would
        EXPECT_EQ(e->text(), "abcdefgh");
        // Eleven keys are typed but the box should keep eight. Only then does it equal the first
        // box, so the IDOK below also proves the cut here.
        QTest::keyClicks(Edit(d, "edit1166"), "abcdefghXYZ");
        QTest::keyClick(Edit(d, "edit1166"), Qt::Key_Return);
    });
    EXPECT_EQ(r.result, CPwdDlg::IDOK);
    EXPECT_EQ(r.password, "abcdefgh");
}

TEST(DiskDevice, SizesOfAnImageAndAFolder) {
    const std::string dir = movfix::MakeTempDir("disk");
    const std::string img = dir + "/card.img";
    // truncate makes a sparse file, so the 64 MiB image takes up almost no disk space.
    ASSERT_EQ(movfix::Run({"truncate", "-s", "64M", img}), 0);
    DiskDevice d;
    EXPECT_EQ(d.GetDiskSize(), 0u);
    ASSERT_TRUE(d.Open(std::u16string(img.begin(), img.end())));
    EXPECT_EQ(d.GetDiskSize(), 64u << 20);
    std::string df;
    ASSERT_EQ(movfix::Run({"df", "-B1", "--output=size", dir}, &df), 0);
    // df prints a heading line and then the number. The number is the size of the whole file
    // system that holds dir, not of what is in the folder.
    const long long expected = std::atoll(df.substr(df.find('\n') + 1).c_str());
    EXPECT_EQ(DiskDevice::GetVolumeSize(std::u16string(dir.begin(), dir.end())), expected);
    EXPECT_EQ(DiskDevice::GetVolumeSize(u"/no/such/folder"), 0);
    DiskDevice none;
    EXPECT_FALSE(none.Open(u"/no/such/volume"));
    // A failed Open must leave the size at 0, as before any Open.
    EXPECT_EQ(none.GetDiskSize(), 0u);
    movfix::RemoveTree(dir);
}

TEST(DiskDevice, OnlyADiskVolumeOpens) {
    // A fake drive table (its device nodes inside the folder, so nothing
    // real is opened): an optical volume by its name and one by its SCSI
    // type, a card disk, a fixed disk and a floppy.
    const std::string dir = movfix::MakeTempDir("disk-sr");
    auto devices = drivetable::DeskDevices();
    // Goes to the end of the list, to match "type 5", the last row of cases. Its name does not
    // start with "sr", so the type has to give it away.
    devices.push_back({"cdrom7", "", "1", "5", 4096, "mnt/dvd"});
    const auto points = drivetable::Install(dir, devices);
    // Rows are matched to the mount points by index, so they must keep the order of the device
    // list and be no fewer than the points. The card's 7864320 * 512 is 4026531840, too big for a
    // 32-bit int, hence the cast; the floppy's 1474560 fits.
    struct Case {
        const char* what;
        bool opens;
        uint64_t bytes;
    } cases[] = {{"sr0", false, 0},     {"card", true, uint64_t(7864320) * 512},
                 {"fixed disk", false, 0}, {"floppy", true, 2880 * 512},
                 {"type 5", false, 0}};
    for (size_t i = 0; i < points.size(); ++i) {
        // A new object for each point, so no size carries over from the volume before.
        DiskDevice d;
        EXPECT_EQ(d.Open(std::u16string(points[i].begin(), points[i].end()), DiskDevice::kGenericRead), cases[i].opens)
            << cases[i].what;
        EXPECT_EQ(d.GetDiskSize(), cases[i].bytes) << cases[i].what;
    }
    platform::SetDriveRoots("", "");
    movfix::RemoveTree(dir);
}

TEST(MoviePasswordService, CheckShowsTheRightMessage) {
    const std::string dir = movfix::MakeTempDir("pwsvc");
    std::vector<uint32_t> shown;
    QString text;
    SetToolMessageHook([&](uint32_t id, const QString& t) {
        shown.push_back(id);
        text = t;
        return QMessageBox::Ok;
    });
    const std::u16string folder(dir.begin(), dir.end());
    EXPECT_TRUE(CheckMoviePassword(folder, u"pw"));  // nothing locked
    locktest::Spit(dir + "/a.MOV", locktest::CliLocked(dir, "pw", locktest::Pattern(600, 1)));
    // The same folder now holds a locked file, with its extension in capitals, and is named with a
    // trailing slash.
    EXPECT_TRUE(CheckMoviePassword(folder + u"/", u"pw"));
    // Covers both accepted calls above: success shows no message.
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(CheckMoviePassword(folder, u"bad"));
    EXPECT_EQ(shown, std::vector<uint32_t>{321});
    EXPECT_EQ(text, "Wrong password !!\"");
    shown.clear();
    // A missing folder has its own message, which names the path, and is not reported as a wrong
    // password.
    EXPECT_FALSE(CheckMoviePassword(folder + u"/gone", u"pw"));
    EXPECT_EQ(shown, std::vector<uint32_t>{314});
    EXPECT_TRUE(text.contains(QString::fromStdString(dir + "/gone"))) << text.toStdString();
    SetToolMessageHook(nullptr);
    movfix::RemoveTree(dir);
}

int main(int argc, char** argv) {
    // Qt widgets need a QApplication before the first one is made, and this one outlives all the
    // tests. It also takes Qt's own options out of argv before the test library reads the rest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
