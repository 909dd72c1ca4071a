// The player's pure rules, from tables. These are the reference the
// threaded engine tests compare against.
#include <gtest/gtest.h>

#include <deque>

#include <string>
#include <vector>

#include "sdk/AVICtx/play/PlayCtrlRules.h"

namespace {

using namespace playrules;

TEST(PlayRulesTest, SpeedTables) {
    const double factors[] = {5.0, 4.0, 3.0, 2.0, 1.0, 0.5, 0.33, 0.25, 0.2};
    const int mjpegLimit[] = {1, 1, 1, 1, 2, 3, 4, 5, 6};
    const int fill[] = {1, 1, 1, 1, 1, 2, 3, 4, 5};
    const int extra[] = {0, 0, 0, 0, 0, 1, 2, 3, 4};
    // At a recording's start T follows the speed itself; after a speed
    // change it is never below the normal speed's.
    const int threshold30[] = {6, 7, 10, 15, 30, 60, 90, 120, 150};
    const int changed30[] = {30, 30, 30, 30, 30, 60, 90, 120, 150};
    for (int s = 0; s < 9; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(Factor(s), factors[s]);
        EXPECT_EQ(MjpegDropLimit(Factor(s)), mjpegLimit[s]);
        EXPECT_EQ(FillFactor(s), fill[s]);
        EXPECT_EQ(VideoRingLimit(s), fill[s] * 300);
        EXPECT_EQ(VideoRingResume(s), fill[s] * 150);
        EXPECT_EQ(AudioRingLimit(s), fill[s] * 10);
        EXPECT_LE(VideoRingLimit(s), 1500);
        EXPECT_LE(AudioRingLimit(s), 50);
        EXPECT_EQ(ExtraSkip(s), extra[s]);
        EXPECT_EQ(ReaderThreshold(30, s), threshold30[s]);
        EXPECT_EQ(SpeedChangeThreshold(30, s), changed30[s]);
    }
    // Index 6 is 0.33, not a third: 30 fps gives T = 90 (30 / 0.33 = 90.9).
    EXPECT_EQ(ReaderThreshold(29, 6), 87);
    EXPECT_EQ(Factor(-1), 5.0);
    EXPECT_EQ(Factor(99), 0.2);
}

TEST(PlayRulesTest, FrameWaitAndDrops) {
    const int64_t ms = 1000000, dur = 33333333;
    struct Case {
        int64_t frameNs;
        int speed;
        int64_t elapsedNs;
        int64_t wait;
        int32_t drop;
        uint32_t sleepMs;
    };
    const Case cases[] = {
        {1000 * ms, 4, 900 * ms, 100 * ms, 0, 100},    // early: the wait is slept, the frame goes out when due
        {1000 * ms, 4, 999 * ms, 1 * ms, 0, 1},
        {1000 * ms + ms / 2, 4, 1000 * ms, ms / 2, 0, 0},  // below 1 ms: presented at once
        {1000 * ms, 4, 997 * ms, 3 * ms, 0, 3},
        {1000 * ms, 4, 1000 * ms, 0, 0, 0},
        {1000 * ms, 4, 1100 * ms, -100 * ms, 3, 0},    // 100 / 33.3 = 3
        {1000 * ms, 0, 4900 * ms, 100 * ms, 0, 100},   // slow motion: t x 5
        {1000 * ms, 0, 5200 * ms, -200 * ms, 1, 0},    // 200 / 166.7
        {1000 * ms, 8, 300 * ms, -100 * ms, 15, 0},    // fast: 100 / 6.67
        {1000 * ms, 6, 330 * ms, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frameNs << " " << c.speed << " " << c.elapsedNs);
        int64_t w = FrameWaitNs(c.frameNs, Factor(c.speed), c.elapsedNs);
        EXPECT_EQ(w, c.wait);
        EXPECT_EQ(LateDropCount(w, dur, Factor(c.speed)), c.drop);
        EXPECT_EQ(FrameSleepMs(w), c.sleepMs);
    }
    // No frame duration: no drops rather than a division by zero.
    EXPECT_EQ(LateDropCount(-5 * ms, 0, 1.0), 0);
}

TEST(PlayRulesTest, NoVideoSyncThreshold) {
    struct Case {
        bool noVideo;
        uint32_t index;
        int32_t drop;
        uint32_t fps;
        int speed;
        bool seek;
    };
    const Case cases[] = {
        {true, 10, 16, 30, 4, true},    // (30/2)/1 = 15
        {true, 10, 15, 30, 4, false},
        {false, 10, 100, 30, 4, false}, // only after an underrun
        {true, 1, 100, 30, 4, false},   // not at a recording's start
        {true, 10, 76, 30, 0, true},    // 15 / 5.0 = 3
        {true, 10, 3, 30, 0, false},
        {true, 10, 75, 30, 8, false},   // 15 / 0.2 = 75
        {true, 10, 76, 30, 8, true},
        {true, 10, 8, 25, 4, false},    // 25/2 = 12 (integer)
        {true, 10, 13, 25, 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.drop << " " << c.fps << " " << c.speed);
        EXPECT_EQ(NoVideoSyncSeek(c.noVideo, c.index, c.drop, c.fps, Factor(c.speed)), c.seek);
    }
}

TEST(PlayRulesTest, NoVideoSyncTargetMovesOnAtFastSpeeds) {
    struct Case {
        uint32_t index;
        int32_t drop;
        uint32_t frames;
        int speed;
        int32_t target;
    };
    const Case cases[] = {
        {40, 20, 600, 4, 40},     // normal speed: the late frame itself
        {40, 20, 600, 0, 40},     // slow motion likewise
        {40, 100, 600, 5, 140},   // fast: where the clock is
        {40, 113, 600, 8, 153},
        {550, 113, 600, 8, 599},  // never past the last frame
        {40, -3, 600, 8, 40},
        {40, 100, 0, 8, 140},     // no count known: not clamped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " " << c.drop << " " << c.speed);
        EXPECT_EQ(NoVideoSyncTarget(c.index, c.drop, c.frames, c.speed), c.target);
    }
}

TEST(PlayRulesTest, AudioDecisions) {
    const int64_t ms = 1000000;
    struct Case {
        int64_t packetNs;
        int64_t elapsedNs;
        int speed;
        bool late;
        AudioStep step;
        bool isLate;
        int64_t expectedMs;
    };
    const Case cases[] = {
        {3000 * ms, 500 * ms, 4, false, AudioStep::Wait, false, 2500},   // 2.5 s ahead: wait
        {3000 * ms, 501 * ms, 4, false, AudioStep::Offer, false, 2499},
        {1000 * ms, 1200 * ms, 4, false, AudioStep::Offer, true, -200},  // late, still offered first
        {1000 * ms, 900 * ms, 4, true, AudioStep::LateTest, false, 100}, // after a failure: wait for its time
        {1000 * ms, 1100 * ms, 4, true, AudioStep::Offer, true, -100},
        {1000 * ms, 2000 * ms, 0, false, AudioStep::Offer, false, 600},  // slow: t x 5 = 5 s
        {1000 * ms, 4000 * ms, 0, true, AudioStep::LateTest, false, 200},
        {1000 * ms, 100 * ms, 8, false, AudioStep::Offer, false, 500},   // fast: t x 0.2 = 200 ms, not yet late
        {1000 * ms, 300 * ms, 8, false, AudioStep::Offer, true, -500},   // and late 100 ms after it
        {20000 * ms, 3000 * ms, 8, false, AudioStep::Wait, false, 5000}, // 4 s ahead > 2.5 x 0.2
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.packetNs / ms << " " << c.elapsedNs / ms << " " << c.speed);
        double f = Factor(c.speed);
        EXPECT_EQ(AudioBeforeOffer(c.packetNs, c.elapsedNs, f, c.late), c.step);
        EXPECT_EQ(AudioIsLate(c.packetNs, c.elapsedNs, f), c.isLate);
        EXPECT_EQ(AudioExpectedMs(c.packetNs, c.elapsedNs, f), c.expectedMs);
    }
    EXPECT_EQ(AudioCorrectionMs(900, 1000), -100);
    // First packet of the next recording: in time when the queued sound
    // reaches the video left minus 500 ms.
    EXPECT_TRUE(FirstAudioInTime(1600, 150, 90, 33333333));   // 2000 - 500 = 1500
    EXPECT_FALSE(FirstAudioInTime(1400, 150, 90, 33333333));
    EXPECT_TRUE(FirstAudioInTime(0, 150, 150, 33333333));
}

// Decoded sound ends with its recording's pictures: a last second padded
// with silence keeps the samples up to the end (the one the end falls in
// included), and a cut or a resumed start lands on a whole sample.
TEST(PlayRulesTest, SoundEndsWithThePictures) {
    const int64_t s = 1000000000;
    EXPECT_EQ(PcmFrameBytes(MEDIA_AFMT_S16_HOST_MONO), 2u);
    EXPECT_EQ(PcmFrameBytes(MEDIA_AFMT_S16_HOST_STEREO), 4u);
    EXPECT_EQ(PcmFrameBytes(MEDIA_AFMT_U8_MONO), 0u);  // the AVI reader's ADPCM: never cut
    struct Case {
        const char* what;
        int64_t pts;
        uint32_t length, frameBytes, rate;
        int64_t end;
        uint32_t keep;
    };
    const Case cases[] = {
        {"a whole second before the end", 2 * s, 16000, 2, 8000, 3100 * s / 1000, 16000},
        {"the last of 3.1 s", 3 * s, 16000, 2, 8000, 3100 * s / 1000, 1600},
        {"93 frames at 30 fps", 3 * s, 16000, 2, 8000, 93 * s / 30, 1600},
        {"the end inside a sample", 3 * s, 16000, 2, 8000, 3 * s + 200000, 4},
        {"stereo at 8008 Hz", 3 * s, 32032, 4, 8008, 3500 * s / 1000, 16016},
        {"after the end", 4 * s, 16000, 2, 8000, 3100 * s / 1000, 0},
        {"blocks that cannot be cut", 3 * s, 4096, 0, 8080, 3100 * s / 1000, 4096},
    };
    for (const Case& c : cases) EXPECT_EQ(SoundLengthWithin(c.pts, c.length, c.frameBytes, c.rate, c.end), c.keep) << c.what;
    // Bytes and times of whole samples, both ways.
    EXPECT_EQ(PcmBytesToNs(1600, 2, 8000), 100 * s / 1000);
    EXPECT_EQ(PcmNsToBytes(100 * s / 1000, 2, 8000), 1600u);
    for (uint64_t samples : {1ull, 7ull, 4004ull, 8007ull})
        EXPECT_EQ(PcmNsToBytes(PcmBytesToNs(samples * 2, 2, 8008), 2, 8008), samples * 2) << samples;
    EXPECT_EQ(PcmNsToBytes(-5, 2, 8000), 0u);
}

// The end of each reader pass: k takes skip-n every time; E (trunc(1 / f) -
// 1 above normal speed, once the first window is over, when it is 0) and
// the drop request only while the ring holds T frames or less. A drop
// request made while the ring is fuller is kept for that pass.
TEST(PlayRulesTest, ReaderPassAddsExtraSkipAndDropRequestOnlyAtOrBelowThreshold) {
    struct Case {
        const char* name;
        int32_t ring, T, skipN;
        bool firstWindow;
        int speed;
        int32_t k, E, drop;                // before the pass
        int32_t wantK, wantE, wantDrop;    // after it
        bool above;
    };
    const Case cases[] = {
        {"ring above T: skip-n only, the request waits", 31, 30, 2, false, 6, 1, 0, 3, 3, 0, 3, true},
        {"ring at T: skip-n, request and E", 30, 30, 2, false, 6, 1, 0, 3, 8, 2, 0, false},
        {"ring below T at 0.2", 5, 150, 0, false, 8, 0, 0, 0, 4, 4, 0, false},
        {"first window: no E yet", 10, 30, 0, true, 6, 0, 0, 1, 1, 0, 0, false},
        {"E once set stays", 0, 30, 0, false, 5, 0, 4, 0, 4, 4, 0, false},
        {"normal speed: no E", 0, 30, 1, false, 4, 0, 0, 2, 3, 0, 0, false},
        {"full ring at a fast speed: E not set while above", 300, 30, 4, false, 8, 4, 0, 6, 8, 0, 6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t k = c.k, E = c.E, drop = c.drop;
        EXPECT_EQ(ReaderPassSkip(c.ring, c.T, c.skipN, c.firstWindow, c.speed, &k, &E, &drop), c.above);
        EXPECT_EQ(k, c.wantK);
        EXPECT_EQ(E, c.wantE);
        EXPECT_EQ(drop, c.wantDrop);
    }
    // A request made while the ring was full goes into the first pass that
    // finds it at T or less, once.
    int32_t k = 0, E = 0, drop = 5;
    EXPECT_TRUE(ReaderPassSkip(400, 30, 0, false, 4, &k, &E, &drop));
    EXPECT_EQ(k, 0);
    k = 0;
    EXPECT_FALSE(ReaderPassSkip(30, 30, 0, false, 4, &k, &E, &drop));
    EXPECT_EQ(k, 5);
    k = 0;
    EXPECT_FALSE(ReaderPassSkip(30, 30, 0, false, 4, &k, &E, &drop));
    EXPECT_EQ(k, 0);
}

TEST(PlayRulesTest, ReaderRateRules) {
    struct Case {
        const char* name;
        int32_t fill;        // every window sample before the measurement
        int32_t framesRead;
        int64_t scaledMs;
        int32_t ringCount;
        int32_t threshold;
        int32_t fps;
        int32_t skipN, skipEvery;
    };
    const Case cases[] = {
        {"keeps up with a full ring", 30, 31, 1001, 300, 30, 30, 0, 0},
        // (samples truncate: 31 frames in 1.001 s count as 30)
        // empty ring: q = 0 gives avg - 10 = 20, which is below 30: skip every 30/10 = 3rd
        {"keeps up, empty ring", 30, 31, 1001, 0, 30, 30, 0, 3},
        {"slow reader", 10, 10, 1001, 300, 30, 30, 3 + 1, 0},       // 30/10 + 1
        {"floor of 10", 0, 0, 2000, 0, 30, 30, 4, 0},
        {"half rate", 20, 21, 1001, 300, 30, 30, 0, 3},            // 30/(30-20)
        {"two seconds window", 30, 60, 2000, 300, 30, 30, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RateWindow w;
        w.Fill(c.fill);
        SkipRules r = RateMeasure(w, c.framesRead, c.scaledMs, c.ringCount, c.threshold, c.fps);
        EXPECT_EQ(r.skipN, c.skipN);
        EXPECT_EQ(r.skipEvery, c.skipEvery);
        EXPECT_EQ(w.next, 1);
    }
    // The window wraps after 20 samples.
    RateWindow w;
    w.Fill(30);
    for (int i = 0; i < 25; ++i) RateMeasure(w, 30, 1001, 300, 30, 30);
    EXPECT_EQ(w.next, 5);
}

// Builds a ring from a pattern: K key, P non-key, 0 a recording's first
// frame (key), M a codec change (an MJPEG frame), lower case = already marked.
struct RingFixture {
    std::vector<PlayVideoFrame> e;
    int32_t read = 0, count = 0, marked = 0;
    explicit RingFixture(const std::string& pattern, int32_t start = 0, int32_t size = 40) {
        e.resize(static_cast<size_t>(size));
        read = start;
        uint32_t idx = 100;
        for (size_t i = 0; i < pattern.size(); ++i) {
            PlayVideoFrame& f = e[(static_cast<size_t>(start) + i) % e.size()];
            char c = pattern[i];
            f.codecId = (c == 'M') ? MEDIA_VCODEC_MJPEG : MEDIA_VCODEC_H264;
            f.flags = (c == 'K' || c == '0' || c == 'k' || c == 'M') ? MEDIA_FRAME_KEY : 0;
            f.frameIndex = (c == '0') ? 0 : idx++;
            f.dropped = (c == 'p') ? 1 : 0;
            if (f.dropped) marked++;
            f.pts = static_cast<int64_t>(i);
            count++;
        }
    }
    VideoRingView View() { return {e.data(), static_cast<int32_t>(e.size()), &read, &count, &marked}; }
    std::string Marks(int32_t start, size_t n) const {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += e[(static_cast<size_t>(start) + i) % e.size()].dropped ? 'x' : '.';
        return s;
    }
};

TEST(PlayRulesTest, H264DropsOnlyRunsBeforeAKeyFrame) {
    struct Case {
        const char* name;
        const char* pattern;
        int32_t start;
        int32_t drop;
        const char* marks;      // after marking, before taking
        int32_t taken;          // pts of the frame taken (-1 none)
        int32_t dropRequest;    // left for the reader
    };
    const Case cases[] = {
        {"no drop", "PPPKPP", 0, 0, "......", 0, 0},
        {"run before the key frame", "PPPKPP", 0, 2, ".xx...", 0, 0},
        {"whole run", "PPPKPP", 0, 3, "xxx...", 3, 0},
        {"more than the run: rest to the reader", "PPPKPP", 0, 5, "xxx...", 3, 2},
        {"no key frame ahead: nothing", "PPPPPP", 0, 2, "......", 0, 2},
        {"key frame first: the next run", "KPPKP", 0, 1, "..x..", 0, 0},
        {"never a recording's first frame", "P0PPK", 0, 4, "..xx.", 0, 2},
        {"stops at another codec", "PPMPPK", 0, 2, "......", 0, 2},
        {"across the ring's end", "PPPKP", 38, 2, ".xx..", 0, 0},
        {"marks already made count", "pPPKP", 0, 2, "x.x..", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RingFixture r(c.pattern, c.start);
        size_t n = std::string(c.pattern).size();
        VideoRingView v = r.View();
        int32_t want = c.drop - r.marked;
        if (want > 0) MarkH264Run(v, want, MEDIA_VCODEC_H264);
        EXPECT_EQ(r.Marks(c.start, n), c.marks);
        // Take from a fresh copy so the marks above are not taken twice.
        RingFixture r2(c.pattern, c.start);
        VideoRingView v2 = r2.View();
        PlayVideoFrame out;
        int32_t req = -1;
        bool got = TakeVideoFrame(v2, c.drop, MEDIA_VCODEC_H264, &out, &req);
        EXPECT_EQ(got ? static_cast<int32_t>(out.pts) : -1, c.taken);
        EXPECT_EQ(req, c.dropRequest);
        // Marked count always equals the marks left in the ring.
        int left = 0;
        for (auto& e : r2.e) left += e.dropped;
        EXPECT_EQ(left, r2.marked);
    }
}

TEST(PlayRulesTest, OtherCodecsDropUpToTheLimitAndStopAtAFirstFrame) {
    struct Case {
        const char* pattern;
        int32_t drop;
        int32_t taken;
        int32_t left;
        int32_t request;
    };
    const Case cases[] = {
        {"MMMMM", 0, 0, 4, 0},
        {"MMMMM", 2, 2, 2, 2},
        {"MMMMM", 9, 4, 0, 9},  // ran empty: the last one is shown
        {"M0MMM", 3, 1, 3, 3},  // a recording's first frame ends the dropping
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pattern << " " << c.drop);
        RingFixture r(c.pattern);
        for (auto& e : r.e) e.codecId = MEDIA_VCODEC_MJPEG;
        PlayVideoFrame out;
        int32_t req = 0;
        ASSERT_TRUE(TakeVideoFrame(r.View(), c.drop, MEDIA_VCODEC_MJPEG, &out, &req));
        EXPECT_EQ(out.pts, c.taken);
        EXPECT_EQ(r.count, c.left);
        EXPECT_EQ(req, c.request);
    }
    RingFixture empty("");
    PlayVideoFrame out;
    int32_t req = 0;
    EXPECT_FALSE(TakeVideoFrame(empty.View(), 3, MEDIA_VCODEC_MJPEG, &out, &req));
}

// A 1,000-byte data area over mem with a margin of 100, and a record in it.
PlayArea SmallArea(std::vector<uint8_t>& mem) {
    PlayArea a;
    a.base = mem.data();
    a.size = mem.size();
    a.margin = 100;
    a.Reset();
    return a;
}
struct AreaRec {
    size_t at, n;
};

TEST(PlayRulesTest, DataAreaNeverOverwritesWhatIsHeld) {
    // A 1,000-byte area with a margin of 100, records written one behind
    // the other; the presenter holds one record at a time.
    std::vector<uint8_t> mem(1000);
    PlayArea a = SmallArea(mem);
    std::vector<AreaRec> live;
    size_t held = SIZE_MAX;
    auto overlaps = [&](size_t at, size_t n) {
        for (const auto& r : live)
            if (at < r.at + r.n && r.at < at + n) return true;
        return false;
    };
    // Writes records of varying size and takes them lagging behind; every
    // write must land outside the live and held records and inside the area.
    uint32_t seed = 7;
    int written = 0, refused = 0;
    for (int step = 0; step < 5000; ++step) {
        seed = seed * 1103515245u + 12345u;
        size_t n = 20 + (seed >> 16) % 150;
        if ((seed >> 8) % 3 != 0) {
            if (a.Room() && a.Capacity() >= n) {
                size_t at = a.write;
                ASSERT_LE(at + n, a.size);
                ASSERT_FALSE(overlaps(at, n)) << "step " << step;
                live.push_back({at, n});
                a.Advance(n);
                written++;
            } else {
                refused++;
            }
        } else if (!live.empty()) {
            // Taking the next record frees the one held before it.
            if (held != SIZE_MAX) {
                live.erase(live.begin());
                held = SIZE_MAX;
            }
            if (live.empty()) continue;
            AreaRec r = live.front();  // stays in live: protected while held
            a.Take(a.base + r.at);
            held = r.at;
            if ((seed >> 4) % 2) {
                a.Release(a.base + r.at, r.n);
                live.erase(live.begin());
                held = SIZE_MAX;
            }
        }
    }
    EXPECT_GT(written, 500);
    EXPECT_GT(refused, 0);
    (void)held;
}

TEST(PlayRulesTest, UnusedStretchesOfADataArea) {
    // A 1,000-byte area, stretches handed out once 100 bytes were read.
    struct Case {
        const char* name;
        size_t read, write, end, handedAt;
        std::vector<std::pair<size_t, size_t>> spans;
    } cases[] = {
        {"one lap", 300, 700, 0, 0, {{0, 300}, {700, 1000}}},
        {"read too little since the last time", 350, 700, 0, 300, {}},
        {"writer restarted at the start", 600, 200, 950, 450, {{200, 600}, {950, 1000}}},
        {"last lap read to its end", 950, 200, 950, 800, {{200, 950}, {950, 1000}}},
        {"read restarted at the start too", 50, 400, 950, 900, {{0, 50}, {400, 1000}}},
        {"empty at the end of the area", 1000, 1000, 0, 0, {{0, 1000}}},
        {"reset", 0, 0, 0, 600, {{0, 1000}}},
    };
    for (const Case& c : cases) {
        PlayArea a;
        a.size = 1000;
        a.read = c.read;
        a.write = c.write;
        a.end = c.end;
        a.handedAt = c.handedAt;
        PlayArea::Span spans[2];
        const int n = a.TakeUnused(100, spans);
        ASSERT_EQ(n, static_cast<int>(c.spans.size())) << c.name;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(spans[i].from, c.spans[size_t(i)].first) << c.name;
            EXPECT_EQ(spans[i].to, c.spans[size_t(i)].second) << c.name;
        }
        if (n > 0) EXPECT_EQ(a.TakeUnused(100, spans), 0) << c.name << ": handed out once";
    }
}

TEST(PlayRulesTest, ADataAreaHoldsNoMoreThanItsLimit) {
    // A 1,000-byte area with a margin of 100: what it holds between the read
    // and the write position, and whether one more record may be written.
    struct Case {
        const char* name;
        size_t read, write, end, limit;
        size_t held;
        bool room;
    } cases[] = {
        {"no limit, one lap", 100, 700, 0, 0, 600, true},
        {"below the limit", 100, 400, 0, 400, 300, true},
        {"at the limit", 100, 500, 0, 400, 400, false},
        {"empty, a record larger than the limit still goes in", 500, 500, 0, 1, 0, true},
        {"writer restarted, below the limit", 700, 100, 900, 400, 300, true},
        {"writer restarted, at the limit", 700, 200, 900, 400, 400, false},
        {"writer restarted, read to the end of the last lap", 900, 250, 900, 400, 250, true},
        {"writer restarted, no limit but the margin", 700, 590, 900, 0, 790, true},
        {"writer restarted, the margin reached", 700, 600, 900, 0, 800, false},
    };
    for (const Case& c : cases) {
        PlayArea a;
        a.size = 1000;
        a.margin = 100;
        a.read = c.read;
        a.write = c.write;
        a.end = c.end;
        a.limit = c.limit;
        EXPECT_EQ(a.Held(), c.held) << c.name;
        EXPECT_EQ(a.Room(), c.room) << c.name;
    }
    // The limit grows with the read-ahead's factor at the fast speeds.
    EXPECT_EQ(playrules::VideoAheadLimit(4), playrules::kVideoAheadBytes);
    EXPECT_EQ(playrules::VideoAheadLimit(0), playrules::kVideoAheadBytes);
    EXPECT_EQ(playrules::VideoAheadLimit(8), 5 * playrules::kVideoAheadBytes);
    // The give-back step: a thirty-second of a small area, 1 MiB of a large one.
    EXPECT_EQ(playrules::GiveBackStep(3200), 100u);
    EXPECT_EQ(playrules::GiveBackStep(size_t(100) << 20), size_t(1) << 20);
}

TEST(PlayRulesTest, UnusedStretchesNeverHoldARecord) {
    // Records written and taken as the reader and the presenter do; at every
    // point between two records the unused stretches miss every record that
    // is still in the ring or held.
    std::vector<uint8_t> mem(1000);
    PlayArea a = SmallArea(mem);
    std::deque<AreaRec> live;
    bool held = false;
    uint32_t seed = 11;
    int laps = 0, handed = 0;
    for (int step = 0; step < 20000; ++step) {
        seed = seed * 1103515245u + 12345u;
        const size_t n = 20 + (seed >> 16) % 150;
        if ((seed >> 8) % 2 == 0) {
            const size_t before = a.write;
            if (a.Room() && a.Capacity() >= n) {
                if (a.write < before) laps++;
                live.push_back({a.write, n});
                a.Advance(n);
            }
        } else if (!live.empty()) {
            if (held) {
                live.pop_front();
                held = false;
            }
            if (live.empty()) continue;
            a.Take(a.base + live.front().at);
            held = true;
            if ((seed >> 4) % 2) {
                a.Release(a.base + live.front().at, live.front().n);
                live.pop_front();
                held = false;
            }
        }
        PlayArea::Span spans[2];
        const int k = a.TakeUnused(1, spans);
        handed += k;
        for (int i = 0; i < k; ++i) {
            ASSERT_LE(spans[i].from, spans[i].to);
            ASSERT_LE(spans[i].to, a.size);
            for (const AreaRec& r : live)
                ASSERT_FALSE(spans[i].from < r.at + r.n && r.at < spans[i].to)
                    << "step " << step << ": [" << spans[i].from << ", " << spans[i].to << ") holds the record at "
                    << r.at;
        }
    }
    EXPECT_GT(laps, 20);
    EXPECT_GT(handed, 1000);
}

}  // namespace
