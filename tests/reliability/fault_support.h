// Helpers for the fault tests: run a piece of work in a child process that
// is killed with SIGKILL, and a small full file system.
#pragma once

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace fault {

// How a child ended.
struct ChildEnd {
    bool killed = false;  // by SIGKILL
    int status = -1;      // exit status when it exited
};

inline ChildEnd Wait(pid_t pid) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    ChildEnd e;
    e.killed = WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
    e.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return e;
}

// Runs body in a child process that ends with _exit(body's result). The
// body may kill itself (raise(SIGKILL)) at a chosen point.
inline ChildEnd RunChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    if (pid < 0) return {};
    return Wait(pid);
}

// Runs body (which loops until killed) in a child and kills it after the
// delay.
inline ChildEnd KillAfter(const std::function<void()>& body, std::chrono::microseconds delay) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    if (pid < 0) return {};
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    return Wait(pid);
}

// A tmpfs of a few pages mounted on a folder, taken down again at the end.
// Not every machine allows the mount (a container without the right); then
// mounted() is false and the caller uses FileSizeLimit instead.
class SmallTmpfs {
public:
    SmallTmpfs(const std::string& dir, size_t bytes) : m_dir(dir) {
        ::mkdir(dir.c_str(), 0700);
        const std::string opts = "size=" + std::to_string(bytes) + ",mode=0700";
        m_mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()) == 0;
    }
    ~SmallTmpfs() {
        if (m_mounted) ::umount2(m_dir.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

private:
    std::string m_dir;
    bool m_mounted = false;
};

// Fills the file system of dir until a write fails, with one file; returns
// its path.
inline std::string FillUp(const std::string& dir) {
    const std::string path = dir + "/filler";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return path;
    static const char block[512] = {};
    while (std::fwrite(block, 1, sizeof block, f) == sizeof block && std::fflush(f) == 0) {
    }
    std::fclose(f);
    // The last partial page can still take a few bytes: one at a time.
    for (int i = 0; i < 4096; ++i) {
        FILE* g = std::fopen(path.c_str(), "ab");
        if (!g) break;
        const bool ok = std::fputc(0, g) != EOF && std::fflush(g) == 0;
        std::fclose(g);
        if (!ok) break;
    }
    return path;
}

// In a child: files can grow no further than bytes (writes past it fail
// with EFBIG, as on a full disk).
inline void FileSizeLimit(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &rl);
}

}  // namespace fault
