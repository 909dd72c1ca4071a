// The camera's AVI recordings as stored: an ordinary RIFF AVI (H.264 in
// Annex-B form or Motion JPEG, PCM or IMA ADPCM sound in one-second chunks)
// with a user-data block behind audio chunks, top-level chunks behind the
// RIFF form (GPS, G-sensor, image quality, the 72-byte header, the cipher
// trailer), a protected form ("QIFF") and an enciphered form (shifted tag).
// The card's recording slots use the same layout with a fixed header.
//
// One place for every tag, size and offset of the layout, shared by the
// reader, the writer and the side-data access. All multi-byte values are
// little-endian.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/bytes.h"
#include "sdk/AVICtx/media/MediaTypes.h"

class FileIOInstance;

namespace keavi {

// A four-character tag as a number: first character in the low byte, so
// that it equals the four bytes read from the file as a little-endian u32.
constexpr uint32_t Tag(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

using platform::Be16;
using platform::Le16;
using platform::Le32;
using platform::PutLe16;
using platform::PutBe16;
using platform::PutLe32;

constexpr uint32_t kRIFF = Tag("RIFF");
constexpr uint32_t kQIFF = Tag("QIFF");
constexpr uint32_t kLIST = Tag("LIST");
constexpr uint32_t kAVI_ = Tag("AVI ");
constexpr uint32_t kAVIX = Tag("AVIX");
constexpr uint32_t kHdrl = Tag("hdrl");
constexpr uint32_t kStrl = Tag("strl");
constexpr uint32_t kOdml = Tag("odml");
constexpr uint32_t kMovi = Tag("movi");
constexpr uint32_t kAvih = Tag("avih");
constexpr uint32_t kStrh = Tag("strh");
constexpr uint32_t kStrf = Tag("strf");
constexpr uint32_t kStrd = Tag("strd");
constexpr uint32_t kDmlh = Tag("dmlh");
constexpr uint32_t kIdx1 = Tag("idx1");
constexpr uint32_t kVids = Tag("vids");
constexpr uint32_t kAuds = Tag("auds");
constexpr uint32_t kH264 = Tag("H264");
constexpr uint32_t kMJPG = Tag("MJPG");
constexpr uint32_t k00db = Tag("00db");
constexpr uint32_t k00dc = Tag("00dc");
constexpr uint32_t k01wb = Tag("01wb");
constexpr uint32_t kUSR1 = Tag("USR1");
// Trailing top-level chunks, in the order they are written.
constexpr uint32_t kGps1 = Tag("gps1");
constexpr uint32_t kGsrh = Tag("gsrh");
constexpr uint32_t kGsr1 = Tag("gsr1");
constexpr uint32_t kIqdh = Tag("iqdh");
constexpr uint32_t kIqd1 = Tag("iqd1");
constexpr uint32_t kKeh1 = Tag("keh1");
constexpr uint32_t kCryp = Tag("cryp");
constexpr uint32_t kJunk = Tag("JUNK");

// A chunk of size 0 or of this size or more is invalid and ends a walk.
constexpr uint32_t kInvalidChunkSize = 0x78000000;
inline bool IsValidChunkSize(uint32_t size) { return size != 0 && size < kInvalidChunkSize; }
constexpr uint32_t kChunkHeaderBytes = 8;

// Sizes of the header records read from the first form.
constexpr uint32_t kMainHeaderBytes = 56;    // "avih"
constexpr uint32_t kStreamHeaderBytes = 48;  // "strh" (ffmpeg writes 56; the first 48 are read)
constexpr uint32_t kBitmapHeaderBytes = 40;  // video "strf"
constexpr uint32_t kWaveFormatBytes = 16;    // audio "strf"
constexpr uint32_t kStreamDataBytes = 136;   // "strd", only at exactly this size
constexpr uint32_t kIndexEntryBytes = 16;    // "idx1" entries
constexpr uint32_t kIndexKeyFrame = 0x10;

// The writer closes a segment when its movie data would pass this many bytes
// and goes on in a "RIFF" "AVIX" form.
constexpr uint32_t kSegmentLimit = 0x7D000000;

#pragma pack(push, 1)
struct AviMainHeader {
    uint32_t microSecPerFrame;
    uint32_t maxBytesPerSec;
    uint32_t paddingGranularity;
    uint32_t flags;          // 0x10: has an index
    uint32_t totalFrames;    // first form only
    uint32_t initialFrames;
    uint32_t streams;
    uint32_t suggestedBufferSize;
    uint32_t width;
    uint32_t height;
    uint32_t reserved[4];
};
static_assert(sizeof(AviMainHeader) == kMainHeaderBytes, "avih is 56 bytes");

struct AviStreamHeader {
    uint32_t type;           // "vids" or "auds"
    uint32_t handler;        // "H264", "MJPG", or 0
    uint32_t flags;
    uint16_t priority;
    uint16_t language;
    uint32_t initialFrames;
    uint32_t scale;
    uint32_t rate;           // rate / scale = frames (or samples) per second
    uint32_t start;
    uint32_t length;
    uint32_t suggestedBufferSize;
    uint32_t quality;
    uint32_t sampleSize;
};
static_assert(sizeof(AviStreamHeader) == kStreamHeaderBytes, "strh is 48 bytes");

struct AviBitmapHeader {
    uint32_t size;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t imageSize;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t colorsUsed;
    uint32_t colorsImportant;
};
static_assert(sizeof(AviBitmapHeader) == kBitmapHeaderBytes, "bitmap header is 40 bytes");



// The audio "strf": the wave format of the media records, 16 bytes as stored.
using AviWaveFormat = WaveFormat;
static_assert(sizeof(AviWaveFormat) == kWaveFormatBytes, "wave format is 16 bytes");

struct AviIndexEntry {
    uint32_t tag;
    uint32_t flags;          // kIndexKeyFrame
    uint32_t offset;         // from the "movi" type text; the chunk header stands there
    uint32_t size;           // payload bytes
};
static_assert(sizeof(AviIndexEntry) == kIndexEntryBytes, "index entry is 16 bytes");
#pragma pack(pop)

// The user-data block behind an audio chunk's payload (not counted in the
// chunk's size): "USR1", u16 length (1..498), data.
constexpr uint32_t kUserDataHeadBytes = 6;
constexpr uint32_t kUserDataMaxLength = 498;
// The reader's record of one packet's user data: {u32 chunk number, u32 12,
// u32 length} followed by the data.
constexpr uint32_t kUserDataRecordHead = 12;
// Length of the user data of a 6-byte block head, 0 when it holds none.
inline uint32_t UserDataLength(const uint8_t* head6) {
    if (Le32(head6) != kUSR1) return 0;
    uint32_t n = Le16(head6 + 4);
    return n >= 1 && n <= kUserDataMaxLength ? n : 0;
}

// Enciphered recordings: the tag 'R'+k 'I'+k 'F'+k 'F'+k with 0 < k < 32,
// bit 1 of k clear and k AND 3 not 0. k AND 3 is the cipher type (1 = RC5),
// ((k >> 2) AND 7) x 64 the length of the region enciphered from byte 8.
constexpr uint32_t kCipherRegionStart = 8;
constexpr int kWriterShift = 21;  // cipher type 1, 320-byte region
// The shift k of a file's first four bytes, 0 when they are no valid shift.
inline int EncipheredShift(const uint8_t* tag4) {
    int k = int(tag4[0]) - 'R';
    if (k <= 0 || k >= 32 || (k & 2) || (k & 3) == 0) return 0;
    if (tag4[1] != 'I' + k || tag4[2] != 'F' + k || tag4[3] != 'F' + k) return 0;
    return k;
}
inline int CipherTypeOfShift(int k) { return k & 3; }
inline uint32_t CipherRegionLength(int k) { return uint32_t((k >> 2) & 7) * 64; }
// Deciphered, bytes 8..15 read this; that is how a password is recognised.
constexpr char kPasswordCheck[9] = "AVI LIST";

// "cryp" trailer payload: 16-byte check block, u32 cipher type, 256-byte
// zero-terminated UTF-16LE hint.
constexpr uint32_t kCrypPayloadBytes = 276;
constexpr uint32_t kCrypHintOffset = 20;
constexpr uint32_t kCrypHintUnits = 128;

// The header chunk's tag for an owner code: "keh1" for 0, otherwise "ke",
// 'h' + (c >> 8), '1' + (c AND 0xFF) in 8-bit arithmetic.
inline uint32_t OwnerHeaderTag(uint32_t ownerCode) {
    uint8_t t[4] = {'k', 'e', uint8_t('h' + ((ownerCode >> 8) & 0xFF)), uint8_t('1' + (ownerCode & 0xFF))};
    return Le32(t);
}

// What the reader asks the application for an enciphered recording's
// password (event KE_EVENT_PROTECTED_FILE); the answer is a password text or
// null.
struct ProtectedFileRequest {
    const char16_t* path;
    const char16_t* hint;  // from the "cryp" trailer, or null
};

// ---- card recordings (a recording in its 128 MiB slot) ---------------------
namespace cardrec {
constexpr uint32_t kFrameCountOffset = 48;    // avih total frames
constexpr uint32_t kWidthOffset = 64;
constexpr uint32_t kHeightOffset = 68;
constexpr uint32_t kFrameRateOffset = 132;    // low byte of the video strh rate
constexpr uint32_t kStartTimeOffset = 310;    // PackedDateTime, 6 bytes
constexpr uint32_t kGainsOffset = 317;        // G-sensor gains X, Y, Z
constexpr uint32_t kGroupKeyOffset = 321;
constexpr uint32_t kSideTableOffset = 322;    // SideDataOffsetTable, 32 bytes
constexpr uint32_t kSideTableBytes = 32;
constexpr uint32_t kOwnerCodeOffset = 338;    // u16
constexpr uint32_t kMoviListOffset = 500;     // "LIST", size at 504, "movi" at 508
constexpr uint32_t kMoviSizeOffset = 504;
constexpr uint32_t kMoviTextOffset = 508;
constexpr uint32_t kSlotBytes = 0x8000000;
constexpr uint32_t kMaxSizeMiB = 128;
constexpr uint32_t kSizeRoundBytes = 0x10200;
// Side-data areas: "KEGI"/"KEGS"/"KEIQ", u32 N, records from +8 (+12 for IQ).
constexpr uint32_t kDefaultIqArea = 0x7FE8000;
constexpr uint32_t kDefaultGSensorArea = 0x7FF0000;
constexpr uint32_t kDefaultGpsArea = 0x7FF8000;
constexpr uint32_t kGpsTag = Tag("KEGI");
constexpr uint32_t kGSensorTag = Tag("KEGS");
constexpr uint32_t kIqTag = Tag("KEIQ");
constexpr uint32_t kAreaHeadBytes = 8;
constexpr uint32_t kIqAreaHeadBytes = 12;
constexpr uint32_t kGpsRecordBytes = 32;
constexpr uint32_t kGSensorRecordBytes = 8;
constexpr uint32_t kIqRecordBytes = 24;
}  // namespace cardrec

// ---- helpers over a file object ---------------------------------------------

// True when the 00 00 01 / 00 00 00 01 start-coded H.264 access unit holds
// an IDR slice before any non-IDR slice (NAL units with the forbidden bit
// are passed over).
bool H264HasIdr(const uint8_t* data, uint32_t length);

// Reads n bytes at a position; false on a short read.
bool ReadAt(FileIOInstance* file, int64_t position, void* buffer, uint32_t n);

// The first top-level chunk with the tag behind the first form, walking
// from 8 + form size to the end of the file (sizes as stored, no padding;
// a chunk of size 0 or one that runs past the end stops the walk). Its
// payload position and length, false when there is none. The payload is
// bounded by the file's size.
bool FindTrailingChunk(FileIOInstance* file, uint32_t tag, int64_t* payloadAt, uint32_t* length);

}  // namespace keavi
