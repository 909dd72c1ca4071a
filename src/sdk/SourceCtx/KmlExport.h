// KML track files: one placemark with one line string of positions. The
// bytes are fixed (CR LF line ends, this element order, "%f" numbers):
// map viewers read these files as they are, even where the KML 2.2 schema
// is stricter. Numbers are always written in the C locale, whatever locale
// the process runs in, and text content is XML-escaped UTF-8.
//
// Shared by the job worker's KML jobs and the main dialog's own export.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_replace.h"
#include "sdk/AVICtx/media/SideDataRecords.h"

namespace kml {

// The icon of the track (an absolute URL of a 48 x 48 image). A setting;
// the value is stored escaped as needed when written.
std::string IconHref();
void SetIconHref(std::string href);
extern const char* const kDefaultIconHref;

// "<lon>,<lat>,30" with six decimals, as "%f" in the C locale gives them.
std::string FormatPosition(double lon, double lat);

// Text content escaped for XML (& < > " ').
std::string EscapeText(std::string_view utf8);
// 8-bit text as UTF-8: valid UTF-8 is kept, any other byte is taken as
// Windows-1252 (the code page of the camera's tools). Control characters
// that XML 1.0 forbids are dropped.
std::string TextFrom8Bit(std::string_view bytes);

// Lines 1 to 21 (through "<coordinates>") with the title, each ending CR LF.
std::string HeadLines(std::string_view titleUtf8);
// The six closing lines, each ending CR LF.
std::string TailLines();

// One stored 32-byte GPS record (big-endian fields) as a position.
// 'A' (NMEA ddmm.mmmm): negative unless 'N' / 'E'. 'B' (decimal degrees) is
// taken only when acceptDecimal is set; it is negative for 'S' / 'W' (the
// hemisphere is kept, so southern and western tracks are not mirrored).
// Any other status gives false.
bool GpsRecordPosition(const GpsRecord& rec, bool acceptDecimal, double* lon, double* lat);
// The same over 32 stored bytes.
bool GpsRecordPosition(const uint8_t* rec, bool acceptDecimal, double* lon, double* lat);
constexpr size_t kGpsRecordSize = sizeof(GpsRecord);

// One track file being written. Create writes the head; Finish writes the
// tail and closes. Every write is checked: a false result means the file is
// not complete. A regular file is written beside its place and renamed
// there only when complete, so a failed write leaves the earlier file, or
// none, never a cut one.
class TrackFile {
public:
    TrackFile() = default;
    ~TrackFile();  // an unfinished file is finished (closing lines), so it stays well formed
    TrackFile(const TrackFile&) = delete;
    TrackFile& operator=(const TrackFile&) = delete;

    // Creates (replacing) the file at the UTF-8 path and writes the head.
    bool Create(const std::string& path, std::string_view titleUtf8);
    bool AddPosition(double lon, double lat);
    // One line per whole record of the buffer whose status gives a position.
    // Returns the number of lines written, or -1 on a write failure.
    long AddGpsRecords(const uint8_t* data, size_t bytes, bool acceptDecimal);
    bool Finish();
    // Drops an unfinished file: the earlier one at the place stays as it
    // was. A file written in place (a device) is finished instead.
    void Discard();

    bool IsOpen() const { return m_out.IsOpen(); }
    bool Failed() const { return m_failed; }
    size_t Positions() const { return m_positions; }

private:
    bool Write(const std::string& s);
    void Flush();
    static constexpr size_t kBufferBytes = 64 * 1024;

    platform::ReplacingFile m_out;
    std::string m_buffer;  // lines not yet handed to the file
    bool m_failed = false;
    size_t m_positions = 0;
};

// One day entry of the card's GPS log: its local start time (seconds), the
// byte offset of its records in the log file and their byte length.
struct LogDay {
    int64_t time = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

// Reads n bytes of the log file at offset into out; false on a short read.
using LogReader = std::function<bool(uint64_t offset, uint8_t* out, size_t n)>;
// Records read from the log at a time; the stop request is looked at
// between blocks.
constexpr size_t kLogBlockRecords = 4096;

// Writes "<prefix>Gps_Log<YYYYMMDD>.kml" per calendar day (local time) with
// the title "YYYY/MM/DD": the entries of one day go into one file in list
// order, also when other days come between them, so a day that repeats
// never replaces the file written for it. Only 'A' records give positions;
// a short read ends that entry. keepGoing (may be empty) is asked before
// each block of records: when it says no, the day being written is dropped
// (its earlier file stays) and the days done stay. False when a file could
// not be written (files done stay, the failed one is removed).
bool WriteGpsLogDays(const std::string& prefixUtf8, const std::vector<LogDay>& days,
                     const LogReader& read, const std::function<bool()>& keepGoing = {});

// Local-time texts of a time in seconds: "%Y/%m/%d" and "%Y%m%d".
std::string DayTitle(int64_t time);
std::string DayStamp(int64_t time);

}  // namespace kml
