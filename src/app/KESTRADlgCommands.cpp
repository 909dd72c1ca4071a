// The run-time skin buttons 1112..1127 (one handler), the TOOLBOX command,
// the view-size commands, the card check, the context-menu entries the pane
// hands over, and the language change, which re-texts the window in place
// and then builds an open source again in the new language (its rows and
// the remembered row's recordings); without a source nothing is loaded.
#include <QApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QShortcut>
#include <QTranslator>

#include <algorithm>
#include <memory>

#include "app/AboutDlg.h"
#include "app/CardCheckLink.h"
#include "app/KESTRAApp.h"
#include "app/KESTRADlg.h"
#include "app/WaitDialog.h"
#include "controls/ColorListCtrl.h"
#include "controls/VxSkinButton.h"
#include "platform/drive.h"
#include "platform/langstring.h"
#include "platform/trace.h"

using namespace LayoutIds;

namespace {
QString Str(uint32_t id) { return QString::fromStdU16String(LoadLangString(id)); }
QString StrIn(uint32_t id, uint16_t lang) {
    std::u16string s;
    return LoadStringByLang(s, nullptr, id, lang) ? QString::fromStdU16String(s) : QString();
}
constexpr int kMapTemplate = 165, kGSensorTemplate = 183;

// Qt's own texts (standard buttons, file dialogs) of a UI language, where
// Debian ships them.
const char* QtLocaleOf(uint16_t lang) {
    switch (lang) {
        case 1: return "ar";
        case 10: return "es";
        case 1028: return "zh_TW";
        case 1029: return "cs";
        case 1031: return "de";
        case 1036: return "fr";
        case 1041: return "ja";
        case 1042: return "ko";
        case 1046: return "pt_BR";
        case 1049: return "ru";
        case 1055: return "tr";
        case 2052: return "zh_CN";
        default: return nullptr;
    }
}

std::unique_ptr<QTranslator> g_qtTranslator;

void LoadQtTranslation(uint16_t lang) {
    if (g_qtTranslator) {
        QCoreApplication::removeTranslator(g_qtTranslator.get());
        g_qtTranslator.reset();
    }
    const char* loc = QtLocaleOf(lang);
    if (!loc) return;
    auto t = std::make_unique<QTranslator>();
    if (t->load(QStringLiteral("qtbase_") + QLatin1String(loc), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(t.get());
        g_qtTranslator = std::move(t);
    } else {
        platform::Trace("CKESTRADlg: no Qt translation for %s\n", loc);
    }
}

// The language the window's texts were last set in (to find the old
// suffixes of the list rows).
uint16_t g_textLang = 0;
}  // namespace

bool CKESTRADlg::Confirm(const QString& text, const QString& caption) {
    if (m_fnConfirm) return m_fnConfirm(text, caption);
    if (qEnvironmentVariableIsSet("KE_NO_MESSAGE_BOXES")) return false;
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

void CKESTRADlg::OnSkinButton(int id) {
    platform::Trace("CKESTRADlg::OnSkinButton %d\n", id);
    switch (id) {
        case kDelete: OnDeleteCommand(); break;
        case kGSensorBtn: OnGSensorCommand(); break;
        case kMapBtn: OnGoogleMapCommand(); break;
        case kViewLarge: OnViewMode0(); break;
        case kViewMedium: OnViewMode1(); break;
        case kViewSmall: OnViewMode2(); break;
        case kMph: OnSpeedUnit(true); break;
        case kKmh: OnSpeedUnit(false); break;
        case kCardCheck: OnCardCheck(); break;
        case kDockMap: DockSideWindow(kMapTemplate); break;
        case kDockGSensor: DockSideWindow(kGSensorTemplate); break;
        case kRotate:
            m_bRotate = !m_bRotate;
            m_pPlayer->SetRotate180(m_bRotate);
            // A paused frame turns at once.
            RedrawPane();
            break;
        case kRepeat: OnRepeat(); break;
        case kUnlock: OnUnlockCommand(); break;
        case kKml: OnKmlCommand(); break;
        // 1127 does nothing.
        default: break;
    }
}

void CKESTRADlg::OnToolBox() {
    if (m_nPlayState != 1) OnPlayPause();
    platform::Trace("CKESTRADlg::OnToolBox\n");
    if (m_fnRunToolBox) m_fnRunToolBox();
    // The ToolBox's window lay over the page: it is drawn again.
    if (m_bStillShown) ShowThumbnailPage(true, false);
}

void CKESTRADlg::OnViewCommand(int mode) {
    if (m_nViewMode == mode) return;
    if (m_pPlayer->IsPlaying()) {
        m_bResumeAfterView = 1;
        OnPlayPause();
    }
    OnViewSizeChange(mode);
    // A paused or stopped frame is drawn again at the pane's new size: the
    // window image still holds the old size's picture, which would show
    // cropped or small (and around the new one) until the next frame.
    if (!m_bResumeAfterView && !m_bStillShown && m_pPlayer->IsOpen()) {
        m_VideoWnd[0]->ClearVideo();
        RedrawPane();
    }
    if (m_bResumeAfterView) {
        OnPlayPause();
        m_bResumeAfterView = 0;
    }
}

void CKESTRADlg::OnCardCheck() {
    if (m_nPlayState != 1) OnPlayPause();
    // Only the top of a removable card's file system is checked.
    QString drive = QString::fromStdU16String(m_strDrive);
    while (drive.size() > 1 && drive.endsWith('/')) drive.chop(1);
    bool root = false;
    for (const auto& m : platform::RemovableMountPoints()) root = root || (!drive.isEmpty() && QString::fromStdString(m) == drive);
    if (!root) {
        platform::Trace("CKESTRADlg::OnCardCheck: no card chosen\n");
        if (!qEnvironmentVariableIsSet("KE_NO_MESSAGE_BOXES"))
            QMessageBox(QMessageBox::NoIcon, QStringLiteral("ERRROR"), Str(227), QMessageBox::Ok, this).exec();
        return;
    }
    // What a normal end does runs before the card is handed over: the
    // movies unlocked for playing are locked again and the player lets go.
    CheckCardWithService(this, drive.toStdString(), [this] {
        RelockSource();
        ClearSource();
        m_ini.WriteBack(m_nSavedSideWindows, m_nMapSelect, theApp.m_wLangID);
    });
}

bool CKESTRADlg::OnMenuCommand(int id) {
    switch (id) {
        case CColorCStatic::ID_SNAPSHOT:
            // The snapshot is the SNAPSHOT button's command.
            if (CVxSkinButton* b = Button(kSnapshot); b && b->isEnabled()) b->click();
            return true;
        case CColorCStatic::ID_TOOLBOX: OnToolBox(); return true;
        case CColorCStatic::ID_GOOGLEMAP: OnGoogleMapCommand(); return true;
        case CColorCStatic::ID_GSENSOR: OnGSensorCommand(); return true;
        // The CHANNEL entries, should a menu carry them.
        case 32871:
        case 32835: OnViewMode0(); return true;
        case 32870:
        case 32834: OnViewMode1(); return true;
        case 32872:
        case 32836: OnViewMode2(); return true;
        default: return false;
    }
}

void CKESTRADlg::OnLanguageChanged() {
    platform::Trace("CKESTRADlg::OnLanguageChanged %u\n", unsigned(theApp.m_wLangID));
    const int row = m_FileList->GetItemCount() > 0 ? std::max(0, m_FileList->GetSelectedRow()) : 0;
    LoadQtTranslation(theApp.m_wLangID);
    RetextWindow();
    m_StaticCheck.DrawCaptionOnWindow(this, Str(161), 2, -2, m_nViewMode);  // "Sel All"
    // An open source is built again in the new language: its rows, their
    // marks and the remembered row's recordings. Not while work runs, which
    // reads the play list and the file table that this replaces.
    if (SourceChangeRefused("a language change's reload") || !m_pPlayer->IsOpen()) return;
    if (m_bPasswordOk) {
        m_nFileLast = -1;
        m_FileList->DeleteAllItems();
        m_FileList->setFocus();
        m_bPasswordBusy = 1;
        CWaitDialog wait(this);
        wait.m_strMessage = Str(214);  // "please wait..."
        // The builder changes widgets: it runs on the window's thread while
        // the wait stands.
        wait.RunJob([this](CWaitDialog* w) { w->RunOnUiThread([this] { return intptr_t(BuildFileTable() ? 1 : 0); }); });
        m_bPasswordBusy = 0;
    }
    FillFolderRows();
    if (row < m_FileList->GetItemCount()) m_FileList->SelectRow(row);
    m_FileList->setFocus();
    ReloadFolderRow(row, m_bFileChoice == 0);
}

// The list's column headers, in the current language.
void CKESTRADlg::RetextListHeaders() {
    const uint32_t heads[4] = {234, 103, 170, 169};
    for (int c = 0; c < 4 && c < m_FileList->columnCount(); ++c) m_FileList->headerItem()->setText(c, Str(heads[c]));
}

// The language of the settings file, read at the start: the controls made
// before it (the list's headers) take its texts, the row marks to come are
// in it.
void CKESTRADlg::TakeStartLanguage() {
    RetextListHeaders();
    g_textLang = theApp.m_wLangID;
}

void CKESTRADlg::RetextWindow() {
    const uint16_t lang = theApp.m_wLangID;
    const uint16_t old = g_textLang ? g_textLang : uint16_t(1033);
    RetextListHeaders();
    // The row marks ("with locked files", "repairable") in the new language.
    for (int r = 0; r < m_FileList->GetItemCount(); ++r) {
        QString t = m_FileList->GetItemText(r, 0);
        for (uint32_t id : {174u, 175u}) {
            const QString was = StrIn(id, old);
            if (!was.isEmpty() && t.endsWith(was)) {
                t = t.left(t.size() - was.size()) + Str(id);
                break;
            }
        }
        m_FileList->SetItemText(r, 0, t);
    }
    // The grid's header row.
    emit m_pGridModel->dataChanged(m_pGridModel->index(0, 0), m_pGridModel->index(0, 2));
    // The read-out captions.
    const uint32_t caps[3] = {337, 338, 339};
    for (int i = 0; i < 3; ++i)
        if (m_stcCaption[i]) m_stcCaption[i]->setText(Str(caps[i]));
    // Tooltips, each as the current state has it.
    m_Layout.SetToolTipTexts();
    UpdatePlayButton();
    SetButtonTip(kRepeat, m_bRepeat ? 151 : 150);
    SetButtonTip(kMapBtn, m_pGoogleMapDlg && m_pGoogleMapDlg->m_bMapOn ? 187 : 32793);
    SetButtonTip(kGSensorBtn, m_pGSensorDlg ? 186 : 32792);
    if (m_pReadoutPainter) m_pReadoutPainter->update();
    update();
    g_textLang = lang;
}

void CKESTRADlg::InitCommands() {
    setWindowIcon(ProgramIcon());
    for (int id = kDelete; id <= 1127; ++id)
        if (CVxSkinButton* b = Button(id)) connect(b, &QAbstractButton::clicked, this, [this, id] { OnSkinButton(id); });
    if (CVxSkinButton* b = Button(kToolBox)) connect(b, &QAbstractButton::clicked, this, [this] { OnToolBox(); });
    // The About box: a window menu on Linux cannot carry its entry.
    auto* about = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(about, &QShortcut::activated, this, [this] { OnSysCommand(0x10); });
    g_textLang = theApp.m_wLangID;
}

void CKESTRADlg::OnSysCommand(int id) {
    if ((id & 0xFFF0) != 0x10) return;
    CAboutDlg dlg(this);
    dlg.setObjectName(QStringLiteral("AboutDlg"));
    dlg.exec();
}
