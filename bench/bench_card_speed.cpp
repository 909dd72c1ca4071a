// The card speed test on a sparse card image beside dd doing the same
// transfers with O_DIRECT on the same image in the same run: ten 64 KiB
// reads, then 2000 64 KiB chunks read and written back in place in the
// recording area. Reported as our figure over dd's ("read_x_dd",
// "write_x_dd"; 1.0: the test measures what dd measures) and both figures
// in kB/sec.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "fixtures/mov_builder.h"
#include "platform/textconv.h"
#include "sdk/KESDK.h"

namespace {

constexpr uint64_t kImageBytes = (uint64_t(2) << 30) + (uint64_t(256) << 20);
constexpr uint64_t kSlot = 0x8000000;  // the recording area starts one slot before the end
constexpr uint64_t kChunk = 64 * 1024;

struct Image {
    std::string dir, path;
    bool ok = false;
    Image() {
        dir = movfix::MakeTempDir("bench_card_speed");
        path = dir + "/card.img";
        const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
        ok = fd >= 0 && ::ftruncate(fd, off_t(kImageBytes)) == 0;
        // The area is written once so that neither side reads holes.
        std::string block(1 << 20, '\x5A');
        for (uint64_t at = kImageBytes - kSlot; ok && at < kImageBytes; at += block.size())
            ok = ::pwrite(fd, block.data(), block.size(), off_t(at)) == ssize_t(block.size());
        if (fd >= 0) ::close(fd);
    }
    ~Image() { movfix::RemoveTree(dir); }
};

double Seconds(const std::vector<std::string>& argv) {
    auto t0 = std::chrono::steady_clock::now();
    movfix::Run(argv);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// dd's time for a command less its own start (the same command moving nothing).
double DdSeconds(std::vector<std::string> argv) {
    std::vector<std::string> idle = argv;
    for (auto& a : idle)
        if (a.rfind("count=", 0) == 0) a = "count=0";
    const double start = Seconds(idle);
    return std::max(1e-6, Seconds(argv) - start);
}

std::string g_text;

void BM_CardSpeedTest(benchmark::State& state) {
    static Image img;
    if (!img.ok) {
        state.SkipWithError("no card image");
        return;
    }
    KECtrl* ctrl = KE_CreateCtrl();
    KE_SetCardMessageSink([](const std::u16string& t) { g_text = platform::WideToUtf8(t); });
    const uint64_t area = (kImageBytes - kSlot) / 4096 * 4096;
    double oursRead = 0, oursWrite = 0, ddRead = 0, ddWrite = 0;
    int runs = 0;
    for (auto _ : state) {
        g_text.clear();
        if (KE_TestCardSpeed(ctrl, platform::Utf8ToWide(img.path), nullptr, nullptr) != 0) {
            state.SkipWithError("speed test failed");
            break;
        }
        long r = 0, w = 0;
        if (std::sscanf(g_text.c_str(), "Read speed :%ld kB/sec  Write speed :%ld kB/sec", &r, &w) != 2) {
            state.SkipWithError(("no result: " + g_text).c_str());
            break;
        }
        state.PauseTiming();
        const std::string skip = std::to_string(area / kChunk);
        const double readS = DdSeconds({"dd", "if=" + img.path, "of=/dev/null", "bs=64K", "count=10", "skip=" + skip,
                                        "iflag=direct", "status=none"});
        const std::string at = std::to_string(area / kChunk + 10);
        const double writeS = DdSeconds({"dd", "if=" + img.path, "of=" + img.path, "bs=64K", "count=2000", "skip=" + at,
                                         "seek=" + at, "iflag=direct", "oflag=direct", "conv=notrunc,fsync",
                                         "status=none"});
        state.ResumeTiming();
        oursRead += double(r);
        oursWrite += double(w);
        // kB (1000 bytes) per second, as the test counts.
        ddRead += 10.0 * kChunk / 1000.0 / readS;
        ddWrite += 2000.0 * kChunk / 1000.0 / writeS;
        ++runs;
    }
    KE_SetCardMessageSink(nullptr);
    KE_DestroyCtrl(ctrl);
    if (runs == 0) return;
    state.counters["read_kBps"] = oursRead / runs;
    state.counters["write_kBps"] = oursWrite / runs;
    state.counters["dd_read_kBps"] = ddRead / runs;
    state.counters["dd_write_kBps"] = ddWrite / runs;
    state.counters["read_x_dd"] = ddRead > 0 ? oursRead / ddRead : 0;
    state.counters["write_x_dd"] = ddWrite > 0 ? oursWrite / ddWrite : 0;
}
BENCHMARK(BM_CardSpeedTest)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
