// The simulated kit: virtual time, one thread at a time, reproducible runs,
// driven through the library's own thread kit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "platform/kit.h"
#include "platform/kit_sim.h"
#include "platform/thread.h"

namespace {

using platform::SimKit;

// Declare it after the kit: locals are destroyed in reverse order, so the kit is uninstalled while
// it still exists. Locks and threads declared after the scope are gone before that.
struct KitScope {
    explicit KitScope(platform::KitBackend* k) { platform::SetKit(k); }
    ~KitScope() { platform::SetKit(nullptr); }
};

// Writes "<virtual ms> <who> <what>" lines; the log is the run's fingerprint.
struct Log {
    SimKit* kit;
    std::vector<std::string> lines;
    void Add(const char* who, const char* what, long v = 0) {
        char b[128];
        std::snprintf(b, sizeof b, "%llu %s %s %ld", static_cast<unsigned long long>(kit->NowMs()), who, what, v);
        lines.emplace_back(b);
    }
};

// A worker with its own period that takes a shared lock each step.
struct Stepper : GinThread<int> {
    const char* name;
    uint32_t period;
    int steps;
    GinMutex* lock;
    Log* log;
    std::atomic<int>* shared;
    Stepper(const char* n, uint32_t p, int s, GinMutex* l, Log* g, std::atomic<int>* sh)
        : name(n), period(p), steps(s), lock(l), log(g), shared(sh) {}
    // Stopping here, not in the base class, ends Run before the members it uses are destroyed.
    ~Stepper() override { Stop(); }
    void Run() override {
        for (int i = 0; i < steps && !IsStopRequested(); ++i) {
            lock->Lock();
            // Load and store are separate steps, so the atomic alone protects nothing: without the
            // lock, two steppers could both read 5 and both write 6, and the final count would
            // fall short.
            int v = shared->load();
            platform::Sleep(0);  // hold the lock across a token hand-over
            shared->store(v + 1);
            log->Add(name, "step", v + 1);
            lock->Unlock();
            platform::Sleep(period);
        }
        log->Add(name, "end");
    }
};

// Returns the log of one run on a fresh kit that starts at time 0. The steppers' 20 + 40 + 10
// steps give the 70 checked once all have ended.
std::vector<std::string> RunScenario() {
    SimKit kit;
    KitScope scope(&kit);
    Log log{&kit, {}};
    std::atomic<int> shared{0};
    {
        GinMutex lock("shared");
        Stepper a("a", 7, 20, &lock, &log, &shared);
        Stepper b("b", 3, 40, &lock, &log, &shared);
        Stepper c("c", 11, 10, &lock, &log, &shared);
        EXPECT_TRUE(a.Start());
        EXPECT_TRUE(b.StartNoWait());
        EXPECT_TRUE(c.Start());
        platform::Sleep(50);
        log.Add("main", "mid", shared.load());
        while (a.IsAlive() || b.IsAlive() || c.IsAlive()) platform::Sleep(5);
        log.Add("main", "all ended", shared.load());
        // The lock serialised every read-modify-write, across hand-overs.
        EXPECT_EQ(shared.load(), 70);
    }
    EXPECT_EQ(kit.LiveThreads(), 1);
    return log.lines;
}

TEST(SimKitTest, RunsAreReproducible) {
    auto first = RunScenario();
    auto second = RunScenario();
    // Two empty logs would compare equal and prove nothing.
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, second);
}

TEST(SimKitTest, SleepsAdvanceVirtualTimeExactly) {
    SimKit kit(1000);
    KitScope scope(&kit);
    struct Case {
        uint32_t ms;
        uint64_t advance;
    };
    // Sleep(0) wakes one millisecond later, so a polling loop moves time.
    const Case cases[] = {{0, 1}, {1, 1}, {10, 10}, {600000, 600000}};
    for (const auto& c : cases) {
        uint64_t t0 = kit.NowMs();
        platform::Sleep(c.ms);
        EXPECT_EQ(kit.NowMs() - t0, c.advance) << c.ms;
    }
    // The cases add up to 600,012 ms, so from 1,000 the clock now stands at 601,012, far below the
    // 32-bit wrap. The nanosecond count is expected to be the millisecond tick scaled up, with no
    // finer part.
    EXPECT_EQ(platform::GetTickCount(), static_cast<uint32_t>(kit.NowMs()));
    EXPECT_EQ(GetTickCountNs(), static_cast<uint64_t>(platform::GetTickCount()) * 1000000ull);
}

TEST(SimKitTest, StartHandshakeCostsNoVirtualTime) {
    SimKit kit;
    KitScope scope(&kit);
    struct Body : GinThread<char> {
        std::atomic<uint64_t> enteredAt{~0ull};
        SimKit* kit = nullptr;
        ~Body() override { Stop(); }
        void Run() override {
            enteredAt = kit->NowMs();
            while (!IsStopRequested()) platform::Sleep(1);
        }
    } body;
    body.kit = &kit;
    ASSERT_TRUE(body.Start());
    // The thread registered before it existed and ran first: Start's 10 ms
    // poll never had to wait.
    EXPECT_EQ(kit.NowMs(), 0u);
    EXPECT_EQ(body.enteredAt.load(), 0u);
    EXPECT_EQ(body.State(), 1);
    platform::Sleep(100);
    body.Stop();
    EXPECT_FALSE(body.IsAlive());
    // Stop's 1 ms polls end right after the body saw the flag.
    EXPECT_LE(kit.NowMs(), 103u);
}

// A timed wait ends when another thread releases the event or when its
// time runs out, on virtual time, whichever comes first.
TEST(SimKitTest, TimedWaitEndsAtTheReleaseOrAtItsLimit) {
    struct Case {
        uint32_t waitMs;
        int releaseAtMs;  // -1: nobody releases
        bool got;
        uint64_t endsAt;
    };
    // A release at 20 ends a 50 ms wait at 20; one at 80 is too late, so the wait fails at 50. A
    // wait of 0 only looks and costs no time, and an endless one ends at the release.
    const Case cases[] = {
        {50, 20, true, 20},
        {50, -1, false, 50},
        {50, 80, false, 50},
        {0, -1, false, 0},
        {platform::kInfinite, 30, true, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waitMs);
        SimKit kit;
        KitScope scope(&kit);
        // Declared before the releaser, so the event outlives the thread that releases it.
        std::unique_ptr<platform::KitSemaphore> ev = kit.NewSemaphore(false);
        struct Releaser : GinThread<char> {
            platform::KitSemaphore* ev = nullptr;
            int at = -1;
            ~Releaser() override { Stop(); }
            void Run() override {
                if (at < 0) return;
                platform::Sleep(static_cast<uint32_t>(at));
                ev->Release();
            }
        } r;
        r.ev = ev.get();
        r.at = c.releaseAtMs;
        ASSERT_TRUE(r.Start());
        EXPECT_EQ(ev->AcquireFor(c.waitMs), c.got);
        EXPECT_EQ(kit.NowMs(), c.endsAt);
        // Has to wait for the releaser's end: in the case with 80 the time is now 50 and the
        // release still 30 ms away, and the check below needs it done.
        r.Stop();
        // A release that came after the time ran out is kept for the next wait.
        if (!c.got && c.releaseAtMs >= 0) EXPECT_TRUE(ev->AcquireFor(0));
    }
}

TEST(SimKitTest, LockReleasedByAnotherThreadWakesWaitersInOrder) {
    SimKit kit;
    KitScope scope(&kit);
    Log log{&kit, {}};
    GinMutex m("m");
    // Held before the waiters start, so both must queue; w1 starts first and so stands first.
    m.Lock();  // taken by the main thread
    struct Waiter : GinThread<int> {
        GinMutex* m;
        Log* log;
        const char* name;
        ~Waiter() override { Stop(); }
        void Run() override {
            m->Lock();
            log->Add(name, "got");
            platform::Sleep(5);
            m->Unlock();
        }
    };
    Waiter w1, w2;
    w1.m = w2.m = &m;
    w1.log = w2.log = &log;
    w1.name = "w1";
    w2.name = "w2";
    ASSERT_TRUE(w1.Start());
    ASSERT_TRUE(w2.Start());
    struct Releaser : GinThread<char> {
        GinMutex* m;
        ~Releaser() override { Stop(); }
        void Run() override {
            platform::Sleep(20);
            // At 20 the lock goes to w1, which holds it for 5 ms, so w2 gets it at 25. The
            // expected log lines rest on these numbers.
            m->Unlock();  // not the thread that locked it
        }
    } r;
    r.m = &m;
    ASSERT_TRUE(r.Start());
    while (w1.IsAlive() || w2.IsAlive() || r.IsAlive()) platform::Sleep(1);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "20 w1 got 0");
    EXPECT_EQ(log.lines[1], "25 w2 got 0");
}

TEST(SimKitTest, TimedStopOfCMyThreadWaitsOnVirtualTime) {
    SimKit kit;
    KitScope scope(&kit);
    struct Lingering : CMyThread {
        std::atomic<bool> finished{false};
        uint32_t Run() override {
            while (IsRunning()) platform::Sleep(1);
            platform::Sleep(80);  // ignores the stop for a while
            finished = true;
            return 0;
        }
    } w;
    ASSERT_TRUE(w.Start());
    platform::Sleep(10);
    testing::internal::CaptureStderr();
    // The limit of 10 ms runs out while Run still has its 80 ms sleep to do, so the warning is
    // expected, yet Stop must return only after Run has finished. Hence 10 + 80 = 90 ms in all,
    // with up to 2 ms more for the polls.
    w.Stop(10);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(w.finished.load());
    EXPECT_NE(err.find("someone thread death waiting"), std::string::npos);
    EXPECT_GE(kit.NowMs(), 90u);
    EXPECT_LE(kit.NowMs(), 92u);
}

TEST(SimKitTest, TickWrapsLikeTheRealOne) {
    // Six milliseconds before the 32-bit tick wraps: 10 ms later the tick reads 4, while the
    // 64-bit time goes on to 0x100000004.
    SimKit kit(0xFFFFFFFFull - 5);
    kit.SetTimeLimitMs(60000);
    KitScope scope(&kit);
    EXPECT_EQ(platform::GetTickCount(), 0xFFFFFFFAu);
    // A deadline across the wrap still waits the whole time.
    struct Sleeper : CMyThread {
        SimKit* kit;
        std::atomic<uint64_t> slept{0};
        uint32_t Run() override {
            uint64_t t0 = kit->NowMs();
            // The sleep starts at tick 0xFFFFFFFA, so a 32-bit deadline 200 ms on is 194, below
            // the start; comparing the two plainly would end it at once. The time slept is
            // measured on the 64-bit clock, which doesn't wrap here.
            SleepWhileRunning(200);
            slept = kit->NowMs() - t0;
            return 0;
        }
    } s;
    s.kit = &kit;
    ASSERT_TRUE(s.Start());
    platform::Sleep(10);
    EXPECT_EQ(platform::GetTickCount(), 4u);
    EXPECT_EQ(kit.NowMs(), 0x100000004ull);
    platform::Sleep(300);
    s.Stop(1000);
    EXPECT_GE(s.slept.load(), 200u);
    EXPECT_LE(s.slept.load(), 210u);
}

// Ten minutes of a frame loop: a reader fills a queue at 30 frames per
// second with 1 ms polls, a presenter takes them when due.
TEST(SimKitTest, TenMinutesOfFramesRunOnVirtualTime) {
    SimKit kit;
    KitScope scope(&kit);
    GinMutex qlock("queue");
    std::deque<int> queue;
    std::atomic<int> presented{0};
    std::atomic<int> late{0};
    constexpr int kFrames = 30 * 600;
    struct Reader : GinThread<char> {
        GinMutex* l;
        std::deque<int>* q;
        ~Reader() override { Stop(); }
        void Run() override {
            int n = 0;
            while (!IsStopRequested() && n < kFrames) {
                l->Lock();
                // At most 30 frames, one second's worth, wait in the queue. The reader sleeps only
                // when it is full, and after giving up the lock, so the presenter can take frames
                // meanwhile.
                bool room = q->size() < 30;
                if (room) q->push_back(n++);
                l->Unlock();
                if (!room) platform::Sleep(1);
            }
        }
    } reader;
    reader.l = &qlock;
    reader.q = &queue;
    // Real time is only printed, not checked, since it depends on the machine.
    auto wall0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(reader.Start());
    uint64_t base = kit.NowMs();
    for (int expect = 0; expect < kFrames;) {
        qlock.Lock();
        int f = -1;
        if (!queue.empty()) {
            f = queue.front();
            queue.pop_front();
        }
        qlock.Unlock();
        if (f < 0) {
            // Moves virtual time by 1 ms and lets the reader run; spinning without it would leave
            // the clock standing.
            platform::Sleep(0);
            continue;
        }
        EXPECT_EQ(f, expect);
        // Worked out from the frame number, multiplying first: frames 1, 2 and 3 are due at 33, 66
        // and 100 ms, so rounding doesn't add up. The last one, 17,999, is due at 599,966, the
        // lower bound checked at the end.
        uint64_t due = base + static_cast<uint64_t>(f) * 1000 / 30;
        uint64_t now = kit.NowMs();
        if (now < due) platform::Sleep(static_cast<uint32_t>(due - now));
        if (kit.NowMs() > due + 1) late++;
        presented++;
        expect++;
    }
    reader.Stop();
    auto wall = std::chrono::steady_clock::now() - wall0;
    EXPECT_EQ(presented.load(), kFrames);
    EXPECT_EQ(late.load(), 0);
    EXPECT_GE(kit.NowMs(), 599966u);
    EXPECT_LE(kit.NowMs(), 600000u);
    std::printf("10 min of virtual frames: %lld ms wall, %llu switches\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(wall).count()),
                static_cast<unsigned long long>(kit.Switches()));
}

TEST(SimKitDeathTest, DeadlockIsReportedNotHung) {
    // This style starts the test binary anew for the child process, instead of going on from a
    // fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SimKit kit;
            KitScope scope(&kit);
            GinMutex a("a");
            a.Lock();
            a.Lock();  // not re-entrant: nothing can ever release it
        },
        "deadlock");
}

TEST(SimKitDeathTest, RunawayTimeIsStopped) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The loop has no exit of its own, so the only way out is the kit ending the process once
    // 1,000 ms of virtual time are used up, after about 100 sleeps.
    EXPECT_DEATH(
        {
            SimKit kit;
            KitScope scope(&kit);
            kit.SetTimeLimitMs(1000);
            for (;;) platform::Sleep(10);
        },
        "time limit");
}

}  // namespace
