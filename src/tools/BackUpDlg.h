// CBackUpDlg: the user picks recordings of the current source for a job of
// the main window (backup, delete, unlock, KML export; the GPS-log KML of
// the card's log days). Checked rows become job items of consecutive
// recordings, and the main window's StartBackupJob starts the job; the
// dialog ends once it has.
//
// The mode comes from the main window's flags, reached only through one
// CBackupModeFlags object the caller passes in; a dialog that ends without
// a job clears the job modes through it.
//
// The dialog is a skinned one without a background of its own: it looks
// like a plain dialog and moves when its client area is dragged.
#pragma once

#include <QDateTime>

#include <cstdint>
#include <vector>

#include "controls/DialogFontChanger.h"
#include "controls/VxSkinDialog.h"
#include "sdk/KERecords.h"

class CKESTRADlg;
class CTextProgressCtrl;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTableWidget;

enum class BackupMode { Backup, Delete, Unlock, Kml, GpsLogKml, Repair };

// The values of the main dialog's KML mode byte (m_bKmlMode).
enum KmlModeByte : uint8_t {
    kKmlModeOff = 0,
    kKmlModeTracks = 1,  // the checked folders' tracks
    kKmlModeGpsLog = 2,  // the card's GPS log, by day
};

class CBackupModeFlags {
public:
    explicit CBackupModeFlags(CKESTRADlg& main) : m_main(main) {}
    // The first flag set wins: repair, delete, unlock, KML; else a backup.
    BackupMode Mode() const;
    void Set(BackupMode mode);
    // Delete, unlock and KML off, and nothing left to reload.
    void ClearJobModes();

private:
    CKESTRADlg& m_main;
};

class CBackUpDlg : public CVxSkinDialog {
    Q_OBJECT
public:
    CBackUpDlg(CKESTRADlg* main, CBackupModeFlags& flags, QWidget* parent = nullptr);
    ~CBackUpDlg() override;

    // Runs the dialog unless its start already ended it (no file-list row).
    int DoModal();
    bool EndedAtStart() const { return m_bEndedAtStart; }

    void FillRecList();
    void OnRecItemChanged();
    void OnSelectAll();
    void OnSaveFile();
    // The hidden GPS-log list: its days, checked by row.
    void FillGpsLogList(const std::vector<GPSLOG_LIST>& days);
    // Button 1003 as "Stop" (nonzero) or "Backup"; nothing calls it.
    void SetStopLabel(int stop);
    // A control by its id (null when the dialog has none).
    QWidget* Control(int id) const;

    QTableWidget* m_listRec = nullptr;     // 1019
    QTableWidget* m_listGpsLog = nullptr;  // 1022 (hidden)
    QCheckBox* m_chkSelectAll = nullptr;   // 1020
    QLabel* m_stcSize = nullptr;           // 1034
    QPushButton* m_btnSave = nullptr;      // 1003
    CTextProgressCtrl* m_progress = nullptr;  // 1061 (hidden)
    QComboBox* m_cbFileType = nullptr;     // 1049 (hidden)
    QRadioButton* m_radioGpsLog = nullptr; // 1138 (hidden): the GPS-log list instead of the recordings
    std::vector<double> m_pdSizes;         // MiB by row
    QString m_strPath;                     // edit 1010 (hidden)
    QDateTime m_date[4];                   // pickers 1056..1059 (hidden)
    QString m_strEdits[5];                 // edits 1073, 1006..1009 (hidden)
    int m_nStopLabel = 0;
    uint8_t m_nOption = 0;
    uint8_t m_bSelectAll = 0;
    uint8_t m_bJobStarted = 0;
    BackupMode m_mode = BackupMode::Backup;

    // Row r's record index (the list may show only some records).
    int RowRecord(int row) const;
    bool RowChecked(int row) const;
    void SetRowChecked(int row, bool on);

private:
    void CreateHiddenControls();
    void SetTexts();
    void SaveGpsLog();
    bool GpsLogList() const;  // radio 1138: the checked days, not recordings
    void OnListMode(bool gpsLog);  // radios 1137/1138: the mode flags and the list shown
    void ShowGpsLogList(bool on);
    BackupMode m_listMode = BackupMode::Kml;  // the mode to go back to from the GPS log
    CDialogFontChanger m_fontChanger;
    CKESTRADlg* m_pMain;
    CBackupModeFlags& m_flags;
    std::vector<GPSLOG_LIST> m_gpsDays;
    bool m_bEndedAtStart = false;
    bool m_bFilling = false;
};

// The main window's road into the dialog: its flags say the mode.
void RunBackupDialog(CKESTRADlg& main);
