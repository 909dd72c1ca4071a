// Where a sound output is in what it was given: how many times it started
// playing (positions of different runs do not compare), the bytes written
// since this run started, how many of them the device has taken and how
// many were heard (the device holds the difference; it is heard even when
// playback stops now), and its bytes per second. audible: of the bytes
// taken, those taken before the output was last muted while playing (the
// rest went out silent); all of them when it was not.
#pragma once

#include <cstdint>

struct SoundPosition {
    uint32_t run = 0;
    uint64_t written = 0;
    uint64_t taken = 0;
    uint64_t heard = 0;
    uint64_t audible = UINT64_MAX;
    uint32_t bytesPerSec = 0;
};
