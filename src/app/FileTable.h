// The main dialog's file table: one 72-byte record per play-list entry,
// built from the player's entries, grouped into segments of recordings made
// back to back. The grid, the file list and the playback commands read it.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#pragma pack(push, 1)
struct FileTableRecord {
    int64_t start;        // local start, seconds
    int64_t end;          // start + frames / fps; 0 without frames
    int64_t tlStart;      // start on the segment's gapless timeline
    int64_t tlEnd;
    double fraction;      // fractional part of frames / fps, seconds
    int32_t readCount;    // in the record closing a segment: records read so far
    int32_t segment;      // index of the segment
    uint8_t flags;        // 0x0A: locked (MOV: 2 read-only, 8 system)
    uint8_t byte12;
    uint8_t unused50[8];
    uint8_t noFrames;     // non-zero: repairable
    uint8_t resolution;
    uint16_t sizeMiB;
    uint8_t key;          // low byte of the grouping key
    uint32_t frames;      // unaligned
    uint8_t fps;
    uint8_t unused68[4];
};
#pragma pack(pop)
static_assert(sizeof(FileTableRecord) == 72, "FileTableRecord is 72 bytes");

// One play-list entry as the player hands it over (44 bytes).
constexpr size_t kFileInfoSize = 44;

// Fills a record from an entry (segment fields left 0). Frame rate 0 gives
// the duration 0 instead of a division by zero.
FileTableRecord RecordFromEntry(const uint8_t* entry);

inline bool IsLocked(const FileTableRecord& r) { return (r.flags & 0x0A) != 0; }

// Links the records into segments and fills the timeline fields. Photos
// (no frames) of one calendar day, in local time, always share a segment.
void LinkSegments(std::vector<FileTableRecord>& table, bool photos = false);

// Sum of (end - start) seconds and of the sizes of the table.
void SumFileTable(const std::vector<FileTableRecord>& table, int64_t& seconds, int64_t& sizeMiB);

// "Full HD+HD..." from the codes of the given records.
std::u16string ResolutionText(const std::vector<const FileTableRecord*>& records);

// Texts of the grid and the file list.
std::u16string GridTimeText(const FileTableRecord& r);       // " %H:%M:%S " or 8 blanks + "%H:%M:%S "
std::u16string LengthText(int64_t seconds);                  // "%02d:%02d:%02d"
std::u16string SizeText(int64_t sizeMiB);                    // "%d MB", "1 MB" for 0
std::u16string ClockText(int64_t t);                         // "%H:%M:%S" in local time
