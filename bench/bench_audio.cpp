// Cost of the sound output's work per audio frame on the manual-clock
// driver: one PCM second written and its heard part erased, one ADPCM second
// decoded, and a stop (which erases the whole 60-second buffer).
#include <benchmark/benchmark.h>

#include <vector>

#include "sdk/AudioCtx/AudioOutCtx.h"
#include "sdk/VideoCtx/FrameQueue.h"
#include "platform/dsound_manual.h"

namespace {

constexpr uint32_t kChunk = 16160;

struct Rig {
    Rig() {
        platform::SetSoundDriver(&card);
        out.Init(nullptr);
    }
    ~Rig() {
        out.Shutdown();
        platform::SetSoundDriver(nullptr);
    }
    platform::ManualSoundDriver card;
    CAudioOutCtx out;
};

_frame_t Frame(std::vector<uint8_t>& b) {
    _frame_t f;
    f.data = b.data();
    f.fsize = static_cast<int32_t>(b.size());
    f.ftype = ft_imaadpcm;
    return f;
}

void BM_ProcessPcmSecond(benchmark::State& st) {
    Rig rig;
    std::vector<uint8_t> pcm(kChunk, 0x21);
    int64_t ms = 0;
    rig.out.Process(Frame(pcm), &ms);
    rig.out.Process(Frame(pcm), &ms);
    for (auto _ : st) {
        rig.card.Advance(kChunk);
        rig.card.ClearCaptured();
        benchmark::DoNotOptimize(rig.out.Process(Frame(pcm), &ms));
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_ProcessPcmSecond);

void BM_ProcessAdpcmSecond(benchmark::State& st) {
    Rig rig;
    std::vector<uint8_t> adpcm(4096, 0x37);
    for (size_t b = 0; b < adpcm.size(); b += 256) adpcm[b + 2] = 20;  // step index
    int64_t ms = 0;
    rig.out.Process(Frame(adpcm), &ms);
    rig.out.Process(Frame(adpcm), &ms);
    for (auto _ : st) {
        rig.card.Advance(kChunk);
        rig.card.ClearCaptured();
        benchmark::DoNotOptimize(rig.out.Process(Frame(adpcm), &ms));
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_ProcessAdpcmSecond);

void BM_StopAndRestart(benchmark::State& st) {
    Rig rig;
    std::vector<uint8_t> pcm(kChunk, 0x21);
    int64_t ms = 0;
    for (auto _ : st) {
        rig.out.Stop();
        benchmark::DoNotOptimize(rig.out.Process(Frame(pcm), &ms));
    }
}
BENCHMARK(BM_StopAndRestart);

}  // namespace

BENCHMARK_MAIN();
