#include "platform/thread.h"

#include "platform/trace.h"

uint64_t GetTickCountNs() { return static_cast<uint64_t>(platform::GetTickCount()) * 1000000ull; }

// ---- GinThread -------------------------------------------------------------

GinThreadBase::GinThreadBase() = default;

GinThreadBase::~GinThreadBase() {
    // Typed bases stop in their own destructor, while Run is still callable.
    // This is the last line of defence for the handle itself.
    if (m_thread) m_thread->WaitFor(platform::kInfinite);
}

void GinThreadBase::threadFunc(GinThreadBase* self) {
    self->m_alive.store(true, std::memory_order_release);
    self->m_state.store(1, std::memory_order_release);
    self->RunBody();
    if (self->m_exitFn) self->m_exitFn(self->m_exitArg);
    // The object outlives this: its destructor joins the thread.
    platform::KitSemaphore* ended = self->m_ended.get();
    self->m_state.store(2, std::memory_order_release);
    self->m_alive.store(false, std::memory_order_release);
    self->m_launched.store(false, std::memory_order_release);
    if (ended) ended->Release();
    platform::Sleep(1);
}

bool GinThreadBase::Launch() {
    if (m_alive.load(std::memory_order_acquire) || m_launched.load(std::memory_order_acquire)) return true;
    m_state.store(0, std::memory_order_release);
    if (m_thread) {
        m_thread->WaitFor(platform::kInfinite);  // the earlier run has ended; join it
        m_thread.reset();
    }
    m_stop.store(false, std::memory_order_release);
    if (!m_ended) m_ended = platform::Kit().NewSemaphore(false);
    m_launched.store(true, std::memory_order_release);
    m_thread = platform::Kit().StartThread([this] { threadFunc(this); });
    if (!m_thread) {
        m_launched.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

bool GinThreadBase::Start() {
    bool wasAlive = m_alive.load(std::memory_order_acquire) || m_launched.load(std::memory_order_acquire);
    if (!Launch()) return false;
    if (wasAlive) return true;
    while (m_state.load(std::memory_order_acquire) == 0) platform::Sleep(10);
    return true;
}

bool GinThreadBase::StartNoWait() { return Launch(); }

void GinThreadBase::Stop() {
    if (!m_alive.load(std::memory_order_acquire) && !m_launched.load(std::memory_order_acquire)) return;
    m_stop.store(true, std::memory_order_release);
    if (m_stopWake) m_stopWake->Release();
    // In steps of at most 1 ms, each cut short when the body ends: a stop
    // returns as soon as the thread is done, not at the next whole step
    // (the player's stops wait for three threads in turn). A release left
    // from an earlier run only makes one step short.
    while (m_alive.load(std::memory_order_acquire) || m_launched.load(std::memory_order_acquire)) {
        if (m_ended)
            m_ended->AcquireFor(1);
        else
            platform::Sleep(1);
    }
}

void GinThreadBase::StopOnDestroy() {
    if (m_alive.load(std::memory_order_acquire) || m_launched.load(std::memory_order_acquire)) {
        platform::PrintStdout("Panic: ~GinThread() alive \n");
        m_stop.store(true, std::memory_order_release);
    }
    if (m_thread) {
        m_thread->WaitFor(platform::kInfinite);
        m_thread.reset();
    }
}

// ---- CMyThread -------------------------------------------------------------

CMyThread::~CMyThread() {
    // Owners stop first; if one did not, the body is still asked to end and
    // joined here rather than left running on a dying object.
    if (m_thread) {
        m_running.store(0, std::memory_order_release);
        m_thread->WaitFor(platform::kInfinite);
    }
}

bool CMyThread::Start() {
    if (m_thread) {
        // A body that ended on its own still has to be joined before a new run.
        m_thread->WaitFor(platform::kInfinite);
        m_thread.reset();
    }
    m_running.store(1, std::memory_order_release);
    m_thread = platform::Kit().StartThread([this] { m_exitCode = Run(); });
    if (!m_thread) {
        m_running.store(0, std::memory_order_release);
        return false;
    }
    return true;
}

void CMyThread::Stop(uint32_t ms) {
    m_running.store(0, std::memory_order_release);
    if (!m_thread) return;
    if (!m_thread->WaitFor(ms)) {
        platform::Trace("<ASSERT>: someone thread death waiting...\n");
        m_thread->WaitFor(platform::kInfinite);
    }
    m_thread.reset();
}

void CMyThread::SleepWhileRunning(uint32_t ms) {
    const uint32_t deadline = platform::GetTickCount() + ms;
    while (m_running.load(std::memory_order_acquire)) {
        if (platform::TickReached(platform::GetTickCount(), deadline)) return;
        platform::Sleep(10);
    }
}

// ---- GinMutex --------------------------------------------------------------

static void CopyName(char (&dst)[64], const char* name) {
    std::memset(dst, 0, sizeof dst);
    if (name) std::strncpy(dst, name, sizeof dst - 1);
}

GinMutex::GinMutex(const char* name) {
    m_event = platform::Kit().NewSemaphore(true);
    if (!m_event) platform::PrintStdout("mutex init error \n");
    CopyName(m_name, name);
}

GinMutex::~GinMutex() = default;

void GinMutex::Lock() {
    m_lockCount.fetch_add(1, std::memory_order_relaxed);
    if (!m_event) {
        platform::PrintStdout("mutex lock error \n");
        return;
    }
    m_event->Acquire();
}

void GinMutex::Unlock() {
    m_lockCount.fetch_sub(1, std::memory_order_relaxed);
    if (!m_event) {
        platform::PrintStdout("mutex unlock error \n");
        return;
    }
    m_event->Release();
}

// ---- GinFrontMutex ---------------------------------------------------------

GinFrontMutex::GinFrontMutex(const char* name) {
    m_gate = platform::Kit().NewSemaphore(true);
    if (!m_gate) platform::PrintStdout("front mutex init error \n");
    m_main = platform::Kit().NewSemaphore(true);
    if (!m_main) platform::PrintStdout("mutex init error \n");
    CopyName(m_name, name);
}

GinFrontMutex::~GinFrontMutex() = default;

void GinFrontMutex::lock(uint8_t tag, bool exclusive) {
    if (!m_gate || !m_main) {
        platform::PrintStdout("front mutex lock error \n");
        return;
    }
    m_gate->Acquire();
    if (m_count.load(std::memory_order_acquire) <= 0 || exclusive || tag != m_tag) {
        m_main->Acquire();
        m_count.fetch_add(1, std::memory_order_acq_rel);
        m_tag = tag;
    } else {
        m_count.fetch_add(1, std::memory_order_acq_rel);
    }
    m_gate->Release();
}

void GinFrontMutex::unlock() {
    if (!m_main) {
        platform::PrintStdout("mutex unlock error \n");
        return;
    }
    if (m_count.fetch_sub(1, std::memory_order_acq_rel) == 1) m_main->Release();
}
