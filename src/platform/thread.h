// The player library's thread and lock kit: thread objects with a polled
// stop flag and start/stop handshakes, an event-based lock that any thread
// may release, and the library's nanosecond clock.
//
// Differences from a naive port, all on the side of safety:
//  - a thread is always joined before its object can go away, also after a
//    timed CMyThread::Stop ran out and when a GinThread is destroyed alive;
//  - the stop flag is cleared by Start, before the thread exists, so a Stop
//    right after StartNoWait is never lost;
//  - deadlines are compared across the 32-bit tick wrap.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/kit.h"

// The library's clock: the 32-bit millisecond tick times 1,000,000. It wraps
// with the tick (about every 49.7 days); pacing code works on differences.
uint64_t GetTickCountNs();

// Non-template part of GinThread.
class GinThreadBase {
public:
    GinThreadBase();
    virtual ~GinThreadBase();
    GinThreadBase(const GinThreadBase&) = delete;
    GinThreadBase& operator=(const GinThreadBase&) = delete;

    bool Start();        // returns once the body has begun (or already ended)
    bool StartNoWait();  // returns once the thread is created
    void Stop();         // asks the body to stop and waits, without limit

    int32_t State() const { return m_state.load(std::memory_order_acquire); }
    bool IsAlive() const { return m_alive.load(std::memory_order_acquire); }
    bool StopRequested() const { return m_stop.load(std::memory_order_acquire); }

    // Released when a stop is asked, so that a body waiting on it for its
    // next slice answers at once. Owned by the caller, set before Start.
    void SetStopWake(platform::KitSemaphore* wake) { m_stopWake = wake; }

    // Called after the body when set. Nothing in the system sets it.
    void SetExitCallback(void (*fn)(uint32_t), uint32_t arg) {
        m_exitFn = fn;
        m_exitArg = arg;
    }

protected:
    // Used by the destructors of the typed bases: stops and joins a thread
    // that is still alive, so the body never outlives its object.
    void StopOnDestroy();
    // The body, one per typed base.
    virtual void RunBody() = 0;

    // The thread procedure.
    static void threadFunc(GinThreadBase* self);

private:
    bool Launch();

    std::unique_ptr<platform::KitThread> m_thread;
    std::atomic<int32_t> m_state{0};  // 0 starting, 1 running, 2 finished
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_alive{false};
    std::atomic<bool> m_launched{false};  // created and not yet finished
    uint32_t m_exitArg = 0;
    void (*m_exitFn)(uint32_t) = nullptr;
    platform::KitSemaphore* m_stopWake = nullptr;
    // Released by the thread as it ends, for the stop that waits for it.
    std::unique_ptr<platform::KitSemaphore> m_ended;
};

// The thread template: the parameter only makes distinct bases, so that one
// object can carry several threads, each with its own Run.
template <typename Tag>
class GinThread : public GinThreadBase {
public:
    GinThread() = default;
    ~GinThread() override { StopOnDestroy(); }

    bool Start() { return GinThreadBase::Start(); }
    bool StartNoWait() { return GinThreadBase::StartNoWait(); }
    void Stop() { GinThreadBase::Stop(); }
    bool IsStopRequested() const { return StopRequested(); }

protected:
    virtual void Run() = 0;

private:
    void RunBody() final { Run(); }
};

// Base of the video, audio and job contexts.
class CMyThread {
public:
    CMyThread() = default;
    virtual ~CMyThread();  // does not stop the thread: owners call Stop first
    CMyThread(const CMyThread&) = delete;
    CMyThread& operator=(const CMyThread&) = delete;

    virtual bool Start();
    // Clears m_running and waits up to ms for the body; when it is still
    // there the waiting line is traced and the wait goes on, so the body can
    // never run on into a freed object.
    virtual void Stop(uint32_t ms);
    virtual uint32_t Run() = 0;
    virtual void SleepWhileRunning(uint32_t ms);

    bool IsRunning() const { return m_running.load(std::memory_order_acquire) != 0; }
    bool HasThread() const { return m_thread != nullptr; }

protected:
    std::atomic<int32_t> m_running{0};
    uint32_t m_exitCode = 0;

private:
    std::unique_ptr<platform::KitThread> m_thread;
};

// Event-based lock: auto-reset event, signalled = free. Not re-entrant and
// without an owner: any thread may unlock it.
class GinMutex {
public:
    explicit GinMutex(const char* name = "");
    ~GinMutex();
    GinMutex(const GinMutex&) = delete;
    GinMutex& operator=(const GinMutex&) = delete;

    void Lock();
    void Unlock();
    int32_t LockCount() const { return m_lockCount.load(std::memory_order_relaxed); }
    const char* Name() const { return m_name; }

private:
    std::unique_ptr<platform::KitSemaphore> m_event;
    char m_name[64];
    std::atomic<int32_t> m_lockCount{0};
};

// The owner locks first, then hands the mutex to the guard, which unlocks it
// on every return path.
class GinMutexGuard {
public:
    GinMutexGuard() = default;
    explicit GinMutexGuard(GinMutex* locked) : m_pMutex(locked) {}
    ~GinMutexGuard() {
        if (m_pMutex) m_pMutex->Unlock();
    }
    void Set(GinMutex* locked) { m_pMutex = locked; }
    GinMutexGuard(const GinMutexGuard&) = delete;
    GinMutexGuard& operator=(const GinMutexGuard&) = delete;

private:
    GinMutex* m_pMutex = nullptr;
};

// Lock shared by holders that present the same tag; a holder with another
// tag (or an exclusive one) waits until the count falls to 0.
class GinFrontMutex {
public:
    explicit GinFrontMutex(const char* name = "");
    ~GinFrontMutex();
    GinFrontMutex(const GinFrontMutex&) = delete;
    GinFrontMutex& operator=(const GinFrontMutex&) = delete;

    void lock(uint8_t tag, bool exclusive);
    void unlock();
    int32_t Count() const { return m_count.load(std::memory_order_acquire); }

private:
    std::unique_ptr<platform::KitSemaphore> m_gate;
    std::unique_ptr<platform::KitSemaphore> m_main;
    char m_name[64];
    std::atomic<int32_t> m_count{0};
    uint8_t m_tag = 0;
};
