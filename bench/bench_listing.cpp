// Listing a folder of 100, 1,000, 5,000, 10,000 and 50,000 camera-like
// recordings (one minute of H.264 and 8 kHz sound each, the header at the
// end as the camera writes it) through the player library, beside a
// libavformat loop that opens every file's header and closes it again, in
// the same run. The recordings' media data are holes (sparse files), so the
// folders cost little disk; both sides read the same header bytes. Warm
// cache: each side runs once before it is timed.
//
//   bench/bench_listing [largest count]
//
// The folders are kept in ./bench_listing_files (run from the build folder)
// and made again only when what they hold differs; KE_BENCH_LISTING_DIR
// names another place. KE_BENCH_ROUNDS (default 1) timed rounds of each
// side, the rows give their medians and ranges. KE_BENCH_SIDE=ours or
// =avformat runs that side only (for strace or perf), untimed warm run
// included.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "bench_card.h"
#include "bench_util.h"
#include "sdk/KESDK.h"
#include "platform/window.h"

namespace {

namespace fs = std::filesystem;
using bench::WallMs;

class NullWindow final : public platform::Window {
public:
    void Post(platform::Message) override {}
    intptr_t Send(platform::Message) override { return 0; }
};

double AvformatLoop(const std::vector<std::string>& files) {
    const double t0 = WallMs();
    for (const std::string& f : files) {
        AVFormatContext* fmt = nullptr;
        if (avformat_open_input(&fmt, f.c_str(), nullptr, nullptr) == 0) avformat_close_input(&fmt);
    }
    return WallMs() - t0;
}

bool SameBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return have == bytes;
}

// The folder of n copies, made again unless every copy is there and the
// recording they copy is the one given.
bool MakeFolder(const std::string& dir, int n, const std::vector<uint8_t>& bytes, std::vector<std::string>* files) {
    files->clear();
    const std::string source = dir + "/.source";
    std::error_code ec;
    bool whole = SameBytes(source, bytes);
    for (int i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/REC%05d.MOV", i);
        files->push_back(dir + name);
    }
    size_t there = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++there;
    whole = whole && there == files->size() + 1;
    if (whole) return true;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    for (const std::string& f : *files)
        if (!bench::SparseCopy(bytes, f)) return false;
    std::ofstream out(source, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

struct Range {
    double median = 0, low = 0, high = 0;
};

Range RangeOf(std::vector<double> v) {
    Range r;
    if (v.empty()) return r;
    std::sort(v.begin(), v.end());
    r.median = bench::Median(v);
    r.low = v.front();
    r.high = v.back();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int largest = argc > 1 ? std::atoi(argv[1]) : 5000;
    const char* roundsEnv = std::getenv("KE_BENCH_ROUNDS");
    const int rounds = std::max(1, roundsEnv ? std::atoi(roundsEnv) : 1);
    const char* sideEnv = std::getenv("KE_BENCH_SIDE");
    const std::string side = sideEnv ? sideEnv : "";
    const bool runOurs = side.empty() || side == "ours";
    const bool runRef = side.empty() || side == "avformat";
    const char* dirEnv = std::getenv("KE_BENCH_LISTING_DIR");
    const std::string root = dirEnv && *dirEnv ? dirEnv : fs::absolute("bench_listing_files").string();
    std::error_code ec;
    fs::create_directories(root, ec);
    char tmpl[] = "/tmp/ke_bench_listing_XXXXXX";
    const char* tmp = mkdtemp(tmpl);
    if (!tmp) return 1;
    const std::string one = std::string(tmp) + "/one.mov";
    std::vector<uint8_t> bytes;
    const bool made = bench::MakeCameraRecording(one, &bytes);
    fs::remove_all(tmp, ec);
    if (!made) {
        std::printf("ffmpeg could not make the recording\n");
        return 1;
    }

    NullWindow notify;
    KECtrl* ctrl = KE_CreateCtrl();
    KE_SetNotifyWindow(ctrl, &notify, &notify);
    MediaPlayCtrl* player = KE_CreatePlayer(ctrl);
    if (!player) return 1;
    KE_SetSourceType(player, KE_SOURCE_MOV);

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("load average: %.2f %.2f %.2f, %d round(s), cpus %s\n", load[0], load[1], load[2], rounds,
                bench::AllowedCpus().c_str());
    std::printf("%-8s %8s %12s %18s %14s %18s %7s\n", "files", "listed", "ours ms", "(range)", "avformat ms", "(range)",
                "ratio");
    for (int n : {100, 1000, 5000, 10000, 50000}) {
        if (n > largest) break;
        const std::string dir = root + "/DCIM" + std::to_string(n);
        std::vector<std::string> files;
        if (!MakeFolder(dir, n, bytes, &files)) {
            std::printf("the folder of %d could not be made in %s\n", n, root.c_str());
            return 1;
        }
        const std::u16string udir(dir.begin(), dir.end());
        std::vector<double> ours, ref;
        int listed = 0;
        if (runOurs) KE_LoadFolder(player, udir);  // warm
        if (runRef) AvformatLoop(files);           // warm
        for (int r = 0; r < rounds; ++r) {
            if (runOurs) {
                const double t0 = WallMs();
                listed = KE_LoadFolder(player, udir);
                ours.push_back(WallMs() - t0);
            }
            if (runRef) ref.push_back(AvformatLoop(files));
        }
        const Range o = RangeOf(ours), a = RangeOf(ref);
        char orange[40], arange[40];
        std::snprintf(orange, sizeof orange, "(%.0f-%.0f)", o.low, o.high);
        std::snprintf(arange, sizeof arange, "(%.0f-%.0f)", a.low, a.high);
        std::printf("%-8d %8d %12.0f %18s %14.0f %18s %7.2f\n", n, listed, o.median, orange, a.median, arange,
                    a.median > 0 ? o.median / a.median : 0.0);
        std::fflush(stdout);
    }
    KE_ReleasePlayer(player);
    KE_Stop(ctrl);
    KE_DestroyCtrl(ctrl);
    return 0;
}
