// What is heard, on the program's own sound output over a sound card
// simulated on the virtual clock (which holds 30 ms before a sample is
// heard and reports its cursor in 10 ms steps, like a real one). Every
// sample of the synthetic recordings says which recording it belongs to and
// where, so the card's capture is compared with the list's sound sample by
// sample: across the switches of recordings that end part-way through a
// second, to the end of the list, through a pause, and on a reader slower
// than real time. The pictures are checked for their order and for being
// in step with the sample heard when each is shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "player/play_harness.h"

namespace {

using namespace simtest;

platform::KitClockSoundDriver::Options Card() {
    platform::KitClockSoundDriver::Options o;
    o.latencyMs = 30;
    o.granularityMs = 10;
    return o;
}

SimRecording Recording(uint32_t ms, uint32_t codec, uint32_t gop = 15) {
    SimRecording r;
    r.codec = codec;
    r.fps = 30;
    r.frames = ms * 30 / 1000;
    r.gop = gop;
    r.audio = true;
    r.audioRate = 8000;
    return r;
}

// Plays a list of count recordings like r from its first; the list.
std::vector<SimRecording> StartPlaying(World& w, int count, const SimRecording& r) {
    w.AddRecordings(count, r);
    std::vector<SimRecording> v;
    for (int i = 0; i < count; ++i) v.push_back(w.lib.recordings.at(RecPath(i)));
    EXPECT_EQ(w.player->SelectFile(0), 0);
    EXPECT_EQ(w.player->Play(), 0);
    return v;
}

// Place of a shown frame in the list's sound (samples from the start).
int64_t FrameSample(const std::vector<SimRecording>& list, const Shown& s) {
    int64_t before = 0;
    for (int32_t i = 0; i < s.list; ++i) before += static_cast<int64_t>(SimDecoder::SoundSamples(list[size_t(i)]));
    const SimRecording& r = list[size_t(s.list)];
    return before + static_cast<int64_t>(uint64_t(s.frame) * r.audioRate / r.fps);
}

// The frames shown while playing never go back and never repeat.
bool Forward(const std::vector<Shown>& shown, std::string* why) {
    for (size_t i = 1; i < shown.size(); ++i) {
        const Shown &a = shown[i - 1], &b = shown[i];
        if (b.list > a.list || (b.list == a.list && b.frame > a.frame)) continue;
        char t[120];
        std::snprintf(t, sizeof t, "recording %d frame %u after recording %d frame %u", b.list, b.frame, a.list, a.frame);
        *why = t;
        return false;
    }
    return true;
}

// Every frame shown (after the first of the programme) is in step with
// the sound: the sample heard when it is shown lies within a frame period
// and the card's cursor step of the frame's own.
void ExpectInStep(const World& w, const std::vector<SimRecording>& list, const std::vector<Shown>& shown,
                  const std::vector<int64_t>& at, const char* what) {
    const int64_t period = 8000 / 30, step = 8000 / 100;
    int checked = 0;
    int64_t worst = 0;
    for (size_t i = 10; i < shown.size(); ++i) {
        const int64_t heard = w.card->HeardIndexAt(w.TickAt(shown[i].tMs));
        if (heard < 0 || size_t(heard) >= at.size() || at[size_t(heard)] < 0) continue;
        const int64_t d = at[size_t(heard)] - FrameSample(list, shown[i]);
        worst = std::max<int64_t>(worst, std::llabs(d));
        EXPECT_LE(std::llabs(d), period + step) << what << ": recording " << shown[i].list << " frame " << shown[i].frame;
        checked++;
    }
    EXPECT_GT(checked, static_cast<int>(shown.size()) / 2) << what;
    std::printf("%s: %d frames in step, worst %lld samples\n", what, checked, static_cast<long long>(worst));
}

// A recording whose sound ends part-way through a second used to send its
// last, shorter second out as a whole one, so the next recording's sound
// started up to a second late, and the presenter resynchronised by a seek
// that held the new recording's first frame. And the end of the list cut
// the last sound. Now every sample of the list is heard once, in order,
// without a gap, and the list ends after its last sample was heard.
TEST(PlaySoundTest, AListIsHeardWholeAcrossItsSwitchesAndToItsEnd) {
    struct Case {
        const char* what;
        int count;
        uint32_t ms;
        uint32_t codec;
    };
    const Case cases[] = {
        {"three of 3.1 s, H.264", 3, 3100, MEDIA_VCODEC_H264},
        {"three of 3.5 s, H.264", 3, 3500, MEDIA_VCODEC_H264},
        {"three of 3.5 s, MJPEG", 3, 3500, MEDIA_VCODEC_MJPEG},
        {"three of 3.0 s, H.264", 3, 3000, MEDIA_VCODEC_H264},
        {"three of 5 s, H.264", 3, 5000, MEDIA_VCODEC_H264},
        {"six of 1 s, MJPEG", 6, 1000, MEDIA_VCODEC_MJPEG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w(0, Card());
        const std::vector<SimRecording> list = StartPlaying(w, c.count, Recording(c.ms, c.codec));
        ASSERT_TRUE(w.RunUntilEnd(60000));
        int64_t endMs = -1;
        for (auto& n : w.player->notes)
            if (n.code == PLAY_NOTIFY_END) endMs = n.tMs;

        // No resynchronisation, no frame dropped or shown twice: after the
        // frame shown at the selection, every frame of every recording in
        // order.
        EXPECT_EQ(SeeksWhilePlaying(*w.player), 0);
        const std::vector<Shown> shown = ShownWhilePlaying(*w.player);
        ASSERT_FALSE(shown.empty());
        uint32_t want = 1;
        int32_t rec = 0;
        for (const Shown& s : shown) {
            if (want == list[size_t(rec)].frames) {
                rec++;
                want = 0;
            }
            ASSERT_EQ(rec, s.list);
            ASSERT_EQ(want, s.frame) << "recording " << rec;
            want++;
        }
        EXPECT_EQ(rec, c.count - 1);
        EXPECT_EQ(want, list.back().frames);

        // The sound: each sample once, in order, no silence between.
        const std::vector<int16_t> played = w.card->Samples();
        std::vector<int64_t> at;
        const SoundReport sr = CheckSound(played, list, &at);
        EXPECT_TRUE(sr.exact) << sr.firstFault;
        EXPECT_EQ(sr.silentInside, 0u) << sr.silentRuns << " stretches";
        // The end comes once the last sample was heard.
        int64_t last = -1;
        for (size_t i = 0; i < played.size(); ++i)
            if (played[i] != 0) last = static_cast<int64_t>(i);
        EXPECT_GE(w.card->HeardIndexAt(w.TickAt(endMs)), last);
        ExpectInStep(w, list, shown, at, c.what);
        EXPECT_EQ(w.lib.violations.load(), 0);
    }
}

// After PAUSE then PLAY a part of the sound used to be heard a second time
// (the reader places sound by whole seconds from the frame it seeks to).
// Play resumes the sound at the sample that was heard when it paused, and
// the pictures after the one last shown.
TEST(PlaySoundTest, PauseResumesTheSoundWhereItWasHeard) {
    struct Case {
        const char* what;
        int count;
        uint32_t ms;
        uint32_t codec;
        std::vector<uint32_t> pauseAfterMs;  // of playing, each followed by a second of pause
    };
    const Case cases[] = {
        {"MJPEG, once", 1, 10000, MEDIA_VCODEC_MJPEG, {2100}},
        {"H.264, twice", 1, 10000, MEDIA_VCODEC_H264, {2100, 2250}},
        {"H.264, at a whole second", 1, 10000, MEDIA_VCODEC_H264, {3000}},
        {"3.1 s recordings, around a switch", 3, 3100, MEDIA_VCODEC_H264, {2950, 250}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w(0, Card());
        const std::vector<SimRecording> list = StartPlaying(w, c.count, Recording(c.ms, c.codec));
        for (uint32_t ms : c.pauseAfterMs) {
            platform::Sleep(ms);
            ASSERT_EQ(w.player->Pause(), 0);
            EXPECT_FALSE(w.player->AnyThreadAlive());
            const size_t n = w.player->shown.size();
            platform::Sleep(1000);
            EXPECT_EQ(w.player->shown.size(), n);  // nothing shown while paused
            ASSERT_EQ(w.player->Play(), 0);
        }
        ASSERT_TRUE(w.RunUntilEnd(60000));
        const std::vector<int16_t> played = w.card->Samples();
        std::vector<int64_t> at;
        const SoundReport sr = CheckSound(played, list, &at);
        EXPECT_TRUE(sr.exact) << sr.firstFault;
        // Silence only where it was paused.
        EXPECT_EQ(sr.silentRuns, static_cast<int>(c.pauseAfterMs.size()));
        const std::vector<Shown> shown = ShownWhilePlaying(*w.player);
        std::string why;
        EXPECT_TRUE(Forward(shown, &why)) << why;
        EXPECT_EQ(shown.back().list, c.count - 1);
        EXPECT_EQ(shown.back().frame + 1, list.back().frames);
        EXPECT_EQ(w.lib.violations.load(), 0);
    }
}

// The viewer mutes the output around every PAUSE and PLAY. A card takes
// its sound in blocks (256 samples at 8 kHz through SDL) and goes on taking
// while the presenter leaves: what it took after the mute was counted as
// heard, though it went out silent, so a resume skipped it (256 samples in
// one resume of five). A pause that came before a resume's sound was
// written lost the place (the sound went back to a whole second), a resume
// near a recording's end left the reader waiting for the next one to open,
// a last piece of a second let the card run dry, and the end of a
// recording whose pictures were all shown before the pause was dropped at
// the switch, and a pause right after a switch lost the end of the
// recording left that the card had not yet played (12 to 76 ms), and a
// pause after the card had begun the next recording's sound but before the
// switch to it lost the place (the next one's start was heard twice, or
// 175 ms of it skipped, on a 16 kHz card), and a resume after all of a
// recording's pictures were shown, with a moment of its sound left, put the
// next one's first picture and sound a whole recording's length late
// (nine seconds of silence at the switch). Fifty
// PAUSE/PLAY at random times through four chirp recordings, many across a
// switch: every sample is heard once, in order, and the only silences are
// the pauses.
TEST(PlaySoundTest, FiftyMutedPausesAtRandomTimesLoseAndRepeatNoSample) {
    struct Case {
        const char* what;
        uint32_t seed, minPlayMs;
        uint32_t rate = 8000, latencyMs = 32, granularityMs = 32;  // the card
    };
    const Case cases[] = {
        {"every resume heard before the next pause", 4511, 300},
        {"some paused again before their sound", 45, 120},
        {"some paused again before their sound, another draw", 4, 120},
        {"some paused right after a switch, the last one's end still to be heard", 101, 120},
        {"16 kHz, some paused while the next one's sound played before the switch", 122, 120, 16000, 45, 20},
        {"16 kHz, the same, another draw", 128, 120, 16000, 45, 20},
        {"16 kHz, the same, a third draw", 161, 120, 16000, 45, 20},
        {"16 kHz, one resumed with its pictures all shown and 30 ms of its sound left", 198, 120, 16000, 45, 20},
        {"the same on a 30 ms card in 10 ms steps", 91, 120, 8000, 30, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::KitClockSoundDriver::Options card;
        card.latencyMs = c.latencyMs;
        card.granularityMs = c.granularityMs;
        World w(0, card);
        SimRecording r = Recording(9100, MEDIA_VCODEC_H264);
        r.audioRate = c.rate;
        r.chirp = true;
        r.seekCostMs = 12;  // the presenter's exit seeks while the card plays on
        const std::vector<SimRecording> list = StartPlaying(w, 4, r);
        std::mt19937 rng(c.seed);
        std::uniform_int_distribution<uint32_t> playMs(c.minPlayMs, 700), pauseMs(40, 400);
        auto muted = [&](auto fn) {
            w.card->out.SetVolume(platform::DSBVOLUME_MIN);
            const int32_t result = fn();
            w.card->out.SetVolume(platform::DSBVOLUME_MAX);
            return result;
        };
        // Samples the card took by each PLAY and each PAUSE.
        constexpr int kPauses = 50;
        std::vector<size_t> at{0};
        for (int i = 0; i < kPauses; ++i) {
            SCOPED_TRACE(i);
            platform::Sleep(playMs(rng));
            ASSERT_TRUE(w.player->IsPlaying()) << "the list ended before the last pause";
            at.push_back(w.card->Samples().size());
            ASSERT_EQ(muted([&] { return w.player->Pause(); }), 0);
            platform::Sleep(pauseMs(rng));
            at.push_back(w.card->Samples().size());
            ASSERT_EQ(muted([&] { return w.player->Play(); }), 0);
        }
        ASSERT_TRUE(w.RunUntilEnd(120000));
        const std::vector<int16_t> played = w.card->Samples();
        at.push_back(played.size());
        const SoundReport sr = CheckSound(played, list);
        EXPECT_TRUE(sr.exact) << sr.firstFault;
        // A pause is a silence of its own when sound was heard before it
        // and between it and the next one (the card may take the last of a
        // play at the mute, so that the pause's first samples are sound).
        auto sound = [&](size_t from, size_t to) {
            return std::any_of(played.begin() + long(from), played.begin() + long(to), [](int16_t v) { return v != 0; });
        };
        int pausesHeard = 0;
        bool before = sound(at[0], at[2]);
        for (int i = 0; i < kPauses; ++i) {
            const bool after = sound(at[size_t(2 * i + 2)], at[std::min(at.size() - 1, size_t(2 * i + 4))]);
            if (before && after) pausesHeard++;
            before = before || after;
        }
        EXPECT_GT(pausesHeard, kPauses / 2);
        EXPECT_EQ(sr.silentRuns, pausesHeard);
        std::string why;
        EXPECT_TRUE(Forward(ShownWhilePlaying(*w.player), &why)) << why;
        EXPECT_EQ(w.lib.violations.load(), 0);
    }
}

// On a machine too slow for the recording, the seek after "No Video Sync"
// used to land on the recording's first key frame again and again. Here the
// reader needs far more than a frame period per frame: play moves on with
// the sound, which is heard whole and once; the pictures shown are fewer,
// never go back, and reach the end.
TEST(PlaySoundTest, AReaderSlowerThanRealTimeMovesOnWithTheSound) {
    struct Case {
        const char* what;
        uint32_t codec, gop, readMs, showMs;
    };
    const Case cases[] = {
        {"H.264 GOP 15, 350 ms a frame", MEDIA_VCODEC_H264, 15, 350, 20},
        {"H.264 GOP 30, 60 ms a frame", MEDIA_VCODEC_H264, 30, 60, 10},
        {"MJPEG, 350 ms a frame", MEDIA_VCODEC_MJPEG, 1, 350, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w(0, Card());
        SimRecording r = Recording(20000, c.codec, c.gop);
        r.readCostMs = c.readMs;
        w.player->costMs = c.showMs;
        const std::vector<SimRecording> list = StartPlaying(w, 1, r);
        ASSERT_TRUE(w.RunUntilEnd(120000));
        const std::vector<Shown> shown = ShownWhilePlaying(*w.player);
        ASSERT_GT(shown.size(), 10u);
        std::string why;
        EXPECT_TRUE(Forward(shown, &why)) << why;
        EXPECT_EQ(SeeksWhilePlaying(*w.player), 0);
        EXPECT_GE(shown.back().frame + 2 * std::max(c.gop, 30u), r.frames) << "play stopped short of the end";
        const SoundReport sr = CheckSound(w.card->Samples(), list);
        EXPECT_TRUE(sr.exact) << sr.firstFault;
        EXPECT_EQ(sr.silentInside, 0u);
        EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [](const Shown& x) { return x.stampOk; }));
        std::printf("%s: %zu frames shown\n", c.what, shown.size());
        EXPECT_EQ(w.lib.violations.load(), 0);
    }
}

}  // namespace
