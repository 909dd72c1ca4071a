// The GPS and G-sensor forms the rest of the system consumes: the decoded
// GPS sample _GpsValEntry, the per-frame matching of samples to frames, and
// the G-sensor block with its header. One conversion serves the play-list
// queries and the presented recording alike, so the route and the read-out
// never disagree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/AVICtx/media/SideDataRecords.h"
#include "sdk/KERecords.h"


// ddmm(.f) or dddmm(.f) to degrees; negative unless the hemisphere is N or E.
double NmeaToDegrees(uint16_t value, uint16_t fraction, uint8_t digits, char hemisphere);
constexpr double kKnotsToKmh = 1.852;

// Converts complete 32-byte GpsRecords and appends them. Statuses: 'A' NMEA
// position, knots; 'B' decimal degrees, km/h; 'C' NMEA position, km/h; 'V'
// no fix; any other repeats the previous entry (nothing when there is none).
// South and west are negative in every form.
void AppendGpsEntries(const uint8_t* data, size_t bytes, std::vector<_GpsValEntry>* out);

// trunc((1 + gain x 0.05) x axis), limited to -1024..1024.
int16_t ScaleGSensorAxis(int16_t axis, uint8_t gain);
// Converts complete 8-byte GSensorSamples with the header's gains.
GSensorBlock BuildGSensorBlock(const uint8_t* data, size_t bytes, const GSensorHeader& header);
// The same into out, whose samples get their memory from the block
// allocator below: false (out's samples empty) when it cannot be had.
bool BuildGSensorBlock(const uint8_t* data, size_t bytes, const GSensorHeader& header, GSensorBlock* out);

// Reserves room for count samples; false when the memory cannot be had.
// Replaceable, so that a test can make the allocation fail (null: the
// default, which reserves from the heap).
using GSensorReserve = bool (*)(std::vector<GSensorBlockSample>* samples, size_t count);
void SetGSensorReserve(GSensorReserve reserve);

// GPS state of a frame (the frame record's values).
struct GpsMatch {
    int32_t state = 0;  // 0 no new sample, 1 fix, 2 no fix
    double latitude = 0, longitude = 0, speed = 0, course = 0;
};

// The presented recording's samples and the cursor that follows the frames.
class GpsCursor {
public:
    void Load(std::vector<_GpsValEntry> samples) {
        m_samples = std::move(samples);
        m_cursor = 0;
    }
    void Clear() { Load({}); }
    const std::vector<_GpsValEntry>& Samples() const { return m_samples; }
    // The state of the frame about to be shown (frames come in order).
    GpsMatch Match(uint32_t frame);
    // After a seek to frame p: the cursor goes back to the first sample not before p.
    void Reposition(uint32_t frame);
    size_t Cursor() const { return m_cursor; }

private:
    std::vector<_GpsValEntry> m_samples;
    size_t m_cursor = 0;
};
