// The kit's clock, sleep, thread start and binary semaphore behind one
// replaceable backend, so that the player's threads can run on a virtual
// clock in tests. Everything in the engine sleeps, waits and starts threads
// through here; nothing else in the engine touches std::thread or the clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// A started thread. Destroying the handle waits until the thread has ended.
class KitThread {
public:
    virtual ~KitThread() = default;
    // Waits up to ms (kInfinite: no limit); true when the thread has ended.
    virtual bool WaitFor(uint32_t ms) = 0;
};

// Auto-reset event used as a lock: signalled means free. Any thread may
// release it, which is why it is a semaphore and never a std::mutex.
class KitSemaphore {
public:
    virtual ~KitSemaphore() = default;
    virtual void Acquire() = 0;
    // Waits up to ms for the event; false when the time ran out first.
    virtual bool AcquireFor(uint32_t ms) = 0;
    virtual void Release() = 0;
};

class KitBackend {
public:
    virtual ~KitBackend() = default;
    // 32-bit millisecond tick; wraps after about 49.7 days.
    virtual uint32_t TickMs() = 0;
    // Monotonic microseconds, for measurements finer than the tick. A
    // backend without its own counts the tick's milliseconds.
    virtual uint64_t MonotonicUs() { return static_cast<uint64_t>(TickMs()) * 1000u; }
    // Sleep(0) yields.
    virtual void SleepMs(uint32_t ms) = 0;
    // Null when the thread could not be created.
    virtual std::unique_ptr<KitThread> StartThread(std::function<void()> body) = 0;
    virtual std::unique_ptr<KitSemaphore> NewSemaphore(bool signalled) = 0;
};

// The backend in force. The real one (CLOCK_MONOTONIC, std::thread) unless a
// test installed another; install before any kit object is made.
KitBackend& Kit();
void SetKit(KitBackend* backend);  // nullptr restores the real backend
KitBackend& RealKit();

// Shorthands used throughout the engine.
inline uint32_t GetTickCount() { return Kit().TickMs(); }
inline void Sleep(uint32_t ms) { Kit().SleepMs(ms); }

// True when tick a is at or after tick b, across the 32-bit wrap.
inline bool TickReached(uint32_t now, uint32_t deadline) {
    return static_cast<int32_t>(now - deadline) >= 0;
}

}  // namespace platform
