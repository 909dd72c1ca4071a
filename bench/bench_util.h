// What the benchmarks share: the clocks, running a reference tool with an
// argument list (its CPU and peak memory from the kernel's account), the
// camera-like recordings, medians, this process's memory and processors.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sched.h>
#include <spawn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace bench {

inline double WallMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

inline double ProcessCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct ChildResult {
    bool ok = false;
    double cpuMs = 0, wallMs = 0, maxRssMiB = 0;
};

// Runs args[0] with the arguments, never through a shell; its standard
// error goes to errPath when one is given.
inline ChildResult Run(const std::vector<std::string>& args, const std::string& errPath = std::string(), bool spawn = false) {
    ChildResult r;
    const double t0 = WallMs();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (spawn) {
        // Spawned, not forked: a fork marks every page of this process
        // copy-on-write, and its next writes (a select being timed) fault.
        // The child's peak memory is then this process's.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!errPath.empty()) posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return r;
    } else {
        pid = fork();
        if (pid < 0) return r;
        if (pid == 0) {
            if (!errPath.empty()) {
                int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd >= 0) dup2(fd, 2);
            }
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    int st = 0;
    rusage ru{};
    if (wait4(pid, &st, 0, &ru) < 0) return r;
    r.wallMs = WallMs() - t0;
    r.cpuMs = ru.ru_utime.tv_sec * 1e3 + ru.ru_utime.tv_usec / 1e3 + ru.ru_stime.tv_sec * 1e3 + ru.ru_stime.tv_usec / 1e3;
    r.maxRssMiB = ru.ru_maxrss / 1024.0;
    r.ok = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    return r;
}

// A camera-like recording made by ffmpeg: H.264 High profile without B
// frames, 30 fps, a key frame a second, 12 Mb/s at 1080p and 2 Mb/s below,
// with a frame counter over the moving test pattern, and 8 kHz mono sound
// in a MOV. Made once per size and index under dir; empty when ffmpeg
// cannot.
// The same encoding of the pattern (with its counter where the text filter
// works) and of the lavfi sound source given, written to path.
// With hardware set, as a camera's hardware encoder writes it: CABAC, one
// slice a picture and a constant 12 Mb/s at every size. A picture filter
// given takes the counter's place.
// A preset given (x264's "veryfast", as a camera's software encoder runs
// it) takes the place of x264's default.
inline bool EncodeCameraLike(const std::string& path, int w, int h, const std::string& dur, const std::string& sound,
                             bool hardware = false, const std::string& picture = std::string(),
                             const std::string& preset = std::string()) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string rate = w >= 1920 || hardware ? "12M" : "2M";
    // Without the text filter (no font machinery), the pattern alone.
    for (bool counter : {true, false}) {
        std::vector<std::string> a = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc2=s=" + size + ":r=30:d=" + dur, "-f", "lavfi", "-i", sound};
        if (!picture.empty()) {
            if (!counter) return false;
            a.push_back("-vf");
            a.push_back(picture);
        } else if (counter) {
            a.push_back("-vf");
            a.push_back("drawtext=text='%{n}':fontsize=" + std::to_string(h / 8) + ":fontcolor=white:x=20:y=20");
        }
        for (const char* s : {"-c:v", "libx264", "-profile:v", "high", "-bf", "0", "-g", "30", "-pix_fmt", "yuv420p"})
            a.push_back(s);
        if (!preset.empty()) {
            a.push_back("-preset");
            a.push_back(preset);
        }
        // A constant rate, as the camera's encoder keeps: the pattern alone
        // would take a third of it.
        if (hardware)
            for (const char* s : {"-r", "30", "-x264-params", "cabac=1:slices=1:sliced-threads=0:nal-hrd=cbr", "-minrate", "12M"})
                a.push_back(s);
        for (const std::string& s : {std::string("-b:v"), rate, std::string("-maxrate"), rate, std::string("-bufsize"), rate})
            a.push_back(s);
        for (const char* s : {"-c:a", "pcm_s16le", "-ac", "1", "-f", "mov"}) a.push_back(s);
        a.push_back(path);
        if (Run(a).ok) return true;
    }
    return false;
}

inline std::string MakeCameraRecording(const std::string& dir, int w, int h, int index, double seconds,
                                       bool hardware = false, const std::string& preset = std::string()) {
    const std::string path = dir + "/REC" + (hardware ? "HW" : "") + (preset.empty() ? "" : preset + "_") +
                             std::to_string(w) + "_" + std::to_string(index) + ".MOV";
    if (std::filesystem::exists(path)) return path;
    const std::string dur = std::to_string(seconds);
    return EncodeCameraLike(path, w, h, dur, "sine=f=440:r=8000:d=" + dur, hardware, std::string(), preset) ? path
                                                                                                           : std::string();
}

// CPU time of each thread of this process so far (its scheduler's count,
// in ms), by thread id, with the thread's name.
struct ThreadCpu {
    std::string name;
    double ms = 0;
};
inline std::map<int, ThreadCpu> ThreadsCpuMs() {
    std::map<int, ThreadCpu> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        const std::string dir = e.path().string();
        std::ifstream stat(dir + "/schedstat"), comm(dir + "/comm");
        double ns = 0;
        if (!(stat >> ns)) continue;
        ThreadCpu t;
        std::getline(comm, t.name);
        t.ms = ns / 1e6;
        out[std::atoi(e.path().filename().c_str())] = t;
    }
    return out;
}

inline double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A field of /proc/self/status in MiB ("VmRSS:", "VmHWM:").
inline double StatusMiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::char_traits<char>::length(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::atof(line.c_str() + n) / 1024.0;
    return 0;
}

// The peak resident size starts again from the present one.
inline void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The processors this process may run on, as "0,1" and their count.
inline std::string AllowedCpus(int* count = nullptr) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::string list;
    int n = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &set)) {
                list += (n++ ? "," : "") + std::to_string(i);
            }
    if (count) *count = n;
    return list;
}

inline void PrintLoad(const char* when) {
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

}  // namespace bench
