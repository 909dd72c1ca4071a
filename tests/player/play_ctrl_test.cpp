// The play-list player on the virtual clock: pacing at every speed, sound as
// the master clock, seamless switches, skips, repeat, seek, pause, stop, the
// clock wrap and damaged recordings. Every run is reproducible.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "play_harness.h"

namespace {

using namespace simtest;

SimRecording Mjpeg(uint32_t seconds, bool audio = false) {
    SimRecording r;
    r.codec = MEDIA_VCODEC_MJPEG;
    r.fps = 30;
    r.frames = seconds * 30;
    r.audio = audio;
    return r;
}

SimRecording H264(uint32_t seconds, uint32_t gop, bool audio = false) {
    SimRecording r = Mjpeg(seconds, audio);
    r.codec = MEDIA_VCODEC_H264;
    r.gop = gop;
    return r;
}

std::vector<Shown> Playing(const TestPlayer& p) {
    std::vector<Shown> v;
    for (auto& s : p.shown)
        if (s.playing) v.push_back(s);
    return v;
}

int SeeksWhilePlaying(const TestPlayer& p, int64_t afterMs = 0) {
    int n = 0;
    bool end = false;
    for (auto& x : p.notes) {
        if (x.code == PLAY_NOTIFY_END || x.code == PLAY_NOTIFY_STOPPED || x.code == PLAY_NOTIFY_PAUSED) end = true;
        if (x.code == PLAY_NOTIFY_SEEK && !end && x.tMs >= afterMs) n++;
    }
    return n;
}

// 1: all nine speeds, clock-paced, no sound device.
TEST(PlayCtrlTest, PacesEverySpeed) {
    for (int s = 0; s < 9; ++s) {
        SCOPED_TRACE(testing::Message() << "speed " << s);
        World w;
        w.AddRecordings(1, Mjpeg(20));
        ASSERT_EQ(w.player->SelectFile(0), 0);
        w.player->SetSpeed(s);
        uint64_t t0 = w.Now();
        ASSERT_EQ(w.player->Play(), 0);
        ASSERT_TRUE(w.RunUntilEnd(200000));
        auto shown = Playing(*w.player);
        ASSERT_FALSE(shown.empty());
        double f = playrules::Factor(s);
        int64_t endAt = 0;
        for (auto& n : w.player->notes)
            if (n.code == PLAY_NOTIFY_END) endAt = n.tMs;
        double expected = 200 + 20000 * f;
        double period = 1000.0 / 30 * f;
        // Frames show about one scaled period early (the presenter sleeps half of
        // each wait) and playing starts after the frame shown at selection.
        EXPECT_NEAR(static_cast<double>(endAt - static_cast<int64_t>(t0)), expected, 4 * period + 20);
        // Frames shown per second after the first second, against min(30, 30 / f).
        int64_t from = shown.front().tMs + 1000, to = shown.back().tMs;
        int inWindow = 0;
        for (auto& x : shown)
            if (x.tMs >= from && x.tMs <= to) inWindow++;
        double rate = inWindow * 1000.0 / static_cast<double>(to - from);
        // Every frame is in time (nothing costs time here), so all that were
        // read are shown: 30 / f while the read-ahead holds the frames read
        // before the extra skip of the fast speeds began, down to 30 after it.
        double all = 30.0 / f, thinned = std::min(30.0, 30.0 / f);
        EXPECT_GE(rate, thinned * 0.9) << "rate " << rate;
        EXPECT_LE(rate, all * 1.1) << "rate " << rate;
        for (size_t i = 1; i < shown.size(); ++i) ASSERT_GT(shown[i].frame, shown[i - 1].frame) << i;
        for (auto& x : shown) EXPECT_TRUE(x.stampOk);
        EXPECT_EQ(w.player->Count(PLAY_NOTIFY_END), 1);
        EXPECT_EQ(w.player->GetPlayState(), PLAY_STATE_PAUSED);
        EXPECT_EQ(w.player->shown.back().frame, 0u);  // paused at the first frame
        EXPECT_FALSE(w.player->AnyThreadAlive());
        EXPECT_EQ(w.lib.violations.load(), 0);
        if (s != 4) {
            EXPECT_EQ(w.player->offersAtOtherSpeeds, 0);
        }
    }
}

// 2 and 3: sound as the master clock, with the sound card's clock exact or
// skewed by half a percent, over ten minutes.
TEST(PlayCtrlTest, SoundKeepsPicturesInStep) {
    struct Case {
        int32_t skewPpm;
        uint32_t seconds;
        int64_t maxDriftMs;
    };
    // Pictures show about one frame period early (the presenter sleeps half of
    // each wait) and the cursor moves in 10 ms steps: one period plus 11 ms.
    const Case cases[] = {{0, 20, 33 + 11}, {5000, 600, 300}, {-5000, 600, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "skew " << c.skewPpm);
        World w(0, true);
        w.simAudio.SetSkewPpm(c.skewPpm);
        w.AddRecordings(1, Mjpeg(c.seconds, true));
        ASSERT_EQ(w.player->SelectFile(0), 0);
        ASSERT_EQ(w.player->Play(), 0);
        ASSERT_TRUE(w.RunUntilEnd(c.seconds * 1000ull + 60000));
        auto shown = Playing(*w.player);
        int64_t worst = 0;
        int measured = 0;
        for (auto& x : shown) {
            if (x.tMs < shown.front().tMs + 1000 || !x.hasDrift) continue;
            worst = std::max<int64_t>(worst, std::llabs(x.driftMs));
            measured++;
        }
        EXPECT_GT(measured, static_cast<int>(c.seconds) * 25);
        EXPECT_LE(worst, c.maxDriftMs);
        EXPECT_EQ(SeeksWhilePlaying(*w.player), 0);
        EXPECT_EQ(w.simAudio.underruns, 0);
        std::printf("skew %d ppm: worst drift %lld ms over %d frames\n", c.skewPpm, static_cast<long long>(worst),
                    measured);
    }
}

}  // namespace
