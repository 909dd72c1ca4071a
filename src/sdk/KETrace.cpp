#include "sdk/KETrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/profile.h"
#include "platform/trace.h"

namespace {
std::mutex g_logMutex;
int g_logFd = -1;
uint64_t g_logBytes = 0;
bool g_logTried = false;

void WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Runs under the trace sink's own lock.
void LogLine(std::string_view line) {
    if (g_logFd < 0) return;
    if (g_logBytes >= kDebugLogCap) return;
    if (g_logBytes + line.size() >= kDebugLogCap) {
        static const char kCut[] = "debug log cut: size limit reached\n";
        WriteAll(g_logFd, kCut, sizeof kCut - 1);
        g_logBytes = kDebugLogCap;
        return;
    }
    WriteAll(g_logFd, line.data(), line.size());
    g_logBytes += line.size();
}
}  // namespace

int KEOpenLogFile(const std::string& path) {
    if (path.empty()) return -1;
    // Non-blocking so that a FIFO planted at the path cannot stall the open.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    if (fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, (flags & ~O_NONBLOCK) | O_APPEND);
    return fd;
}

std::string KEDebugLogPath() {
    std::string dir = platform::StateFolder();
    if (dir.empty()) return std::string();
    return dir + "/debug.txt";
}

bool KEOpenDebugLog() {
    std::lock_guard<std::mutex> lk(g_logMutex);
    if (g_logTried) return g_logFd >= 0;
    g_logTried = true;
    g_logFd = KEOpenLogFile(KEDebugLogPath());
    if (g_logFd < 0) {
        platform::Trace("KECtrl: debug log %s not opened\n", KEDebugLogPath().c_str());
        return false;
    }
    platform::SetTraceSink(LogLine);
    return true;
}

bool KEDebugLogIsOpen() {
    std::lock_guard<std::mutex> lk(g_logMutex);
    return g_logFd >= 0;
}
