#include "sdk/SourceCtx/KmlExport.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <map>
#include <mutex>

#include "platform/file_replace.h"
#include "platform/textconv.h"
#include "platform/trace.h"

namespace kml {
namespace {

const char* const kCrLf = "\r\n";

std::mutex& HrefMutex() {
    static std::mutex m;
    return m;
}
std::string& HrefValue() {
    static std::string v = kDefaultIconHref;
    return v;
}

// The C locale for number formatting, made once for the process.
locale_t CLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

double Pow10(unsigned digits) {
    double v = 1.0;
    for (unsigned i = 0; i < digits; ++i) v *= 10.0;
    return v;
}

bool XmlAllowedControl(uint8_t c) { return c == 0x09 || c == 0x0A || c == 0x0D; }

struct TmParts {
    bool ok = false;
    struct tm tm {};
};

TmParts Local(int64_t time) {
    TmParts r;
    time_t t = static_cast<time_t>(time);
    r.ok = localtime_r(&t, &r.tm) != nullptr;
    return r;
}

}  // namespace

const char* const kDefaultIconHref = "http://maps.google.com/mapfiles/kml/shapes/track.png";

std::string IconHref() {
    std::lock_guard<std::mutex> lk(HrefMutex());
    return HrefValue();
}

void SetIconHref(std::string href) {
    std::lock_guard<std::mutex> lk(HrefMutex());
    HrefValue() = std::move(href);
}

std::string FormatPosition(double lon, double lat) {
    locale_t prev = uselocale(CLocale());
    char buf[96];
    int n = snprintf(buf, sizeof buf, "%f,%f,30", lon, lat);
    std::string out;
    if (n >= 0 && static_cast<size_t>(n) < sizeof buf) {
        out.assign(buf, static_cast<size_t>(n));
    } else if (n >= 0) {
        out.resize(static_cast<size_t>(n) + 1);
        snprintf(out.data(), out.size(), "%f,%f,30", lon, lat);
        out.resize(static_cast<size_t>(n));
    }
    uselocale(prev);
    return out;
}

std::string EscapeText(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (char ch : utf8) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += ch;
        }
    }
    return out;
}

std::string TextFrom8Bit(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        uint8_t c = static_cast<uint8_t>(bytes[i]);
        if (c < 0x80) {
            if (c >= 0x20 || XmlAllowedControl(c)) out += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t n = platform::Utf8SequenceLength(bytes, i);
        if (n) {
            out.append(bytes.substr(i, n));
            i += n;
            continue;
        }
        if (char16_t cp = platform::Cp1252ToUnicode(c)) platform::AppendUtf8(out, cp);
        ++i;
    }
    return out;
}

std::string HeadLines(std::string_view titleUtf8) {
    const std::string title = EscapeText(titleUtf8);
    const std::string href = EscapeText(IconHref());
    std::string s;
    auto line = [&s](std::string_view l) {
        s.append(l);
        s.append(kCrLf);
    };
    line("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    line("<kml xmlns='http://www.opengis.net/kml/2.2'>");
    line("<Document>");
    line("<Folder>");
    line("<Placemark>");
    line("<visibility>1</visibility>");
    line("<name>" + title + "</name>");
    line("<description>" + title + "</description>");
    line("<Style>");
    line("<IconStyle>");
    line("<Icon>");
    line("<href>" + href + "</href>");
    line("<w>48</w>");
    line("<h>48</h>");
    line("</Icon>");
    line("</IconStyle>");
    line("<geomScale>10</geomScale>");
    line("<geomColor>ff0045ff</geomColor>");
    line("</Style>");
    line("<LineString>");
    line("<coordinates>");
    return s;
}

std::string TailLines() {
    std::string s;
    for (const char* l : {"</coordinates>", "</LineString>", "</Placemark>", "</Folder>",
                          "</Document>", "</kml>"}) {
        s.append(l);
        s.append(kCrLf);
    }
    return s;
}

bool GpsRecordPosition(const GpsRecord& rec, bool acceptDecimal, double* lon, double* lat) {
    const uint16_t latInt = rec.LatInt(), latFrac = rec.LatFrac();
    const uint16_t lonInt = rec.LonInt(), lonFrac = rec.LonFrac();
    double la, lo;
    if (rec.status == 'A') {
        la = std::floor(latInt / 100) + ((latInt % 100) + latFrac / Pow10(rec.latDigits)) / 60.0;
        lo = std::floor(lonInt / 100) + ((lonInt % 100) + lonFrac / Pow10(rec.lonDigits)) / 60.0;
        if (rec.latHemi != 'N') la = -la;
        if (rec.lonHemi != 'E') lo = -lo;
    } else if (rec.status == 'B' && acceptDecimal) {
        la = latInt + latFrac / Pow10(rec.latDigits);
        lo = lonInt + lonFrac / Pow10(rec.lonDigits);
        if (rec.latHemi == 'S') la = -la;
        if (rec.lonHemi == 'W') lo = -lo;
    } else {
        return false;
    }
    *lat = la;
    *lon = lo;
    return true;
}

bool GpsRecordPosition(const uint8_t* bytes, bool acceptDecimal, double* lon, double* lat) {
    GpsRecord rec;
    std::memcpy(&rec, bytes, sizeof rec);
    return GpsRecordPosition(rec, acceptDecimal, lon, lat);
}

TrackFile::~TrackFile() {
    if (m_out.IsOpen()) Finish();
}

bool TrackFile::Write(const std::string& s) {
    if (!m_out.IsOpen() || m_failed) return false;
    m_buffer += s;
    if (m_buffer.size() >= kBufferBytes) Flush();
    return !m_failed;
}

void TrackFile::Flush() {
    if (!m_failed && !m_buffer.empty() && !m_out.Write(m_buffer.data(), m_buffer.size())) m_failed = true;
    m_buffer.clear();
}

bool TrackFile::Create(const std::string& path, std::string_view titleUtf8) {
    if (m_out.IsOpen()) Finish();
    m_failed = false;
    m_positions = 0;
    m_buffer.clear();
    // Written beside the place and renamed over the old file when complete:
    // a kill or a full disk during a re-export leaves the earlier file as it
    // was. Binary: the CR LF line ends are written explicitly.
    if (!m_out.Open(path)) {
        m_failed = true;
        return false;
    }
    return Write(HeadLines(titleUtf8));
}

bool TrackFile::AddPosition(double lon, double lat) {
    if (!Write(FormatPosition(lon, lat) + kCrLf)) return false;
    ++m_positions;
    return true;
}

long TrackFile::AddGpsRecords(const uint8_t* data, size_t bytes, bool acceptDecimal) {
    long lines = 0;
    for (size_t off = 0; off + kGpsRecordSize <= bytes; off += kGpsRecordSize) {
        double lon, lat;
        if (!GpsRecordPosition(data + off, acceptDecimal, &lon, &lat)) continue;
        if (!AddPosition(lon, lat)) return -1;
        ++lines;
    }
    return lines;
}

bool TrackFile::Finish() {
    if (!m_out.IsOpen()) return false;
    Write(TailLines());
    Flush();
    // Only a complete file replaces the earlier one; a failed one goes.
    if (m_failed) m_out.Abandon();
    else if (!m_out.Commit()) m_failed = true;
    return !m_failed;
}

void TrackFile::Discard() {
    if (!m_out.IsOpen()) return;
    if (m_out.WritesInPlace()) {
        Finish();
        return;
    }
    m_buffer.clear();
    m_out.Abandon();
    m_failed = true;
}

std::string DayTitle(int64_t time) {
    TmParts p = Local(time);
    if (!p.ok) return std::string();
    char buf[32];
    size_t n = strftime(buf, sizeof buf, "%Y/%m/%d", &p.tm);
    return std::string(buf, n);
}

std::string DayStamp(int64_t time) {
    TmParts p = Local(time);
    if (!p.ok) return std::string();
    char buf[32];
    size_t n = strftime(buf, sizeof buf, "%Y%m%d", &p.tm);
    return std::string(buf, n);
}

bool WriteGpsLogDays(const std::string& prefixUtf8, const std::vector<LogDay>& days,
                     const LogReader& read, const std::function<bool()>& keepGoing) {
    // Days in the order they first appear, each with its entries in list order.
    std::vector<std::string> order;
    std::map<std::string, std::vector<size_t>> byDay;
    for (size_t i = 0; i < days.size(); ++i) {
        std::string title = DayTitle(days[i].time);
        auto it = byDay.find(title);
        if (it == byDay.end()) {
            order.push_back(title);
            byDay[title].push_back(i);
        } else {
            it->second.push_back(i);
        }
    }
    bool ok = true;
    std::vector<uint8_t> block(kLogBlockRecords * kGpsRecordSize);
    for (const std::string& title : order) {
        if (keepGoing && !keepGoing()) break;
        const std::vector<size_t>& entries = byDay[title];
        const std::string path = prefixUtf8 + "Gps_Log" + DayStamp(days[entries.front()].time) + ".kml";
        TrackFile file;
        if (!file.Create(path, title)) {
            platform::Trace("CSourceBoxCtx::KMLByGpsLog - create %s failed\n", path.c_str());
            ok = false;
            continue;
        }
        bool stopped = false;
        for (size_t idx : entries) {
            const LogDay& d = days[idx];
            const uint32_t count = d.length / kGpsRecordSize;
            for (uint32_t k = 0; k < count && !stopped;) {
                if (keepGoing && !keepGoing()) {
                    stopped = true;
                    break;
                }
                const uint32_t want = std::min<uint32_t>(count - k, uint32_t(kLogBlockRecords));
                const uint64_t at = uint64_t(d.offset) + uint64_t(k) * kGpsRecordSize;
                uint32_t got = want;
                if (!read(at, block.data(), size_t(want) * kGpsRecordSize)) {
                    // The log ends inside this block: take its whole records.
                    got = 0;
                    while (got < want &&
                           read(at + uint64_t(got) * kGpsRecordSize, block.data() + size_t(got) * kGpsRecordSize,
                                kGpsRecordSize))
                        ++got;
                }
                for (uint32_t r = 0; r < got; ++r) {
                    double lon, lat;
                    if (GpsRecordPosition(block.data() + size_t(r) * kGpsRecordSize, false, &lon, &lat))
                        file.AddPosition(lon, lat);
                }
                if (got < want) {
                    platform::Trace("CSourceBoxCtx::KMLByGpsLog - read failed at record %u\n", k + got);
                    break;
                }
                k += got;
            }
            if (stopped) break;
        }
        if (stopped) {
            file.Discard();
            break;
        }
        if (!file.Finish()) {
            platform::Trace("CSourceBoxCtx::KMLByGpsLog - write %s failed\n", path.c_str());
            ok = false;
        }
    }
    return ok;
}

}  // namespace kml
