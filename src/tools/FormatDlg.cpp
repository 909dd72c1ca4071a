#include "tools/FormatDlg.h"

#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStorageInfo>
#include <QTabWidget>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "app/KESTRAApp.h"
#include "app/KESTRADlg.h"
#include "app/WaitDialog.h"
#include "controls/TextProgressCtrl.h"
#include "platform/card_format.h"
#include "platform/drive.h"
#include "platform/langstring.h"
#include "platform/textconv.h"
#include "platform/trace.h"
#include "sdk/KESDK.h"
#include "app/CardFormat.h"
#include "tools/BtnListCtrl.h"
#include "tools/DeviceSettingRecord.h"
#include "tools/SettingCtrl.h"
#include "tools/CardControllerScope.h"
#include "tools/MoviePasswordService.h"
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

}  // namespace

void CFormatDlg::SetDriveLister(std::function<std::vector<std::string>()> lister) { Lister() = std::move(lister); }

std::vector<std::u16string>& CFormatDlg::CardDriveMemo() {
    static std::vector<std::u16string> memo;
    return memo;
}

CFormatDlg::CFormatDlg(CKESTRADlg* main, QWidget* parent) : QDialog(parent ? parent : main), m_pMain(main) {
    setObjectName(QStringLiteral("CFormatDlg"));
    setModal(true);
    OnInitDialog();
}

CFormatDlg::~CFormatDlg() {
    // The worker only queues calls to this dialog; once joined, none is left.
    if (m_worker.joinable()) m_worker.join();
    KE_SetCardMessageSink(nullptr);
}

QPushButton* CFormatDlg::Button(int id, uint32_t text, QWidget* parent) {
    auto* b = new QPushButton(ToolText(text), parent);
    b->setObjectName(QStringLiteral("button%1").arg(id));
    // Enter in a threshold edit must not press a button (or close the dialog).
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

QCheckBox* CFormatDlg::Check(int id, uint32_t text, QWidget* parent) {
    auto* c = new QCheckBox(text ? ToolText(text) : QString(), parent);
    c->setObjectName(QStringLiteral("check%1").arg(id));
    return c;
}

bool CFormatDlg::OnInitDialog() {
    setFixedSize(575, 480);
    auto* driveLabel = new QLabel(this);
    driveLabel->setObjectName(QStringLiteral("static1149"));
    driveLabel->setGeometry(10, 22, 110, 20);
    m_cbDrive = new QComboBox(this);
    m_cbDrive->setObjectName(QStringLiteral("combo1049"));
    m_cbDrive->setGeometry(120, 20, 150, 24);
    m_stcCapacity = new QLabel(this);
    m_stcCapacity->setObjectName(QStringLiteral("static1160"));
    m_stcCapacity->setGeometry(280, 20, 280, 50);
    m_stcCapacity->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_stcCapacity->setWordWrap(true);
    connect(m_cbDrive, &QComboBox::currentIndexChanged, this, [this] { OnDriveChanged(); });

    m_tab = new QTabWidget(this);
    m_tab->setObjectName(QStringLiteral("tab1154"));
    m_tab->setGeometry(10, 50, 550, 335);
    auto* marker = new QWidget;
    marker->setObjectName(QStringLiteral("pageMarker"));
    auto* others = new QWidget;
    others->setObjectName(QStringLiteral("pageOthers"));
    m_tab->addTab(marker, QString());
    m_tab->addTab(others, QString());

    // Marker page.
    m_listMarker = new CBtnListCtrl(marker);
    m_listMarker->setObjectName(QStringLiteral("list1155"));
    m_listMarker->setGeometry(15, 10, 440, 163);
    QCheckBox* preserved = Check(1142, 159, marker);
    preserved->setGeometry(15, 185, 250, 22);
    QCheckBox* assist = Check(1147, 179, marker);
    assist->setGeometry(15, 212, 250, 22);
    QCheckBox* lockPoint = Check(1146, 178, this);  // hidden: Apply writes its state back unchanged
    lockPoint->hide();
    m_hidden.push_back(lockPoint);
    QPushButton* apply = Button(1145, 129, marker);
    apply->setGeometry(380, 200, 75, 26);
    connect(apply, &QPushButton::clicked, this, &CFormatDlg::OnMarkApply);
    connect(preserved, &QCheckBox::clicked, this, &CFormatDlg::OnMarkAutoCheck);

    // Others page.
    QPushButton* format = Button(1029, 433, others);
    format->setGeometry(80, 60, 200, 30);
    QPushButton* speed = Button(1133, 122, others);
    speed->setGeometry(80, 110, 200, 30);
    QPushButton* about = Button(1013, 452, others);
    about->setGeometry(80, 160, 200, 30);
    auto* group = new QGroupBox(others);
    group->setObjectName(QStringLiteral("group1137"));
    group->setGeometry(320, 50, 200, 130);
    auto* langLabel = new QLabel(group);
    langLabel->setObjectName(QStringLiteral("static1164"));
    langLabel->setGeometry(10, 20, 150, 20);
    m_cbLanguage = new QComboBox(group);
    m_cbLanguage->setObjectName(QStringLiteral("combo1138"));
    m_cbLanguage->setGeometry(20, 50, 160, 24);
    QPushButton* langApply = Button(1139, 129, group);
    langApply->setGeometry(50, 85, 100, 28);
    connect(format, &QPushButton::clicked, this, &CFormatDlg::OnFormatCard);
    connect(speed, &QPushButton::clicked, this, &CFormatDlg::OnSpeedTest);
    connect(about, &QPushButton::clicked, this, &CFormatDlg::OnAbout);
    connect(langApply, &QPushButton::clicked, this, &CFormatDlg::OnLanguageSetting);

    m_progress = new CTextProgressCtrl(this, 1061);
    m_progress->setObjectName(QStringLiteral("progress1061"));
    m_progress->setGeometry(20, 390, 525, 20);
    m_progress->SetBarRange(0, 100);
    m_progress->SetBarColour(0xFF0000);
    m_progress->SetBarBkColour(0x0000FF);
    m_progress->hide();

    // The hidden groups: present with their handlers, shown by no page.
    auto hidden = [this](QWidget* w) {
        w->hide();
        m_hidden.push_back(w);
        return w;
    };
    auto* folder = new QLineEdit(this);
    folder->setObjectName(QStringLiteral("edit1010"));
    folder->setReadOnly(true);
    hidden(folder);
    QPushButton* select = Button(1104, 437, this);
    hidden(select);
    connect(select, &QPushButton::clicked, this, &CFormatDlg::OnSelectBackupFolder);
    QPushButton* repair = Button(1004, 451, this);
    hidden(repair);
    connect(repair, &QPushButton::clicked, this, &CFormatDlg::OnRepair);
    QPushButton* showWindow = Button(1031, 447, this);
    hidden(showWindow);
    connect(showWindow, &QPushButton::clicked, this, &CFormatDlg::OnMapShowWindow);
    QCheckBox* mapDefault = Check(1032, 448, this);
    hidden(mapDefault);
    connect(mapDefault, &QCheckBox::clicked, this, [this] { SaveMapEnable(); });
    QCheckBox* gpsInfo = Check(1034, 449, this);
    hidden(gpsInfo);
    connect(gpsInfo, &QCheckBox::clicked, this, &CFormatDlg::OnShowGpsInfo);
    m_cbMapSelect = new QComboBox(this);
    m_cbMapSelect->setObjectName(QStringLiteral("combo1126"));
    hidden(m_cbMapSelect);
    QPushButton* mapApply = Button(1127, 129, this);
    hidden(mapApply);
    connect(mapApply, &QPushButton::clicked, this, &CFormatDlg::OnMapSelectApply);
    for (int id : {1024, 1025, 1033}) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QStringLiteral("edit%1").arg(id));
        e->setEchoMode(QLineEdit::Password);
        e->setMaxLength(8);  // also holds pasted text
        hidden(e);
        connect(e, &QLineEdit::returnPressed, this, &CFormatDlg::OnPasswordSetting);
    }
    QPushButton* password = Button(1000, 129, this);
    hidden(password);
    connect(password, &QPushButton::clicked, this, &CFormatDlg::OnPasswordSetting);
    auto* autoPlay = new QComboBox(this);
    autoPlay->setObjectName(QStringLiteral("combo1135"));
    autoPlay->addItem(ToolText(106));
    autoPlay->addItem(ToolText(145));
    autoPlay->setCurrentIndex(0);
    hidden(autoPlay);

    CreateHiddenCardGroups();
    FillDriveCombo();
    FillLanguageCombo();
    SetTexts();
    if (m_pMain) {
        folder->setText(Q(m_pMain->m_ini.ReadFolderPath()));
        mapDefault->setChecked(m_pMain->m_ini.ReadSwitch(u"GoogleMap", u"Enable"));
        gpsInfo->setChecked(m_pMain->m_ini.ReadSwitch(u"GoogleMap", u"ShowInfo"));
    }
    InitMarkerPage();
    m_tab->setCurrentIndex(0);
    connect(m_tab, &QTabWidget::currentChanged, this, &CFormatDlg::OnPageChanged);
    if (m_pMain) {
        const QRect r = m_pMain->frameGeometry();
        move(r.center() - QPoint(width() / 2, height() / 2));
    }
    return true;
}

void CFormatDlg::SetTexts() {
    setWindowTitle(ToolText(431));
    auto text = [this](const char* name, uint32_t id) {
        if (auto* w = findChild<QWidget*>(QString::fromLatin1(name))) {
            if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(ToolText(id));
            else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(ToolText(id));
            else if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(ToolText(id));
        }
    };
    text("static1149", 201);
    text("button1029", 433);
    text("button1104", 437);
    text("button1000", 129);
    text("button1127", 129);
    text("button1139", 129);
    text("button1145", 129);
    text("button1031", 447);
    text("check1032", 448);
    text("check1034", 449);
    text("button1004", 451);
    text("button1013", 452);
    text("button1133", 122);
    text("static1164", 155);
    text("check1142", 159);
    text("check1146", 178);
    text("check1147", 179);
    m_tab->setTabText(0, ToolText(160));
    m_tab->setTabText(1, ToolText(204));
    m_listMarker->RefreshMarkerTexts();
    m_cbMapSelect->clear();
    m_cbMapSelect->addItem(ToolText(446));
    m_cbMapSelect->addItem(ToolText(118));
    m_cbMapSelect->setCurrentIndex(m_pMain ? std::clamp(m_pMain->m_nMapSelect, 0, 1) : 0);
    ShowCapacity();
}

// ---- drive ------------------------------------------------------------------

void CFormatDlg::FillDriveCombo() {
    QSignalBlocker block(m_cbDrive);
    m_cbDrive->clear();
    std::vector<std::string> roots = Lister() ? Lister()() : platform::RemovableMountPoints();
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
    const QString root = m_cbDrive->currentIndex() >= 0 ? m_cbDrive->currentText() : QString();
    QString text;
    platform::DriveInfo info;
    if (!root.isEmpty() && platform::ResolveDrive(root.toStdString(), info) == 0) {
        const uint64_t volume = info.isImage ? info.diskBytes : uint64_t(QStorageInfo(root).bytesTotal());
        if (volume > 0 && info.diskBytes > 0) {
            char line[128];
            std::snprintf(line, sizeof line, ": %" PRIu64 " bytes ( %" PRIu64 " MB )", info.diskBytes,
                          info.diskBytes >> 20);
            text = ToolText(224) + QString::fromLatin1(line);
        }
    }
    m_stcCapacity->setText(text);
    m_stcCapacity->raise();
}

QString CFormatDlg::DriveText(const QString& root) { return root; }

// ---- Others page ------------------------------------------------------------

void CFormatDlg::OnFormatCard() {
    if (m_cbDrive->currentIndex() < 0) return;
    const QString drive = m_cbDrive->currentText();
    if (drive.isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("ERROR"), ToolText(227));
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
    auto it = std::find(m_langIds.begin(), m_langIds.end(), id);
    // A language that is not offered stays the program's until Apply.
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
}

// ---- speed test -------------------------------------------------------------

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

void CFormatDlg::SetJobUi(bool running) {
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w != m_progress) w->setEnabled(!running);
    m_progress->SetBarPos(0);
    m_progress->setVisible(running);
}

void CFormatDlg::OnSpeedTest() {
    if (m_worker.joinable()) return;
    if (m_cbDrive->currentIndex() < 0 || m_cbDrive->currentText().isEmpty()) {
        ShowToolMessage(this, 304, QMessageBox::Warning);
        return;
    }
    const QString drive = m_cbDrive->currentText();
    if (ShowToolMessage(this, 480, QMessageBox::Question, {}, QMessageBox::Ok | QMessageBox::Cancel) !=
        QMessageBox::Ok)
        return;
    // The player lets go of the card's files first; then the card must unmount.
    if (m_pMain) {
        m_pMain->m_bPasswordBusy = 1;
        m_pMain->RelockSource();
        m_pMain->ClearSource();
        m_pMain->ClearFileList();
        m_pMain->m_bPasswordBusy = 0;
    }
    platform::CardTarget target;
    std::string reason;
    if (platform::ResolveCardTarget(drive.toStdString(), target, &reason) != 0) {
        platform::Trace("CFormatDlg::OnSpeedTest %s: %s\n", drive.toUtf8().constData(), reason.c_str());
        ShowToolMessage(this, 314, QMessageBox::Warning, drive);
        return;
    }
    const bool wasMounted = !target.drive.mountPoint.empty();
    // Every mount of the card goes (an image file's too); open files keep it.
    const int u = platform::UnmountDrive(target.drive);
    if (u != 0) {
        platform::Trace("CFormatDlg::OnSpeedTest unmount: %s\n", std::strerror(u));
        ShowToolMessage(this, u == EBUSY ? 481 : 314, QMessageBox::Warning, drive);
        if (wasMounted) platform::RemountCard(target);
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
    m_nProgressCalls = m_nProgressMax = 0;
    // The card tools hand their result text over on the worker; it is shown
    // when the end arrives on the GUI thread.
    KE_SetCardMessageSink([this](const std::u16string& text) {
        std::lock_guard<std::mutex> lk(m_resultLock);
        m_strWorkerResult = text;
    });
    SetJobUi(true);
    const std::u16string d = drive.toStdU16String();
    m_worker = std::thread([this, d] {
        int rc = -1;
        {
            CardControllerScope c;
            rc = KE_TestCardSpeed(c.ctrl, d, &CFormatDlg::CardProgressCallback, this);
        }
        QMetaObject::invokeMethod(this, [this, rc] { OnToolboxTestDone(rc); }, Qt::QueuedConnection);
    });
}

void CFormatDlg::OnToolboxTestDone(int result) {
    if (m_worker.joinable()) m_worker.join();
    KE_SetCardMessageSink(nullptr);
    if (m_bRemountAfterTest) {
        platform::CardTarget target;
        if (platform::ResolveCardTarget(m_strTestedDrive, target) == 0) platform::RemountCard(target);
        m_bRemountAfterTest = false;
    }
    SetJobUi(false);
    {
        std::lock_guard<std::mutex> lk(m_resultLock);
        m_strSpeedResult = Q(m_strWorkerResult);
    }
    if (result == -1 || (result != 0 && m_strSpeedResult.isEmpty())) {
        ShowToolMessage(this, 314, QMessageBox::Warning, m_strCardDrive);
    } else if (!m_strSpeedResult.isEmpty()) {
        platform::Trace("CFormatDlg speed test: %s\n", m_strSpeedResult.toUtf8().constData());
        ShowToolTextMessage(this, 132, m_strSpeedResult, QMessageBox::Information);
    }
}

// ---- marker page ------------------------------------------------------------

void CFormatDlg::InitMarkerPage() {
    QStringList titles{ToolText(209), ToolText(210), ToolText(211)};
    QStringList rows;
    for (uint32_t id : {190u, 164u, 165u, 167u, 166u, 177u}) rows << ToolText(id);
    m_listMarker->InitList(titles, rows, [](int row) { return row == 5 ? 1 : 0; }, nullptr);
    if (!m_pMain) return;
    findChild<QCheckBox*>(QStringLiteral("check1142"))->setChecked(m_pMain->m_bMarkAuto != 0);
    findChild<QCheckBox*>(QStringLiteral("check1146"))->setChecked(m_pMain->m_bShowLockPoint != 0);
    findChild<QCheckBox*>(QStringLiteral("check1147"))->setChecked(m_pMain->m_bShowDriveAssist != 0);
    for (int i = 0; i < 6; ++i) {
        m_listMarker->SetRowCheck(i, m_pMain->m_bMarkEnable[size_t(i)] != 0);
        if (i < 5) m_listMarker->SetRowValue(i, Q(FormatFixed(m_pMain->m_dMarkThreshold[size_t(i)])));
    }
    m_listMarker->setEnabled(m_pMain->m_bMarkAuto == 0);
}

void CFormatDlg::OnMarkAutoCheck() {
    m_listMarker->setEnabled(!findChild<QCheckBox*>(QStringLiteral("check1142"))->isChecked());
}

void CFormatDlg::OnMarkApply() {
    if (!m_pMain) return;
    // Every threshold is checked before any is stored.
    std::array<double, 6> values = m_pMain->m_dMarkThreshold;
    for (int i = 0; i < 5; ++i) {
        const auto v = ParseMarkerThreshold(m_listMarker->GetRowValue(i).toStdU16String());
        if (!v) {
            m_listMarker->SetRowValue(i, Q(FormatFixed(m_pMain->m_dMarkThreshold[size_t(i)])));
            ShowToolMessage(this, 189, QMessageBox::Critical);
            return;
        }
        values[size_t(i)] = *v;
    }
    m_pMain->m_dMarkThreshold = values;
    for (int i = 0; i < 6; ++i) m_pMain->m_bMarkEnable[size_t(i)] = m_listMarker->GetRowCheck(i) ? 1 : 0;
    m_pMain->m_bMarkAuto = findChild<QCheckBox*>(QStringLiteral("check1142"))->isChecked() ? 1 : 0;
    m_pMain->m_bShowLockPoint = findChild<QCheckBox*>(QStringLiteral("check1146"))->isChecked() ? 1 : 0;
    m_pMain->m_bShowDriveAssist = findChild<QCheckBox*>(QStringLiteral("check1147"))->isChecked() ? 1 : 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_pMain->RefreshCrashMarks(false, true);
    QApplication::restoreOverrideCursor();
    if (m_pMain->m_pGSensorDlg) m_pMain->m_pGSensorDlg->update();
}

void CFormatDlg::OnPageChanged(int) {
    // Page 0 and 1 are widgets of the tab: the tab shows and hides them.
}

// ---- closing ----------------------------------------------------------------

void CFormatDlg::OnClose() {
    if (m_worker.joinable()) return;  // the speed test runs
    auto& memo = CardDriveMemo();
    if (m_cbDrive->currentIndex() >= 0) {
        memo.clear();
        memo.push_back(m_cbDrive->currentText().toStdU16String());
    }
    done(QDialog::Accepted);
}

void CFormatDlg::closeEvent(QCloseEvent* e) {
    if (m_worker.joinable()) {
        e->ignore();
        return;
    }
    e->ignore();
    OnClose();
}

int CFormatDlg::DoModal() { return exec(); }

// ---- hidden groups ----------------------------------------------------------

void CFormatDlg::OnSelectBackupFolder() {
    if (!m_pMain) return;
    std::u16string folder;
    const bool chosen = ChooseBackupFolder(this, m_pMain->m_ini, &folder);
    m_pMain->m_bFolderChosen = chosen ? 1 : 0;
    if (!chosen) return;
    findChild<QLineEdit*>(QStringLiteral("edit1010"))->setText(Q(folder));
    m_pMain->m_strBackupFolder = folder;
    // The main window takes the folder as its check finds it.
    m_pMain->Get_FolderPath();
}

void CFormatDlg::OnRepair() {
    if (!m_pMain) return;
    m_pMain->m_bRepairMode = 1;
    m_pMain->OnBackup();
    m_pMain->m_bRepairMode = 0;
}

bool CFormatDlg::SaveMapEnable() {
    if (!m_pMain) return false;
    const bool on = findChild<QCheckBox*>(QStringLiteral("check1032"))->isChecked();
    if (!m_pMain->m_ini.WriteMapEnable(on)) {
        ShowToolMessage(this, 310, QMessageBox::Warning);
        return false;
    }
    return true;
}

void CFormatDlg::OnMapShowWindow() {
    if (!SaveMapEnable()) return;
    m_pMain->ShowMapWindow(5);
    done(QDialog::Accepted);
}

void CFormatDlg::OnShowGpsInfo() {
    if (!m_pMain) return;
    const bool on = findChild<QCheckBox*>(QStringLiteral("check1034"))->isChecked();
    if (!m_pMain->m_ini.WriteShowGpsInfo(on)) {
        ShowToolMessage(this, 310, QMessageBox::Warning);
        return;
    }
    m_pMain->ShowGpsInfo(on ? 5 : 0);
}

void CFormatDlg::OnMapSelectApply() {
    if (m_pMain) m_pMain->SetMapSelect(m_cbMapSelect->currentIndex());
}

void CFormatDlg::OnPasswordSetting() {
    if (!m_pMain) return;
    QLineEdit* oldEdit = findChild<QLineEdit*>(QStringLiteral("edit1024"));
    QLineEdit* newEdit = findChild<QLineEdit*>(QStringLiteral("edit1025"));
    QLineEdit* confirm = findChild<QLineEdit*>(QStringLiteral("edit1033"));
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
    int rc = -1;
    {
        CWaitDialog wait(this);
        wait.RunJob([&](CWaitDialog*) {
            CardControllerScope c;
            rc = KE_ChangeCardPassword(c.ctrl, drive, oldPw.toStdU16String(), newPw.toStdU16String());
        });
    }
    switch (rc) {
        case 0:
            ShowToolMessage(this, 316, QMessageBox::Information);
            oldEdit->clear();
            newEdit->clear();
            confirm->clear();
            done(QDialog::Accepted);
            break;
        case 5:
            ShowToolMessage(this, 320, QMessageBox::Information);
            oldEdit->clear();
            newEdit->clear();
            confirm->clear();
            break;
        case 6: ShowToolMessage(this, 318, QMessageBox::Information); break;
        default: ShowToolMessage(this, 314, QMessageBox::Warning, m_cbDrive->currentText()); break;
    }
}
