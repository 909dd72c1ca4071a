// Recordings shorter than the opener's head start, on the virtual clock
// with a sound card model: the next recording must be open before the
// current one ends, whatever its length and however long an open takes,
// so that the sound goes on across every switch.
#include <gtest/gtest.h>

#include <cstdio>

#include "player/play_harness.h"

namespace {

using namespace simtest;

TEST(ShortRecordings, NoSilenceAtTheSwitches) {
    struct Case {
        uint32_t frames;  // at 30 fps
        uint32_t openCostMs;
    };
    const Case cases[] = {{30, 0}, {30, 150}, {30, 350}, {60, 350}, {20, 100}, {10, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, opens of " << c.openCostMs << " ms");
        World w(0, true);
        SimRecording r;
        r.frames = c.frames;
        r.audio = true;
        r.openCostMs = c.openCostMs;
        w.AddRecordings(5, r);
        ASSERT_EQ(w.player->SelectFile(0), 0);
        ASSERT_EQ(w.player->Play(), 0);
        // Every 5 ms of the play clock until the end: is something of a
        // recording heard? From the first sound on, nothing may be silent.
        int64_t first = -1, last = -1, silent = 0, worst = 0, run = 0;
        const uint64_t until = w.Now() + 60000;
        while (!w.player->Ended() && w.Now() < until) {
            platform::Sleep(5);
            const int64_t t = int64_t(w.Now());
            int64_t media = 0;
            int32_t tag = 0;
            const bool heard = w.simAudio.HeardAt(PlayClockNs(), &media, &tag);
            if (heard && first < 0) first = t;
            if (first < 0) continue;
            if (heard) {
                last = t;
                silent += run;
                run = 0;
            } else {
                run += 5;
                worst = std::max(worst, run);
            }
        }
        ASSERT_TRUE(w.player->Ended());
        std::printf("%u frames, opens of %u ms: %lld ms heard, %lld ms silent between, longest %lld ms\n", c.frames,
                    c.openCostMs, static_cast<long long>(last - first), static_cast<long long>(silent),
                    static_cast<long long>(worst));
        EXPECT_GE(last - first, int64_t(5 * c.frames * 1000 / 30) - 400);
        EXPECT_LE(silent, 50);
        EXPECT_EQ(w.lib.violations.load(), 0);
    }
}

}  // namespace
