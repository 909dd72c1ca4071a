// The map service reachability checker against a server on 127.0.0.1 that
// the test starts and stops.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include "ui/QtTestApp.h"
#include "companion/LoopbackHttpServer.h"
#include "app/InetConnectionAsync.h"
#include "app/WaitDialog.h"

using companiontest::LoopbackHttpServer;
using uitest::PumpUntil;

namespace {
// Both in milliseconds. The period is short so that several cycles of the checker's thread fit
// into a test.
constexpr uint32_t kPeriod = 100;
constexpr uint32_t kTimeout = 800;

// Polls pred about every 10 ms until it holds or ms have passed. It sleeps without running the
// event loop, so pred must depend on something another thread changes; a condition that needs this
// thread's events would just time out.
bool WaitFor(const std::function<bool()>& pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return pred();
        QThread::msleep(10);
    }
    return true;
}
}  // namespace

TEST(InetConnectionAsync, ReachableThenUnreachableWhenTheServerStops) {
    LoopbackHttpServer server;
    ASSERT_TRUE(server.Start());
    CInetConnectionAsync checker(server.Url(), kPeriod, kTimeout);
    EXPECT_TRUE(checker.HasThread());
    EXPECT_EQ(checker.IsConnected(), 0);
    checker.SetEnabled(true);
    EXPECT_EQ(checker.IsConnected(), 1) << "enabling with the service up answers at once";
    // More than two, so that the request made by enabling is not enough to pass.
    EXPECT_TRUE(WaitFor([&] { return server.Requests() > 2; }, 60000))
        << "the thread asks the service again and again";
    EXPECT_EQ(checker.IsConnected(), 1) << "the thread keeps it";

    // Read before Stop(), because the checker keeps the URL it was built with and the second
    // server must come up on the same port.
    const uint16_t port = server.Port();
    server.Stop();
    EXPECT_TRUE(WaitFor([&] { return checker.IsConnected() == 0; }, 60000))
        << "a service that went away shows at the next cycle";

    // The same address answers again.
    LoopbackHttpServer again;
    ASSERT_TRUE(again.Start(port));
    EXPECT_TRUE(WaitFor([&] { return checker.IsConnected() == 1; }, 60000));
}

TEST(InetConnectionAsync, DisabledReportsNotConnectedEvenWithTheServiceUp) {
    LoopbackHttpServer server;
    ASSERT_TRUE(server.Start());
    CInetConnectionAsync checker(server.Url(), kPeriod, kTimeout);
    checker.SetEnabled(true);
    ASSERT_EQ(checker.IsConnected(), 1);
    checker.SetEnabled(false);
    EXPECT_EQ(checker.IsConnected(), 0);
    // A success the thread found just before is not stored afterwards.
    for (int i = 0; i < 6; ++i) {
        // Six periods, about 600 ms, give a probe that was under way when the checker was disabled
        // time to finish and show a wrongly stored result.
        QThread::msleep(kPeriod);
        EXPECT_EQ(checker.IsConnected(), 0) << "cycle " << i;
    }
}

TEST(InetConnectionAsync, NeverEnabledNeverAsks) {
    LoopbackHttpServer server;
    ASSERT_TRUE(server.Start());
    {
        // The inner scope destroys the checker before the requests are counted.
        CInetConnectionAsync checker(server.Url(), kPeriod, kTimeout);
        QThread::msleep(4 * kPeriod);
        EXPECT_EQ(checker.IsConnected(), 0);
    }
    EXPECT_EQ(server.Requests(), 0);
}

TEST(InetConnectionAsync, AddressesThatAreNotWebAddressesAreUnreachable) {
    // The last two are well-formed URLs with other schemes, so a syntax check alone would not
    // reject them.
    for (const char* url : {"", "not a url", "file:///etc/passwd", "ftp://127.0.0.1/"}) {
        EXPECT_FALSE(CInetConnectionAsync::ProbeUrl(url, 500)) << url;
    }
}

TEST(InetConnectionAsync, AClosedPortIsUnreachable) {
    LoopbackHttpServer server;
    ASSERT_TRUE(server.Start());
    // Taken while the server runs, so the address is a valid one on which nothing listens after
    // Stop().
    const std::string url = server.Url();
    server.Stop();
    EXPECT_FALSE(CInetConnectionAsync::ProbeUrl(url, 500));
}

TEST(InetConnectionAsync, AHangingRequestEndsAtItsTimeOutOrAtTheStopFlag) {
    LoopbackHttpServer silent(/*silent=*/true);
    ASSERT_TRUE(silent.Start());
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(CInetConnectionAsync::ProbeUrl(silent.Url(), 300));
    EXPECT_LT(t.elapsed(), 5000) << "the request is bounded by its time-out";

    std::atomic<int> stop{0};
    // The 60 s time-out below cannot end the request within 5 s, so an early return comes from
    // this flag, set after about 200 ms. Nothing before join() may leave the test: destroying a
    // joinable std::thread calls std::terminate.
    std::thread stopper([&] {
        QThread::msleep(200);
        stop = 1;
    });
    t.restart();
    EXPECT_FALSE(CInetConnectionAsync::ProbeUrl(silent.Url(), 60000, &stop));
    stopper.join();
    EXPECT_LT(t.elapsed(), 5000) << "the stop flag cuts a hanging request short";
}

TEST(InetConnectionAsync, DestroyingTheCheckerWhileItsRequestHangsEndsPromptly) {
    LoopbackHttpServer server;
    ASSERT_TRUE(server.Start());
    // With a 60 s time-out, a destructor that waited for the request to run out would miss the 5 s
    // limit below.
    auto checker = std::make_unique<CInetConnectionAsync>(server.Url(), kPeriod, 60000);
    checker->SetEnabled(true);
    ASSERT_EQ(checker->IsConnected(), 1);
    server.SetSilent(true);  // from now on the service accepts and never answers
    // Read after the switch to silent: a higher count means a request that gets no answer, so the
    // thread is waiting on it when reset() runs.
    const int before = server.Requests();
    ASSERT_TRUE(WaitFor([&] { return server.Requests() > before; }, 5000));
    QElapsedTimer t;
    t.start();
    checker.reset();
    EXPECT_LT(t.elapsed(), 5000);
}

TEST(InetConnectionAsync, CheckWithWaitDialogShowsPleaseWait) {
    LoopbackHttpServer server;
    ASSERT_TRUE(server.Start());
    // A long period: only the wait dialog's check runs during the test.
    CInetConnectionAsync checker(server.Url(), 100000, 1800);
    checker.SetEnabled(true);
    ASSERT_EQ(checker.IsConnected(), 1);
    EXPECT_EQ(checker.CheckWithWaitDialog(), 1) << "a quick answer: no dialog needed";

    server.SetSilent(true);
    QString seen;
    bool visible = false;
    // Set up before the blocking call, and fires only if that call runs the event loop. 1400 ms
    // lies between the one second after which the dialog shows and the 1800 ms time-out that ends
    // the check.
    QTimer::singleShot(1400, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<CWaitDialog*>(w); d && d->isVisible()) {
                visible = true;
                // The text is copied here because the dialog may be gone once the check returns.
                seen = d->MessageLabel()->text();
            }
        }
    });
    EXPECT_EQ(checker.CheckWithWaitDialog(), 0);
    EXPECT_TRUE(visible) << "a check that takes longer than a second shows the wait dialog";
    EXPECT_EQ(seen, QStringLiteral("please wait..."));
}
