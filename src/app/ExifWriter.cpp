/*
 * Builds the EXIF block from a position record, then has the player library put it into a JPEG,
 * either a file on disk or bytes in memory. Both savers turn the library's 0 for success into 1.
 */
#include "app/ExifWriter.h"

#include "platform/trace.h"
#include "sdk/KESDK.h"

std::vector<uint8_t> BuildPositionExif(const ExifPositionRecord& rec, int speedUnit) {
    return KE_BuildPositionExif(rec.time, rec.latitude, rec.longitude, rec.altitude, rec.speedKmh, rec.course,
                                speedUnit == 1);
}

int SaveJpegWithExifGdiplus(const ExifPositionRecord& rec, const std::u16string& path, int speedUnit) {
    std::vector<uint8_t> exif = BuildPositionExif(rec, speedUnit);
    // Without a block the file at path is left untouched and 0 is returned, with no trace.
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
