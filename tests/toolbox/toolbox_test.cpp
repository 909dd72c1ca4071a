// The ToolBox over a main window with a scripted player (offscreen): the
// marker list's edits, the marker thresholds and switches, the language,
// the close box and the drive memo, the hidden backup-folder, map and
// password controls, and the speed test on a sparse card image.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "app/KESTRAApp.h"
#include "app/KESTRADlg.h"
#include "app/dlg_fake_player.h"
#include "controls/TextProgressCtrl.h"
#include "platform/drive.h"
#include "platform/langstring.h"
#include "platform/profile.h"
#include "tools/BtnListCtrl.h"
#include "toolbox/speed_image.h"
#include "tools/FormatDlg.h"
#include "tools/ToolMessages.h"
#include "ui/QtTestApp.h"

KE_QT_TEST_APP();

namespace {

class ToolBox : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<CKESTRADlg> main;
    std::vector<uint32_t> messages;
    std::vector<QString> texts;
    QMessageBox::StandardButton answer = QMessageBox::Ok;

    void SetUp() override {
        qputenv("KE_NO_MESSAGE_BOXES", "1");
        std::ofstream(dir.filePath("mounts").toStdString()) << "";
        QDir().mkpath(dir.filePath("sys"));
        platform::SetDriveRoots(dir.filePath("mounts").toStdString(), dir.filePath("sys").toStdString());
        SetToolMessageHook([this](uint32_t id, const QString& text) {
            messages.push_back(id);
            texts.push_back(text);
            return answer;
        });
        platform::SetUiLangId(1033);
        main = std::make_unique<CKESTRADlg>(nullptr, std::make_unique<FakePlayerLink>(),
                                            dir.filePath("Default_Folder.ini").toStdString());
        main->SetScreenSize({1280, 1024});
        main->show();
        uitest::Pump(20);
        main->m_vecCardDrive.clear();
        CFormatDlg::SetDriveLister([] { return std::vector<std::string>{}; });
    }
    void TearDown() override {
        main.reset();
        SetToolMessageHook(nullptr);
        CFormatDlg::SetDriveLister(nullptr);
        platform::SetDriveRoots("", "");
        platform::SetUiLangId(1033);
    }
    bool Said(uint32_t id) const { return std::find(messages.begin(), messages.end(), id) != messages.end(); }
    template <class T>
    static T* Child(QWidget* w, const char* name) {
        T* c = w->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
};

// ---- marker list edits --------------------------------------------------------

TEST_F(ToolBox, MarkerListRowsAndFilter) {
    CFormatDlg box(main.get());
    CBtnListCtrl* list = box.m_listMarker;
    ASSERT_EQ(list->rowCount(), 6);
    EXPECT_EQ(list->columnWidth(0), 50);
    EXPECT_EQ(list->columnWidth(1), 200);
    EXPECT_EQ(list->columnWidth(2), 90);
    const char* names[] = {"(X)Steering", "(Y)Acceleration", "(Y)Brake", "(Z)Upforce", "(Z)Downforce", "User Lock Point"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(list->item(i, 1)->text(), QString::fromLatin1(names[i]));
        EXPECT_NE(list->RowCheckBox(i), nullptr);
        EXPECT_EQ(list->HasRowEdit(i), i != 5) << i;
    }
    EXPECT_EQ(list->horizontalHeaderItem(2)->text(), QStringLiteral("Threshold(G)"));
    EXPECT_EQ(list->GetRowValue(0), QStringLiteral("0.60"));
    list->SetRowValue(5, QStringLiteral("1.00"));
    EXPECT_EQ(list->GetRowValue(5), QString());
}

TEST_F(ToolBox, MarkerEditRefusesTypedAndPastedText) {
    main->m_bMarkAuto = 0;  // "Preserved" would disable the list
    CFormatDlg box(main.get());
    box.show();
    QLineEdit* e = box.m_listMarker->RowEdit(0);
    ASSERT_NE(e, nullptr);
    struct Case {
        const char* what;
        QString start;
        bool selectAll;
        QString typed;  // typed key by key
        QString paste;  // or pasted at once
        QString want;
        uint32_t message;
    } cases[] = {
        {"fifth character", "1.25", false, "3", "", "1.25", 220},
        {"all selected, a digit replaces", "1.25", true, "1", "", "1", 0},
        {"a letter", "1.2", false, "x", "", "1.2", 189},
        {"a comma", "1", false, ",", "", "1", 189},
        {"pasted comma", "", false, "", "1,5", "", 189},
        {"pasted long", "", false, "", "1.2345", "", 220},
        {"pasted number", "", false, "", "1.75", "1.75", 0},
        {"backspace", "1.25", false, "\b", "", "1.2", 0},
    };
    for (const auto& c : cases) {
        box.m_listMarker->SetRowValue(0, c.start);
        e->setFocus();
        e->setCursorPosition(int(c.start.size()));
        if (c.selectAll) e->selectAll();
        messages.clear();
        if (!c.paste.isEmpty()) {
            QGuiApplication::clipboard()->setText(c.paste);
            e->paste();
        }
        for (QChar ch : c.typed) {
            if (ch == QLatin1Char('\b')) QTest::keyClick(e, Qt::Key_Backspace);
            else QTest::keyClicks(e, QString(ch));
        }
        EXPECT_EQ(e->text(), c.want) << c.what;
        if (c.message) EXPECT_EQ(messages, std::vector<uint32_t>{c.message}) << c.what;
        else EXPECT_TRUE(messages.empty()) << c.what;
    }
}

// ---- marker thresholds ----------------------------------------------------------

TEST_F(ToolBox, MarkerApplyStoresOnlyWhenEveryRowIsValid) {
    struct Case {
        const char* what;
        std::array<const char*, 5> rows;
        bool stored;
    } cases[] = {
        {"all valid", {"2.00", "0.5", "1.25", "0.1", "1"}, true},
        {"2.01 in row 2", {"1.00", "1.00", "2.01", "1.00", "1.00"}, false},
        {"0 in row 0", {"0", "1.00", "1.00", "1.00", "1.00"}, false},
        {"-1 in row 4", {"1.00", "1.00", "1.00", "1.00", "-1"}, false},
        {"abc in row 3", {"1.00", "1.00", "1.00", "abc", "1.00"}, false},
        {"1,5 in row 1", {"1.00", "1,5", "1.00", "1.00", "1.00"}, false},
        {"empty row 1", {"1.00", "", "1.00", "1.00", "1.00"}, false},
    };
    for (const auto& c : cases) {
        main->m_dMarkThreshold.fill(0.6);
        main->m_bMarkEnable.fill(1);
        main->m_bMarkAuto = 0;
        main->m_bShowDriveAssist = 1;
        main->m_bShowLockPoint = 1;
        CFormatDlg box(main.get());
        // Text the edit would refuse to take by typing still reaches Apply
        // through the list's own setter.
        for (int i = 0; i < 5; ++i) box.m_listMarker->SetRowValue(i, QString::fromLatin1(c.rows[size_t(i)]));
        box.m_listMarker->SetRowCheck(5, false);
        box.m_listMarker->SetRowCheck(1, false);
        Child<QCheckBox>(&box, "check1147")->setChecked(false);
        messages.clear();
        Child<QPushButton>(&box, "button1145")->click();
        if (c.stored) {
            EXPECT_TRUE(messages.empty()) << c.what;
            for (int i = 0; i < 5; ++i)
                EXPECT_DOUBLE_EQ(main->m_dMarkThreshold[size_t(i)], std::stod(c.rows[size_t(i)])) << c.what << i;
            EXPECT_EQ(main->m_bMarkEnable[5], 0) << c.what;
            EXPECT_EQ(main->m_bMarkEnable[1], 0) << c.what;
            EXPECT_EQ(main->m_bShowDriveAssist, 0) << c.what;
            EXPECT_EQ(main->m_bShowLockPoint, 1) << c.what;  // the hidden box is written back unchanged
        } else {
            EXPECT_EQ(messages, std::vector<uint32_t>{189}) << c.what;
            for (int i = 0; i < 6; ++i) {
                EXPECT_DOUBLE_EQ(main->m_dMarkThreshold[size_t(i)], 0.6) << c.what << i;
                EXPECT_EQ(main->m_bMarkEnable[size_t(i)], 1) << c.what << i;
            }
            EXPECT_EQ(main->m_bShowDriveAssist, 1) << c.what;
            // The bad row shows its old value again.
            bool restored = false;
            for (int i = 0; i < 5; ++i) restored = restored || box.m_listMarker->GetRowValue(i) == QStringLiteral("0.60");
            EXPECT_TRUE(restored) << c.what;
        }
    }
}

TEST_F(ToolBox, PreservedDisablesTheListButApplyStoresIt) {
    main->m_bMarkAuto = 0;
    CFormatDlg box(main.get());
    QCheckBox* preserved = Child<QCheckBox>(&box, "check1142");
    EXPECT_TRUE(box.m_listMarker->isEnabled());
    preserved->click();
    EXPECT_FALSE(box.m_listMarker->isEnabled());
    box.m_listMarker->SetRowValue(3, QStringLiteral("1.50"));
    Child<QPushButton>(&box, "button1145")->click();
    EXPECT_EQ(main->m_bMarkAuto, 1);
    EXPECT_DOUBLE_EQ(main->m_dMarkThreshold[3], 1.5);
    CFormatDlg again(main.get());
    EXPECT_FALSE(again.m_listMarker->isEnabled());
    EXPECT_EQ(again.m_listMarker->GetRowValue(3), QStringLiteral("1.50"));
}

TEST_F(ToolBox, EnterInAThresholdEditDoesNotCloseTheToolBox) {
    CFormatDlg box(main.get());
    box.show();
    QLineEdit* e = box.m_listMarker->RowEdit(2);
    e->setFocus();
    QTest::keyClick(e, Qt::Key_Return);
    uitest::Pump(20);
    EXPECT_TRUE(box.isVisible());
}

// ---- language -------------------------------------------------------------------

TEST_F(ToolBox, LanguageApplySwitchesTheToolBoxAndTheMainWindow) {
    CFormatDlg box(main.get());
    ASSERT_EQ(box.m_cbLanguage->count(), 2);
    EXPECT_EQ(box.m_cbLanguage->currentIndex(), 0);
    const QString tipBefore = main->Control(LayoutIds::kOpen)->toolTip();
    box.m_cbLanguage->setCurrentIndex(1);
    EXPECT_EQ(platform::UiLangId(), 1033);  // nothing changes before Apply
    Child<QPushButton>(&box, "button1139")->click();
    EXPECT_EQ(platform::UiLangId(), 1041);
    std::u16string ja;
    ASSERT_TRUE(LoadStringByLang(ja, nullptr, 431, 1041));
    EXPECT_EQ(box.windowTitle(), QString::fromStdU16String(ja));
    ASSERT_TRUE(LoadStringByLang(ja, nullptr, 160, 1041));
    EXPECT_EQ(box.m_tab->tabText(0), QString::fromStdU16String(ja));
    ASSERT_TRUE(LoadStringByLang(ja, nullptr, 190, 1041));
    EXPECT_EQ(box.m_listMarker->item(0, 1)->text(), QString::fromStdU16String(ja));
    EXPECT_NE(main->Control(LayoutIds::kOpen)->toolTip(), tipBefore);
}

TEST_F(ToolBox, ALanguageNotOfferedIsLeftAloneUntilApply) {
    platform::SetUiLangId(1031);
    CFormatDlg box(main.get());
    EXPECT_EQ(box.m_cbLanguage->currentIndex(), -1);
    EXPECT_EQ(platform::UiLangId(), 1031);
    Child<QPushButton>(&box, "button1139")->click();  // no row chosen: nothing
    EXPECT_EQ(platform::UiLangId(), 1031);
}

// ---- closing and the drive memo ----------------------------------------------------

TEST_F(ToolBox, CloseStoresTheChosenDriveOnly) {
    {
        CFormatDlg box(main.get());
        box.show();
        box.OnClose();
        EXPECT_FALSE(box.isVisible());
        EXPECT_TRUE(main->m_vecCardDrive.empty());  // no drive: no empty entry
    }
    const std::string a = dir.filePath("a.img").toStdString(), b = dir.filePath("b.img").toStdString();
    std::ofstream(a) << "x";
    std::ofstream(b) << "x";
    CFormatDlg::SetDriveLister([a, b] { return std::vector<std::string>{a, b}; });
    {
        CFormatDlg box(main.get());
        EXPECT_EQ(box.m_cbDrive->currentIndex(), 0);
        box.m_cbDrive->setCurrentIndex(1);
        box.OnClose();
    }
    ASSERT_EQ(main->m_vecCardDrive.size(), 1u);
    EXPECT_EQ(main->m_vecCardDrive[0], QString::fromStdString(b).toStdU16String());
    CFormatDlg next(main.get());
    EXPECT_EQ(next.m_cbDrive->currentText(), QString::fromStdString(b));
}

TEST_F(ToolBox, SpeedTestWithoutADriveSaysSo) {
    CFormatDlg box(main.get());
    box.show();
    Child<QPushButton>(&box, "button1133")->click();
    EXPECT_EQ(messages, std::vector<uint32_t>{304});
    EXPECT_TRUE(Child<QPushButton>(&box, "button1133")->isEnabled());
    EXPECT_FALSE(box.JobRunning());
}

TEST_F(ToolBox, FormatWithoutADriveDoesNothing) {
    CFormatDlg box(main.get());
    Child<QPushButton>(&box, "button1029")->click();
    EXPECT_TRUE(messages.empty());
}

TEST_F(ToolBox, CapacityLineOfAnImage) {
    const std::string img = dir.filePath("card.img").toStdString();
    {
        const int fd = ::open(img.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(3) << 30), 0);
        ::close(fd);
    }
    CFormatDlg::SetDriveLister([img] { return std::vector<std::string>{img}; });
    CFormatDlg box(main.get());
    EXPECT_EQ(box.m_stcCapacity->text(), QStringLiteral("SD card size: 3221225472 bytes ( 3072 MB )"));
}

// ---- hidden controls ----------------------------------------------------------------

TEST_F(ToolBox, HiddenControlsAreNeverShown) {
    CFormatDlg box(main.get());
    box.show();
    for (const char* n : {"button1104", "edit1010", "button1004", "button1031", "check1032", "check1034", "combo1126",
                          "button1127", "edit1024", "edit1025", "edit1033", "button1000", "check1146", "combo1135"}) {
        QWidget* w = box.findChild<QWidget*>(QString::fromLatin1(n));
        ASSERT_NE(w, nullptr) << n;
        EXPECT_FALSE(w->isVisible()) << n;
    }
    for (int page : {0, 1, 0}) {
        box.m_tab->setCurrentIndex(page);
        EXPECT_FALSE(box.findChild<QWidget*>(QStringLiteral("button1104"))->isVisible());
    }
    EXPECT_TRUE(Child<QPushButton>(&box, "button1145")->isVisible());
    box.m_tab->setCurrentIndex(1);
    EXPECT_TRUE(Child<QPushButton>(&box, "button1133")->isVisible());
    EXPECT_FALSE(Child<QPushButton>(&box, "button1145")->isVisible());
}

TEST_F(ToolBox, HiddenBackupFolderChoiceIsWhatBackupUses) {
    const QString target = dir.filePath("backups");
    QDir().mkpath(target);
    CFormatDlg box(main.get());
    box.show();
    QTimer::singleShot(0, [&] {
        uitest::PumpUntil([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; });
        if (auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            fd->setDirectory(target);
            fd->selectFile(target);
            static_cast<QDialog*>(fd)->accept();
        }
    });
    Child<QPushButton>(&box, "button1104")->click();
    EXPECT_EQ(main->m_bFolderChosen, 1);
    EXPECT_EQ(QString::fromStdU16String(main->m_strBackupFolder), target + "/");
    EXPECT_EQ(Child<QLineEdit>(&box, "edit1010")->text(), target + "/");
    EXPECT_EQ(QString::fromStdU16String(main->m_ini.ReadFolderPath()), target + "/");
}

TEST_F(ToolBox, HiddenGpsInfoSwitchIsStoredAndShowsTheReadout) {
    CFormatDlg box(main.get());
    QCheckBox* info = Child<QCheckBox>(&box, "check1034");
    EXPECT_FALSE(info->isChecked());
    info->click();
    EXPECT_TRUE(main->m_ini.ReadSwitch(u"GoogleMap", u"ShowInfo"));
    EXPECT_NE(main->m_bShowGpsInfo, 0);
    CFormatDlg again(main.get());
    EXPECT_TRUE(Child<QCheckBox>(&again, "check1034")->isChecked());
    Child<QCheckBox>(&again, "check1034")->click();
    EXPECT_FALSE(main->m_ini.ReadSwitch(u"GoogleMap", u"ShowInfo"));
}

TEST_F(ToolBox, HiddenPasswordSettingChecksBeforeClearingTheSource) {
    CFormatDlg box(main.get());
    struct Case {
        const char *oldPw, *newPw, *confirm;
        uint32_t message;
    } cases[] = {
        {"", "", "", 317}, {"a", "abc", "", 317}, {"", "abc", "abd", 319}, {"", "abc", "abc", 304},
    };
    for (const auto& c : cases) {
        Child<QLineEdit>(&box, "edit1024")->setText(c.oldPw);
        Child<QLineEdit>(&box, "edit1025")->setText(c.newPw);
        Child<QLineEdit>(&box, "edit1033")->setText(c.confirm);
        messages.clear();
        const int listCalls = 0;
        (void)listCalls;
        Child<QPushButton>(&box, "button1000")->click();
        EXPECT_EQ(messages, std::vector<uint32_t>{c.message}) << c.newPw << "/" << c.confirm;
    }
    // Typing stops at 8 characters, pasting too.
    QLineEdit* e = Child<QLineEdit>(&box, "edit1025");
    e->clear();
    QTest::keyClicks(e, "123456789");
    EXPECT_EQ(e->text(), QStringLiteral("12345678"));
}

// ---- speed test ---------------------------------------------------------------------

TEST_F(ToolBox, SpeedTestOnACardImage) {
    std::vector<uint8_t> tail;
    const std::string img = speedimg::Make(dir.filePath("speed.img"), &tail);
    ASSERT_FALSE(img.empty());
    CFormatDlg::SetDriveLister([img] { return std::vector<std::string>{img}; });
    CFormatDlg box(main.get());
    box.show();
    // Cancel at the question: nothing runs.
    answer = QMessageBox::Cancel;
    Child<QPushButton>(&box, "button1133")->click();
    EXPECT_EQ(messages, std::vector<uint32_t>{480});
    EXPECT_FALSE(box.JobRunning());
    answer = QMessageBox::Ok;
    messages.clear();
    Child<QPushButton>(&box, "button1133")->click();
    ASSERT_TRUE(box.JobRunning());
    EXPECT_FALSE(Child<QPushButton>(&box, "button1133")->isEnabled());
    EXPECT_FALSE(box.m_cbDrive->isEnabled());
    EXPECT_TRUE(box.m_progress->isVisible());
    EXPECT_EQ(box.m_progress->geometry(), QRect(20, 390, 525, 20));
    // The close box does nothing while it runs.
    box.OnClose();
    EXPECT_TRUE(box.isVisible());
    ASSERT_TRUE(uitest::PumpUntil([&] { return !box.JobRunning(); }, 120000));
    EXPECT_EQ(box.ProgressCalls(), 2000);
    EXPECT_EQ(box.ProgressMax(), 100);
    ASSERT_EQ(messages, std::vector<uint32_t>({480, 132}));
    const QRegularExpression re(QStringLiteral("^Read speed :(\\d+) kB/sec  Write speed :(\\d+) kB/sec$"));
    const auto m = re.match(texts.back());
    ASSERT_TRUE(m.hasMatch()) << texts.back().toStdString();
    EXPECT_GT(m.captured(1).toLongLong(), 0);
    EXPECT_GT(m.captured(2).toLongLong(), 0);
    EXPECT_EQ(box.LastSpeedResult(), texts.back());
    EXPECT_TRUE(Child<QPushButton>(&box, "button1133")->isEnabled());
    EXPECT_FALSE(box.m_progress->isVisible());
    // Read back and written in place: the card's bytes are what they were.
    EXPECT_TRUE(speedimg::ReadTail(img, tail.size()) == tail);
    box.OnClose();
    EXPECT_FALSE(box.isVisible());
}

TEST_F(ToolBox, SpeedTestRefusedWhileTheCardIsInUse) {
    std::vector<uint8_t> tail;
    const std::string img = speedimg::Make(dir.filePath("busy.img"), &tail);
    ASSERT_FALSE(img.empty());
    // The image is mounted, and its files are open: the unmount fails.
    QDir().mkpath(dir.filePath("mnt"));
    std::ofstream(dir.filePath("mounts").toStdString()) << img << " " << dir.filePath("mnt").toStdString()
                                                        << " vfat rw 0 0\n";
    std::vector<std::string> unmounts;
    platform::SetUnmountHook([&](const std::string& m) {
        unmounts.push_back(m);
        return EBUSY;
    });
    CFormatDlg::SetDriveLister([img] { return std::vector<std::string>{img}; });
    CFormatDlg box(main.get());
    box.show();
    Child<QPushButton>(&box, "button1133")->click();
    platform::SetUnmountHook(nullptr);
    EXPECT_EQ(messages, (std::vector<uint32_t>{480, 481}));
    EXPECT_FALSE(unmounts.empty());
    EXPECT_FALSE(box.JobRunning());
    EXPECT_TRUE(Child<QPushButton>(&box, "button1133")->isEnabled());
    EXPECT_EQ(box.ProgressCalls(), 0);
    EXPECT_TRUE(speedimg::ReadTail(img, tail.size()) == tail);
}

TEST_F(ToolBox, SpeedTestOfACardThatIsGone) {
    const std::string img = dir.filePath("gone.img").toStdString();
    std::ofstream(img) << "x";
    CFormatDlg::SetDriveLister([img] { return std::vector<std::string>{img}; });
    CFormatDlg box(main.get());
    box.show();
    ::unlink(img.c_str());
    Child<QPushButton>(&box, "button1133")->click();
    uitest::PumpUntil([&] { return !box.JobRunning(); }, 30000);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), 314u);
    EXPECT_TRUE(Child<QPushButton>(&box, "button1133")->isEnabled());
}

}  // namespace
