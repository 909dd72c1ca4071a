// The process-wide sound output on the manual-clock sound driver: the test
// moves the play cursor, so every case is exact. Latency after the first
// chunk, under-run, over-run beyond half the buffer, the wrap at the end,
// format changes, stop and restart, volume, the "no device" path, and the
// mend: nothing that was not written fresh is heard (passed-over frames and
// stalls give silence, never the previous lap's sound).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/AudioCtx/AudioOutCtx.h"
#include "sdk/VideoCtx/FrameQueue.h"
#include "fixtures/mov_builder.h"
#include "platform/dsound_manual.h"
#include "platform/trace.h"

using namespace platform;

namespace {

constexpr uint32_t kChunk = 16160;  // one second at 8080 Hz, 16-bit mono
constexpr uint32_t kBuffer = kChunk * 60;
constexpr uint32_t kSamples = kChunk / 2;

// The samples of frame f: each sample says where it came from.
int16_t SampleOf(uint32_t f, uint32_t i) { return static_cast<int16_t>(f * kSamples + i + 1); }

std::vector<uint8_t> Pcm(uint32_t f, uint32_t bytes = kChunk) {
    std::vector<uint8_t> v(bytes);
    for (uint32_t i = 0; i < bytes / 2; ++i) {
        int16_t s = SampleOf(f, i);
        std::memcpy(&v[i * 2], &s, 2);
    }
    return v;
}

_frame_t Frame(std::vector<uint8_t>& bytes, int32_t ftype = ft_imaadpcm) {
    _frame_t fr;
    fr.data = bytes.data();
    fr.fsize = static_cast<int32_t>(bytes.size());
    fr.ftype = ftype;
    return fr;
}

struct TraceLog {
    TraceLog() {
        SetTraceSink([this](std::string_view l) { lines.emplace_back(l); });
    }
    ~TraceLog() { SetTraceSink(nullptr); }
    bool Has(const std::string& part) const {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;
};

class AudioOut : public ::testing::Test {
protected:
    void SetUp() override {
        SetSoundDriver(&card);
        ASSERT_TRUE(out.Init(nullptr));
    }
    void TearDown() override {
        out.Shutdown();
        SetSoundDriver(nullptr);
    }
    // Offers frame f (PCM, one chunk); returns the result, latency in *ms.
    int Offer(uint32_t f, int64_t* ms = nullptr) {
        frames.push_back(Pcm(f));
        int64_t got = -1;
        int r = out.Process(Frame(frames.back()), &got);
        if (ms) *ms = got;
        return r;
    }
    std::vector<int16_t> Heard() {
        std::vector<uint8_t> b = card.Captured();
        std::vector<int16_t> s(b.size() / 2);
        std::memcpy(s.data(), b.data(), s.size() * 2);
        return s;
    }
    ManualSoundDriver card;
    CAudioOutCtx out;
    std::vector<std::vector<uint8_t>> frames;
};

TEST_F(AudioOut, BufferIsSixtySecondsOfMono8080) {
    EXPECT_EQ(kChunk, out.ChunkSize());
    EXPECT_EQ(60u, out.ChunkCount());
    EXPECT_TRUE(out.HasBuffer());
    EXPECT_EQ(AUDIO_TAG_IMAADPCM, out.FormatTag());
    EXPECT_EQ(8080u, out.SamplesPerSec());
    EXPECT_FALSE(out.IsPlaying());
    EXPECT_EQ(0, out.Volume());
    // Init again keeps what it has.
    EXPECT_TRUE(out.Init(nullptr));
    EXPECT_EQ(1, card.Acquired());
}

// Each step: bytes the device plays before the frame is offered, and what
// the frame's Process reports and leaves.
struct Step {
    uint32_t advance;
    int result;
    int64_t ms;
    uint32_t writeOffset;
    uint32_t wrapEnd;
    bool playing;
    const char* trace;  // a part of a line it must write, or null
};

void RunSteps(AudioOut* t, ManualSoundDriver& card, CAudioOutCtx& out, const std::vector<Step>& steps,
              const char* what) {
    TraceLog log;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        log.lines.clear();
        card.Advance(s.advance);
        int64_t ms = -1;
        std::vector<uint8_t> pcm = Pcm(static_cast<uint32_t>(i));
        int r = out.Process(Frame(pcm), &ms);
        EXPECT_EQ(s.result, r) << what << " step " << i;
        EXPECT_EQ(s.ms, ms) << what << " step " << i;
        EXPECT_EQ(s.writeOffset, out.WriteOffset()) << what << " step " << i;
        EXPECT_EQ(s.wrapEnd, out.WrapEnd()) << what << " step " << i;
        EXPECT_EQ(s.playing, out.IsPlaying()) << what << " step " << i;
        if (s.trace) {
            EXPECT_TRUE(log.Has(s.trace)) << what << " step " << i << ": " << s.trace;
        }
    }
    (void)t;
}

TEST_F(AudioOut, LatencyAfterTheFirstChunks) {
    RunSteps(this, card, out,
             {
                 {0, 0, 0, kChunk, 0, true, "Audio start to play"},
                 {0, 0, 1000, 2 * kChunk, 0, true, nullptr},
                 {kChunk / 2, 0, 1500, 3 * kChunk, 0, true, nullptr},
                 {kChunk, 0, 1500, 4 * kChunk, 0, true, nullptr},
                 {2 * kChunk, 0, 500, 5 * kChunk, 0, true, nullptr},
             },
             "latency");
}

TEST_F(AudioOut, UnderrunStopsAndRestartsWithTheSameFrame) {
    TraceLog log;
    RunSteps(this, card, out,
             {
                 {0, 0, 0, kChunk, 0, true, nullptr},
                 {0, 0, 1000, 2 * kChunk, 0, true, nullptr},
                 // The cursor passes the write offset: overtaken. The frame
                 // is written at 0 and playback starts again with it.
                 {2 * kChunk + 100, 0, 0, kChunk, 0, true, "play pos 32420 > current pos 32320"},
                 {0, 0, 1000, 2 * kChunk, 0, true, nullptr},
             },
             "underrun");
}

TEST_F(AudioOut, OverrunBeyondHalfTheBufferStops) {
    std::vector<Step> steps;
    steps.push_back({0, 0, 0, kChunk, 0, true, nullptr});
    for (uint32_t i = 1; i <= 30; ++i) steps.push_back({0, 0, int64_t{i} * 1000, (i + 1) * kChunk, 0, true, nullptr});
    // 31 chunks queued: more than half of the 60 seconds.
    steps.push_back({0, 0, 0, kChunk, 0, true, "current pos 500960 > play pos 0 too much"});
    RunSteps(this, card, out, steps, "overrun");
}

TEST_F(AudioOut, WrapAtTheBufferEnd) {
    // Keep two seconds queued while writing a whole lap and on.
    std::vector<Step> steps;
    steps.push_back({0, 0, 0, kChunk, 0, true, nullptr});
    steps.push_back({0, 0, 1000, 2 * kChunk, 0, true, nullptr});
    steps.push_back({0, 0, 2000, 3 * kChunk, 0, true, nullptr});
    for (uint32_t i = 3; i < 59; ++i) steps.push_back({kChunk, 0, 2000, (i + 1) * kChunk, 0, true, nullptr});
    // The 60th chunk fills the buffer: writing wraps to 0.
    steps.push_back({kChunk, 0, 2000, 0, kBuffer, true, nullptr});
    // The cursor is still in the last lap: latency counts over the wrap end.
    steps.push_back({kChunk / 4, 0, 2750, kChunk, kBuffer, true, nullptr});
    steps.push_back({kChunk / 4, 0, 3500, 2 * kChunk, kBuffer, true, nullptr});
    // The cursor wraps too: the wrap end is forgotten.
    steps.push_back({3 * kChunk + kChunk / 2, 0, 1000, 3 * kChunk, 0, true, nullptr});
    RunSteps(this, card, out, steps, "wrap");

    // The sound is heard in order across the wrap.
    card.Advance(2 * kChunk);
    std::vector<int16_t> heard = Heard();
    ASSERT_EQ(size_t{63} * kSamples, heard.size());
    for (uint32_t f = 0; f < 63; ++f)
        for (uint32_t i = 0; i < kSamples; i += 101) ASSERT_EQ(SampleOf(f, i), heard[f * kSamples + i]) << f << " " << i;
}

TEST_F(AudioOut, PassedOverFrameAsTheSixtiethChunkWrapsToo) {
    for (uint32_t i = 0; i < 59; ++i) {
        if (i >= 2) card.Advance(kChunk);
        ASSERT_EQ(0, Offer(i));
    }
    EXPECT_EQ(59 * kChunk, out.WriteOffset());
    TraceLog log;
    std::vector<uint8_t> mjpeg(100, 0xAB);
    EXPECT_EQ(0, out.Process(Frame(mjpeg, FT_MJPEG), nullptr));
    EXPECT_TRUE(log.Has("afrm.ftype 8 != ft_imaadpcm"));
    EXPECT_EQ(0u, out.WriteOffset());
    EXPECT_EQ(kBuffer, out.WrapEnd());
}

TEST_F(AudioOut, PcmChunkIsHeardUnchanged) {
    ASSERT_EQ(0, Offer(7));
    card.Advance(kChunk);
    std::vector<uint8_t> captured = card.Captured();
    EXPECT_EQ(frames[0], captured);
}

// The data of a WAV file's "data" chunk, walked chunk by chunk.
bool WavData(const movfix::Bytes& wav, movfix::Bytes* data) {
    if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 || std::memcmp(wav.data() + 8, "WAVE", 4) != 0)
        return false;
    size_t at = 12;
    while (at + 8 <= wav.size()) {
        uint32_t len = wav[at + 4] | (wav[at + 5] << 8) | (wav[at + 6] << 16) | (uint32_t{wav[at + 7]} << 24);
        if (len > wav.size() - at - 8) return false;
        if (std::memcmp(wav.data() + at, "data", 4) == 0) {
            data->assign(wav.begin() + at + 8, wav.begin() + at + 8 + len);
            return true;
        }
        at += 8 + len + (len & 1);
    }
    return false;
}

// A second of the camera's IMA ADPCM (16 blocks of 256 bytes, made by
// ffmpeg) is decoded into one chunk and heard close to ffmpeg's own decoding
// of it (the two decoders round differently by a few steps).
TEST_F(AudioOut, AdpcmSecondIsDecodedIntoOneChunk) {
    std::string dir = movfix::MakeTempDir("audio-adpcm");
    ASSERT_FALSE(dir.empty());
    const std::string wav = dir + "/tone.wav", ref = dir + "/tone.raw";
    ASSERT_EQ(0, movfix::Run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=8080:duration=2", "-c:a", "adpcm_ima_wav",
                              "-block_size", "256", "-ac", "1", wav}));
    ASSERT_EQ(0, movfix::Run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", wav, "-f",
                              "s16le", "-c:a", "pcm_s16le", ref}));
    movfix::Bytes file, adpcm, refPcm;
    ASSERT_TRUE(movfix::ReadFile(wav, &file));
    ASSERT_TRUE(movfix::ReadFile(ref, &refPcm));
    movfix::RemoveTree(dir);
    ASSERT_TRUE(WavData(file, &adpcm));
    ASSERT_GE(adpcm.size(), 4096u);
    ASSERT_GE(refPcm.size(), size_t{kChunk});
    adpcm.resize(4096);

    TraceLog log;
    ASSERT_EQ(0, out.Process(Frame(adpcm), nullptr));
    EXPECT_FALSE(log.Has("used!=DSB8_NOTIFY_SIZE"));
    EXPECT_EQ(kChunk, out.WriteOffset());
    card.Advance(kChunk);
    std::vector<int16_t> heard = Heard();
    ASSERT_EQ(kSamples, heard.size());
    int maxDiff = 0;
    double energy = 0;
    for (uint32_t i = 0; i < kSamples; ++i) {
        int16_t r;
        std::memcpy(&r, &refPcm[i * 2], 2);
        maxDiff = std::max(maxDiff, std::abs(heard[i] - r));
        energy += double(heard[i]) * heard[i];
    }
    EXPECT_LE(maxDiff, 48);
    EXPECT_GT(std::sqrt(energy / kSamples), 1000.0);  // a tone, not silence
}

TEST_F(AudioOut, FramesThatAreNotWholeChunksGiveSilence) {
    struct Case {
        const char* what;
        uint32_t bytes;
    } cases[] = {
        {"half a chunk of PCM", kChunk / 2},
        {"more than a chunk", kChunk + 2},
        {"ADPCM blocks for two seconds", 8192},  // decodes to 32,320 bytes: never past the chunk
        {"not whole ADPCM blocks", 4000},
    };
    for (const Case& c : cases) {
        TraceLog log;
        out.Stop();
        card.ClearCaptured();
        std::vector<uint8_t> bytes(c.bytes, 0x5A);
        EXPECT_EQ(0, out.Process(Frame(bytes), nullptr)) << c.what;
        EXPECT_TRUE(log.Has("used!=DSB8_NOTIFY_SIZE")) << c.what;
        EXPECT_TRUE(out.IsPlaying()) << c.what;
        card.Advance(kChunk);
        for (int16_t s : Heard()) ASSERT_EQ(0, s) << c.what;
    }
}

// A recording's last second is shorter: as PCM it takes only its own length
// (whole samples), so what follows is heard right after it, also when that
// makes a later chunk cross the buffer's end; whole ADPCM blocks of less
// than a second likewise take their decoded length.
TEST_F(AudioOut, LessThanASecondTakesOnlyItsLength) {
    ASSERT_TRUE(out.SetFormat(AUDIO_TAG_PCM | (1u << 16), 8080, 16));
    ASSERT_EQ(kChunk, out.ChunkSize());
    TraceLog log;
    ASSERT_EQ(0, Offer(0));
    frames.push_back(Pcm(1, 4041));  // a quarter of a second and an odd byte
    ASSERT_EQ(0, out.Process(Frame(frames.back()), nullptr));
    EXPECT_EQ(kChunk + 4040, out.WriteOffset());
    // A whole lap on, a second kept queued: the chunk that reaches the
    // end is written in two parts.
    for (uint32_t f = 2; f < 64; ++f) {
        card.Advance(f == 2 ? 4040 : kChunk);
        int64_t ms = -1;
        ASSERT_EQ(0, Offer(f, &ms)) << f;
        if (f > 2) EXPECT_EQ(1000, ms) << f;
    }
    EXPECT_EQ((63 * kChunk + 4040) % kBuffer, out.WriteOffset());
    EXPECT_FALSE(log.Has("used!=DSB8_NOTIFY_SIZE"));
    EXPECT_FALSE(log.Has("Unlock continue"));
    EXPECT_FALSE(log.Has("Stop playing"));
    card.Advance(3 * kChunk);
    const std::vector<int16_t> heard = Heard();
    ASSERT_GE(heard.size(), size_t{63} * kSamples + 2020);
    size_t at = 0;
    for (uint32_t f = 0; f < 64; ++f) {
        const uint32_t n = f == 1 ? 2020 : kSamples;
        for (uint32_t i = 0; i < n; ++i, ++at) ASSERT_EQ(SampleOf(f, i), heard[at]) << "frame " << f << " sample " << i;
    }

    // Eight blocks of IMA ADPCM: half a second decoded, no more.
    ASSERT_TRUE(out.SetFormat(AUDIO_TAG_IMAADPCM | (1u << 16), 8080, 4));
    std::vector<uint8_t> blocks(8 * 256, 0);
    ASSERT_EQ(0, out.Process(Frame(blocks), nullptr));
    EXPECT_EQ(8u * 505 * 2, out.WriteOffset());
    EXPECT_FALSE(log.Has("used!=DSB8_NOTIFY_SIZE"));
}

// The output tells exactly where playback is in what it was given: what
// was written since it started, what the device took and what was heard
// (the device holds the difference).
TEST_F(AudioOut, PositionIsWhatWasWrittenTakenAndHeard) {
    SoundPosition p;
    EXPECT_FALSE(out.GetPosition(&p));  // not playing
    card.SetHeld(160);
    ASSERT_EQ(0, Offer(0));
    ASSERT_EQ(0, Offer(1));
    ASSERT_TRUE(out.GetPosition(&p));
    const uint32_t run = p.run;
    EXPECT_EQ(2u * kChunk, p.written);
    EXPECT_EQ(0u, p.taken);
    EXPECT_EQ(0u, p.heard);
    EXPECT_EQ(kChunk, p.bytesPerSec);
    card.Advance(1000);
    ASSERT_TRUE(out.GetPosition(&p));
    EXPECT_EQ(1000u, p.taken);
    EXPECT_EQ(1000u - 160, p.heard);
    // The counts go on past the buffer's end.
    for (uint32_t f = 2; f < 70; ++f) {
        card.Advance(kChunk);
        ASSERT_EQ(0, Offer(f));
    }
    ASSERT_TRUE(out.GetPosition(&p));
    EXPECT_EQ(run, p.run);
    EXPECT_EQ(70u * kChunk, p.written);
    EXPECT_EQ(68u * kChunk + 1000, p.taken);
    // A new start is a new run, counted from its first chunk.
    out.Stop();
    EXPECT_FALSE(out.GetPosition(&p));
    ASSERT_EQ(0, Offer(70));
    ASSERT_TRUE(out.GetPosition(&p));
    EXPECT_NE(run, p.run);
    EXPECT_EQ(uint64_t{kChunk}, p.written);
    EXPECT_EQ(0u, p.taken);
}

// The mend: a passed-over frame is a second of silence, not the sound that
// chunk held a lap (a minute) earlier.
TEST_F(AudioOut, PassedOverFramesNeverReplayThePreviousLap) {
    // One whole lap and a bit, two seconds queued, so every chunk has held
    // sound once.
    uint32_t f = 0;
    ASSERT_EQ(0, Offer(f++));
    ASSERT_EQ(0, Offer(f++));
    for (; f < 62; ++f) {
        card.Advance(kChunk);
        ASSERT_EQ(0, Offer(f));
    }
    card.ClearCaptured();
    // Three frames without sound: each keeps its second.
    for (int k = 0; k < 3; ++k) {
        card.Advance(kChunk);
        std::vector<uint8_t> none;
        _frame_t fr;
        fr.ftype = ft_imaadpcm;
        fr.fsize = 0;
        EXPECT_EQ(0, out.Process(fr, nullptr));
    }
    card.Advance(kChunk);
    ASSERT_EQ(0, Offer(62));
    card.Advance(3 * kChunk);
    std::vector<int16_t> heard = Heard();
    ASSERT_EQ(size_t{7} * kSamples, heard.size());
    // Two seconds that were queued (frames 60, 61), three of silence, then 62.
    for (uint32_t i = 0; i < kSamples; ++i) {
        ASSERT_EQ(SampleOf(60, i), heard[i]);
        ASSERT_EQ(SampleOf(61, i), heard[kSamples + i]);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(0, heard[(2 + k) * kSamples + i]) << "second " << k;
        ASSERT_EQ(SampleOf(62, i), heard[5 * kSamples + i]);
    }
}

// The mend, for a stall: when frames stop coming the cursor runs on past the
// last chunk, and hears silence instead of what the buffer held before.
TEST_F(AudioOut, StalledFramesGiveSilenceNotOldSound) {
    uint32_t f = 0;
    ASSERT_EQ(0, Offer(f++));
    ASSERT_EQ(0, Offer(f++));
    for (; f < 70; ++f) {
        card.Advance(kChunk);
        ASSERT_EQ(0, Offer(f));
    }
    card.ClearCaptured();
    card.Advance(10 * kChunk);  // two seconds still queued, then eight more
    std::vector<int16_t> heard = Heard();
    ASSERT_EQ(size_t{10} * kSamples, heard.size());
    for (uint32_t i = 0; i < 2 * kSamples; ++i) ASSERT_EQ(SampleOf(68 + i / kSamples, i % kSamples), heard[i]);
    for (uint32_t i = 2 * kSamples; i < heard.size(); ++i) ASSERT_EQ(0, heard[i]) << i;

    // The next frame finds itself overtaken and starts again at 0.
    TraceLog log;
    int64_t ms = -1;
    ASSERT_EQ(0, Offer(70, &ms));
    EXPECT_TRUE(log.Has("Stop playing"));
    EXPECT_EQ(kChunk, out.WriteOffset());
}

TEST_F(AudioOut, StopAndRestart) {
    ASSERT_EQ(0, Offer(0));
    ASSERT_EQ(0, Offer(1));
    card.Advance(kChunk / 2);
    out.Stop();
    EXPECT_FALSE(out.IsPlaying());
    EXPECT_EQ(0u, out.WriteOffset());
    EXPECT_EQ(0u, out.WrapEnd());
    EXPECT_EQ(0, out.Volume());  // the user's volume is kept for the restart
    card.ClearCaptured();
    card.Advance(kChunk);
    for (int16_t s : Heard()) ASSERT_EQ(0, s);  // stopped: nothing is heard

    // The restart plays from the start of the buffer at the kept volume,
    // with nothing left of the sound queued before the stop.
    card.ClearCaptured();
    int64_t ms = -1;
    ASSERT_EQ(0, Offer(5, &ms));
    EXPECT_EQ(0, ms);
    EXPECT_TRUE(out.IsPlaying());
    card.Advance(2 * kChunk);
    std::vector<int16_t> heard = Heard();
    for (uint32_t i = 0; i < kSamples; ++i) ASSERT_EQ(SampleOf(5, i), heard[i]);
    for (uint32_t i = kSamples; i < 2 * kSamples; ++i) ASSERT_EQ(0, heard[i]);
}

// A stop erases only what was written since the last one: whatever was
// played before it, the next run hears its own sound and then silence for
// a whole lap of the buffer, never sound from before the stop.
TEST_F(AudioOut, AfterAStopALapOfTheBufferHoldsNoOldSound) {
    struct Case {
        const char* what;
        uint32_t frames;  // chunks written before the stop, 3 queued ahead
        uint32_t shortTail;  // bytes of a last frame of less than a chunk (0: none)
    };
    const Case cases[] = {
        {"a few seconds", 5, 0},
        {"most of the buffer", 50, 0},
        {"a lap and more", 63, 0},
        {"a short last frame", 4, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t f = 0; f < c.frames; ++f) {
            if (f >= 3) card.Advance(kChunk);
            ASSERT_EQ(0, Offer(f));
        }
        if (c.shortTail) {
            frames.push_back(Pcm(77, c.shortTail));
            ASSERT_EQ(0, out.Process(Frame(frames.back()), nullptr));
        }
        card.Advance(kChunk / 3);
        out.Stop();
        EXPECT_EQ(0u, out.SoundEnd());
        out.Stop();  // nothing written since: nothing to erase
        card.ClearCaptured();
        ASSERT_EQ(0, Offer(100));
        EXPECT_EQ(kChunk, out.SoundEnd());
        card.Advance(kBuffer + kChunk);
        const std::vector<int16_t> heard = Heard();
        ASSERT_EQ(size_t{61} * kSamples, heard.size());
        for (uint32_t i = 0; i < kSamples; ++i) ASSERT_EQ(SampleOf(100, i), heard[i]) << i;
        for (size_t i = kSamples; i < size_t{60} * kSamples; ++i) ASSERT_EQ(0, heard[i]) << i;
        for (uint32_t i = 0; i < kSamples; ++i) ASSERT_EQ(SampleOf(100, i), heard[60 * kSamples + i]) << i;
        out.Stop();
        card.ClearCaptured();
    }
}

TEST_F(AudioOut, VolumeIsApplied) {
    struct Case {
        int32_t vol;
        double gain;
    } cases[] = {{-10000, 0.0}, {-2000, 0.1}, {0, 1.0}};
    for (const Case& c : cases) {
        out.Stop();
        EXPECT_TRUE(out.SetVolume(c.vol));
        EXPECT_EQ(c.vol, out.Volume());
        card.ClearCaptured();
        ASSERT_EQ(0, Offer(3));
        card.Advance(kChunk);
        std::vector<int16_t> heard = Heard();
        ASSERT_EQ(kSamples, heard.size());
        for (uint32_t i = 0; i < kSamples; i += 7)
            ASSERT_NEAR(SampleOf(3, i) * c.gain, heard[i], 0.5001) << c.vol << " sample " << i;
    }
    // A change while playing applies at once.
    card.ClearCaptured();
    out.SetVolume(-10000);
    card.Advance(kChunk / 2);
    for (int16_t s : Heard()) ASSERT_EQ(0, s);
}

TEST_F(AudioOut, FormatChanges) {
    ASSERT_EQ(0, Offer(0));
    ASSERT_EQ(0, Offer(1));
    // The same tag, channels and rate: nothing restarts (the bits are the
    // decoded output's anyway).
    EXPECT_TRUE(out.SetFormat(AUDIO_TAG_IMAADPCM | (1u << 16), 8080, 4));
    EXPECT_TRUE(out.IsPlaying());
    EXPECT_EQ(2 * kChunk, out.WriteOffset());

    struct Case {
        const char* what;
        uint32_t tagCh;
        uint32_t rate;
        uint32_t bits;
        bool ok;
        uint16_t storedBits;
        uint32_t chunk;
    } cases[] = {
        {"8008 Hz IMA ADPCM of a 29.97 fps movie", AUDIO_TAG_IMAADPCM | (1u << 16), 8008, 4, true, 16, 16016},
        {"16 kHz stereo PCM", AUDIO_TAG_PCM | (2u << 16), 16000, 16, true, 16, 64000},
        {"8 kHz mono PCM", AUDIO_TAG_PCM | (1u << 16), 8000, 16, true, 16, 16000},
        {"a rate no buffer takes", AUDIO_TAG_PCM | (1u << 16), 50, 16, false, 16, 100},
        {"no channel", AUDIO_TAG_PCM, 8000, 16, false, 16, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.ok, out.SetFormat(c.tagCh, c.rate, c.bits)) << c.what;
        EXPECT_FALSE(out.IsPlaying()) << c.what;
        EXPECT_EQ(0u, out.WriteOffset()) << c.what;
        EXPECT_EQ(c.storedBits, out.BitsPerSample()) << c.what;
        EXPECT_EQ(c.chunk, out.ChunkSize()) << c.what;
        EXPECT_EQ(c.ok, out.HasBuffer()) << c.what;
        if (!c.ok) continue;
        // A whole chunk of the new format plays on a device opened for it.
        std::vector<uint8_t> pcm(c.chunk, 0x11);
        int64_t ms = -1;
        EXPECT_EQ(0, out.Process(Frame(pcm), &ms)) << c.what;
        EXPECT_TRUE(out.IsPlaying()) << c.what;
        EXPECT_EQ(c.rate, card.LastFormat().samplesPerSec) << c.what;
        EXPECT_EQ(c.tagCh >> 16, card.LastFormat().channels) << c.what;
        card.Advance(c.chunk / 2);
        EXPECT_EQ(0, out.Process(Frame(pcm), &ms)) << c.what;
        EXPECT_EQ(500, ms) << c.what;
    }
    // Without a buffer there is no sound, and a frame says so.
    TraceLog log;
    std::vector<uint8_t> pcm(16000, 0);
    EXPECT_EQ(-1, out.Process(Frame(pcm), nullptr));
    EXPECT_TRUE(log.Has("CAudioCtx::Process ddsound init failed cuz no device or something"));
    // A usable format brings the buffer back, at the volume set meanwhile.
    EXPECT_TRUE(out.SetVolume(-2000));
    EXPECT_TRUE(out.SetFormat(AUDIO_TAG_PCM | (1u << 16), 8000, 16));
    EXPECT_EQ(-2000, out.Volume());
    card.ClearCaptured();
    std::vector<uint8_t> loud = Pcm(0, 16000);
    EXPECT_EQ(0, out.Process(Frame(loud), nullptr));
    card.Advance(16000);
    std::vector<int16_t> heard = Heard();
    ASSERT_EQ(8000u, heard.size());
    EXPECT_NEAR(SampleOf(0, 5000) * 0.1, heard[5000], 0.5001);
}

TEST_F(AudioOut, RefusedStartIsAFailure) {
    out.Shutdown();
    ASSERT_TRUE(out.Init(nullptr));
    card.SetOpenResult(DSERR_ALLOCATED);
    TraceLog log;
    std::vector<uint8_t> pcm = Pcm(0);
    EXPECT_EQ(-1, out.Process(Frame(pcm), nullptr));
    EXPECT_TRUE(log.Has("Start to play failed XXX"));
    EXPECT_FALSE(out.IsPlaying());
    EXPECT_EQ(0u, out.WriteOffset());
    // The device comes back: the next frame starts at 0.
    card.SetOpenResult(DS_OK);
    EXPECT_EQ(0, out.Process(Frame(pcm), nullptr));
    EXPECT_TRUE(out.IsPlaying());
    EXPECT_EQ(kChunk, out.WriteOffset());
}

// Frames and format changes on one thread, the volume on another and the
// device on a third, as in the program: no lock-up, no stray memory access
// (run under the address sanitizer).
TEST(AudioOutThreads, VolumeAndDeviceRunBesideFramesAndFormatChanges) {
    ManualSoundDriver card;
    SetSoundDriver(&card);
    {
        CAudioOutCtx out;
        ASSERT_TRUE(out.Init(nullptr));
        std::atomic<bool> stop{false};
        std::thread volume([&] {
            for (int v = 0; !stop; v = (v + 1) % 11) {
                out.SetVolume(v == 0 ? -10000 : v * 200 - 2000);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        std::thread device([&] {
            for (int n = 1; !stop; ++n) {
                card.Advance(2020);
                if (n % 64 == 0) card.ClearCaptured();
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        std::vector<uint8_t> a = Pcm(1), b(16000, 3);
        for (int i = 0; i < 400; ++i) {
            if (i % 50 == 0) out.SetFormat(i % 100 ? AUDIO_TAG_PCM | (1u << 16) : AUDIO_TAG_IMAADPCM | (1u << 16),
                                           i % 100 ? 8000 : 8080, 16);
            std::vector<uint8_t>& f = out.ChunkSize() == kChunk ? a : b;
            int64_t ms = 0;
            EXPECT_NE(-1, out.Process(Frame(f), &ms));
            if (i % 7 == 0) out.Stop();
        }
        stop = true;
        volume.join();
        device.join();
        out.Shutdown();
    }
    SetSoundDriver(nullptr);
}

TEST(AudioOutNoDevice, NoDeviceIsReportedAndEveryFrameFails) {
    ManualSoundDriver card;
    card.SetAvailable(false);
    SetSoundDriver(&card);
    {
        TraceLog log;
        CAudioOutCtx out;
        EXPECT_FALSE(out.Init(nullptr));
        EXPECT_TRUE(log.Has("DirectSound: DirectSoundCreate8 cannot create DirectSound Object!"));
        EXPECT_TRUE(log.Has("CAudioCtx: can't create DirectSound Object..."));
        EXPECT_FALSE(out.HasDevice());
        std::vector<uint8_t> pcm(kChunk, 1);
        int64_t ms = 77;
        EXPECT_EQ(-1, out.Process(Frame(pcm), &ms));
        EXPECT_EQ(0, ms);
        EXPECT_TRUE(log.Has("CAudioCtx::Process ddsound init failed cuz no device or something"));
        // A format change cannot make a buffer without a device.
        EXPECT_FALSE(out.SetFormat(AUDIO_TAG_PCM | (1u << 16), 8000, 16));
        EXPECT_TRUE(log.Has("DirectSound: the IDirectSound8::Initialize() method has not been called"));
        EXPECT_TRUE(out.SetVolume(-600));
        out.Stop();
    }
    SetSoundDriver(nullptr);
}

TEST(AudioOutShutdown, ReleasesTheDeviceOnceAndEarly) {
    ManualSoundDriver card;
    SetSoundDriver(&card);
    {
        CAudioOutCtx out;
        ASSERT_TRUE(out.Init(nullptr));
        std::vector<uint8_t> pcm(kChunk, 1);
        ASSERT_EQ(0, out.Process(Frame(pcm), nullptr));
        EXPECT_EQ(1, card.OpenStreams());
        EXPECT_EQ(1, card.Acquired());
        out.Shutdown();
        EXPECT_EQ(0, card.OpenStreams());
        EXPECT_EQ(0, card.Acquired());
        EXPECT_FALSE(out.HasBuffer());
        out.Shutdown();  // nothing left to do; the destructor neither
    }
    EXPECT_EQ(0, card.Acquired());
    SetSoundDriver(nullptr);
}

TEST(ChannelAudioCtx, BufferIsMadeButNeverOpensADevice) {
    ManualSoundDriver card;
    SetSoundDriver(&card);
    {
        CAudioCtx ctx(nullptr);
        EXPECT_TRUE(ctx.Init(nullptr));
        EXPECT_TRUE(ctx.HasBuffer());
        EXPECT_EQ(0, card.OpenStreams());
        ctx.Stop(100);
        EXPECT_FALSE(ctx.HasBuffer());
    }
    card.SetAvailable(false);
    {
        TraceLog log;
        CAudioCtx ctx(nullptr);
        EXPECT_FALSE(ctx.Init(nullptr));
        EXPECT_TRUE(log.Has("CAudioCtx: can't create DirectSound Object..."));
    }
    SetSoundDriver(nullptr);
}

}  // namespace
