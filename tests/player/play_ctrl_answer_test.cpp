// How soon the player answers a stop, a pause or a new selection while it
// plays, on the virtual clock: the presenter's paced sleeps and the next-file
// opener's head start end when a stop is asked, instead of running out their
// slice first. Each case stops at several moments (inside the start's head
// start, during the opener's wait, between frames of steady play).
#include <gtest/gtest.h>

#include <algorithm>

#include "player/play_harness.h"

namespace {

using namespace simtest;

SimRecording Mjpeg(uint32_t seconds) {
    SimRecording r;
    r.codec = MEDIA_VCODEC_MJPEG;
    r.fps = 30;
    r.frames = seconds * 30;
    return r;
}

TEST(PlayCtrlAnswerTest, StopPauseAndSelectAnswerAtOnceWhilePlaying) {
    enum class Act { Stop, Pause, Select };
    struct Case {
        const char* name;
        Act act;
    };
    const Case cases[] = {{"stop", Act::Stop}, {"pause", Act::Pause}, {"select another", Act::Select}};
    // After Play: in the start's 200 ms head start, in the opener's 500 ms
    // wait, and in steady play (the opener done) between frames.
    const uint32_t moments[] = {61, 87, 113, 139, 266, 291, 317, 1009, 1021, 1033};
    for (const Case& c : cases) {
        for (uint32_t at : moments) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << at << " ms");
            World w;
            w.AddRecordings(3, Mjpeg(20));
            ASSERT_EQ(w.player->SelectFile(0), 0);
            ASSERT_EQ(w.player->Play(), 0);
            platform::Sleep(at);
            ASSERT_TRUE(w.player->AnyThreadAlive());
            const size_t shownBefore = w.player->shown.size();
            const uint64_t t0 = w.kit.NowMs();
            switch (c.act) {
                case Act::Stop: EXPECT_EQ(w.player->Stop(), 0); break;
                case Act::Pause: EXPECT_EQ(w.player->Pause(), 0); break;
                case Act::Select: EXPECT_EQ(w.player->SelectFile(2), 0); break;
            }
            const uint64_t took = w.kit.NowMs() - t0;
            // The threads' joins poll every millisecond; a wait that ran out
            // its 50 ms slice first took up to 50.
            EXPECT_LE(took, 12u);
            EXPECT_FALSE(w.player->AnyThreadAlive());
            EXPECT_EQ(w.lib.violations.load(), 0);
            if (c.act == Act::Select) {
                // The new selection's first frame is shown still.
                ASSERT_GT(w.player->shown.size(), shownBefore);
                EXPECT_EQ(w.player->shown.back().list, 2);
                EXPECT_EQ(w.player->shown.back().frame, 0u);
                EXPECT_FALSE(w.player->shown.back().playing);
            }
        }
    }
}

// The caller of a stop waits until it is done, and the pane paints on the
// caller's thread: of the pictures a stop while playing presents (the frame
// whose wait it ended, then the recording's first, second and first frame
// again) only the last can be seen, so the others are passed with their
// messages and not drawn, and the last waits for the pane's next paint (a
// select that follows at once replaces it). The end of play, whose
// pictures can be seen, draws every one; a stop from pause draws the first
// frame alone.
TEST(PlayCtrlAnswerTest, AStopWhilePlayingDrawsOnlyItsLastPicture) {
    enum class Way { StopPlaying, StopPaused, End };
    struct Case {
        const char* name;
        Way way;
        uint32_t at;
    };
    const Case cases[] = {{"stop in the head start", Way::StopPlaying, 87},  {"stop in steady play", Way::StopPlaying, 1009},
                          {"stop in steady play", Way::StopPlaying, 1021}, {"stop in steady play", Way::StopPlaying, 1033},
                          {"stop from pause", Way::StopPaused, 1021},      {"end of play", Way::End, 0}};
    int cutWaits = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " at " << c.at << " ms");
        World w;
        w.AddRecordings(1, Mjpeg(c.way == Way::End ? 2 : 20));
        ASSERT_EQ(w.player->SelectFile(0), 0);
        size_t from = w.player->shown.size();
        ASSERT_EQ(w.player->Play(), 0);
        if (c.way == Way::End) {
            ASSERT_TRUE(w.RunUntilEnd(10000));
            for (size_t i = 0; i < w.player->shown.size(); ++i)
                if (w.player->shown[i].playing) from = i + 1;
        } else {
            platform::Sleep(c.at);
            if (c.way == Way::StopPaused) {
                ASSERT_EQ(w.player->Pause(), 0);
                from = w.player->shown.size();
            } else {
                for (size_t i = 0; i < w.player->shown.size(); ++i)
                    if (w.player->shown[i].playing) from = i + 1;
            }
            EXPECT_EQ(w.player->Stop(), 0);
        }
        std::vector<Shown> stop(w.player->shown.begin() + static_cast<std::ptrdiff_t>(from), w.player->shown.end());
        ASSERT_GE(stop.size(), 1u);
        std::vector<uint32_t> frames;
        for (const Shown& x : stop) frames.push_back(x.frame);
        EXPECT_TRUE(std::all_of(stop.begin(), stop.end(), [](const Shown& x) { return x.stampOk; }));
        if (c.way == Way::StopPaused) {
            // The first frame, drawn, and nothing after it.
            EXPECT_EQ(frames, (std::vector<uint32_t>{0}));
            EXPECT_FALSE(stop[0].passed || stop[0].deferred);
            continue;
        }
        ASSERT_GE(frames.size(), 3u);
        EXPECT_EQ(std::vector<uint32_t>(frames.end() - 3, frames.end()), (std::vector<uint32_t>{0, 1, 0}));
        EXPECT_FALSE(stop.back().passed);
        EXPECT_EQ(stop.back().deferred, c.way == Way::StopPlaying);
        for (size_t i = 0; i + 1 < stop.size(); ++i) {
            EXPECT_EQ(stop[i].passed, c.way == Way::StopPlaying) << i;
            EXPECT_FALSE(stop[i].deferred) << i;
        }
        if (c.way == Way::StopPlaying) {
            // At most the start's first frame and the frame after it.
            EXPECT_LE(stop.size(), 5u);
            if (stop.size() > 3) cutWaits++;
        }
    }
    // The presenter spends most of its time in its paced waits: a stop there
    // passes the frame it was waiting for too.
    EXPECT_GE(cutWaits, 1);
}

// A wake-up left over from a stop that came while the presenter was not
// waiting does not cut the next play's waits short: after each pause, the
// new play keeps its 200 ms head start before its first frame and then
// shows the recording at its own pace.
TEST(PlayCtrlAnswerTest, ALeftOverWakeUpKeepsTheWaits) {
    World w;
    w.AddRecordings(1, Mjpeg(60));
    ASSERT_EQ(w.player->SelectFile(0), 0);
    for (uint32_t round = 0; round < 8; ++round) {
        SCOPED_TRACE(testing::Message() << "play " << round);
        const size_t from = w.player->shown.size();
        const int64_t t0 = static_cast<int64_t>(w.Now());
        ASSERT_EQ(w.player->Play(), 0);
        platform::Sleep(1500 + round * 7);
        ASSERT_EQ(w.player->Pause(), 0);
        std::vector<Shown> run;
        for (size_t i = from; i < w.player->shown.size(); ++i)
            if (w.player->shown[i].playing) run.push_back(w.player->shown[i]);
        ASSERT_FALSE(run.empty());
        EXPECT_GE(run.front().tMs - t0, 200);
        // One second of steady play: 30 frames.
        const auto in = std::count_if(run.begin(), run.end(),
                                      [&](const Shown& x) { return x.tMs >= t0 + 400 && x.tMs < t0 + 1400; });
        EXPECT_GE(in, 29);
        EXPECT_LE(in, 31);
    }
}

}  // namespace
