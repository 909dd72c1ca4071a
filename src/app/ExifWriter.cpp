#include "app/ExifWriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

extern "C" {
#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>
}

#include "platform/trace.h"
#include "sdk/KESDK.h"

namespace {

constexpr ExifByteOrder kOrder = EXIF_BYTE_ORDER_INTEL;

bool Add(ExifMem* mem, ExifContent* ifd, uint16_t tag, ExifFormat format, unsigned long components,
         const void* bytes, size_t size) {
    ExifEntry* e = exif_entry_new_mem(mem);
    if (!e) return false;
    e->data = static_cast<unsigned char*>(exif_mem_alloc(mem, static_cast<ExifLong>(size)));
    if (!e->data) {
        exif_entry_unref(e);
        return false;
    }
    std::memcpy(e->data, bytes, size);
    e->size = static_cast<unsigned int>(size);
    e->tag = static_cast<ExifTag>(tag);
    e->format = format;
    e->components = components;
    exif_content_add_entry(ifd, e);
    exif_entry_unref(e);
    return true;
}

// A whole, non-negative number that fits a rational's numerator.
uint32_t Whole(double v) {
    if (!std::isfinite(v) || v <= 0) return 0;
    return v >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(std::trunc(v));
}

void Rational(uint8_t* at, uint32_t num, uint32_t den) { exif_set_rational(at, kOrder, ExifRational{num, den}); }

void Dms(uint8_t out[24], double degrees) {
    uint32_t d[3];
    KE_DegreesToDms(degrees, d);
    for (int i = 0; i < 3; ++i) Rational(out + 8 * i, d[i], 1);
}

}  // namespace

std::vector<uint8_t> BuildPositionExif(const ExifPositionRecord& rec, int speedUnit) {
    std::vector<uint8_t> out;
    ExifMem* mem = exif_mem_new_default();
    if (!mem) return out;
    ExifData* ed = exif_data_new_mem(mem);
    if (!ed) {
        exif_mem_unref(mem);
        return out;
    }
    exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_byte_order(ed, kOrder);

    char when[32] = {0};
    std::time_t t = static_cast<std::time_t>(rec.time);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) std::memset(&tm, 0, sizeof tm);
    std::snprintf(when, sizeof when, "%04d:%02d:%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    const size_t whenLen = std::strlen(when) + 1;

    const bool mph = speedUnit == 1;
    const uint8_t version[4] = {2, 2, 0, 0};
    const char latRef[2] = {rec.latitude > 0 ? 'N' : 'S', 0};
    const char lonRef[2] = {rec.longitude > 0 ? 'E' : 'W', 0};
    const uint8_t altRef = 0;  // above sea level (a BYTE, as EXIF defines it)
    const char speedRef[2] = {mph ? 'M' : 'K', 0};
    const char dirRef[2] = {'T', 0};
    uint8_t lat[24], lon[24], alt[8], spd[8], dir[8];
    Dms(lat, rec.latitude);
    Dms(lon, rec.longitude);
    Rational(alt, Whole(rec.altitude), 1);
    Rational(spd, Whole((mph ? rec.speedKmh * 0.6214 : rec.speedKmh) * 10.0), 10);
    Rational(dir, Whole(std::fmod(rec.course, 360.0)), 1);

    ExifContent* exif = ed->ifd[EXIF_IFD_EXIF];
    ExifContent* gps = ed->ifd[EXIF_IFD_GPS];
    bool ok = Add(mem, exif, 0x9003, EXIF_FORMAT_ASCII, whenLen, when, whenLen) &&
              Add(mem, gps, 0x0000, EXIF_FORMAT_BYTE, 4, version, 4) &&
              Add(mem, gps, 0x0001, EXIF_FORMAT_ASCII, 2, latRef, 2) &&
              Add(mem, gps, 0x0002, EXIF_FORMAT_RATIONAL, 3, lat, 24) &&
              Add(mem, gps, 0x0003, EXIF_FORMAT_ASCII, 2, lonRef, 2) &&
              Add(mem, gps, 0x0004, EXIF_FORMAT_RATIONAL, 3, lon, 24) &&
              Add(mem, gps, 0x0005, EXIF_FORMAT_BYTE, 1, &altRef, 1) &&
              Add(mem, gps, 0x0006, EXIF_FORMAT_RATIONAL, 1, alt, 8) &&
              Add(mem, gps, 0x000C, EXIF_FORMAT_ASCII, 2, speedRef, 2) &&
              Add(mem, gps, 0x000D, EXIF_FORMAT_RATIONAL, 1, spd, 8) &&
              Add(mem, gps, 0x0010, EXIF_FORMAT_ASCII, 2, dirRef, 2) &&
              Add(mem, gps, 0x0011, EXIF_FORMAT_RATIONAL, 1, dir, 8);
    unsigned char* blob = nullptr;
    unsigned int blobSize = 0;
    if (ok) exif_data_save_data(ed, &blob, &blobSize);
    if (blob && blobSize >= 6) out.assign(blob, blob + blobSize);
    if (blob) exif_mem_free(mem, blob);
    exif_data_unref(ed);
    exif_mem_unref(mem);
    return out;
}

int SaveJpegWithExifGdiplus(const ExifPositionRecord& rec, const std::u16string& path, int speedUnit) {
    std::vector<uint8_t> exif = BuildPositionExif(rec, speedUnit);
    if (exif.empty()) return 0;
    int32_t r = KE_ReplaceJpegExif(path, exif);
    if (r != 0) platform::Trace("SaveJpegWithExifGdiplus failed (%d)\n", r);
    return r == 0 ? 1 : 0;
}

int SaveJpegBytesWithExif(const ExifPositionRecord& rec, const std::vector<uint8_t>& jpeg, const std::u16string& path,
                          int speedUnit) {
    std::vector<uint8_t> exif = BuildPositionExif(rec, speedUnit);
    if (exif.empty()) return 0;
    int32_t r = KE_WriteJpegWithExif(jpeg, exif, path);
    if (r != 0) platform::Trace("SaveJpegBytesWithExif failed (%d)\n", r);
    return r == 0 ? 1 : 0;
}
