// The simulated kit backend. Every registered thread is a real std::thread,
// but only the token holder runs; the others wait on their own condition
// variable until the scheduler hands them the token. The scheduler runs
// inside whichever thread gives the token up, under one mutex.
#include "platform/kit_sim.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <semaphore>
#include <thread>

namespace platform {

// Runs engine threads one at a time on a clock that jumps instead of passing. A thread gives up
// its turn by recording a state, a wake time and a sequence number under m_ and calling
// BlockAndSwitch, which has ChooseNext pick the earliest due thread and posts that thread's go.
// The clock moves only in ChooseNext, when nothing is due yet, so the order of runs follows from
// the recorded numbers and not from the machine's load. Threads the kit did not register hold no
// turn: they poll under m_ in real time.
struct SimKit::Sim {
    enum class St { Running, Ready, Sleeping, SemWait, JoinWait, Done };
    int id = 0;
    St state = St::Ready;
    uint64_t wakeAt = 0;   // Ready, Sleeping and timed JoinWait
    uint64_t seq = 0;      // tie-break: the order threads became due
    bool timed = false;    // JoinWait with a deadline
    Sim* joinTarget = nullptr;
    // Posted once per hand-over of the token to this thread, after the
    // scheduler's mutex is released, so the woken thread never convoys on it.
    std::binary_semaphore go{0};
    std::thread thread;
};

// Never signalled while waiters are queued: Release sets the flag only when the list is empty, and
// Acquire queues only when the flag is clear.
struct SimKit::SimSem {
    bool signalled = false;
    std::deque<Sim*> waiters;
};

namespace {

// Tells which kit and which record the calling thread belongs to. Both stay null in a thread the
// kit did not start, apart from the one that constructed it.
struct Tls {
    SimKit* kit = nullptr;
    SimKit::Sim* sim = nullptr;
};
thread_local Tls tls;

const char* StateName(int s) {
    // Indexed by the value of St, so the order here must match that enum.
    static const char* names[] = {"running", "ready", "sleeping", "semaphore wait", "join wait", "done"};
    return (s >= 0 && s < 6) ? names[s] : "?";
}

}  // namespace

// ---- handles -------------------------------------------------------------

class SimThreadHandle final : public KitThread {
public:
    // Both pointers are plain ones, and the destructor uses them: a handle must go before its kit
    // does.
    SimThreadHandle(SimKit* kit, SimKit::Sim* t) : kit_(kit), t_(t) {}
    ~SimThreadHandle() override {
        if (tls.sim == t_) {
            // A thread dropping its own handle cannot join itself.
            t_->thread.detach();
            return;
        }
        bool done = false;
        kit_->Join(t_, kInfinite, &done);
        // Done is set shortly before the real thread returns, so this waits out the remainder. It
        // must precede the erase, since destroying a std::thread that is still joinable terminates
        // the process.
        if (t_->thread.joinable()) t_->thread.join();
        std::lock_guard<std::mutex> lk(kit_->m_);
        auto& v = kit_->threads_;
        v.erase(std::remove_if(v.begin(), v.end(), [&](const std::unique_ptr<SimKit::Sim>& p) { return p.get() == t_; }),
                v.end());
    }
    bool WaitFor(uint32_t ms) override {
        bool done = false;
        kit_->Join(t_, ms, &done);
        return done;
    }

private:
    SimKit* kit_;
    SimKit::Sim* t_;
};

class SimSemaphore final : public KitSemaphore {
public:
    SimSemaphore(SimKit* kit, bool signalled) : kit_(kit) { s_.signalled = signalled; }
    ~SimSemaphore() override = default;
    void Acquire() override { kit_->Acquire(&s_, kInfinite); }
    bool AcquireFor(uint32_t ms) override { return kit_->Acquire(&s_, ms); }
    void Release() override { kit_->Release(&s_); }

private:
    SimKit* kit_;
    SimKit::SimSem s_;
};

// ---- kit -------------------------------------------------------------------

SimKit::SimKit(uint64_t startMs) {
    now_.store(startMs);
    start_ = startMs;
    // The constructing thread becomes thread 0 and starts out with the token, so its go needs no
    // first post.
    auto main = std::make_unique<Sim>();
    main->id = 0;
    main->state = Sim::St::Running;
    main_ = main.get();
    current_ = main_;
    threads_.push_back(std::move(main));
    tls.kit = this;
    tls.sim = main_;
}

SimKit::~SimKit() {
    std::unique_lock<std::mutex> lk(m_);
    for (auto& t : threads_) {
        if (t.get() != main_ && t->state != Sim::St::Done) {
            lk.unlock();
            Fail("kit destroyed while a thread lives");
        }
    }
    // Joining with m_ held cannot deadlock: a thread seen as Done under m_ has already left its
    // last locked section.
    for (auto& t : threads_)
        if (t->thread.joinable()) t->thread.join();
    threads_.clear();
    if (tls.kit == this) tls = Tls{};
}

// Null also for a thread that belongs to a different kit.
SimKit::Sim* SimKit::Self() const { return tls.kit == this ? tls.sim : nullptr; }

// Read without m_, which is why now_ is atomic. The cut to 32 bits gives the wrap: a kit started
// at 4294967290 reports 4 after 10 ms.
uint32_t SimKit::TickMs() { return static_cast<uint32_t>(now_.load(std::memory_order_acquire)); }

uint64_t SimKit::NowMs() const { return now_.load(std::memory_order_acquire); }

void SimKit::SetTimeLimitMs(uint64_t limitMs) {
    std::lock_guard<std::mutex> lk(m_);
    limit_ = limitMs;
}

uint64_t SimKit::Switches() const {
    std::lock_guard<std::mutex> lk(m_);
    return switches_;
}

uint64_t SimKit::Waits() const {
    std::lock_guard<std::mutex> lk(m_);
    return waits_;
}

uint64_t SimKit::ThreadsStarted() const {
    std::lock_guard<std::mutex> lk(m_);
    return started_;
}

// Counts thread 0 as well, so a kit with no other thread running gives 1.
int SimKit::LiveThreads() const {
    std::lock_guard<std::mutex> lk(m_);
    int n = 0;
    for (auto& t : threads_)
        if (t->state != Sim::St::Done) n++;
    return n;
}

std::string SimKit::DescribeLocked() const {
    std::string s;
    char line[160];
    std::snprintf(line, sizeof line, "virtual time %llu ms\n", static_cast<unsigned long long>(now_.load()));
    s += line;
    for (auto& t : threads_) {
        std::snprintf(line, sizeof line, "  thread %d: %s, wake %llu%s\n", t->id, StateName(static_cast<int>(t->state)),
                      static_cast<unsigned long long>(t->wakeAt), t.get() == current_ ? " (token)" : "");
        s += line;
    }
    return s;
}

void SimKit::Fail(const std::string& why) {
    std::string text;
    {
        // Only tries the lock, so the report is never held up by a thread that has m_.
        std::unique_lock<std::mutex> lk(m_, std::try_to_lock);
        text = "SimKit: " + why + "\n" + DescribeLocked();
    }
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    std::abort();
}

// The caller holds m_. Setting wakeAt to the present time puts the thread ahead of sleepers due
// later, and the new seq puts it behind those already due at the same time.
void SimKit::MakeReady(Sim* t) {
    t->state = Sim::St::Ready;
    t->wakeAt = now_.load(std::memory_order_relaxed);
    t->seq = ++seq_;
    t->timed = false;
    t->joinTarget = nullptr;
}

// Picks the lowest wakeAt, then the lowest seq. At time 100 with sleepers due at 120 and 150, the
// clock jumps to 120 and the first of them runs.
SimKit::Sim* SimKit::ChooseNext(std::unique_lock<std::mutex>& lk) {
    Sim* best = nullptr;
    for (auto& up : threads_) {
        Sim* t = up.get();
        // Waits without a limit carry wakeAt 0 and would win each comparison, so they count only
        // when timed.
        bool candidate = t->state == Sim::St::Ready || t->state == Sim::St::Sleeping ||
                         ((t->state == Sim::St::JoinWait || t->state == Sim::St::SemWait) && t->timed);
        if (!candidate) continue;
        if (!best || t->wakeAt < best->wakeAt || (t->wakeAt == best->wakeAt && t->seq < best->seq)) best = t;
    }
    if (!best) {
        // m_ is held here, so the text is built before the unlock and Fail, which tries to lock m_
        // itself, is not used.
        std::string d = "deadlock: every thread waits without a time limit\n" + DescribeLocked();
        lk.unlock();
        std::fputs(("SimKit: " + d).c_str(), stderr);
        std::fflush(stderr);
        std::abort();
    }
    uint64_t now = now_.load(std::memory_order_relaxed);
    if (best->wakeAt > now) {
        now_.store(best->wakeAt, std::memory_order_release);
        // Measured from the start time, with 0 for no limit: started at 1000 with a limit of 500,
        // a jump to 1500 passes and one to 1501 aborts.
        if (limit_ && best->wakeAt - start_ > limit_) {
            std::string d = "virtual time limit passed\n" + DescribeLocked();
            lk.unlock();
            std::fputs(("SimKit: " + d).c_str(), stderr);
            std::fflush(stderr);
            std::abort();
        }
    }
    best->state = Sim::St::Running;
    best->timed = false;
    current_ = best;
    return best;
}

// Needs m_ held and self's state already changed from Running; returns with m_ held and self
// Running again. A thread that is merely Ready is not counted as waiting.
void SimKit::BlockAndSwitch(std::unique_lock<std::mutex>& lk, Sim* self) {
    if (self->state != Sim::St::Ready) waits_++;
    Sim* next = ChooseNext(lk);
    // Nobody else is due earlier, so the token stays and go must not be posted.
    if (next == self) return;
    switches_++;
    lk.unlock();
    // The next thread may run and hand the token back before self reaches its acquire; the
    // semaphore keeps that post, so the wake-up is not lost.
    next->go.release();
    self->go.acquire();
    lk.lock();
}

void SimKit::SleepMs(uint32_t ms) {
    Sim* self = Self();
    if (!self) {
        // Not one of the engine's threads: it only waits, without a say in time.
        RealKit().SleepMs(ms);
        return;
    }
    std::unique_lock<std::mutex> lk(m_);
    self->state = Sim::St::Sleeping;
    // At least 1 ms, so a loop polling with a sleep of 0 still moves the clock on; otherwise
    // sleepers due later would never get their turn.
    self->wakeAt = now_.load(std::memory_order_relaxed) + std::max<uint32_t>(ms, 1);
    self->seq = ++seq_;
    BlockAndSwitch(lk, self);
}

void SimKit::ThreadMain(Sim* t, std::function<void()> body) {
    tls.kit = this;
    tls.sim = t;
    // Nothing of the body runs until the scheduler first picks this thread.
    t->go.acquire();
    body();
    body = nullptr;  // captured state goes while this thread still holds the token
    std::unique_lock<std::mutex> lk(m_);
    t->state = Sim::St::Done;
    for (auto& up : threads_) {
        Sim* w = up.get();
        // Joiners become ready in the order of threads_, under the same lock that sets Done, so
        // none can miss the end.
        if (w->state == Sim::St::JoinWait && w->joinTarget == t) MakeReady(w);
    }
    Sim* next = ChooseNext(lk);
    lk.unlock();
    tls = Tls{};
    next->go.release();
}

std::unique_ptr<KitThread> SimKit::StartThread(std::function<void()> body) {
    Sim* self = Self();
    if (!self) Fail("a thread not started by the kit starts a thread");
    std::unique_lock<std::mutex> lk(m_);
    auto up = std::make_unique<Sim>();
    Sim* t = up.get();
    t->id = static_cast<int>(++started_);
    // Takes its seq before the starter does: with seq_ at 7 it gets 8 and the starter 9. Threads
    // that became ready earlier still run ahead of both.
    MakeReady(t);
    threads_.push_back(std::move(up));
    try {
        t->thread = std::thread([this, t, b = std::move(body)]() mutable { ThreadMain(t, std::move(b)); });
    } catch (...) {
        t->state = Sim::St::Done;
        // The record is still the last one, as m_ has been held since it was added. Its number is
        // not reused.
        threads_.pop_back();
        return nullptr;
    }
    auto handle = std::make_unique<SimThreadHandle>(this, t);
    // The new thread runs first: it became ready before the starter.
    MakeReady(self);
    BlockAndSwitch(lk, self);
    return handle;
}

void SimKit::Join(Sim* target, uint32_t ms, bool* done) {
    Sim* self = Self();
    std::unique_lock<std::mutex> lk(m_);
    if (target->state == Sim::St::Done) {
        *done = true;
        return;
    }
    // An unregistered thread has no record to queue, so it looks once per real millisecond and
    // ignores ms.
    if (!self) {
        lk.unlock();
        while (true) {
            RealKit().SleepMs(1);
            std::lock_guard<std::mutex> g(m_);
            if (target->state == Sim::St::Done) {
                *done = true;
                return;
            }
        }
    }
    if (ms == 0) {
        *done = false;
        return;
    }
    self->state = Sim::St::JoinWait;
    self->joinTarget = target;
    self->timed = ms != kInfinite;
    self->wakeAt = self->timed ? now_.load(std::memory_order_relaxed) + ms : 0;
    self->seq = ++seq_;
    BlockAndSwitch(lk, self);
    // Still set when the time ran out; the target's state, not the reason for waking, decides the
    // result.
    self->joinTarget = nullptr;
    *done = target->state == Sim::St::Done;
}

std::unique_ptr<KitSemaphore> SimKit::NewSemaphore(bool signalled) {
    return std::make_unique<SimSemaphore>(this, signalled);
}

bool SimKit::Acquire(SimSem* s, uint32_t ms) {
    Sim* self = Self();
    std::unique_lock<std::mutex> lk(m_);
    // A free semaphore is taken without giving up the token, so no other thread runs in between.
    if (s->signalled) {
        s->signalled = false;
        return true;
    }
    if (ms == 0) return false;
    if (!self) {
        lk.unlock();
        // This limit runs on the real clock, not the virtual one.
        const uint64_t until = RealKit().MonotonicUs() + uint64_t(ms) * 1000u;
        while (ms == kInfinite || RealKit().MonotonicUs() < until) {
            RealKit().SleepMs(0);
            std::lock_guard<std::mutex> g(m_);
            if (s->signalled) {
                s->signalled = false;
                return true;
            }
        }
        return false;
    }
    s->waiters.push_back(self);
    self->state = Sim::St::SemWait;
    self->timed = ms != kInfinite;
    self->wakeAt = self->timed ? now_.load(std::memory_order_relaxed) + ms : 0;
    self->seq = ++seq_;
    BlockAndSwitch(lk, self);
    // Release hands the semaphore over by taking the waiter off the list;
    // still on it, the wait timed out.
    auto it = std::find(s->waiters.begin(), s->waiters.end(), self);
    if (it == s->waiters.end()) return true;
    s->waiters.erase(it);
    return false;
}

// The caller keeps the token; a waiter only becomes ready. With A holding and B queued, signalled
// stays false, so A acquiring again before B runs queues up and cannot take B's turn.
void SimKit::Release(SimSem* s) {
    std::lock_guard<std::mutex> lk(m_);
    if (!s->waiters.empty()) {
        Sim* w = s->waiters.front();
        s->waiters.pop_front();
        MakeReady(w);
        return;
    }
    s->signalled = true;  // auto-reset event: a second release changes nothing
}

}  // namespace platform
