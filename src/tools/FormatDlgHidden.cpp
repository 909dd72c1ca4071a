// The ToolBox's hidden card groups: firmware upload, the device-setting
// group, the time zone and the device-setting file. Their controls exist and
// no page shows them; the handlers hand the controls' values to the
// window-less cores and show what those report.
#include <QComboBox>
#include <QFileDialog>
#include <QPushButton>
#include <QSlider>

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

QComboBox* Combo(QWidget* parent, int id, const char16_t* const* entries, int count, int selection) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QStringLiteral("combo%1").arg(id));
    for (int i = 0; i < count; ++i) c->addItem(QString::fromStdU16String(entries[i]));
    c->setCurrentIndex(selection);
    c->hide();
    return c;
}

}  // namespace

void CFormatDlg::CreateHiddenCardGroups() {
    auto hidden = [this](QWidget* w) {
        w->hide();
        m_hidden.push_back(w);
    };
    for (auto [id, text, target] : {std::tuple{1103, 434u, 0u}, std::tuple{1124, 0u, 120u}, std::tuple{1125, 0u, 125u}}) {
        QPushButton* b = Button(id, text, this);
        if (!text) b->setText(QStringLiteral("Upload to %1M").arg(target));
        hidden(b);
        const uint32_t t = target;
        connect(b, &QPushButton::clicked, this, [this, t] { OnFirmwareUpload(t); });
    }
    hidden(Combo(this, 1097, cardset::kResolutionEntries, 2, 0));
    hidden(Combo(this, 1098, cardset::kFrameRateEntries, 2, 0));
    hidden(Combo(this, 1026, cardset::kTvOutEntries, 2, 0));
    hidden(Combo(this, 1107, cardset::kMicEntries, 2, 0));
    for (int id : {1109, 1110, 1111}) {
        auto* s = new QSlider(Qt::Horizontal, this);
        s->setObjectName(QStringLiteral("slider%1").arg(id));
        s->setRange(cardset::kSensitivityMin, cardset::kSensitivityMax);
        s->setValue(cardset::kSensitivityMin);
        hidden(s);
    }
    QPushButton* device = Button(1001, 441, this);
    hidden(device);
    connect(device, &QPushButton::clicked, this, &CFormatDlg::OnDeviceSetting);
    hidden(Combo(this, 1117, cardset::kTimeZoneEntries, cardset::kTimeZoneCount, cardset::kTimeZoneInitialIndex));
    QPushButton* zone = Button(1118, 441, this);
    hidden(zone);
    connect(zone, &QPushButton::clicked, this, &CFormatDlg::OnTimeZoneSetting);
    QPushButton* file = Button(1157, 129, this);
    hidden(file);
    connect(file, &QPushButton::clicked, this, &CFormatDlg::OnWriteDeviceSettingFile);
    QPushButton* defaults = Button(1158, 216, this);
    hidden(defaults);
    m_settingModel = std::make_unique<devset::DeviceSettingModel>();
    m_listSetting = new CSettingCtrl(this);
    m_listSetting->setObjectName(QStringLiteral("list1156"));
    m_listSetting->FillSettings(m_settingModel->Table(), [](const std::u16string& t) {
        return devset::TranslateSettingText(t, platform::UiLangId());
    });
    hidden(m_listSetting);
    connect(defaults, &QPushButton::clicked, m_listSetting, &CSettingCtrl::SetDefaults);
}

void CFormatDlg::ShowReport(const ToolBoxReport& r) {
    if (r.stringId) ShowToolTextMessage(this, r.stringId, QString::fromStdU16String(r.Text()), IconOf(r.icon));
    if (r.closeToolBox) OnClose();
}

void CFormatDlg::OnFirmwareUpload(uint32_t targetMiB) {
    if (!SaveMapEnable()) return;
    if (m_cbDrive->currentIndex() < 0 || m_cbDrive->currentText().isEmpty()) {
        ShowToolMessage(this, toolbox_msg::kSelectDisk, QMessageBox::Warning);
        return;
    }
    if (ShowToolMessage(this, toolbox_msg::kConfirmFirmware, QMessageBox::Question, {},
                        QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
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
    ShowReport(firmware::UploadFirmware(c.ctrl, m_cbDrive->currentText().toStdU16String(), path, targetMiB));
}

void CFormatDlg::OnDeviceSetting() {
    const QString drive = m_cbDrive->currentIndex() >= 0 ? m_cbDrive->currentText() : QString();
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
    const QString drive = m_cbDrive->currentIndex() >= 0 ? m_cbDrive->currentText() : QString();
    CardControllerScope c;
    ShowReport(cardset::SetCardTimeZoneFromIndex(c.ctrl, drive.toStdU16String(),
                                                 findChild<QComboBox*>(QStringLiteral("combo1117"))->currentIndex()));
}

void CFormatDlg::OnWriteDeviceSettingFile() {
    const QString drive = m_cbDrive->currentIndex() >= 0 ? m_cbDrive->currentText() : QString();
    ShowReport(m_settingModel->WriteDeviceSettingFile(drive.toStdU16String(), m_listSetting->RowValues()));
}
