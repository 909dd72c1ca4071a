// libFuzzer target: the box walker, the camera metadata box lookup, the
// avcC lookup and the "EXTR" user-data walk over arbitrary bytes taken as a
// whole file. Nothing may read outside the input or loop without end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/AVICtx/mov/BoxWalker.h"
#include "sdk/AVICtx/media/SideDataRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryBoxSource src(data, size);

    // every box of the top level and one level down
    BoxRange top(src, 0, src.Size());
    BoxInfo b;
    int boxes = 0;
    while (top.Next(&b) && ++boxes < 100000) {
        BoxRange inner = BoxRange::Payload(src, b);
        BoxInfo c;
        while (inner.Next(&c)) {
        }
    }

    BoxInfo ked1;
    if (FindCameraMetadataBox(src, &ked1)) {
        static const uint32_t kTags[] = {BoxType("GPS1"), BoxType("GSRH"), BoxType("GSR1"),
                                         BoxType("IQV1"), BoxType("KEH1"), BoxType("EXTR")};
        std::vector<uint8_t> payload;
        for (uint32_t tag : kTags) {
            if (!ReadCameraSubBox(src, ked1, tag, &payload)) continue;
            if (tag == BoxType("EXTR")) {
                std::vector<UserDataRecord> recs;
                std::vector<uint8_t> blob;
                WalkUserDataRecords(payload.data(), payload.size(), &recs, &blob);
                for (const UserDataRecord& r : recs)
                    if (uint64_t(r.offset) + r.length > blob.size()) __builtin_trap();
            }
        }
    }

    std::vector<uint8_t> avcc;
    FindAvcConfig(src, &avcc);

    // the user-data walk straight over the input, with a small table
    std::vector<UserDataRecord> recs;
    std::vector<uint8_t> blob;
    WalkUserDataRecords(data, size, &recs, &blob, 64);
    if (recs.size() > 64) __builtin_trap();
    return 0;
}
