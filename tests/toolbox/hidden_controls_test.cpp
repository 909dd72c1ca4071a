// The ToolBox's hidden card groups, invoked through their controls
// (offscreen) against a sparse card image: the time zone and the device
// settings change exactly the settings-sector bytes they own, the firmware
// upload asks first and refuses what it must before the card is touched,
// the device-setting file lands in the card root.
#include <gtest/gtest.h>

// Before Qt: the builder has a member named like a Qt keyword.
#include "fixtures/card_image_builder.h"

#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>

#include <fstream>

#include "app/KESTRADlg.h"
#include "app/dlg_fake_player.h"
#include "platform/drive.h"
#include "platform/langstring.h"
#include "tools/FormatDlg.h"
#include "tools/ToolMessages.h"
#include "ui/QtTestApp.h"
#include "toolbox/format_test_access.h"

// Drives the dialog's controls by object name, without showing it, and compares the card image
// with a copy taken beforehand. SetUp builds the image, fills its settings sector with a known
// pattern and offers the image as the only drive; a test that needs another drive list replaces
// the lister before it builds its dialog. Two records are then checked: the message ids the hook
// gathered, in order, and the bytes Changes reports. The hook replies with answer, so a test sets
// that before the click, and it clears messages before a click whose ids are to stand alone.
KE_QT_TEST_APP();

namespace {

// A short read gives an empty vector, not a partly filled one, so the caller can tell a failure by
// the size.
std::vector<uint8_t> Bytes(const std::string& path, uint64_t at, size_t n) {
    std::vector<uint8_t> out(n);
    std::ifstream f(path, std::ios::binary);
    f.seekg(std::streamoff(at));
    f.read(reinterpret_cast<char*>(out.data()), std::streamsize(n));
    if (!f) out.clear();
    return out;
}

class HiddenControls : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the folder outlives the window that uses files in it.
    QTemporaryDir dir;
    std::unique_ptr<CKESTRADlg> main;
    std::vector<uint32_t> messages;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    std::string img;
    // Byte address of the settings sector in the image; divided by 512 it gives the sector number
    // that Changes compares.
    uint64_t settings = 0;
    std::vector<uint8_t> oldSettings;

    void SetUp() override {
        qputenv("KE_NO_MESSAGE_BOXES", "1");
        std::ofstream(dir.filePath("mounts").toStdString()) << "";
        QDir().mkpath(dir.filePath("sys"));
        platform::SetDriveRoots(dir.filePath("mounts").toStdString(), dir.filePath("sys").toStdString());
        platform::SetUiLangId(1033);
        // The hook holds this fixture's address, so TearDown has to remove it before the object
        // goes.
        SetToolMessageHook([this](uint32_t id, const QString&) {
            messages.push_back(id);
            return answer;
        });
        main = std::make_unique<CKESTRADlg>(nullptr, std::make_unique<FakePlayerLink>(),
                                            dir.filePath("Default_Folder.ini").toStdString());
        img = dir.filePath("card.img").toStdString();
        {
            // The inner block ends the builder's life before the image is read back and copied
            // below.
            fixture::CardImageBuilder b(img, 0x400001);
            ASSERT_TRUE(b.ok());
            fixture::BuildStandardCard(b, 2);
            std::vector<uint8_t> s(512);
            // Neighbouring bytes differ, and the pattern repeats only after 256 bytes. Byte 40
            // starts as 0x80 + 280 = 0x98 after the cut to eight bits, so the 'U' a test expects
            // there shows as a change.
            for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(0x80 + i * 7);
            b.SetSettings(0, s);
            settings = b.SettingsAddress();
        }
        oldSettings = Bytes(img, settings, 512);
        // The baseline copy is taken before any dialog exists, so whatever differs later was
        // written by the test's clicks.
        ASSERT_TRUE(fixture::SparseCopy(img, img + ".before"));
        const std::string card = img;
        CFormatDlg::TestAccess::SetDriveLister([card] { return std::vector<std::string>{card}; });
    }
    void TearDown() override {
        // The window goes first, while the hook, the lister and the drive roots it was built with
        // are still in place.
        main.reset();
        SetToolMessageHook(nullptr);
        CFormatDlg::TestAccess::SetDriveLister(nullptr);
        platform::SetDriveRoots("", "");
    }
    // The settings-sector bytes that changed, as (offset, value); nothing
    // outside that sector may change.
    std::vector<std::pair<size_t, uint8_t>> Changes() {
        for (uint64_t s : fixture::DifferingSectors(img + ".before", img))
            EXPECT_EQ(s, settings / 512) << "only the settings sector changes";
        // Compares with the bytes SetUp saved, not with the last call, so changes add up over
        // several clicks. A byte rewritten with its old value is not reported.
        const auto now = Bytes(img, settings, 512);
        std::vector<std::pair<size_t, uint8_t>> out;
        for (size_t i = 0; i < now.size(); ++i)
            if (now[i] != oldSettings[i]) out.push_back({i, now[i]});
        return out;
    }
    template <class T>
    static T* Child(QWidget* w, const char* n) {
        // The search reaches nested and hidden children alike, which lets the tests use controls
        // no user sees.
        T* c = w->findChild<T*>(QString::fromLatin1(n));
        EXPECT_NE(c, nullptr) << n;
        return c;
    }
};

using Changed = std::vector<std::pair<size_t, uint8_t>>;

TEST_F(HiddenControls, TimeZoneButtonWritesTheZoneOnly) {
    CFormatDlg box(main.get());
    QComboBox* zone = Child<QComboBox>(&box, "combo1117");
    ASSERT_EQ(zone->count(), 25);
    // The 25 entries run from UTC-12 to UTC+12, so the zone is the index less 12: entry 20 is 8,
    // the 0x08 expected at byte 41.
    EXPECT_EQ(zone->currentIndex(), 20);
    Child<QPushButton>(&box, "button1118")->click();
    EXPECT_EQ(messages, std::vector<uint32_t>{309});
    EXPECT_EQ(Changes(), (Changed{{40, 'U'}, {41, 0x08}}));
    zone->setCurrentIndex(3);  // UTC-9
    messages.clear();
    Child<QPushButton>(&box, "button1118")->click();
    EXPECT_EQ(messages, std::vector<uint32_t>{309});
    // Entry 3 is 3 - 12 = -9, stored as a signed byte: 256 - 9 = 247 = 0xF7. Byte 40 is listed
    // again because the comparison is still with the state before the first click.
    EXPECT_EQ(Changes(), (Changed{{40, 'U'}, {41, 0xF7}}));
}

TEST_F(HiddenControls, DeviceSettingButtonWritesItsBytesOnly) {
    CFormatDlg box(main.get());
    Child<QComboBox>(&box, "combo1097")->setCurrentIndex(0);  // 720P
    Child<QComboBox>(&box, "combo1098")->setCurrentIndex(1);  // 15
    Child<QComboBox>(&box, "combo1026")->setCurrentIndex(1);  // PAL
    Child<QComboBox>(&box, "combo1107")->setCurrentIndex(0);  // mic on
    // The three sliders get different values, so a mix-up among bytes 45 to 47 would show.
    Child<QSlider>(&box, "slider1109")->setValue(5);
    Child<QSlider>(&box, "slider1110")->setValue(20);
    Child<QSlider>(&box, "slider1111")->setValue(1);
    Child<QPushButton>(&box, "button1001")->click();
    EXPECT_EQ(messages, std::vector<uint32_t>{309});
    const auto now = Bytes(img, settings, 512);
    // Stops here when the read failed, since the checks below index into the vector.
    ASSERT_EQ(now.size(), 512u);
    for (size_t i = 32; i <= 38; ++i) EXPECT_EQ(now[i], 0) << i;
    EXPECT_EQ(now[39], 1);
    EXPECT_EQ(now[42], 1);
    EXPECT_EQ(now[43], 0);
    EXPECT_EQ(now[44], 0);
    EXPECT_EQ(now[45], 5);
    EXPECT_EQ(now[46], 20);
    EXPECT_EQ(now[47], 1);
    EXPECT_EQ(now[48], 'U');
    // Bounds the changed offsets on both sides; Changes itself also checks that no other sector
    // differs.
    for (const auto& [at, v] : Changes()) EXPECT_TRUE(at >= 32 && at <= 48) << at;
}

TEST_F(HiddenControls, CardButtonsWithoutADriveLeaveTheCard) {
    CFormatDlg::TestAccess::SetDriveLister([] { return std::vector<std::string>{}; });
    CFormatDlg box(main.get());
    // The time zone and the device settings try the drive the combo holds
    // (none) and say so; the firmware upload first asks for a disk.
    const std::pair<const char*, uint32_t> cases[] = {{"button1118", 314}, {"button1001", 314}, {"button1103", 304}};
    for (const auto& [b, id] : cases) {
        messages.clear();
        Child<QPushButton>(&box, b)->click();
        EXPECT_EQ(messages, std::vector<uint32_t>{id}) << b;
    }
    // An empty result, along with the sector check inside Changes, shows that none of the three
    // buttons wrote to the image.
    EXPECT_TRUE(Changes().empty());
}

TEST_F(HiddenControls, FirmwareUploadAsksFirstAndRefusesABadImage) {
    CFormatDlg box(main.get());
    // No at the question: no file is asked for, nothing written.
    answer = QMessageBox::No;
    Child<QPushButton>(&box, "button1103")->click();
    EXPECT_EQ(messages, std::vector<uint32_t>{311});
    // Yes, then an image of a length no slot takes.
    answer = QMessageBox::Yes;
    messages.clear();
    const QString bad = dir.filePath("bad.bin");
    std::ofstream(bad.toStdString()) << "too short";
    // Queued before the click because the click does not return while the modal file dialog is
    // open; the timer fires inside that dialog's own event loop.
    QTimer::singleShot(0, [&] {
        uitest::PumpUntil([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; });
        // Asks again because the wait can also end without a file dialog.
        if (auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            EXPECT_EQ(fd->objectName(), QStringLiteral("FirmwareFileDialog"));
            fd->selectFile(bad);
            // accept is protected in QFileDialog but public in QDialog; the call is virtual, so
            // the file dialog's own version still runs.
            static_cast<QDialog*>(fd)->accept();
        }
    });
    Child<QPushButton>(&box, "button1124")->click();
    // The question comes first and the refusal after the file was chosen.
    EXPECT_EQ(messages, (std::vector<uint32_t>{311, 313}));
    EXPECT_TRUE(fixture::DifferingSectors(img + ".before", img).empty());
}

TEST_F(HiddenControls, DeviceSettingFileIsWrittenToTheCardRoot) {
    const QString root = dir.filePath("root");
    QDir().mkpath(root);
    // Here the drive is a plain folder instead of the card image, so the written file can be
    // opened by its path.
    CFormatDlg::TestAccess::SetDriveLister([root] { return std::vector<std::string>{root.toStdString()}; });
    CFormatDlg box(main.get());
    Child<QPushButton>(&box, "button1157")->click();
    EXPECT_EQ(messages, std::vector<uint32_t>{309});
    QFile f(root + "/lxr5300.qmt");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    // The name at the end has 11 characters, which leaves 59 - 11 = 48 bytes before it, the size
    // of a device-setting record.
    EXPECT_EQ(all.size(), 59);
    EXPECT_TRUE(all.endsWith("lxr5300.qmt"));
    // The box itself, as the user sees it: the exclamation icon.
    SetToolMessageHook([](uint32_t, const QString&) { return QMessageBox::NoButton; });
    // Starts at a value the box must not have, so a box that never appears fails the checks below.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    QTimer::singleShot(0, [&] {
        uitest::PumpUntil([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; }, 10000);
        if (auto* b = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            icon = b->icon();
            text = b->text();
            // Closes the box, which lets the blocked click below return.
            b->accept();
        }
    });
    Child<QPushButton>(&box, "button1157")->click();
    EXPECT_EQ(text, QStringLiteral("Device setting finished !!"));
    EXPECT_EQ(icon, QMessageBox::Warning);
}

}  // namespace
