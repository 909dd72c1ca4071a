// The camera's stored side-data records: GPS fixes, G-sensor samples and
// their header, image-quality records, and the per-second user data once it
// has been collected. They are the same whatever the container (AVI chunks,
// card side-data areas, MOV "KED1" sub-boxes) and the readers hand them out
// as stored bytes. Multi-byte fields are big-endian, except the length in
// GSensorHeader; the records keep the raw bytes and decode on access, so a
// record can be laid over a buffer read from a file.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/bytes.h"
#include "sdk/KERecords.h"

#pragma pack(push, 1)

// One GPS fix, 32 bytes, in time order.
// status 'A': position in NMEA form (ddmm / dddmm + fraction), speed in knots;
// 'B': decimal degrees, speed in km/h; 'V': no fix.
struct GpsRecord {
    uint8_t frame[2];       // u16 BE: video frame of the fix
    char status;
    uint8_t latInt[2];      // u16 BE
    uint8_t latFrac[2];     // u16 BE, fraction digits as an integer
    uint8_t latDigits;      // number of fraction digits
    char latHemi;           // 'N' or 'S'
    uint8_t lonInt[2];      // u16 BE
    uint8_t lonFrac[2];     // u16 BE
    uint8_t lonDigits;
    char lonHemi;           // 'E' or 'W'
    uint8_t speedInt[2];    // u16 BE
    uint8_t speedFrac;
    uint8_t speedDigits;
    uint8_t course[2];      // u16 BE, whole degrees
    uint8_t unread21[2];
    PackedDateTime time;    // local date and time of the fix
    uint8_t unread29[3];

    uint16_t FrameNumber() const { return platform::Be16(frame); }
    uint16_t LatInt() const { return platform::Be16(latInt); }
    uint16_t LatFrac() const { return platform::Be16(latFrac); }
    uint16_t LonInt() const { return platform::Be16(lonInt); }
    uint16_t LonFrac() const { return platform::Be16(lonFrac); }
    uint16_t SpeedInt() const { return platform::Be16(speedInt); }
    uint16_t Course() const { return platform::Be16(course); }
};
static_assert(sizeof(GpsRecord) == 32, "GpsRecord is 32 bytes on disk");

// One G-sensor sample, 8 bytes, raw accelerometer units.
struct GSensorSample {
    uint8_t frame[2];  // u16 BE
    uint8_t x[2];      // i16 BE
    uint8_t y[2];
    uint8_t z[2];

    uint16_t FrameNumber() const { return platform::Be16(frame); }
    int16_t X() const { return static_cast<int16_t>(platform::Be16(x)); }
    int16_t Y() const { return static_cast<int16_t>(platform::Be16(y)); }
    int16_t Z() const { return static_cast<int16_t>(platform::Be16(z)); }
};
static_assert(sizeof(GSensorSample) == 8, "GSensorSample is 8 bytes on disk");

// Header of the G-sensor samples, 7 bytes. The length alone is little-endian.
struct GSensorHeader {
    uint8_t length[4];  // u32 LE: byte length of the samples
    uint8_t gainX;
    uint8_t gainY;
    uint8_t gainZ;

    uint32_t Length() const { return platform::Le32(length); }
    void SetLength(uint32_t v) { platform::PutLe32(length, v); }
};
static_assert(sizeof(GSensorHeader) == 7, "GSensorHeader is 7 bytes on disk");

// Header of the image-quality data, carried unchanged.
struct IQHeader {
    uint8_t bytes[12];
};
static_assert(sizeof(IQHeader) == 12, "IQHeader is 12 bytes on disk");

// One image-quality record, 24 bytes: the 22 named bytes and 2 unassigned.
// In the card's area a record after the first whose frame number is 0 ends
// the list.
struct IQRecord {
    uint8_t videoIdx[2];              // u16 BE
    uint8_t evRank[2];                // i16 BE (IQEvRank)
    uint8_t globeGain[2];             // u16 BE (IQGlobeGain)
    uint8_t realRawY[4];              // u32 BE (IQRealRawY)
    uint8_t nightVisionRealRawY[4];   // u32 BE (IQNightVisionRealRawY)
    uint8_t gR[2];                    // u16 BE (IQgR)
    uint8_t gG[2];                    // u16 BE (IQgG)
    uint8_t gB[2];                    // u16 BE (IQgB)
    uint8_t reserve1;
    uint8_t reserve2;
    uint8_t unassigned[2];

    uint16_t VideoIdx() const { return platform::Be16(videoIdx); }
    int16_t EvRank() const { return static_cast<int16_t>(platform::Be16(evRank)); }
    uint16_t GlobeGain() const { return platform::Be16(globeGain); }
    uint32_t RealRawY() const { return platform::Be32(realRawY); }
    uint32_t NightVisionRealRawY() const { return platform::Be32(nightVisionRealRawY); }
    uint16_t GR() const { return platform::Be16(gR); }
    uint16_t GG() const { return platform::Be16(gG); }
    uint16_t GB() const { return platform::Be16(gB); }
};
static_assert(sizeof(IQRecord) == 24, "IQRecord is 24 bytes on disk");

#pragma pack(pop)

