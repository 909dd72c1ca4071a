// Frame pacing timer (see FpsCtrl.h).
//
// The due time starts at the first Wait's tick rather than at 0: counted
// from 0 against a tick that runs since start-up, it would lie in the past
// for ever and the timer would never pace. After a long pause the due time
// is still not caught up: the late frames then follow without a wait.
#include "sdk/FpsCtrl.h"

#include <cmath>

#include "platform/kit.h"
#include "platform/trace.h"

CFpsCtrl::CFpsCtrl(double framesPerSecond) : m_dPeriod(1000.0 / framesPerSecond) {}

CFpsCtrl::~CFpsCtrl() = default;

double CFpsCtrl::SetRate(double framesPerSecond) {
    double period = 1000.0 / framesPerSecond;
    m_dPeriod.store(period, std::memory_order_release);
    m_event.store(true, std::memory_order_release);
    return 1000.0 / period;
}

double CFpsCtrl::NowMs() {
    uint32_t tick = platform::GetTickCount();
    if (!m_ticking) {
        m_ticking = true;
        m_tickBase = tick;
    } else {
        m_tickBase += static_cast<uint32_t>(tick - m_lastTick);
    }
    m_lastTick = tick;
    return static_cast<double>(m_tickBase);
}

void CFpsCtrl::Wait(double periodMs) {
    bool first = !m_ticking;
    double now = NowMs();
    if (first) m_dCheck = now;
    m_dCheck += periodMs;
    double dur = std::trunc(m_dCheck - now);
    platform::Trace("CFpsCtrl: dwTick=%u m_dCheck=%lf dur=%lf \n", m_lastTick, m_dCheck, dur);
    if (dur < 2) return;
    // A timed wait on the event, in 1 ms steps of the kit's sleep so that a
    // virtual clock moves with it.
    uint32_t start = platform::GetTickCount();
    uint32_t ms = static_cast<uint32_t>(dur);
    while (!m_event.exchange(false, std::memory_order_acq_rel)) {
        if (static_cast<uint32_t>(platform::GetTickCount() - start) >= ms) return;
        platform::Sleep(1);
    }
}
