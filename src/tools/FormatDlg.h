// CFormatDlg: the ToolBox. A modal dialog over the main window with the card
// drive and its capacity, and two pages: the marker thresholds and switches
// ("Marker Point"), and format, speed test, About and the UI language
// ("Others"). The other groups of the dialog (backup folder, map options,
// card password, repair, firmware, device settings, time zone, date and
// time, auto play, the device-setting list of a third page) exist as hidden
// controls with their handlers; no page shows them.
//
// Every control is a child of the dialog, found by its id (the "ctrlId"
// property, and an object name of its kind and id: "button1029"); the tab
// only chooses which page's controls are shown.
//
// Card jobs (the speed test, and the template and remove format roads) run
// on one worker the dialog owns and joins: progress and the end come back
// to the GUI thread by queued calls, standing for the dialog's three job
// messages. While one runs the dialog is disabled and does not close.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controls/DialogFontChanger.h"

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
    void OnSelectMarkerKind();       // combo 1140: 1142, 1143, 1144, 1161 by its selection
    void OnSliderMoved(int id);      // trackbars 1109..1111: their edits
    // The format road that no control starts: the card formatted with the
    // first-area template, then the program ends.
    void OnTemplateFormat();
    // lxr5300.qmt of the chosen drive read and shown in the setting list
    // (a device-setting file result code).
    int32_t ReadDeviceSettingFile();
    void ShowReport(const struct ToolBoxReport& report);

    // The three job messages (WM_USER+8000..8002), queued to the GUI thread.
    void OnToolboxCloseApp();
    void OnToolboxJobDone();
    void OnToolboxTestDone(int result);
    static void CardProgressCallback(void* owner, int percent);

    // The card workers. Start one only with no other running.
    enum class CardJob { SpeedTest, TemplateFormat, RemoveFormat };
    bool StartCardWorker(CardJob job);

    bool JobRunning() const { return m_worker.joinable(); }
    // The tests' one way to the seams they replace (tests/toolbox/format_test_access.h).
    struct TestAccess;
    using OldPasswordProbe = std::function<bool(const std::u16string& root, const std::u16string& password)>;
    // The drive memo: the main window's m_vecCardDrive (a store of its own
    // for a ToolBox without a main window).
    std::vector<std::u16string>& CardDriveMemo();

    // A control by its id (null when the dialog has none).
    QWidget* Control(int id) const;
    // Every mount point of the disk (an image file's mounts too).
    static std::vector<std::string> CardMounts(const std::string& diskPath);

    QComboBox* m_cbDrive = nullptr;      // 1049
    QLabel* m_stcCapacity = nullptr;     // 1160
    QTabWidget* m_tab = nullptr;         // 1154
    CBtnListCtrl* m_listMarker = nullptr;  // 1155
    CTextProgressCtrl* m_progress = nullptr;  // 1061
    QComboBox* m_cbLanguage = nullptr;   // 1138
    QComboBox* m_cbMapSelect = nullptr;  // 1126 (hidden)
    QComboBox* m_cbAutoPlay = nullptr;   // 1135 (hidden)
    CSettingCtrl* m_listSetting = nullptr;  // 1156 (hidden page)
    std::unique_ptr<devset::DeviceSettingModel> m_settingModel;
    QString m_strCardDrive;
    QDateTime m_timeDate, m_timeTime;    // pickers 1027, 1028 (hidden)
    QString m_strX, m_strY, m_strZ;      // trackbar positions, edits 1115, 1036, 1116
    bool m_bFormatDone = false;          // a format worker asked the program to end
    bool m_bOldPasswordValid = false;    // the probe's last answer (hidden password group)
    std::vector<uint16_t> m_langIds;     // the language rows, in combo order

protected:
    void reject() override { OnClose(); }
    void closeEvent(QCloseEvent* e) override;

private:
    friend struct TestAccess;
    // The drive texts the combo offers: removable disk mount points, and
    // the main window's card when it is an image file (tests replace the
    // lister).
    static void SetDriveLister(std::function<std::vector<std::string>()> lister);
    // Whether the password opens a drive's movies (or none is locked): the
    // old-password probe of the start, which reads every file of the drive
    // (tests replace it; null: the movie lock's check).
    static void SetOldPasswordProbe(OldPasswordProbe probe);
    // A control of the template: named by its kind and id, found by Control.
    template <class W>
    W* Make(const char* kind, int id) {
        auto* w = new W(this);
        Register(w, kind, id);
        return w;
    }
    void Register(QWidget* w, const char* kind, int id);
    void CreateControls();         // the dialog's template
    void CreateHiddenCardGroups();  // FormatDlgHidden.cpp
    class HiddenControls;           // its groups, one step each
    // A button or check box of the dialog with its string-table text (0: none).
    QPushButton* Button(int id, uint32_t text);
    QCheckBox* Check(int id, uint32_t text);
    void FillDriveCombo();
    void FillLanguageCombo();
    void InitMarkerPage();
    void ProbeOldPassword();
    void FillSettingList();
    void ShowCapacity();
    void SetJobUi(bool running, const std::vector<int>& ids);
    // Joins a worker that is done; true when none is left.
    bool ReleaseJob();
    QString SelectedDrive() const;  // empty without a selection
    void RunCardWorker(CardJob job, const std::u16string& drive);
    // The main window's source, closed for a card job when it lies on the
    // card under test and given back after it (FormatDlgSource.cpp): its
    // kind, lists, row and file, and the headers of its locked movies opened
    // for play with the trailer each came from.
    struct KeptSource {
        struct Held {
            std::u16string path;
            uint8_t header[160];
            uint8_t trailer[183];
        };
        bool open = false;
        char kind = 0;
        std::vector<std::u16string> folders, paths, cardDrive;
        std::u16string movieFile, movieFolder, drive;
        int fileChoice = 0;
        int row = 0;
        int file = 0;  // 0-based play-list index
        std::vector<Held> held;
        void Wipe();
    };
    bool SourceOnCard(const std::string& diskPath) const;
    void KeepSource(KeptSource* kept) const;
    void CloseSourceForCard();
    void RestoreSource(KeptSource* kept);
    KeptSource m_keptSource;  // what the running speed test closed

    CKESTRADlg* m_pMain;
    CDialogFontChanger m_fontChanger;
    std::thread m_worker;
    std::atomic<bool> m_bWorkerDone{true};  // the worker made its last call to the dialog
    bool m_bGoing = false;                  // the destructor runs
    std::vector<int> m_vecJobDisabled;  // the controls a card job disabled (empty: all)
    std::mutex m_resultLock;
    QString m_strSpeedResult;
    std::u16string m_strWorkerResult;  // the card tools' text, under m_resultLock
    int m_nProgressCalls = 0;
    int m_nProgressMax = 0;
    bool m_bRemountAfterTest = false;
    std::string m_strTestedDrive;
    std::vector<std::u16string> m_ownMemo;  // the memo without a main window
    std::map<int, QWidget*> m_controls;
    std::vector<QWidget*> m_pageControls[3];  // shown by page: marker, others, setting list
    std::vector<QWidget*> m_passwordGroup;
};
