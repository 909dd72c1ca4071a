// libFuzzer target: arbitrary bytes as a MOV file opened and read through
// the MOV reader over a memory file (no disk): every frame, the sound, a
// seek back and more of both. Whatever the bytes, nothing may crash, read
// outside a buffer, hang, or hand out a frame larger than its buffer;
// libquicktime only ever sees what the sample-table check let through.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/test_fileio.h"
#include "sdk/AVICtx/mov/MovSampleCheck.h"
#include "sdk/AVICtx/mov/QTDec.h"

namespace {

// With KE_FUZZ_MOV_LOG=<prefix>, every input that passes the sample-table
// check (and so reaches libquicktime) is appended to <prefix>.<n>, each as
// a 4-byte little-endian length and the bytes, flushed before the library
// sees it. A fault that corrupts memory in an uninstrumented library shows
// only at a later input, which libFuzzer saves alone; the log keeps the
// inputs before it, in order, for a replay under valgrind. The files turn
// every 25,000 inputs; the one before the last is removed.
void LogPassedInput(const uint8_t* data, size_t size) {
    static const char* prefix = std::getenv("KE_FUZZ_MOV_LOG");
    if (!prefix || !*prefix) return;
    MemoryBoxSource src(data, size);
    if (!CheckMovSampleTables(src, nullptr, nullptr)) return;
    static FILE* out = nullptr;
    static unsigned part = 0, inPart = 0;
    if (!out || inPart == 25000) {
        if (out) std::fclose(out);
        if (part >= 2) std::remove((std::string(prefix) + "." + std::to_string(part - 2)).c_str());
        out = std::fopen((std::string(prefix) + "." + std::to_string(part++)).c_str(), "wb");
        inPart = 0;
        if (!out) return;
    }
    const uint8_t len[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    std::fwrite(len, 1, 4, out);
    std::fwrite(data, 1, size, out);
    std::fflush(out);
    ++inPart;
}

void ReadFrames(QTDec& dec, uint32_t most) {
    MediaVideoFrame* f = nullptr;
    const uint32_t count = dec.GetFrameCount();
    for (uint32_t i = 0; i < most && i < count + 2; ++i) {
        MediaVideoFrame* got = dec.ReadNextVideoFrame(&f);
        if (got && got->dataLength > got->dataCapacity) __builtin_trap();
        if (!got && dec.GetCurrentFrame() >= count) break;
    }
    ReleaseFrameRef(f);
}

void ReadSound(QTDec& dec, int most) {
    MediaAudioPacket* p = nullptr;
    for (int i = 0; i < most; ++i)
        if (!dec.ReadAudio(&p)) break;
    FreeMediaAudioPacket(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LogPassedInput(data, size);
    MemoryFileIO file(std::vector<uint8_t>(data, data + size));
    QTDec dec(&file);
    if (dec.Open(u"/fuzz/input.MOV", 1) != 0) return 0;
    dec.GetVideoFormat();
    dec.GetWaveFormat();
    dec.GetFrameDuration();
    ReadFrames(dec, 64);
    ReadSound(dec, 4);
    dec.SeekVideo(dec.GetFrameCount() / 2);
    ReadSound(dec, 2);
    ReadFrames(dec, 8);
    dec.SeekVideo(0);
    ReadFrames(dec, 4);
    ReadSound(dec, 1);
    dec.Close();
    return 0;
}
