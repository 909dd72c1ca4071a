// The backup folder check before a backup or KML job: the kept folder, a
// folder that is gone, a choice made or cancelled.
#include <QDir>

#include "app/dlg_test_access.h"
#include "dialog_fixture.h"
#include "platform/profile.h"

namespace {

TEST_F(Dialog, BackupFolderCheck) {
    struct Case {
        const char* what;
        const char* stored;  // [FolderPath] Path: "kept", "gone" or ""
        bool choose;         // the user picks a folder when asked
        bool result;
        std::vector<int> messages;
        const char* folder;  // the backup folder after it: "kept", "chosen" or ""
    };
    const Case cases[] = {
        {"a kept folder is taken as it is", "kept", false, true, {}, "kept"},
        {"a folder that is gone: the user picks another", "gone", true, true, {326}, "chosen"},
        {"a folder that is gone and the choice cancelled", "gone", false, false, {326, 327}, "gone"},
        {"no folder and the choice cancelled", "", false, false, {326, 327}, ""},
        {"no folder: the user picks one", "", true, true, {326}, "chosen"},
    };
    const QString kept = dir.filePath("backup-kept/"), chosen = dir.filePath("backup-chosen/"),
                  gone = dir.filePath("backup-gone/");
    QDir().mkpath(kept);
    QDir().mkpath(chosen);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string ini = dir.filePath("Default_Folder.ini").toStdString();
        QFile::remove(QString::fromStdString(ini));
        Start();
        Show();
        const QString stored = std::string(c.stored) == "kept" ? kept : std::string(c.stored) == "gone" ? gone : QString();
        ASSERT_TRUE(dlg->m_ini.WriteFolderPath(stored.toStdU16String()));
        int asked = 0;
        DlgTest::ChooseBackupFolder(*dlg) = [&](std::u16string* out) {
            ++asked;
            if (!c.choose) return;
            dlg->m_ini.WriteFolderPath(chosen.toStdU16String());
            *out = chosen.toStdU16String();
        };
        traced.clear();
        EXPECT_EQ(dlg->Get_FolderPath(), c.result);
        std::vector<int> shown;
        for (int id : {184, 310, 326, 327})
            if (Traced("CKESTRADlg message " + std::to_string(id))) shown.push_back(id);
        EXPECT_EQ(shown, c.messages);
        EXPECT_EQ(asked, c.messages.empty() ? 0 : 1);
        const QString want = std::string(c.folder) == "kept"     ? kept
                             : std::string(c.folder) == "chosen" ? chosen
                             : std::string(c.folder) == "gone"   ? gone
                                                                 : QString();
        EXPECT_EQ(QString::fromStdU16String(dlg->m_strBackupFolder), want);
        // A folder that passed the check is what the settings hold.
        if (c.result) {
            EXPECT_EQ(QString::fromStdU16String(dlg->m_ini.ReadFolderPath()), want);
        }
        dlg.reset();
    }
}

}  // namespace
