// The main dialog's jobs over chosen recordings: backup copies (optionally
// locked with a password), deletion, unlock, repair and KML export, started
// from the checked rows of the file list or from the backup dialog; their
// done message; and the re-locking of movies opened for play whenever the
// source changes or the program ends.
//
// The dialog's own workers (backup copy, file deletion) run on one thread
// that the dialog owns and joins; they touch no widget and post their steps
// and their end to the dialog's message window. The dialog's KML export
// (its own writer thread) and the library's jobs (unlock, repair) post the
// same messages.
#include <sys/stat.h>
#include <unistd.h>


#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>

#include "app/KESTRADlg.h"
#include "app/SourcegetDlg.h"
#include "app/WaitDialog.h"
#include "controls/ColorListCtrl.h"
#include "controls/TextProgressCtrl.h"
#include "platform/crypto_aes.h"
#include "platform/file_replace.h"
#include "platform/textconv.h"
#include "platform/langstring.h"
#include "platform/trace.h"
#include "sdk/KENotify.h"
#include "sdk/KESDK.h"
#include "tools/MovieCopy.h"
#include "tools/MovieLock.h"
#include "tools/MoviePasswordService.h"
#include "tools/PwdDlg.h"
#include "tools/ToolMessages.h"

using namespace LayoutIds;

namespace {

std::string U8(const std::u16string& s) { return platform::WideToUtf8(s); }
std::u16string U16(const std::string& s) { return platform::Utf8ToWide(s); }

// m_nJobActive is shared with the workers.
int JobActive(const std::atomic<int>& flag) { return flag.load(); }
void SetJobActive(std::atomic<int>& flag, int v) { flag.store(v); }

std::u16string StartTimeText(int64_t t, const char* fmt) {
    time_t tt = time_t(t);
    struct tm tmv {};
    char buf[64] = {0};
    if (!localtime_r(&tt, &tmv) || !std::strftime(buf, sizeof buf, fmt, &tmv)) return u"";
    return U16(buf);
}

std::string FolderOf(const std::string& path) {
    const size_t s = path.find_last_of('/');
    return s == std::string::npos || s == 0 ? std::string() : path.substr(0, s);
}

std::string NameOf(const std::string& path) {
    const size_t s = path.find_last_of('/');
    return s == std::string::npos ? path : path.substr(s + 1);
}

// The checked rows' recordings (the path list is emptied first: the
// selected row's files are not part of the job unless it is checked).
std::vector<std::u16string> CheckedRowFiles(CKESTRADlg& d) {
    std::vector<std::u16string> files;
    for (int row = 0; row < d.m_FileList->GetItemCount(); ++row) {
        if (!d.m_FileList->GetCheck(row) || size_t(row) >= d.m_vecSourceFolders.size()) continue;
        const std::u16string& folder = d.m_vecSourceFolders[size_t(row)];
        if (folder.empty()) {
            if (!d.m_strMovieFile.empty()) files.push_back(d.m_strMovieFile);
        } else {
            CSourcegetDlg::CollectMovFiles(folder, 0, files);
        }
    }
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

// Every row and the "Sel All" box: a box left checked over no checked row
// would only uncheck at the next click.
void UncheckAllRows(CKESTRADlg& d) {
    for (int row = 0; row < d.m_FileList->GetItemCount(); ++row) d.m_FileList->SetCheck(row, false);
    d.SetSelAll(false);
}

bool AnyRowChecked(CKESTRADlg& d) {
    for (int row = 0; row < d.m_FileList->GetItemCount(); ++row)
        if (d.m_FileList->GetCheck(row)) return true;
    return false;
}

// What a worker needs, copied out of the dialog before it starts.
// Each file of the job's items in order, until the job is stopped or fn
// answers false.
template <class Fn>
void ForEachJobFile(const std::vector<JobGroupItem>& items, const std::vector<std::u16string>& files,
                    const std::atomic<int>& active, Fn fn) {
    for (const JobGroupItem& item : items)
        for (int32_t k = 0; k < item.count; ++k) {
            if (!JobActive(active)) return;
            const int64_t idx = int64_t(item.firstIndex) + k;
            if (idx < 0 || idx >= int64_t(files.size())) continue;
            if (!fn(files[size_t(idx)])) return;
        }
}

// Folders a delete emptied go too, never the source's own top folder nor a
// "DCIM" folder.
void RemoveEmptiedFolders(std::vector<std::string> touched, const std::u16string& keepTop) {
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (const auto& f : touched) {
        if (f.empty() || f == U8(keepTop) || QString::fromStdString(NameOf(f)).compare("DCIM", Qt::CaseInsensitive) == 0)
            continue;
        ::rmdir(f.c_str());  // fails while anything is left
    }
}

// A backup copy's folder: <backup folder>/<the file's own folder>, made
// when it is missing.
std::u16string BackupTargetFolder(const std::u16string& backupFolder, const std::u16string& src) {
    const std::string own = NameOf(FolderOf(U8(src)));
    std::string target = U8(backupFolder);
    if (!own.empty()) {
        target += (target.empty() || target.back() == '/' ? "" : "/") + own;
        mkdir(target.c_str(), 0777);
    }
    return U16(target);
}

}  // namespace

struct CKESTRADlg::FileJob {
    std::vector<JobGroupItem> items;
    std::vector<std::u16string> files;  // the play list the items index
    std::u16string folder;              // backup folder
    bool del = false;                   // delete, else backup copy
    std::u16string keepTop;             // the source's top folder, never removed
};

// ---- job array ---------------------------------------------------------------

JobGroupItem* CKESTRADlg::AllocJobItems(int count) {
    FreeJobItems();
    if (count <= 0) return nullptr;
    m_vecJobItems.assign(size_t(count), MakeJobGroupItem());
    m_pJobItems = m_vecJobItems.data();
    return m_pJobItems;
}

void CKESTRADlg::FreeJobItems() {
    m_vecJobItems.clear();
    m_vecJobItems.shrink_to_fit();
    m_pJobItems = nullptr;
}

int CKESTRADlg::SumJobFiles(int itemCount) const {
    int files = 0;
    const int n = std::min<int>(itemCount, int(m_vecJobItems.size()));
    for (int i = 0; i < n; ++i)
        if (m_vecJobItems[size_t(i)].count > 0) files += m_vecJobItems[size_t(i)].count;
    return files;
}

void CKESTRADlg::StopJobWorkers() {
    if (!m_jobWorker.joinable()) return;
    SetJobActive(m_nJobActive, 0);
    m_jobWorker.join();
}

// ---- file operations ---------------------------------------------------------

// Runs on the backup worker: the password fields are set before the worker
// starts and cleared only after it has ended. STOP and the window's close
// cut the copy (nothing is left of it).
bool CKESTRADlg::CopyFileWithLock(const std::u16string& source, const std::u16string& targetFolder) {
    const std::u16string pw = (m_bUsePassword && !m_strBackupPass.empty()) ? m_strBackupPass : std::u16string();
    return CopyMovieWithLock(source, targetFolder, pw, nullptr, &m_nJobActive) == MOVLOCK_OK;
}

// ---- re-locking --------------------------------------------------------------

namespace {
// 1 unless a movie could not be locked again.
int RelockJob(const std::u16string& file, const std::vector<std::u16string>& folders) {
    // Headers opened for play live in memory only: forgetting them is
    // the re-lock. A movie left open on the medium is zeroed again as
    // well when this run opened its trailer into that header (a plain
    // movie may end in the same bytes): before the headers are forgotten.
    const int held = KE_MoviePlayHeaderCount();
    int failed = 0;
    if (file.empty()) {
        for (const auto& f : folders) {
            int n = 0;
            if (!f.empty()) RelockFolderMovies(f, &n);
            failed += n;
        }
    } else if (IsMovieLocked(file) != 0 && !ClearMovieHeader(file)) {
        failed = 1;
    }
    KE_ForgetMoviePlayHeaders();
    if (failed) platform::Trace("CKESTRADlg::RelockSource %d files stay open\n", failed);
    platform::Trace("CKESTRADlg::RelockSource done, %d headers forgotten\n", held);
    return failed ? 0 : 1;
}
}  // namespace

void CKESTRADlg::RelockSource() {
    // No road replaces the source while a job runs (SourceChangeRefused)
    // and the window closes only after it: a worker is done by now.
    StopJobWorkers();
    if (m_cSourceKind == SOURCE_CARD || m_cSourceKind == SOURCE_FILE || m_cSourceKind == SOURCE_FOLDER) {
        Muted([&] {
            m_pPlayer->StopPlay();
            m_pPlayer->Close();
        });
    }
    const std::u16string file = m_bFileChoice ? m_strMovieFile : std::u16string();
    const std::vector<std::u16string> folders = m_vecSourceFolders;
    CWaitDialog wait(this);
    wait.m_strMessage = QString::fromStdU16String(LoadLangString(214));
    // Nothing is asked or shown: a movie that stays open is only traced.
    wait.RunJob([&](CWaitDialog* w) { w->m_nResult = RelockJob(file, folders); });
}

// ---- commands ----------------------------------------------------------------

namespace {
// The checked rows a job takes: a " -Repairable" row is unchecked again
// (only repair takes those, and nothing else). True when a row stays checked.
bool KeepJobRows(CKESTRADlg& d) {
    const QString repairable = QString::fromStdU16String(LoadLangString(175));
    bool selection = false;
    for (int row = 0; row < d.m_FileList->GetItemCount(); ++row) {
        if (!d.m_FileList->GetCheck(row)) continue;
        const bool canRepair = d.m_FileList->GetItemText(row, 0).contains(repairable);
        if (canRepair != (d.m_bRepairMode != 0)) d.m_FileList->SetCheck(row, false);
        else selection = true;
    }
    return selection;
}
}  // namespace

// The first step of BACKUP and KML: play paused, the folder chosen; false
// when the command goes no further (no folder chosen, or the folder check
// failed: then a pause of this step is taken back).
bool CKESTRADlg::PrepareJobFolder(bool lockWindow) {
    if (m_bRepairMode) return true;
    const bool paused = m_pPlayer->IsPlaying();
    if (paused) OnPlayPause();
    if (lockWindow) setEnabled(false);
    std::u16string folder;
    m_bFolderChosen = ChooseBackupFolder(this, m_ini, &folder) ? 1 : 0;
    if (lockWindow) setEnabled(true);
    if (!m_bFolderChosen) {
        update();
        return false;
    }
    m_strBackupFolder = folder;
    if (m_strBackupFolder.empty() && !Get_FolderPath()) {
        if (paused) OnPlayPause();
        return false;
    }
    return true;
}

void CKESTRADlg::OnBackup() {
    platform::Trace("CKESTRADlg::OnBackup\n");
    if (SourceChangeRefused("BACKUP")) return;
    if (!PrepareJobFolder(false)) return;
    if (m_pGoogleMapDlg) m_pGoogleMapDlg->SetStatusPause();
    const bool selection = KeepJobRows(*this);
    if (selection) {
        if (m_bRepairMode) {
            m_bRepairRun = 1;
            StartRepairJob();
        } else {
            m_bReloadRow = 1;
            StartBackupCopyJob();
        }
        return;
    }
    m_bReloadRow = 1;
    if (m_fnRunBackupDialog) m_fnRunBackupDialog();
    else m_bReloadRow = 0;
}

void CKESTRADlg::OnKmlCommand() {
    platform::Trace("CKESTRADlg::OnKmlCommand\n");
    if (SourceChangeRefused("KML")) return;
    if (!PrepareJobFolder(true)) return;
    if (m_pGoogleMapDlg) m_pGoogleMapDlg->SetStatusPause();
    if (KeepJobRows(*this)) {
        if (m_bRepairMode) {
            m_bRepairRun = 1;
            StartRepairJob();
        } else {
            StartKmlJob();
        }
        return;
    }
    m_bKmlMode = 1;
    if (m_fnRunBackupDialog) m_fnRunBackupDialog();
    else m_bKmlMode = 0;
}

void CKESTRADlg::OnUnlockCommand() {
    platform::Trace("CKESTRADlg::OnUnlockCommand\n");
    if (SourceChangeRefused("UNLOCK")) return;
    if (m_pPlayer->IsPlaying()) OnPlayPause();
    if (m_pGoogleMapDlg) m_pGoogleMapDlg->SetStatusPause();
    if (AnyRowChecked(*this)) {
        m_bUnlockMode = 1;
        if (ShowToolMessage(this, 352, QMessageBox::Question, {}, QMessageBox::Ok | QMessageBox::Cancel) ==
            QMessageBox::Ok) {
            StartUnlockJob();
        } else {
            UncheckAllRows(*this);
            // A mode left set would turn the next backup into an unlock.
            m_bUnlockMode = 0;
        }
    } else {
        m_bUnlockMode = 1;
        if (m_fnRunBackupDialog) m_fnRunBackupDialog();
        else m_bUnlockMode = 0;
    }
    RepaintMapWindow(true);
    update();
}

// ---- drivers for checked rows --------------------------------------------------

int CKESTRADlg::ReloadJobFiles(const std::vector<std::u16string>& files) {
    m_pPlayer->SetSourceType(4);
    int count = 0;
    bool built = false;
    {
        // The list is read on the wait's worker; the table, which touches
        // the file list's row, is built on the UI thread while the wait
        // still shows.
        CWaitDialog wait(this);
        wait.m_strMessage = QString::fromStdU16String(LoadLangString(214));  // "please wait..."
        wait.RunJob([&](CWaitDialog* w) {
            count = files.empty() ? 0 : m_pPlayer->LoadFileList(files);
            if (count <= 0) return;
            std::vector<std::u16string> accepted = m_pPlayer->GetFileList();
            w->RunOnUiThread([&] {
                m_vecSourcePaths = std::move(accepted);
                built = BuildFileTable();
                return intptr_t(built ? 1 : 0);
            });
        });
    }
    if (count <= 0) {
        ShowMessage(355, false);
        OnCardLost();
        return 0;
    }
    m_StaticCheck.DrawCaptionOnWindow(this, GetCheckedSizeText(), -12, -20, m_nViewMode);
    return built ? count : 0;
}

namespace {
// A job that found nothing to do leaves no mark of itself; the window keeps
// the state it has (after a lost card nothing is enabled, and stays so).
void JobFoundNothing(CKESTRADlg& d) {
    d.m_nJobActive = 0;
    d.m_bJobRunning = 0;
    d.m_bUnlockMode = d.m_bDeleteMode = d.m_bKmlMode = d.m_bRepairRun = 0;
    d.m_bReloadRow = 0;
    d.m_strBackupPass.clear();
    d.m_bUsePassword = 0;
    d.FreeJobItems();
}

// A job that had taken the window's job state but could not start gives
// the window back as a job's end does.
void JobNotStarted(CKESTRADlg& d) {
    JobFoundNothing(d);
    d.m_Progress->hide();
    d.m_Progress->SetBarPos(0);
    d.SetUIState(12);
    d.m_FileList->setEnabled(true);
    d.m_Grid->setEnabled(true);
}
}  // namespace

// The items of the reloaded play list: every record (one item), or the runs
// of locked recordings.
static int BuildJobItems(CKESTRADlg& d, bool lockedOnly, const char* timeFormat) {
    const int n = int(d.m_FileTable.size());
    d.AllocJobItems(n);
    d.m_dJobTotal = 0;
    int g = 0;
    bool previous = false;
    for (int i = 0; i < n; ++i) {
        FileTableRecord& r = d.m_FileTable[size_t(i)];
        const bool belongs = !lockedOnly || (r.flags & 0x0A) != 0;
        if (lockedOnly) r.flags &= uint8_t(~0x0A);
        if (!belongs) {
            previous = false;
            continue;
        }
        if (!previous) {
            JobGroupItem& it = d.m_vecJobItems[size_t(g++)];
            it.firstIndex = i;
            it.count = 0;
            d.m_strJobTarget = d.m_strBackupFolder + StartTimeText(r.start, timeFormat);
            SetJobOutputPath(it, d.m_strJobTarget);
        }
        JobGroupItem& it = d.m_vecJobItems[size_t(g - 1)];
        it.fileByte = r.byte12;
        d.m_dJobTotal += double(r.tlEnd - r.tlStart);
        ++it.count;
        previous = true;
    }
    return g;
}

// The drivers' shared steps: the checked rows' recordings become the play
// list, the items are built, the window takes its job state and the job is
// started; a job that does not start leaves nothing behind. The rows end
// unchecked.
static void RunCheckedRowsJob(CKESTRADlg& d, bool lockedOnly, bool libraryJob, const std::function<bool(int)>& start) {
    const std::vector<std::u16string> files = CheckedRowFiles(d);
    d.m_bPasswordBusy = 1;
    const int count = d.ReloadJobFiles(files);
    d.m_bPasswordBusy = 0;
    const int g = count > 0 ? BuildJobItems(d, lockedOnly, "%Y%m%d_%H%M%S") : 0;
    if (g > 0) {
        const int sum = d.SumJobFiles(g);
        d.m_dJobTotal = sum > 0 ? 1.0 / sum : 0.0;
        d.m_bJobRunning = 1;
        d.m_Progress->SetBarPos(0);
        d.m_Progress->show();
        d.m_nJobActive = 1;
        if (libraryJob) {
            // The stop returns once the library's job worker has ended:
            // nothing is left to wait for.
            d.Player()->Stop();
            d.repaint();
        }
        d.SetUIState(11);
        d.m_Grid->setEnabled(false);
        d.m_FileList->setEnabled(false);
        if (!start(g)) JobNotStarted(d);
    } else {
        JobFoundNothing(d);
    }
    UncheckAllRows(d);
}

bool CKESTRADlg::StartUnlockJob() {
    m_nJobActive = 1;
    RunCheckedRowsJob(*this, true, true, [this](int g) { return m_pPlayer->UnlockByGroup(m_pJobItems, g); });
    return true;
}

bool CKESTRADlg::StartBackupCopyJob() {
    const bool plain = !m_bRepairMode && !m_bDeleteMode && !m_bUnlockMode && !m_bKmlMode;
    if (plain) {
        CPwdDlg dlg(this);
        if (dlg.DoModal() != CPwdDlg::IDOK) {
            m_bReloadRow = 0;
            return true;
        }
        m_bUsePassword = dlg.m_bUsePassword ? 1 : 0;
        m_strBackupPass = dlg.m_strPassword.toStdU16String();
    }
    RunCheckedRowsJob(*this, false, false, [this](int g) { return StartBackupJob(1, g, 0.0); });
    return true;
}

bool CKESTRADlg::StartKmlJob() {
    // The table will hold the checked rows' files: the selected row is
    // loaded again afterwards so that grid and list agree.
    m_bReloadRow = 1;
    RunCheckedRowsJob(*this, false, false, [this](int g) {
        return m_fnStartKmlExport ? m_fnStartKmlExport(m_pJobItems, g) : m_pPlayer->ExportKmlByGroup(m_pJobItems, g);
    });
    return true;
}

bool CKESTRADlg::StartRepairJob() {
    m_dJobTotal = 0;
    m_nJobActive = 1;
    m_strJobTarget.clear();
    const std::vector<std::u16string> files = CheckedRowFiles(*this);
    m_bPasswordBusy = 1;
    const int count = files.empty() ? 0 : ReloadJobFiles(files);
    m_bPasswordBusy = 0;
    int g = 0;
    if (count > 0) {
        // The repairable recordings (no frames), one item per run.
        const int n = int(m_FileTable.size());
        AllocJobItems(n);
        bool previous = false;
        for (int i = 0; i < n; ++i) {
            const FileTableRecord& r = m_FileTable[size_t(i)];
            if (!r.noFrames) {
                previous = false;
                continue;
            }
            if (!previous) {
                JobGroupItem& it = m_vecJobItems[size_t(g++)];
                it.firstIndex = i;
                it.fileByte = r.byte12;
                m_strJobTarget = m_strBackupFolder + StartTimeText(r.start, "G%Y-%m-%d-%H-%M-%S");
                SetJobOutputPath(it, m_strJobTarget);
            }
            ++m_vecJobItems[size_t(g - 1)].count;
            m_dJobTotal += double(r.tlEnd - r.tlStart);
            previous = true;
        }
    }
    m_pPlayer->Stop();
    EnableButton(kOpen, false);
    SetUIState(11);
    // The rebuilt file table left the job flag down: STOP stops the repair
    // only while it is up.
    m_nJobActive = 1;
    m_bJobRunning = 1;
    // The repair job posts one step per file and one more.
    const int files2 = SumJobFiles(g);
    m_dJobTotal = 1.0 / double(files2 + 1);
    m_Progress->SetBarPos(0);
    m_Progress->show();
    repaint();
    m_Grid->setEnabled(false);
    m_FileList->setEnabled(false);
    if (!m_pPlayer->RepairByGroup(m_pJobItems, g)) JobNotStarted(*this);
    UncheckAllRows(*this);
    return true;
}

// ---- the job start of both roads ---------------------------------------------

bool CKESTRADlg::StartBackupJob(uint8_t, int n, double total) {
    if (!AskBackupPassword()) return true;
    BeginJobProgress(n, total);
    const int files = SumJobFiles(n);
    platform::Trace("CKESTRADlg::StartBackupJob items=%d files=%d\n", n, files);
    if (m_bRepairMode || m_bUnlockMode) {
        StartLibraryCardJob(n);
        return true;
    }
    if (files < 0) return false;
    m_dJobTotal = JobStep(files);
    if (m_bKmlMode) {
        const bool started = m_fnStartKmlExport ? m_fnStartKmlExport(m_pJobItems, n)
                                                : m_pPlayer->ExportKmlByGroup(m_pJobItems, n);
        if (!started) JobNotStarted(*this);
        return true;
    }
    StartFileWorker(n);
    return true;
}

double CKESTRADlg::JobStep(double count) { return count > 0 ? 1.0 / count : 0.0; }

// From the backup dialog a plain backup asks for the password here (the
// checked-rows road asked before the items were built). False: cancelled.
bool CKESTRADlg::AskBackupPassword() {
    const bool plain = !m_bRepairMode && !m_bDeleteMode && !m_bUnlockMode && !m_bKmlMode;
    if (!plain || !m_strBackupPass.empty() || m_bUsePassword || m_bJobRunning) return true;
    CPwdDlg dlg(this);
    if (dlg.DoModal() != CPwdDlg::IDOK) return false;
    m_bUsePassword = dlg.m_bUsePassword ? 1 : 0;
    m_strBackupPass = dlg.m_strPassword.toStdU16String();
    return true;
}

// The job's mark, its progress bar and step, and the window's state while
// it runs.
void CKESTRADlg::BeginJobProgress(int n, double total) {
    SetJobActive(m_nJobActive, 1);
    m_nJobGroups = n;
    m_bJobRunning = 1;
    m_Progress->SetBarPos(0);
    m_Progress->show();
    const int first = (n > 0 && !m_vecJobItems.empty()) ? m_vecJobItems[0].count : 0;
    if (m_bRepairMode || m_bKmlMode) m_dJobTotal = JobStep(2.0 * n);
    else if (m_bDeleteMode || m_bUnlockMode) m_dJobTotal = JobStep(first);
    else m_dJobTotal = JobStep(total);
    // The stop returns once the library's job worker has ended; the
    // dialog's own worker is joined before a new one starts.
    m_pPlayer->Stop();
    SetUIState(11);
    m_Grid->setEnabled(false);
    m_FileList->setEnabled(false);
}

// Repair and unlock run in the library's job worker.
void CKESTRADlg::StartLibraryCardJob(int n) {
    if (m_bRepairMode) {
        m_bRepairRun = 1;
        if (!m_pPlayer->RepairByGroup(m_pJobItems, n)) JobNotStarted(*this);
    } else if (!m_pPlayer->UnlockByGroup(m_pJobItems, n)) {
        JobNotStarted(*this);
    }
}

// The dialog's own worker: delete or backup copy of the items' files.
void CKESTRADlg::StartFileWorker(int n) {
    StopJobWorkers();
    SetJobActive(m_nJobActive, 1);
    FileJob job;
    job.items.assign(m_vecJobItems.begin(), m_vecJobItems.begin() + std::min<size_t>(size_t(std::max(n, 0)), m_vecJobItems.size()));
    job.files = m_pPlayer->GetFileList();
    job.folder = m_strBackupFolder;
    job.del = m_bDeleteMode != 0;
    job.keepTop = m_strMovieFolder;
    if (job.del) {
        Muted([&] { m_pPlayer->StopPlay(); m_pPlayer->Close(); });
    }
    m_nJobError = 0;
    m_jobWorker = std::thread([this, job = std::move(job)]() mutable { RunFileWorker(job); });
}

// On the worker: each file deleted or copied, a step message after each,
// the done message last.
void CKESTRADlg::RunFileWorker(FileJob& job) {
    std::vector<std::string> touched;
    ForEachJobFile(job.items, job.files, m_nJobActive, [&](const std::u16string& src) {
        if (job.del) {
            DeleteJobFile(src);
            touched.push_back(FolderOf(U8(src)));
        } else if (!CopyJobFile(src, job)) {
            return false;
        }
        m_msgWindow.Post(platform::Message{WM_KE_JOB_STEP, 0, 0, nullptr});
        return true;
    });
    RemoveEmptiedFolders(std::move(touched), job.keepTop);
    m_msgWindow.Post(platform::Message{WM_KE_JOB_DONE, 0, 0, nullptr});
}

void CKESTRADlg::DeleteJobFile(const std::u16string& src) {
    bool trashFull = false;
    if (DeleteToRecycleBin(src, &trashFull)) return;
    // Told at the end ("Fails to delete. "); the other files still go.
    // What a full disk's trash cannot take is offered for good then.
    platform::Trace("FileDeleteThread: %s stays%s\n", U8(src).c_str(), trashFull ? " (trash full)" : "");
    if (trashFull) m_vecTrashFull.push_back(src);
    else m_nJobError = 236;
}

// False ends the job: the copy failed or was cut.
bool CKESTRADlg::CopyJobFile(const std::u16string& src, const FileJob& job) {
    if (CopyFileWithLock(src, BackupTargetFolder(job.folder, src))) return true;
    // A copy cut by STOP or by the window's close is no failure; a full disk
    // is named as the cause.
    if (JobActive(m_nJobActive)) m_nJobError = platform::IsNoSpaceError(platform::LastWriteError()) ? 482 : 305;
    return false;
}

// ---- messages ----------------------------------------------------------------

// The files a delete left because the full disk's trash had no room: the
// user is asked once whether they go for good (freeing the space is often
// why the delete was made).
void CKESTRADlg::OfferDeleteForGood() {
    std::vector<std::u16string> files = std::move(m_vecTrashFull);
    m_vecTrashFull.clear();
    if (files.empty()) return;
    QString text = QString::fromStdU16String(LoadLangString(483));
    text.replace(QStringLiteral("%d"), QString::number(files.size()));
    if (!Confirm(text, QString::fromStdU16String(LoadLangString(147)))) {
        m_nJobError = 236;
        return;
    }
    for (const auto& f : files) {
        if (!DeleteForGood(f)) {
            platform::Trace("CKESTRADlg::OfferDeleteForGood: %s stays\n", U8(f).c_str());
            m_nJobError = 236;
        }
    }
}

intptr_t CKESTRADlg::OnRepairDone(const platform::Message&) {
    ShowMessage(336, false);
    return 0;
}

intptr_t CKESTRADlg::OnJobDone(const platform::Message&) {
    platform::Trace("CKESTRADlg::OnJobDone\n");
    EndJobWindowState();
    TellJobOutcome();
    if (m_bExitPending) {
        // The window closes: nothing is loaded again.
        m_bReloadRow = 0;
        m_bDeleteMode = m_bUnlockMode = m_bKmlMode = m_bRepairRun = 0;
    }
    if (m_bReloadRow == 1) {
        m_bReloadRow = 0;
        if (!m_bDeleteMode && !m_bUnlockMode && !m_bRepairRun) ReloadRowAfterJob();
    }
    if (m_bDeleteMode || m_bUnlockMode || m_bRepairRun) ReloadSourceAfterCardJob();
    SetJobActive(m_nJobActive, 0);
    RepaintMapWindow(true);
    return 0;
}

// The workers joined (each posted its done message as its last act) and
// the window as it is without a job.
void CKESTRADlg::EndJobWindowState() {
    m_pPlayer->Stop();
    if (m_jobWorker.joinable()) m_jobWorker.join();
    JoinKmlExport();
    m_dJobDone = 0;
    SetUIState(12);
    for (int id : {kOpen, kToolBox, kMinimise, kClose, kViewLarge, kViewMedium, kViewSmall}) EnableButton(id, true);
    m_FileList->setEnabled(true);
    m_Grid->setEnabled(true);
    m_Progress->hide();
    m_Progress->SetBarPos(0);
    m_bJobRunning = 0;
}

// What went wrong is told; the items and the password are not kept past
// their job.
void CKESTRADlg::TellJobOutcome() {
    OfferDeleteForGood();
    if (const int err = m_nJobError.exchange(0)) ShowMessage(uint32_t(err), true);
    // A KML file that could not be written is a failure, not a finished export.
    if (m_bKmlFailed.exchange(false)) ShowMessage(305, true);
    FreeJobItems();
    if (m_bKmlMode == 1) m_bKmlMode = 0;
    platform::SecureZero(m_strBackupPass.data(), m_strBackupPass.size() * sizeof(char16_t));
    m_strBackupPass.clear();
    m_bUsePassword = 0;
}

// The job's play list wrote its texts into the selected row: the rows start
// again from their folders.
void CKESTRADlg::ReloadRowAfterJob() {
    const int row = std::max(0, m_FileList->GetSelectedRow());
    FillFolderRows();
    ReloadFolderRow(std::min<int>(row, std::max(0, m_FileList->GetItemCount() - 1)), m_bFileChoice == 0);
}

// After a delete, unlock or repair the source is read again: rows whose
// folder went with a delete go too, and a delete keeps its file selected.
void CKESTRADlg::ReloadSourceAfterCardJob() {
    const bool wasDelete = m_bDeleteMode != 0;
    m_FileTable.clear();
    FileTableChanged();
    m_strStatus.clear();
    m_FileIndx_Cur = 0;
    m_nGridLastIndex = 0;
    m_nFileLast = -1;
    int row = std::max(0, m_FileList->GetSelectedRow());
    m_FileList->DeleteAllItems();
    m_bDeleteMode = m_bUnlockMode = m_bKmlMode = m_bRepairRun = 0;
    m_bReloadRow = 0;
    if (wasDelete && m_cSourceKind == SOURCE_FOLDER) KeepFoldersWithMovies();
    FillFolderRows();
    if (m_vecSourceFolders.empty()) {
        OnCardLost();
        return;
    }
    row = std::min<int>(row, int(m_vecSourceFolders.size()) - 1);
    ReloadFolderRow(row, m_bFileChoice == 0);
    if (wasDelete && m_nFileLast >= 0) SelectKeptFile(row);
}

void CKESTRADlg::KeepFoldersWithMovies() {
    std::vector<std::u16string> left;
    for (const auto& f : m_vecSourceFolders) {
        struct stat st {};
        if (f.empty() ? ::lstat(U8(m_strMovieFile).c_str(), &st) == 0 : FolderHasMovFile(f) != 0) left.push_back(f);
    }
    m_vecSourceFolders = left;
}

// The file a delete keeps selected, and the row after the one kept in sight.
void CKESTRADlg::SelectKeptFile(int row) {
    const int keep = std::clamp(m_nKeepFileIndex, 0, m_nFileLast);
    UpdateGridScroll(keep, true);
    CheckGridFileIndx(keep + 1);
    m_VideoWnd[0]->ClearVideo();
    m_pPlayer->SelectFile(keep);
    if (row + 1 < m_FileList->GetItemCount()) m_FileList->scrollToItem(m_FileList->topLevelItem(row + 1));
    m_nKeepFileIndex = 0;
}
