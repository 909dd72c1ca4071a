// The EXIF date and position of a snapshot: DateTimeOriginal and the GPS
// tags, built (with libexif) and put into the JPEG as its APP1 block by the
// player library's splice, so the picture itself is not encoded again and a
// failed write never leaves a truncated file (it is written beside and
// renamed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the snapshot code hands over, in this order.
struct ExifPositionRecord {
    int64_t time = 0;  // seconds; written as the local calendar time
    double latitude = 0, longitude = 0, altitude = 0;
    double speedKmh = 0;
    double course = 0;  // degrees
};

// The EXIF payload (from "Exif\0\0" on); speedUnit 1 writes mph, any other
// value km/h. Empty when libexif fails.
std::vector<uint8_t> BuildPositionExif(const ExifPositionRecord& rec, int speedUnit);

// Writes the tags into the JPEG file at path. 1 written, 0 failure (the
// file cannot be read, is no JPEG, or cannot be written).
int SaveJpegWithExifGdiplus(const ExifPositionRecord& rec, const std::u16string& path, int speedUnit);
// The same for JPEG bytes still in memory (a capture of a window).
int SaveJpegBytesWithExif(const ExifPositionRecord& rec, const std::vector<uint8_t>& jpeg, const std::u16string& path,
                          int speedUnit);
