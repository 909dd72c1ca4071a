/*
 * Turns raw GPS and G-sensor records into the samples used during playback. GPS records are
 * decoded in order into entries, which GpsCursor walks forward as frames arrive; it keeps its
 * place between calls, so a jump back needs Reposition before the next Match. G-sensor samples are
 * scaled by the header's gains into a block whose memory comes from a reserve function held in one
 * process-wide atomic.
 */
#include "sdk/AVICtx/play/MediaPlayCtrlGps.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

namespace {

double Pow10(uint8_t d) {
    double p = 1;
    // The power stops at 18, so a digit count of 200 still divides by 1e18.
    for (uint8_t i = 0; i < d && i < 18; ++i) p *= 10;
    return p;
}

double Decimal(uint16_t value, uint16_t fraction, uint8_t digits) {
    // The digit count restores leading zeros of the fraction: 25, 5 and 3 digits give 25.005.
    return value + fraction / Pow10(digits);
}

}  // namespace

double NmeaToDegrees(uint16_t value, uint16_t fraction, uint8_t digits, char hemisphere) {
    // The integer division splits off the degrees and the remainder is minutes: 3723 with fraction
    // 2475 and 4 digits is 37 + 23.2475 / 60, about 37.38746.
    double deg = value / 100 + ((value % 100) + fraction / Pow10(digits)) / 60.0;
    return (hemisphere == 'N' || hemisphere == 'E') ? deg : -deg;
}

void AppendGpsEntries(const uint8_t* data, size_t bytes, std::vector<_GpsValEntry>* out) {
    if (!data || !out) return;
    // Marks where this call's entries begin, so a repeat never copies one left by an earlier call.
    size_t first = out->size();
    for (size_t off = 0; off + sizeof(GpsRecord) <= bytes; off += sizeof(GpsRecord)) {
        GpsRecord r;
        std::memcpy(&r, data + off, sizeof r);
        _GpsValEntry e{};
        e.frame = r.FrameNumber();
        switch (r.status) {
            case 'A':
            case 'C':
                e.valid = 1;
                e.latitude = NmeaToDegrees(r.LatInt(), r.LatFrac(), r.latDigits, r.latHemi);
                e.longitude = NmeaToDegrees(r.LonInt(), r.LonFrac(), r.lonDigits, r.lonHemi);
                e.speed = Decimal(r.SpeedInt(), r.speedFrac, r.speedDigits);
                // Only 'A' carries knots: 10 becomes 18.52 km/h.
                if (r.status == 'A') e.speed *= kKnotsToKmh;
                e.course = r.Course();
                break;
            case 'B': {
                e.valid = 1;
                double lat = Decimal(r.LatInt(), r.LatFrac(), r.latDigits);
                double lon = Decimal(r.LonInt(), r.LonFrac(), r.lonDigits);
                e.latitude = r.latHemi == 'S' ? -lat : lat;
                e.longitude = r.lonHemi == 'W' ? -lon : lon;
                e.speed = Decimal(r.SpeedInt(), r.speedFrac, r.speedDigits);
                e.course = r.Course();
                break;
            }
            case 'V':
                e.valid = 0;
                break;
            default:
                // Repeat the previous sample; the first of a call has none.
                if (out->size() <= first) continue;
                // The whole entry is copied, so its frame number replaces the one just read from
                // this record.
                e = out->back();
                break;
        }
        out->push_back(e);
    }
}

int16_t ScaleGSensorAxis(int16_t axis, uint8_t gain) {
    // Gain 10 turns 101 into 151.5, cut to 151. The limits are applied while the value is a
    // double, because gain 255 can take an axis past 450000, far outside int16_t.
    double v = std::trunc((1.0 + gain * 0.05) * axis);
    if (v > 1024) v = 1024;
    if (v < -1024) v = -1024;
    return static_cast<int16_t>(v);
}

namespace {

bool ReserveFromHeap(std::vector<GSensorBlockSample>* samples, size_t count) {
    try {
        samples->reserve(count);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

std::atomic<GSensorReserve> g_reserve{nullptr};

}  // namespace

void SetGSensorReserve(GSensorReserve reserve) { g_reserve.store(reserve); }

// The gains are filled in on every path. Null data is an empty block and a success; false means
// only that memory was not obtained.
bool BuildGSensorBlock(const uint8_t* data, size_t bytes, const GSensorHeader& header, GSensorBlock* b) {
    b->samples.clear();
    b->info.gainX = header.gainX;
    b->info.gainY = header.gainY;
    b->info.gainZ = header.gainZ;
    b->info.length = 0;
    if (!data) return true;
    const size_t count = bytes / sizeof(GSensorSample);
    const GSensorReserve reserve = g_reserve.load();
    // The capacity is checked as well, since a replaced function may report success without
    // reserving. With room for count samples, the push_back calls below never reallocate.
    if (!(reserve ? reserve : ReserveFromHeap)(&b->samples, count) || b->samples.capacity() < count) {
        b->samples.clear();
        return false;
    }
    for (size_t off = 0; off + sizeof(GSensorSample) <= bytes; off += sizeof(GSensorSample)) {
        GSensorSample s;
        std::memcpy(&s, data + off, sizeof s);
        b->samples.push_back({s.FrameNumber(), ScaleGSensorAxis(s.X(), header.gainX),
                              ScaleGSensorAxis(s.Y(), header.gainY), ScaleGSensorAxis(s.Z(), header.gainZ)});
    }
    // Bytes of the converted samples, not of the input.
    b->info.length = static_cast<int32_t>(b->samples.size() * sizeof(GSensorBlockSample));
    return true;
}

GSensorBlock BuildGSensorBlock(const uint8_t* data, size_t bytes, const GSensorHeader& header) {
    GSensorBlock b;
    BuildGSensorBlock(data, bytes, header, &b);
    return b;
}

GpsMatch GpsCursor::Match(uint32_t frame) {
    GpsMatch m;
    if (m_samples.empty()) {
        m.state = 2;
        return m;
    }
    // Passes every sample due by this frame, and the latest one wins. With samples at 0, 30 and
    // 60, a first Match(30) reports the one at 30; Match(31) then finds nothing due and returns
    // state 0.
    while (m_cursor < m_samples.size() && static_cast<int64_t>(m_samples[m_cursor].frame) <= static_cast<int64_t>(frame)) {
        const _GpsValEntry& s = m_samples[m_cursor];
        if (s.valid) {
            m.state = 1;
            m.latitude = s.latitude;
            m.longitude = s.longitude;
            m.speed = s.speed;
            m.course = s.course;
        } else {
            m.state = 2;
        }
        // With the last sample at frame 100, frames 100 to 160 report it and 161 gives state 2.
        if (m_cursor + 1 == m_samples.size()) {
            // The last sample stays: it is reported for 60 frames, then no fix.
            if (static_cast<int64_t>(frame) - s.frame > 60) m.state = 2;
            break;
        }
        m_cursor++;
    }
    return m;
}

void GpsCursor::Reposition(uint32_t frame) {
    if (m_samples.empty()) return;
    m_cursor = 0;
    // Stops at the last sample at the latest, so the cursor stays valid. With samples at 0, 30 and
    // 60, frame 40 selects the one at 60 and frame 500 does too.
    while (m_cursor + 1 < m_samples.size() && static_cast<int64_t>(m_samples[m_cursor].frame) < static_cast<int64_t>(frame))
        m_cursor++;
}
