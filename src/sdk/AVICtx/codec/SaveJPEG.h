// Writers of snapshot files: the JPEG with the frame's GPS position and
// speed in EXIF, the encoded image unchanged, and a plain JFIF file.
//
// An existing file is never replaced unless the caller says so (the save
// dialog asks the user first); a replaced file is written beside it and
// renamed over it, so a failed write never leaves half a snapshot in place
// of the old one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/VideoCtx/FrameQueue.h"

// data/fsize of the frame hold the encoder's JPEG, latitude/longitude/speed
// the values to write. 0 written, -1 the file cannot be created (also when
// it exists and replace is false) or a write fails, 1 the file cannot be
// closed.
int SaveJPEGWithGPS(const _frame_t& frame, const std::u16string& fileName, bool replace = false);
// The bytes unchanged; true when written and closed.
bool SaveJPEG2(const uint8_t* data, int32_t size, const std::u16string& fileName, bool replace = false);
// A plain JFIF head and the encoded data from its 21st byte on; size is the
// encoded size less those 20 bytes.
bool SaveJPEG(const uint8_t* data, int32_t size, const std::u16string& fileName, bool replace = false);

// A JPEG with its EXIF block replaced: every APP1 "Exif" segment of jpeg is
// dropped and one APP1 with exif (the payload from "Exif\0\0" on) is put
// after SOI and a leading JFIF APP0; every other byte is kept, so the
// picture is not encoded again. Written beside path and renamed over it.
// 0 written, -1 jpeg is no JPEG (or a segment runs past its end, or exif
// does not fit one segment), -2 the file cannot be written.
int WriteJpegWithExif(const uint8_t* jpeg, size_t size, const uint8_t* exif, size_t exifSize,
                      const std::u16string& fileName);
// The same on the JPEG file at fileName (read whole, at most 256 MiB);
// -3 when it cannot be read.
int ReplaceJpegExif(const std::u16string& fileName, const uint8_t* exif, size_t exifSize);

// The EXIF payload (from "Exif\0\0" on) of an application snapshot:
// DateTimeOriginal (time as local calendar time) and the GPS tags: position
// in truncated degrees, minutes and seconds, altitude (reference a BYTE 0),
// speed in tenths of km/h (of mph when mph is set), image direction. Empty
// when libexif fails.
std::vector<uint8_t> BuildPositionExif(int64_t time, double latitude, double longitude, double altitude, double speedKmh,
                                       double course, bool mph);

// ---- pieces, for the writers and their tests ---------------------------------

// Bytes of the encoder's output that come before its first segment other
// than SOI, APPn and COM, found by the segments' own length fields; 0 when
// the data is not a JPEG or a length runs past its end.
size_t JpegLeadingSegmentsLength(const uint8_t* data, size_t size);

// The 30 + 172 bytes from the start of the file to the Huffman table
// segment: SOI, JFIF APP0, APP1 "Exif" with the TIFF structure carrying the
// GPS IFD. Empty when libexif fails.
std::vector<uint8_t> BuildGpsExifHead(double latitude, double longitude, double speedKmh);

// The Huffman table segment (marker, length 418, the four tables of the
// JPEG standard's Annex K).
const std::vector<uint8_t>& StandardHuffmanSegment();

// Degrees as whole degrees, minutes and seconds, each truncated.
struct Dms {
    uint32_t deg, min, sec;
};
Dms DegreesToDms(double degrees);
