// The export of card recordings into camera AVI files on disk: what the job
// worker's export needs beyond its own class.
#pragma once

#include <cstdint>

// Clears the flag of the password set for the next export (kept in the flat
// interface), so that a password protects one export only.
void ClearExportPasswordFlag();

// Recordings joined into one output file at most.
constexpr int32_t kExportRecordingsPerFile = 14;

// The output picture size of an exported recording: the old half-height
// formats (720 or 1440 wide, 240 or 288 lines) at twice the lines, the
// 1280 x 480 two-camera pictures at one half (640 x 480) when a half is
// chosen (1 left, 2 right), anything else as it is.
struct ExportPicture {
    int32_t width = 0, height = 0;
    bool doubled = false;   // decoded, date burnt in, lines doubled
    int32_t cropLeft = -1;  // first column of the chosen half, -1 none
};
ExportPicture ExportPictureFor(uint32_t width, uint32_t height, int32_t halfSelector);
