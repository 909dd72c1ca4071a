#include "app/KESTRADlg.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QUrl>

#include <algorithm>

#include "app/KESTRAApp.h"
#include "app/LanguageFont.h"
#include "app/ListImages.h"
#include "app/SourceFolders.h"
#include "app/SourcegetDlg.h"
#include "app/WaitDialog.h"
#include "controls/BitmapSlider.h"
#include "controls/ColorCStatic.h"
#include "controls/ColorListCtrl.h"
#include "controls/LabelHyperLink.h"
#include "controls/SkinBitmaps.h"
#include "controls/TextProgressCtrl.h"
#include "controls/TransStatic.h"
#include "controls/VxSkinButton.h"
#include "platform/ddraw.h"
#include "platform/langstring.h"
#include "platform/textconv.h"
#include "platform/trace.h"
#include "sdk/KENotify.h"
#include "sdk/KESDK.h"

using namespace LayoutIds;

namespace {
QString Str(uint32_t id) { return QString::fromStdU16String(LoadLangString(id)); }
std::string U8(const std::u16string& s) { return platform::WideToUtf8(s); }
std::u16string U16(const std::string& s) { return platform::Utf8ToWide(s); }
QColor C(uint32_t ref) { return QColor(skin::RgbFromColorRef(ref)); }
}  // namespace

// ---- time grid -------------------------------------------------------------

int CTimeGridModel::rowCount(const QModelIndex&) const { return int(m_table->size()) + 1; }

QVariant CTimeGridModel::data(const QModelIndex& index, int role) const {
    const int row = index.row(), col = index.column();
    if (row < 0 || col < 0 || col > 2 || row > int(m_table->size())) return {};
    if (row == 0) {
        if (role == Qt::DisplayRole) return col == 0 ? Str(103) : col == 1 ? Str(171) : QString();
        if (role == Qt::ForegroundRole) return QColor(255, 255, 255);
        return {};
    }
    const FileTableRecord& r = (*m_table)[size_t(row - 1)];
    const bool locked = IsLocked(r), repair = r.noFrames != 0;
    switch (role) {
        case Qt::DisplayRole:
            if (col == 0) return QString::fromStdU16String(GridTimeText(r));
            if (col == 1) return QString::fromStdU16String(ResolutionText({&r}));
            return QString();
        case Qt::ForegroundRole:
            return (locked || repair) ? QColor(0, 0, 0) : C(m_crText);
        case Qt::BackgroundRole:
            if (repair) return C(0xCCCCFF);
            if (locked) return C(0xCCFFFF);
            return QColor(255, 255, 255);
        case Qt::UserRole:  // image index of the start-time cell
            if (col != 0) return -1;
            if (locked) return (r.flags & 0x0A) == 0x0A ? 5 : (r.flags & 0x02) ? 3 : 4;
            return repair ? 2 : -1;
        case Qt::DecorationRole: {
            const int image = data(index, Qt::UserRole).toInt();
            return image >= 0 ? QVariant(ListImage(image)) : QVariant();
        }
        default:
            return {};
    }
}

void CTimeGridDelegate::paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const {
    if (index.row() != 0) {
        p->fillRect(opt.rect, index.data(Qt::BackgroundRole).value<QColor>());
        QStyleOptionViewItem o(opt);
        o.backgroundBrush = Qt::NoBrush;
        o.palette.setColor(QPalette::Text, index.data(Qt::ForegroundRole).value<QColor>());
        o.palette.setColor(QPalette::HighlightedText, index.data(Qt::ForegroundRole).value<QColor>());
        QStyledItemDelegate::paint(p, o, index);
        return;
    }
    QRect text = DrawGridFixedCell(p, opt.rect, m_colours);
    p->setPen(QColor(255, 255, 255));
    p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, index.data().toString());
}

// ---- construction ----------------------------------------------------------

const MessageMap<CKESTRADlg>& CKESTRADlg::Messages() {
    static const MessageMap<CKESTRADlg> map = {
        {WM_KE_PLAY_END, &CKESTRADlg::OnPlayEnd},
        {WM_KE_PLAY_TIME, &CKESTRADlg::OnPlayTime},
        {WM_KE_FILE_LENGTH, &CKESTRADlg::OnFileLength},
        {WM_KE_PLAY_POSITION, &CKESTRADlg::OnPlayPosition},
        {WM_KE_PLAY_NEXT, &CKESTRADlg::OnPlayNextMsg},
        {WM_KE_CARD_LOST, &CKESTRADlg::OnCardLostMsg},
        {WM_KE_JOB_STEP, &CKESTRADlg::OnJobStep},
        {WM_KE_JOB_FAILED, &CKESTRADlg::OnJobFailed},
        {WM_KE_JOB_DONE, &CKESTRADlg::OnJobDone},
        {WM_KE_REPAIR_DONE, &CKESTRADlg::OnRepairDone},
        {WM_KE_TIME_MARK, &CKESTRADlg::OnTimeMark},
        {WM_KESTRA_JOB_UI_DONE, &CKESTRADlg::OnJobUiDone},
        {WM_KESTRA_LISTS_ENABLE, &CKESTRADlg::OnListsEnable},
        {WM_KESTRA_LISTS_DISABLE, &CKESTRADlg::OnListsDisable},
        {WM_SLIDER_TRACKING, &CKESTRADlg::OnSliderDown},
        {WM_SLIDER_MOVED, &CKESTRADlg::OnSliderUp},
        {WM_KE_GPS_SAMPLE, &CKESTRADlg::OnGpsSample},
        {WM_KE_GPS_LOST, &CKESTRADlg::OnGpsLost},
        {WM_KE_SENSOR_HEADER, &CKESTRADlg::OnSensorHeader},
        {WM_KE_SENSOR_DATA, &CKESTRADlg::OnSensorData},
        {WM_KE_EXPORT_START, &CKESTRADlg::OnExportStart},
        {WM_KESTRA_GSENSOR_CLOSE, &CKESTRADlg::OnGSensorCloseMsg},
        {WM_KESTRA_MAP_CLOSE, &CKESTRADlg::OnMapCloseMsg},
        {WM_KESTRA_DOCK_TOGGLE, &CKESTRADlg::OnDockToggleMsg},
    };
    return map;
}

CKESTRADlg::CKESTRADlg(QWidget* parent, std::unique_ptr<CPlayerLink> link, std::string iniPath)
    : CVxSkinDialog(parent, 102), m_ini(std::move(iniPath)), m_pPlayer(std::move(link)), m_msgWindow(this, Messages()) {
    if (!m_pPlayer) m_pPlayer = CreateDefaultPlayerLink();
    m_p_ui_set = &DefaultLayoutProfile();
    m_ini.onWriteFailed = [this](uint32_t id) { ShowMessage(id, true); };
    setWindowTitle(QStringLiteral("LXRViewer"));
    // The skin draws the caption, its move and its buttons: a window
    // manager's frame would stand above it with buttons that do nothing.
    setWindowFlag(Qt::FramelessWindowHint, true);
    setAcceptDrops(true);
    CreateControls();
    InitListImages();
    InitSelAll();
    InitCommands();
    // The KML button writes with the dialog's own exporter.
    m_fnStartKmlExport = [this](const JobGroupItem* items, int n) { return StartKmlExport(items, n); };
}

CKESTRADlg::~CKESTRADlg() {
    Shutdown();
    if (!m_bIniUnwritable) m_ini.WriteBack(m_nSavedSideWindows, m_nMapSelect, theApp.m_wLangID);
    DestroyCompanions();
    CVxSkinDialog::SetMainDialogHost(nullptr);
    if (CWaitDialog::MainWindow() == this) {
        CWaitDialog::SetMainWindow(nullptr);
        CWaitDialog::SetPlacement(nullptr);
    }
}

QSize CKESTRADlg::ScreenSize() const {
    if (m_screenOverride.isValid()) return m_screenOverride;
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().size() : QSize(1280, 1024);
}

void CKESTRADlg::CreateControls() {
    CreateButtons();
    m_VideoWnd[0] = new CColorCStatic(this, 1078);
    m_VideoWnd[1] = new CColorCStatic(this, 1079);
    m_controls[1078] = m_VideoWnd[0];
    m_controls[1079] = m_VideoWnd[1];
    CreateFileList();
    CreateTimeGrid();
    CreateBottomControls();
    // The bottom button rows may lie over the list's lower edge: keep them on top.
    for (auto& [id, w] : m_controls)
        if (qobject_cast<CVxSkinButton*>(w)) w->raise();
    m_sliderVolume->raise();
    m_speaker->raise();
}

// The transport, source and window buttons, and the run-time buttons
// 1112..1126 (hidden until the layout shows them).
void CKESTRADlg::CreateButtons() {
    auto button = [this](int id) {
        auto* b = new CVxSkinButton(this);
        m_controls[id] = b;
        connect(b, &QAbstractButton::clicked, this, [this, id] {
            switch (id) {
                case kPlay: OnPlayPause(); break;
                case kStop: OnStop(); break;
                case kFast: OnFast(); break;
                case kSlow: OnSlow(); break;
                case kOpen: OnOpen(); break;
                case kClose: OnExit(); break;
                case kMinimise: showMinimized(); break;
                case kBackup: OnBackup(); break;
                case kSnapshot: OnSnapshot(); break;
                default: break;  // 1112..1127 and TOOLBOX: InitCommands
            }
        });
        return b;
    };
    for (int id : {kOpen, kStop, kPlay, kFast, kSlow, kBackup, kSnapshot, kToolBox, kMinimise, kClose}) button(id);
    for (int id = 1112; id <= 1126; ++id) button(id)->hide();
}

// The folder rows with their check boxes, columns and colours.
void CKESTRADlg::CreateFileList() {
    m_FileList = new CColorListCtrl(this, 1034);
    m_controls[1034] = m_FileList;
    m_FileList->SetCheckBoxes(true);
    m_FileList->InsertColumn(0, Str(234), 180);
    m_FileList->InsertColumn(1, Str(103), 172);
    m_FileList->InsertColumn(2, Str(170), 120);
    m_FileList->InsertColumn(3, Str(169), 120);
    m_FileList->SetHeaderGradient(0x806060, 0x202020);
    m_FileList->SetHeaderTextColour(0xFFFFFF);
    // The list's own colours: dark red text, the selection 0x646060 while
    // the list has the focus and 0xACA0A0 while it has not (the layout then
    // gives it the profile's colours).
    QPalette lp = m_FileList->palette();
    lp.setColor(QPalette::Text, C(0x000080));
    lp.setColor(QPalette::Active, QPalette::Highlight, C(0x646060));
    lp.setColor(QPalette::Inactive, QPalette::Highlight, C(0xACA0A0));
    lp.setColor(QPalette::Disabled, QPalette::Highlight, C(0xACA0A0));
    m_FileList->setPalette(lp);
    connect(m_FileList, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* it, int) {
        const int row = m_FileList->indexOfTopLevelItem(it);
        // The shown folder's check box reloads the row from the play list
        // and table it has: listing a full card again takes seconds.
        OnListClick(row, row == m_nListSel && row == m_FileList->CheckBoxPressRow());
    });
    connect(m_FileList, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* it, int) { OnListDoubleClick(m_FileList->indexOfTopLevelItem(it)); });
}

// The time grid: a table view over the file table, rows of 24 pixels.
void CKESTRADlg::CreateTimeGrid() {
    m_Grid = new QTableView(this);
    m_controls[1033] = m_Grid;
    m_pGridModel = new CTimeGridModel(&m_FileTable, m_Grid);
    m_pGridDelegate = new CTimeGridDelegate(m_Grid);
    m_pGridDelegate->m_colours.SetHeaderGradient(0x806060, 0x202020);
    m_pGridDelegate->m_colours.SetSecondGradient(0x606060, 0x000000);
    m_Grid->setModel(m_pGridModel);
    m_Grid->setItemDelegate(m_pGridDelegate);
    m_Grid->horizontalHeader()->hide();
    m_Grid->verticalHeader()->hide();
    m_Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_Grid->setTextElideMode(Qt::ElideNone);
    m_Grid->setColumnWidth(0, 80);
    m_Grid->setColumnWidth(1, 160);
    m_Grid->setColumnWidth(2, 20);
    m_Grid->verticalHeader()->setDefaultSectionSize(24);
    QFont gf = m_Grid->font();
    gf.setPixelSize(11);
    m_Grid->setFont(gf);
    connect(m_Grid, &QTableView::clicked, this, [this](const QModelIndex& i) { OnLButtonDownGrid(i.row()); });
    // A selection moved onto the header row: the click that did it does nothing.
    connect(m_Grid->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& now, const QModelIndex&) { m_bGridSelChanging = now.row() == 0 ? 1 : 0; });
    connect(m_Grid, &QTableView::doubleClicked, this, [this](const QModelIndex& i) { OnLDButtonDownGrid(i.row()); });
}

// The progress bar, the two sliders, the speaker icon and the home link.
void CKESTRADlg::CreateBottomControls() {
    m_Progress = new CTextProgressCtrl(this, 1010);
    m_controls[1010] = m_Progress;
    m_Progress->SetBarRange(0, 100);
    m_Progress->SetBarPos(0);
    m_Progress->hide();

    m_sliderPos = new CBitmapSlider(this, 1088);
    m_sliderVolume = new CBitmapSlider(this, 1090);
    m_controls[1088] = m_sliderPos;
    m_controls[1090] = m_sliderVolume;
    m_sliderPos->SetNotifyWindow(&m_msgWindow);
    m_sliderVolume->SetNotifyWindow(&m_msgWindow);

    m_speaker = new QLabel(this);
    m_speaker->setObjectName(QStringLiteral("Speaker"));
    m_speaker->setPixmap(QPixmap::fromImage(skin::ResourceBitmap(191)));
    // The speaker icon sits on the panel brush (0x42413F) of the bottom strip.
    m_speaker->setAutoFillBackground(true);
    QPalette sp = m_speaker->palette();
    sp.setColor(QPalette::Window, C(0x42413F));
    m_speaker->setPalette(sp);
    m_linkHome = new CLabelHyperLink(this);
    m_controls[1136] = m_linkHome;
    m_linkHome->hide();
}

QWidget* CKESTRADlg::Control(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

CVxSkinButton* CKESTRADlg::Button(int id) const { return qobject_cast<CVxSkinButton*>(Control(id)); }

void CKESTRADlg::EnableButton(int id, bool on) {
    if (QWidget* w = Control(id)) w->setEnabled(on);
}

void CKESTRADlg::showEvent(QShowEvent* e) {
    CVxSkinDialog::showEvent(e);
    if (!m_bInitDone) {
        m_bInitDone = true;
        OnInitDialog();
    }
}

bool CKESTRADlg::OnInitDialog() {
    InitWindowLook();
    InitPlayer();
    InitLogo();
    m_Layout.Init(this);
    m_nPlayState = 0;
    m_bRepeat = 0;
    m_nMapSelect = 0;
    if (!ReadStartSettings()) return false;
    // Player notifications waiting from before the player existed; a
    // "next file" among them is stale.
    QCoreApplication::sendPostedEvents(this);
    // The read-out and the companion windows shown by the settings.
    InitCompanions();
    InitSliders();
    CloseSplash();
    m_bFullScreen = 0;
    m_pPlayer->CreatePlayer();
    m_cSourceKind = SOURCE_CARD;
    m_bRotate = 0;
    m_pPlayer->SetRotate180(false);
    m_bStretch = 1;
    if (QWidget* o = Control(kOpen)) o->setFocus();
    m_VideoWnd[0]->LoadBackground();

    const QSize scr = ScreenSize();
    m_bLargeScreen = (scr.width() >= 1280 && scr.height() >= 1024) ? 1 : 0;
    m_nViewMode = -1;
    OnViewSizeChange(m_bSmallScreen ? 2 : 1);

    CenterWindow();
    SetGridDate();
    // The card at start is opened once the window shows.
    QueueStartupOpen();
    InitInfoLabel();
    // Markers: all kinds at 0.6 G, or the camera's own thresholds where a
    // recording carries them.
    m_bMarkEnable.fill(1);
    m_dMarkThreshold.fill(0.6);
    m_bMarkAuto = 1;
    m_bShowDriveAssist = 1;
    SyncCompanionHosts();
    InitPowerWatch();
    QueueTracePlaces();
    // To the front (the system's "topmost and back").
    raise();
    activateWindow();
    return true;
}

// The dialog as the other windows find it, its skin, its language and its
// template's font.
void CKESTRADlg::InitWindowLook() {
    m_szCurDir = QDir::currentPath();
    CVxSkinDialog::SetMainDialogHost(this);
    CWaitDialog::SetMainWindow(this);
    CWaitDialog::SetPlacement([this](QWidget* main, QWidget* w) { CenterOver(main, w); });
    SetBackgroundBitmap(skin::kBackground);
    SetCornerEllipse(11, 11);
    theApp.m_wLangID = m_ini.ReadLanguageSetting(theApp.m_wLangID);
    ApplyLanguageFont(theApp.m_wLangID);
    TakeStartLanguage();
    // The template's font at 96 dpi, whatever the desktop's settings (the
    // layout places the controls in pixels).
    static const DialogTemplate template102 = DialogFontTemplate(102);
    m_fontChanger.Apply(this, &template102, 96.0);
}

// The player over the two panes, the window in its state without a source.
void CKESTRADlg::InitPlayer() {
    // The video output sizes its full-screen test by the screen.
    const QSize scr = ScreenSize();
    platform::SetScreenSize(scr.width(), scr.height());
    m_pPlayer->Create(&m_msgWindow, m_VideoWnd[0]->PaneWindow(), m_VideoWnd[1]->PaneWindow());
    m_VideoWnd[0]->SetMainDialog(this);
    SetUIState(0);
    m_bGridVertical = 0;
}

// The logo on the skin's top left; its red is the skin showing through.
void CKESTRADlg::InitLogo() {
    m_picLogo = new CTransStatic(this);
    m_picLogo->setObjectName(QStringLiteral("Logo"));
    m_picLogo->setGeometry(QRect(QPoint(6, 3), skin::ResourceBitmap(199).size()));
    m_picLogo->SetBitmap(skin::LoadSkinBitmap(271));
    m_picLogo->setAttribute(Qt::WA_TransparentForMouseEvents);  // the skin's drag starts under it too
    m_picLogo->show();
}

// The settings file's values for this start. False: a setting could not be
// written, and the program ends after its message.
bool CKESTRADlg::ReadStartSettings() {
    if (m_p_ui_set->gpsReadout != 1) return true;
    m_ini.m_nMapSelect = m_nMapSelect;
    // A setting that cannot be written at start (a locked card holding
    // the program) ends the program after the message.
    bool writeFailed = false;
    // One message for the start, however many of its writes fail.
    m_ini.onWriteFailed = [this, &writeFailed](uint32_t id) {
        if (!writeFailed) ShowMessage(id, true);
        writeFailed = true;
    };
    m_ini.ReadSettings({m_p_ui_set->mapDefault, m_p_ui_set->gsensorDefault});
    m_ini.onWriteFailed = [this](uint32_t id) { ShowMessage(id, true); };
    if (writeFailed) {
        platform::Trace("CKESTRADlg: a setting could not be written at start\n");
        // Told once: the end does not write the file back to tell it again.
        m_bIniUnwritable = 1;
        RelockSource();
        QMetaObject::invokeMethod(this, [this] { accept(); }, Qt::QueuedConnection);
        return false;
    }
    m_bMapEnable = m_ini.m_bMapEnable;
    m_nMapSelect = m_ini.m_nMapSelect;
    m_bShowGpsInfo = m_ini.m_bShowGpsInfo;
    m_bGSensorEnable = m_ini.m_bGSensorEnable;
    m_strBackupFolder = m_ini.m_strBackupFolder;
    return true;
}

// The position and volume sliders' bitmaps and ranges.
void CKESTRADlg::InitSliders() {
    m_sliderPos->SetChannelBitmap(341, 344);
    // The thumbs' corners carry the key colour (the pixel at 0, 0): left out.
    m_sliderPos->SetThumbBitmap(347, 348, true, CBitmapSlider::kKeyFromPixel, 0, 0);
    m_sliderPos->SetDrawFocusRect(false);
    m_sliderPos->SetRange(0, 0);
    m_sliderPos->SetPos(0);
    m_sliderVolume->SetChannelBitmap(190, 191);
    m_sliderVolume->SetThumbBitmap(192, 194, true, CBitmapSlider::kKeyFromPixel, 0, 0);
    m_sliderVolume->SetDrawFocusRect(false);
    m_sliderVolume->SetRange(0, 10);
    m_sliderVolume->SetPos(10);
    m_sliderVolume->SetPageSize(25);
}

// The information line (control 300), white on black, hidden until used.
void CKESTRADlg::InitInfoLabel() {
    m_stcInfo = new QLabel(this);
    m_stcInfo->setObjectName(QStringLiteral("Info300"));
    QPalette ip = m_stcInfo->palette();
    ip.setColor(QPalette::WindowText, Qt::white);
    ip.setColor(QPalette::Window, Qt::black);
    m_stcInfo->setPalette(ip);
    m_stcInfo->hide();
}

// ---- UI state --------------------------------------------------------------

void CKESTRADlg::SetUIState(int code, int) {
    m_nUiState = code;
    const int play[] = {kPlay, kSnapshot, kBackup, kSlow, kFast};
    const int six[] = {kDelete, kUnlock, kCardCheck, kKml, kRotate, kRepeat};
    const int comp[] = {kGSensorBtn, kMapBtn};
    auto set = [this](const int* ids, size_t n, bool on) {
        for (size_t i = 0; i < n; ++i) EnableButton(ids[i], on);
    };
    switch (code) {
        case 0: EnableButton(kOpen, true); set(play, 5, false); EnableButton(kStop, false); set(six, 6, false); set(comp, 2, true); break;
        case 2: set(play, 5, false); EnableButton(kStop, false); set(six, 6, false); set(comp, 2, false); break;
        case 3: set(play, 5, true); set(six, 6, true); set(comp, 2, true); break;
        case 7:
            EnableButton(kOpen, false); set(play, 5, false); EnableButton(kStop, true); EnableButton(kToolBox, false);
            set(six, 6, false); set(comp, 2, true); m_FileList->setEnabled(false); m_Grid->setEnabled(false);
            break;
        case 10: EnableButton(kOpen, true); set(play, 5, true); EnableButton(kStop, true); set(six, 6, true); set(comp, 2, true); break;
        case 11:
            EnableButton(kOpen, false); set(play, 5, false); EnableButton(kToolBox, false); set(six, 6, false); set(comp, 2, false);
            m_StaticCheck.EnableCheckBox(this, false); update();
            break;
        case 12:
            set(play, 5, true); EnableButton(kStop, true); EnableButton(kToolBox, true); set(six, 6, true); set(comp, 2, true);
            m_StaticCheck.EnableCheckBox(this, true); update();
            break;
        default: break;
    }
}

void CKESTRADlg::UpdatePlayButton() {
    if (m_bSliderDrag) return;
    CVxSkinButton* b = Button(kPlay);
    if (!b) return;
    if (m_nPlayState == 1) {
        b->SetTooltipText(Str(108));
        b->ApplySkin(153);
    } else {
        b->SetTooltipText(Str(107));
        b->ApplySkin(152);
    }
    b->update();
}

void CKESTRADlg::ShowMessage(uint32_t id, bool warning) {
    platform::Trace("CKESTRADlg message %u\n", id);
    if (qEnvironmentVariableIsSet("KE_NO_MESSAGE_BOXES")) return;
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, warning ? Str(147) : QString(), Str(id),
                    QMessageBox::Ok, this);
    box.exec();
}

void CKESTRADlg::Muted(const std::function<void()>& fn) {
    m_pPlayer->SetVolume(0);
    fn();
    m_pPlayer->SetVolume(m_sliderVolume ? m_sliderVolume->GetPos() : 10);
}

// ---- grid and list ---------------------------------------------------------

bool CKESTRADlg::SetGridDate() {
    platform::Trace("CKESTRADlg::SetGridDate()\n");
    m_Grid->setEnabled(false);
    m_pGridModel->m_crText = m_crListText;
    m_pGridModel->Reset();
    m_Grid->setColumnWidth(0, 80);
    m_Grid->setColumnWidth(1, 160);
    m_Grid->setColumnWidth(2, 20);
    m_Grid->setRowHeight(0, 21);
    if (m_nFileLast >= 0) {
        int row = std::clamp(m_FileIndx_Cur, 1, m_nFileLast + 1);
        m_Grid->setCurrentIndex(m_pGridModel->index(row, 1));
        m_Grid->selectRow(row);
        m_nListSel = m_FileList->GetSelectedRow();
        if (m_nListSel >= 0) m_FileList->SelectRow(m_nListSel);
        m_FileList->setFocus();
        m_FileList->setEnabled(true);
        m_Grid->setEnabled(true);
    }
    for (int r = 1; r <= m_nFileLast + 1 && size_t(r) <= m_FileTable.size(); ++r) {
        const std::string path = size_t(r) <= m_vecSourcePaths.size() ? U8(m_vecSourcePaths[size_t(r - 1)]) : std::string();
        platform::Trace("CKESTRADlg grid row %d [%s] %s\n", r,
                        m_pGridModel->index(r, 0).data().toString().toUtf8().constData(), path.c_str());
    }
    platform::Trace("CKESTRADlg::SetGridDate rows=%d\n", m_nFileLast + 1);
    return true;
}

void CKESTRADlg::CheckGridFileIndx(int index) {
    platform::Trace("CKESTRADlg::CheckGridFileIndx\n");
    if (index < 0 || m_FileIndx_Cur == 0) return;
    m_nGridStepDist = std::abs(index - m_FileIndx_Cur);
    m_nGridStepDir = index == m_FileIndx_Cur ? 1 : index > m_FileIndx_Cur ? 3 : 2;
    m_FileIndx_Cur = index;
    m_nGridLastIndex = index;
}

void CKESTRADlg::OnLButtonDownGrid(int row) {
    if (SourceChangeRefused("grid click")) return;
    m_VideoWnd[0]->SetMode(0);
    m_bStillShown = 0;
    platform::Trace("CKESTRADlg::OnLButtonDownGrid\n");
    if (m_bRepeat) OnRepeat();
    if (m_nFileLast == -1 || m_bGridSelChanging) {
        m_bGridSelChanging = 0;  // a later click on a file row counts again
        return;
    }
    if (row < 1 || row >= m_nFileLast + 2) return;
    // A double-click's own click is on the file it plays; the view gives
    // none after a double-click, so a click on another file counts.
    const bool echo = m_bGridClicked && row == m_FileIndx_Cur;
    CheckGridFileIndx(row);
    if (m_bGridClicked) {
        m_bGridClicked = 0;
        if (echo) return;
    }
    m_bGridSelChanging = 0;
    m_GpsCur = CGpsReadout::NoSample();
    ShowGpsSample(m_GpsCur);
    if (m_nGridStepDir != 0) {
        // Disabling and enabling the lists asks for their repaint; the
        // pane's repaint of a card's or folder's first picture below would
        // paint them first. They are painted after the handler, once the
        // picture is out.
        const bool holdLists = m_cSourceKind == SOURCE_CARD || m_cSourceKind == SOURCE_FOLDER;
        if (holdLists) {
            m_Grid->setUpdatesEnabled(false);
            m_FileList->setUpdatesEnabled(false);
        }
        m_Grid->setEnabled(false);
        m_FileList->setEnabled(false);
        m_nSpeed = 4;
        m_pPlayer->SetSpeed(4);
        if (m_cSourceKind != SOURCE_PHOTO) EnableButton(kSnapshot, true);
        if (m_cSourceKind == SOURCE_CARD || m_cSourceKind == SOURCE_FOLDER) {
            SetSliderPos(m_nSliderStart);
            if (m_pGoogleMapDlg && m_pGoogleMapDlg->m_bPageReady) m_pGoogleMapDlg->RunScript(QStringLiteral("ClearCrashPos()"));
            Muted([&] { m_pPlayer->StopPlay(); });
            CheckResolutionChange(m_FileIndx_Cur - 1);
            Muted([&] { m_pPlayer->SelectFile(m_FileIndx_Cur - 1); });
            m_VideoWnd[0]->RedrawStretched();
            m_pPlayer->Redraw();
            m_nPlayState = 1;
            UpdatePlayButton();
            if (QWidget* b = Control(kPlay)) b->repaint();
        } else if (m_cSourceKind == SOURCE_FILE || m_cSourceKind == SOURCE_PHOTO) {
            OnStop();
            OnPlayPause();
        }
        m_Grid->setEnabled(true);
        m_FileList->setEnabled(true);
        if (holdLists) {
            m_Grid->setUpdatesEnabled(true);
            m_FileList->setUpdatesEnabled(true);
        }
    }
    m_nListSel = m_FileList->GetSelectedRow();
    if (m_nListSel >= 0) m_FileList->scrollToItem(m_FileList->topLevelItem(m_nListSel));
    FollowSourceOnMap();
    update();
    m_Grid->viewport()->update();
    m_Grid->setFocus();
    // The clicked entry is the photo shown (a photo source draws it; the
    // others keep the page's cell on the current file).
    m_strPhotoShown = EntryPath(row);
    PageOfCurrentFile();
    if (m_cSourceKind == SOURCE_PHOTO) DrawPhoto();
    platform::Trace("CKESTRADlg grid file %d\n", m_FileIndx_Cur);
}

void CKESTRADlg::OnLDButtonDownGrid(int row) {
    platform::Trace("CKESTRADlg::OnLDButtonDownGrid\n");
    if (SourceChangeRefused("grid double-click") || m_nFileLast < 0 || row < 1 || row > m_nFileLast + 1) return;
    m_bGridClicked = 1;
    m_nPlayState = 1;
    OnPlayPause();
    MapStatusReady();
}

void CKESTRADlg::OnViewSizeChange(int mode) {
    platform::Trace("CKESTRADlg::OnViewSizeChange\n");
    if (mode == m_nViewMode || mode < 0 || mode > 2) return;
    m_nPrevViewMode = m_nViewMode < 0 ? mode : m_nViewMode;
    m_nViewMode = mode;
    if (mode == 0) {
        m_nSavedSideWindows = m_nSideWindows;
        m_nSideWindows = 0;
    } else if (m_nPrevViewMode == 0) {
        m_nSideWindows = m_nSavedSideWindows;
    }
    if (mode != 0 && m_VideoWnd[0]) m_VideoWnd[0]->show();
    m_Layout.Relayout(true);
    UpdateFileFocus(false);
    if (m_bInitDone) {
        // A larger view may reach beyond the screen's edge.
        KeepOnScreen();
        CompanionViewModeChanged();
        QueueTracePlaces();
    }
}

// ---- sources ---------------------------------------------------------------

// What a closed source leaves behind: the controller's jobs, the source's
// password and status, the picture, the grid position and the file table.
void CKESTRADlg::ForgetSource() {
    m_pPlayer->Stop();
    m_strSourcePass.clear();
    m_strStatus.clear();
    m_bSourceLoaded = 0;
    m_bFirstPlayNext = 0;
    m_VideoWnd[0]->ClearVideo();
    m_nGridStepDir = m_nGridStepDist = m_FileIndx_Cur = 0;
    m_bGridClicked = m_bGridSelChanging = 0;
    m_nFileLast = -1;
    m_FileTable.clear();
    FileTableChanged();
    m_PreviewTrack.clear();
    m_nPreviewTrackFile = 0;
    m_nShownFrame = -1;
}

void CKESTRADlg::ClearSource() {
    if (m_cSourceKind == SOURCE_CARD || m_cSourceKind == SOURCE_FILE || m_cSourceKind == SOURCE_FOLDER) {
        m_bRotate = 0;
        m_pPlayer->SetRotate180(false);
        m_bRepeat = 0;
        m_pPlayer->SetRepeatRange(-1, -1);
        Muted([&] {
            m_pPlayer->StopPlay();
            m_pPlayer->Close();
            if (KE_IsCardOpen()) KE_CloseCard();
        });
        m_nPlayState = 1;
        UpdatePlayButton();
        SetSliderPos(0);
    }
    ResetSourceCompanions();
    ForgetSource();
    // The photo view's photo and list go with the source.
    m_strPhotoShown.clear();
    m_nPhotoCursor = 0;
    m_vecPhotos.clear();
    m_Progress->hide();
    EnableButton(kOpen, true);
    SetUIState(2);
    SetGridDate();
}

void CKESTRADlg::OnCardLost() {
    Muted([&] {
        m_pPlayer->StopPlay();
        m_pPlayer->Close();
        if (KE_IsCardOpen()) KE_CloseCard();
    });
    m_nPlayState = 1;
    UpdatePlayButton();
    ForgetSource();
    // No source, no page: a page left shown would keep the thumbnails of
    // recordings that are gone (a delete that emptied the list) on the pane.
    m_bStillShown = 0;
    m_imgPage = QImage();
    m_imgPhoto = QImage();
    m_FileList->DeleteAllItems();
    m_FileList->setFocus();
    m_Progress->hide();
    EnableButton(kOpen, true);
    SetUIState(2);
    m_sliderPos->SetPos(0);
    m_sliderPos->Enable(false);
    if (!ResetAfterCardLost()) return;
    update();
    SetGridDate();
}

void CKESTRADlg::FillFolderRows() {
    if (m_pThumbs) m_pThumbs->Clear();  // pictures and sizes are kept per source
    m_mapFolderBytes.clear();
    m_FileList->DeleteAllItems();
    // New rows come unchecked, and so does the box that checks them all.
    SetSelAll(false);
    // Rows in the folders' order, each folder once; the row indexes below
    // are indexes into the sorted list.
    m_vecSourceFolders = thumbs::ListPathsSorted(std::move(m_vecSourceFolders));
    for (size_t i = 0; i < m_vecSourceFolders.size(); ++i) {
        QString f = QString::fromStdU16String(m_vecSourceFolders[i]);
        QString name = f.isEmpty() ? QString() : QFileInfo(f).fileName();
        m_FileList->InsertItem(int(i), name + QLatin1Char(' '));
        platform::Trace("CKESTRADlg folder row %d %s\n", int(i), name.toUtf8().constData());
    }
    if (m_bInitDone) QueueTracePlaces();
}

void CKESTRADlg::StartupFolderOpen(const std::string& root) {
    // The clean-up works below "DCIM" only and keeps "DCIM" itself.
    std::string dcim = sources::FindDcim(root);
    m_strMovieFolder = U16(dcim);
    m_bPasswordBusy = 1;
    CWaitDialog wait(this);
    wait.m_strMessage = Str(214);
    std::vector<std::u16string> folders;
    wait.RunJob([&](CWaitDialog*) {
        sources::RemoveEmptyFolders(dcim);
        CSourcegetDlg::CollectMovFolders(U16(dcim), folders);
    });
    m_bPasswordBusy = 0;
    m_vecSourceFolders = folders;
    FillFolderRows();
    if (!m_vecSourceFolders.empty()) {
        // The first folder's recordings are the source (a folder source);
        // the row loads them as they are.
        CSourcegetDlg source(this);
        source.SelectFolderSource(m_vecSourceFolders.front());
        m_bFileChoice = 0;
        ReloadFolderRow(0, false);
    }
}

int CKESTRADlg::OpenFolder(const QString& folder) {
    RelockSource();
    ClearSource();
    m_strDrive.clear();
    m_bStillShown = 0;
    m_FileList->DeleteAllItems();
    m_bFileChoice = 0;
    // Through the wide form's own conversion: a folder name that is no
    // UTF-8 keeps its bytes.
    std::string f = platform::WideToUtf8(folder.toStdU16String());
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    m_vecSourceFolders.clear();
    // A folder with recordings is one row; a card root or a "DCIM" folder
    // gives one row per sub-folder with recordings.
    if (CSourcegetDlg::HasMovFile(U16(f))) {
        m_vecSourceFolders.push_back(U16(f));
    } else {
        const std::string dcim = sources::FindDcim(f);
        CSourcegetDlg::CollectMovFolders(U16(dcim.empty() ? f : dcim), m_vecSourceFolders);
    }
    m_cSourceKind = SOURCE_FOLDER;
    m_strMovieFolder = U16(f);
    FillFolderRows();
    // A folder that cannot be read would look empty: it is told.
    const std::string dcim = sources::FindDcim(f);
    if (!sources::UnreadableFolders(dcim.empty() ? f : dcim, 1).empty()) ShowMessage(484, true);
    if (m_vecSourceFolders.empty()) {
        ShowMessage(355, false);
        OnCardLost();
        return 0;
    }
    ReloadFolderRow(0, true);
    return 1;
}

void CKESTRADlg::ReloadFolderRow(int row, bool collect) {
    if (m_vecSourceFolders.empty() || row < 0 || size_t(row) >= m_vecSourceFolders.size()) return;
    const int kept = m_bStillShown;
    // G-sensor blocks that arrive while the list is rebuilt are not the new file's.
    const int keptSensorHold = m_bThumbPass;
    m_bThumbPass = 1;
    if (collect) {
        m_vecSourcePaths.clear();
        if (m_cSourceKind == SOURCE_PHOTO)
            m_vecSourcePaths.push_back(m_vecSourceFolders[size_t(row)]);  // its photos, at any depth
        else
            CSourcegetDlg::CollectMovFiles(m_vecSourceFolders[size_t(row)], 0, m_vecSourcePaths);
        if (m_cSourceKind != SOURCE_PHOTO &&
            !sources::UnreadableFolders(platform::WideToUtf8(m_vecSourceFolders[size_t(row)]), 2).empty())
            ShowMessage(484, true);
        m_bStillShown = 0;
    } else {
        m_bStillShown = 1;
    }
    m_FileList->SelectRow(row);
    m_bPasswordBusy = 1;
    bool ok = m_cSourceKind == SOURCE_PHOTO ? LoadPhotoList() : LoadFolderPlayList();
    m_bPasswordBusy = 0;
    m_bStillShown = kept;
    if (ok && kept == 0 && m_cSourceKind == SOURCE_PHOTO) {
        // The first photo, drawn by the photo list's load.
    } else if (ok && kept == 0) {
        // Video was shown: the first recording, stopped at its first frame.
        m_nThumbCell = 0;
        m_pPlayer->SelectFile(0);
        m_VideoWnd[0]->RedrawBackground();
        m_pPlayer->Redraw();
    } else if (ok) {
        // A still was shown: the row's thumbnail page.
        PageOfCurrentFile();
        ShowThumbnailPage(true, false);
    }
    m_FileList->setEnabled(true);
    m_FileList->SelectRow(row);
    m_nListSel = row;
    FollowSourceOnMap();
    if (m_pGoogleMapDlg) m_pGoogleMapDlg->UpdateGridLine(true, false);
    m_bThumbPass = keptSensorHold;
}

bool CKESTRADlg::LoadFolderPlayList() {
    platform::Trace("CKESTRADlg::LoadFolderPlayList start\n");
    const int keptStill = m_bStillShown;
    m_bStillShown = 1;
    ClearSource();
    m_bStillShown = keptStill;
    if (m_pGoogleMapDlg) m_pGoogleMapDlg->ResetPosition();
    m_StaticCheck.DrawCaptionOnWindow(this, GetCheckedSizeText(), -12, -20, m_nViewMode);
    m_Grid->scrollToTop();
    SetUIState(10, 1);
    m_sliderPos->Enable(true);
    m_sliderVolume->Enable(true);
    m_pPlayer->SetSourceType(4);
    std::sort(m_vecSourcePaths.begin(), m_vecSourcePaths.end());
    m_vecSourcePaths.erase(std::unique(m_vecSourcePaths.begin(), m_vecSourcePaths.end()), m_vecSourcePaths.end());
    // The player's list calls run on the wait dialog's worker; the widgets
    // are touched here, on the UI thread, once it is done.
    CWaitDialog wait(this);
    wait.m_strMessage = Str(214);
    int count = 0;
    std::vector<std::u16string> paths = m_vecSourcePaths, accepted;
    wait.RunJob([&](CWaitDialog*) {
        count = m_pPlayer->LoadFileList(paths);
        if (count > 0) accepted = m_pPlayer->GetFileList();
    });
    platform::Trace("CKESTRADlg::LoadFolderPlayList loaded %d\n", count);
    if (count <= 0) {
        ShowMessage(355, false);
        OnCardLost();
        return false;
    }
    m_vecSourcePaths = accepted;
    EnableButton(kSnapshot, true);
    m_StaticCheck.EnableCheckBox(this, true);
    if (!BuildFileTable()) return false;
    m_bSourceLoaded = 1;
    m_bFirstPlayNext = 1;
    m_strStatus = u"Working";
    m_nSpeed = 4;
    m_pPlayer->SetSpeed(4);
    m_bFirstPlayNext = 0;
    m_nPlayState = 1;
    UpdatePlayButton();
    m_FileList->setEnabled(true);
    m_Grid->setEnabled(true);
    SetGridDate();
    m_StaticCheck.DrawCaptionOnWindow(this, GetCheckedSizeText(), -12, -20, m_nViewMode);
    return true;
}

bool CKESTRADlg::BuildFileTable() {
    m_nJobActive = 0;
    m_nFileLast = -1;
    m_FileTable.clear();
    FileTableChanged();
    uint8_t e[kFileInfoSize];
    if (!m_pPlayer->GetFirstFileInfo(e)) {
        m_strStatus.clear();
        ShowMessage(301, true);
        return false;
    }
    do {
        m_FileTable.push_back(RecordFromEntry(e));
    } while (m_pPlayer->GetNextFileInfo(e));
    LinkSegments(m_FileTable);
    m_nFileLast = int(m_FileTable.size()) - 1;

    // The selected row describes the whole source.
    int row = std::max(0, m_FileList->GetSelectedRow());
    if (row < m_FileList->GetItemCount()) {
        m_FileList->SetItemText(row, 1, QString::fromStdU16String(ClockText(m_FileTable.front().start)));
        QString base = row < int(m_vecSourceFolders.size())
                           ? QFileInfo(QString::fromStdU16String(m_vecSourceFolders[size_t(row)])).fileName()
                           : QString();
        for (const auto& r : m_FileTable) {
            if (IsLocked(r)) {
                m_FileList->SetItemText(row, 0, base + Str(174));
                m_FileList->SetItemImage(row, 1);
            } else if (r.noFrames) {
                m_FileList->SetItemText(row, 0, base + Str(175));
                m_FileList->SetItemImage(row, 2);
            }
        }
        int64_t secs = 0, size = 0;
        SumFileTable(m_FileTable, secs, size);
        m_FileList->SetItemText(row, 2, QString::fromStdU16String(LengthText(secs)));
        m_FileList->SetItemText(row, 3, QString::fromStdU16String(SizeText(size)));
        platform::Trace("CKESTRADlg folder row %d text %s\n", row, m_FileList->GetItemText(row, 0).toUtf8().constData());
    }
    m_sliderPos->Enable(true);
    m_sliderVolume->Enable(true);
    m_nGridStepDir = m_nGridStepDist = 0;
    m_FileIndx_Cur = 1;
    return true;
}

void CKESTRADlg::OnListClick(int row, bool shownRowBox) {
    if (row < 0 || row >= m_FileList->GetItemCount()) return;
    if (m_bStillShown && row == m_nListSel) return;
    if (SourceChangeRefused("folder row")) {
        if (m_nListSel >= 0 && m_nListSel < m_FileList->GetItemCount()) m_FileList->SelectRow(m_nListSel);
        return;
    }
    CloseCompanionsForListClick();
    if (m_bRepeat) OnRepeat();
    if (m_cSourceKind == SOURCE_FOLDER) {
        m_bStillShown = 1;
        m_bPasswordBusy = 1;
        if (shownRowBox && PlayListIsRows(row)) ReloadShownRow(row);
        else ReloadFolderRow(row, m_bFileChoice == 0);
        m_bPasswordBusy = 0;
    }
}

// True when the play list and the file table are those of the row's
// folder (a job may have left the checked rows' files in them).
bool CKESTRADlg::PlayListIsRows(int row) const {
    if (row < 0 || size_t(row) >= m_vecSourceFolders.size() || m_nFileLast < 0 || m_vecSourcePaths.empty() ||
        m_FileTable.size() != m_vecSourcePaths.size())
        return false;
    const std::u16string& folder = m_vecSourceFolders[size_t(row)];
    if (folder.empty()) return m_bFileChoice != 0;  // a dropped file's row
    const std::u16string prefix = folder.back() == u'/' ? folder : folder + u'/';
    for (const auto& p : m_vecSourcePaths)
        if (p.compare(0, prefix.size(), prefix) != 0) return false;
    return true;
}

// The shown row loaded again from the play list and table it has: what a
// load does to the window (playback stopped at the first recording, the
// grid at its top, the row's page when a still is to be shown), without
// listing its folder again.
void CKESTRADlg::ReloadShownRow(int row) {
    platform::Trace("CKESTRADlg::ReloadShownRow %d\n", row);
    const int kept = m_bStillShown;
    const int keptSensorHold = m_bThumbPass;
    m_bThumbPass = 1;
    Muted([&] { m_pPlayer->StopPlay(); });
    m_nGridStepDir = m_nGridStepDist = 0;
    m_FileIndx_Cur = 1;
    m_strStatus = u"Working";
    m_nSpeed = 4;
    m_pPlayer->SetSpeed(4);
    m_nPlayState = 1;
    UpdatePlayButton();
    SetGridDate();
    if (kept == 0) {
        m_nThumbCell = 0;
        Muted([&] { m_pPlayer->SelectFile(0); });
        m_VideoWnd[0]->RedrawBackground();
        m_pPlayer->Redraw();
    } else {
        PageOfCurrentFile();
        ShowThumbnailPage(true, false);
    }
    m_FileList->setEnabled(true);
    m_Grid->setEnabled(true);
    m_FileList->SelectRow(row);
    m_nListSel = row;
    FollowSourceOnMap();
    if (m_pGoogleMapDlg) m_pGoogleMapDlg->UpdateGridLine(true, false);
    m_bThumbPass = keptSensorHold;
}

void CKESTRADlg::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void CKESTRADlg::dropEvent(QDropEvent* e) {
    QStringList paths;
    for (const QUrl& u : e->mimeData()->urls())
        if (u.isLocalFile()) paths << u.toLocalFile();
    // A drop that cannot be taken now is refused to its source as well.
    if (SourceChangeRefused("drop")) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    OnDropPaths(paths);
}

void CKESTRADlg::OnDropPaths(const QStringList& paths) {
    platform::Trace("Detect DropFiles\n");
    if (SourceChangeRefused("drop")) return;
    RelockSource();
    m_vecSourcePaths.clear();
    bool dirs = false, files = false;
    for (const QString& p : paths) {
        platform::Trace("DropFiles filepath = %s\n", p.toUtf8().constData());
        m_vecSourcePaths.push_back(p.toStdU16String());
        (QFileInfo(p).isDir() ? dirs : files) = true;
    }
    ClearSource();
    m_strDrive.clear();
    m_bStillShown = 0;
    m_FileList->DeleteAllItems();
    m_FileList->setFocus();
    m_bFileChoice = 0;
    m_cSourceKind = SOURCE_FOLDER;
    if (paths.isEmpty() || (dirs && files)) return;
    if (dirs) {
        QString first = paths.first();
        while (first.size() > 1 && first.endsWith('/')) first.chop(1);
        m_vecSourceFolders = {first.toStdU16String()};
        m_strMovieFile.clear();
        m_strMovieFolder = first.toStdU16String();
    } else {
        m_bFileChoice = 1;
        m_strMovieFile = paths.first().toStdU16String();
        m_vecSourceFolders = {u""};
        m_strMovieFolder.clear();
        m_vecSourcePaths = {m_strMovieFile};
    }
    FillFolderRows();
    m_bStillShown = 0;
    ReloadFolderRow(0, m_bFileChoice == 0);
}

// ---- transport -------------------------------------------------------------

void CKESTRADlg::OnPlayPause() {
    if (m_cSourceKind == SOURCE_PHOTO || !m_pPlayer->IsOpen()) return;
    if (m_pPlayer->IsPlaying()) {
        Muted([&] { m_pPlayer->Pause(); });
        MapStatusPause();
        m_nPlayState = 1;
    } else {
        m_bStillShown = 0;
        Muted([&] {
            m_VideoWnd[0]->ClearVideo();
            m_pPlayer->Redraw();
            m_pPlayer->Play();
        });
        m_nPlayState = 0;
        MapStatusReady();
    }
    UpdatePlayButton();
}

void CKESTRADlg::OnStop() {
    if (m_bRepeat) OnRepeat();
    if (m_cSourceKind != SOURCE_PHOTO) SetSliderPos(m_nSliderStart);
    if (JobRuns()) {
        platform::Trace("CKESTRADlg::OnStop stops the job\n");
        Muted([&] { m_pPlayer->Stop(); });
        update();
        m_nJobActive = 0;
        MapStatusStop();
        return;
    }
    m_nSpeed = 4;
    m_pPlayer->SetSpeed(4);
    EnableButton(kSnapshot, true);
    if (m_pPlayer->IsOpen()) {
        Muted([&] { m_pPlayer->StopPlay(); });
        m_nPlayState = 1;
        m_nShownFrame = m_nSliderStart;
        UpdatePlayButton();
    }
    MapStatusStop();
}

void CKESTRADlg::OnFast() {
    if (m_nPlayState == 1 || !m_pPlayer->IsOpen()) return;
    m_nSpeed = std::min(m_nSpeed + 1, 8);
    m_pPlayer->SetSpeed(m_nSpeed);
}

void CKESTRADlg::OnSlow() {
    if (m_nPlayState == 1 || !m_pPlayer->IsOpen()) return;
    m_nSpeed = std::max(m_nSpeed - 1, 0);
    m_pPlayer->SetSpeed(m_nSpeed);
}

void CKESTRADlg::OnRepeat() {
    const bool playing = m_nPlayState == 0;
    if (playing) OnPlayPause();
    if (m_bRepeat) {
        m_Layout.SetButtonState(kRepeat, 0);
        m_bRepeat = 0;
        if (auto* b = Button(kRepeat)) b->SetTooltipText(Str(150));
        m_pPlayer->SetRepeatRange(-1, -1);
    } else {
        m_Layout.SetButtonState(kRepeat, 1);
        m_bRepeat = 1;
        if (auto* b = Button(kRepeat)) b->SetTooltipText(Str(151));
        m_pPlayer->SetRepeatRange(m_FileIndx_Cur - 1, m_FileIndx_Cur - 1);
    }
    if (playing) OnPlayPause();
}

void CKESTRADlg::SetSliderPos(int pos) {
    if (!m_bSliderDrag) m_sliderPos->SetPos(pos);
    m_nCurPos = pos;
    MoveGSensorCursor(pos);
}

void CKESTRADlg::OnExit() { RequestExit("EXIT", true); }

void CKESTRADlg::reject() {
    platform::Trace("CKESTRADlg::OnCancel\n");
    RequestExit("Escape", false);
}

void CKESTRADlg::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) return;  // always eaten
    if (e->key() == Qt::Key_Escape && OnEscapeKey()) return;  // leaves full screen
    CVxSkinDialog::keyPressEvent(e);
}

void CKESTRADlg::closeEvent(QCloseEvent* e) {
    // The window goes through RequestExit, which waits for running work.
    e->ignore();
    RequestExit("close", false);
}

void CKESTRADlg::Shutdown() {
    if (m_bShutDown) return;
    m_bShutDown = true;
    m_pThumbs.reset();  // its workers post to this window
    StopJobWorkers();
    m_nJobActive = 0;
    JoinKmlExport();  // it reads the player
    m_msgWindow.Close();
    m_pPlayer->Release();
}

// ---- notifications ---------------------------------------------------------

intptr_t CKESTRADlg::OnPlayEnd(const platform::Message&) {
    m_nPlayState = 1;
    SetSliderPos(0);
    m_nShownFrame = 0;
    UpdatePlayButton();
    m_nSpeed = 4;
    m_pPlayer->SetSpeed(4);
    EnableButton(kSnapshot, true);
    return 0;
}

intptr_t CKESTRADlg::OnPlayTime(const platform::Message& m) {
    // The frame on the pane, also when the message comes after a pause
    // (the frames shown before it are reported late): snapshots take it.
    m_nShownFrame = int(m.lParam);
    if (m_nPlayState != 1) SetSliderPos(int(m.lParam));
    return 0;
}

intptr_t CKESTRADlg::OnFileLength(const platform::Message& m) {
    m_nSliderMax = m.lParam >= 2 ? int(m.lParam - 1) : 0;
    return 0;
}

intptr_t CKESTRADlg::OnPlayPosition(const platform::Message&) {
    GSensorUserData();
    m_sliderPos->SetRange(0, m_nSliderMax, true);
    return 0;
}

intptr_t CKESTRADlg::OnPlayNextMsg(const platform::Message& m) {
    OnPlayNext(int(m.lParam));
    return 0;
}

void CKESTRADlg::OnPlayNext(int index) {
    platform::Trace("CKESTRADlg::OnPlayNext %d\n", m_FileIndx_Cur);
    // A notification of a source that is gone is dropped.
    if (m_FileIndx_Cur <= 0 || m_nFileLast < 0) return;
    if (m_bFirstPlayNext == 1 && m_FileIndx_Cur == 1) {
        m_bFirstPlayNext = 0;
        return;
    }
    const int rows = m_nFileLast + 2;  // header row included; never below 2
    m_FileIndx_Cur = index + 1;
    if (m_FileIndx_Cur >= rows) m_FileIndx_Cur %= (rows - 1);
    if (m_FileIndx_Cur < 1) m_FileIndx_Cur = 1;
    m_Grid->setCurrentIndex(m_pGridModel->index(m_FileIndx_Cur, 1));
    m_Grid->selectRow(m_FileIndx_Cur);
    UpdateGridScroll(m_FileIndx_Cur - 1, false);
    CompanionFileChanged();
    // The page's cell follows the file played.
    PageOfCurrentFile();
    if (m_timer102) killTimer(m_timer102);
    m_timer102 = startTimer(200);
}

intptr_t CKESTRADlg::OnCardLostMsg(const platform::Message&) {
    OnCardLost();
    return 0;
}

intptr_t CKESTRADlg::OnJobStep(const platform::Message&) {
    EnableButton(kMinimise, false);
    EnableButton(kClose, false);
    for (int id : {kViewLarge, kViewMedium, kViewSmall}) EnableButton(id, false);
    MapStatusReady();
    m_dJobDone += 100.0 * m_dJobTotal;
    if (m_dJobDone <= 100.0) m_Progress->SetBarPos(int(m_dJobDone));
    platform::Trace("SetPos %f\n", m_dJobDone);
    return 0;
}

intptr_t CKESTRADlg::OnJobFailed(const platform::Message& m) {
    if (m.lParam == -10) ShowMessage(333, false);
    else if (m.lParam == -9) ShowMessage(184, false);
    else return 0;
    SetUIState(12);
    EnableButton(kOpen, true);
    EnableButton(kToolBox, true);
    m_FileList->setEnabled(true);
    m_Grid->setEnabled(true);
    m_Progress->hide();
    m_dJobDone = 0;
    m_Progress->SetBarPos(0);
    m_nJobActive = 0;
    // Nothing of the failed job runs on: it leaves no job state behind.
    m_bJobRunning = 0;
    // The map comes back when it was on and its service answers.
    if (CGoogleMapDlg* map = m_pGoogleMapDlg; map && map->m_bMapOn && map->isVisible() && map->JS2C_ConnectTest()) {
        map->hide();
        map->show();
    }
    FreeJobItems();
    update();
    return 0;
}

intptr_t CKESTRADlg::OnListsEnable(const platform::Message&) {
    SetUIState(3);
    m_Grid->setEnabled(true);
    m_FileList->setEnabled(true);
    return 0;
}

intptr_t CKESTRADlg::OnListsDisable(const platform::Message&) {
    SetUIState(2);
    m_Grid->setEnabled(false);
    m_FileList->setEnabled(false);
    return 0;
}

intptr_t CKESTRADlg::OnSliderDown(const platform::Message& m) {
    if (m_nFileLast == -1 && m_cSourceKind != SOURCE_FILE) return 0;
    if (m.wParam != 1088 || m_cSourceKind == SOURCE_PHOTO) return 0;
    if (!m_bSliderDrag) m_nSavedPlayState = m_nPlayState;
    Muted([&] {
        if (m_pPlayer->IsPlaying()) m_pPlayer->Pause();
        if (m_pPlayer->IsOpen()) m_pPlayer->Seek(m_sliderPos->GetPos());
    });
    m_bSliderDrag = 1;
    PreviewPosition(int(m.lParam));
    return 0;
}

intptr_t CKESTRADlg::OnSliderUp(const platform::Message& m) {
    if (m_nFileLast == -1 && m_cSourceKind != SOURCE_FILE) return 0;
    if (m.wParam == 1090) {
        m_pPlayer->SetVolume(m_sliderVolume->GetPos());
        return 0;
    }
    if (m.wParam != 1088 || m_cSourceKind == SOURCE_PHOTO) return 0;
    // A click on the thumb or a key moves the slider without a drag before
    // it: the state to come back to is the one of now.
    if (!m_bSliderDrag) m_nSavedPlayState = m_nPlayState;
    m_bSliderDrag = 0;
    if (m_pPlayer->IsOpen()) {
        Muted([&] {
            if (m_pPlayer->IsPlaying()) m_pPlayer->Pause();
            m_pPlayer->Seek(m_sliderPos->GetPos());
        });
        if (m_nSavedPlayState == 0) {
            Muted([&] { m_pPlayer->Play(); });
            m_nPlayState = 0;
            SetSliderPos(m_sliderPos->GetPos());
        } else if (m_nPlayState == 1) {
            PreviewPosition(int(m.lParam));
        }
    }
    UpdatePlayButton();
    if (QWidget* b = Control(kPlay)) b->repaint();
    return 0;
}

void CKESTRADlg::timerEvent(QTimerEvent* e) {
    if (OnOpenErrorTimer(e->timerId())) return;
    if (e->timerId() == m_timer102) {
        killTimer(m_timer102);
        m_timer102 = 0;
        m_pPlayer->Redraw();
        if (m_VideoWnd[0]) m_VideoWnd[0]->repaint();
        return;
    }
    CVxSkinDialog::timerEvent(e);
}

// ---- video pane ------------------------------------------------------------

// A recording of another picture size than the one shown leaves no part of
// the old picture beside the new one.
void CKESTRADlg::CheckResolutionChange(int index) {
    if (index < 0 || size_t(index) >= m_FileTable.size()) return;
    const int code = m_FileTable[size_t(index)].resolution;
    if (m_nLastResolution != -1 && m_nLastResolution != code) m_VideoWnd[0]->ClearVideo();
    m_nLastResolution = code;
}

double CKESTRADlg::AspectOfCurrentFile() const {
    if (m_FileIndx_Cur < 1 || m_FileIndx_Cur > int(m_FileTable.size())) return 0.0;
    switch (m_FileTable[size_t(m_FileIndx_Cur - 1)].resolution) {
        case 1:
        case 8:
        case 9: return 16.0 / 9.0;
        case 2: return 4.0 / 3.0;
        default: return 0.0;
    }
}

void CKESTRADlg::CycleFrameHalf() {
    m_nFrameHalf = (m_nFrameHalf + 1) % 3;
    m_pPlayer->SetFrameHalf(m_nFrameHalf);
    update();
}

void CKESTRADlg::RedrawPane() {
    // A pane that changed size while nothing plays (full screen and back)
    // still holds the picture of its old size: blackened first, the frame
    // is drawn again at the new one.
    const QSize now = m_VideoWnd[0]->ClientSize();
    if (now != m_szPaneRedrawn && !m_bStillShown && m_pPlayer->IsOpen() && !m_pPlayer->IsPlaying())
        m_VideoWnd[0]->ClearVideo();
    m_szPaneRedrawn = now;
    m_pPlayer->Redraw();
    m_VideoWnd[0]->update();
}

bool CKESTRADlg::PanePictureCovers(const QWidget* w) const {
    const CColorCStatic* pane = m_VideoWnd[0];
    return pane && w == pane && !m_bStillShown && pane->HasVideo();
}

bool CKESTRADlg::PaneShowsPicture(const QWidget* w) const {
    return w && w == m_VideoWnd[0] && !m_bStillShown && !m_bPasswordBusy;
}

void CKESTRADlg::PaintPanePicture(QPainter& p, const QRect& client) {
    // Only the first pane is given frames; before the first frame (and after
    // a source is cleared) the background stays.
    CColorCStatic* pane = m_VideoWnd[0];
    if (!pane || p.device() != pane || PaintStill(p, client) || !pane->HasVideo()) return;
    pane->Pane()->PaintTo(p, client.topLeft(), client.size());
}

void CKESTRADlg::OnPaneCommand(int id) {
    switch (id) {
        case CColorCStatic::ID_PAUSE:
        case CColorCStatic::ID_FS_PAUSE: OnPlayPause(); break;
        case CColorCStatic::ID_STOP: OnStop(); break;
        case CColorCStatic::ID_SNAPSHOT: OnSnapshot(); break;
        case CColorCStatic::ID_OPEN: OnOpen(); break;
        case CColorCStatic::ID_FASTPLAY:
        case CColorCStatic::ID_FS_FASTPLAY: OnFast(); break;
        case CColorCStatic::ID_SLOWPLAY:
        case CColorCStatic::ID_FS_SLOWPLAY: OnSlow(); break;
        case CColorCStatic::ID_RATIO:
            m_bStretch = !m_bStretch;
            m_pPlayer->SetStretch(m_bStretch != 0);
            m_pPlayer->Redraw();
            break;
        default: OnMenuCommand(id); break;
    }
}
