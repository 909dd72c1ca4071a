// The movie-password checks and the backup-folder choice that the main
// window, the source dialog and the ToolBox share. None needs a window of
// its own.
#pragma once

#include <string>

class QWidget;
class CDefaultFolderIni;

// Whether the password opens the locked movies below the folder. TRUE when
// it does or there are none; "Wrong password !!" (321) for a password that
// opens none, "Please make sure your disk is ..." (314) when the folder
// cannot be read; FALSE then.
bool CheckMoviePassword(const std::u16string& path, const std::u16string& password, QWidget* parent = nullptr);
// The same without a message. The folder is always tested.
bool IsMoviePasswordValid(const std::u16string& path, const std::u16string& password);

// The folder browser titled "Select the backup folder" (335), opened at the
// stored folder. A picked folder (ending in "/") is stored as [FolderPath]
// Path; true with it in folder. False on Cancel, for a folder name that
// cannot be stored (control characters), and when the write fails (310).
bool ChooseBackupFolder(QWidget* owner, CDefaultFolderIni& ini, std::u16string* folder);
