// The frame pacing timer on the simulated kit's virtual clock: paced waits,
// work between frames, the late call that returns at once without catching
// up, the 2 ms threshold, a rate change that ends a wait, and the tick wrap.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "sdk/FpsCtrl.h"
#include "platform/kit.h"
#include "platform/kit_sim.h"

namespace {

using platform::SimKit;

struct KitScope {
    explicit KitScope(platform::KitBackend* k) { platform::SetKit(k); }
    ~KitScope() { platform::SetKit(nullptr); }
};

TEST(FpsCtrl, PeriodFollowsTheRate) {
    CFpsCtrl f(25);
    EXPECT_DOUBLE_EQ(40.0, f.Period());
    EXPECT_DOUBLE_EQ(0.0, f.DueTime());
    EXPECT_NEAR(30.0, f.SetRate(30), 1e-9);
    EXPECT_NEAR(1000.0 / 30, f.Period(), 1e-12);
}

// Each row: start tick, the work done before each wait, the period given,
// and the virtual times (relative to the start) at which each wait returns.
struct PaceCase {
    const char* what;
    uint64_t startMs;
    std::vector<uint32_t> workMs;
    double periodMs;
    std::vector<uint64_t> returnsAt;
};

TEST(FpsCtrl, WaitsPaceFramesOnTheVirtualClock) {
    const uint64_t nearWrap = (uint64_t{1} << 32) - 100;
    std::vector<PaceCase> cases = {
        {"no work", 1000, {0, 0, 0, 0}, 40, {40, 80, 120, 160}},
        {"work shorter than the period", 1000, {0, 15, 30, 5}, 40, {40, 80, 120, 160}},
        // The first wait counts from its own tick; then 1 ms is left, below
        // the 2 ms threshold: no wait at all.
        {"less than 2 ms left", 1000, {39, 39}, 40, {79, 118}},
        // A long stall: the due time stays where it was, so the frames that
        // are late follow at once until the schedule is met again.
        {"late frames are not caught up", 1000, {0, 150, 0, 0, 0}, 40, {40, 190, 190, 190, 200}},
        {"across the 32-bit tick wrap", nearWrap, {0, 10, 0, 0}, 33.5, {33, 67, 100, 134}},
    };
    for (const PaceCase& c : cases) {
        SimKit kit(c.startMs);
        KitScope scope(&kit);
        CFpsCtrl f(1000.0 / c.periodMs);
        std::vector<uint64_t> got;
        for (uint32_t w : c.workMs) {
            if (w) platform::Sleep(w);
            f.Wait(c.periodMs);
            got.push_back(kit.NowMs() - c.startMs);
        }
        EXPECT_EQ(c.returnsAt, got) << c.what;
    }
}

TEST(FpsCtrl, DueTimeStartsAtTheFirstWait) {
    SimKit kit(5000);
    KitScope scope(&kit);
    CFpsCtrl f(20);
    platform::Sleep(7);
    f.Wait(50);
    EXPECT_DOUBLE_EQ(5057.0, f.DueTime());
    EXPECT_EQ(5057u, kit.NowMs());
}

TEST(FpsCtrl, SetRateDuringAWaitEndsItEarly) {
    SimKit kit(100);
    KitScope scope(&kit);
    CFpsCtrl f(1);
    std::atomic<uint64_t> returnedAt{0};
    {
        auto waiter = platform::Kit().StartThread([&] {
            f.Wait(1000);
            returnedAt = kit.NowMs();
        });
        ASSERT_NE(nullptr, waiter);
        platform::Sleep(250);
        EXPECT_EQ(0u, returnedAt.load());
        EXPECT_NEAR(50.0, f.SetRate(50), 1e-9);
        EXPECT_TRUE(waiter->WaitFor(platform::kInfinite));
    }
    // Woken within a step of the kit's sleep, not at the 1000 ms due time.
    EXPECT_GE(returnedAt.load(), 350u);
    EXPECT_LE(returnedAt.load(), 352u);
    EXPECT_DOUBLE_EQ(20.0, f.Period());

    // The event is used up by that wait: the next one runs its full time.
    f.Wait(100);
    EXPECT_EQ(100u + 1000 + 100, kit.NowMs());
}

TEST(FpsCtrl, ARateChangeWithNoWaiterShortensTheNextWait) {
    SimKit kit(0);
    KitScope scope(&kit);
    CFpsCtrl f(10);
    f.SetRate(20);
    platform::Sleep(1);
    f.Wait(50);  // the event is still set: an auto-reset event stays so
    EXPECT_EQ(1u, kit.NowMs());
    f.Wait(50);
    EXPECT_EQ(101u, kit.NowMs());
}

}  // namespace
