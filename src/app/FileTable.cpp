/*
 * Turns the player's raw entries into table records, groups them and formats their texts.
 * RecordFromEntry must run first, as LinkSegments relies on its end, fraction and zeroed fields.
 * Linking walks the table once in order, each record being compared with the one before, so the
 * table has to be sorted by start beforehand.
 */
#include "app/FileTable.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/bytes.h"
#include "sdk/KERecords.h"

namespace {
std::u16string Ascii(const char* s) { return std::u16string(s, s + std::strlen(s)); }
}  // namespace

FileTableRecord RecordFromEntry(const uint8_t* e) {
    FileTableRecord r;
    std::memset(&r, 0, sizeof r);
    r.resolution = e[11];
    r.byte12 = e[12];
    r.fps = e[13];
    r.start = PackedDateToTime64(e + 14);
    r.sizeMiB = platform::Le16(e + 20);
    r.flags = e[22];
    r.noFrames = e[23];
    r.key = e[24];
    r.frames = platform::Le32(e + 28);
    if (r.frames != 0 && r.fps != 0) {
        // The integer division drops the part second, which fraction keeps: 100 frames at 30 fps
        // end 3 s after start with fraction 0.333.
        r.end = r.start + int64_t(r.frames / r.fps);
        double d = double(r.frames) / double(r.fps);
        r.fraction = d - std::floor(d);
    }
    return r;
}

namespace {
bool SameLocalDay(int64_t a, int64_t b) {
    const time_t ta = time_t(a), tb = time_t(b);
    struct tm ma {}, mb {};
    if (!localtime_r(&ta, &ma) || !localtime_r(&tb, &mb)) return false;
    return ma.tm_year == mb.tm_year && ma.tm_yday == mb.tm_yday;
}
}  // namespace

void LinkSegments(std::vector<FileTableRecord>& t, bool photos) {
    int32_t seg = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        FileTableRecord& r = t[i];
        const int64_t dur = (r.frames != 0 && r.fps != 0) ? int64_t(r.frames / r.fps) : 0;
        bool cont = false;
        if (i > 0) {
            const FileTableRecord& p = t[i - 1];
            // The previous end is rounded down, so a part second left over takes one off the gap.
            // With p.end 100 and fraction 0.5, a start at 103 gives 2 and joins; with fraction 0
            // it gives 3 and splits. Overlaps are negative and pass too.
            int64_t gap = r.start - p.end - (p.fraction > 0 ? 1 : 0);
            cont = gap <= 2 && r.noFrames == 0 && r.key == p.key && (r.flags & 0x0A) == (p.flags & 0x0A);
            // Without frames end stays 0 and the gap is huge, so photos are joined by day,
            // whatever their key or lock flags.
            if (photos && SameLocalDay(r.start, p.start)) cont = true;
        }
        if (i > 0 && !cont) {
            // The count runs over the whole table, not the segment: segments of 2 and 3 records
            // close with 2 and 5.
            t[i - 1].readCount = int32_t(i);  // closes the previous segment
            ++seg;
        }
        r.segment = seg;
        if (!cont) {
            r.tlStart = r.start;
        } else {
            // Real gaps vanish here: after a tlEnd of 110 this record starts at 110, or at 111 if
            // its own fraction is 0.1 or more.
            r.tlStart = t[i - 1].tlEnd + (r.fraction >= 0.1 ? 1 : 0);
        }
        r.tlEnd = dur ? r.tlStart + dur : 0;
        if (!cont) r.tlEnd = r.end;
    }
    if (!t.empty()) t.back().readCount = int32_t(t.size());
}

void SumFileTable(const std::vector<FileTableRecord>& t, int64_t& seconds, int64_t& size) {
    seconds = 0;
    size = 0;
    for (const auto& r : t) {
        // Records without frames have end 0 and add no time, but their size still counts.
        if (r.end > r.start) seconds += r.end - r.start;
        size += r.sizeMiB;
    }
}

std::u16string ResolutionText(const std::vector<const FileTableRecord*>& recs) {
    static const char* names[7] = {"Full HD", "HD", "SD", "NTSC", "PAL", "2CH", "WVGA"};
    bool slot[7] = {};
    for (const auto* r : recs) {
        switch (r->resolution) {
            case 1: slot[1] = true; break;
            case 2: slot[2] = true; break;
            case 3: slot[3] = true; break;
            case 4: slot[4] = true; break;
            case 5: slot[5] = true; break;
            case 6: slot[6] = true; break;
            case 8:
            case 9: slot[0] = true; break;  // 9: Full HD with the metadata variant marker
            default: break;
        }
    }
    std::u16string out;
    // Slot order fixes the text, so codes 1, 8 and 9 in any order give "Full HD+HD".
    for (int i = 0; i < 7; ++i) {
        if (!slot[i]) continue;
        if (!out.empty()) out += u'+';
        out += Ascii(names[i]);
    }
    return out;
}

std::u16string ClockText(int64_t t) {
    time_t tt = time_t(t);
    struct tm tmv;
    if (!localtime_r(&tt, &tmv)) return u"";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return Ascii(buf);
}

std::u16string GridTimeText(const FileTableRecord& r) {
    bool marked = IsLocked(r) || r.noFrames;
    return (marked ? u" " : u"        ") + ClockText(r.start) + u" ";
}

std::u16string LengthText(int64_t s) {
    if (s < 0) return u"";
    char buf[32];
    // Hours do not wrap at a day: 90061 s gives "25:01:01".
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
    return Ascii(buf);
}

std::u16string SizeText(int64_t mib) {
    if (mib < 0) return u"";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d MB", mib == 0 ? 1 : int(mib));
    return Ascii(buf);
}
