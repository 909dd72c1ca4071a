// The backup dialog over a main window with a scripted player (offscreen):
// its texts by mode, the size line, and, for patterns of checked rows in
// each mode, the job items it hands over (exactly the chosen recordings),
// the kept index, and what a real backup copy and a real delete leave on
// disk.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <fstream>

#include "app/dlg_test_access.h"
#include "app/KESTRADlg.h"
#include "app/dlg_fake_player.h"
#include "app/ListImages.h"
#include "controls/ColorListCtrl.h"
#include "controls/VxSkinDialog.h"
#include "platform/drive.h"
#include "tools/BackUpDlg.h"
#include "tools/PwdDlg.h"
#include "tools/ToolMessages.h"
#include "ui/QtTestApp.h"

KE_QT_TEST_APP();

namespace {

class JobPlayer : public FakePlayerLink {
public:
    std::vector<JobGroupItem> unlocked, kml, repaired;
    bool RepairByGroup(const JobGroupItem* items, int n) override {
        repaired.assign(items, items + n);
        return true;
    }
    bool UnlockByGroup(const JobGroupItem* items, int n) override {
        unlocked.assign(items, items + n);
        return true;
    }
    bool ExportKmlByGroup(const JobGroupItem* items, int n) override {
        kml.assign(items, items + n);
        return true;
    }
};

struct Item {
    int first, count;
    bool operator==(const Item& o) const { return first == o.first && count == o.count; }
};
std::ostream& operator<<(std::ostream& os, const Item& i) { return os << "{" << i.first << "," << i.count << "}"; }
std::vector<Item> Items(const std::vector<JobGroupItem>& v) {
    std::vector<Item> out;
    for (const auto& i : v) out.push_back({i.firstIndex, i.count});
    return out;
}

class BackupDialog : public ::testing::Test {
protected:
    QTemporaryDir dir;
    JobPlayer* fake = nullptr;
    std::unique_ptr<CKESTRADlg> main;
    std::vector<uint32_t> messages;
    QMessageBox::StandardButton answer = QMessageBox::Ok;

    void SetUp() override {
        qputenv("KE_NO_MESSAGE_BOXES", "1");
        qputenv("XDG_DATA_HOME", dir.filePath("xdg").toUtf8());
        std::ofstream(dir.filePath("mounts").toStdString()) << "";
        QDir().mkpath(dir.filePath("sys"));
        platform::SetDriveRoots(dir.filePath("mounts").toStdString(), dir.filePath("sys").toStdString());
        SetToolMessageHook([this](uint32_t id, const QString&) {
            messages.push_back(id);
            return answer;
        });
        auto link = std::make_unique<JobPlayer>();
        fake = link.get();
        main = std::make_unique<CKESTRADlg>(nullptr, std::move(link), dir.filePath("Default_Folder.ini").toStdString());
        DlgTest::SetScreenSize(*main, {1280, 1024});
        main->show();
        uitest::Pump(20);
    }
    void TearDown() override {
        main.reset();
        SetToolMessageHook(nullptr);
        platform::SetDriveRoots("", "");
    }
    // Recordings one minute apart with the given lock flags, real files.
    QString Folder(const QString& name, const std::vector<uint8_t>& flags) {
        QDir().mkpath(dir.filePath(name));
        for (size_t i = 0; i < flags.size(); ++i) {
            const QString p = dir.filePath(name + QString("/REC%1.MOV").arg(i));
            std::ofstream(p.toStdString()) << "recording " << i;
            fake->all.push_back(
                FakePlayerLink::Make(p.toStdU16String(), 2024, 5, 1, 10, int(i), 0, 30, 300, flags[i], 0, 0, 1, uint16_t(10 + i)));
        }
        return dir.filePath(name);
    }
    void Open(const std::vector<uint8_t>& flags) {
        ASSERT_EQ(main->OpenFolder(Folder("100MEDIA", flags)), 1);
        if (main->m_nListSel < 0) main->m_nListSel = 0;
        ASSERT_EQ(main->m_nFileLast, int(flags.size()) - 1);
    }
    // Runs the dialog in the mode the flags say; act works on it while it
    // is shown (it has ended when act returns unless it says otherwise).
    void Run(const std::function<void(CBackUpDlg*)>& act) {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            uitest::PumpUntil([] { return qobject_cast<CBackUpDlg*>(QApplication::activeModalWidget()) != nullptr; }, 5000);
            if (auto* d = qobject_cast<CBackUpDlg*>(QApplication::activeModalWidget())) {
                seen = true;
                act(d);
                if (d->isVisible()) d->reject();
            }
        });
        RunBackupDialog(*main);
        EXPECT_TRUE(seen);
    }
    static void Check(CBackUpDlg* d, const std::vector<int>& rows) {
        for (int r : rows) d->SetRowChecked(r, true);
    }
};

TEST_F(BackupDialog, TextsAndRowsByMode) {
    Open({0, 2, 0, 8, 0});
    struct Case {
        const char* what;
        uint8_t* flag;
        QString caption, button, select, size;
        int rows;
        bool sizeShown;
    } cases[] = {
        {"backup", nullptr, "BackUp", "SaveFile", "Select All", "0   MB", 5, true},
        {"delete", &main->m_bDeleteMode, "Delete", "Delete", "Select all", "0   MB", 5, true},
        {"unlock", &main->m_bUnlockMode, "UnLock", "UnLock", "Select All", "0   MB", 2, true},
        {"kml", &main->m_bKmlMode, "Output KML", "Output KML", "Select All", "0   MB", 5, false},
    };
    for (const auto& c : cases) {
        if (c.flag) *c.flag = 1;
        Run([&](CBackUpDlg* d) {
            EXPECT_EQ(d->windowTitle(), c.caption) << c.what;
            EXPECT_EQ(d->m_btnSave->text(), c.button) << c.what;
            EXPECT_EQ(d->m_chkSelectAll->text(), c.select) << c.what;
            EXPECT_EQ(d->m_stcSize->text(), c.size) << c.what;
            EXPECT_EQ(d->m_stcSize->isVisibleTo(d), c.sizeShown) << c.what;
            EXPECT_EQ(d->m_listRec->rowCount(), c.rows) << c.what;
            EXPECT_EQ(d->m_listRec->horizontalHeaderItem(0)->text(), QStringLiteral("Start Time")) << c.what;
            EXPECT_EQ(d->m_listRec->item(0, 0)->text().size(), 8) << c.what;  // "%H:%M:%S"
        });
        // Ended without a job: the mode is gone again.
        EXPECT_EQ(main->m_bDeleteMode + main->m_bUnlockMode + main->m_bKmlMode, 0) << c.what;
    }
}

TEST_F(BackupDialog, SizeLine) {
    Open({0, 0, 0});
    Run([&](CBackUpDlg* d) {
        Check(d, {0, 2});
        EXPECT_EQ(d->m_stcSize->text(), QStringLiteral("22  MB"));  // 10 + 12 MiB
        d->SetRowChecked(0, false);
        d->SetRowChecked(2, false);
        EXPECT_EQ(d->m_stcSize->text(), QStringLiteral("?   MB"));
        d->m_chkSelectAll->click();
        EXPECT_EQ(d->m_stcSize->text(), QStringLiteral("33  MB"));
        EXPECT_EQ(d->m_bSelectAll, 1);
        d->SetRowChecked(1, false);
        EXPECT_FALSE(d->m_chkSelectAll->isChecked());
        EXPECT_EQ(d->m_bSelectAll, 0);
    });
}

TEST_F(BackupDialog, NoFileListRowEndsTheDialog) {
    Open({0, 0});
    main->m_nListSel = -1;
    main->m_bUnlockMode = 1;
    CBackupModeFlags flags(*main);
    {
        CBackUpDlg d(main.get(), flags);
        EXPECT_TRUE(d.EndedAtStart());
        EXPECT_EQ(d.DoModal(), QDialog::Accepted);
    }
    EXPECT_EQ(messages, std::vector<uint32_t>{303});
    EXPECT_EQ(main->m_bUnlockMode, 0);
}

// The GPS-log mode: radio 1138 of the KML dialog sets the main window's
// KML byte to the log's value and shows the log days; 1137 goes back to the
// recordings and the tracks' KML.
TEST_F(BackupDialog, GpsLogRadioSetsTheGpsLogMode) {
    Open({0, 0, 0});
    main->m_bKmlMode = 1;
    Run([&](CBackUpDlg* d) {
        EXPECT_EQ(d->m_mode, BackupMode::Kml);
        auto* gpsLog = qobject_cast<QRadioButton*>(d->Control(1138));
        auto* video = qobject_cast<QRadioButton*>(d->Control(1137));
        ASSERT_NE(gpsLog, nullptr);
        ASSERT_NE(video, nullptr);
        gpsLog->setChecked(true);
        EXPECT_EQ(main->m_bKmlMode, kKmlModeGpsLog);
        EXPECT_EQ(d->m_mode, BackupMode::GpsLogKml);
        EXPECT_TRUE(d->m_listGpsLog->isVisibleTo(d));
        EXPECT_FALSE(d->m_listRec->isVisibleTo(d));
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Output KML"));
        video->setChecked(true);
        EXPECT_EQ(main->m_bKmlMode, kKmlModeTracks);
        EXPECT_EQ(d->m_mode, BackupMode::Kml);
        EXPECT_TRUE(d->m_listRec->isVisibleTo(d));
        EXPECT_FALSE(d->m_listGpsLog->isVisibleTo(d));
        EXPECT_EQ(d->m_listRec->rowCount(), 3);
        gpsLog->setChecked(true);
        // No day checked (no card log here): Save ends the dialog without a job.
        d->m_btnSave->click();
    });
    EXPECT_EQ(main->m_bKmlMode, kKmlModeOff);
}

// Checked-row patterns in the modes whose job the scripted player takes.
TEST_F(BackupDialog, UnlockAndKmlItemsAreExactlyTheChosenRecordings) {
    // Records 1, 3, 6, 7 locked: the unlock list shows them as rows 0..3.
    const std::vector<uint8_t> flags{0, 2, 0, 8, 0, 0, 2, 2, 0};
    Open(flags);
    struct Case {
        const char* what;
        bool unlock;
        std::vector<int> rows;
        std::vector<Item> want;
    } cases[] = {
        {"unlock adjacent rows, records 1 and 3", true, {0, 1}, {{1, 1}, {3, 1}}},
        {"unlock rows of records 6 and 7", true, {2, 3}, {{6, 2}}},
        {"unlock all", true, {0, 1, 2, 3}, {{1, 1}, {3, 1}, {6, 2}}},
        {"kml rows 1 2 3 and 5", false, {1, 2, 3, 5}, {{1, 3}, {5, 1}}},
        {"kml first and last", false, {0, 8}, {{0, 1}, {8, 1}}},
        {"kml all", false, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {{0, 9}}},
    };
    // The window's own KML writer is replaced by a recorder of its items.
    DlgTest::StartKmlExport(*main) = [this](const JobGroupItem* items, int n) {
        fake->kml.assign(items, items + n);
        return true;
    };
    for (const auto& c : cases) {
        fake->unlocked.clear();
        fake->kml.clear();
        (c.unlock ? main->m_bUnlockMode : main->m_bKmlMode) = 1;
        main->m_nKeepFileIndex = 4;
        Run([&](CBackUpDlg* d) {
            Check(d, c.rows);
            d->m_btnSave->click();
        });
        EXPECT_EQ(Items(c.unlock ? fake->unlocked : fake->kml), c.want) << c.what;
        EXPECT_EQ(main->m_nKeepFileIndex, 4) << c.what;  // only a delete moves it
        // Output names from the first record's start time.
        const auto& items = c.unlock ? fake->unlocked : fake->kml;
        if (!items.empty()) {
            char want[32];
            std::snprintf(want, sizeof want, "20240501_10%02d00", c.want[0].first);
            EXPECT_TRUE(QString::fromStdU16String(JobOutputPath(items[0])).endsWith(QString::fromLatin1(want)))
                << c.what << " " << QString::fromStdU16String(JobOutputPath(items[0])).toStdString();
        }
        main->OnJobDone(platform::Message{});
        main->m_bUnlockMode = main->m_bKmlMode = 0;
        main->OpenFolder(dir.filePath("100MEDIA"));
        if (main->m_nListSel < 0) main->m_nListSel = 0;
    }
}

TEST_F(BackupDialog, NothingCheckedStartsNoJob) {
    Open({2, 2});
    main->m_bUnlockMode = 1;
    Run([&](CBackUpDlg* d) { d->m_btnSave->click(); });
    EXPECT_TRUE(fake->unlocked.empty());
    EXPECT_EQ(main->m_bUnlockMode, 0);
    EXPECT_EQ(main->m_nJobActive, 0);
}

TEST_F(BackupDialog, BackupCopiesExactlyTheTwoChosenRecordings) {
    Open({0, 0, 0, 0});
    const QString target = dir.filePath("backup");
    QDir().mkpath(target);
    main->m_strBackupFolder = (target + "/").toStdU16String();
    // The nested password question: plain copies.
    QTimer* pwd = new QTimer;
    QObject::connect(pwd, &QTimer::timeout, [pwd] {
        if (auto* p = qobject_cast<CPwdDlg*>(QApplication::activeModalWidget())) {
            p->OnNo();
            pwd->stop();
        }
    });
    pwd->start(20);
    Run([&](CBackUpDlg* d) {
        Check(d, {0, 2});
        d->m_btnSave->click();
    });
    delete pwd;
    ASSERT_TRUE(uitest::PumpUntil([&] { return main->m_nJobActive == 0 && main->m_bJobRunning == 0; }, 20000));
    QDir out(target + "/100MEDIA");
    EXPECT_EQ(out.entryList(QDir::Files, QDir::Name), QStringList({"REC0.MOV", "REC2.MOV"}));
}

TEST_F(BackupDialog, DeleteRemovesTheChosenRecordingsAndAsksForLockedOnes) {
    Open({0, 2, 0, 0});
    // Cancel at the locked-files question: nothing goes.
    answer = QMessageBox::Cancel;
    main->m_bDeleteMode = 1;
    Run([&](CBackUpDlg* d) {
        Check(d, {1, 3});
        d->m_btnSave->click();
        EXPECT_TRUE(d->isVisible());
    });
    EXPECT_EQ(messages, std::vector<uint32_t>{354});
    EXPECT_EQ(QDir(dir.filePath("100MEDIA")).entryList(QDir::Files).size(), 4);
    EXPECT_EQ(main->m_bDeleteMode, 0);

    answer = QMessageBox::Ok;
    main->m_bDeleteMode = 1;
    main->m_nKeepFileIndex = 3;
    Run([&](CBackUpDlg* d) {
        Check(d, {1, 3});
        d->m_btnSave->click();
    });
    // Records 1 and 3 are at most the kept index 3: it moves back by two.
    ASSERT_TRUE(uitest::PumpUntil([&] { return main->m_nJobActive == 0 && main->m_bJobRunning == 0; }, 20000));
    EXPECT_EQ(QDir(dir.filePath("100MEDIA")).entryList(QDir::Files, QDir::Name), QStringList({"REC0.MOV", "REC2.MOV"}));
    std::string lastSelect;
    for (const auto& c : fake->calls)
        if (c.rfind("SelectFile ", 0) == 0) lastSelect = c;
    EXPECT_EQ(lastSelect, "SelectFile 1");
}

// The lock state by the images of the main lists, and the dialog's own
// hidden controls as the template leaves them.
TEST_F(BackupDialog, LockImagesAndHiddenControls) {
    Open({0, 2, 8, 0});
    auto pixels = [](const QIcon& i) { return i.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32); };
    Run([&](CBackUpDlg* d) {
        EXPECT_NE(dynamic_cast<CVxSkinDialog*>(d), nullptr);
        EXPECT_FALSE(d->HasBackground());  // no skin: the plain look
        for (int r = 0; r < 4; ++r) {
            const bool locked = r == 1 || r == 2;
            EXPECT_EQ(pixels(d->m_listRec->item(r, 0)->icon()), pixels(ListImage(locked ? 1 : 0))) << r;
            EXPECT_EQ(d->m_listRec->item(r, 2)->text(), QString::number(r)) << "the record index";
        }
        EXPECT_NE(pixels(ListImage(0)), pixels(ListImage(1)));
        // The channel choice: "Channel 1+2" checked, all four hidden.
        auto* both = qobject_cast<QRadioButton*>(d->Control(1130));
        ASSERT_NE(both, nullptr);
        EXPECT_TRUE(both->isChecked());
        EXPECT_EQ(both->text(), QStringLiteral("Channel 1+2"));
        for (int id : {1094, 1129, 1130, 1131, 1137, 1138, 1010, 1056, 1059, 1061, 1049, 1005, 1073, 1009, 1022})
            EXPECT_FALSE(d->Control(id)->isVisible()) << id;
        // The file type enables its button for anything but the first entry.
        EXPECT_FALSE(d->Control(1005)->isEnabled());
        d->m_cbFileType->setCurrentIndex(1);
        EXPECT_TRUE(d->Control(1005)->isEnabled());
        d->m_cbFileType->setCurrentIndex(0);
        EXPECT_FALSE(d->Control(1005)->isEnabled());
        // The button's other two names.
        d->SetStopLabel(1);
        EXPECT_EQ(d->m_btnSave->text(), QStringLiteral("Stop"));
        EXPECT_EQ(d->m_nStopLabel, 1);
        d->SetStopLabel(0);
        EXPECT_EQ(d->m_btnSave->text(), QStringLiteral("Backup"));
    });
}

// Repair (the ToolBox's hidden button): one item per chosen locked record,
// which it names twice.
TEST_F(BackupDialog, RepairItemsNameTheirRecordTwice) {
    Open({0, 2, 0, 8, 2});
    main->m_bRepairMode = 1;
    Run([&](CBackUpDlg* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Repair"));
        Check(d, {0, 1, 3, 4});
        EXPECT_EQ(d->m_stcSize->text(), QStringLiteral("?   MB"));
        d->m_btnSave->click();
    });
    main->m_bRepairMode = 0;
    ASSERT_EQ(Items(fake->repaired), (std::vector<Item>{{1, 1}, {3, 1}, {4, 1}}));
    for (const JobGroupItem& i : fake->repaired) EXPECT_EQ(int(i.reserved), i.firstIndex);
}

}  // namespace
