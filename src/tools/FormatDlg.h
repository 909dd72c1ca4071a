// CFormatDlg: the ToolBox. A modal dialog over the main window with the card
// drive and its capacity, and two pages: the marker thresholds and switches
// ("Marker Point"), and format, speed test, About and the UI language
// ("Others"). The other groups of the dialog (backup folder, map options,
// card password, repair, firmware, device settings, time zone) exist as
// hidden controls with their handlers; no page shows them.
//
// The speed test runs on a worker the dialog owns and joins: progress and
// the end come back to the GUI thread by queued calls, and the result box is
// shown there. While it runs the dialog is disabled and does not close.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CKESTRADlg;
class CSettingCtrl;
namespace devset { class DeviceSettingModel; }
class CBtnListCtrl;
class CTextProgressCtrl;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QWidget;

class CFormatDlg : public QDialog {
    Q_OBJECT
public:
    explicit CFormatDlg(CKESTRADlg* main, QWidget* parent = nullptr);
    ~CFormatDlg() override;

    int DoModal();
    bool OnInitDialog();  // run by the constructor
    void SetTexts();

    // Handlers, by control.
    void OnDriveChanged();           // combo 1049
    void OnFormatCard();             // button 1029
    void OnSpeedTest();              // button 1133
    void OnAbout();                  // button 1013
    void OnLanguageSetting();        // button 1139
    void OnMarkApply();              // button 1145
    void OnMarkAutoCheck();          // check box 1142
    void OnPageChanged(int page);    // tab 1154
    void OnClose();                  // the close box, Esc
    // Hidden controls.
    void OnSelectBackupFolder();     // button 1104
    void OnRepair();                 // button 1004
    void OnPasswordSetting();        // button 1000
    bool SaveMapEnable();            // check box 1032, and before other card writes
    void OnMapShowWindow();          // button 1031
    void OnShowGpsInfo();            // check box 1034
    void OnMapSelectApply();         // button 1127
    void OnFirmwareUpload(uint32_t targetMiB);  // 1103 (0), 1124 (120), 1125 (125)
    void OnDeviceSetting();          // button 1001
    void OnTimeZoneSetting();        // button 1118
    void OnWriteDeviceSettingFile(); // button 1157
    void ShowReport(const struct ToolBoxReport& report);

    // The speed test's worker end (GUI thread).
    void OnToolboxTestDone(int result);
    static void CardProgressCallback(void* owner, int percent);

    bool JobRunning() const { return m_worker.joinable(); }
    // The drive texts the combo offers: removable mount points, and the main
    // window's card when it is an image file. Tests replace the lister.
    static void SetDriveLister(std::function<std::vector<std::string>()> lister);
    // The drive memo: the drive the last ToolBox closed with (none when its
    // combo had no selection).
    static std::vector<std::u16string>& CardDriveMemo();

    // For tests: what the speed test reported, and the progress seen.
    QString LastSpeedResult() const { return m_strSpeedResult; }
    int ProgressCalls() const { return m_nProgressCalls; }
    int ProgressMax() const { return m_nProgressMax; }

    QComboBox* m_cbDrive = nullptr;      // 1049
    QLabel* m_stcCapacity = nullptr;     // 1160
    QTabWidget* m_tab = nullptr;         // 1154
    CBtnListCtrl* m_listMarker = nullptr;  // 1155
    CTextProgressCtrl* m_progress = nullptr;  // 1061
    QComboBox* m_cbLanguage = nullptr;   // 1138
    QComboBox* m_cbMapSelect = nullptr;  // 1126 (hidden)
    CSettingCtrl* m_listSetting = nullptr;  // 1156 (hidden page)
    std::unique_ptr<devset::DeviceSettingModel> m_settingModel;
    QString m_strCardDrive;
    std::vector<uint16_t> m_langIds;     // the language rows, in combo order

protected:
    void reject() override { OnClose(); }
    void closeEvent(QCloseEvent* e) override;

private:
    void CreateHiddenCardGroups();  // FormatDlgHidden.cpp
    QPushButton* Button(int id, uint32_t text, QWidget* parent);
    QCheckBox* Check(int id, uint32_t text, QWidget* parent);
    void FillDriveCombo();
    void FillLanguageCombo();
    void InitMarkerPage();
    void ShowCapacity();
    void SetJobUi(bool running);
    static QString DriveText(const QString& root);

    CKESTRADlg* m_pMain;
    std::thread m_worker;
    std::mutex m_resultLock;
    QString m_strSpeedResult;
    std::u16string m_strWorkerResult;  // the card tools' text, under m_resultLock
    int m_nProgressCalls = 0;
    int m_nProgressMax = 0;
    bool m_bRemountAfterTest = false;
    std::string m_strTestedDrive;
    std::vector<QWidget*> m_hidden;      // the controls no page shows
};
