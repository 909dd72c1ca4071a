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

QMessageBox::Icon IconOf(ReportIcon i) {
    switch (i) {
        case ReportIcon::Information: return QMessageBox::Information;
        case ReportIcon::Exclamation: return QMessageBox::Warning;
        case ReportIcon::Error: return QMessageBox::Critical;
        case ReportIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

void Fill(QComboBox* c, const char16_t* const* entries, int count, int selection) {
    for (int i = 0; i < count; ++i) c->addItem(QString::fromStdU16String(entries[i]));
    c->setCurrentIndex(selection);
}

}  // namespace

void CFormatDlg::CreateHiddenCardGroups() {
    std::vector<QWidget*> made;
    auto at = [&made](QWidget* w, int x, int y, int cx, int cy) {
        w->setGeometry(x, y, cx, cy);
        made.push_back(w);
        return w;
    };
    auto group = [&](int id, int x, int y, int cx, int cy) { return at(Make<QGroupBox>("group", id), x, y, cx, cy); };
    auto label = [&](int id, int x, int y, int cx, const char* literal = nullptr) {
        auto* l = Make<QLabel>("static", id);
        if (literal) l->setText(QString::fromLatin1(literal));
        return at(l, x, y, cx, 20);
    };
    auto button = [&](int id, int x, int y, int cx) { return static_cast<QPushButton*>(at(Button(id, 0, this), x, y, cx, 26)); };
    auto combo = [&](int id, int x, int y, int cx) { return static_cast<QComboBox*>(at(Make<QComboBox>("combo", id), x, y, cx, 24)); };
    auto edit = [&](int id, int x, int y, int cx) { return static_cast<QLineEdit*>(at(Make<QLineEdit>("edit", id), x, y, cx, 22)); };

    // Card format groups of the template.
    group(1037, 20, 80, 260, 120);
    button(1030, 40, 150, 200);
    // Firmware upload; the layout puts button 1103 at (40, 340).
    group(1123, 300, 80, 240, 100);
    for (auto [id, target] : {std::pair{1103, 0u}, std::pair{1124, 120u}, std::pair{1125, 125u}}) {
        QPushButton* b = button(id, id == 1103 ? 40 : 320, id == 1103 ? 340 : (id == 1124 ? 100 : 140), 200);
        if (id != 1103) b->setText(QStringLiteral("Upload to %1M").arg(target));
        const uint32_t t = target;
        connect(b, &QPushButton::clicked, this, [this, t] { OnFirmwareUpload(t); });
    }
    // Backup folder.
    group(1038, 20, 80, 530, 60);
    QLineEdit* folder = edit(1010, 30, 100, 400);
    folder->setReadOnly(true);
    connect(button(1104, 440, 98, 100), &QPushButton::clicked, this, &CFormatDlg::OnSelectBackupFolder);
    // Device settings.
    group(1039, 20, 80, 530, 300);
    group(1101, 30, 100, 250, 110);
    label(1099, 40, 120, 100);
    Fill(combo(1097, 150, 120, 110), cardset::kResolutionEntries, 2, 0);
    label(1100, 40, 150, 100);
    Fill(combo(1098, 150, 150, 110), cardset::kFrameRateEntries, 2, 0);
    label(1044, 40, 180, 100);
    Fill(combo(1026, 150, 180, 110), cardset::kTvOutEntries, 2, 0);
    group(1106, 290, 100, 250, 50);
    label(1108, 300, 120, 60, "MIC :");
    Fill(combo(1107, 370, 120, 110), cardset::kMicEntries, 2, 0);
    group(1119, 30, 220, 510, 120);
    label(1122, 40, 240, 60);
    button(1129, 110, 240, 60);  // its handler does nothing
    label(1130, 180, 240, 60);
    const int sliders[3] = {1109, 1110, 1111}, edits[3] = {1115, 1036, 1116};
    const char* axes[3] = {"X -", "Y -", "Z -"};
    for (int i = 0; i < 3; ++i) {
        label(1112 + i, 40, 270 + 22 * i, 30, axes[i]);
        auto* s = new QSlider(Qt::Horizontal, this);
        Register(s, "slider", sliders[i]);
        at(s, 80, 270 + 22 * i, 300, 20);
        s->setRange(cardset::kSensitivityMin, cardset::kSensitivityMax);
        s->setValue(cardset::kSensitivityMin);
        edit(edits[i], 390, 270 + 22 * i, 50)->setReadOnly(true);
        const int id = sliders[i];
        connect(s, &QSlider::valueChanged, this, [this, id] { OnSliderMoved(id); });
        OnSliderMoved(id);
    }
    connect(button(1001, 440, 350, 100), &QPushButton::clicked, this, &CFormatDlg::OnDeviceSetting);
    // Date and time.
    group(1043, 20, 80, 300, 60);
    auto* date = new QDateEdit(m_timeDate.date(), this);
    Register(date, "date", 1027);
    at(date, 30, 100, 120, 24);
    auto* time = new QTimeEdit(m_timeTime.time(), this);
    Register(time, "time", 1028);
    at(time, 160, 100, 120, 24);
    connect(date, &QDateEdit::dateChanged, this, [this](const QDate& d) { m_timeDate.setDate(d); });
    connect(time, &QTimeEdit::timeChanged, this, [this](const QTime& t) { m_timeTime.setTime(t); });
    // Time zone.
    group(1120, 20, 80, 530, 60);
    Fill(combo(1117, 30, 100, 380), cardset::kTimeZoneEntries, cardset::kTimeZoneCount, cardset::kTimeZoneInitialIndex);
    connect(button(1118, 420, 98, 110), &QPushButton::clicked, this, &CFormatDlg::OnTimeZoneSetting);
    // Card password.
    m_passwordGroup.push_back(group(1040, 20, 80, 530, 130));
    m_passwordGroup.push_back(label(1163, 30, 72, 200));
    const int pwEdits[3] = {1024, 1025, 1033};
    for (int i = 0; i < 3; ++i) {
        m_passwordGroup.push_back(label(1045 + i, 30, 100 + 28 * i, 200));
        QLineEdit* e = edit(pwEdits[i], 240, 100 + 28 * i, 150);
        e->setEchoMode(QLineEdit::Password);
        e->setMaxLength(8);  // also holds pasted text
        connect(e, &QLineEdit::returnPressed, this, &CFormatDlg::OnPasswordSetting);
        m_passwordGroup.push_back(e);
    }
    QPushButton* password = button(1000, 420, 170, 100);
    connect(password, &QPushButton::clicked, this, &CFormatDlg::OnPasswordSetting);
    m_passwordGroup.push_back(password);
    // Map options.
    group(1041, 20, 80, 530, 60);
    connect(button(1031, 30, 100, 150), &QPushButton::clicked, this, &CFormatDlg::OnMapShowWindow);
    QCheckBox* mapDefault = Check(1032, 0, this);
    at(mapDefault, 190, 100, 150, 22);
    connect(mapDefault, &QCheckBox::clicked, this, [this] { SaveMapEnable(); });
    QCheckBox* gpsInfo = Check(1034, 0, this);
    at(gpsInfo, 350, 100, 190, 22);
    connect(gpsInfo, &QCheckBox::clicked, this, &CFormatDlg::OnShowGpsInfo);
    group(1128, 20, 150, 530, 60);
    m_cbMapSelect = combo(1126, 30, 170, 200);
    connect(button(1127, 240, 168, 100), &QPushButton::clicked, this, &CFormatDlg::OnMapSelectApply);
    // Repair.
    group(1042, 20, 80, 260, 60);
    connect(button(1004, 30, 100, 150), &QPushButton::clicked, this, &CFormatDlg::OnRepair);
    // Auto play: two entries that nothing reads.
    group(1131, 20, 80, 260, 60);
    m_cbAutoPlay = combo(1135, 30, 100, 120);
    m_cbAutoPlay->addItem(ToolText(106));
    m_cbAutoPlay->addItem(ToolText(145));
    m_cbAutoPlay->setCurrentIndex(0);
    button(1136, 160, 98, 100);
    // What the template keeps hidden besides.
    group(1132, 20, 80, 260, 60);
    label(1134, 30, 100, 200);
    group(1141, 20, 80, 530, 300);
    label(1148, 20, 370, 100);

    // The device-setting list of a third page, which the tab does not have.
    m_settingModel = std::make_unique<devset::DeviceSettingModel>();
    m_listSetting = new CSettingCtrl(this);
    Register(m_listSetting, "list", 1156);
    at(m_listSetting, 25, 80, 430, 300);
    // The file and default buttons stand by the list's foot.
    const int foot = 80 + m_listSetting->GetHeight();
    QPushButton* file = button(1157, 460, foot - 80, 90);
    connect(file, &QPushButton::clicked, this, &CFormatDlg::OnWriteDeviceSettingFile);
    QPushButton* defaults = button(1158, 460, foot - 40, 90);
    connect(defaults, &QPushButton::clicked, m_listSetting, &CSettingCtrl::SetDefaults);
    m_pageControls[2] = {m_listSetting, file, defaults};

    for (QWidget* w : made) w->hide();
}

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

int32_t CFormatDlg::ReadDeviceSettingFile() {
    const int32_t rc = m_settingModel->ReadDeviceSettingFile(SelectedDrive().toStdU16String());
    if (rc == devset::kFileOk)
        m_listSetting->ApplySettings(m_settingModel->Table(), [](const std::u16string& t) {
            return devset::TranslateSettingText(t, platform::UiLangId());
        });
    return rc;
}

void CFormatDlg::ShowReport(const ToolBoxReport& r) {
    if (r.stringId) ShowToolTextMessage(this, r.stringId, QString::fromStdU16String(r.Text()), IconOf(r.icon));
    if (r.closeToolBox) OnClose();
}

void CFormatDlg::OnFirmwareUpload(uint32_t targetMiB) {
    if (m_cbDrive->currentIndex() < 0) {
        ShowToolMessage(this, toolbox_msg::kSelectDisk, QMessageBox::Warning);
        return;
    }
    const QString drive = m_cbDrive->currentText();
    if (!SaveMapEnable()) return;
    if (drive.isEmpty()) return;
    // No is the default: Enter alone never writes the card.
    if (ShowToolMessage(this, toolbox_msg::kConfirmFirmware, QMessageBox::Question, {},
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    QFileDialog fd(this, ToolText(toolbox_msg::kSelectBinFile));
    fd.setObjectName(QStringLiteral("FirmwareFileDialog"));
    fd.setOption(QFileDialog::DontUseNativeDialog, true);
    fd.setFileMode(QFileDialog::ExistingFile);
    fd.setNameFilter(QString::fromStdU16String(firmware::kFileFilter));
    fd.setDefaultSuffix(QString::fromStdU16String(firmware::kDefaultExtension));
    if (fd.exec() != QDialog::Accepted || fd.selectedFiles().isEmpty()) return;
    const std::u16string path = fd.selectedFiles().front().toStdU16String();
    CardControllerScope c;
    ShowReport(firmware::UploadFirmware(c.ctrl, drive.toStdU16String(), path, targetMiB));
}

void CFormatDlg::OnDeviceSetting() {
    const QString drive = SelectedDrive();
    if (!SaveMapEnable()) return;
    cardset::DeviceSettingChoices ch;
    ch.resolution = findChild<QComboBox*>(QStringLiteral("combo1097"))->currentIndex();
    ch.frameRate = findChild<QComboBox*>(QStringLiteral("combo1098"))->currentIndex();
    ch.tvOut = findChild<QComboBox*>(QStringLiteral("combo1026"))->currentIndex();
    ch.mic = findChild<QComboBox*>(QStringLiteral("combo1107"))->currentIndex();
    ch.x = findChild<QSlider*>(QStringLiteral("slider1109"))->value();
    ch.y = findChild<QSlider*>(QStringLiteral("slider1110"))->value();
    ch.z = findChild<QSlider*>(QStringLiteral("slider1111"))->value();
    CardControllerScope c;
    ShowReport(cardset::WriteDeviceSettingsToCard(c.ctrl, drive.toStdU16String(), ch));
}

void CFormatDlg::OnTimeZoneSetting() {
    const QString drive = SelectedDrive();
    CardControllerScope c;
    ShowReport(cardset::SetCardTimeZoneFromIndex(c.ctrl, drive.toStdU16String(),
                                                 findChild<QComboBox*>(QStringLiteral("combo1117"))->currentIndex()));
}

void CFormatDlg::OnWriteDeviceSettingFile() {
    const QString drive = SelectedDrive();
    ShowReport(m_settingModel->WriteDeviceSettingFile(drive.toStdU16String(), m_listSetting->RowValues()));
}
