// Start to window: the real viewer started on a fake card (a folder given
// as a mounted removable drive, as the window tests make it) holding 100,
// 1,000 and 5,000 one-minute recordings, beside the same viewer started on
// a card without recordings, in the same run. Timed from the start of the
// process to the line the viewer logs at its main window's first paint (it
// is on the screen then), and to the end of the card's listing. Each case
// the median of three starts, the map off (its reachability check is not
// part of a start on a card). Run it under an X server:
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" bench/bench_startup [viewer] [largest count]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_card.h"
#include "bench_util.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench::WallMs;

constexpr const char* kShown = "start-up open queued, the window is on the screen";
constexpr const char* kNoPaint = "start-up open queued, no paint came";
constexpr const char* kListed = "LoadFolderPlayList loaded";

struct Start {
    double windowMs = -1;  // the first paint's line
    double listedMs = -1;  // the card's first folder listed
    bool noPaint = false;
};

// The run's own settings and runtime folders, and a removable drive whose
// mount point is card (the drive resolver reads these tables).
std::vector<std::string> ViewerEnv(const std::string& work, const std::string& card) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const std::string key = kv.substr(0, kv.find('='));
        if (key == "XDG_RUNTIME_DIR" || key == "XDG_STATE_HOME" || key == "XDG_CONFIG_HOME" || key == "KE_MOUNTS_FILE" ||
            key == "KE_SYS_BLOCK" || key == "SDL_AUDIODRIVER" || key == "KE_NO_MESSAGE_BOXES" || key == "TZ")
            continue;
        env.push_back(kv);
    }
    env.push_back("XDG_RUNTIME_DIR=" + work + "/run");
    env.push_back("XDG_STATE_HOME=" + work + "/state");
    env.push_back("XDG_CONFIG_HOME=" + work + "/config");
    env.push_back("KE_MOUNTS_FILE=" + work + "/mounts");
    env.push_back("KE_SYS_BLOCK=" + work + "/sys");
    env.push_back("SDL_AUDIODRIVER=dummy");
    env.push_back("KE_NO_MESSAGE_BOXES=1");
    env.push_back("TZ=UTC");
    std::error_code ec;
    fs::create_directories(work + "/run", ec);
    fs::permissions(work + "/run", fs::perms::owner_all, ec);
    fs::create_directories(work + "/config/kestra", ec);
    fs::create_directories(work + "/dev", ec);
    fs::create_directories(work + "/sys/sdz/sdz1", ec);
    std::ofstream(work + "/dev/sdz1");
    std::ofstream(work + "/sys/sdz/sdz1/partition") << "1\n";
    std::ofstream(work + "/sys/sdz/removable") << "1\n";
    std::ofstream(work + "/mounts") << work << "/dev/sdz1 " << card << " vfat rw 0 0\n";
    // The map off, written as the viewer writes its settings.
    std::ofstream(work + "/config/kestra/Default_Folder.ini") << "[GoogleMap]\r\nEnable=0\r\nSelect=0\r\n";
    return env;
}

// Starts the viewer, notes when its log shows the window painted and (with
// recordings on the card) the listing done, then ends it (a termination
// signal, as a session's end).
Start StartViewer(const std::string& viewer, std::vector<std::string> env, bool listing, double limitMs) {
    Start r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char*> argv = {const_cast<char*>(viewer.c_str()), nullptr};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const double t0 = WallMs();
    const int rc = posix_spawn(&pid, viewer.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return r;
    }
    std::string log;
    size_t scanned = 0;
    while (WallMs() - t0 < limitMs && (r.windowMs < 0 || (listing && r.listedMs < 0))) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[65536];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        const double now = WallMs() - t0;
        log.append(buf, static_cast<size_t>(n));
        // Lines are looked for from a little before the new bytes, so that
        // one split over two reads is still found.
        const size_t from = scanned > 200 ? scanned - 200 : 0;
        if (r.windowMs < 0 && log.find(kShown, from) != std::string::npos) r.windowMs = now;
        if (r.windowMs < 0 && log.find(kNoPaint, from) != std::string::npos) r.noPaint = true;
        if (r.listedMs < 0 && log.find(kListed, from) != std::string::npos) r.listedMs = now;
        scanned = log.size();
        // Only the tail is needed for the next look.
        if (log.size() > (1 << 20)) {
            log.erase(0, log.size() - 4096);
            scanned = log.size();
        }
    }
    kill(pid, SIGTERM);
    // Drained while it ends, so that it never blocks on a full pipe.
    const double end0 = WallMs();
    int st = 0;
    while (waitpid(pid, &st, WNOHANG) == 0) {
        char buf[65536];
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && read(fds[0], buf, sizeof buf) <= 0) usleep(10000);
        if (WallMs() - end0 > 20000) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            break;
        }
    }
    close(fds[0]);
    return r;
}

double Median(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::printf("no X display: run under xvfb-run\n");
        return 0;
    }
#ifdef KE_VIEWER_PATH
    std::string viewer = KE_VIEWER_PATH;
#else
    std::string viewer;
#endif
    if (argc > 1) viewer = argv[1];
    const int largest = argc > 2 ? std::atoi(argv[2]) : 5000;
    if (viewer.empty() || access(viewer.c_str(), X_OK) != 0) {
        std::printf("no viewer to start (give its path)\n");
        return 1;
    }
    char tmpl[] = "/tmp/ke_bench_startup_XXXXXX";
    const char* tmp = mkdtemp(tmpl);
    if (!tmp) return 1;
    const std::string root = tmp;
    std::vector<uint8_t> bytes;
    if (!bench::MakeCameraRecording(root + "/one.mov", &bytes)) {
        std::printf("ffmpeg could not make the recording\n");
        return 1;
    }

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("load average at start: %.2f %.2f %.2f on %ld cores\n", load[0], load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-12s %12s %12s %7s %12s\n", "recordings", "window ms", "empty ms", "ratio", "listed ms");
    // The reference first: the same viewer on a card without recordings.
    double emptyMs = -1;
    for (int n : {0, 100, 1000, 5000}) {
        if (n > largest) break;
        const std::string work = root + "/w" + std::to_string(n);
        const std::string card = work + "/card";
        const std::string folder = card + "/DCIM/100MEDIA";
        std::error_code ec;
        fs::create_directories(folder, ec);
        for (int i = 0; i < n; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/S%05d.MOV", i);
            if (!bench::SparseCopy(bytes, folder + name)) return 1;
        }
        const std::vector<std::string> env = ViewerEnv(work, card);
        // One start untimed (the viewer's libraries into the page cache,
        // the settings written once), then three.
        std::vector<double> window, listed;
        int noPaint = 0;
        for (int i = 0; i < 4; ++i) {
            const Start s = StartViewer(viewer, env, n > 0, 60000);
            if (i == 0) continue;
            window.push_back(s.windowMs);
            if (n > 0) listed.push_back(s.listedMs);
            noPaint += s.noPaint ? 1 : 0;
        }
        const double w = Median(window);
        if (n == 0) emptyMs = w;
        char name[32];
        std::snprintf(name, sizeof name, n == 0 ? "none" : "%d", n);
        std::printf("%-12s %12.0f %12.0f %7.2f %12.0f%s\n", name, w, emptyMs, emptyMs > 0 && w > 0 ? w / emptyMs : 0.0,
                    n > 0 ? Median(listed) : 0.0, noPaint ? "  (no paint came in some starts)" : "");
        std::fflush(stdout);
    }
    getloadavg(load, 3);
    std::printf("load average at end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
