// libFuzzer target: the card slot's side-data areas and its fixed header
// read over arbitrary bytes taken as one slot (offset table words, area
// tags and lengths, the index behind the movie list). Nothing may read
// outside the input or copy more than an area holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/test_fileio.h"
#include "sdk/AVICtx/avi/KEAVICodec.h"
#include "sdk/AVICtx/avi/KEAviFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryFileIO slot(std::vector<uint8_t>(data, data + size));
    slot.Open(u"PICT0001.AVI", u"rb");
    for (uint32_t kind : {KE_SIDE_GPS, KE_SIDE_GSENSOR, KE_SIDE_IQ, uint32_t('x')}) {
        for (uint32_t offset : {0u, 300u}) {
            uint8_t* buf = nullptr;
            uint32_t n = ReadCardSideArea(&slot, &buf, 0, kind, offset);
            if (n > size) __builtin_trap();
            std::free(buf);
        }
    }
    uint32_t len = 0;
    uint8_t* h = BuildCardFileHeader(&slot, keavi::kRIFF, &len);
    if (h && len != 72) __builtin_trap();
    if (h && (h[24] | h[25] << 8) > 128) __builtin_trap();
    std::free(h);
    return 0;
}
