// The card speed test: 640 KiB read, then 2000 x 64 KiB read back and
// written in place in the recording area, through a direct (uncached)
// handle, the result shown through the message sink.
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

    uint32_t t0 = platform::GetTickCount();
    for (int i = 0; i < 10; ++i)
        if (!m_device.ReadAt(buf.data(), kChunk, area + uint64_t(i) * kChunk)) return -1;
    uint32_t readMs = platform::GetTickCount() - t0;
    if (readMs == 0) readMs = 1;  // a fast cache must not divide by zero
    const int readSpeed = int(1000.0 / readMs * 64 * 10);

    uint32_t t1 = platform::GetTickCount();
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
    uint32_t writeMs = platform::GetTickCount() - t1;
    if (writeMs == 0) writeMs = 1;
    const uint32_t writeSpeed = 0x7D00000u / writeMs;

    std::u16string text = LoadLangString(132);
    char num[32];
    std::snprintf(num, sizeof num, "%d", readSpeed);
    text += platform::Utf8ToWide(num) + u" kB/sec  " + LoadLangString(133);
    std::snprintf(num, sizeof num, "%d", int(writeSpeed));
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

