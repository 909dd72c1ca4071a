/*
 * Builds JPEG files from encoded image data, an EXIF block made with libexif and, for two of the
 * writers, a fixed set of Huffman tables. Each writer checks its input, lists the parts of the
 * file as pieces in memory and hands them to WritePieces, which writes them in order and commits
 * the file at the end. JpegLeadingSegmentsLength finds where an encoder's own header segments
 * stop, so that new ones can take their place. The two EXIF builders share PutRational, AddEntry
 * and DegreesToDms. ReplaceJpegExif reads a file whole and passes its bytes to WriteJpegWithExif.
 */
#include "sdk/AVICtx/codec/SaveJPEG.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern "C" {
#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>
}

#include "platform/bytes.h"
#include "platform/file_replace.h"
#include "platform/regular_file.h"
#include "platform/textconv.h"
#include "platform/trace.h"

namespace {

// ---- the standard Huffman tables (JPEG Annex K.3) ----------------------------

const uint8_t kDcLumBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDcChrBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// In these tables entry i counts the codes that are i + 1 bits long, so the 16 counts must add up
// to the size of the matching value list: 162 here, 12 for the DC tables. A change to one array
// needs the same change in its partner.
const uint8_t kAcLumBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t kAcLumValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14,
    0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09,
    0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a,
    0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65,
    0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88,
    0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9,
    0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
    0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const uint8_t kAcChrBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcChrValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32,
    0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16,
    0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39,
    0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86,
    0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8,
    0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9,
    0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Appends one table in the layout a DHT segment uses: a byte with the table class in its high half
// and the table id in its low half, the 16 counts, then the n values. That is 17 + n bytes, so 29
// for a DC table and 179 for an AC table.
void AppendTable(std::vector<uint8_t>& out, uint8_t classId, const uint8_t* bits, const uint8_t* values, size_t n) {
    out.push_back(classId);
    out.insert(out.end(), bits, bits + 16);
    out.insert(out.end(), values, values + n);
}

// ---- files -------------------------------------------------------------------------

struct Piece {
    // Borrowed, not owned: the buffer behind it must stay alive and unchanged until WritePieces
    // returns.
    const uint8_t* data;
    size_t size;
};

// 0 written, -1 create or write failure, 1 close failure.
int WritePieces(const std::string& path, bool replace, const Piece* pieces, size_t count, const char* prefix) {
    // Written beside the place and renamed there when complete; without
    // replace an existing file is never taken.
    platform::ReplacingFile f;
    if (!f.Open(path, !replace)) {
        platform::Trace("%sError creating file %s\n", prefix, path.c_str());
        return -1;
    }
    // The pieces land in the file back to back, so their order in the array is the file's layout.
    // A failed write returns before Commit is reached.
    for (size_t i = 0; i < count; ++i) {
        if (!f.Write(pieces[i].data, pieces[i].size)) {
            platform::Trace("%sError writing to file %s\n", prefix, path.c_str());
            return -1;
        }
    }
    // The separate result 1 lets SaveJPEGWithGPS report this step apart from a failed create or
    // write; the writers that return a bool or -2 fold both into one failure.
    if (!f.Commit()) {
        platform::Trace("%sError writing to file %s\n", prefix, path.c_str());
        return 1;
    }
    return 0;
}

// Writes 8 bytes at the given place, numerator first and then denominator, in the given byte
// order. An array of three rationals therefore needs 24 bytes, with its parts at offsets 0, 8 and
// 16.
void PutRational(ExifByteOrder order, uint8_t* at, uint32_t num, uint32_t den) {
    ExifRational r{num, den};
    exif_set_rational(at, order, r);
}

// Adds one tag with a copy of the bytes, so callers can pass local arrays. The size is in bytes
// while components counts values: three rationals are 3 components and 24 bytes, and an ASCII text
// counts its closing zero. False means that libexif had no memory and nothing was added.
bool AddEntry(ExifMem* mem, ExifContent* ifd, ExifTag tag, ExifFormat format, unsigned long components,
              const uint8_t* bytes, size_t size) {
    ExifEntry* e = exif_entry_new_mem(mem);
    if (!e) return false;
    // The entry releases its data through the same ExifMem it was made with, so the buffer has to
    // come from there and not from new or malloc.
    e->data = static_cast<unsigned char*>(exif_mem_alloc(mem, static_cast<ExifLong>(size)));
    if (!e->data) {
        exif_entry_unref(e);
        return false;
    }
    std::memcpy(e->data, bytes, size);
    e->size = static_cast<unsigned int>(size);
    e->tag = tag;
    e->format = format;
    e->components = components;
    // The IFD takes its own reference to the entry, so ours is given back right after; without the
    // unref the entry would outlive the ExifData.
    exif_content_add_entry(ifd, e);
    exif_entry_unref(e);
    return true;
}

}  // namespace

// Built once, on the first call, and shared by reference afterwards. The class bytes 0x00 and 0x01
// are the DC tables for luminance and chrominance, 0x10 and 0x11 the AC ones. The length counts
// itself but not the marker: 2 + 2 * 29 + 2 * 179 = 418, so the vector holds 420 bytes.
const std::vector<uint8_t>& StandardHuffmanSegment() {
    static const std::vector<uint8_t> seg = [] {
        std::vector<uint8_t> s = {0xFF, 0xC4, 0x01, 0xA2};  // length 418
        AppendTable(s, 0x00, kDcLumBits, kDcValues, 12);
        AppendTable(s, 0x01, kDcChrBits, kDcValues, 12);
        AppendTable(s, 0x10, kAcLumBits, kAcLumValues, 162);
        AppendTable(s, 0x11, kAcChrBits, kAcChrValues, 162);
        return s;
    }();
    return seg;
}

// Walks from segment to segment after SOI and stops at the first marker that is neither APPn nor
// COM. The result is the offset of that marker's 0xFF byte, so copying from there on gives the
// rest of the image. With no such segments the result is 2, which keeps 0 free to mean failure.
size_t JpegLeadingSegmentsLength(const uint8_t* data, size_t size) {
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return 0;
    size_t pos = 2;
    // Four bytes, marker and length, must be readable at each step, so a returned offset has at
    // least 4 bytes behind it. WriteJpegWithExif relies on this when it reads the same fields
    // again.
    while (pos + 4 <= size) {
        if (data[pos] != 0xFF) return 0;
        uint8_t m = data[pos + 1];
        if (m == 0xFF) {  // fill byte before a marker
            ++pos;
            continue;
        }
        if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
            // The length field counts its own two bytes but not the marker. An APP0 at offset 2
            // with length 16 moves the position to 2 + 2 + 16 = 20. A value below 2 cannot be
            // valid and is refused.
            size_t len = platform::Be16(data + pos + 2);
            if (len < 2 || pos + 2 + len > size) return 0;
            pos += 2 + len;
            continue;
        }
        return pos;
    }
    return 0;
}

// The sign is dropped here, so callers must keep it in the N/S or E/W letter. Values that are not
// finite or exceed 360 become 0. For 48.125 the fraction 0.125 gives 7.5, so 7 minutes, and 450 -
// 420 = 30 seconds.
Dms DegreesToDms(double degrees) {
    double a = std::fabs(degrees);
    if (!std::isfinite(a) || a > 360.0) a = 0;
    // Truncated as the camera's tools do, but from whole multiples so that a
    // binary fraction like 7.5 minutes does not come out as 29.99... seconds.
    constexpr double kSlack = 1e-7;
    double d = std::trunc(a);
    double frac = a - d;
    double m = std::trunc(frac * 60.0 + kSlack);
    double s = std::trunc(frac * 3600.0 - m * 60.0 + kSlack);
    // The limits keep minutes and seconds within 0..59 whatever rounding does, and make the casts
    // to unsigned well defined.
    if (m > 59) m = 59;
    if (s < 0) s = 0;
    if (s > 59) s = 59;
    return Dms{static_cast<uint32_t>(d), static_cast<uint32_t>(m), static_cast<uint32_t>(s)};
}

// Returns the start of a JPEG file, not a bare EXIF payload: SOI and JFIF APP0 (20 bytes), the
// APP1 marker and length (4), then libexif's block, which begins with the 6-byte "Exif"
// identifier. The vector stays empty on failure, which SaveJPEGWithGPS detects by its size.
std::vector<uint8_t> BuildGpsExifHead(double latitude, double longitude, double speedKmh) {
    std::vector<uint8_t> out;
    ExifMem* mem = exif_mem_new_default();
    if (!mem) return out;
    ExifData* ed = exif_data_new_mem(mem);
    if (!ed) {
        exif_mem_unref(mem);
        return out;
    }
    // Only the GPS IFD: no tags of libexif's own choosing.
    exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    const ExifByteOrder order = EXIF_BYTE_ORDER_INTEL;
    exif_data_set_byte_order(ed, order);
    ExifContent* gps = ed->ifd[EXIF_IFD_GPS];

    const uint8_t version[4] = {2, 2, 0, 0};
    // The rationals are unsigned, so the hemisphere is held by these letters alone. A coordinate
    // of exactly 0 is written as S or W.
    const uint8_t latRef[2] = {static_cast<uint8_t>(latitude > 0 ? 'N' : 'S'), 0};
    const uint8_t lonRef[2] = {static_cast<uint8_t>(longitude > 0 ? 'E' : 'W'), 0};
    const uint8_t speedRef[2] = {'K', 0};
    uint8_t lat[24], lon[24], spd[8];
    Dms a = DegreesToDms(latitude), b = DegreesToDms(longitude);
    PutRational(order, lat, a.deg, 1);
    PutRational(order, lat + 8, a.min, 1);
    PutRational(order, lat + 16, a.sec, 1);
    PutRational(order, lon, b.deg, 1);
    PutRational(order, lon + 8, b.min, 1);
    PutRational(order, lon + 16, b.sec, 1);
    // A negative or unknown speed is written as 0, not as a wrapped number.
    double tenths = std::isfinite(speedKmh) && speedKmh > 0 ? std::trunc(speedKmh * 10.0) : 0.0;
    // Limited before the cast, because converting a double beyond the range of uint32_t is
    // undefined. With the denominator 10, a speed of 72.56 becomes 725/10.
    if (tenths > 4294967295.0) tenths = 4294967295.0;
    PutRational(order, spd, static_cast<uint32_t>(tenths), 10);

    // The chain stops at the first tag that fails; the block is then not saved, blob stays null
    // and the result is empty, so a partial set of tags is never returned.
    bool ok = AddEntry(mem, gps, static_cast<ExifTag>(0x0000), EXIF_FORMAT_BYTE, 4, version, 4) &&
              AddEntry(mem, gps, static_cast<ExifTag>(0x0001), EXIF_FORMAT_ASCII, 2, latRef, 2) &&
              AddEntry(mem, gps, static_cast<ExifTag>(0x0002), EXIF_FORMAT_RATIONAL, 3, lat, 24) &&
              AddEntry(mem, gps, static_cast<ExifTag>(0x0003), EXIF_FORMAT_ASCII, 2, lonRef, 2) &&
              AddEntry(mem, gps, static_cast<ExifTag>(0x0004), EXIF_FORMAT_RATIONAL, 3, lon, 24) &&
              AddEntry(mem, gps, static_cast<ExifTag>(0x000C), EXIF_FORMAT_ASCII, 2, speedRef, 2) &&
              AddEntry(mem, gps, static_cast<ExifTag>(0x000D), EXIF_FORMAT_RATIONAL, 1, spd, 8);
    unsigned char* blob = nullptr;
    unsigned int blobSize = 0;
    if (ok) exif_data_save_data(ed, &blob, &blobSize);
    // The segment length includes its own two bytes and has to fit 16 bits, high byte first. A
    // block of 200 bytes gives 202, stored as 00 CA.
    if (blob && blobSize > 0 && blobSize + 2 <= 0xFFFF) {
        static const uint8_t jfif[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F',
                                         0x00, 0x01, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        out.assign(jfif, jfif + 20);
        out.push_back(0xFF);
        out.push_back(0xE1);
        out.push_back(static_cast<uint8_t>((blobSize + 2) >> 8));
        out.push_back(static_cast<uint8_t>((blobSize + 2) & 0xFF));
        out.insert(out.end(), blob, blob + blobSize);
    }
    // The block was allocated through ed's ExifMem, so it goes back through mem while our
    // reference to mem is still held.
    if (blob) exif_mem_free(mem, blob);
    exif_data_unref(ed);
    exif_mem_unref(mem);
    return out;
}

int SaveJPEGWithGPS(const _frame_t& frame, const std::u16string& fileName, bool replace) {
    const std::string path = platform::WideToUtf8(fileName);
    if (!frame.data || frame.fsize <= 0) {
        platform::Trace("Error writing to file %s\n", path.c_str());
        return -1;
    }
    const size_t size = static_cast<size_t>(frame.fsize);
    // The encoder's SOI and its own APPn/COM segments give way to ours; the
    // rest (tables, frame, scan) follows our Huffman tables.
    size_t skip = JpegLeadingSegmentsLength(frame.data, size);
    if (skip == 0 || skip >= size) {
        platform::Trace("Error writing to file %s\n", path.c_str());
        return -1;
    }
    std::vector<uint8_t> head = BuildGpsExifHead(frame.latitude, frame.longitude, frame.speed);
    // 38 is the part before the first IFD: 20 bytes of SOI and APP0, 4 of APP1 marker and length,
    // 6 of identifier and 8 of TIFF header. The split at 30 and 38 below depends on it, and an
    // empty head from a libexif failure is caught here too.
    if (head.size() < 38) {
        platform::Trace("Error writing to file %s\n", path.c_str());
        return -1;
    }
    const std::vector<uint8_t>& dht = StandardHuffmanSegment();
    Piece pieces[] = {{head.data(), 30},
                      {head.data() + 30, 8},
                      {head.data() + 38, head.size() - 38},
                      {dht.data(), dht.size()},
                      {frame.data + skip, size - skip}};
    int r = WritePieces(path, replace, pieces, 5, "");
    if (r == 0) {
        const std::string line = "Wrote file " + path + "\n";
        platform::PrintStdout(line.c_str());
    }
    return r;
}

// No look at the content: the bytes are written as one piece even if they are not a JPEG.
bool SaveJPEG2(const uint8_t* data, int32_t size, const std::u16string& fileName, bool replace) {
    const std::string path = platform::WideToUtf8(fileName);
    if (!data || size <= 0) {
        platform::Trace("SaveJPEG2 - Error writing to file %s\n", path.c_str());
        return false;
    }
    Piece p{data, static_cast<size_t>(size)};
    return WritePieces(path, replace, &p, 1, "SaveJPEG2 - ") == 0;
}

bool SaveJPEG(const uint8_t* data, int32_t size, const std::u16string& fileName, bool replace) {
    const std::string path = platform::WideToUtf8(fileName);
    if (!data || size <= 0) {
        platform::Trace("SaveJPEG - Error writing to file %s\n", path.c_str());
        return false;
    }
    static const uint8_t jfif[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F',
                                     0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    const std::vector<uint8_t>& dht = StandardHuffmanSegment();
    // The first 20 bytes of data are passed over and replaced by the fixed head, so data must hold
    // size + 20 bytes. For an encoded image of 50,000 bytes the caller passes 49,980, and the file
    // has 20 + 420 + 49,980 = 50,420 bytes.
    Piece pieces[] = {{jfif, 20}, {dht.data(), dht.size()}, {data + 20, static_cast<size_t>(size)}};
    return WritePieces(path, replace, pieces, 3, "SaveJPEG - ") == 0;
}

// Copies the leading segments one at a time into a new head, leaves out the old EXIF and adds the
// new block once, then writes head and untouched remainder as two pieces. WritePieces is called
// with replace set, so an existing file at the path is replaced.
int WriteJpegWithExif(const uint8_t* jpeg, size_t size, const uint8_t* exif, size_t exifSize,
                      const std::u16string& fileName) {
    const std::string path = platform::WideToUtf8(fileName);
    // The segment length is exifSize + 2, so the largest payload accepted is 65533 bytes.
    if (!jpeg || !exif || exifSize < 6 || exifSize + 2 > 0xFFFF || std::memcmp(exif, "Exif\0\0", 6) != 0) return -1;
    const size_t body = JpegLeadingSegmentsLength(jpeg, size);
    if (body == 0 || body >= size) return -1;
    // The leading segments, checked by the walk above; old EXIF blocks go.
    std::vector<uint8_t> head = {0xFF, 0xD8};
    size_t pos = 2;
    bool placed = false;
    const uint8_t app1[4] = {0xFF, 0xE1, static_cast<uint8_t>((exifSize + 2) >> 8), static_cast<uint8_t>((exifSize + 2) & 0xFF)};
    auto place = [&] {
        head.insert(head.end(), app1, app1 + 4);
        head.insert(head.end(), exif, exif + exifSize);
        placed = true;
    };
    // The walk repeats the steps of JpegLeadingSegmentsLength, which has already checked the
    // lengths up to body; the reads below need no bounds checks for that reason. Change both walks
    // together.
    while (pos < body) {
        if (jpeg[pos + 1] == 0xFF) {
            ++pos;
            continue;
        }
        const uint8_t m = jpeg[pos + 1];
        const size_t len = (static_cast<size_t>(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
        const uint8_t* seg = jpeg + pos;
        // Length 8 is the two length bytes plus the 6-byte identifier, so the comparison stays
        // inside the segment. An APP1 with another identifier, such as XMP, does not match and is
        // copied.
        const bool isExif = m == 0xE1 && len >= 8 && std::memcmp(seg + 4, "Exif\0\0", 6) == 0;
        const bool isJfif = m == 0xE0 && len >= 7 && std::memcmp(seg + 4, "JFIF\0", 5) == 0;
        // The new block goes in before the first segment that is not a JFIF APP0 directly after
        // SOI. With JFIF at 2 and an old EXIF at 20, JFIF is copied first, the new block is placed
        // at 20, and the old one is then skipped.
        if (!placed && !(isJfif && pos == 2)) place();
        if (!isExif) head.insert(head.end(), seg, seg + 2 + len);
        pos += 2 + len;
    }
    // Reached without a placement when there are no leading segments or just the JFIF one.
    if (!placed) place();
    Piece pieces[] = {{head.data(), head.size()}, {jpeg + body, size - body}};
    return WritePieces(path, true, pieces, 2, "WriteJpegWithExif - ") == 0 ? 0 : -2;
}

// The file is read completely and closed before the write starts, since the result goes to the
// same path. Results of WriteJpegWithExif are passed on, so -1 and -2 keep their meaning beside
// -3.
int ReplaceJpegExif(const std::u16string& fileName, const uint8_t* exif, size_t exifSize) {
    const std::string path = platform::WideToUtf8(fileName);
    constexpr off_t kMaxJpeg = off_t(256) << 20;
    struct stat st {};
    int fd = platform::OpenRegularFile(path, O_RDONLY, 0, &st);
    if (fd < 0) return -3;
    if (st.st_size <= 0 || st.st_size > kMaxJpeg) {
        ::close(fd);
        return -3;
    }
    std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // A read may return fewer bytes than asked or be interrupted by a signal, so it is repeated
    // until the buffer is full. End of file or an error ends the loop early.
    while (got < data.size()) {
        ssize_t r = ::read(fd, data.data() + got, data.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    // A short count means an error or a file that shrank after its size was taken; stopping here
    // keeps a truncated image from replacing the file.
    if (got != data.size()) return -3;
    return WriteJpegWithExif(data.data(), data.size(), exif, exifSize, fileName);
}

namespace {

constexpr ExifByteOrder kOrder = EXIF_BYTE_ORDER_INTEL;

// A whole, non-negative number that fits a rational's numerator.
uint32_t WholeRational(double v) {
    // NaN, infinity and negative numbers become 0, so an altitude below sea level is written as 0,
    // in line with the fixed altitude reference.
    if (!std::isfinite(v) || v <= 0) return 0;
    return v >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(std::trunc(v));
}

void PutDms(uint8_t out[24], double degrees) {
    Dms d = DegreesToDms(degrees);
    PutRational(kOrder, out, d.deg, 1);
    PutRational(kOrder, out + 8, d.min, 1);
    PutRational(kOrder, out + 16, d.sec, 1);
}

}  // namespace

// Unlike BuildGpsExifHead this returns the bare payload without SOI or APP1 marker, the form
// WriteJpegWithExif and ReplaceJpegExif take. The capture time goes into the EXIF IFD, the
// position tags into the GPS IFD.
std::vector<uint8_t> BuildPositionExif(int64_t time, double latitude, double longitude, double altitude, double speedKmh,
                                       double course, bool mph) {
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
    std::time_t t = static_cast<std::time_t>(time);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) std::memset(&tm, 0, sizeof tm);
    std::snprintf(when, sizeof when, "%04d:%02d:%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    // The closing zero belongs to an EXIF text and is counted: 19 characters for a four-digit year
    // make 20.
    const size_t whenLen = std::strlen(when) + 1;

    const uint8_t version[4] = {2, 2, 0, 0};
    const uint8_t latRef[2] = {static_cast<uint8_t>(latitude > 0 ? 'N' : 'S'), 0};
    const uint8_t lonRef[2] = {static_cast<uint8_t>(longitude > 0 ? 'E' : 'W'), 0};
    const uint8_t altRef = 0;  // above sea level (a BYTE, as EXIF defines it)
    const uint8_t speedRef[2] = {static_cast<uint8_t>(mph ? 'M' : 'K'), 0};
    const uint8_t dirRef[2] = {'T', 0};
    uint8_t lat[24], lon[24], alt[8], spd[8], dir[8];
    PutDms(lat, latitude);
    PutDms(lon, longitude);
    PutRational(kOrder, alt, WholeRational(altitude), 1);
    // The factor 10 keeps one decimal: 100 km/h with mph set is 62.14, times 10 is 621.4, written
    // as 621/10. The unit letter in speedRef must follow the same flag.
    PutRational(kOrder, spd, WholeRational((mph ? speedKmh * 0.6214 : speedKmh) * 10.0), 10);
    // The remainder brings a course of 360 to 0 and one of 450 to 90 before the fraction is cut
    // off.
    PutRational(kOrder, dir, WholeRational(std::fmod(course, 360.0)), 1);

    ExifContent* exif = ed->ifd[EXIF_IFD_EXIF];
    ExifContent* gps = ed->ifd[EXIF_IFD_GPS];
    bool ok = AddEntry(mem, exif, static_cast<ExifTag>(0x9003), EXIF_FORMAT_ASCII, whenLen, reinterpret_cast<const uint8_t*>(when), whenLen) &&
              AddEntry(mem, gps, static_cast<ExifTag>(0x0000), EXIF_FORMAT_BYTE, 4, version, 4) &&
              AddEntry(mem, gps, static_cast<ExifTag>(0x0001), EXIF_FORMAT_ASCII, 2, latRef, 2) &&
              AddEntry(mem, gps, static_cast<ExifTag>(0x0002), EXIF_FORMAT_RATIONAL, 3, lat, 24) &&
              AddEntry(mem, gps, static_cast<ExifTag>(0x0003), EXIF_FORMAT_ASCII, 2, lonRef, 2) &&
              AddEntry(mem, gps, static_cast<ExifTag>(0x0004), EXIF_FORMAT_RATIONAL, 3, lon, 24) &&
              AddEntry(mem, gps, static_cast<ExifTag>(0x0005), EXIF_FORMAT_BYTE, 1, &altRef, 1) &&
              AddEntry(mem, gps, static_cast<ExifTag>(0x0006), EXIF_FORMAT_RATIONAL, 1, alt, 8) &&
              AddEntry(mem, gps, static_cast<ExifTag>(0x000C), EXIF_FORMAT_ASCII, 2, speedRef, 2) &&
              AddEntry(mem, gps, static_cast<ExifTag>(0x000D), EXIF_FORMAT_RATIONAL, 1, spd, 8) &&
              AddEntry(mem, gps, static_cast<ExifTag>(0x0010), EXIF_FORMAT_ASCII, 2, dirRef, 2) &&
              AddEntry(mem, gps, static_cast<ExifTag>(0x0011), EXIF_FORMAT_RATIONAL, 1, dir, 8);
    unsigned char* blob = nullptr;
    unsigned int blobSize = 0;
    if (ok) exif_data_save_data(ed, &blob, &blobSize);
    // The block is copied into the vector, so it can be freed before the return.
    if (blob && blobSize >= 6) out.assign(blob, blob + blobSize);
    if (blob) exif_mem_free(mem, blob);
    exif_data_unref(ed);
    exif_mem_unref(mem);
    return out;
}

