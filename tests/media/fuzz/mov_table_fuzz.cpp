// libFuzzer target: the sample-table check over arbitrary bytes taken as a
// whole MOV file. Nothing may read outside the input, loop without end or
// allocate beyond the table bounds; what it accepts must be consistent.
#include <cstddef>
#include <cstdint>

#include "sdk/AVICtx/mov/MovSampleCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryBoxSource src(data, size);
    MovTables tables;
    if (!CheckMovSampleTables(src, &tables, nullptr)) return 0;
    for (const MovTrackTable& t : tables.tracks) {
        uint64_t next = 0, time = 0;
        for (const MovChunk& c : t.chunks) {
            if (c.firstSample != next || c.firstTime != time) __builtin_trap();
            if (c.inside && (c.offset > size || c.bytes > size - c.offset)) __builtin_trap();
            next += c.samples;
            time += c.duration;
            if (c.duration && t.ChunkAtTime(c.firstTime) != &c) __builtin_trap();
        }
        if (next != t.sampleCount) __builtin_trap();
        if (t.handler == BoxType("vide") && t.sampleInside.size() != t.sampleCount) __builtin_trap();
        if (t.ChunkAtTime(time) != nullptr) __builtin_trap();
    }
    return 0;
}
