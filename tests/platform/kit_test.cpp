// Thread, lock and callback kit: handshakes, the mended stop cases, the lock
// released by another thread, the registry and the wrapping tick.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/eventcb.h"
#include "platform/kit.h"
#include "platform/thread.h"
#include "platform/trace.h"

namespace {

// Real threads and sleeps, but a tick that starts where the test wants.
class OffsetTickKit : public platform::KitBackend {
public:
    explicit OffsetTickKit(uint32_t start) : base_(platform::RealKit().TickMs()), start_(start) {}
    uint32_t TickMs() override { return start_ + (platform::RealKit().TickMs() - base_); }
    void SleepMs(uint32_t ms) override { platform::RealKit().SleepMs(ms); }
    std::unique_ptr<platform::KitThread> StartThread(std::function<void()> b) override {
        return platform::RealKit().StartThread(std::move(b));
    }
    std::unique_ptr<platform::KitSemaphore> NewSemaphore(bool s) override {
        return platform::RealKit().NewSemaphore(s);
    }

private:
    uint32_t base_, start_;
};

struct KitScope {
    explicit KitScope(platform::KitBackend* k) { platform::SetKit(k); }
    ~KitScope() { platform::SetKit(nullptr); }
};

// A GinThread body that counts its runs and ends on a stop request or after
// a given number of 1 ms steps.
struct Worker : GinThread<int> {
    std::atomic<int> runs{0};
    std::atomic<int> steps{0};
    int maxSteps = 1000000;
    std::atomic<bool> sawStopAtEntry{false};
    ~Worker() override { Stop(); }
    void Run() override {
        runs++;
        if (IsStopRequested()) sawStopAtEntry = true;
        while (!IsStopRequested() && steps < maxSteps) {
            steps++;
            platform::Sleep(1);
        }
    }
};

// One object, two threads, each with a body of its own (as the player's
// presenter, reader and opener share one object).
struct FirstBody : GinThread<int> {
protected:
    virtual void First() = 0;
    void Run() final { First(); }
};
struct SecondBody : GinThread<char> {
protected:
    virtual void Second() = 0;
    void Run() final { Second(); }
};
struct TwoBodies : FirstBody, SecondBody {
    std::atomic<int> firstRuns{0}, secondRuns{0};
    std::atomic<std::thread::id> firstOn{}, secondOn{};
    ~TwoBodies() override {
        FirstBody::Stop();
        SecondBody::Stop();
    }
    void First() override {
        firstOn = std::this_thread::get_id();
        firstRuns++;
        while (!FirstBody::IsStopRequested()) platform::Sleep(1);
    }
    void Second() override {
        secondOn = std::this_thread::get_id();
        secondRuns++;
    }
};

struct MyWorker : CMyThread {
    std::atomic<bool> entered{false};
    std::atomic<int> ignoreStopMs{0};
    std::atomic<int>* touchAfter = nullptr;
    uint32_t Run() override {
        entered = true;
        while (IsRunning()) platform::Sleep(1);
        if (ignoreStopMs) platform::Sleep(static_cast<uint32_t>(ignoreStopMs.load()));
        if (touchAfter) (*touchAfter)++;
        return 7;
    }
};

TEST(GinThreadTest, StartHandshakes) {
    struct Case {
        const char* name;
        int maxSteps;          // body length
        bool startTwice;       // Start on a live thread
    };
    const Case cases[] = {
        {"long body", 1000000, false},
        {"start while alive starts nothing", 1000000, true},
        {"body that ends at once", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Worker w;
        w.maxSteps = c.maxSteps;
        ASSERT_TRUE(w.Start());
        // Start returns only once the body has begun, or has already ended.
        EXPECT_NE(w.State(), 0);
        if (c.startTwice) {
            EXPECT_TRUE(w.Start());
            EXPECT_TRUE(w.IsAlive());
        }
        w.Stop();
        EXPECT_FALSE(w.IsAlive());
        EXPECT_EQ(w.State(), 2);
        EXPECT_EQ(w.runs.load(), 1);
    }
}

TEST(GinThreadTest, StopOfNeverStartedReturnsAtOnce) {
    Worker w;
    auto t0 = std::chrono::steady_clock::now();
    w.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
    EXPECT_EQ(w.State(), 0);
    EXPECT_EQ(w.runs.load(), 0);
}

TEST(GinThreadTest, StopRightAfterStartNoWaitIsNeverLost) {
    for (int i = 0; i < 200; ++i) {
        Worker w;
        ASSERT_TRUE(w.StartNoWait());
        w.Stop();  // the thread may not have entered yet; a lost request hangs here
        EXPECT_FALSE(w.IsAlive());
        EXPECT_EQ(w.State(), 2) << "iteration " << i;
        int steps = w.steps.load();
        platform::Sleep(2);
        EXPECT_EQ(w.steps.load(), steps) << "the body ran on after Stop";
    }
}

// A stop returns only once the body has ended, whoever stops and whatever
// an earlier run left behind: a body that ended on its own, stops from two
// threads at once, a stop of a body that takes a while to see the request.
TEST(GinThreadTest, StopReturnsOnlyAfterTheBodyEnded) {
    struct Slow : GinThread<int> {
        std::atomic<int> lingerMs{0};
        std::atomic<bool> ended{false};
        std::atomic<int> runs{0};
        std::atomic<bool> onItsOwn{false};
        ~Slow() override { Stop(); }
        void Run() override {
            ended = false;
            ++runs;
            while (!onItsOwn && !IsStopRequested()) platform::Sleep(1);
            if (lingerMs) platform::Sleep(static_cast<uint32_t>(lingerMs.load()));
            ended = true;
        }
    };
    struct Case {
        const char* what;
        int lingerMs;
        int stoppers;
    };
    const Case cases[] = {{"at once", 0, 1}, {"a body that lingers", 5, 1}, {"two stoppers", 3, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Slow s;
        // A run that ends on its own, with no one waiting, leaves its end
        // signalled.
        s.onItsOwn = true;
        ASSERT_TRUE(s.Start());
        while (s.IsAlive()) platform::Sleep(1);
        ASSERT_TRUE(s.ended.load());
        s.onItsOwn = false;
        for (int round = 0; round < 20; ++round) {
            s.lingerMs = c.lingerMs;
            ASSERT_TRUE(s.Start());
            std::vector<std::thread> others;
            for (int i = 1; i < c.stoppers; ++i) others.emplace_back([&] {
                s.Stop();
                EXPECT_TRUE(s.ended.load());
            });
            s.Stop();
            EXPECT_TRUE(s.ended.load()) << round;
            EXPECT_FALSE(s.IsAlive());
            for (auto& t : others) t.join();
        }
        EXPECT_EQ(s.runs.load(), 21);
    }
}

TEST(GinThreadTest, FinishedObjectRestarts) {
    Worker w;
    w.maxSteps = 0;
    ASSERT_TRUE(w.Start());
    while (w.IsAlive()) platform::Sleep(1);
    ASSERT_TRUE(w.Start());
    w.Stop();
    EXPECT_EQ(w.runs.load(), 2);
}

// Each base runs its own body on its own thread, and stopping one leaves
// the other running until it is stopped itself.
TEST(GinThreadTest, OneObjectCarriesTwoThreadsWithBodiesOfTheirOwn) {
    TwoBodies t;
    ASSERT_TRUE(t.FirstBody::Start());
    ASSERT_TRUE(t.SecondBody::Start());
    t.SecondBody::Stop();
    EXPECT_EQ(t.secondRuns.load(), 1);
    EXPECT_EQ(t.SecondBody::State(), 2);
    EXPECT_TRUE(t.FirstBody::IsAlive());
    EXPECT_FALSE(t.FirstBody::IsStopRequested());
    ASSERT_TRUE(t.SecondBody::Start());  // again, while the first runs on
    t.SecondBody::Stop();
    EXPECT_EQ(t.secondRuns.load(), 2);
    EXPECT_TRUE(t.FirstBody::IsAlive());
    t.FirstBody::Stop();
    EXPECT_EQ(t.FirstBody::State(), 2);
    EXPECT_FALSE(t.FirstBody::IsAlive());
    EXPECT_EQ(t.firstRuns.load(), 1);
    EXPECT_NE(t.firstOn.load(), t.secondOn.load());
    EXPECT_NE(t.firstOn.load(), std::this_thread::get_id());
    EXPECT_NE(t.secondOn.load(), std::this_thread::get_id());
}

TEST(GinThreadTest, DestroyedAliveJoinsInsteadOfRunningOn) {
    // The typed base's destructor stops and joins; the body never outlives
    // the object. (The body here keeps to the base and to outside state, as a
    // body must when its owner forgets to stop it.)
    static std::atomic<int> counter{0};
    struct Bare : GinThread<char> {
        void Run() override {
            while (!IsStopRequested()) platform::Sleep(1);
            platform::Sleep(20);
            counter++;
        }
    };
    counter = 0;  // a repeat of the test starts the count again
    testing::internal::CaptureStdout();
    {
        auto* b = new Bare;
        ASSERT_TRUE(b->Start());
        delete b;
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(counter.load(), 1);
    EXPECT_NE(out.find("Panic: ~GinThread() alive \n"), std::string::npos);
}

TEST(CMyThreadTest, StopCases) {
    struct Case {
        const char* name;
        uint32_t stopMs;
        int bodyLingerMs;
        bool expectTrace;
    };
    const Case cases[] = {
        {"body ends within the time", 2000, 0, false},
        {"0 ms on a busy body traces and still joins", 0, 60, true},
        {"timed stop that expires", 10, 80, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> touched{0};
        std::string err;
        {
            auto w = std::make_unique<MyWorker>();
            w->ignoreStopMs = c.bodyLingerMs;
            w->touchAfter = &touched;
            ASSERT_TRUE(w->Start());
            while (!w->entered) platform::Sleep(1);
            testing::internal::CaptureStderr();
            w->Stop(c.stopMs);
            err = testing::internal::GetCapturedStderr();
            EXPECT_FALSE(w->HasThread());
            EXPECT_FALSE(w->IsRunning());
            // The body has finished before Stop returned: freeing is safe.
            EXPECT_EQ(touched.load(), 1);
        }
        EXPECT_EQ(err.find("<ASSERT>: someone thread death waiting...") != std::string::npos, c.expectTrace);
    }
}

TEST(CMyThreadTest, StopWithoutThreadAndSleepWhileRunning) {
    MyWorker w;
    w.Stop(100);  // never started: returns
    EXPECT_FALSE(w.HasThread());

    // Flag clear: returns at once.
    auto t0 = std::chrono::steady_clock::now();
    w.SleepWhileRunning(5000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));

    // A body sleeping while running ends soon after Stop.
    struct Sleeper : CMyThread {
        std::atomic<bool> in{false};
        uint32_t Run() override {
            in = true;
            SleepWhileRunning(100000);
            return 0;
        }
    } s;
    ASSERT_TRUE(s.Start());
    while (!s.in) platform::Sleep(1);
    t0 = std::chrono::steady_clock::now();
    s.Stop(5000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
}

TEST(CMyThreadTest, SleepWhileRunningAcrossTheTickWrap) {
    // Deadline beyond 0xFFFFFFFF wraps to a small number; it must still wait.
    OffsetTickKit kit(0xFFFFFFFFu - 20);
    KitScope scope(&kit);
    struct Sleeper : CMyThread {
        std::atomic<uint32_t> slept{0};
        uint32_t Run() override {
            auto t0 = std::chrono::steady_clock::now();
            SleepWhileRunning(120);
            slept = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - t0).count());
            return 0;
        }
    } s;
    ASSERT_TRUE(s.Start());
    while (s.slept == 0) platform::RealKit().SleepMs(5);
    s.Stop(1000);
    EXPECT_GE(s.slept.load(), 100u);
}

TEST(GinMutexTest, UnlockFromAnotherThreadAndExclusion) {
    GinMutex m("");
    m.Lock();
    std::atomic<bool> got{false};
    std::thread locker([&] {
        m.Lock();
        got = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(got.load());
    std::thread unlocker([&] { m.Unlock(); });  // not the thread that locked
    unlocker.join();
    locker.join();
    EXPECT_TRUE(got.load());
    m.Unlock();

    // Two unlocks in a row free it only once: the next two lockers do not
    // both get in.
    m.Unlock();
    m.Lock();
    std::atomic<bool> second{false};
    std::thread t([&] {
        m.Lock();
        second = true;
        m.Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(second.load());
    m.Unlock();
    t.join();
    EXPECT_TRUE(second.load());
}

// A lock and unlock that nobody contends for never gives the processor
// away: on a processor shared with a busy thread, a yield in either would be
// a switch to that thread (and a wait for its time slice) every time.
TEST(GinMutexTest, UncontendedLockAndUnlockNeverYield) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) ++cpu;
    ASSERT_LT(cpu, CPU_SETSIZE);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    std::atomic<bool> stop{false}, busy{false};
    std::thread hog([&] {
        sched_setaffinity(0, sizeof one, &one);
        busy = true;
        while (!stop.load(std::memory_order_relaxed)) {
        }
    });
    long switches = -1;
    std::thread user([&] {
        if (sched_setaffinity(0, sizeof one, &one) != 0) return;
        while (!busy.load()) std::this_thread::yield();
        GinMutex m;
        auto event = platform::RealKit().NewSemaphore(false);
        rusage r0{}, r1{};
        getrusage(RUSAGE_THREAD, &r0);
        for (int i = 0; i < 200; ++i) {
            m.Lock();
            m.Unlock();
            event->Release();
            event->Acquire();
        }
        getrusage(RUSAGE_THREAD, &r1);
        switches = r1.ru_nivcsw - r0.ru_nivcsw;
    });
    user.join();
    stop = true;
    hog.join();
    if (switches < 0) GTEST_SKIP() << "threads cannot be bound to one processor here";
    // A time slice may end once or twice on its own; a yield per call would
    // make hundreds.
    EXPECT_LT(switches, 20);
}

TEST(GinMutexTest, GuardUnlocksOnEveryPath) {
    GinMutex m;
    auto f = [&](bool early) {
        m.Lock();
        GinMutexGuard g(&m);
        if (early) return 1;
        return 2;
    };
    EXPECT_EQ(f(true), 1);
    EXPECT_EQ(f(false), 2);
    std::atomic<bool> got{false};
    std::thread t([&] {
        m.Lock();
        got = true;
        m.Unlock();
    });
    t.join();
    EXPECT_TRUE(got.load());
    EXPECT_EQ(m.LockCount(), 0);
}

TEST(GinFrontMutexTest, SameTagSharesOtherTagWaits) {
    GinFrontMutex fm("");
    fm.lock(1, false);
    fm.lock(1, false);  // same tag: shared
    EXPECT_EQ(fm.Count(), 2);
    std::atomic<bool> other{false};
    std::thread t([&] {
        fm.lock(2, false);
        other = true;
        fm.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(other.load());
    fm.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(other.load());
    fm.unlock();
    t.join();
    EXPECT_TRUE(other.load());
    EXPECT_EQ(fm.Count(), 0);
}

void* CbA(int32_t, void*, void*) { return reinterpret_cast<void*>(1); }
void* CbB(int32_t, void*, void* owner) { return owner; }

// The registry lives as long as the process and has no removal: each run
// takes ids none before it took, far from the system's, so that a second run
// in the same process (or another test) finds the state it expects.
int32_t UnusedEventIds(int count) {
    static int32_t next = 1000000;
    for (;;) {
        int i = 0;
        while (i < count && !FindEventCallback(next + i)) ++i;
        if (i == count) break;
        next += i + 1;
    }
    const int32_t first = next;
    next += count;
    return first;
}

TEST(EventRegistryTest, ReplaceAppendAndStablePointers) {
    const int32_t id = UnusedEventIds(1);
    EXPECT_EQ(FindEventCallback(id), nullptr);
    int ownerA = 0, ownerB = 0;
    EXPECT_EQ(RegisterEventCallback(id, CbA, &ownerA), 0);
    EventCBInfo* kept = FindEventCallback(id);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(RegisterEventCallback(id, CbB, &ownerB), 0);  // replace
    EXPECT_EQ(FindEventCallback(id), kept);
    EXPECT_EQ(kept->fn, &CbB);
    EXPECT_EQ(kept->owner, &ownerB);
    // Many appends later the kept entry is still the same, still valid.
    const int32_t more = UnusedEventIds(1000);
    for (int i = 0; i < 1000; ++i) RegisterEventCallback(more + i, CbA, nullptr);
    EXPECT_EQ(FindEventCallback(id), kept);
    EXPECT_EQ(kept->id, id);
    EXPECT_EQ(kept->fn(kept->id, nullptr, kept->owner), &ownerB);
    EXPECT_EQ(FindEventCallback(more + 999)->fn, &CbA);
}

TEST(TickTest, NanosecondClockWrapsWithTheTick) {
    struct Case {
        uint32_t tick;
        uint64_t atLeast, below;
    };
    const Case cases[] = {
        {0, 0, 100 * 1000000ull},
        {0xFFFFFFFFu - 5, 0xFFFFFFFAull * 1000000ull, 0xFFFFFFFFull * 1000000ull + 1},
    };
    for (const auto& c : cases) {
        OffsetTickKit kit(c.tick);
        KitScope scope(&kit);
        uint64_t ns = GetTickCountNs();
        EXPECT_GE(ns, c.atLeast);
        EXPECT_LT(ns, c.below);
        EXPECT_EQ(ns % 1000000ull, 0u);
    }
    // Across the wrap the value starts again near 0.
    OffsetTickKit kit(0xFFFFFFFFu - 2);
    KitScope scope(&kit);
    platform::RealKit().SleepMs(20);
    EXPECT_LT(GetTickCountNs(), 100 * 1000000ull);
    EXPECT_TRUE(platform::TickReached(5, 0xFFFFFFF0u));
    EXPECT_FALSE(platform::TickReached(0xFFFFFFF0u, 5));
}

}  // namespace
