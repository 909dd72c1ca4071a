// CWaitDialog: runs one long job on a worker thread while the UI thread
// keeps dispatching in a nested loop, and returns the job's result as if the
// call had been synchronous. The dialog stays hidden unless the job takes
// longer than a second; then it shows a running bar and a line of text.
// No window is disabled meanwhile.
//
// Two guards the bare scheme lacks: while any job runs, the main window and
// the job's owner refuse to close (the job may still be using them), and a
// result is handed back only while the owner still exists (OwnerAlive).
#pragma once

#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "controls/QtMessageWindow.h"
#include "platform/kit.h"
#include "platform/window.h"

class QLabel;
class QProgressBar;
class QPushButton;
class CWaitDialog;

// The job: reads its input through GetJobContext, writes its outcome into
// m_nResult. Runs on the worker thread: it must not touch widgets except
// through RunOnUiThread.
using WaitJobProc = void (*)(CWaitDialog*);

class CWaitDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t WM_WAITDLG_DONE = platform::WM_USER + 1;
    static constexpr int kShowDelayMs = 1000;
    // RunJob's answer when the worker could not be started.
    static constexpr int kStartFailed = -1;
    // RunJob's answer when the owner was destroyed while the job ran.
    static constexpr int kOwnerGone = -2;

    // parent: the window the job works for. It is not made the Qt parent,
    // so that the owner's destruction cannot delete this local object.
    explicit CWaitDialog(QWidget* parent = nullptr);
    ~CWaitDialog() override;  // waits for the worker

    int RunJob(WaitJobProc job, void* context, int maximum = 100, bool counted = false);
    // The same with any callable (the context is then unused).
    int RunJob(std::function<void(CWaitDialog*)> job, int maximum = 100, bool counted = false);
    void* GetJobContext() const { return m_pContext; }
    // Counted mode: moves the bar and its texts. From any thread. False once
    // cancelled.
    bool ReportProgress(int position);
    // Runs fn on the UI thread and waits for its result; from the job.
    intptr_t RunOnUiThread(const std::function<intptr_t()>& fn);

    bool IsCancelled() const { return m_bCancelled.load(); }
    // False when an owner was given and no longer exists.
    bool OwnerAlive() const { return !m_bHadOwner || !m_pOwner.isNull(); }
    // Visible at some point of the job.
    bool WasShown() const { return m_bWasShown; }

    std::atomic<int> m_nResult{0};
    QString m_strMessage;

    // The program's main window (CKESTRAApp::m_pMainDlg): the dialog is
    // centred on it, and it may not close while a job runs.
    static void SetMainWindow(QWidget* w);
    static QWidget* MainWindow();
    // How the busy dialog is placed over the main window (the main dialog
    // gives its CenterOver); unset: centred on it.
    static void SetPlacement(std::function<void(QWidget* mainWindow, QWidget* dialog)> place);
    // Jobs running now (nested jobs count each).
    static int RunningJobs();

    QProgressBar* ProgressBar() const { return m_pProgress; }
    QLabel* MessageLabel() const { return m_pText; }
    QPushButton* CancelButton() const { return m_pCancel; }

public slots:
    void reject() override;  // Cancel and Escape: only noted

protected:
    void showEvent(QShowEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    intptr_t OnJobDone(const platform::Message&);
    intptr_t OnRunOnUi(const platform::Message&);
    static const MessageMap<CWaitDialog>& Messages();
    void InitDialog();
    void WaitJobThreadProc();
    void SetBarPos(int pos);

    QProgressBar* m_pProgress = nullptr;
    QLabel* m_pText = nullptr;
    QPushButton* m_pCancel = nullptr;
    std::unique_ptr<platform::KitThread> m_hThread;
    std::atomic<bool> m_bCancelled{false};
    bool m_bCounted = false;
    int m_nMaximum = 0;
    std::function<void(CWaitDialog*)> m_job;
    void* m_pContext = nullptr;
    QPointer<QWidget> m_pOwner;
    bool m_bHadOwner = false;
    bool m_bWasShown = false;
    QEventLoop m_loop;
    QTimer m_timer;
    QtMessageWindow m_msgWindow;
};
