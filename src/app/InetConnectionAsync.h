// CInetConnectionAsync: tells, without blocking the UI thread each time,
// whether the map service can be reached. Its own thread asks the service's
// home address about once a second while the checker is enabled and keeps
// the answer in a flag that the map window reads whenever it needs it.
//
// One check is an HTTP HEAD request with a bounded time-out: any HTTP answer
// (whatever its status) means the service is there. The flags are atomics,
// and a success found by the thread is stored only when the checker is still
// enabled, so that switching the map off is never undone a second later.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/kit.h"

class QWidget;

class CInetConnectionAsync {
public:
    static constexpr uint32_t kPeriodMs = 1000;
    static constexpr uint32_t kTimeoutMs = 3000;

    // homeUrl: the service's home address; empty takes the setting.
    // periodMs, timeoutMs: the cycle and the time-out of one request.
    explicit CInetConnectionAsync(std::string homeUrl = {}, uint32_t periodMs = kPeriodMs,
                                  uint32_t timeoutMs = kTimeoutMs);
    virtual ~CInetConnectionAsync();  // stops and joins the thread

    CInetConnectionAsync(const CInetConnectionAsync&) = delete;
    CInetConnectionAsync& operator=(const CInetConnectionAsync&) = delete;

    // Enable flag := enable; then one check on the calling thread decides
    // the connected flag.
    void SetEnabled(bool enable);
    // Only the enable flag; the connected flag waits for the next check.
    void SetEnabledFlag(bool enable) { m_nEnabled.store(enable ? 1 : 0); }
    // One check inside a wait dialog ("please wait..."); the connected flag
    // takes its answer. Returns the flag.
    int CheckWithWaitDialog(QWidget* owner = nullptr);

    int IsConnected() const { return m_nConnected.load(); }
    int IsEnabled() const { return m_nEnabled.load(); }
    bool HasThread() const { return m_hThread != nullptr; }
    const std::string& HomeUrl() const { return m_strHomeUrl; }

    // One HEAD request against url, on the calling thread; gives up after
    // timeoutMs, or early when *stop becomes non-zero. True on any HTTP answer.
    static bool ProbeUrl(const std::string& url, uint32_t timeoutMs, const std::atomic<int>* stop = nullptr);

private:
    bool Check() const;  // enabled, then the request
    void CheckThread();
    void SleepCycle();   // one period, cut short by the stop flag

    std::unique_ptr<platform::KitThread> m_hThread;
    std::atomic<int> m_nStop{0};
    std::atomic<int> m_nConnected{0};
    std::atomic<int> m_nEnabled{0};
    std::string m_strHomeUrl;
    uint32_t m_nPeriodMs;
    uint32_t m_nTimeoutMs;
};
