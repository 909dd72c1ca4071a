// Helpers for the fault tests: run a piece of work in a child process that
// is killed with SIGKILL, and a small full file system; run a program (an
// argument list, never a shell) killed after a delay or under strace with
// one fault injected at the n-th call of a system call.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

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

// ---- programs ------------------------------------------------------------

// How a program is run: its folder and environment changes ("NAME=value"
// sets, "-NAME" unsets), and a file that takes its standard output.
struct Launch {
    std::string cwd;
    std::vector<std::string> env;
    std::string out;
};

// Runs the program; killAfter < 0: to its end.
inline ChildEnd RunProgram(const std::vector<std::string>& args, std::chrono::microseconds killAfter,
                           const Launch& how = {}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!how.cwd.empty() && ::chdir(how.cwd.c_str()) != 0) ::_exit(126);
        for (const std::string& e : how.env) {
            if (!e.empty() && e[0] == '-') {
                ::unsetenv(e.c_str() + 1);
            } else if (const size_t eq = e.find('='); eq != std::string::npos) {
                ::setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
            }
        }
        const int out = ::open(how.out.empty() ? "/dev/null" : how.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) ::dup2(out, 1);
        const int err = ::open("/dev/null", O_WRONLY);
        if (err >= 0) ::dup2(err, 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) return {};
    if (killAfter.count() >= 0) {
        std::this_thread::sleep_for(killAfter);
        ::kill(pid, SIGKILL);
    }
    return Wait(pid);
}

// Kill delays for a loop: measured on one whole run (prepared first), from
// 0 to a little past its end, and last a run never killed, so both ends are
// always reached however loaded the machine is.
inline std::vector<std::chrono::microseconds> KillDelays(const std::function<void()>& prepare,
                                                         const std::vector<std::string>& args, const Launch& how,
                                                         int points) {
    prepare();
    const auto t0 = std::chrono::steady_clock::now();
    RunProgram(args, std::chrono::microseconds(-1), how);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    std::vector<std::chrono::microseconds> d;
    // Spread by a fixed pseudo-random sequence, so a run can be repeated.
    uint32_t x = 2463534242u;
    for (int i = 0; i < points; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        d.emplace_back(int64_t(whole.count()) * int64_t(x % 1100) / 1000);
    }
    d.emplace_back(-1);
    return d;
}

inline std::string Strace() {
    for (const char* p : {"/usr/bin/strace", "/bin/strace"})
        if (::access(p, X_OK) == 0) return p;
    return std::string();
}

// One point of a sweep: the n-th call of a system call (counted per
// thread, as strace counts for its injections).
struct CallPoint {
    std::string call;
    int n = 0;
    bool operator<(const CallPoint& o) const { return std::tie(call, n) < std::tie(o.call, o.n); }
};

// The calls that change files, as a sweep injects into them.
inline const std::vector<std::string>& FileCalls() {
    static const std::vector<std::string> calls = {"write",  "pwrite64", "fsync",     "fdatasync", "ftruncate",
                                                   "rename", "renameat", "renameat2", "unlink",    "unlinkat",
                                                   "openat", "mkdir",    "mkdirat",   "fchmod"};
    return calls;
}

inline std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
    return s;
}

// A census of one whole run under strace: every call of the set that names
// (by path or by a descriptor's path) something below folder, with its
// number in its thread. Calls that resume in a later line count once.
inline std::vector<CallPoint> CallCensus(const std::vector<std::string>& args, const std::string& folder,
                                         const Launch& how, const std::vector<std::string>& calls = FileCalls()) {
    const std::string log = folder + "/../census-" + std::to_string(::getpid()) + ".log";
    std::vector<std::string> st = {Strace(), "-f", "-qq", "--seccomp-bpf", "-y", "-s", "0",
                                   "-e", "trace=" + Joined(calls), "-o", log};
    st.insert(st.end(), args.begin(), args.end());
    RunProgram(st, std::chrono::microseconds(-1), how);
    std::map<std::pair<std::string, std::string>, int> counts;  // (thread, call) -> calls so far
    std::set<CallPoint> points;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string tid, rest;
        ls >> tid;
        std::getline(ls, rest);
        const size_t b = rest.find_first_not_of(' ');
        if (b == std::string::npos || rest.compare(b, 4, "<...") == 0) continue;
        const size_t paren = rest.find('(', b);
        if (paren == std::string::npos) continue;
        const std::string call = rest.substr(b, paren - b);
        if (std::find(calls.begin(), calls.end(), call) == calls.end()) continue;
        const int n = ++counts[{tid, call}];
        // The working directory that names relative paths is not what they name.
        for (size_t at; (at = rest.find("AT_FDCWD<")) != std::string::npos;) {
            const size_t end = rest.find('>', at);
            rest.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
        }
        if (rest.find(folder) != std::string::npos) points.insert({call, n});
    }
    ::unlink(log.c_str());
    return {points.begin(), points.end()};
}

// Every path a whole run writes, makes, renames or removes (files opened
// for writing, folders made, both names of a rename, written descriptors),
// devices left out.
inline std::set<std::string> WrittenPaths(const std::vector<std::string>& args, const std::string& scratch,
                                          const Launch& how) {
    const std::string log = scratch + "/written-" + std::to_string(::getpid()) + ".log";
    std::vector<std::string> st = {Strace(), "-f", "-qq", "--seccomp-bpf", "-y", "-s", "4096", "-e",
                                   "trace=openat,creat,mkdir,mkdirat,rename,renameat,renameat2,unlink,unlinkat,"
                                   "rmdir,write,pwrite64,ftruncate,truncate,chmod,fchmod,symlink,link",
                                   "-o", log};
    st.insert(st.end(), args.begin(), args.end());
    RunProgram(st, std::chrono::microseconds(-1), how);
    std::set<std::string> paths;
    std::ifstream in(log);
    std::string line;
    auto add = [&](const std::string& p) {
        if (!p.empty() && p[0] == '/' && p.compare(0, 5, "/dev/") != 0 && p.compare(0, 6, "/proc/") != 0) paths.insert(p);
    };
    while (std::getline(in, line)) {
        if (line.find("openat(") != std::string::npos && line.find("O_WRONLY") == std::string::npos &&
            line.find("O_RDWR") == std::string::npos && line.find("O_CREAT") == std::string::npos)
            continue;
        if (line.find(" = -1 ") != std::string::npos) continue;  // nothing done
        // Quoted names, and descriptors' paths ("3</a/b>") of the written ones.
        for (size_t q = line.find('"'); q != std::string::npos; q = line.find('"', q + 1)) {
            const size_t e = line.find('"', q + 1);
            if (e == std::string::npos) break;
            add(line.substr(q + 1, e - q - 1));
            q = e;
        }
        for (const char* call : {"write(", "pwrite64(", "ftruncate(", "fchmod("}) {
            const size_t c = line.find(call);
            if (c == std::string::npos) continue;
            const size_t lt = line.find('<', c), gt = line.find('>', lt == std::string::npos ? c : lt);
            if (lt != std::string::npos && gt != std::string::npos) add(line.substr(lt + 1, gt - lt - 1));
        }
    }
    ::unlink(log.c_str());
    return paths;
}

// The program under strace with one injection ("write:error=ENOSPC" or
// "fsync:signal=KILL") at the point.
inline ChildEnd RunInjected(const std::vector<std::string>& args, const CallPoint& at, const std::string& what,
                            const Launch& how) {
    std::vector<std::string> st = {Strace(), "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + at.call,
                                   "-e", "inject=" + at.call + ":" + what + ":when=" + std::to_string(at.n)};
    // An error needs only that call to stop the program (seccomp), which
    // makes the run cheaper; strace 6.1 delivers no injected signal there.
    if (what.rfind("error=", 0) == 0) st.insert(st.begin() + 3, "--seccomp-bpf");
    st.insert(st.end(), args.begin(), args.end());
    return RunProgram(st, std::chrono::microseconds(-1), how);
}

// A bounded sweep in CI; KE_FAULT_SWEEP=full takes every point.
inline std::vector<CallPoint> Bounded(std::vector<CallPoint> points, size_t most) {
    const char* full = std::getenv("KE_FAULT_SWEEP");
    if ((full && std::string(full) == "full") || points.size() <= most) return points;
    std::vector<CallPoint> pick;
    for (size_t i = 0; i < most; ++i) pick.push_back(points[i * points.size() / most]);
    return pick;
}

}  // namespace fault
