#include "app/SignalExit.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <thread>

#include "platform/trace.h"

namespace {

int g_pipe[2] = {-1, -1};
struct sigaction g_oldTerm, g_oldInt;

// The normal exit waits for the running job; one stuck in a call that
// does not return (a write to a device that hangs) keeps the window's
// thread from its events, and the viewer would never end. Once a signal
// came, that thread beats a few times a second while it runs its events
// (a job in a wait dialog goes on to its end); a thread woken by the
// handler ends the process when no beat came for this long. Only
// semaphores and atomics between them: the thread may still wait while
// the process exits, and a condition variable destroyed at exit would wait
// for its waiter.
constexpr int64_t kSilenceBoundMs = 10000;
sem_t g_wake, g_stop;
std::atomic<int> g_signal{0};
std::atomic<int64_t> g_beat{0};
std::thread g_watch;

int64_t NowMs() {
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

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
    g_beat = NowMs();
    for (;;) {
        timespec until {};
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_nsec += 250 * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000L;
        }
        if (sem_clockwait(&g_stop, CLOCK_MONOTONIC, &until) == 0) return;
        if (NowMs() - g_beat.load() > kSilenceBoundMs) break;
    }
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
        g_beat = NowMs();
        if (!m_beat) {
            m_beat = std::make_unique<QTimer>();
            QObject::connect(m_beat.get(), &QTimer::timeout, [] { g_beat = NowMs(); });
            m_beat->start(200);
        }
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
    // No beat after this: the time the rest of the exit takes counts.
    m_beat.reset();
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
