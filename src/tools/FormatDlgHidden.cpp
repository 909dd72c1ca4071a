// The ToolBox's hidden controls: the template's groups that no page shows
// (firmware upload, device settings, date and time, time zone, card
// password, map options, backup folder, repair, auto play) and the
// device-setting list of the page the tab does not have. The card handlers
// hand the controls' values to the window-less cores and show what those
// report.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimeEdit>

#include "tools/CardControllerScope.h"
#include "tools/CardSettingGroups.h"
#include "tools/DeviceSettingRecord.h"
#include "tools/FirmwareUpload.h"
#include "tools/FormatDlg.h"
#include "tools/SettingCtrl.h"
#include "platform/langstring.h"
#include "tools/ToolBoxReport.h"
#include "tools/ToolMessages.h"

namespace {

// Builds a block of controls that are created, registered by id and hidden at once, and holds the
// handlers that carry their values to the card. CreateHiddenCardGroups runs a short-lived builder
// whose helpers pass each new widget through At, which places it and records it for the final
// HideAll. The handlers later find the widgets again by object name or id, hand plain values to
// the card functions, and pass the returned report to ShowReport, which can also close the dialog.
// The setting list and its model are made together here, and the file read and write need both.
QMessageBox::Icon IconOf(ReportIcon i) {
    switch (i) {
        case ReportIcon::Information: return QMessageBox::Information;
        case ReportIcon::Exclamation: return QMessageBox::Warning;
        case ReportIcon::Error: return QMessageBox::Critical;
        case ReportIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

// The selection is set after the entries are in, because an index can only select a row that
// exists. The count must not exceed the length of the array, since nothing here checks it.
void Fill(QComboBox* c, const char16_t* const* entries, int count, int selection) {
    for (int i = 0; i < count; ++i) c->addItem(QString::fromStdU16String(entries[i]));
    c->setCurrentIndex(selection);
}

}  // namespace

// Places the hidden groups' controls at their template rectangles and
// keeps each one, so that all of them are hidden together at the end.
class CFormatDlg::HiddenControls {
public:
    // The builder lives only as long as CreateHiddenCardGroups. Signal connections must therefore
    // capture the dialog and never the builder, which is gone by the time a control is used.
    explicit HiddenControls(CFormatDlg& dlg) : d(dlg) {}

    void CardFormatGroup() {
        Group(1037, 20, 80, 260, 120);
        Btn(1030, 40, 150, 200);
    }
    // The layout puts button 1103 at (40, 340).
    void FirmwareGroup() {
        Group(1123, 300, 80, 240, 100);
        // One loop serves three buttons: 1103 passes target 0 and stands at (40, 340), 1124 passes
        // 120 at (320, 100), and 1125 passes 125 at (320, 140). Only the last two get a caption
        // here, such as "Upload to 120M".
        for (auto [id, target] : {std::pair{1103, 0u}, std::pair{1124, 120u}, std::pair{1125, 125u}}) {
            QPushButton* b = Btn(id, id == 1103 ? 40 : 320, id == 1103 ? 340 : (id == 1124 ? 100 : 140), 200);
            if (id != 1103) b->setText(QStringLiteral("Upload to %1M").arg(target));
            // Plain copies for the lambda: a structured binding cannot be captured before C++20,
            // and going through d would capture the builder itself.
            const uint32_t t = target;
            CFormatDlg* dlg = &d;
            QObject::connect(b, &QPushButton::clicked, dlg, [dlg, t] { dlg->OnFirmwareUpload(t); });
        }
    }
    void BackupFolderGroup() {
        Group(1038, 20, 80, 530, 60);
        // Read-only stops typing but not setText, so code can still show a folder here.
        Edit(1010, 30, 100, 400)->setReadOnly(true);
        QObject::connect(Btn(1104, 440, 98, 100), &QPushButton::clicked, &d, &CFormatDlg::OnSelectBackupFolder);
    }
    void DeviceSettingsGroup() {
        Group(1039, 20, 80, 530, 300);
        Group(1101, 30, 100, 250, 110);
        Label(1099, 40, 120, 100);
        // OnDeviceSetting passes on the row index of these combos, not their text. The order of
        // the entries is therefore part of what reaches the card, and reordering them changes the
        // meaning of a choice.
        Fill(Combo(1097, 150, 120, 110), cardset::kResolutionEntries, 2, 0);
        Label(1100, 40, 150, 100);
        Fill(Combo(1098, 150, 150, 110), cardset::kFrameRateEntries, 2, 0);
        Label(1044, 40, 180, 100);
        Fill(Combo(1026, 150, 180, 110), cardset::kTvOutEntries, 2, 0);
        Group(1106, 290, 100, 250, 50);
        Label(1108, 300, 120, 60, "MIC :");
        Fill(Combo(1107, 370, 120, 110), cardset::kMicEntries, 2, 0);
        SensitivityGroup();
        QObject::connect(Btn(1001, 440, 350, 100), &QPushButton::clicked, &d, &CFormatDlg::OnDeviceSetting);
    }
    void DateTimeGroup() {
        Group(1043, 20, 80, 300, 60);
        // The pickers start from m_timeDate and m_timeTime, so both must be set before this step.
        // Afterwards each picker updates only its own half: the date part of the first member and
        // the time part of the second.
        auto* date = new QDateEdit(d.m_timeDate.date(), &d);
        d.Register(date, "date", 1027);
        At(date, 30, 100, 120, 24);
        auto* time = new QTimeEdit(d.m_timeTime.time(), &d);
        d.Register(time, "time", 1028);
        At(time, 160, 100, 120, 24);
        CFormatDlg* dlg = &d;
        QObject::connect(date, &QDateEdit::dateChanged, dlg, [dlg](const QDate& v) { dlg->m_timeDate.setDate(v); });
        QObject::connect(time, &QTimeEdit::timeChanged, dlg, [dlg](const QTime& v) { dlg->m_timeTime.setTime(v); });
    }
    void TimeZoneGroup() {
        Group(1120, 20, 80, 530, 60);
        Fill(Combo(1117, 30, 100, 380), cardset::kTimeZoneEntries, cardset::kTimeZoneCount,
             cardset::kTimeZoneInitialIndex);
        QObject::connect(Btn(1118, 420, 98, 110), &QPushButton::clicked, &d, &CFormatDlg::OnTimeZoneSetting);
    }
    void CardPasswordGroup() {
        // A reference to the dialog's own list: every widget of the group is appended, so that the
        // group can be handled as a whole. A control added here must be pushed too.
        std::vector<QWidget*>& g = d.m_passwordGroup;
        g.push_back(Group(1040, 20, 80, 530, 130));
        g.push_back(Label(1163, 30, 72, 200));
        const int pwEdits[3] = {1024, 1025, 1033};
        // Label ids run on from 1045, but the edit ids do not, hence the array. For i = 2, label
        // 1047 and edit 1033 share the row at y = 156.
        for (int i = 0; i < 3; ++i) {
            g.push_back(Label(1045 + i, 30, 100 + 28 * i, 200));
            QLineEdit* e = Edit(pwEdits[i], 240, 100 + 28 * i, 150);
            e->setEchoMode(QLineEdit::Password);
            e->setMaxLength(8);  // also holds pasted text
            // Enter in any of the three edits does the same as button 1000.
            QObject::connect(e, &QLineEdit::returnPressed, &d, &CFormatDlg::OnPasswordSetting);
            g.push_back(e);
        }
        QPushButton* password = Btn(1000, 420, 170, 100);
        QObject::connect(password, &QPushButton::clicked, &d, &CFormatDlg::OnPasswordSetting);
        g.push_back(password);
    }
    void MapOptionsGroup() {
        Group(1041, 20, 80, 530, 60);
        QObject::connect(Btn(1031, 30, 100, 150), &QPushButton::clicked, &d, &CFormatDlg::OnMapShowWindow);
        QCheckBox* mapDefault = d.Check(1032, 0);
        At(mapDefault, 190, 100, 150, 22);
        CFormatDlg* dlg = &d;
        // clicked fires for the user's action only, so setting the box from code does not call
        // SaveMapEnable. The lambda drops the bool result, which other handlers use to decide
        // whether to go on.
        QObject::connect(mapDefault, &QCheckBox::clicked, dlg, [dlg] { dlg->SaveMapEnable(); });
        QCheckBox* gpsInfo = d.Check(1034, 0);
        At(gpsInfo, 350, 100, 190, 22);
        QObject::connect(gpsInfo, &QCheckBox::clicked, &d, &CFormatDlg::OnShowGpsInfo);
        Group(1128, 20, 150, 530, 60);
        d.m_cbMapSelect = Combo(1126, 30, 170, 200);
        QObject::connect(Btn(1127, 240, 168, 100), &QPushButton::clicked, &d, &CFormatDlg::OnMapSelectApply);
    }
    void RepairGroup() {
        Group(1042, 20, 80, 260, 60);
        QObject::connect(Btn(1004, 30, 100, 150), &QPushButton::clicked, &d, &CFormatDlg::OnRepair);
    }
    // Two entries that nothing reads.
    void AutoPlayGroup() {
        Group(1131, 20, 80, 260, 60);
        d.m_cbAutoPlay = Combo(1135, 30, 100, 120);
        d.m_cbAutoPlay->addItem(ToolText(106));
        d.m_cbAutoPlay->addItem(ToolText(145));
        d.m_cbAutoPlay->setCurrentIndex(0);
        Btn(1136, 160, 98, 100);
    }
    // What the template keeps hidden besides.
    void OtherGroups() {
        Group(1132, 20, 80, 260, 60);
        Label(1134, 30, 100, 200);
        Group(1141, 20, 80, 530, 300);
        Label(1148, 20, 370, 100);
    }
    // The device-setting list of a third page, which the tab does not have.
    void DeviceSettingList() {
        // ReadDeviceSettingFile and OnWriteDeviceSettingFile use the model and the list without a
        // null check, so this step must have run before either is called.
        d.m_settingModel = std::make_unique<devset::DeviceSettingModel>();
        d.m_listSetting = new CSettingCtrl(&d);
        d.Register(d.m_listSetting, "list", 1156);
        At(d.m_listSetting, 25, 80, 430, 300);
        // The file and default buttons stand by the list's foot.
        const int foot = 80 + d.m_listSetting->GetHeight();
        QPushButton* file = Btn(1157, 460, foot - 80, 90);
        QObject::connect(file, &QPushButton::clicked, &d, &CFormatDlg::OnWriteDeviceSettingFile);
        QPushButton* defaults = Btn(1158, 460, foot - 40, 90);
        QObject::connect(defaults, &QPushButton::clicked, d.m_listSetting, &CSettingCtrl::SetDefaults);
        // Slot 2 is the third page's set of controls. They are also in m_made, so HideAll hides
        // them with the rest.
        d.m_pageControls[2] = {d.m_listSetting, file, defaults};
    }

    // Must run after the last group. An explicit hide keeps a child hidden when its parent is
    // shown; without it these widgets would appear with the dialog, on top of each other, since
    // many groups share the same area.
    void HideAll() {
        for (QWidget* w : m_made) w->hide();
    }

private:
    // The G-sensor sensitivity: a slider and its read-only edit per axis.
    void SensitivityGroup() {
        Group(1119, 30, 220, 510, 120);
        Label(1122, 40, 240, 60);
        Btn(1129, 110, 240, 60);  // its handler does nothing
        Label(1130, 180, 240, 60);
        // The arrays are parallel, one index per axis. OnSliderMoved holds the same slider and
        // edit pairs, so an id changed here must be changed there too.
        const int sliders[3] = {1109, 1110, 1111}, edits[3] = {1115, 1036, 1116};
        const char* axes[3] = {"X -", "Y -", "Z -"};
        for (int i = 0; i < 3; ++i) {
            Label(1112 + i, 40, 270 + 22 * i, 30, axes[i]);
            auto* s = new QSlider(Qt::Horizontal, &d);
            d.Register(s, "slider", sliders[i]);
            At(s, 80, 270 + 22 * i, 300, 20);
            s->setRange(cardset::kSensitivityMin, cardset::kSensitivityMax);
            // Set before the signal is connected, so it does not reach OnSliderMoved; the direct
            // call at the end of the loop body does that work.
            s->setValue(cardset::kSensitivityMin);
            Edit(edits[i], 390, 270 + 22 * i, 50)->setReadOnly(true);
            const int id = sliders[i];
            CFormatDlg* dlg = &d;
            QObject::connect(s, &QSlider::valueChanged, dlg, [dlg, id] { dlg->OnSliderMoved(id); });
            // Fills the axis text and its edit with the starting value. The edit must already be
            // registered, or only the member string would be set.
            d.OnSliderMoved(id);
        }
    }

    // Places a widget and records it for HideAll. A widget that bypasses this helper is not hidden
    // at the end. It returns the same pointer with its own type, so calls can be chained, as in
    // Edit(...)->setReadOnly(true).
    template <class W>
    W* At(W* w, int x, int y, int cx, int cy) {
        w->setGeometry(x, y, cx, cy);
        m_made.push_back(w);
        return w;
    }
    QGroupBox* Group(int id, int x, int y, int cx, int cy) {
        return At(d.Make<QGroupBox>("group", id), x, y, cx, cy);
    }
    // Without a literal the label gets no text here.
    QLabel* Label(int id, int x, int y, int cx, const char* literal = nullptr) {
        auto* l = d.Make<QLabel>("static", id);
        if (literal) l->setText(QString::fromLatin1(literal));
        return At(l, x, y, cx, 20);
    }
    QPushButton* Btn(int id, int x, int y, int cx) { return At(d.Button(id, 0), x, y, cx, 26); }
    QComboBox* Combo(int id, int x, int y, int cx) { return At(d.Make<QComboBox>("combo", id), x, y, cx, 24); }
    QLineEdit* Edit(int id, int x, int y, int cx) { return At(d.Make<QLineEdit>("edit", id), x, y, cx, 22); }

    CFormatDlg& d;
    // Plain pointers, not ownership: the widgets are children of the dialog, which deletes them.
    std::vector<QWidget*> m_made;
};

// HideAll has to stay last, because it only reaches widgets recorded up to then. A new group
// belongs before it.
void CFormatDlg::CreateHiddenCardGroups() {
    HiddenControls h(*this);
    h.CardFormatGroup();
    h.FirmwareGroup();
    h.BackupFolderGroup();
    h.DeviceSettingsGroup();
    h.DateTimeGroup();
    h.TimeZoneGroup();
    h.CardPasswordGroup();
    h.MapOptionsGroup();
    h.RepairGroup();
    h.AutoPlayGroup();
    h.OtherGroups();
    h.DeviceSettingList();
    h.HideAll();
}

// Copies a slider's position into its axis string and edit. For id 1110 at value 3, m_strY becomes
// "3" and edit 1036 shows it. An id outside the table changes nothing, and a missing slider counts
// as 0.
void CFormatDlg::OnSliderMoved(int id) {
    const int edits[3][2] = {{1109, 1115}, {1110, 1036}, {1111, 1116}};
    QString* texts[3] = {&m_strX, &m_strY, &m_strZ};
    for (int i = 0; i < 3; ++i) {
        if (edits[i][0] != id) continue;
        auto* s = qobject_cast<QSlider*>(Control(id));
        *texts[i] = QString::number(s ? s->value() : 0);
        if (auto* e = qobject_cast<QLineEdit*>(Control(edits[i][1]))) e->setText(*texts[i]);
    }
}

// Only kFileOk touches the list; after any other code the rows stay as they were and the caller
// gets the code to act on.
int32_t CFormatDlg::ReadDeviceSettingFile() {
    const int32_t rc = m_settingModel->ReadDeviceSettingFile(SelectedDrive().toStdU16String());
    if (rc == devset::kFileOk)
        m_listSetting->ApplySettings(m_settingModel->Table(), [](const std::u16string& t) {
            // The language is asked for at each translation, so the rows follow the UI language in
            // force when the file is read.
            return devset::TranslateSettingText(t, platform::UiLangId());
        });
    return rc;
}

// A zero stringId means no message, but the close request is still honoured. The message comes
// first because the dialog is its parent.
void CFormatDlg::ShowReport(const ToolBoxReport& r) {
    if (r.stringId) ShowToolTextMessage(this, r.stringId, QString::fromStdU16String(r.Text()), IconOf(r.icon));
    if (r.closeToolBox) OnClose();
}

// Goes from drive to map switch, confirmation, file choice and upload; each step can end the call,
// and nothing is uploaded until all have passed. The target size is handed on unchanged, 0
// included.
void CFormatDlg::OnFirmwareUpload(uint32_t targetMiB) {
    if (m_cbDrive->currentIndex() < 0) {
        ShowToolMessage(this, toolbox_msg::kSelectDisk, QMessageBox::Warning);
        return;
    }
    // Taken once, before the dialogs open, so the upload goes to the drive that was selected when
    // the button was pressed.
    const QString drive = m_cbDrive->currentText();
    // A false result ends the upload before the user is asked anything.
    if (!SaveMapEnable()) return;
    if (drive.isEmpty()) return;
    // No is the default: Enter alone never writes the card.
    if (ShowToolMessage(this, toolbox_msg::kConfirmFirmware, QMessageBox::Question, {},
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    QFileDialog fd(this, ToolText(toolbox_msg::kSelectBinFile));
    fd.setObjectName(QStringLiteral("FirmwareFileDialog"));
    // Qt's own dialog is an ordinary widget, so it can be found by the object name set above; a
    // native one would not offer its controls that way.
    fd.setOption(QFileDialog::DontUseNativeDialog, true);
    fd.setFileMode(QFileDialog::ExistingFile);
    fd.setNameFilter(QString::fromStdU16String(firmware::kFileFilter));
    fd.setDefaultSuffix(QString::fromStdU16String(firmware::kDefaultExtension));
    // The empty check guards the front() call below.
    if (fd.exec() != QDialog::Accepted || fd.selectedFiles().isEmpty()) return;
    const std::u16string path = fd.selectedFiles().front().toStdU16String();
    // Declared before the upload so that the controller stays alive through it and until the
    // report has been shown.
    CardControllerScope c;
    ShowReport(firmware::UploadFirmware(c.ctrl, drive.toStdU16String(), path, targetMiB));
}

// Collects the four combo indexes and three slider values into one struct and writes them in a
// single call. Without a selected drive an empty string is passed on, so the result then depends
// on the card function's report.
void CFormatDlg::OnDeviceSetting() {
    const QString drive = SelectedDrive();
    if (!SaveMapEnable()) return;
    cardset::DeviceSettingChoices ch;
    // The object names are the kind and id given to Register. They must match exactly: findChild
    // returns null for an unknown name, and the result is used unchecked.
    ch.resolution = findChild<QComboBox*>(QStringLiteral("combo1097"))->currentIndex();
    ch.frameRate = findChild<QComboBox*>(QStringLiteral("combo1098"))->currentIndex();
    ch.tvOut = findChild<QComboBox*>(QStringLiteral("combo1026"))->currentIndex();
    ch.mic = findChild<QComboBox*>(QStringLiteral("combo1107"))->currentIndex();
    // Read from the sliders themselves as integers, not from the axis strings that mirror them.
    ch.x = findChild<QSlider*>(QStringLiteral("slider1109"))->value();
    ch.y = findChild<QSlider*>(QStringLiteral("slider1110"))->value();
    ch.z = findChild<QSlider*>(QStringLiteral("slider1111"))->value();
    CardControllerScope c;
    ShowReport(cardset::WriteDeviceSettingsToCard(c.ctrl, drive.toStdU16String(), ch));
}

// Passes the row index of combo 1117, so the order of kTimeZoneEntries matters. Unlike the device
// settings, this does not call SaveMapEnable first.
void CFormatDlg::OnTimeZoneSetting() {
    const QString drive = SelectedDrive();
    CardControllerScope c;
    ShowReport(cardset::SetCardTimeZoneFromIndex(c.ctrl, drive.toStdU16String(),
                                                 findChild<QComboBox*>(QStringLiteral("combo1117"))->currentIndex()));
}

// The list supplies the current row values and the model writes them, so edits made in the list
// need no separate step to reach the model. No card controller is opened here.
void CFormatDlg::OnWriteDeviceSettingFile() {
    const QString drive = SelectedDrive();
    ShowReport(m_settingModel->WriteDeviceSettingFile(drive.toStdU16String(), m_listSetting->RowValues()));
}
