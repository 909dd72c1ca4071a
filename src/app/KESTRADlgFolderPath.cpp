// The backup folder check before a backup or KML job: the folder kept in
// Default_Folder.ini, chosen by the user when there is none (or it is
// gone), and written back.
#include <sys/stat.h>

#include "app/KESTRADlg.h"
#include "platform/textconv.h"
#include "platform/trace.h"
#include "tools/MoviePasswordService.h"

bool CKESTRADlg::Get_FolderPath() {
    auto isFolder = [](const std::u16string& p) {
        struct stat st {};
        return !p.empty() && ::stat(platform::WideToUtf8(p).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    m_strBackupFolder = m_ini.ReadFolderPath();
    if (!isFolder(m_strBackupFolder)) {
        ShowMessage(326, false);
        // The ToolBox's folder choice; it writes the key itself.
        std::u16string chosen;
        if (m_fnChooseBackupFolder) m_fnChooseBackupFolder(&chosen);
        else ChooseBackupFolder(this, m_ini, &chosen);
        m_strBackupFolder = m_ini.ReadFolderPath();
    }
    // Still none (or the old name of a folder that is gone, when the choice
    // was cancelled): no job can write there.
    if (!isFolder(m_strBackupFolder)) {
        ShowMessage(327, true);
        return false;
    }
    if (!m_ini.FileExists()) {
        ShowMessage(184, true);
        platform::Trace("Get_FolderPath() failure GetFileAttributes(APPath) == -1\n");
        return false;
    }
    // A failed write has told the user already (the settings file's own message).
    if (!m_ini.WriteFolderPath(m_strBackupFolder)) return false;
    return true;
}
