// libFuzzer target: the AVI reader over arbitrary bytes taken as a whole
// file (the first form's walk, the index, frames, sound with user data,
// chunks by index, seeks) and the trailing-chunk search. Nothing may read
// outside the input, loop without end or allocate without bound.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/test_fileio.h"
#include "sdk/AVICtx/avi/AVIDec.h"
#include "sdk/AVICtx/avi/KEAviFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryFileIO file(std::vector<uint8_t>(data, data + size));
    AVIDec dec(&file);
    if (dec.Open(u"fuzz.avi", 1) == 0) {
        MediaVideoFrame* f = nullptr;
        for (int i = 0; i < 2000 && dec.ReadNextVideoFrame(&f); ++i) {
            if (f->dataLength > f->dataCapacity) __builtin_trap();
        }
        MediaAudioPacket* p = nullptr;
        for (int i = 0; i < 2000 && dec.ReadAudio(&p); ++i) {
            if (uint64_t(p->length) + p->userDataLength > p->capacity) __builtin_trap();
        }
        for (uint32_t i = 0; i < dec.Index().size() && i < 2000; ++i)
            if (MediaChunk* c = dec.ReadChunkDataByIndex(nullptr, i)) dec.FreeChunkData(c);
        MediaChunk* c = nullptr;
        for (int i = 0; i < 2000; ++i) {
            MediaChunk* got = dec.ReadChunkData(c);
            if (!got) break;
            c = got;
        }
        if (c) dec.FreeChunkData(c);
        const uint32_t n = dec.GetFrameCount();
        for (uint32_t t : {0u, 1u, 45u, n / 2, n ? n - 1 : 0u, n}) {
            dec.SeekVideo(t);
            dec.ReadNextVideoFrame(&f);
            dec.ReadAudio(&p);
        }
        if (f) ReleaseFrameRef(f);
        FreeMediaAudioPacket(p);
        dec.Close();
    }
    file.Open(u"fuzz.avi", u"rb");
    int64_t at = 0;
    uint32_t len = 0;
    if (keavi::FindTrailingChunk(&file, keavi::kGps1, &at, &len) && at + int64_t(len) > int64_t(size))
        __builtin_trap();
    return 0;
}
