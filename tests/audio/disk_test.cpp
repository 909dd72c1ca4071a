// A real run through SDL: the sound output plays to SDL's disk driver, which
// writes what the device would have played to a file. The sound is a PCM
// fixture made by ffmpeg whose samples encode their own index (channel 0 the
// index modulo 65536, channel 1 the index / 65536), so the captured file
// must be the fixture's samples in order, with silence before and after,
// and gaps or repeats exactly where the test puts them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sdk/AudioCtx/AudioOutCtx.h"
#include "sdk/VideoCtx/FrameQueue.h"
#include "fixtures/mov_builder.h"

namespace {

constexpr uint32_t kRate = 8000;
constexpr uint32_t kChannels = 2;
constexpr uint32_t kChunk = kRate * kChannels * 2;  // one second
constexpr uint32_t kFrames = 8;

struct Pair {
    int16_t a, b;
};

Pair FixtureSample(uint32_t n) {
    return {static_cast<int16_t>(static_cast<int32_t>(n % 65536) - 32768), static_cast<int16_t>(n / 65536)};
}

class DiskRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir = movfix::MakeTempDir("audio-disk");
        ASSERT_FALSE(dir.empty());
        capture = dir + "/played.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
        // A 256-sample block every 8 ms instead of every 32 ms: the device
        // plays faster than real time, which keeps the test short.
        setenv("SDL_DISKAUDIODELAY", "8", 1);
    }
    void TearDown() override {
        unsetenv("SDL_DISKAUDIOFILE");
        unsetenv("SDL_DISKAUDIODELAY");
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        movfix::RemoveTree(dir);
    }
    std::string dir, capture;
};

TEST_F(DiskRun, CapturedSoundIsTheFixtureInOrder) {
    const std::string fixture = dir + "/index.raw";
    std::string expr = "aevalsrc=exprs='mod(n,65536)/32768-1|floor(n/65536)/32768':s=8000:d=" +
                       std::to_string(kFrames);
    ASSERT_EQ(0, movfix::Run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              expr, "-c:a", "pcm_s16le", "-f", "s16le", fixture}));
    movfix::Bytes pcm;
    ASSERT_TRUE(movfix::ReadFile(fixture, &pcm));
    ASSERT_EQ(size_t{kChunk} * kFrames, pcm.size());

    // What is offered, second by second: -1 is a frame without sound.
    const std::vector<int> offered = {0, 1, 2, -1, 4, 5, 5, 6, 7};

    {
        CAudioOutCtx out;
        ASSERT_TRUE(out.Init(nullptr));
        ASSERT_TRUE(out.SetFormat(AUDIO_TAG_PCM | (kChannels << 16), kRate, 16));
        ASSERT_EQ(kChunk, out.ChunkSize());
        // The device's progress, told by the file it writes (its pace is
        // the driver's, not the wall clock's).
        auto playedSeconds = [&] {
            struct stat st {};
            return stat(capture.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / kChunk : 0.0;
        };
        auto waitPlayed = [&](double seconds) {
            auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (playedSeconds() < seconds && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return playedSeconds() >= seconds;
        };
        for (size_t k = 0; k < offered.size(); ++k) {
            // Three seconds ahead, then one more each second: written while
            // the device plays.
            if (k >= 3) {
                ASSERT_TRUE(waitPlayed(static_cast<double>(k - 3))) << "frame " << k;
            }
            _frame_t fr;
            fr.ftype = ft_imaadpcm;
            if (offered[k] >= 0) {
                fr.data = pcm.data() + size_t{kChunk} * offered[k];
                fr.fsize = static_cast<int32_t>(kChunk);
            }
            int64_t ms = -1;
            ASSERT_EQ(0, out.Process(fr, &ms)) << "frame " << k;
            ASSERT_TRUE(out.IsPlaying()) << "frame " << k;
            if (k >= 4) {
                // About three seconds are queued ahead of what is heard.
                EXPECT_GT(ms, 1000) << "frame " << k;
                EXPECT_LE(ms, 4000) << "frame " << k;
            }
        }
        // Let it play out, plus a little of what follows.
        ASSERT_TRUE(waitPlayed(static_cast<double>(offered.size()) + 0.5));
        out.Stop();
        out.Shutdown();  // closes the device: the file is complete
    }

    movfix::Bytes played;
    ASSERT_TRUE(movfix::ReadFile(capture, &played));
    std::vector<Pair> got(played.size() / sizeof(Pair));
    std::memcpy(got.data(), played.data(), got.size() * sizeof(Pair));

    std::vector<Pair> want;
    for (int f : offered) {
        for (uint32_t i = 0; i < kRate; ++i)
            want.push_back(f < 0 ? Pair{0, 0} : FixtureSample(static_cast<uint32_t>(f) * kRate + i));
    }

    // Silence until the first sample, then exactly the sequence offered.
    size_t start = 0;
    while (start < got.size() && got[start].a == 0 && got[start].b == 0) ++start;
    ASSERT_LT(start, got.size()) << "nothing was played";
    ASSERT_GE(got.size() - start, want.size()) << "played " << got.size() - start << " sample pairs";
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(want[i].a, got[start + i].a) << "pair " << i;
        ASSERT_EQ(want[i].b, got[start + i].b) << "pair " << i;
    }
    // After the last frame: silence, never the buffer's older sound.
    size_t tail = got.size() - start - want.size();
    EXPECT_GT(tail, 0u);
    for (size_t i = start + want.size(); i < got.size(); ++i) {
        ASSERT_EQ(0, got[i].a) << "pair " << i - start;
        ASSERT_EQ(0, got[i].b) << "pair " << i - start;
    }
}

}  // namespace
