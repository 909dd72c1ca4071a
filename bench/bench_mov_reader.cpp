// Reading camera MOV movies: frames (compressed, as stored) and one-second
// sound packets decoded by libquicktime, through the file object.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "sdk/AVICtx/fileio/DiskFileIO.h"
#include "sdk/AVICtx/mov/KETCodec.h"
#include "sdk/AVICtx/mov/QTDec.h"
#include "fixtures/mov_builder.h"
#include "platform/textconv.h"

namespace {

// Makes the movie in a temporary folder of its own and removes that folder again when destroyed,
// so the path is valid only while the object lives.
struct Movie {
    std::string dir, path;
    Movie() {
        // The final 0 keeps a HOME that is already set; /tmp is used only where the environment
        // has none.
        setenv("HOME", "/tmp", 0);
        dir = movfix::MakeTempDir("bench-mov");
        path = dir + "/m.mov";
        movfix::MovSpec s;
        s.seconds = 10;
        s.width = 1280;
        s.height = 720;
        s.audio = movfix::Audio::Sowt;
        movfix::MakeCameraMov(path, s, movfix::TypicalCameraBoxes(10, 30));
    }
    ~Movie() { movfix::RemoveTree(dir); }
};

// The movie is made at the first call and shared by the benchmarks until the process exits. Each
// of them calls this before its timed loop, so making the file is not measured.
Movie& TheMovie() {
    static Movie m;
    return m;
}

// Every iteration opens the movie anew, so the time covers opening and closing as well as reading.
void BM_ReadAllFrames(benchmark::State& state) {
    const std::u16string p = platform::Utf8ToWide(TheMovie().path);
    for (auto _ : state) {
        // Declared before dec, which holds a pointer to it, so that dec is destroyed first.
        DiskFileIO file;
        QTDec dec(&file);
        if (dec.Open(p.c_str(), 1) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        MediaVideoFrame* f = nullptr;
        int64_t bytes = 0;
        while (MediaVideoFrame* got = dec.ReadNextVideoFrame(&f)) bytes += got->dataLength;
        // The loop hands the same f back on each call, so one release after the last read is
        // enough.
        ReleaseFrameRef(f);
        // SetBytesProcessed replaces the total, so the earlier iterations' sum is added back in.
        state.SetBytesProcessed(state.bytes_processed() + bytes);
    }
}
BENCHMARK(BM_ReadAllFrames)->Unit(benchmark::kMillisecond);

void BM_ReadAllSound(benchmark::State& state) {
    const std::u16string p = platform::Utf8ToWide(TheMovie().path);
    for (auto _ : state) {
        DiskFileIO file;
        QTDec dec(&file);
        if (dec.Open(p.c_str(), 1) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        MediaAudioPacket* a = nullptr;
        while (dec.ReadAudio(&a)) benchmark::DoNotOptimize(a->data[0]);
        // One packet pointer serves all the reads and is freed once, after the last.
        FreeMediaAudioPacket(a);
    }
}
BENCHMARK(BM_ReadAllSound)->Unit(benchmark::kMillisecond);

// The movie is opened once, outside the loop, so only seeks are timed.
void BM_SeekH264(benchmark::State& state) {
    const std::u16string p = platform::Utf8ToWide(TheMovie().path);
    DiskFileIO file;
    QTDec dec(&file);
    if (dec.Open(p.c_str(), 1) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    uint32_t target = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dec.SeekVideo(target));
        // Steps of 97 wrap round the movie, mixing forward and backward seeks: with 300 frames the
        // targets run 0, 97, 194, 291, 88. The remainder needs a frame count above zero.
        target = (target + 97) % dec.GetFrameCount();
    }
}
BENCHMARK(BM_SeekH264);

void BM_SideData(benchmark::State& state) {
    const std::u16string p = platform::Utf8ToWide(TheMovie().path);
    KETCodec codec;
    if (codec.Open(p.c_str(), 1) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        uint32_t len = 0;
        GSensorHeader h;
        // Each block read goes straight back to the codec that returned it, so the time includes
        // freeing it.
        codec.FreeData(codec.ReadGPSData(&len));
        codec.FreeData(codec.ReadGSensorData(&len, &h));
    }
}
BENCHMARK(BM_SideData);

}  // namespace

BENCHMARK_MAIN();
