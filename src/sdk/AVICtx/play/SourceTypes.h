// The player's source types: what kind of play list it holds.
#pragma once

#include <cstdint>

enum : int32_t {
    KE_SOURCE_DISK_AVI = 1,
    KE_SOURCE_CARD = 2,
    KE_SOURCE_MOV = 4,
    // The names the job worker uses for the same values.
    KE_SOURCE_AVI_FILES = KE_SOURCE_DISK_AVI,
    KE_SOURCE_MOV_FILES = KE_SOURCE_MOV,
};
