#include "app/SourcegetDlg.h"

#include <sys/stat.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

#include "app/KESTRADlg.h"
#include "app/SourceFolders.h"
#include "app/WaitDialog.h"
#include "controls/ColorListCtrl.h"
#include "platform/drive.h"
#include "platform/langstring.h"
#include "platform/textconv.h"
#include "platform/trace.h"
#include "sdk/KESDK.h"
#include "tools/MovieLock.h"
#include "tools/MoviePasswordService.h"
#include "tools/ToolMessages.h"

namespace {

QString Str(uint32_t id) { return QString::fromStdU16String(LoadLangString(id)); }
std::string U8(const std::u16string& s) { return platform::WideToUtf8(s); }
std::u16string U16(const std::string& s) { return platform::Utf8ToWide(s); }

std::u16string WithoutTrailingSlash(std::u16string p) {
    while (p.size() > 1 && (p.back() == u'/' || p.back() == u'\\')) p.pop_back();
    return p;
}

// Template 210, "Select Disk", in dialog units.
const DialogTemplate& Template210() {
    static const DialogTemplate t = [] {
        DialogTemplate d;
        d.id = 210;
        d.setFont = true;
        d.pointSize = 8;
        d.face = QStringLiteral("MS Shell Dlg");
        d.cx = 251;
        d.cy = 114;
        d.items = {
            {1038, 7, 8, 42, 10},   {1049, 52, 7, 90, 12},  {-1, 148, 9, 40, 8},     {1025, 188, 7, 56, 12},
            {1109, 7, 30, 42, 10},  {1093, 52, 29, 168, 12}, {1000, 224, 29, 20, 12}, {1094, 7, 50, 42, 10},
            {1036, 52, 49, 168, 12}, {1001, 224, 49, 20, 12}, {1032, 7, 70, 60, 10},  {-2, 7, 84, 120, 8},
            {1005, 96, 92, 60, 16},
        };
        return d;
    }();
    return t;
}

template <class W>
W* Make(QWidget* parent, int id, const QString& text = {}) {
    auto* w = new W(parent);
    w->setProperty("ctrlId", id);
    w->setObjectName(QStringLiteral("ctrl%1").arg(id));
    if constexpr (std::is_base_of_v<QAbstractButton, W> || std::is_same_v<W, QLabel>) w->setText(text);
    return w;
}

bool IsDir(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

PATHPASS::~PATHPASS() {
    std::fill(strPass.begin(), strPass.end(), u'\0');
    std::fill(strNewPass.begin(), strNewPass.end(), u'\0');
}

CSourcegetDlg::CSourcegetDlg(CKESTRADlg* owner, QWidget* parent) : QDialog(parent), m_pOwner(owner) {
    setObjectName(QStringLiteral("CSourcegetDlg"));
    m_radioDrive = Make<QRadioButton>(this, 1038);
    m_comboDrive = Make<QComboBox>(this, 1049);
    m_labelPass = Make<QLabel>(this, -1);
    m_editPass = Make<QLineEdit>(this, 1025);
    m_radioFile = Make<QRadioButton>(this, 1109);
    m_editFile = Make<QLineEdit>(this, 1093);
    m_btnFile = Make<QPushButton>(this, 1000, QStringLiteral("..."));
    m_radioPath = Make<QRadioButton>(this, 1094);
    m_editFolder = Make<QLineEdit>(this, 1036);
    m_btnFolder = Make<QPushButton>(this, 1001, QStringLiteral("..."));
    m_checkPhotos = Make<QCheckBox>(this, 1032);
    auto* hidden = Make<QLabel>(this, -2);
    hidden->hide();
    m_btnOpen = Make<QPushButton>(this, 1005, QStringLiteral("Apply"));
    m_checkPhotos->hide();  // the template hides it and nothing shows it
    m_editPass->setEchoMode(QLineEdit::Password);
    // Typed or pasted, at most 8 characters; backspace and delete always work.
    m_editPass->setMaxLength(kMoviePasswordMaxChars);
    for (QPushButton* b : {m_btnFile, m_btnFolder, m_btnOpen}) b->setAutoDefault(false);
    connect(m_radioDrive, &QRadioButton::clicked, this, &CSourcegetDlg::OnDriveRadio);
    connect(m_radioFile, &QRadioButton::clicked, this, &CSourcegetDlg::OnFileRadio);
    connect(m_radioPath, &QRadioButton::clicked, this, &CSourcegetDlg::OnPathRadio);
    connect(m_btnFile, &QPushButton::clicked, this, &CSourcegetDlg::OnFileBrowse);
    connect(m_btnFolder, &QPushButton::clicked, this, &CSourcegetDlg::OnFolderBrowse);
    connect(m_btnOpen, &QPushButton::clicked, this, [this] { OnOpenButton(); });
    connect(m_comboDrive, qOverload<int>(&QComboBox::activated), this, [this](int) { OnDriveChange(); });
}

CSourcegetDlg::~CSourcegetDlg() {
    delete m_pPathPass;
    m_editPass->clear();
}

int CSourcegetDlg::DoModal() {
    InitDialog();
    if (QWidget* p = parentWidget()) move(p->mapToGlobal(p->rect().center()) - rect().center());
    raise();
    activateWindow();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CSourcegetDlg::InitDialog() {
    if (m_bInitDone) return;
    m_bInitDone = true;
    m_fontChanger.Apply(this, &Template210(), 96.0);
    setWindowTitle(Str(401));
    m_radioDrive->setText(Str(402));
    m_btnOpen->setText(Str(401));
    m_labelPass->setText(Str(403));
    m_radioPath->setText(Str(126));
    m_radioFile->setText(Str(32798));
    m_checkPhotos->setText(Str(223));
    m_editPass->setEnabled(false);
    CheckOnly(m_radioDrive);
    FindRemovableDrives();
    m_comboDrive->clear();
    for (const auto& d : m_vecDrives) m_comboDrive->addItem(QString::fromStdU16String(d.root), QString::fromStdU16String(d.root));
    m_comboDrive->model()->sort(0);
    if (m_comboDrive->count() > 0) m_comboDrive->setCurrentIndex(0);
    if (m_pOwner && !m_pOwner->m_vecCardDrive.empty()) {
        const int i = m_comboDrive->findData(QString::fromStdU16String(m_pOwner->m_vecCardDrive.front()));
        if (i >= 0) m_comboDrive->setCurrentIndex(i);
    }
    m_cKind = 'C';
    if (m_pOwner && !m_pOwner->m_strPwdDrive.empty()) {
        const int i = m_comboDrive->findData(QString::fromStdU16String(m_pOwner->m_strPwdDrive));
        if (i >= 0) m_comboDrive->setCurrentIndex(i);
        m_pOwner->m_strPwdDrive.clear();
    }
    if (m_pOwner) m_editFolder->setText(QString::fromStdU16String(m_pOwner->m_ini.ReadSourceFolder()));
    // The drive shown first is tested as a chosen one would be, so that
    // its password can be typed without choosing it again.
    if (m_comboDrive->count() > 0) OnDriveChange();
}

void CSourcegetDlg::CheckOnly(QRadioButton* which) {
    for (QRadioButton* r : {m_radioDrive, m_radioFile, m_radioPath}) r->setChecked(r == which);
}

int CSourcegetDlg::FindRemovableDrives() {
    m_vecAllDrives.clear();
    m_vecDrives.clear();
    // A CD or DVD drive is removable too, but no card.
    const std::vector<std::string> mounts = platform::RemovableMediaMountPoints();
    platform::Trace("CSourcegetDlg::dwBitMask %d\n", int(mounts.size()));
    if (mounts.empty()) {
        platform::Trace("CSourcegetDlg::dwDriveStrlen %d\n", 0);
        return 1;
    }
    for (const auto& m : mounts) {
        std::string root = m.size() > 1 && m.back() == '/' ? m.substr(0, m.size() - 1) : m;
        if (root.empty()) continue;
        m_vecAllDrives.push_back({1, U16(root)});
    }
    for (const auto& d : m_vecAllDrives)
        if (d.flag == 1) m_vecDrives.push_back(d);
    return 1;
}

void CSourcegetDlg::CollectMovFiles(const std::u16string& folder, int depth, std::vector<std::u16string>& list) {
    const std::string f = U8(WithoutTrailingSlash(folder));
    if (f.empty() || !IsDir(f)) return;
    // The system's own listing: a name that is no UTF-8 keeps its bytes.
    std::vector<std::string> found;
    sources::CollectMovFilesBelow(f, 2 - depth, found);
    for (const auto& p : found) list.push_back(U16(p));
}

bool CSourcegetDlg::HasMovFile(const std::u16string& folder) {
    return sources::HasMovFile(U8(WithoutTrailingSlash(folder)));
}

void CSourcegetDlg::CollectMovFolders(const std::u16string& folder, std::vector<std::u16string>& folders) {
    for (const auto& f : sources::SubFolders(U8(WithoutTrailingSlash(folder))))
        if (HasMovFile(U16(f))) folders.push_back(U16(f));
}

void CSourcegetDlg::CollectMovFolders(const std::u16string& folder) {
    if (m_pOwner) CollectMovFolders(folder, m_pOwner->m_vecSourceFolders);
}

void CSourcegetDlg::SelectFolderSource(const std::u16string& path) {
    m_cKind = 'L';
    if (path.empty() || !m_pOwner) return;
    m_pOwner->m_vecSourcePaths.clear();
    CollectMovFiles(path, 0, m_pOwner->m_vecSourcePaths);
    m_pOwner->m_cSourceKind = SOURCE_FOLDER;
}

void CSourcegetDlg::OnDriveRadio() {
    m_checkPhotos->setEnabled(true);
    m_editPass->setEnabled(false);
    m_cKind = 'C';
    // A drive whose movies need a password keeps the edit open.
    if (m_pOwner && m_pOwner->m_bDrivePassword) m_editPass->setEnabled(true);
}

void CSourcegetDlg::OnFileRadio() {
    m_checkPhotos->setEnabled(false);
    m_checkPhotos->setChecked(false);
    m_editPass->setEnabled(true);
    m_cKind = 'F';
}

void CSourcegetDlg::OnPathRadio() {
    m_checkPhotos->setEnabled(true);
    m_editPass->setEnabled(true);
    m_cKind = 'L';
}

void CSourcegetDlg::OnDriveChange() {
    if (m_comboDrive->currentIndex() < 0 || m_vecDrives.empty() || !m_pOwner) return;
    if (!m_radioDrive->isChecked()) {
        CheckOnly(m_radioDrive);
        m_cKind = 'C';
    }
    const std::u16string root = m_comboDrive->currentData().toString().toStdU16String();
    m_pOwner->m_bDrivePassword = DriveHasLockedMovies(root) ? 1 : 0;
    m_editPass->setEnabled(m_pOwner->m_bDrivePassword == 1);
}

void CSourcegetDlg::OnFileBrowse() {
    const QString start = m_editFile->text();
    QString picked;
    if (m_fnChooseFile) {
        picked = m_fnChooseFile(start);
    } else {
        QFileDialog dlg(this, Str(32798), start.isEmpty() ? QString() : QFileInfo(start).path());
        dlg.setObjectName(QStringLiteral("SourceFileDialog"));
        dlg.setOption(QFileDialog::DontUseNativeDialog, true);
        dlg.setFileMode(QFileDialog::ExistingFile);
        // The camera writes ".MOV": the filter takes the extension in any case.
        dlg.setNameFilter(QStringLiteral("Files(*.[mM][oO][vV])"));
        if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty()) picked = dlg.selectedFiles().first();
    }
    if (!picked.isEmpty()) m_editFile->setText(picked);
    CheckOnly(m_radioFile);
    m_cKind = 'F';
    m_checkPhotos->setEnabled(false);
    m_checkPhotos->setChecked(false);
    m_editPass->setEnabled(true);
}

void CSourcegetDlg::OnFolderBrowse() {
    if (!m_pOwner) return;
    QString start = QString::fromStdU16String(m_pOwner->m_ini.ReadSourceFolder());
    if (start.isEmpty()) start = m_editFolder->text();
    QString picked;
    if (m_fnChooseFolder) {
        picked = m_fnChooseFolder(start);
    } else {
        QFileDialog dlg(this, Str(126), start);
        dlg.setObjectName(QStringLiteral("SourceFolderDialog"));
        dlg.setOption(QFileDialog::DontUseNativeDialog, true);
        dlg.setOption(QFileDialog::ShowDirsOnly, true);
        dlg.setFileMode(QFileDialog::Directory);
        // A folder of recordings is chosen, never made here: no new-folder
        // button (read-only also takes rename and delete off its menu).
        dlg.setOption(QFileDialog::ReadOnly, true);
        if (QWidget* b = dlg.findChild<QWidget*>(QStringLiteral("newFolderButton"))) b->hide();
        if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty()) picked = dlg.selectedFiles().first();
    }
    if (picked.isEmpty()) return;
    m_pOwner->m_bFolderChosen = 1;
    if (!picked.endsWith('/')) picked += '/';
    // Kept as the last source folder, never as the backup folder; the
    // chosen folder is what Open opens even when the note cannot be written.
    m_pOwner->m_ini.WriteSourceFolder(picked.toStdU16String());
    m_editFolder->setText(picked);
    CheckOnly(m_radioPath);
    m_editPass->setEnabled(true);
    m_cKind = 'L';
}

// The test reads every movie of the drive: it runs on a wait dialog's
// worker, so that a full card does not freeze the window.
bool CSourcegetDlg::DriveHasLockedMovies(const std::u16string& root) {
    bool plain = false;
    CWaitDialog wait(this);
    wait.m_strMessage = Str(214);  // "please wait..."
    wait.RunJob([&](CWaitDialog*) { plain = IsMoviePasswordValid(root, u""); });
    return !plain;
}

int CSourcegetDlg::RunUnlockJob(bool folder, const std::u16string& path, const std::u16string& password) {
    delete m_pPathPass;
    m_pPathPass = new PATHPASS;
    m_pPathPass->strPath = path;
    m_pPathPass->strPass = password;
    CWaitDialog wait(this);
    wait.m_strMessage = Str(214);
    PATHPASS* pp = m_pPathPass;
    int r = wait.RunJob([pp, folder](CWaitDialog* w) {
        w->m_nResult = folder ? UnlockFolderMovies(pp->strPath, u".MOV", pp->strPass)
                              : UnlockMovieForPlayW(pp->strPath, pp->strPass);
    });
    delete m_pPathPass;
    m_pPathPass = nullptr;
    return r;
}

bool CSourcegetDlg::OnOpenButton() {
    if (!m_pOwner) return false;
    CKESTRADlg* d = m_pOwner;
    d->RelockSource();
    d->SetSliderPos(d->m_nCurPos);
    const std::u16string password = m_editPass->isEnabled() ? m_editPass->text().toStdU16String() : std::u16string();
    const bool chosen = m_cKind == 'F'   ? OpenFileChoice(password)
                        : m_cKind == 'L' ? OpenPathChoice(password)
                        : m_cKind == 'C' ? OpenDriveChoice(password)
                                         : false;
    if (!chosen) return false;
    if (m_checkPhotos->isChecked()) m_cKind = 'P';
    d->m_cSourceKind = m_cKind;
    m_editPass->clear();
    done(QDialog::Accepted);
    return true;
}

// FILE: one movie, unlocked when it is locked. False keeps the dialog.
bool CSourcegetDlg::OpenFileChoice(const std::u16string& password) {
    CKESTRADlg* d = m_pOwner;
    // An empty edit keeps the dialog, still on FILE.
    const std::u16string file = m_editFile->text().trimmed().toStdU16String();
    if (file.empty()) return false;
    m_cKind = 'L';
    d->m_bFileChoice = 1;
    if (KE_IsCardOpen()) KE_CloseCard();
    d->m_strMovieFolder.clear();
    // Nothing of an earlier source stays in the lists.
    d->m_vecSourceFolders.clear();
    d->m_vecSourcePaths.clear();
    d->m_strMovieFile.clear();
    // One unlock per file, in the wait dialog; a plain movie opens at once.
    const int locked = IsMovieLocked(file);
    const int r = locked == 1 ? RunUnlockJob(false, file, password) : locked == 0 ? MOVLOCK_NOT_LOCKED : locked;
    platform::Trace("CSourcegetDlg FILE unlock %d\n", r);
    if (r == MOVLOCK_OK || r == MOVLOCK_NOT_LOCKED) {
        d->m_strMovieFile = file;
        d->SetSingleFileSource(file);
    }
    return true;
}

// PATH: a folder's movies, unlocked with the password. False keeps the dialog.
bool CSourcegetDlg::OpenPathChoice(const std::u16string& password) {
    CKESTRADlg* d = m_pOwner;
    d->m_bFileChoice = 0;
    std::u16string folder = m_editFolder->text().trimmed().toStdU16String();
    if (folder.empty()) return false;
    if (KE_IsCardOpen()) KE_CloseCard();
    d->m_strMovieFile.clear();
    folder = WithoutTrailingSlash(folder);
    d->m_strMovieFolder = folder;
    d->m_vecSourceFolders.clear();
    d->m_vecSourcePaths.clear();
    int r = TestFolderPassword(folder, password);
    if (r == MOVLOCK_OK) r = RunUnlockJob(true, folder, password);
    platform::Trace("CSourcegetDlg PATH unlock %d\n", r);
    if (r == MOVLOCK_OK || r == MOVLOCK_NOT_LOCKED) {
        d->m_vecSourceFolders.push_back(folder);
        d->FillFolderRows();
        CollectMovFiles(d->m_vecSourceFolders.front(), 0, d->m_vecSourcePaths);
    }
    return true;
}

// DRIVE: the drive's DCIM folders as rows. False keeps the dialog.
bool CSourcegetDlg::OpenDriveChoice(const std::u16string& password) {
    CKESTRADlg* d = m_pOwner;
    m_cKind = 'L';
    d->m_bFileChoice = 0;
    d->m_strMovieFile.clear();
    if (m_comboDrive->currentIndex() < 0 || m_comboDrive->count() == 0) {
        ShowToolMessage(this, 304, QMessageBox::Information);
        m_cKind = 'C';
        return false;
    }
    const std::u16string root = m_comboDrive->currentData().toString().toStdU16String();
    std::string dcim = sources::FindDcim(U8(root));
    if (dcim.empty()) dcim = U8(root) + "/DCIM";
    // The drive's locked movies open with the typed password; a wrong
    // one is told and the dialog stays for another try.
    d->m_bDrivePassword = DriveHasLockedMovies(root) ? 1 : 0;
    if (d->m_bDrivePassword) {
        int r = TestFolderPassword(U16(dcim), password);
        if (r == MOVLOCK_OK) r = RunUnlockJob(true, U16(dcim), password);
        platform::Trace("CSourcegetDlg DRIVE unlock %d\n", r);
        if (r != MOVLOCK_OK && r != MOVLOCK_NOT_LOCKED) {
            ShowToolMessage(this, 321, QMessageBox::Information);
            m_cKind = 'C';
            return false;
        }
    }
    d->m_strDrive = root;
    d->m_strMovieFolder = U16(dcim);
    d->m_vecSourcePaths.clear();
    d->m_vecSourceFolders.clear();
    CollectMovFolders(U16(dcim));
    d->FillFolderRows();
    if (!d->m_vecSourceFolders.empty()) CollectMovFiles(d->m_vecSourceFolders.front(), 0, d->m_vecSourcePaths);
    d->m_vecCardDrive = {root};  // remembered for the next OPEN
    return true;
}

void CSourcegetDlg::OnClose() {
    if (m_bClosing) return;
    m_bClosing = true;
    platform::Trace("CSourcegetDlg::OnClose() Step1\n");
    if (m_pOwner) {
        platform::Trace("CSourcegetDlg::OnClose() Step2\n");
        m_pOwner->m_vecCardDrive.clear();
        const QString text = m_comboDrive->currentData().toString().left(255);
        if (!text.isEmpty()) m_pOwner->m_vecCardDrive.push_back(text.toStdU16String());
        m_pOwner->SetSliderPos(m_pOwner->m_nCurPos);
    }
    platform::Trace("CSourcegetDlg::OnClose() Step3\n");
    m_editPass->clear();
    done(QDialog::Rejected);
}

void CSourcegetDlg::closeEvent(QCloseEvent* e) {
    OnClose();
    e->accept();
}

void CSourcegetDlg::reject() { OnClose(); }

// ---- the main dialog's OPEN ------------------------------------------------

// The removable drives in their order, each tested with the source's
// password until one accepts it (none locked counts as accepted). The walk
// reads every movie of a drive: it runs on the wait dialog's worker.
void CKESTRADlg::TestDrivePasswords() {
    CSourcegetDlg drives(this, this);
    drives.FindRemovableDrives();
    std::vector<std::u16string> roots;
    for (const auto& d : drives.m_vecDrives) roots.push_back(d.root);
    if (roots.empty()) return;
    const std::u16string password = m_strSourcePass;
    std::vector<int> results;
    CWaitDialog wait(this);
    wait.m_strMessage = QString::fromStdU16String(LoadLangString(214));  // "please wait..."
    wait.RunJob([&](CWaitDialog*) {
        for (const auto& root : roots) {
            results.push_back(IsMoviePasswordValid(root, password) ? 1 : 0);
            if (results.back()) break;
        }
    });
    for (size_t i = 0; i < results.size(); ++i) {
        m_bPasswordOk = results[i];
        m_bDrivePassword = results[i] ? 0 : 1;
        platform::Trace("CKESTRADlg::OpenSource drive %s password %s\n", U8(roots[i]).c_str(),
                        results[i] ? "accepted" : "refused");
    }
}

int CKESTRADlg::OpenSource(bool noDialog) {
    RelockSource();
    ClearSource();
    m_strDrive.clear();
    m_bStillShown = 0;
    m_FileList->DeleteAllItems();
    m_FileList->setFocus();
    m_bFileChoice = 0;
    // The rows are gone: nothing of their folders and files stays behind
    // for the next source (or for a cancelled dialog).
    m_vecSourceFolders.clear();
    m_vecSourcePaths.clear();
    if (!noDialog) TestDrivePasswords();
    if (m_pGoogleMapDlg) m_pGoogleMapDlg->ResetPosition();
    m_StaticCheck.DrawCaptionOnWindow(this, GetCheckedSizeText(), -12, -20, m_nViewMode);
    m_Grid->scrollToTop();
    if (!noDialog) {
        CSourcegetDlg dlg(this, this);
        const int rc = m_fnRunSourceDialog ? m_fnRunSourceDialog(dlg) : dlg.DoModal();
        if (rc != CSourcegetDlg::IDOK) return 1;
    }
    platform::Trace("CKESTRADlg::OpenSource kind %c folders %d paths %d\n", m_cSourceKind ? m_cSourceKind : '-',
                    int(m_vecSourceFolders.size()), int(m_vecSourcePaths.size()));
    // One movie file (a kind no choice of the dialog gives) opens as such.
    if (m_cSourceKind == SOURCE_FILE) return OpenFileSource();
    if (m_vecSourceFolders.empty() || (m_cSourceKind != SOURCE_PHOTO && m_vecSourcePaths.empty())) {
        // A wrong password, or nothing to play there.
        ShowMessage(355, false);
        OnCardLost();
        return 0;
    }
    if (m_pThumbs) m_pThumbs->Clear();
    m_nThumbPage = 0;
    m_nThumbCell = -1;
    // The dialog collected the first row's recordings; photos are found by
    // the row's own walk.
    ReloadFolderRow(0, m_cSourceKind == SOURCE_PHOTO);
    return 1;
}

void CKESTRADlg::OnOpen() {
    if (SourceChangeRefused("OPEN")) return;
    m_bPasswordBusy = 1;
    OpenSource(false);
    m_bPasswordBusy = 0;
    if (CGoogleMapDlg* map = m_pGoogleMapDlg) {
        const bool online = map->JS2C_ConnectTest();
        map->m_bShown = online ? 1 : 0;
        map->UpdateGridLine(true, false);
        map->m_bNoMap = (map->HasTrack() && online) ? 0 : 1;
        m_Layout.Relayout(false);
    }
}
