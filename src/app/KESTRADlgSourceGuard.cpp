// What the main dialog's commands may do while work runs: one place for it.
//
// Work is a job the dialog started (backup copy, file or folder deletion,
// KML export, or the library's unlock and repair), from its start until its
// done message has been handled, or a wait-dialog job (a source load, the
// re-lock, the ToolBox's). While work runs:
//  - a drop, OPEN, a folder-row click, a sleep and the start-up open are
//    refused: each would replace the play list and the file table that a
//    worker reads, and would run a wait of its own inside which the job's
//    done message would be handled;
//  - UNLOCK, BACKUP, DELETE, KML, the list's double-click and a grid click
//    are refused too: each would start a job over, or choose a file of, a
//    play list that is still being replaced (the wait dialog of a load is
//    not modal, so the window takes clicks meanwhile);
//  - Escape, the close box, EXIT and a termination signal stop the job at
//    its next file and close the window once the work has ended; the UI
//    thread never waits for a worker meanwhile;
//  - STOP stops the job (OnStop).
#include <QTimer>

#include "app/KESTRADlg.h"
#include "app/WaitDialog.h"
#include "platform/trace.h"

bool CKESTRADlg::JobRuns() const {
    return m_bJobRunning != 0 || m_nJobActive != 0 || m_jobWorker.joinable() || m_kmlThread.joinable() ||
           m_pFolderDelete != nullptr;
}

bool CKESTRADlg::WorkRuns() const {
    return JobRuns() || SourceLoads() || CWaitDialog::RunningJobs() > 0;
}

bool CKESTRADlg::SourceChangeRefused(const char* road) const {
    const char* what = JobRuns() ? "a job runs" : SourceLoads() || CWaitDialog::RunningJobs() > 0 ? "a source loads"
                       : m_bSnapshotDialog                                                          ? "the snapshot dialog is open"
                       : m_bExitPending                                                             ? "the window closes"
                                                                                                    : nullptr;
    if (!what) return false;
    platform::Trace("CKESTRADlg: %s refused while %s\n", road ? road : "", what);
    return true;
}

void CKESTRADlg::RequestExit(const char* road, bool accepted) {
    if (m_bShutDown || m_bExitDone) return;
    if (WorkRuns()) {
        if (!m_bExitPending) platform::Trace("CKESTRADlg: %s waits for the running work\n", road ? road : "");
        m_bExitPending = 1;
        m_bExitAccepted = accepted ? 1 : 0;
        // The dialog's own workers stop at their next file (a copy within
        // its next block); the library's jobs stop now.
        if (JobRuns()) {
            m_nJobActive = 0;
            if (m_bJobRunning && !m_jobWorker.joinable() && !m_kmlThread.joinable() && !m_pFolderDelete)
                m_pPlayer->Stop();
        }
        if (!m_pExitPoll) {
            m_pExitPoll = new QTimer(this);
            m_pExitPoll->setInterval(50);
            connect(m_pExitPoll, &QTimer::timeout, this, [this] {
                if (WorkRuns()) return;
                m_pExitPoll->stop();
                FinishExit();
            });
        }
        m_pExitPoll->start();
        return;
    }
    m_bExitAccepted = accepted ? 1 : 0;
    FinishExit();
}

void CKESTRADlg::FinishExit() {
    platform::Trace("CKESTRADlg: the window closes\n");
    m_bExitDone = 1;
    RelockSource();
    if (m_bExitAccepted) CVxSkinDialog::accept();
    else CVxSkinDialog::reject();
}
