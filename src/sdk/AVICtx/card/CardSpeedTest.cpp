// The card speed test: 640 KiB read, then 2000 x 64 KiB read back and
// written in place in the recording area, through a direct (uncached)
// handle, the result shown through the message sink. The write figure
// counts the 2000 x 64 KiB written.
#include <cstdio>
#include <mutex>

#include "platform/textconv.h"
#include "platform/kit.h"
#include "platform/langstring.h"
#include "platform/trace.h"
#include "sdk/AVICtx/card/CDiskSystem.h"
#include "sdk/AVICtx/card/CardLayout.h"

using namespace card;

namespace {
std::mutex g_sinkLock;
CDiskSystem::MessageSink g_sink;
}  // namespace

uint64_t SpeedKiBps(uint64_t bytes, uint64_t us) {
    if (us == 0) us = 1;  // a fast cache must not divide by zero
    return static_cast<uint64_t>(static_cast<double>(bytes) / 1024.0 * 1e6 / static_cast<double>(us));
}

void CDiskSystem::SetMessageSink(MessageSink sink) {
    std::lock_guard<std::mutex> lk(g_sinkLock);
    g_sink = std::move(sink);
}

int32_t CDiskSystem::SpeedTest(const std::u16string& drive, ProgressFn progress, void* owner) {
    CloseOnExit closer{*this};
    if (GetCardGeometry(drive, true, true, true) != 0) return -1;
    constexpr uint32_t kChunk = 64 * 1024;
    const uint64_t cardBytes = m_cardSectors * kSectorBytes;
    if (cardBytes < kSlotBytes) return -1;
    const uint64_t area = (cardBytes - kSlotBytes) / platform::RawDevice::kDirectAlign * platform::RawDevice::kDirectAlign;
    platform::AlignedBuffer buf(kChunk);
    if (!buf.data()) return -1;

    // Both figures in KiB per second, timed in microseconds on the monotonic
    // clock: a millisecond tick would leave the read figure (640 KiB, a few
    // ms on a card) only the values 640000 / n.
    const uint64_t t0 = platform::Kit().MonotonicUs();
    for (int i = 0; i < 10; ++i)
        if (!m_device.ReadAt(buf.data(), kChunk, area + uint64_t(i) * kChunk)) return -1;
    const uint64_t readUs = platform::Kit().MonotonicUs() - t0;
    const uint64_t readSpeed = SpeedKiBps(10ull * kChunk, readUs);

    const uint64_t t1 = platform::Kit().MonotonicUs();
    uint64_t at = area + 10ull * kChunk;
    for (int i = 0; i < 2000; ++i, at += kChunk) {
        if (!m_device.ReadAt(buf.data(), kChunk, at) || !m_device.WriteAt(buf.data(), kChunk, at)) return -1;
        if (progress) progress(owner, i / 20 + 1);
    }
    // Sector 0 goes back unchanged; a direct handle moves whole pages.
    const uint32_t s0 = m_device.IsDirect() ? uint32_t(platform::RawDevice::kDirectAlign) : 512;
    platform::AlignedBuffer sector(platform::RawDevice::kDirectAlign);
    if (!m_device.ReadAt(sector.data(), s0, 0) || !m_device.WriteAt(sector.data(), s0, 0)) return -1;
    if (!m_device.Flush()) return -1;
    const uint64_t writeUs = platform::Kit().MonotonicUs() - t1;
    const uint64_t writeSpeed = SpeedKiBps(2000ull * kChunk, writeUs);

    std::u16string text = LoadLangString(132);
    char num[32];
    std::snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(readSpeed));
    text += platform::Utf8ToWide(num) + u" kB/sec  " + LoadLangString(133);
    std::snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(writeSpeed));
    text += platform::Utf8ToWide(num) + u" kB/sec";
    MessageSink sink;
    {
        std::lock_guard<std::mutex> lk(g_sinkLock);
        sink = g_sink;
    }
    CloseDevice();
    if (sink) sink(text);
    else platform::Trace("%s\n", platform::WideToUtf8(text).c_str());
    return 0;
}

