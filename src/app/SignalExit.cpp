#include "app/SignalExit.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

#include "platform/trace.h"

namespace {

int g_pipe[2] = {-1, -1};
struct sigaction g_oldTerm, g_oldInt;

// Only async-signal-safe calls here.
void OnSignal(int sig) {
    const int saved = errno;
    const char c = static_cast<char>(sig);
    if (g_pipe[1] >= 0) (void)!write(g_pipe[1], &c, 1);
    errno = saved;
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
    sigaction(SIGTERM, &sa, &g_oldTerm);
    sigaction(SIGINT, &sa, &g_oldInt);
    m_installed = true;
}

SignalExit::~SignalExit() {
    if (!m_installed) return;
    sigaction(SIGTERM, &g_oldTerm, nullptr);
    sigaction(SIGINT, &g_oldInt, nullptr);
    m_notifier.reset();
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}
