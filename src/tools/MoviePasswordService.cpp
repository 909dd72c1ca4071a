/*
 * Tests passwords against the locked movies below a folder and lets the user pick and store the
 * backup folder. Both password checks go through TestFolderPassword and count a folder without
 * locked movies as a pass; CheckMoviePassword also tells the user why a check failed.
 * ChooseBackupFolder opens at the path read from the ini object and hands the new one out only
 * after it has been stored.
 */
#include "tools/MoviePasswordService.h"

#include <QFileDialog>

#include <algorithm>

#include "app/DefaultFolderIni.h"
#include "tools/MovieLock.h"
#include "tools/ToolMessages.h"

namespace {
// The last character stays even when it is a slash, so "/" remains the root while "/a//" becomes
// "/a".
std::u16string WithoutTrailingSlash(std::u16string p) {
    while (p.size() > 1 && (p.back() == u'/' || p.back() == u'\\')) p.pop_back();
    return p;
}
}  // namespace

bool CheckMoviePassword(const std::u16string& path, const std::u16string& password, QWidget* parent) {
    const int rc = TestFolderPassword(WithoutTrailingSlash(path), password);
    if (rc == MOVLOCK_OK || rc == MOVLOCK_NOT_LOCKED) return true;
    // Codes 5 and 6 blame the password. What is left, such as 4 for a folder that cannot be
    // listed, falls through to the folder message.
    if (rc == MOVLOCK_KEY_FAILED || rc == MOVLOCK_EMPTY_PASSWORD) {
        ShowToolMessage(parent, 321, QMessageBox::Information);
        return false;
    }
    // The folder stands where the platform's drive letter stood.
    ShowToolMessage(parent, 314, QMessageBox::Warning, QString::fromStdU16String(WithoutTrailingSlash(path)));
    return false;
}

bool IsMoviePasswordValid(const std::u16string& path, const std::u16string& password) {
    const int rc = TestFolderPassword(WithoutTrailingSlash(path), password);
    return rc == MOVLOCK_OK || rc == MOVLOCK_NOT_LOCKED;
}

bool ChooseBackupFolder(QWidget* owner, CDefaultFolderIni& ini, std::u16string* folder) {
    QFileDialog dlg(owner, ToolText(335), QString::fromStdU16String(ini.ReadFolderPath()));
    dlg.setObjectName(QStringLiteral("BackupFolderDialog"));
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.setOption(QFileDialog::ShowDirsOnly, true);
    dlg.setFileMode(QFileDialog::Directory);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
    std::u16string picked = dlg.selectedFiles().first().toStdU16String();
    // A pick without a path is no choice; a name with control characters
    // would break the settings file's lines.
    if (picked.empty()) return false;
    if (std::any_of(picked.begin(), picked.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; })) {
        ShowToolMessage(owner, 310, QMessageBox::Warning);
        return false;
    }
    // The slash is stored with the path; the password checks above strip it again.
    if (picked.back() != u'/') picked.push_back(u'/');
    // A failed write is told by the settings file's own message.
    if (!ini.WriteFolderPath(picked)) return false;
    if (folder) *folder = picked;
    return true;
}
