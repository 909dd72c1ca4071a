// The player's direct loops on the virtual clock: play mode 1 (frames and
// sound read by the presenter itself, each frame's whole wait slept, late
// frames dropped) and play mode 2 (the raw chunks in file order, refused
// ones offered again, paused inside its loop), with the switches to the
// following list entries and the end of the list as the buffered mode has
// them.
#include <gtest/gtest.h>

#include <algorithm>

#include "player/play_harness.h"

namespace {

using namespace simtest;

SimRecording Rec(uint32_t seconds, bool audio = true) {
    SimRecording r;
    r.codec = MEDIA_VCODEC_MJPEG;
    r.fps = 30;
    r.frames = seconds * 30;
    r.audio = audio;
    return r;
}

// The list of n recordings, the first selected, in the play mode.
bool Ready(World& w, int n, const SimRecording& r, int32_t mode) {
    w.AddRecordings(n, r);
    return w.player->SelectFile(0) == 0 && w.player->SetPlayMode(mode) == mode;
}

std::vector<Shown> Playing(const TestPlayer& p) {
    std::vector<Shown> v;
    for (auto& s : p.shown)
        if (s.playing) v.push_back(s);
    return v;
}

// The notification codes from the first of code on.
std::vector<int32_t> CodesFrom(const TestPlayer& p, int32_t code) {
    std::vector<int32_t> v = p.Codes();
    auto at = std::find(v.begin(), v.end(), code);
    return std::vector<int32_t>(at, v.end());
}

// The list in a direct mode: pictures of every recording in order, the
// first from firstFrame on (the frame shown at the selection was read).
void ExpectWholeList(const std::vector<Shown>& shown, int recordings, uint32_t frames, uint32_t firstFrame) {
    ASSERT_EQ(shown.size(), size_t(recordings) * frames - firstFrame);
    for (size_t k = 0; k < shown.size(); ++k) {
        const size_t i = k + firstFrame;
        EXPECT_EQ(shown[k].list, int32_t(i / frames)) << i;
        EXPECT_EQ(shown[k].frame, uint32_t(i % frames)) << i;
        EXPECT_TRUE(shown[k].stampOk) << i;
    }
}

TEST(PlayCtrlDirect, SetPlayModeStopsAndReturnsTheMode) {
    World w;
    w.AddRecordings(1, Rec(4));
    ASSERT_EQ(w.player->SelectFile(0), 0);
    w.player->costMs = 20;  // the chunk loop, which has no clock of its own, lasts too
    for (int32_t mode : {1, 2, 3, 7}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(w.player->Play(), 0);
        platform::Sleep(300);
        ASSERT_TRUE(w.player->IsPlaying());
        const int stops = w.player->Count(PLAY_NOTIFY_STOPPED);
        EXPECT_EQ(w.player->SetPlayMode(mode), mode);
        EXPECT_EQ(w.player->GetPlayMode(), mode);
        EXPECT_FALSE(w.player->IsPlaying());
        EXPECT_EQ(w.player->Count(PLAY_NOTIFY_STOPPED), stops + 1);
        EXPECT_FALSE(w.player->AnyThreadAlive());
    }
    // Any mode but 1 and 2 plays buffered.
    w.player->ClearEnded();
    ASSERT_EQ(w.player->Play(), 0);
    ASSERT_TRUE(w.RunUntilEnd(20000));
    EXPECT_EQ(w.player->Count(PLAY_NOTIFY_END), 1);
}

// Mode 1 at three speeds: every frame once, each at its time (the whole
// wait is slept, so never early), sound only at normal speed, the switches
// to the next entries (9, 2, 1, 8, 10) and the end (6, first frame).
TEST(PlayCtrlDirect, DirectLoopPlaysTheListOnTheClock) {
    struct Case {
        int speed;
        int soundOffers;
    } cases[] = {{4, 6}, {3, 0}, {6, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        World w;
        ASSERT_TRUE(Ready(w, 3, Rec(2), 1));
        w.player->SetSpeed(c.speed);
        ASSERT_EQ(w.player->Play(), 0);
        ASSERT_TRUE(w.RunUntilEnd(120000));
        std::vector<Shown> shown = Playing(*w.player);
        ExpectWholeList(shown, 3, 60, 1);
        shown.insert(shown.begin(), Shown{});  // frame 0 of the first, shown at the selection
        const double f = playrules::Factor(c.speed);
        for (int r = 0; r < 3; ++r) {
            // Within a recording: frame k at k x period x f after its first.
            const Shown& first = shown[size_t(r) * 60 + 1];
            for (uint32_t k = 2; k < 60; ++k) {
                const Shown& s = shown[size_t(r) * 60 + k];
                const double due = (k - 1) * 1000.0 / 30 * f;
                EXPECT_GE(double(s.tMs - first.tMs), due - 1) << r << " " << k;
                EXPECT_LE(double(s.tMs - first.tMs), due + 2) << r << " " << k;
            }
        }
        EXPECT_EQ(w.player->soundOffers, c.soundOffers);
        EXPECT_EQ(w.player->offersAtOtherSpeeds, 0);
        const std::vector<int32_t> tail = CodesFrom(*w.player, PLAY_NOTIFY_BEFORE_SWITCH);
        const std::vector<int32_t> want = {9, 2, 1, 8, 10, 9, 2, 1, 8, 10, 6, 7, 7};
        EXPECT_EQ(tail, want);
        EXPECT_EQ(w.player->GetCurrentIndex(), 2u);
        EXPECT_TRUE(w.player->IsOpen());
        EXPECT_EQ(w.player->GetPlayState(), PLAY_STATE_PAUSED);
        EXPECT_EQ(w.player->shown.back().frame, 0u) << "the end shows the first frame";
        EXPECT_EQ(w.lib.violations.load(), 0);
    }
}

// Mode 1 behind the clock: a picture that costs 50 ms (a period is 33 ms)
// makes the loop skip Motion JPEG frames, at most two per frame shown, and
// the recording still ends on time.
TEST(PlayCtrlDirect, DirectLoopDropsLateFramesByTheLimit) {
    World w;
    ASSERT_TRUE(Ready(w, 1, Rec(4, false), 1));
    w.player->costMs = 50;
    const uint64_t t0 = w.Now();
    ASSERT_EQ(w.player->Play(), 0);
    ASSERT_TRUE(w.RunUntilEnd(60000));
    const std::vector<Shown> shown = Playing(*w.player);
    ASSERT_GT(shown.size(), 40u);
    EXPECT_LT(shown.size(), 110u);
    for (size_t i = 1; i < shown.size(); ++i) {
        EXPECT_GT(shown[i].frame, shown[i - 1].frame);
        EXPECT_LE(shown[i].frame - shown[i - 1].frame, 3u) << i;
    }
    EXPECT_GE(shown.back().frame, 115u);
    EXPECT_LE(w.Now() - t0, 4000u + 600u);
}

// Mode 1: a seek while playing is performed by the loop; a pause keeps the
// place; a speed change re-anchors, and the return to normal speed goes
// back to the frame shown.
TEST(PlayCtrlDirect, DirectLoopSeeksPausesAndChangesSpeed) {
    World w;
    ASSERT_TRUE(Ready(w, 1, Rec(10), 1));
    ASSERT_EQ(w.player->Play(), 0);
    platform::Sleep(500);
    EXPECT_EQ(w.player->Seek(200), 200);
    platform::Sleep(500);
    auto shown = Playing(*w.player);
    auto at = std::find_if(shown.begin(), shown.end(), [](const Shown& s) { return s.frame >= 180; });
    ASSERT_NE(at, shown.end());
    EXPECT_EQ(at->frame, 180u) << "the decoder's landing (the second's first frame)";
    EXPECT_EQ(w.player->Count(PLAY_NOTIFY_SEEK), 1);

    ASSERT_EQ(w.player->Pause(), 0);
    EXPECT_EQ(w.player->Count(PLAY_NOTIFY_PAUSED), 1);
    EXPECT_FALSE(w.player->AnyThreadAlive());
    const uint32_t last = Playing(*w.player).back().frame;
    const size_t before = Playing(*w.player).size();
    platform::Sleep(1000);
    EXPECT_EQ(Playing(*w.player).size(), before);
    ASSERT_EQ(w.player->Play(), 0);
    platform::Sleep(200);
    shown = Playing(*w.player);
    ASSERT_GT(shown.size(), before);
    // Where the pause left it (the frame shown, or the one read behind it),
    // at the decoder's landing: that second's first frame.
    EXPECT_TRUE(shown[before].frame == last / 30 * 30 || shown[before].frame == (last + 1) / 30 * 30)
        << shown[before].frame << " after " << last;

    w.player->SetSpeed(6);
    platform::Sleep(600);
    w.player->SetSpeed(4);
    platform::Sleep(300);
    std::vector<int64_t> speeds;
    for (const Note& n : w.player->notes)
        if (n.code == PLAY_NOTIFY_SPEED) speeds.push_back(n.value);
    EXPECT_EQ(speeds, (std::vector<int64_t>{6, 4}));
    ASSERT_EQ(w.player->Stop(), 0);
    EXPECT_EQ(w.lib.violations.load(), 0);
}

// Mode 2: the chunks in file order, each picture once with the frame index
// and time it has in the recording, each second's sound once; refused
// pictures are offered again; the switches and the end as in the other
// modes.
TEST(PlayCtrlDirect, ChunkLoopHandsOnEveryChunkInFileOrder) {
    World w;
    ASSERT_TRUE(Ready(w, 2, Rec(2), 2));
    w.player->refuseNextFrames = 5;
    ASSERT_EQ(w.player->Play(), 0);
    ASSERT_TRUE(w.RunUntilEnd(60000));
    ExpectWholeList(Playing(*w.player), 2, 60, 0);
    EXPECT_EQ(w.player->refusals, 5);
    EXPECT_EQ(w.player->soundOffers, 4);
    const std::vector<int32_t> tail = CodesFrom(*w.player, PLAY_NOTIFY_BEFORE_SWITCH);
    EXPECT_EQ(tail, (std::vector<int32_t>{9, 2, 1, 8, 10, 6, 7, 7}));
    EXPECT_EQ(w.player->GetPlayState(), PLAY_STATE_PAUSED);
    EXPECT_EQ(w.lib.violations.load(), 0);
}

// Mode 2 stays in its loop while paused and plays on from there; a stop
// while paused ends it and shows the first frame; a veto of the switch
// ends the list after the recording.
TEST(PlayCtrlDirect, ChunkLoopPausesInItsLoopAndTheSwitchCanBeVetoed) {
    {
        World w;
        ASSERT_TRUE(Ready(w, 1, Rec(20, false), 2));
        // A slow output, so the loop is still inside the recording.
        w.player->costMs = 20;
        ASSERT_EQ(w.player->Play(), 0);
        platform::Sleep(400);
        ASSERT_EQ(w.player->Pause(), 0);
        EXPECT_TRUE(w.player->AnyThreadAlive()) << "the loop waits while paused";
        EXPECT_EQ(w.player->Count(PLAY_NOTIFY_PAUSED), 0);
        const size_t before = Playing(*w.player).size();
        const uint32_t last = Playing(*w.player).back().frame;
        platform::Sleep(1000);
        EXPECT_LE(Playing(*w.player).size(), before + 1);
        ASSERT_EQ(w.player->Play(), 0);
        platform::Sleep(300);
        const auto shown = Playing(*w.player);
        ASSERT_GT(shown.size(), before + 2);
        // On from where it paused: the frame the pause caught in the output
        // is the only one not counted as playing.
        for (size_t i = 1; i < shown.size(); ++i) {
            EXPECT_GT(shown[i].frame, shown[i - 1].frame) << i;
            EXPECT_LE(shown[i].frame, shown[i - 1].frame + 2) << i;
        }
        EXPECT_GT(shown.back().frame, last);
        ASSERT_EQ(w.player->Pause(), 0);
        ASSERT_EQ(w.player->Stop(), 0);
        EXPECT_FALSE(w.player->AnyThreadAlive());
        EXPECT_EQ(w.player->Count(PLAY_NOTIFY_STOPPED), 1);
        EXPECT_EQ(w.player->GetPlayState(), PLAY_STATE_PAUSED);
        EXPECT_EQ(w.player->shown.back().frame, 0u) << "the stop shows the first frame";
    }
    {
        World w;
        ASSERT_TRUE(Ready(w, 3, Rec(1, false), 2));
        w.player->vetoSwitch = true;
        ASSERT_EQ(w.player->Play(), 0);
        ASSERT_TRUE(w.RunUntilEnd(20000));
        ExpectWholeList(Playing(*w.player), 1, 30, 0);
        EXPECT_EQ(w.player->Count(PLAY_NOTIFY_INDEX), 0);
        EXPECT_EQ(w.player->GetCurrentIndex(), 0u);
        EXPECT_EQ(w.player->Count(PLAY_NOTIFY_END), 1);
    }
}

}  // namespace
