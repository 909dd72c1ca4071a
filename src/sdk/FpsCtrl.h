// Frame pacing timer of a controller channel: keeps a frame period and lets
// a presenting thread wait until its next frame is due. It runs on the
// kit's clock, so it can be driven by a virtual one.
#pragma once

#include <atomic>
#include <cstdint>

class CFpsCtrl {
public:
    explicit CFpsCtrl(double framesPerSecond);
    virtual ~CFpsCtrl();
    CFpsCtrl(const CFpsCtrl&) = delete;
    CFpsCtrl& operator=(const CFpsCtrl&) = delete;

    // Stores the new period and wakes a waiter at once; returns the rate
    // that period gives.
    double SetRate(double framesPerSecond);
    // Advances the due time by periodMs and waits for what is left of it
    // (when that is 2 ms or more), or until SetRate is called.
    void Wait(double periodMs);

    double Period() const { return m_dPeriod.load(std::memory_order_acquire); }
    double DueTime() const { return m_dCheck; }

private:
    // The kit's 32-bit tick, carried on across its wrap.
    double NowMs();

    double m_dCheck = 0;  // due time of the next frame, in ms of the tick
    std::atomic<double> m_dPeriod;
    std::atomic<bool> m_event{false};  // auto-reset: a waiter consumes it
    uint32_t m_lastTick = 0;
    uint64_t m_tickBase = 0;
    bool m_ticking = false;
};
