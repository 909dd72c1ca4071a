// Listing a folder of 100, 1,000 and 5,000 camera-like recordings (one
// minute of H.264 and 8 kHz sound each, the header at the end as the camera
// writes it) through the player library, beside a libavformat loop that
// opens every file's header and closes it again, in the same run. The
// recordings' media data are holes (sparse files), so the folders cost
// little disk; both sides read the same header bytes. Warm cache: each side
// runs once before it is timed.
//
//   bench/bench_listing [largest count]
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

}  // namespace

int main(int argc, char** argv) {
    const int largest = argc > 1 ? std::atoi(argv[1]) : 5000;
    char tmpl[] = "/tmp/ke_bench_listing_XXXXXX";
    const char* tmp = mkdtemp(tmpl);
    if (!tmp) return 1;
    const std::string root = tmp;
    const std::string one = root + "/one.mov";
    std::vector<uint8_t> bytes;
    if (!bench::MakeCameraRecording(one, &bytes)) {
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
    std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::printf("%-8s %8s %12s %14s %7s\n", "files", "listed", "ours ms", "avformat ms", "ratio");
    for (int n : {100, 1000, 5000}) {
        if (n > largest) break;
        const std::string dir = root + "/DCIM" + std::to_string(n);
        fs::create_directories(dir);
        std::vector<std::string> files;
        for (int i = 0; i < n; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/REC%05d.MOV", i);
            files.push_back(dir + name);
            if (!bench::SparseCopy(bytes, files.back())) return 1;
        }
        const std::u16string udir(dir.begin(), dir.end());
        KE_LoadFolder(player, udir);  // warm
        const double t0 = WallMs();
        const int listed = KE_LoadFolder(player, udir);
        const double ours = WallMs() - t0;
        AvformatLoop(files);  // warm
        const double ref = AvformatLoop(files);
        std::printf("%-8d %8d %12.0f %14.0f %7.2f\n", n, listed, ours, ref, ref > 0 ? ours / ref : 0.0);
        std::fflush(stdout);
    }
    KE_ReleasePlayer(player);
    KE_Stop(ctrl);
    KE_DestroyCtrl(ctrl);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
