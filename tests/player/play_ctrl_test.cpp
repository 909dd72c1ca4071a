// The play-list player on the virtual clock: pacing at every speed, sound as
// the master clock, seamless switches, skips, repeat, seek, pause, stop, the
// clock wrap and damaged recordings. Every run is reproducible.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/pages.h"
#include "player/play_harness.h"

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
        auto shown = ShownWhilePlaying(*w.player);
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
        auto shown = ShownWhilePlaying(*w.player);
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


// 4: the sound card stalls for half a second: one resync seek, playback goes on.
TEST(PlayCtrlTest, SoundStallResyncsOnce) {
    World w(0, true);
    w.AddRecordings(1, Mjpeg(20, true));
    ASSERT_EQ(w.player->SelectFile(0), 0);
    int64_t t0 = static_cast<int64_t>(w.Now());
    w.simAudio.AddStall(t0 + 5000, 500);
    ASSERT_EQ(w.player->Play(), 0);
    ASSERT_TRUE(w.RunUntilEnd(60000));
    EXPECT_EQ(SeeksWhilePlaying(*w.player), 1);
    auto shown = ShownWhilePlaying(*w.player);
    EXPECT_GT(shown.back().frame, 550u);
    EXPECT_EQ(w.lib.violations.load(), 0);
}

// 5: sound only at normal speed; leaving it stops the sound, coming back
// restarts the reader at the frame shown.
TEST(PlayCtrlTest, SoundOnlyAtNormalSpeed) {
    World w(0, true);
    w.AddRecordings(1, Mjpeg(60, true));
    ASSERT_EQ(w.player->SelectFile(0), 0);
    ASSERT_EQ(w.player->Play(), 0);
    platform::Sleep(3000);
    int stopsBefore = w.simAudio.stops;
    w.player->SetSpeed(3);
    platform::Sleep(3000);
    EXPECT_GT(w.simAudio.stops, stopsBefore);
    w.player->SetSpeed(5);
    platform::Sleep(3000);
    int withDataBefore = w.simAudio.withData;
    size_t shownBefore = w.player->shown.size();
    uint32_t lastShown = w.player->shown.back().frame;
    w.player->SetSpeed(4);
    platform::Sleep(3000);
    EXPECT_EQ(w.player->offersAtOtherSpeeds, 0);
    EXPECT_GT(w.simAudio.withData, withDataBefore);  // heard again at normal speed
    // Back at 4: reading restarted near the frame shown (the seek lands on a whole second).
    ASSERT_GT(w.player->shown.size(), shownBefore);
    uint32_t firstAfter = w.player->shown[shownBefore].frame;
    EXPECT_LE(firstAfter, lastShown + 2);
    EXPECT_GE(firstAfter + 31, lastShown);
    EXPECT_EQ(w.player->Count(PLAY_NOTIFY_SPEED), 3);
    w.player->Pause();
    EXPECT_EQ(w.lib.violations.load(), 0);
}

// 6: H.264 with a slow presenter: only runs of non-key frames right before
// a key frame are dropped; frame 0 and every key frame are shown.
TEST(PlayCtrlTest, H264DropsOnlyNonKeyRuns) {
    World w;
    w.AddRecordings(1, H264(20, 15));
    w.player->costMs = 50;
    ASSERT_EQ(w.player->SelectFile(0), 0);
    ASSERT_EQ(w.player->Play(), 0);
    ASSERT_TRUE(w.RunUntilEnd(60000));
    auto shown = ShownWhilePlaying(*w.player);
    std::vector<bool> seen(600, false);
    for (auto& x : shown) seen[x.frame] = true;
    for (uint32_t k = 15; k < 600; k += 15) EXPECT_TRUE(seen[k]) << "key frame " << k;
    // Every gap ends right before a key frame.
    for (size_t i = 1; i < shown.size(); ++i) {
        uint32_t a = shown[i - 1].frame, b = shown[i].frame;
        ASSERT_GT(b, a);
        if (b > a + 1) EXPECT_EQ(b % 15, 0u) << "gap " << a << ".." << b;
    }
    int64_t span = shown.back().tMs - shown.front().tMs;
    double rate = (shown.size() - 1) * 1000.0 / static_cast<double>(span);
    EXPECT_NEAR(rate, 20.0, 2.0);
}

// 7: MJPEG with a slow presenter: at normal speed the presenter drops at
// most two per frame shown; the reader skips the rest it is asked to.
TEST(PlayCtrlTest, MjpegLateDropsAreBounded) {
    World w;
    w.AddRecordings(1, Mjpeg(20));
    w.player->costMs = 50;
    ASSERT_EQ(w.player->SelectFile(0), 0);
    ASSERT_EQ(w.player->Play(), 0);
    ASSERT_TRUE(w.RunUntilEnd(60000));
    auto shown = ShownWhilePlaying(*w.player);
    int64_t span = shown.back().tMs - shown.front().tMs;
    double rate = (shown.size() - 1) * 1000.0 / static_cast<double>(span);
    EXPECT_NEAR(rate, 20.0, 2.0);
    // The picture keeps pace with the clock: the last frame is near the end.
    EXPECT_GT(shown.back().frame, 580u);
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i].frame, shown[i - 1].frame);
}

// 8: three recordings play as one: the next one's first frame follows the
// last frame of the previous within a frame period, in the notification
// order of a switch, with no sound gap.
TEST(PlayCtrlTest, SeamlessSwitch) {
    World w(0, true);
    w.AddRecordings(3, Mjpeg(5, true));
    ASSERT_EQ(w.player->SelectFile(0), 0);
    ASSERT_EQ(w.player->Play(), 0);
    ASSERT_TRUE(w.RunUntilEnd(60000));
    auto shown = ShownWhilePlaying(*w.player);
    int switches = 0;
    for (size_t i = 1; i < shown.size(); ++i) {
        if (shown[i].list == shown[i - 1].list) continue;
        switches++;
        EXPECT_EQ(shown[i].list, shown[i - 1].list + 1);
        EXPECT_EQ(shown[i].frame, 0u);
        EXPECT_GE(shown[i - 1].frame, 148u);
        EXPECT_LE(shown[i].tMs - shown[i - 1].tMs, 34) << "gap at switch " << switches;
    }
    EXPECT_EQ(switches, 2);
    // Switch order: before-switch, closed, opened, frame count, index.
    auto codes = w.player->Codes();
    std::vector<int32_t> order = {PLAY_NOTIFY_BEFORE_SWITCH, PLAY_NOTIFY_CLOSED, PLAY_NOTIFY_OPENED,
                                  PLAY_NOTIFY_FRAME_COUNT, PLAY_NOTIFY_INDEX};
    int found = 0;
    for (size_t i = 0; i + order.size() <= codes.size(); ++i)
        if (std::equal(order.begin(), order.end(), codes.begin() + static_cast<long>(i))) found++;
    EXPECT_EQ(found, 2);
    std::vector<int64_t> next;
    for (auto& n : w.player->notes)
        if (n.code == PLAY_NOTIFY_INDEX) next.push_back(n.value);
    EXPECT_EQ(next, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(w.simAudio.underruns, 0);
    EXPECT_EQ(SeeksWhilePlaying(*w.player), 0);
    EXPECT_EQ(w.lib.violations.load(), 0);
}

// 9 and 15: a recording that fails to open, and one whose first frame is
// empty, are skipped; the next one plays.
TEST(PlayCtrlTest, UnplayableRecordingsAreSkipped) {
    struct Case {
        const char* name;
        bool openFails, firstEmpty;
    };
    const Case cases[] = {{"open fails", true, false}, {"first frame empty", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.AddRecordings(3, Mjpeg(3));
        auto& bad = w.lib.recordings[RecPath(1)];
        bad.openFails = c.openFails;
        bad.firstFrameEmpty = c.firstEmpty;
        ASSERT_EQ(w.player->SelectFile(0), 0);
        ASSERT_EQ(w.player->Play(), 0);
        ASSERT_TRUE(w.RunUntilEnd(60000));
        auto shown = ShownWhilePlaying(*w.player);
        bool saw2 = false, saw1 = false;
        for (auto& x : shown) {
            saw2 |= x.list == 2;
            saw1 |= x.list == 1;
        }
        EXPECT_TRUE(saw2);
        EXPECT_FALSE(saw1);
        // The skip: frame count 0, then index 1; then index 2 at the switch.
        std::vector<std::pair<int32_t, int64_t>> seq;
        for (auto& n : w.player->notes)
            if (n.code == PLAY_NOTIFY_FRAME_COUNT || n.code == PLAY_NOTIFY_INDEX) seq.push_back({n.code, n.value});
        std::vector<std::pair<int32_t, int64_t>> want = {
            {PLAY_NOTIFY_FRAME_COUNT, 90}, {PLAY_NOTIFY_FRAME_COUNT, 0}, {PLAY_NOTIFY_INDEX, 1},
            {PLAY_NOTIFY_FRAME_COUNT, 90}, {PLAY_NOTIFY_INDEX, 2}};
        EXPECT_EQ(seq, want);
        EXPECT_FALSE(w.player->AnyThreadAlive());
        EXPECT_EQ(w.lib.violations.load(), 0);
    }
}

// 10: a repeat range of one entry plays it again and again.
TEST(PlayCtrlTest, RepeatRangeOfOne) {
    World w;
    w.AddRecordings(3, Mjpeg(2));
    ASSERT_EQ(w.player->SelectFile(1), 0);
    EXPECT_EQ(w.player->SetRepeatRange(1, 1), 1);
    ASSERT_EQ(w.player->Play(), 0);
    platform::Sleep(9000);
    int starts = 0;
    for (auto& x : ShownWhilePlaying(*w.player)) {
        EXPECT_EQ(x.list, 1);
        if (x.frame == 0) starts++;
    }
    EXPECT_GE(starts, 3);
    EXPECT_EQ(w.player->Pause(), 0);
    EXPECT_FALSE(w.player->AnyThreadAlive());
    EXPECT_EQ(w.player->SetRepeatRange(-1, 0), 0);
    EXPECT_EQ(w.player->SetRepeatRange(0, 3), 0);
    EXPECT_EQ(w.lib.violations.load(), 0);
}

// 11: a seek while playing returns the target and is made by the presenter;
// a second one before it is made returns 0.
TEST(PlayCtrlTest, SeekWhilePlaying) {
    World w;
    w.AddRecordings(1, H264(30, 20));
    ASSERT_EQ(w.player->SelectFile(0), 0);
    ASSERT_EQ(w.player->Play(), 0);
    platform::Sleep(2000);
    int64_t at = static_cast<int64_t>(w.Now());
    EXPECT_EQ(w.player->Seek(400), 400);
    EXPECT_EQ(w.player->Seek(100), 0);
    platform::Sleep(2000);
    int64_t landedAt = -1, reached = -1;
    for (auto& n : w.player->notes)
        if (n.code == PLAY_NOTIFY_SEEK && n.tMs >= at) {
            reached = n.value;
            landedAt = n.tMs;
            break;
        }
    // GOP 20 at 30 fps: stepping back from 400 meets key frames 400 (not a
    // whole second) and 380 (the second found).
    EXPECT_EQ(reached, 380);
    const Shown* first = nullptr;
    for (auto& x : w.player->shown)
        if (x.tMs > landedAt && x.playing) {
            first = &x;
            break;
        }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->frame, 380u);
    EXPECT_GE(first->tMs - landedAt, 200);
    // The first packet after the restart anchors the clock: no second seek.
    EXPECT_EQ(SeeksWhilePlaying(*w.player, at), 1);
    w.player->Pause();
}

// 12: nothing is shown while paused; playing resumes where it stopped.
TEST(PlayCtrlTest, PauseAndResume) {
    World w;
    w.AddRecordings(1, Mjpeg(30));
    ASSERT_EQ(w.player->SelectFile(0), 0);
    ASSERT_EQ(w.player->Play(), 0);
    platform::Sleep(3000);
    ASSERT_EQ(w.player->Pause(), 0);
    EXPECT_FALSE(w.player->AnyThreadAlive());
    EXPECT_EQ(w.player->GetPlayState(), PLAY_STATE_PAUSED);
    size_t n = w.player->shown.size();
    uint32_t last = w.player->shown.back().frame;
    platform::Sleep(5000);
    EXPECT_EQ(w.player->shown.size(), n);
    EXPECT_EQ(w.player->Pause(), 1);  // not playing
    ASSERT_EQ(w.player->Play(), 0);
    platform::Sleep(1000);
    ASSERT_GT(w.player->shown.size(), n);
    // MJPEG seeks land on a whole second: resume at most a second back.
    EXPECT_LE(w.player->shown[n].frame, last + 1);
    EXPECT_GE(w.player->shown[n].frame + 30, last);
    EXPECT_EQ(w.player->Stop(), 0);
    EXPECT_EQ(w.player->GetPlayState(), PLAY_STATE_PAUSED);
    EXPECT_EQ(w.player->shown.back().frame, 0u);
}

// 13: the 32-bit tick wraps during playback without a stall.
TEST(PlayCtrlTest, TickWrapDoesNotStall) {
    World w(0x100000000ull - 5000);
    w.AddRecordings(1, Mjpeg(12));
    ASSERT_EQ(w.player->SelectFile(0), 0);
    ASSERT_EQ(w.player->Play(), 0);
    ASSERT_TRUE(w.RunUntilEnd(30000));
    auto shown = ShownWhilePlaying(*w.player);
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_LE(shown[i].tMs - shown[i - 1].tMs, 40) << i;
    EXPECT_GT(shown.back().frame, 350u);
}

// 14: pause and stop answer while the opener waits, and leave no thread.
TEST(PlayCtrlTest, PauseAndStopDuringTheOpenersWait) {
    for (int stop = 0; stop < 2; ++stop) {
        SCOPED_TRACE(stop ? "stop" : "pause");
        World w;
        w.AddRecordings(2, Mjpeg(5));
        ASSERT_EQ(w.player->SelectFile(0), 0);
        ASSERT_EQ(w.player->Play(), 0);
        platform::Sleep(100);  // the opener is in its 500 ms wait
        ASSERT_TRUE(w.player->AnyThreadAlive());
        uint64_t t0 = w.Now();
        EXPECT_EQ(stop ? w.player->Stop() : w.player->Pause(), 0);
        EXPECT_LE(w.Now() - t0, 500u);
        EXPECT_FALSE(w.player->AnyThreadAlive());
        EXPECT_EQ(w.lib.violations.load(), 0);
    }
}

// Control results without a recording, and the open errors.
TEST(PlayCtrlTest, ControlResults) {
    World w;
    EXPECT_EQ(w.player->Play(), 1);
    EXPECT_EQ(w.player->Pause(), 1);
    EXPECT_EQ(w.player->Stop(), 1);
    EXPECT_EQ(w.player->Seek(5), 1);
    EXPECT_EQ(w.player->SelectFile(0), -1);
    SimRecording mpeg4 = Mjpeg(2);
    mpeg4.codec = 0;
    w.lib.recordings[u"/sim/other.mov"] = mpeg4;
    EXPECT_EQ(w.player->OpenFile(u"/sim/other.mov"), -2);
    EXPECT_EQ(w.player->OpenFile(u"/sim/missing.mov"), 1);
    EXPECT_EQ(w.player->GetPlayState(), PLAY_STATE_NONE);
    w.AddRecordings(1, Mjpeg(4));
    EXPECT_EQ(w.player->SelectFile(1), -1);
    ASSERT_EQ(w.player->SelectFile(0), 0);
    // A seek while stopped shows the frame at once and leaves the player paused.
    size_t n = w.player->shown.size();
    EXPECT_EQ(w.player->Seek(70), 60);
    EXPECT_EQ(w.player->shown.size(), n + 1);
    EXPECT_EQ(w.player->shown.back().frame, 60u);
    EXPECT_EQ(w.player->GetPlayState(), PLAY_STATE_PAUSED);
    EXPECT_EQ(w.player->Close(), 0);
    EXPECT_FALSE(w.player->IsOpen());
    EXPECT_EQ(w.player->Play(), 1);
}
// While its rings are full the reader waits for the presenter to take
// something instead of waking every millisecond: wake-ups per second
// of steady playback stay a few per frame shown, and pictures and sound go
// on as before. The last case has the reader sit at the end of the list
// while the presenter drains the rings.
TEST(PlayCtrlTest, FullRingsLetTheReaderSleep) {
    struct Case {
        const char* name;
        SimRecording rec;
        int speed;
        bool sound;
        uint32_t seconds;  // of the recording
    };
    const Case cases[] = {
        {"mjpeg normal", Mjpeg(60), 4, false, 60},
        {"h264 normal with sound", H264(60, 15, true), 4, true, 60},
        {"h264 fastest", H264(120, 15), 8, false, 120},
        {"short h264, reader at the end", H264(14, 15, true), 4, true, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w(0, c.sound);
        w.AddRecordings(1, c.rec);
        ASSERT_EQ(w.player->SelectFile(0), 0);
        w.player->SetSpeed(c.speed);
        ASSERT_EQ(w.player->Play(), 0);
        platform::Sleep(2000);
        const uint64_t s0 = w.kit.Waits();
        const size_t shown0 = w.player->shown.size();
        platform::Sleep(10000);
        const uint64_t wakeups = w.kit.Waits() - s0;
        const size_t shown = w.player->shown.size() - shown0;
        std::printf("%s: %llu wake-ups, %zu frames shown in 10 s\n", c.name, static_cast<unsigned long long>(wakeups),
                    shown);
        const double perSecond = 30.0 / std::min(1.0, playrules::Factor(c.speed)) / (c.speed > 4 ? 2 : 1);
        EXPECT_GE(double(shown), 10 * perSecond * 0.5);
        // A millisecond poll would be about 1,000 a second whatever is shown.
        EXPECT_LE(wakeups, 4 * shown + 10 * 20) << "shown " << shown;
        ASSERT_TRUE(w.RunUntilEnd(400000));
        EXPECT_EQ(w.lib.violations.load(), 0);
    }
}
// The write position walks the whole of each data area before it restarts
// at the start. The pages that hold no record go back to the system as the
// reading goes on, so the resident part of an area stays about what the
// rings hold, not all that was ever written into it, and every frame and
// packet still arrives whole.
TEST(PlayCtrlTest, DataAreasKeepOnlyWhatTheRingsHoldResident) {
    struct Case {
        const char* name;
        int speed;
        uint32_t frameBytes;
        uint32_t seconds;  // of the recording
    };
    const Case cases[] = {
        {"camera-sized frames at normal speed", 4, 50000, 100},
        {"fastest speed", 8, 20000, 300},
    };
    const size_t page = platform::PageBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w(0, true);
        SimRecording rec = H264(c.seconds, 15, true);
        rec.frameBytes = c.frameBytes;
        w.AddRecordings(1, rec);
        TestPlayer& p = *w.player;
        ASSERT_GT(uint64_t(rec.frames) * c.frameBytes, p.VideoAreaSize()) << "the writer must go round";
        ASSERT_EQ(p.SelectFile(0), 0);
        p.SetSpeed(c.speed);
        ASSERT_EQ(p.Play(), 0);
        // What the rings may hold (the pictures no more than the read-ahead's
        // bytes and the frame that reaches them), a part of the area read
        // since the last give-back, and the margin kept free at the end.
        const size_t ahead = std::min(size_t(playrules::VideoRingLimit(c.speed)) * c.frameBytes,
                                      playrules::VideoAheadLimit(c.speed) + c.frameBytes);
        const size_t videoBound = ahead + 2 * playrules::GiveBackStep(p.VideoAreaSize()) + PlayCtrl::kVideoMargin;
        const size_t audioBound = size_t(playrules::AudioRingLimit(c.speed)) * 16000 +
                                  2 * playrules::GiveBackStep(p.AudioAreaSize()) + PlayCtrl::kAudioMargin;
        size_t videoPeak = 0, audioPeak = 0;
        const uint32_t wallMs = uint32_t(c.seconds * 1000 * playrules::Factor(c.speed));
        for (uint32_t t = 0; t + 5000 < wallMs; t += 5000) {
            platform::Sleep(5000);
            videoPeak = std::max(videoPeak, platform::ResidentPages(p.VideoAreaBase(), p.VideoAreaSize()) * page);
            audioPeak = std::max(audioPeak, platform::ResidentPages(p.AudioAreaBase(), p.AudioAreaSize()) * page);
        }
        std::printf("%s: video area resident at most %zu KiB (bound %zu), sound area %zu KiB (bound %zu)\n", c.name,
                    videoPeak / 1024, videoBound / 1024, audioPeak / 1024, audioBound / 1024);
        EXPECT_LE(videoPeak, videoBound);
        EXPECT_LE(audioPeak, audioBound);
        ASSERT_TRUE(w.RunUntilEnd(800000));
        const std::vector<Shown> shown = ShownWhilePlaying(p);
        ASSERT_GT(shown.size(), size_t(rec.frames) / (c.speed > 4 ? 10 : 2));
        for (const Shown& s : shown) ASSERT_TRUE(s.stampOk) << "frame " << s.frame;
        EXPECT_EQ(w.lib.violations.load(), 0);
    }
}

// A card that stalls for a while now and then, for less than the pictures
// read ahead last: at normal speed with the sound as the clock every frame
// is still shown, once and in order, without a resynchronisation, whether
// the frame limit or the byte limit of the read-ahead holds it.
TEST(PlayCtrlTest, ACardsStallsShorterThanTheReadAheadGoUnseen) {
    struct Case {
        const char* name;
        uint32_t frameBytes;
        uint32_t stallEvery, stallMs;
    };
    const Case cases[] = {
        // 12 Mb/s: the byte limit holds the read-ahead to about 4 s.
        {"camera-sized pictures, 1.5 s stalls every 3 s", 50000, 90, 1500},
        // 2 Mb/s: the frame limit holds it to 10 s.
        {"small pictures, 3 s stalls every 6 s", 8000, 180, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w(0, true);
        SimRecording rec = H264(12, 30, true);
        rec.frameBytes = c.frameBytes;
        rec.stallEvery = c.stallEvery;
        rec.stallMs = c.stallMs;
        w.AddRecordings(1, rec);
        w.player->costMs = 5;
        ASSERT_EQ(w.player->SelectFile(0), 0);
        ASSERT_EQ(w.player->Play(), 0);
        EXPECT_TRUE(w.RunUntilEnd(4 * 12000 + 20000));
        const std::vector<Shown> shown = ShownWhilePlaying(*w.player);
        ASSERT_GT(shown.size(), 2u);
        EXPECT_EQ(shown.back().frame, rec.frames - 1);
        EXPECT_EQ(shown.size(), size_t(shown.back().frame - shown.front().frame + 1)) << "frames dropped";
        for (size_t i = 1; i < shown.size(); ++i) ASSERT_GT(shown[i].frame, shown[i - 1].frame) << i;
        EXPECT_EQ(SeeksWhilePlaying(*w.player), 0);
        EXPECT_EQ(w.lib.violations.load(), 0);
    }
}

// A machine too slow for the speed asked: reading, decoding or both take
// longer than a frame period. Frames are dropped by the rules, and the
// resynchronisation after the rings ran dry may go back to a key frame, but
// play goes on through the recording: the frames shown only ever move
// forward, and the recording ends. A machine that keeps up shows every
// frame once, in order.
TEST(PlayCtrlTest, LatePicturesDropButPlayGoesOn) {
    struct Case {
        const char* name;
        SimRecording rec;
        int speed;
        uint32_t showMs;  // decode and present, per frame
        uint32_t readMs;  // per frame read
        bool keepsUp;
    };
    auto slowRead = [](SimRecording r, uint32_t ms) {
        r.readCostMs = ms;
        return r;
    };
    const Case cases[] = {
        {"h264 fastest, reading and decoding slower than asked", H264(20, 30), 8, 45, 60, false},
        {"h264 fastest, decoding slower than asked", H264(20, 30), 8, 45, 0, false},
        {"h264 normal, reading slower than asked", H264(20, 30, true), 4, 20, 45, false},
        {"h264 normal, decoding slower than asked", H264(20, 30, true), 4, 50, 0, false},
        {"mjpeg fastest, reading and decoding slower than asked", Mjpeg(20), 8, 45, 60, false},
        {"h264 normal, keeping up", H264(20, 30, true), 4, 10, 5, true},
        {"mjpeg normal, keeping up", Mjpeg(20, true), 4, 10, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w(0, c.rec.audio);
        SimRecording rec = slowRead(c.rec, c.readMs);
        w.AddRecordings(1, rec);
        w.player->costMs = c.showMs;
        ASSERT_EQ(w.player->SelectFile(0), 0);
        w.player->SetSpeed(c.speed);
        ASSERT_EQ(w.player->Play(), 0);
        // However slow, the recording plays to its end in a few times its
        // length on the clock.
        const uint64_t wallMs = uint64_t(rec.frames) * 1000 / rec.fps * playrules::Factor(c.speed);
        EXPECT_TRUE(w.RunUntilEnd(4 * wallMs + 20000));
        const std::vector<Shown> shown = ShownWhilePlaying(*w.player);
        ASSERT_GT(shown.size(), 2u);
        size_t back = 0;
        while (++back < shown.size() && shown[back].frame > shown[back - 1].frame) {
        }
        EXPECT_EQ(back, shown.size()) << "frame " << shown[std::min(back, shown.size() - 1)].frame << " after "
                                      << shown[back - 1].frame;
        EXPECT_GE(shown.back().frame + 2 * rec.gop, rec.frames) << "play stopped short of the end";
        EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [](const Shown& x) { return x.stampOk; }));
        std::printf("%s: %zu frames shown, %d resynchronisations\n", c.name, shown.size(), SeeksWhilePlaying(*w.player));
        if (c.keepsUp) {
            // Play starts behind the frame shown at the select.
            EXPECT_EQ(shown.back().frame, rec.frames - 1);
            EXPECT_EQ(shown.size(), size_t(shown.back().frame - shown.front().frame + 1)) << "frames dropped";
            EXPECT_EQ(SeeksWhilePlaying(*w.player), 0);
        }
        EXPECT_EQ(w.lib.violations.load(), 0);
    }
}

}  // namespace
