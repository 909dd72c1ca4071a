// Shared helpers of the writer tests: ffprobe's view of a written file and
// ffmpeg's verdict on decoding it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/mov_builder.h"

extern char** environ;

namespace wtest {

using Bytes = std::vector<uint8_t>;

// Runs a program (argument list, no shell) with standard output and error
// collected together; the exit code, -1 when it could not run.
inline int RunAll(const std::vector<std::string>& argv, std::string* out) {
    int fd[2];
    if (pipe2(fd, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fd[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fd[1], 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fd[1]);
    if (rc != 0) {
        close(fd[0]);
        return -1;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (out) out->append(buf, size_t(n));
    }
    close(fd[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ffmpeg decodes the whole file: empty when it did so without a message,
// else what it said.
inline std::string DecodeErrors(const std::string& path) {
    std::string out;
    const int rc = RunAll({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}, &out);
    if (rc != 0 && out.empty()) out = "ffmpeg exit " + std::to_string(rc);
    return out;
}

// key=value fields of one stream (ffprobe -show_streams -count_packets).
inline std::map<std::string, std::string> ProbeStream(const std::string& path, const char* stream) {
    std::map<std::string, std::string> m;
    std::string out;
    if (movfix::Run({"ffprobe", "-v", "error", "-count_packets", "-select_streams", stream, "-show_streams",
                     "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1", path},
                    &out) != 0)
        return m;
    std::istringstream is(out);
    std::string line;
    while (std::getline(is, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && !m.count(line.substr(0, eq))) m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

inline uint32_t Le32(const Bytes& b, size_t at) {
    return at + 4 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                                    uint32_t(b[at + 3]) << 24
                              : 0;
}
inline std::string Text4(const Bytes& b, size_t at) {
    return at + 4 <= b.size() ? std::string(b.begin() + long(at), b.begin() + long(at) + 4) : std::string();
}
inline std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace wtest
