// The sound output on a sound card simulated on the kit's virtual clock:
// a presenter-like loop offers one second of sound per virtual second, and
// the card plays at the clock's pace with the skew, latency, stall and
// cursor steps a real one has. The latency the output reports and the time
// each sample is heard follow exactly from the model.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/AudioCtx/AudioOutCtx.h"
#include "sdk/VideoCtx/FrameQueue.h"
#include "platform/dsound_clock.h"
#include "platform/kit.h"
#include "platform/kit_sim.h"

using namespace platform;

namespace {

constexpr uint32_t kRate = 8080;
constexpr uint32_t kChunk = 16160;
constexpr uint32_t kSamples = kChunk / 2;

struct Scope {
    Scope(KitBackend* k, SoundDriver* d) {
        SetKit(k);
        SetSoundDriver(d);
    }
    ~Scope() {
        SetSoundDriver(nullptr);
        SetKit(nullptr);
    }
};

int16_t SampleOf(uint32_t n) { return static_cast<int16_t>(n % 30000 + 1); }

std::vector<uint8_t> Second(uint32_t k) {
    std::vector<uint8_t> v(kChunk);
    for (uint32_t i = 0; i < kSamples; ++i) {
        int16_t s = SampleOf(k * kSamples + i);
        std::memcpy(&v[i * 2], &s, 2);
    }
    return v;
}

// Offers three seconds at once, then one each virtual second (two queued
// ahead); returns the latency each offer reported.
std::vector<int64_t> Present(CAudioOutCtx& out, uint32_t seconds, uint32_t stepMs = 1000,
                             std::vector<std::vector<uint8_t>>* keep = nullptr) {
    std::vector<int64_t> lat;
    std::vector<std::vector<uint8_t>> local;
    auto& frames = keep ? *keep : local;
    for (uint32_t k = 0; k < seconds; ++k) {
        if (k >= 3) Sleep(stepMs);
        frames.push_back(Second(k));
        _frame_t fr;
        fr.data = frames.back().data();
        fr.fsize = static_cast<int32_t>(kChunk);
        fr.ftype = ft_imaadpcm;
        int64_t ms = -1;
        EXPECT_EQ(0, out.Process(fr, &ms)) << "second " << k;
        lat.push_back(ms);
    }
    return lat;
}

TEST(ClockCard, LatencyIsWhatIsQueuedAheadOfTheHeardSample) {
    struct Case {
        const char* what;
        uint32_t latencyMs;
        int64_t want;  // steady latency
    } cases[] = {{"an ideal card", 0, 2000}, {"a card holding 50 ms", 50, 2050}};
    for (const Case& c : cases) {
        SimKit kit(1000);
        KitClockSoundDriver::Options o;
        o.latencyMs = c.latencyMs;
        KitClockSoundDriver card(o);
        Scope scope(&kit, &card);
        CAudioOutCtx out;
        ASSERT_TRUE(out.Init(nullptr));
        std::vector<int64_t> lat = Present(out, 20);
        EXPECT_EQ(0, lat[0]) << c.what;
        EXPECT_EQ(1000, lat[1]) << c.what;
        EXPECT_EQ(2000, lat[2]) << c.what;
        for (size_t k = 3; k < lat.size(); ++k) EXPECT_EQ(c.want, lat[k]) << c.what << " second " << k;
        out.Shutdown();
    }
}

TEST(ClockCard, EverySampleIsHeardInOrderAtItsTime) {
    SimKit kit(5000);
    KitClockSoundDriver card;
    Scope scope(&kit, &card);
    CAudioOutCtx out;
    ASSERT_TRUE(out.Init(nullptr));
    const uint32_t t0 = GetTickCount();
    Present(out, 12);
    Sleep(3000);  // the queued seconds play out
    out.Stop();
    std::vector<uint8_t> bytes = card.Captured();
    ASSERT_EQ(size_t{12} * kChunk, bytes.size());
    for (uint32_t n = 0; n < 12 * kSamples; ++n) {
        int16_t s;
        std::memcpy(&s, &bytes[n * 2], 2);
        ASSERT_EQ(SampleOf(n), s) << n;
    }
    // The last sample of each piece was heard by the piece's tick, and not
    // more than a millisecond before.
    for (const auto& p : card.Pieces()) {
        uint64_t last = (p.offset + p.bytes) / 2;
        double heardMs = last * 1000.0 / kRate;
        uint32_t rel = p.tick - t0;
        EXPECT_LE(heardMs, rel + 0.001);
        EXPECT_GT(heardMs, rel - 1.0);
    }
    out.Shutdown();
}

TEST(ClockCard, AFastCardDrainsTheQueue) {
    SimKit kit(0);
    KitClockSoundDriver::Options o;
    o.skewPpm = 5000;  // 0.5 % fast: 5 ms more per second
    KitClockSoundDriver card(o);
    Scope scope(&kit, &card);
    CAudioOutCtx out;
    ASSERT_TRUE(out.Init(nullptr));
    std::vector<int64_t> lat = Present(out, 102);
    // Second k is offered after k - 2 virtual seconds, of which the card has
    // played 1.005 x as much: 2010 - 5 k ms queued.
    EXPECT_NEAR(1755, lat[51], 1);
    EXPECT_NEAR(1505, lat[101], 1);
    out.Shutdown();
}

TEST(ClockCard, AStallDelaysWhatIsHeard) {
    SimKit kit(0);
    KitClockSoundDriver card;
    Scope scope(&kit, &card);
    CAudioOutCtx out;
    ASSERT_TRUE(out.Init(nullptr));
    std::vector<int64_t> lat = Present(out, 6);
    EXPECT_EQ(2000, lat[5]);
    card.Stall(500);
    std::vector<std::vector<uint8_t>> keep;
    for (uint32_t k = 6; k < 9; ++k) {
        Sleep(1000);
        keep.push_back(Second(k));
        _frame_t fr;
        fr.data = keep.back().data();
        fr.fsize = static_cast<int32_t>(kChunk);
        fr.ftype = ft_imaadpcm;
        int64_t ms = -1;
        ASSERT_EQ(0, out.Process(fr, &ms));
        EXPECT_EQ(2500, ms) << "second " << k;
    }
    out.Shutdown();
}

TEST(ClockCard, TheCursorMovesInSteps) {
    SimKit kit(0);
    KitClockSoundDriver::Options o;
    o.granularityMs = 10;
    KitClockSoundDriver card(o);
    Scope scope(&kit, &card);
    CAudioOutCtx out;
    ASSERT_TRUE(out.Init(nullptr));
    std::vector<int64_t> lat = Present(out, 8, 1004);
    // Heard up to whole 10 ms steps only: offered after 1004, 2008, 3012,
    // 4016, 5020 ms, which count as 1000, 2000, 3010, 4010, 5020.
    const int64_t want[] = {0, 1000, 2000, 2000, 2000, 1990, 1990, 1980};
    for (size_t k = 0; k < 8; ++k) EXPECT_EQ(want[k], lat[k]) << "second " << k;
    out.Shutdown();
}

TEST(ClockCard, StopTakesWhatWasDueFirst) {
    SimKit kit(0);
    KitClockSoundDriver card;
    Scope scope(&kit, &card);
    CAudioOutCtx out;
    ASSERT_TRUE(out.Init(nullptr));
    Present(out, 2);
    Sleep(500);
    out.Stop();
    Sleep(500);
    out.SetVolume(0);  // any later call: what is taken now is silence
    std::vector<uint8_t> bytes = card.Captured();
    ASSERT_EQ(size_t{kChunk}, bytes.size());
    for (uint32_t n = 0; n < kSamples; ++n) {
        int16_t s;
        std::memcpy(&s, &bytes[n * 2], 2);
        ASSERT_EQ(n < kSamples / 2 ? SampleOf(n) : 0, s) << n;
    }
    out.Shutdown();
}

}  // namespace
