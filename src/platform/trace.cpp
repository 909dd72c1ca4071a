#include "platform/trace.h"

#include <atomic>
#include <cstdarg>
#include <mutex>

namespace platform {
namespace {
std::mutex& SinkMutex() {
    static std::mutex m;
    return m;
}
TraceSink& Sink() {
    static TraceSink s;
    return s;
}
std::atomic<bool> g_toStderr{true};
}  // namespace

void Trace(const char* fmt, ...) {
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    std::lock_guard<std::mutex> lk(SinkMutex());
    if (!Sink() || g_toStderr.load(std::memory_order_relaxed)) fwrite(line, 1, len, stderr);
    if (Sink()) Sink()(std::string_view(line, len));
}

void PrintStdout(const char* text) {
    fputs(text, stdout);
    fflush(stdout);
}

void SetTraceToStderrBesideSink(bool on) { g_toStderr.store(on, std::memory_order_relaxed); }

void SetTraceSink(TraceSink sink) {
    std::lock_guard<std::mutex> lk(SinkMutex());
    Sink() = std::move(sink);
}

}  // namespace platform
