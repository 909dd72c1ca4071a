// The camera's 6-byte local date and time, as it stands in every record the
// camera writes (recording headers, GPS fixes, the card's directory).
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct PackedDateTime {
    uint8_t year;    // year - 2000
    uint8_t month;   // 1..12
    uint8_t day;     // 1..31
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
};
#pragma pack(pop)
static_assert(sizeof(PackedDateTime) == 6, "PackedDateTime is 6 bytes on disk");
