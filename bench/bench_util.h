// What the benchmarks share: the clocks and running a reference tool with an
// argument list, its CPU and peak memory from the kernel's account.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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
inline ChildResult Run(const std::vector<std::string>& args, const std::string& errPath = std::string()) {
    ChildResult r;
    const double t0 = WallMs();
    pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        if (!errPath.empty()) {
            int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) dup2(fd, 2);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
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

}  // namespace bench
