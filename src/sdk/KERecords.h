// The values and records the application exchanges with the player library:
// the source types, the camera's packed date, play-list entries, GPS samples, G-sensor blocks,
// user-data tables and GPS-log days. Part of the flat interface (KESDK.h);
// the engine's own headers build on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.h"

// The player's source types: what kind of play list it holds.
enum : int32_t {
    KE_SOURCE_DISK_AVI = 1,
    KE_SOURCE_CARD = 2,
    KE_SOURCE_MOV = 4,
    // The names the job worker uses for the same values.
    KE_SOURCE_AVI_FILES = KE_SOURCE_DISK_AVI,
    KE_SOURCE_MOV_FILES = KE_SOURCE_MOV,
};

// The camera's 6-byte local date and time, as it stands in every record the
// camera writes (recording headers, GPS fixes, the card's directory).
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

// The six fields as local time (DST decided by the C library) through mktime.
int64_t PackedDateToTime64(const PackedDateTime& d);
int64_t PackedDateToTime64(const uint8_t* sixBytes);
// The reverse, taking the time as UTC.
PackedDateTime Time64ToPackedDate(int64_t t);

// A play-list entry: bytes 4..35 of the recording's header, the path and two
// size values. Not a stored record (it holds a string): read it through the
// accessors.
struct KEFileInfo {
    uint8_t header[32] = {};
    std::u16string path;
    uint32_t sizeLow = 0;
    uint32_t sizeHigh = 0;

    uint8_t Resolution() const { return header[11]; }
    uint8_t FrameRate() const { return header[13]; }
    PackedDateTime Start() const;
    uint16_t SizeMiB() const { return platform::Le16(header + 20); }
    uint8_t Flags() const { return header[22]; }
    uint8_t NoFrames() const { return header[23]; }
    uint16_t GroupKey() const { return platform::Le16(header + 24); }
    uint32_t FrameCount() const;
};

#pragma pack(push, 1)
struct _GpsValEntry {
    int32_t frame;     // frame number within its recording
    uint8_t valid;     // 1 fix, 0 no fix (the numbers are then meaningless)
    double latitude;   // degrees, north positive
    double longitude;  // degrees, east positive
    double speed;      // km/h
    double course;     // whole degrees
};
#pragma pack(pop)
static_assert(sizeof(_GpsValEntry) == 37, "_GpsValEntry is 37 bytes");

// Header of a G-sensor block: byte length of the samples (0 = none) and the
// three gains of the recording.
struct GSensorBlockInfo {
    int32_t length = 0;
    uint8_t gainX = 0, gainY = 0, gainZ = 0;
};

// One converted sample of the block (8 bytes, machine order).
struct GSensorBlockSample {
    uint16_t frame;
    int16_t x, y, z;
};
static_assert(sizeof(GSensorBlockSample) == 8, "G-sensor samples are 8 bytes");

// What WM_KE_SENSOR_HEADER and WM_KE_SENSOR_DATA carry: one owned copy of
// the header and the samples, valid as long as the message holds it.
struct GSensorBlock {
    GSensorBlockInfo info;
    std::vector<GSensorBlockSample> samples;
};

// One collected user-data block: the AVI readers put the audio chunk number
// in the first field, the MOV reader the "EXTR" record's tag. The data lie
// in one blob beside the table; in memory only, host order.
struct UserDataRecord {
    uint32_t numberOrTag;
    uint32_t offset;  // in the blob
    uint32_t length;
};
static_assert(sizeof(UserDataRecord) == 12, "UserDataRecord is 12 bytes");

// One day of the GPS log as listed for the user.
#pragma pack(push, 1)
struct GPSLOG_LIST {
    PackedDateTime time;
    uint32_t offset;   // of the day's records in the log file
    uint32_t length;
};
#pragma pack(pop)
static_assert(sizeof(GPSLOG_LIST) == 14, "GPS log day is 14 bytes");
