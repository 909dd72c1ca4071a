// CSourcegetDlg: the OPEN dialog, in which the user picks what the main
// window shows: the recordings of a removable drive (DRIVE), one movie
// (FILE) or a folder (PATH), with the password of locked movies. Open
// writes the choice into the main dialog's source members (folder rows and
// the first row's recordings) after unlocking the locked movies for play;
// the main dialog then loads it. Built without a window it lists the
// removable drives and collects a folder's recordings for other dialogs.
//
// PATHPASS carries a path and passwords into a wait-dialog job.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "controls/DialogFontChanger.h"

class CKESTRADlg;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

struct PATHPASS {
    PATHPASS() = default;
    virtual ~PATHPASS();  // wipes the passwords
    std::u16string strPath;
    std::u16string strPass;
    std::u16string strNewPass;
};

class CSourcegetDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int IDOK = 1, IDCANCEL = 2;
    struct STRUCT_DRIVER {
        uint32_t flag = 0;  // 1: offered
        std::u16string root;
    };

    explicit CSourcegetDlg(CKESTRADlg* owner, QWidget* parent = nullptr);
    ~CSourcegetDlg() override;

    // IDOK after Open, IDCANCEL from the close box.
    int DoModal();
    // The dialog's set-up (run by DoModal; tests call it to drive the
    // dialog without a modal loop).
    void InitDialog();

    int FindRemovableDrives();
    // ".MOV" files (any case) of the folder and of its sub-folders down to
    // two levels below it; links are not followed. Sorted by name per folder.
    static void CollectMovFiles(const std::u16string& folder, int depth, std::vector<std::u16string>& list);
    // The direct sub-folders of folder that directly hold a ".MOV" file
    // (HasMovFile), sorted by name, appended to the main dialog's folder
    // rows; the static form appends to a list of the caller's (a worker's).
    void CollectMovFolders(const std::u16string& folder);
    static void CollectMovFolders(const std::u16string& folder, std::vector<std::u16string>& folders);
    // True when the folder itself holds a ".MOV" file (any case).
    static bool HasMovFile(const std::u16string& folder);
    void SelectFolderSource(const std::u16string& path);

    // Handlers.
    void OnDriveRadio();
    void OnFileRadio();
    void OnPathRadio();
    void OnFileBrowse();
    void OnFolderBrowse();
    void OnDriveChange();
    // True when the dialog ended (IDOK); false when it stays open.
    bool OnOpenButton();
    void OnClose();

    // The file and folder choosers (a path, or empty for Cancel); tests
    // replace them.
    std::function<QString(const QString& start)> m_fnChooseFile;
    std::function<QString(const QString& start)> m_fnChooseFolder;

    CKESTRADlg* m_pOwner = nullptr;
    std::vector<STRUCT_DRIVER> m_vecAllDrives;
    std::vector<STRUCT_DRIVER> m_vecDrives;
    QRadioButton* m_radioDrive = nullptr;  // 1038
    QRadioButton* m_radioFile = nullptr;   // 1109
    QRadioButton* m_radioPath = nullptr;   // 1094
    QComboBox* m_comboDrive = nullptr;     // 1049
    QCheckBox* m_checkPhotos = nullptr;    // 1032, hidden
    QLineEdit* m_editPass = nullptr;       // 1025
    QLineEdit* m_editFile = nullptr;       // 1093
    QLineEdit* m_editFolder = nullptr;     // 1036
    QPushButton* m_btnFile = nullptr;      // 1000
    QPushButton* m_btnFolder = nullptr;    // 1001
    QPushButton* m_btnOpen = nullptr;      // 1005
    QLabel* m_labelPass = nullptr;
    char m_cKind = 0;
    PATHPASS* m_pPathPass = nullptr;

protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;  // Escape: as the close box

private:
    void CheckOnly(QRadioButton* which);
    // OPEN's roads by the choice.
    bool OpenFileChoice(const std::u16string& password);
    bool OpenPathChoice(const std::u16string& password);
    bool OpenDriveChoice(const std::u16string& password);
    // True when a movie of the drive is locked (no empty password opens
    // it); tested in a wait dialog.
    bool DriveHasLockedMovies(const std::u16string& root);
    // The unlock of a file or a folder's movies in a wait dialog.
    int RunUnlockJob(bool folder, const std::u16string& path, const std::u16string& password);
    bool m_bInitDone = false;
    bool m_bClosing = false;
    CDialogFontChanger m_fontChanger;
};
