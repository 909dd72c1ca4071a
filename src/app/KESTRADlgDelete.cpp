// The delete command (button 1112): the checked rows of the file list are
// removed from the disk by a worker thread. Before anything starts, every
// checked row is checked and counted (folderdelete::PlanFolder/PlanFiles);
// the question names each folder with its number of files and says that
// the deletion is permanent. The worker only removes files and posts; the
// GUI thread takes a row off the list and its folder off the folder list in
// one step, so the two always agree, whatever fails later.
#include <QMessageBox>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/FolderDelete.h"
#include "app/KESTRADlg.h"
#include "controls/ColorListCtrl.h"
#include "controls/TextProgressCtrl.h"
#include "controls/VxSkinButton.h"
#include "platform/langstring.h"
#include "platform/textconv.h"
#include "platform/trace.h"
#include "sdk/KENotify.h"
#include "sdk/KESDK.h"

using namespace LayoutIds;

namespace {
QString Str(uint32_t id) { return QString::fromStdU16String(LoadLangString(id)); }
// Paths byte for byte (a name that is no UTF-8 included).
std::string U8(const std::u16string& s) { return platform::WideToUtf8(s); }

// The worker's messages to the dialog (its own window; the library never
// posts to it).
constexpr uint32_t kMsgRowDeleted = platform::WM_USER + 7100;  // wParam row
constexpr uint32_t kMsgRowFailed = platform::WM_USER + 7101;   // wParam row, lParam errno
constexpr uint32_t kMsgDone = platform::WM_USER + 7102;
}  // namespace

struct FolderDeleteJob {
    std::vector<folderdelete::Target> targets;  // checked rows, last row first
    std::unique_ptr<QtMessageWindow> window;
    std::thread worker;
    ~FolderDeleteJob() {
        if (worker.joinable()) worker.join();
    }
};

namespace {
// A locked recording among the play list's first records (the row shown).
bool PlayListHasLocked(const std::vector<std::u16string>& paths, const std::vector<FileTableRecord>& table) {
    const size_t n = std::min(paths.size(), table.size());
    for (size_t i = 0; i < n; ++i)
        if ((table[i].flags & 0x0A) != 0) return true;
    return false;
}
}  // namespace

bool CKESTRADlg::ConfirmLockedDelete() {
    if (m_bRepairMode == 1 || m_vecSourcePaths.empty()) return true;
    if (!PlayListHasLocked(m_vecSourcePaths, m_FileTable)) return true;
    return Confirm(Str(354), Str(147));
}

void CKESTRADlg::OnDeleteCommand() {
    platform::Trace("CKESTRADlg::OnDeleteCommand\n");
    if (SourceChangeRefused("DELETE")) return;  // one deletion at a time, too
    if (m_nPlayState != 1) OnPlayPause();
    if (m_pGoogleMapDlg) m_pGoogleMapDlg->SetStatusPause();
    if (m_nFileLast == -1 || m_bGridSelChanging) return;
    // The grid's focus cell names the file (row or column by the grid's way).
    const QModelIndex cur = m_Grid->currentIndex();
    const int index = cur.isValid() ? (m_bGridVertical ? cur.row() : cur.column()) : -1;
    if (index < 1 || index > m_nFileLast + 1) return;
    CheckGridFileIndx(index);
    m_nKeepFileIndex = index;
    // Whatever follows (a question, the backup dialog, the deletion), the
    // map is drawn again after it.
    struct MapAfter {
        CKESTRADlg* d;
        ~MapAfter() { d->RepaintMapWindow(true); }
    } mapAfter{this};

    // Every checked row is looked at before anything is asked.
    folderdelete::Context ctx;
    ctx.sourceRoot = U8(m_strMovieFolder);
    std::vector<folderdelete::Target> targets;
    for (int row = m_FileList->GetItemCount() - 1; row >= 0; --row) {
        if (!m_FileList->GetCheck(row)) continue;
        const std::u16string folder = size_t(row) < m_vecSourceFolders.size() ? m_vecSourceFolders[size_t(row)] : u"";
        if (m_bFileChoice) {
            // A chosen or dropped file: only the row's own recordings.
            std::vector<std::string> files;
            for (const auto& p : m_vecSourcePaths) files.push_back(U8(p));
            if (files.empty() && !m_strMovieFile.empty()) files.push_back(U8(m_strMovieFile));
            targets.push_back(folderdelete::PlanFiles(row, files, folderdelete::Context{}));
        } else {
            targets.push_back(folderdelete::PlanFolder(row, U8(folder), ctx));
        }
        platform::Trace("CKESTRADlg::OnDeleteCommand row %d %s: %s, %d files\n", row, targets.back().folder.c_str(),
                        folderdelete::RefusalName(targets.back().refusal), targets.back().fileCount);
    }
    if (targets.empty()) {
        // Nothing checked: the recordings are chosen in the backup dialog.
        platform::Trace("CKESTRADlg::OnDeleteCommand nothing checked\n");
        m_bDeleteMode = 1;
        if (m_fnRunBackupDialog) m_fnRunBackupDialog();
        else m_bDeleteMode = 0;
        return;
    }
    m_bDeleteMode = 1;
    auto cancel = [this] {
        m_bDeleteMode = 0;
        for (int row = 0; row < m_FileList->GetItemCount(); ++row) m_FileList->SetCheck(row, false);
        SetSelAll(false);
    };
    for (const auto& t : targets) {
        if (t.refusal == folderdelete::Refusal::None) continue;
        // A row that names no folder of the source (or a root, a mount
        // point, the home folder, a link) is never deleted; neither is any
        // other row of this command.
        const QString name = QString::fromStdString(t.folder.empty() ? std::string("\"\"") : t.folder);
        if (!qEnvironmentVariableIsSet("KE_NO_MESSAGE_BOXES"))
            QMessageBox(QMessageBox::Warning, Str(147), Str(236) + "\n" + name, QMessageBox::Ok, this).exec();
        cancel();
        return;
    }
    // Locked recordings ask once: the shown row's play list by its table
    // (ConfirmLockedDelete), other rows (and a locked file the table does
    // not list) by what their files say.
    bool shownRow = false, filesLocked = false;
    for (const auto& t : targets) {
        const bool shown = t.row == m_FileList->GetSelectedRow() || m_bFileChoice;
        shownRow = shownRow || shown;
        if (t.hasLocked && !(shown && PlayListHasLocked(m_vecSourcePaths, m_FileTable))) filesLocked = true;
    }
    const bool go = filesLocked ? (m_bRepairMode == 1 || Confirm(Str(354), Str(147)))
                                : (!shownRow || ConfirmLockedDelete());
    if (!go) {
        cancel();
        return;
    }
    QString text = Str(351) + "\n";
    for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
        QString line = Str(471);
        line.replace(QStringLiteral("%s"), QString::fromStdString(it->folder));
        line.replace(QStringLiteral("%d"), QString::number(it->fileCount));
        text += "\n" + line;
    }
    text += "\n\n" + Str(472);
    if (!Confirm(text, Str(147))) {
        cancel();
        return;
    }
    m_pFolderDelete = std::make_shared<FolderDeleteJob>();
    m_pFolderDelete->targets = std::move(targets);
    StartFolderDeletion();
}

bool CKESTRADlg::StartFolderDeletion() {
    if (!m_pFolderDelete) return false;
    RelockSource();
    Muted([&] {
        m_pPlayer->StopPlay();
        m_pPlayer->Close();
        if (KE_IsCardOpen()) KE_CloseCard();
    });
    m_pPlayer->Stop();
    m_nPlayState = 1;
    UpdatePlayButton();
    if (QWidget* b = Button(kPlay)) b->repaint();

    const int n = int(m_pFolderDelete->targets.size());
    if (n <= 0) {
        // Nothing to do leaves nothing waiting for a done message.
        m_pFolderDelete.reset();
        m_bDeleteMode = 0;
        return true;
    }
    m_nJobActive = 1;
    m_bJobRunning = 1;
    m_Progress->show();
    m_dJobTotal = 1.0 / n;
    SetUIState(11);
    m_Grid->setEnabled(false);
    m_FileList->setEnabled(false);

    FolderDeleteJob* job = m_pFolderDelete.get();
    job->window = std::make_unique<QtMessageWindow>(this, [this](const platform::Message& m) -> intptr_t {
        if (m.id == kMsgRowDeleted) return OnFolderDeleted(m);
        if (m.id == kMsgRowFailed) return OnFolderDeleteFailed(m);
        if (m.id == kMsgDone) return OnFolderDeleteDone(m);
        return 0;
    });
    std::shared_ptr<platform::Window> to = job->window->Handle();
    std::vector<folderdelete::Target> targets = job->targets;
    std::atomic<int>* active = &m_nJobActive;
    job->worker = std::thread([to, targets = std::move(targets), active] {
        for (const auto& t : targets) {
            // STOP clears the flag: the thread ends before the next row.
            if (active->load() == 0) break;
            const int rc = folderdelete::RemoveTarget(t);
            if (rc != 0) {
                to->Post(platform::Message{kMsgRowFailed, uintptr_t(t.row), rc, nullptr});
                break;
            }
            to->Post(platform::Message{kMsgRowDeleted, uintptr_t(t.row), 0, nullptr});
        }
        to->Post(platform::Message{kMsgDone, 0, 0, nullptr});
    });
    return true;
}

intptr_t CKESTRADlg::OnFolderDeleted(const platform::Message& m) {
    const int row = int(m.wParam);
    if (row >= 0 && row < m_FileList->GetItemCount()) delete m_FileList->takeTopLevelItem(row);
    if (row >= 0 && size_t(row) < m_vecSourceFolders.size()) m_vecSourceFolders.erase(m_vecSourceFolders.begin() + row);
    if (m_bFileChoice) m_vecSourcePaths.clear();
    return OnJobStep(platform::Message{WM_KE_JOB_STEP, 0, 0, nullptr});
}

intptr_t CKESTRADlg::OnFolderDeleteFailed(const platform::Message& m) {
    const int row = int(m.wParam);
    std::string name;
    if (m_pFolderDelete)
        for (const auto& t : m_pFolderDelete->targets)
            if (t.row == row) name = t.folder;
    platform::Trace("CKESTRADlg::FolderDeleteThread row %d failed (%d)\n", row, int(m.lParam));
    if (!qEnvironmentVariableIsSet("KE_NO_MESSAGE_BOXES"))
        QMessageBox(QMessageBox::Warning, Str(147), Str(236) + "\n" + QString::fromStdString(name), QMessageBox::Ok, this)
            .exec();
    return 0;
}

intptr_t CKESTRADlg::OnFolderDeleteDone(const platform::Message&) {
    // The job object goes once its thread has ended (it posted this last).
    std::shared_ptr<FolderDeleteJob> job = std::move(m_pFolderDelete);
    if (job && job->worker.joinable()) job->worker.join();
    if (job && job->window) job->window->Close();

    m_pPlayer->Stop();
    m_dJobDone = 0;
    SetUIState(12);
    for (int id : {kOpen, kToolBox, kMinimise, kClose, kViewLarge, kViewMedium, kViewSmall}) EnableButton(id, true);
    m_FileList->setEnabled(true);
    m_Grid->setEnabled(true);
    m_Progress->hide();
    m_Progress->SetBarPos(0);
    m_bJobRunning = 0;
    m_bDeleteMode = 0;
    m_nJobActive = 0;

    if (m_bExitPending) return 0;  // the window closes: nothing is loaded again
    // The source again, from the folders that are left.
    const int remembered = std::max(0, m_FileList->GetSelectedRow());
    const int kept = m_nKeepFileIndex;
    m_nKeepFileIndex = 0;
    if (m_vecSourceFolders.empty() || (m_bFileChoice && m_vecSourcePaths.empty())) {
        m_vecSourceFolders.clear();
        OnCardLost();
        platform::Trace("CKESTRADlg::OnFolderDeleteDone nothing left\n");
        return 0;
    }
    FillFolderRows();
    const int row = std::min(remembered, int(m_vecSourceFolders.size()) - 1);
    m_bStillShown = 0;
    ReloadFolderRow(row, m_bFileChoice == 0);
    if (m_nFileLast >= 0 && kept > 1) {
        const int index = std::clamp(kept, 1, m_nFileLast + 1);
        CheckGridFileIndx(index);
        m_Grid->setCurrentIndex(m_pGridModel->index(index, 1));
        m_Grid->selectRow(index);
        m_Grid->scrollTo(m_pGridModel->index(index, 0));
        m_VideoWnd[0]->ClearVideo();
        m_pPlayer->SelectFile(index - 1);
        m_pPlayer->Redraw();
    }
    platform::Trace("CKESTRADlg::OnFolderDeleteDone rows=%d\n", m_FileList->GetItemCount());
    return 0;
}
