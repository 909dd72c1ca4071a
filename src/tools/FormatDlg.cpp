#include "tools/FormatDlg.h"

#include "tools/BackUpDlg.h"

#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>

#include "app/CardFormat.h"
#include "app/KESTRAApp.h"
#include "app/KESTRADlg.h"
#include "app/SourcegetDlg.h"
#include "app/WaitDialog.h"
#include "controls/TextProgressCtrl.h"
#include "platform/card_format.h"
#include "platform/drive.h"
#include "platform/langstring.h"
#include "platform/userlang.h"
#include "platform/textconv.h"
#include "platform/trace.h"
#include "sdk/AVICtx/card/CardLayout.h"
#include "sdk/KESDK.h"
#include "tools/BtnListCtrl.h"
#include "tools/CardControllerScope.h"
#include "tools/DeviceSettingRecord.h"
#include "tools/DiskDevice.h"
#include "tools/MoviePasswordService.h"
#include "tools/SettingCtrl.h"
#include "tools/ToolBoxValues.h"
#include "tools/ToolMessages.h"

namespace {

std::function<std::vector<std::string>()>& Lister() {
    static std::function<std::vector<std::string>()> f;
    return f;
}

QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

bool IsImageFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Template 207 as the font changer needs it: the dialog's font only (its
// controls are placed in pixels).
const DialogTemplate& Template207() {
    static const DialogTemplate t = DialogFontTemplate(207);
    return t;
}

// The texts SetTexts gives, by control.
struct ControlText {
    int id;
    uint32_t text;
};
constexpr ControlText kTexts[] = {
    {1037, 212},   {1029, 433}, {1030, 435}, {1103, 434}, {1038, 436}, {1104, 437}, {1039, 438}, {1044, 439},
    {1043, 440},   {1001, 441}, {1118, 441}, {1163, 442}, {1045, 443}, {1046, 444}, {1047, 445}, {1000, 129},
    {1127, 129},   {1136, 129}, {1139, 129}, {1145, 129}, {1157, 129}, {1149, 201}, {1041, 446}, {1031, 447},
    {1032, 448},   {1034, 449}, {1042, 450}, {1004, 451}, {1013, 452}, {1101, 125}, {1099, 171}, {1100, 124},
    {1106, 127},   {1119, 32792}, {1122, 131}, {1129, 131}, {1130, 131}, {1120, 115}, {1128, 117}, {1132, 122},
    {1133, 122},   {1131, 144}, {1164, 155}, {1141, 160}, {1161, 159}, {1146, 178}, {1162, 179}, {1148, 180},
    {1158, 216},
};

void SetControlText(QWidget* w, const QString& text) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(text);
    else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(text);
    else if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(text);
}

// The labels of the caption-less check boxes toggle their box when clicked.
class LabelToggles : public QObject {
public:
    LabelToggles(QLabel* label, QCheckBox* box) : QObject(label), m_box(box) { label->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton &&
            m_box && m_box->isEnabled()) {
            m_box->click();
            return true;
        }
        return false;
    }

private:
    QPointer<QCheckBox> m_box;
};

// The page controls stand where the tab's own page would have them: at
// these offsets from the tab's corner.
constexpr QPoint kTabOrigin(10, 50);
QRect OnTab(int x, int y, int w, int h) { return QRect(kTabOrigin + QPoint(x, y), QSize(w, h)); }

constexpr int kJobControls[] = {1029, 1030, 1104, 1103, 1000, 1001, 1138, 1139, 1133, 1013, 1154};

CFormatDlg::OldPasswordProbe g_oldPasswordProbe;

}  // namespace

void CFormatDlg::SetDriveLister(std::function<std::vector<std::string>()> lister) { Lister() = std::move(lister); }

std::vector<std::u16string>& CFormatDlg::CardDriveMemo() { return m_pMain ? m_pMain->m_vecCardDrive : m_ownMemo; }

CFormatDlg::CFormatDlg(CKESTRADlg* main, QWidget* parent) : QDialog(parent ? parent : main), m_pMain(main) {
    setObjectName(QStringLiteral("CFormatDlg"));
    setModal(true);
    m_timeDate = m_timeTime = QDateTime::currentDateTime();
    OnInitDialog();
}

CFormatDlg::~CFormatDlg() {
    // The worker may be waiting for this thread to show one of its
    // messages: they are shown while it finishes, and its last call (queued
    // to a dialog that goes) is left undone.
    m_bGoing = true;
    while (m_worker.joinable() && !m_bWorkerDone.load()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (m_worker.joinable()) m_worker.join();
    KE_SetCardMessageSink(nullptr);
    m_keptSource.Wipe();
}

void CFormatDlg::Register(QWidget* w, const char* kind, int id) {
    w->setObjectName(QStringLiteral("%1%2").arg(QLatin1String(kind)).arg(id));
    w->setProperty("ctrlId", id);
    m_controls[id] = w;
}

QWidget* CFormatDlg::Control(int id) const {
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

QPushButton* CFormatDlg::Button(int id, uint32_t text) {
    auto* b = Make<QPushButton>("button", id);
    if (text) b->setText(ToolText(text));
    // Enter in a threshold edit must not press a button (or close the dialog).
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

QCheckBox* CFormatDlg::Check(int id, uint32_t text) {
    auto* c = Make<QCheckBox>("check", id);
    if (text) c->setText(ToolText(text));
    return c;
}

void CFormatDlg::CreateControls() {
    setFixedSize(575, 480);
    auto* driveLabel = Make<QLabel>("static", 1149);
    driveLabel->setGeometry(10, 23, 108, 20);
    m_cbDrive = Make<QComboBox>("combo", 1049);
    m_cbDrive->setGeometry(120, 20, 150, 24);
    m_stcCapacity = Make<QLabel>("static", 1160);
    m_stcCapacity->setGeometry(280, 20, 280, 50);
    m_stcCapacity->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_stcCapacity->setWordWrap(true);
    connect(m_cbDrive, &QComboBox::currentIndexChanged, this, [this] { OnDriveChanged(); });

    m_tab = Make<QTabWidget>("tab", 1154);
    m_tab->setGeometry(QRect(kTabOrigin, QSize(550, 395)));
    m_tab->addTab(new QWidget, QString());
    m_tab->addTab(new QWidget, QString());

    // Marker page.
    m_listMarker = new CBtnListCtrl(this);
    Register(m_listMarker, "list", 1155);
    m_listMarker->setGeometry(OnTab(25, 60, 440, 163));
    QCheckBox* preserved = Check(1142, 0);
    preserved->setGeometry(OnTab(30, 235, 20, 20));
    auto* preservedLabel = Make<QLabel>("static", 1161);
    preservedLabel->setGeometry(OnTab(52, 235, 300, 20));
    new LabelToggles(preservedLabel, preserved);
    QCheckBox* assist = Check(1147, 0);
    assist->setGeometry(OnTab(30, 262, 20, 20));
    auto* assistLabel = Make<QLabel>("static", 1162);
    assistLabel->setGeometry(OnTab(52, 262, 300, 20));
    new LabelToggles(assistLabel, assist);
    QPushButton* apply = Button(1145, 129);
    apply->setGeometry(OnTab(355, 240, 110, 28));
    connect(apply, &QPushButton::clicked, this, &CFormatDlg::OnMarkApply);
    connect(preserved, &QCheckBox::clicked, this, &CFormatDlg::OnMarkAutoCheck);
    // Hidden on this page: "Show Lock Point" (Apply writes its state back
    // unchanged), the first threshold to three places and its label, and
    // the marker-kind combo outside the window.
    QCheckBox* lockPoint = Check(1146, 178);
    lockPoint->setGeometry(OnTab(30, 289, 300, 20));
    auto* threshold = Make<QLineEdit>("edit", 1143);
    threshold->setGeometry(OnTab(380, 280, 60, 22));
    auto* thresholdLabel = Make<QLabel>("static", 1144);
    thresholdLabel->setGeometry(OnTab(300, 280, 75, 22));
    auto* kind = Make<QComboBox>("combo", 1140);
    kind->setGeometry(-400, -400, 100, 24);
    connect(kind, &QComboBox::currentIndexChanged, this, &CFormatDlg::OnSelectMarkerKind);
    for (QWidget* w : std::initializer_list<QWidget*>{lockPoint, threshold, thresholdLabel, kind}) w->hide();
    m_pageControls[0] = {m_listMarker, preserved, preservedLabel, assist, assistLabel, apply};

    // Others page.
    QPushButton* format = Button(1029, 433);
    format->setGeometry(OnTab(90, 140, 210, 30));
    QPushButton* speed = Button(1133, 122);
    speed->setGeometry(OnTab(90, 190, 210, 30));
    QPushButton* about = Button(1013, 452);
    about->setGeometry(OnTab(90, 240, 210, 30));
    auto* group = Make<QGroupBox>("group", 1137);
    group->setGeometry(OnTab(330, 135, 200, 100));
    auto* langLabel = Make<QLabel>("static", 1164);
    // Over the group's frame line, which it covers.
    langLabel->setAutoFillBackground(true);
    langLabel->setGeometry(OnTab(340, 125, 150, 20));
    m_cbLanguage = Make<QComboBox>("combo", 1138);
    m_cbLanguage->setGeometry(OnTab(350, 155, 160, 24));
    QPushButton* langApply = Button(1139, 129);
    langApply->setGeometry(OnTab(370, 190, 120, 28));
    connect(format, &QPushButton::clicked, this, &CFormatDlg::OnFormatCard);
    connect(speed, &QPushButton::clicked, this, &CFormatDlg::OnSpeedTest);
    connect(about, &QPushButton::clicked, this, &CFormatDlg::OnAbout);
    connect(langApply, &QPushButton::clicked, this, &CFormatDlg::OnLanguageSetting);
    m_pageControls[1] = {format, speed, about, group, langLabel, m_cbLanguage, langApply};

    m_progress = new CTextProgressCtrl(this, 1061);
    Register(m_progress, "progress", 1061);
    m_progress->setGeometry(20, 390, 525, 20);
    m_progress->SetBarRange(0, 100);
    m_progress->hide();

    CreateHiddenCardGroups();
}

bool CFormatDlg::OnInitDialog() {
    CreateControls();
    // 1. The template's font at 96 dpi, whatever the desktop's settings.
    m_fontChanger.Apply(this, &Template207(), 96.0);
    // 2. The drives, and the bar's colours.
    m_progress->hide();
    FillDriveCombo();
    m_progress->SetBarBkColour(0x0000FF);
    m_progress->SetBarColour(0xFF0000);
    // 3. The old password of the (hidden) password group.
    ProbeOldPassword();
    // 4. The language rows.
    FillLanguageCombo();
    // 5. Every text in the current language.
    SetTexts();
    // 6. The stored backup folder and map switches.
    if (m_pMain) {
        qobject_cast<QLineEdit*>(Control(1010))->setText(Q(m_pMain->m_ini.ReadFolderPath()));
        qobject_cast<QCheckBox*>(Control(1032))->setChecked(m_pMain->m_ini.ReadSwitch(u"GoogleMap", u"Enable"));
        qobject_cast<QCheckBox*>(Control(1034))->setChecked(m_pMain->m_ini.ReadSwitch(u"GoogleMap", u"ShowInfo"));
    }
    // 8. Centred over the main window.
    if (m_pMain) {
        const QRect r = m_pMain->frameGeometry();
        move(r.center() - QPoint(width() / 2, height() / 2));
    }
    // 9. The marker page.
    InitMarkerPage();
    // 10. The pages, and the first device-setting record.
    m_tab->setCurrentIndex(0);
    m_settingModel->BuildDeviceSettingRecord(m_listSetting->RowValues());
    OnPageChanged(0);
    connect(m_tab, &QTabWidget::currentChanged, this, &CFormatDlg::OnPageChanged);
    // 11. The capacity line in the main window's font.
    if (m_pMain) m_stcCapacity->setFont(m_pMain->font());
    return true;
}

void CFormatDlg::SetTexts() {
    setWindowTitle(ToolText(431));
    for (const ControlText& t : kTexts)
        if (QWidget* w = Control(t.id)) SetControlText(w, ToolText(t.text));
    // The label over the language group covers only its own text.
    if (auto* l = qobject_cast<QLabel*>(Control(1164))) l->resize(l->fontMetrics().horizontalAdvance(l->text()) + 8, l->height());
    m_tab->setTabText(0, ToolText(160));
    m_tab->setTabText(1, ToolText(204));
    m_listMarker->RefreshMarkerTexts();
    m_cbMapSelect->clear();
    m_cbMapSelect->addItem(ToolText(446));
    m_cbMapSelect->addItem(ToolText(118));
    m_cbMapSelect->setCurrentIndex(m_pMain ? std::clamp(m_pMain->m_nMapSelect, 0, 1) : 0);
    FillSettingList();
    ShowCapacity();
}

void CFormatDlg::FillSettingList() {
    m_listSetting->FillSettings(m_settingModel->Table(), [](const std::u16string& t) {
        return devset::TranslateSettingText(t, platform::UiLangId());
    });
    m_listSetting->Relayout();
}

// ---- drive ------------------------------------------------------------------

QString CFormatDlg::SelectedDrive() const { return m_cbDrive->currentIndex() >= 0 ? m_cbDrive->currentText() : QString(); }

void CFormatDlg::FillDriveCombo() {
    QSignalBlocker block(m_cbDrive);
    m_cbDrive->clear();
    // Removable disks only: an optical drive is no card.
    std::vector<std::string> roots = Lister() ? Lister()() : platform::RemovableDiskMountPoints();
    // No mount table at all (not even the root's): the drives cannot be listed.
    if (!Lister() && platform::MountTable().empty()) platform::Trace("Disk Error!!\n");
    // A card image the main window plays from counts as a card drive.
    if (m_pMain && !m_pMain->m_strDrive.empty()) {
        const std::string d = platform::WideToUtf8(m_pMain->m_strDrive);
        if (IsImageFile(d) && std::find(roots.begin(), roots.end(), d) == roots.end()) roots.push_back(d);
    }
    for (const auto& r : roots) m_cbDrive->addItem(QString::fromStdString(r));
    int sel = m_cbDrive->count() > 0 ? 0 : -1;
    const auto& memo = CardDriveMemo();
    if (!memo.empty()) {
        const int i = m_cbDrive->findText(Q(memo.front()));
        if (i >= 0) sel = i;
    }
    if (m_pMain && !m_pMain->m_strDrive.empty()) {
        const int i = m_cbDrive->findText(Q(m_pMain->m_strDrive), Qt::MatchStartsWith);
        if (i >= 0) sel = i;
    }
    m_cbDrive->setCurrentIndex(sel);
}

void CFormatDlg::OnDriveChanged() { ShowCapacity(); }

void CFormatDlg::ShowCapacity() {
    std::u16string root = SelectedDrive().toStdU16String();
    QString text;
    if (!root.empty()) {
        const int64_t volume = DiskDevice::GetVolumeSize(root);
        while (root.size() > 1 && root.back() == u'/') root.pop_back();
        // The disk behind the volume; a volume of anything but a disk (an
        // optical drive) gives no capacity.
        uint64_t disk = 0;
        {
            DiskDevice dev;
            if (dev.Open(root, DiskDevice::kGenericRead)) disk = dev.GetDiskSize();
        }
        if (volume > 0 && disk > 0) {
            char line[128];
            std::snprintf(line, sizeof line, ": %" PRIu64 " bytes ( %" PRIu64 " MB )", disk, disk >> 20);
            text = ToolText(224) + QString::fromLatin1(line);
        }
    }
    m_stcCapacity->setText(text);
    m_stcCapacity->raise();
}

// ---- Others page ------------------------------------------------------------

void CFormatDlg::OnFormatCard() {
    if (m_cbDrive->currentIndex() < 0) return;
    const QString drive = m_cbDrive->currentText();
    {
        // The disk is looked at, as before every format; its answer is not used.
        DiskDevice dev;
        if (dev.Open(drive.toStdU16String(), DiskDevice::kGenericRead)) (void)dev.GetDiskSize();
    }
    platform::DriveInfo info;
    const bool root = !drive.isEmpty() && platform::ResolveDrive(drive.toStdString(), info) == 0 &&
                      (info.isImage || info.mountPoint == drive.toStdString());
    if (!root) {
        ShowToolTextMessage(this, 227, ToolText(227), QMessageBox::NoIcon, QMessageBox::Ok, QMessageBox::NoButton,
                            QStringLiteral("ERRROR"));
        return;
    }
    FormatCardByBatch(this, drive.toStdU16String());
    FillDriveCombo();
    ShowCapacity();
}

void CFormatDlg::OnAbout() {
    if (!m_pMain) return;
    QPointer<CKESTRADlg> main(m_pMain);
    QMetaObject::invokeMethod(m_pMain, [main] { if (main) main->OnSysCommand(0x10); }, Qt::QueuedConnection);
}

void CFormatDlg::FillLanguageCombo() {
    m_cbLanguage->clear();
    m_langIds.clear();
    for (const UiLanguageEntry& e : g_UiLanguages) {
        if (!e.flag) continue;
        m_cbLanguage->addItem(QString::fromStdU16String(e.name));
        m_langIds.push_back(e.langId);
    }
    uint16_t id = platform::UiLangId();
    if (id == 0) {
        id = platform::UserDefaultLangId();
        theApp.m_wLangID = id;
    }
    auto it = std::find(m_langIds.begin(), m_langIds.end(), id);
    if (it == m_langIds.end()) {
        // A language the ToolBox does not offer: the program goes to English.
        theApp.m_wLangID = 1033;
        it = std::find(m_langIds.begin(), m_langIds.end(), uint16_t(1033));
    }
    m_cbLanguage->setCurrentIndex(it == m_langIds.end() ? -1 : int(it - m_langIds.begin()));
}

void CFormatDlg::OnLanguageSetting() {
    const int i = m_cbLanguage->currentIndex();
    if (i < 0 || size_t(i) >= m_langIds.size()) return;
    theApp.m_wLangID = m_langIds[size_t(i)];
    SetTexts();
    if (m_pMain) {
        m_pMain->OnLanguageChanged();
        m_pMain->m_Layout.SetToolTipTexts();
        m_pMain->SetGridDate();
    }
    for (int id : {1138, 1137, 1164, 1133, 1013, 1029})
        if (QWidget* w = Control(id)) w->raise();
}

// ---- card jobs --------------------------------------------------------------

void CFormatDlg::CardProgressCallback(void* owner, int percent) {
    auto* dlg = static_cast<CFormatDlg*>(owner);
    // On the worker: the bar is set on the GUI thread.
    QMetaObject::invokeMethod(
        dlg,
        [dlg, percent] {
            ++dlg->m_nProgressCalls;
            dlg->m_nProgressMax = std::max(dlg->m_nProgressMax, percent);
            dlg->m_progress->SetBarPos(percent);
        },
        Qt::QueuedConnection);
}

void CFormatDlg::SetJobUi(bool running, const std::vector<int>& ids) {
    if (ids.empty()) {
        for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w != m_progress) w->setEnabled(!running);
    } else {
        for (int id : ids)
            if (QWidget* w = Control(id)) w->setEnabled(!running);
    }
    if (running) {
        m_progress->setGeometry(20, 390, 525, 20);
        m_progress->SetBarPos(0);
        m_progress->raise();
    }
    m_progress->setVisible(running);
}

bool CFormatDlg::StartCardWorker(CardJob job) {
    if (m_worker.joinable()) return false;
    const std::u16string drive = m_strCardDrive.toStdU16String();
    m_nProgressCalls = m_nProgressMax = 0;
    m_bFormatDone = false;
    m_vecJobDisabled.clear();
    if (job != CardJob::SpeedTest) m_vecJobDisabled.assign(std::begin(kJobControls), std::end(kJobControls));
    SetJobUi(true, m_vecJobDisabled);
    // The worker's argument is the dialog itself; it is free again once the
    // job message has joined the worker.
    m_bWorkerDone.store(false);
    m_worker = std::thread([this, job, drive] { RunCardWorker(job, drive); });
    return true;
}

void CFormatDlg::RunCardWorker(CardJob job, const std::u16string& drive) {
    // Messages of a worker are shown on the GUI thread; the worker waits for
    // the answer as it would for its own box.
    auto say = [this](uint32_t id, QMessageBox::Icon icon) {
        QMetaObject::invokeMethod(this, [this, id, icon] { ShowToolMessage(this, id, icon); },
                                  Qt::BlockingQueuedConnection);
    };
    switch (job) {
        case CardJob::SpeedTest: {
            int rc = -1;
            {
                CardControllerScope c;
                rc = KE_TestCardSpeed(c.ctrl, drive, &CFormatDlg::CardProgressCallback, this);
            }
            m_bWorkerDone.store(true);
            QMetaObject::invokeMethod(this, [this, rc] { OnToolboxTestDone(rc); }, Qt::QueuedConnection);
            return;
        }
        case CardJob::TemplateFormat: {
            int32_t error = 0;
            bool ok = false;
            {
                // The boot-sector template of the card's first area.
                const std::vector<uint8_t> tmpl = card::FirstAreaTemplate();
                CardControllerScope c;
                ok = KE_FormatCard(c.ctrl, drive, tmpl.data(), uint32_t(tmpl.size()), &CFormatDlg::CardProgressCallback,
                                   this, &error);
            }
            if (ok) {
                say(306, QMessageBox::Information);
            } else {
                if (error == -8) say(332, QMessageBox::Critical);
                say(328, QMessageBox::Critical);
            }
            break;
        }
        case CardJob::RemoveFormat: {
            int32_t rc = -1;
            {
                CardControllerScope c;
                rc = KE_RemoveCardFormat(c.ctrl, drive, &CFormatDlg::CardProgressCallback, this);
            }
            // The card tools answer 1 when the card's format is gone.
            say(rc == 1 ? 323 : 324, QMessageBox::Warning);
            break;
        }
    }
    // Either format road ends the program.
    m_bWorkerDone.store(true);
    QMetaObject::invokeMethod(this, [this] {
        m_bFormatDone = true;
        OnToolboxCloseApp();
    }, Qt::QueuedConnection);
}

bool CFormatDlg::ReleaseJob() {
    // A worker still at its job may be waiting for this (the GUI) thread to
    // show a message: it is not waited for here; its own last message
    // releases it.
    if (m_worker.joinable() && m_bWorkerDone.load()) m_worker.join();
    return !m_worker.joinable();
}

void CFormatDlg::OnToolboxTestDone(int result) {
    if (m_bGoing) return;
    ReleaseJob();
    KE_SetCardMessageSink(nullptr);
    if (m_bRemountAfterTest) {
        // The unmounted card still resolves to its device.
        platform::CardTarget target;
        const bool mounted =
            platform::ResolveCardTarget(m_strTestedDrive, target) == 0 && platform::RemountCard(target);
        if (!mounted) platform::Trace("CFormatDlg speed test: the card could not be mounted again\n");
        m_bRemountAfterTest = false;
    }
    SetJobUi(false, m_vecJobDisabled);
    RestoreSource(&m_keptSource);
    {
        std::lock_guard<std::mutex> lk(m_resultLock);
        m_strSpeedResult = Q(m_strWorkerResult);
    }
    if (result == -12) {
        ShowToolMessage(this, 328, QMessageBox::Warning);
    } else if (result == -1 || (result != 0 && m_strSpeedResult.isEmpty())) {
        ShowToolMessage(this, 314, QMessageBox::Warning, m_strCardDrive);
    } else if (!m_strSpeedResult.isEmpty()) {
        platform::Trace("CFormatDlg speed test: %s\n", m_strSpeedResult.toUtf8().constData());
        ShowToolTextMessage(this, 132, m_strSpeedResult, QMessageBox::Information);
    }
}

void CFormatDlg::OnToolboxJobDone() {
    if (m_bGoing) return;
    ReleaseJob();
    m_progress->hide();
    for (int id : {1029, 1104, 1000, 1001})
        if (QWidget* w = Control(id)) w->setEnabled(true);
}

void CFormatDlg::OnToolboxCloseApp() {
    if (m_bGoing) return;
    ReleaseJob();
    OnClose();
    if (m_pMain) m_pMain->OnExit();
}

void CFormatDlg::OnSpeedTest() {
    if (m_worker.joinable()) return;
    if (SelectedDrive().isEmpty()) {
        ShowToolMessage(this, 304, QMessageBox::Warning);
        return;
    }
    const QString drive = SelectedDrive();
    if (ShowToolMessage(this, 480, QMessageBox::Question, {}, QMessageBox::Ok | QMessageBox::Cancel,
                        QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    // The card is found before the source is touched.
    platform::CardTarget target;
    std::string reason;
    if (platform::ResolveCardTarget(drive.toStdString(), target, &reason) != 0) {
        platform::Trace("CFormatDlg::OnSpeedTest %s: %s\n", drive.toUtf8().constData(), reason.c_str());
        ShowToolMessage(this, 314, QMessageBox::Warning, drive);
        return;
    }
    // A source on the card under test lets go of the card's files first;
    // then the card must unmount. Whatever comes of it, that source is
    // given back afterwards; a source elsewhere stays open.
    m_keptSource.Wipe();
    if (SourceOnCard(target.drive.diskPath)) {
        KeepSource(&m_keptSource);
        CloseSourceForCard();
    }
    // Mounted anywhere (an image file too): mounted again afterwards.
    const bool wasMounted = !target.drive.mountPoint.empty() || !CardMounts(target.drive.diskPath).empty();
    // Every mount of the card goes (an image file's too); open files keep it.
    const int u = platform::UnmountDrive(target.drive);
    if (u != 0) {
        platform::Trace("CFormatDlg::OnSpeedTest unmount: %s\n", std::strerror(u));
        if (wasMounted && !platform::RemountCard(target))
            platform::Trace("CFormatDlg::OnSpeedTest the card could not be mounted again\n");
        RestoreSource(&m_keptSource);
        ShowToolMessage(this, u == EBUSY ? 481 : 314, QMessageBox::Warning, drive);
        return;
    }
    m_bRemountAfterTest = wasMounted;
    m_strTestedDrive = drive.toStdString();
    m_strCardDrive = drive;
    {
        std::lock_guard<std::mutex> lk(m_resultLock);
        m_strWorkerResult.clear();
    }
    m_strSpeedResult.clear();
    // The card tools hand their result text over on the worker; it is shown
    // when the end arrives on the GUI thread.
    KE_SetCardMessageSink([this](const std::u16string& text) {
        std::lock_guard<std::mutex> lk(m_resultLock);
        m_strWorkerResult = text;
    });
    StartCardWorker(CardJob::SpeedTest);
}

void CFormatDlg::OnTemplateFormat() {
    if (m_worker.joinable()) return;
    if (!SaveMapEnable()) return;
    if (m_cbDrive->currentIndex() < 0) {
        ShowToolMessage(this, 304, QMessageBox::Warning);
        return;
    }
    const QString drive = m_cbDrive->currentText();
    {
        DiskDevice dev;
        if (dev.Open(drive.toStdU16String(), DiskDevice::kGenericRead)) (void)dev.GetDiskSize();
    }
    if (drive.isEmpty()) return;
    if (ShowToolMessage(this, 308, QMessageBox::Question, {}, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    m_strCardDrive = drive;
    StartCardWorker(CardJob::TemplateFormat);
}

// ---- marker page ------------------------------------------------------------

void CFormatDlg::InitMarkerPage() {
    QStringList titles{ToolText(209), ToolText(210), ToolText(211)};
    QStringList rows;
    for (uint32_t id : {190u, 164u, 165u, 167u, 166u, 177u}) rows << ToolText(id);
    // Row 5 (the user's lock point) has no threshold; a checked row is
    // only traced: Apply stores what the rows hold.
    m_listMarker->InitList(titles, rows, [](int row) { return row == 5 ? 1 : 0; },
                           [](int row, const QString& text) {
                               platform::Trace("CFormatDlg marker row %d on at %s\n", row, text.toUtf8().constData());
                           });
    if (!m_pMain) return;
    qobject_cast<QCheckBox*>(Control(1142))->setChecked(m_pMain->m_bMarkAuto != 0);
    qobject_cast<QCheckBox*>(Control(1146))->setChecked(m_pMain->m_bShowLockPoint != 0);
    qobject_cast<QCheckBox*>(Control(1147))->setChecked(m_pMain->m_bShowDriveAssist != 0);
    qobject_cast<QLineEdit*>(Control(1143))->setText(Q(FormatFixed(m_pMain->m_dMarkThreshold[0], 3)));
    for (int i = 0; i < 6; ++i) {
        m_listMarker->SetRowCheck(i, m_pMain->m_bMarkEnable[size_t(i)] != 0);
        if (i < 5) m_listMarker->SetRowValue(i, Q(FormatFixed(m_pMain->m_dMarkThreshold[size_t(i)])));
    }
    m_listMarker->setEnabled(m_pMain->m_bMarkAuto == 0);
}

void CFormatDlg::OnMarkAutoCheck() {
    const bool on = qobject_cast<QCheckBox*>(Control(1142))->isChecked();
    for (int id : {1155, 1143, 1144})
        if (QWidget* w = Control(id)) w->setEnabled(!on);
}

void CFormatDlg::OnSelectMarkerKind() {
    const bool show = qobject_cast<QComboBox*>(Control(1140))->currentIndex() != 5;
    for (int id : {1142, 1143, 1144, 1161})
        if (QWidget* w = Control(id)) w->setVisible(show);
}

void CFormatDlg::OnMarkApply() {
    if (!m_pMain) return;
    // Row by row: a rejected row ends the apply, the rows before it stay
    // stored. Row 5 has no threshold; what its row holds (none) is stored.
    for (int i = 0; i < 6; ++i) {
        double v = 0;
        if (i < 5) {
            const auto parsed = ParseMarkerThreshold(m_listMarker->GetRowValue(i).toStdU16String());
            if (!parsed) {
                m_listMarker->SetRowValue(i, Q(FormatFixed(m_pMain->m_dMarkThreshold[size_t(i)])));
                ShowToolMessage(this, 189, QMessageBox::Critical);
                return;
            }
            v = *parsed;
        }
        m_pMain->m_dMarkThreshold[size_t(i)] = v;
        m_pMain->m_bMarkEnable[size_t(i)] = m_listMarker->GetRowCheck(i) ? 1 : 0;
    }
    m_pMain->m_bMarkAuto = qobject_cast<QCheckBox*>(Control(1142))->isChecked() ? 1 : 0;
    m_pMain->m_bShowLockPoint = qobject_cast<QCheckBox*>(Control(1146))->isChecked() ? 1 : 0;
    m_pMain->m_bShowDriveAssist = qobject_cast<QCheckBox*>(Control(1147))->isChecked() ? 1 : 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_pMain->RefreshCrashMarks(false, true);
    QApplication::restoreOverrideCursor();
    if (m_pMain->m_pGSensorDlg) m_pMain->m_pGSensorDlg->update();
}

// ---- pages ------------------------------------------------------------------

void CFormatDlg::OnPageChanged(int page) {
    if (page == 0 || page == 1) {
        m_settingModel->BuildDeviceSettingRecord(m_listSetting->RowValues());
    } else if (page == 2) {
        if (m_settingModel->ApplySettingRecord())
            m_listSetting->ApplySettings(m_settingModel->Table(), [](const std::u16string& t) {
                return devset::TranslateSettingText(t, platform::UiLangId());
            });
    }
    for (QWidget* w : m_passwordGroup) w->hide();
    for (int p = 0; p < 3; ++p)
        for (QWidget* w : m_pageControls[p]) w->setVisible(p == page);
}

// ---- closing ----------------------------------------------------------------

void CFormatDlg::OnClose() {
    if (m_worker.joinable()) return;  // a card job runs
    auto& memo = CardDriveMemo();
    // Without a selection the memo keeps what it had: an empty drive text
    // would make the next open look for a card nowhere.
    if (m_cbDrive->currentIndex() >= 0) {
        memo.clear();
        memo.push_back(m_cbDrive->currentText().toStdU16String());
    }
    done(QDialog::Accepted);
}

void CFormatDlg::closeEvent(QCloseEvent* e) {
    e->ignore();
    OnClose();
}

int CFormatDlg::DoModal() { return exec(); }

// ---- hidden groups ----------------------------------------------------------

void CFormatDlg::ProbeOldPassword() {
    // Step 3 of the start: a drive whose movies the source password opens
    // (or that has none locked) needs no old password while that password
    // is empty.
    if (!m_pMain) return;
    CSourcegetDlg drives(m_pMain);
    drives.FindRemovableDrives();
    std::vector<std::u16string> roots;
    for (const auto& d : drives.m_vecDrives) roots.push_back(d.root);
    if (roots.empty()) return;
    const std::u16string password = m_pMain->m_strSourcePass;
    const OldPasswordProbe probe = g_oldPasswordProbe ? g_oldPasswordProbe : OldPasswordProbe(IsMoviePasswordValid);
    // The probe reads every file of every removable drive: it runs on a
    // worker, so that a full card does not freeze the window (the wait
    // dialog shows when it takes longer than a second).
    bool valid = false, noneNeeded = false;
    CWaitDialog wait(this);
    wait.m_strMessage = ToolText(214);
    wait.RunJob([&](CWaitDialog*) {
        for (const auto& root : roots) {
            valid = probe(root, password);
            if (valid && password.empty()) {
                noneNeeded = true;
                break;
            }
        }
    });
    m_bOldPasswordValid = valid;
    if (noneNeeded)
        if (QWidget* old = Control(1024)) old->setEnabled(false);
}

void CFormatDlg::SetOldPasswordProbe(OldPasswordProbe probe) { g_oldPasswordProbe = std::move(probe); }

void CFormatDlg::OnSelectBackupFolder() {
    if (!m_pMain) return;
    std::u16string folder;
    const bool chosen = ChooseBackupFolder(this, m_pMain->m_ini, &folder);
    m_pMain->m_bFolderChosen = chosen ? 1 : 0;
    if (!chosen) return;
    qobject_cast<QLineEdit*>(Control(1010))->setText(Q(folder));
    m_pMain->m_strBackupFolder = folder;
    // The main window takes the folder as its check finds it.
    m_pMain->Get_FolderPath();
}

void CFormatDlg::OnRepair() {
    if (!m_pMain) return;
    CBackupModeFlags(*m_pMain).Set(BackupMode::Repair);
    m_pMain->OnBackup();
    m_pMain->m_bRepairMode = 0;
}

bool CFormatDlg::SaveMapEnable() {
    if (!m_pMain) return false;
    const bool on = qobject_cast<QCheckBox*>(Control(1032))->isChecked();
    // A failed write is told by the settings file's own message (310).
    return m_pMain->m_ini.WriteMapEnable(on);
}

void CFormatDlg::OnMapShowWindow() {
    if (!SaveMapEnable()) return;
    m_pMain->ShowMapWindow(5);
    done(QDialog::Accepted);
}

void CFormatDlg::OnShowGpsInfo() {
    if (!m_pMain) return;
    const bool on = qobject_cast<QCheckBox*>(Control(1034))->isChecked();
    if (!m_pMain->m_ini.WriteShowGpsInfo(on)) return;  // told by the settings file (310)
    m_pMain->ShowGpsInfo(on ? 5 : 0);
}

void CFormatDlg::OnMapSelectApply() {
    if (m_pMain) m_pMain->SetMapSelect(m_cbMapSelect->currentIndex());
}

namespace {
// The password job: the card's device password changed from the old to the
// new one (0; 5 the old one is wrong; 6 it is missing; else the card is not
// reachable).
void ChangePasswordJob(CWaitDialog* wait) {
    auto* pp = static_cast<PATHPASS*>(wait->GetJobContext());
    CardControllerScope c;
    const int32_t rc = KE_ChangeCardPassword(c.ctrl, pp->strPath, pp->strPass, pp->strNewPass);
    // The card tools refuse a wrong old password: missing, or not the card's.
    wait->m_nResult = rc == -2 ? (pp->strPass.empty() ? 6 : 5) : rc;
}
}  // namespace

void CFormatDlg::OnPasswordSetting() {
    if (!m_pMain) return;
    auto* oldEdit = qobject_cast<QLineEdit*>(Control(1024));
    auto* newEdit = qobject_cast<QLineEdit*>(Control(1025));
    auto* confirm = qobject_cast<QLineEdit*>(Control(1033));
    auto clear = [&] {
        oldEdit->clear();
        newEdit->clear();
        confirm->clear();
    };
    const QString oldPw = oldEdit->text(), newPw = newEdit->text(), conf = confirm->text();
    // Everything typed is checked before the source is touched.
    if (newPw.isEmpty() || conf.isEmpty()) {
        ShowToolMessage(this, 317, QMessageBox::Information);
        return;
    }
    if (newPw != conf) {
        ShowToolMessage(this, 319, QMessageBox::Information);
        return;
    }
    if (m_cbDrive->currentIndex() < 0) {
        ShowToolMessage(this, 304, QMessageBox::Warning);
        return;
    }
    if (!SaveMapEnable()) return;
    if (!m_pMain->CheckPasswordChars(newPw.toStdU16String())) {
        newEdit->clear();
        confirm->clear();
        return;
    }
    m_pMain->m_bPasswordBusy = 1;
    m_pMain->RelockSource();
    m_pMain->ClearSource();
    m_pMain->ClearFileList();
    m_pMain->m_bPasswordBusy = 0;
    const std::u16string drive = m_cbDrive->currentText().toStdU16String();
    PATHPASS pp;
    pp.strPath = drive;
    pp.strPass = oldPw.toStdU16String();
    pp.strNewPass = newPw.toStdU16String();
    int rc = -1;
    {
        CWaitDialog wait(this);
        wait.m_strMessage = ToolText(214);
        rc = wait.RunJob(&ChangePasswordJob, &pp, 100, false);
    }
    switch (rc) {
        case 0: {
            ShowToolMessage(this, 316, QMessageBox::Information);
            clear();
            // The card opens again under its new password.
            m_pMain->m_strPwdDrive = drive;
            done(QDialog::Accepted);
            QPointer<CKESTRADlg> main(m_pMain);
            QMetaObject::invokeMethod(m_pMain, [main] { if (main) main->OnOpen(); }, Qt::QueuedConnection);
            break;
        }
        case 5:
            ShowToolMessage(this, 320, QMessageBox::Information);
            clear();
            break;
        case 6: ShowToolMessage(this, 318, QMessageBox::Information); break;
        default: ShowToolMessage(this, 314, QMessageBox::Warning, m_cbDrive->currentText()); break;
    }
}
