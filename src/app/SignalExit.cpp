#include "app/SignalExit.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <thread>

#include "platform/trace.h"

namespace {

int g_pipe[2] = {-1, -1};
struct sigaction g_oldTerm, g_oldInt;

// The normal exit waits for the running job; one stuck in a call that
// does not return (a write to a device that hangs) would keep the viewer
// for ever. A thread woken by the handler ends the process when the exit
// has not ended it within this bound. Only semaphores between them: the
// thread may still wait while the process exits, and a condition variable
// destroyed at exit would wait for its waiter.
constexpr int kExitBoundSeconds = 10;
sem_t g_wake, g_stop;
std::atomic<int> g_signal{0};
std::thread g_watch;

// Only async-signal-safe calls here.
void OnSignal(int sig) {
    const int saved = errno;
    const char c = static_cast<char>(sig);
    if (g_pipe[1] >= 0) (void)!write(g_pipe[1], &c, 1);
    int expected = 0;
    if (g_signal.compare_exchange_strong(expected, sig)) sem_post(&g_wake);
    errno = saved;
}

void Watch() {
    while (sem_wait(&g_wake) != 0 && errno == EINTR) {
    }
    timespec until {};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += kExitBoundSeconds;
    int rc;
    while ((rc = sem_clockwait(&g_stop, CLOCK_MONOTONIC, &until)) != 0 && errno == EINTR) {
    }
    if (rc == 0) return;
    platform::Trace("SignalExit - the exit did not end within its bound: the viewer ends now\n");
    ::_exit(128 + g_signal.load());
}

}  // namespace

SignalExit::SignalExit(std::function<void()> onSignal) : m_onSignal(std::move(onSignal)) {
    if (g_pipe[0] >= 0) return;  // one at a time
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
        char buf[16];
        bool any = false;
        while (read(g_pipe[0], buf, sizeof buf) > 0) any = true;
        if (!any) return;
        platform::Trace("SignalExit - a termination signal: the viewer closes\n");
        // Once: a second signal during the exit changes nothing.
        if (auto f = std::move(m_onSignal)) f();
        m_onSignal = nullptr;
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sem_init(&g_wake, 0, 0) == 0 && sem_init(&g_stop, 0, 0) == 0) {
        g_signal = 0;
        g_watch = std::thread(Watch);
    }
    sigaction(SIGTERM, &sa, &g_oldTerm);
    sigaction(SIGINT, &sa, &g_oldInt);
    m_installed = true;
}

SignalExit::~SignalExit() {
    if (!m_installed) return;
    sigaction(SIGTERM, &g_oldTerm, nullptr);
    sigaction(SIGINT, &g_oldInt, nullptr);
    if (g_watch.joinable() && g_signal.load() > 0) {
        // The exit a signal started goes on past this object (the main
        // window's destructor stops the jobs): the bound still holds.
        g_watch.detach();
    } else if (g_watch.joinable()) {
        sem_post(&g_stop);
        if (g_signal.exchange(-1) == 0) sem_post(&g_wake);
        g_watch.join();
        sem_destroy(&g_wake);
        sem_destroy(&g_stop);
    }
    m_notifier.reset();
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}
