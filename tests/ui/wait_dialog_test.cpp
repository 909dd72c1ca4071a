// Wait dialog: hidden for a short job, shown for a long one, the result
// handed back, the other windows live, and the close guard.
#include "app/WaitDialog.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "ui/QtTestApp.h"
#include "platform/kit.h"

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Registers a visible main window for every test. The registration is static and outlives a test,
// so TearDown clears it before the member it points to is destroyed.
struct MainWindowFixture : ::testing::Test {
    QDialog main;
    void SetUp() override {
        main.setGeometry(200, 150, 800, 600);
        main.show();
        // The centring test compares real window geometry, so the window must be on screen first;
        // a failure here skips the test body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
        CWaitDialog::SetMainWindow(&main);
    }
    void TearDown() override { CWaitDialog::SetMainWindow(nullptr); }
};

using WaitDialog = MainWindowFixture;

// The context is the pointer handed to RunJob. It may point to a caller's local, because RunJob
// returns only after the job has stored its result.
void ShortJob(CWaitDialog* dlg) {
    SleepMs(200);
    dlg->m_nResult = *static_cast<int*>(dlg->GetJobContext());
}

}  // namespace

TEST_F(WaitDialog, ShortJobReturnsItsResultAndNeverShows) {
    CWaitDialog dlg(&main);
    dlg.m_strMessage = "please wait...";
    int input = 17;
    // With false as the last argument the bar has no count: its range becomes 0 to 0, which Qt
    // draws as a busy indicator.
    EXPECT_EQ(dlg.RunJob(&ShortJob, &input, 100, false), 17);
    EXPECT_FALSE(dlg.WasShown());
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.ProgressBar()->minimum(), 0);  // busy mode: a running bar
    EXPECT_EQ(dlg.ProgressBar()->maximum(), 0);
}

TEST_F(WaitDialog, LongJobShowsAfterTheDelayCentredOnTheMainWindow) {
    CWaitDialog dlg(&main);
    dlg.m_strMessage = "please wait...";
    QElapsedTimer clock;
    // -1 means not seen yet. The probe writes this on the GUI thread while the job polls it from
    // the worker, hence the atomic.
    std::atomic<qint64> shownAt{-1};
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (shownAt < 0 && dlg.isVisible()) shownAt = clock.elapsed();
    });
    probe.start(5);
    struct Seen { bool visible; QRect geometry; Qt::WindowFlags flags; QString text; bool guiThread; } seen{};
    // Starting the clock after the probe is harmless: timeouts need an event loop, and the next
    // one to run is inside RunJob.
    clock.start();
    // The job's wait is capped at 1000 rounds of 10 ms, about 10 s, so a dialog that never appears
    // fails the checks instead of hanging the test.
    int r = dlg.RunJob(
        [&](CWaitDialog* d) {
            // Long enough for the dialog to appear; a loaded machine only
            // makes it appear later, never earlier.
            for (int i = 0; i < 1000 && shownAt < 0; ++i) SleepMs(10);
            // The widget state is copied on the GUI thread while the job still runs, because the
            // dialog is hidden again by the time RunJob returns.
            d->RunOnUiThread([&] {
                seen = {d->isVisible(), d->frameGeometry(), d->windowFlags(), d->MessageLabel()->text(),
                        QThread::currentThread() == qApp->thread()};
                return intptr_t(0);
            });
            d->m_nResult = 5;
        },
        100, false);
    EXPECT_EQ(r, 5);
    EXPECT_TRUE(dlg.WasShown());
    EXPECT_GE(shownAt.load(), CWaitDialog::kShowDelayMs - 50);
    // Catches the -1 marker on its own, whatever the delay constant is; the check above would let
    // it pass for a delay under 50.
    EXPECT_GE(shownAt.load(), 0);
    EXPECT_TRUE(seen.visible);
    EXPECT_TRUE(seen.guiThread);
    EXPECT_TRUE(seen.flags & Qt::FramelessWindowHint);
    EXPECT_EQ(seen.text, QString("please wait..."));
    // Without a window frame, main spans x 200 to 999 and y 150 to 749, so its centre is (599,
    // 449) and the 450 x 200 dialog starts at (375, 350).
    EXPECT_EQ(seen.geometry.center(), main.frameGeometry().center());
    EXPECT_EQ(seen.geometry.size(), QSize(450, 200));
    EXPECT_FALSE(dlg.isVisible());  // hidden again once the job is over
}

TEST_F(WaitDialog, EscapeOnlyNotesTheCancel) {
    CWaitDialog dlg(&main);
    // Fires from the event loop inside RunJob, 50 ms into a 300 ms job, so the key reaches a
    // dialog that is still hidden.
    QTimer::singleShot(50, &dlg, [&] { QTest::keyClick(&dlg, Qt::Key_Escape); });
    int r = dlg.RunJob(
        [](CWaitDialog* d) {
            SleepMs(300);
            d->m_nResult = 9;
        },
        100, false);
    EXPECT_EQ(r, 9);  // the job ran to its end
    EXPECT_TRUE(dlg.IsCancelled());
    EXPECT_FALSE(dlg.WasShown());
}

TEST_F(WaitDialog, JobWithoutResultGivesZero) {
    CWaitDialog dlg(&main);
    EXPECT_EQ(dlg.RunJob([](CWaitDialog*) { SleepMs(10); }, 100, false), 0);
    CWaitDialog none(&main);
    // The cast selects the function-pointer form of RunJob. A separate dialog makes sure the 0 is
    // not left over from the job above.
    EXPECT_EQ(none.RunJob(static_cast<WaitJobProc>(nullptr), nullptr, 100, false), 0);
}

TEST_F(WaitDialog, OtherWindowsStayLiveDuringTheJob) {
    int ticks = 0;
    QTimer t;
    QObject::connect(&t, &QTimer::timeout, [&] { ++ticks; });
    t.start(10);
    std::atomic<int> handled{0};
    QObject target;
    QtMessageWindow other(&target, [&](const platform::Message&) -> intptr_t { return ++handled; });
    CWaitDialog dlg(&main);
    dlg.RunJob(
        [&](CWaitDialog*) {
            // Posted before the sleep, which leaves the GUI thread 300 ms to handle all five while
            // the job is still running.
            for (int i = 0; i < 5; ++i) other.Post({platform::WM_USER + 50, 0, 0, nullptr});
            SleepMs(300);
        },
        100, false);
    // A 10 ms timer could tick about 30 times in 300 ms; asking for more than 5 leaves room for a
    // slow machine.
    EXPECT_GT(ticks, 5);
    EXPECT_EQ(handled.load(), 5);
    EXPECT_TRUE(main.isEnabled());
}

TEST_F(WaitDialog, MainWindowCannotCloseWhileAJobRuns) {
    // Both start at the failing value, so the test cannot pass if the timer's lambda never runs.
    bool closedDuring = true, visibleAfterEscape = false;
    CWaitDialog dlg(&main);
    QTimer::singleShot(50, &main, [&] {
        closedDuring = main.close();
        // Escape is tested separately because it makes a QDialog reject itself, which is a
        // different path from close().
        QTest::keyClick(&main, Qt::Key_Escape);
        visibleAfterEscape = main.isVisible();
    });
    dlg.RunJob(
        [](CWaitDialog* d) {
            SleepMs(300);
            d->m_nResult = 1;
        },
        100, false);
    EXPECT_FALSE(closedDuring);
    EXPECT_TRUE(visibleAfterEscape);
    EXPECT_TRUE(main.isVisible());
    EXPECT_EQ(CWaitDialog::RunningJobs(), 0);
    EXPECT_TRUE(main.close());  // once the job is over it closes
}

TEST_F(WaitDialog, ResultReachesOnlyAnOwnerThatStillExists) {
    // An owner that closes itself on request refuses while its job runs.
    auto* owner = new QWidget;
    owner->setAttribute(Qt::WA_DeleteOnClose);
    owner->show();
    // Turns null when the widget is deleted, so the test can tell without touching a dangling
    // pointer.
    QPointer<QWidget> watch(owner);
    {
        CWaitDialog dlg(owner);
        // This owner is not the registered main window, so the refusal must also cover the owner
        // of a running job. An accepted close would delete it through WA_DeleteOnClose.
        QTimer::singleShot(50, owner, [&] { owner->close(); });
        int r = dlg.RunJob(
            [](CWaitDialog* d) {
                SleepMs(200);
                d->m_nResult = 3;
            },
            100, false);
        EXPECT_EQ(r, 3);
        EXPECT_TRUE(dlg.OwnerAlive());
        EXPECT_FALSE(watch.isNull());
    }
    // An owner destroyed anyway gets no result.
    CWaitDialog dlg(owner);
    // A delete asks no permission, unlike close(), so the owner vanishes mid-job. The job still
    // stores 3, but RunJob returns kOwnerGone in its place.
    QTimer::singleShot(50, [&] { delete owner; });
    int r = dlg.RunJob(
        [](CWaitDialog* d) {
            SleepMs(200);
            d->m_nResult = 3;
        },
        100, false);
    EXPECT_TRUE(watch.isNull());
    EXPECT_FALSE(dlg.OwnerAlive());
    EXPECT_EQ(r, CWaitDialog::kOwnerGone);
}

namespace {
// A kit whose threads cannot be started.
class NoThreadKit final : public platform::KitBackend {
public:
    // Time, sleep and semaphores go to the real kit, so the thread start is the only thing that
    // fails.
    uint32_t TickMs() override { return platform::RealKit().TickMs(); }
    void SleepMs(uint32_t ms) override { platform::RealKit().SleepMs(ms); }
    std::unique_ptr<platform::KitThread> StartThread(std::function<void()>) override { return nullptr; }
    std::unique_ptr<platform::KitSemaphore> NewSemaphore(bool s) override { return platform::RealKit().NewSemaphore(s); }
};
}  // namespace

TEST_F(WaitDialog, WorkerThatCannotStartEndsTheCallAtOnce) {
    NoThreadKit kit;
    platform::SetKit(&kit);
    CWaitDialog dlg(&main);
    QElapsedTimer t;
    t.start();
    int r = dlg.RunJob([](CWaitDialog* d) { d->m_nResult = 1; }, 100, false);
    // The kit is a local behind a global pointer, so it must be unset before the test ends; later
    // tests need real threads too.
    platform::SetKit(nullptr);
    EXPECT_EQ(r, CWaitDialog::kStartFailed);
    // RunJob must not wait for a worker that will never finish.
    EXPECT_LT(t.elapsed(), 500);
    EXPECT_FALSE(dlg.WasShown());
}

TEST_F(WaitDialog, CountedModeMovesTheBar) {
    CWaitDialog dlg(&main);
    std::atomic<int> seenPos{-1};
    dlg.RunJob(
        [&](CWaitDialog* d) {
            EXPECT_TRUE(d->ReportProgress(40));
            // The return value is true here as well, so it does not tell whether the bar moved;
            // the position read next, still 40, does.
            EXPECT_TRUE(d->ReportProgress(400));  // out of range: ignored
            d->RunOnUiThread([&] {
                seenPos = d->ProgressBar()->value();
                return intptr_t(0);
            });
        },
        100, true);
    EXPECT_EQ(seenPos.load(), 40);
    EXPECT_EQ(dlg.ProgressBar()->value(), 100);  // set to the maximum at the end
}
