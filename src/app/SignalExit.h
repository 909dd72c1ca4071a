// SIGTERM and SIGINT (a desktop session's logout, Ctrl+C in a terminal) end
// the viewer through its normal exit: the handler only writes the signal's
// number into a pipe; the event loop reads it and runs the exit on the GUI
// thread. An exit whose thread is kept from its events for ten seconds (a
// job stuck in a call that does not return) is cut short: the process
// ends. The previous handlers come back when the object goes.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;

class SignalExit {
public:
    explicit SignalExit(std::function<void()> onSignal);
    ~SignalExit();
    SignalExit(const SignalExit&) = delete;
    SignalExit& operator=(const SignalExit&) = delete;
    bool Installed() const { return m_installed; }

private:
    std::function<void()> m_onSignal;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QTimer> m_beat;
    bool m_installed = false;
};
