// libFuzzer target: arbitrary bytes as a MOV file opened and read through
// the MOV reader over a memory file (no disk): every frame, the sound, a
// seek back and more of both. Whatever the bytes, nothing may crash, read
// outside a buffer, hang, or hand out a frame larger than its buffer;
// libquicktime only ever sees what the sample-table check let through.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/test_fileio.h"
#include "sdk/AVICtx/mov/QTDec.h"

namespace {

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
