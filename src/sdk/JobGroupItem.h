// One group of consecutive play-list recordings handed to a job. The
// application builds an array of these (one per group) and the job worker,
// the KML writers and the export job only read it. Layout is fixed (624
// bytes, packed, little-endian) because the application and the library
// exchange plain arrays of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#pragma pack(push, 1)
struct JobGroupItem {
    uint32_t fileByte;         // file-table byte of the group's last recording; no job reads it
    uint32_t reserved;         // 0
    int32_t firstIndex;        // play-list index of the group's first recording
    int32_t count;             // number of consecutive recordings
    char16_t outputPath[254];  // UTF-16, NUL-terminated; KML jobs append ".kml"
    char trackName[100];       // 8-bit text, NUL-terminated (may fill the field)
};
#pragma pack(pop)

static_assert(sizeof(JobGroupItem) == 624, "JobGroupItem is 624 bytes");
static_assert(offsetof(JobGroupItem, fileByte) == 0);
static_assert(offsetof(JobGroupItem, reserved) == 4);
static_assert(offsetof(JobGroupItem, firstIndex) == 8);
static_assert(offsetof(JobGroupItem, count) == 12);
static_assert(offsetof(JobGroupItem, outputPath) == 16);
static_assert(offsetof(JobGroupItem, trackName) == 524);

constexpr size_t kJobOutputPathUnits = 254;
constexpr size_t kJobTrackNameBytes = 100;

// A zeroed item.
JobGroupItem MakeJobGroupItem();

// Stores path as the output path. A path that does not fit with its NUL is
// refused (false, field left empty): a cut path would make the job write
// somewhere else than asked.
bool SetJobOutputPath(JobGroupItem& item, std::u16string_view path);
// Same for the track name (at most 99 bytes).
bool SetJobTrackName(JobGroupItem& item, std::string_view name);

// The fields read safely: up to the first NUL or the field's end.
std::u16string JobOutputPath(const JobGroupItem& item);
std::string JobTrackName(const JobGroupItem& item);
