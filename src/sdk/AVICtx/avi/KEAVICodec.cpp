// The camera AVI recordings with their side data. See KEAVICodec.h.
//
// Card side-data areas are read with the length checked against the slot
// (a length that would run past the slot leaves the area empty), with
// enough sectors for the 12-byte head of the image-quality area, and the
// image-quality header is taken from the area actually used. A card header
// whose index holds fewer than two entries gets size 0. Header bytes that
// nothing sets are zero.
#include "sdk/AVICtx/avi/KEAVICodec.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/trace.h"

using namespace keavi;

namespace {

// Shared by every recording in the process and atomic, so it can be set while another thread is
// inside ReadFileHeader. While it is 0, no second header tag is tried.
std::atomic<uint32_t> g_ownerCode{0};

// Trailing chunks larger than this are not taken as side data.
constexpr uint32_t kMaxSideChunk = 64u << 20;
constexpr uint32_t kMaxUserRecords = 65535;

// The buffer comes from malloc and belongs to the caller. A length of 0 still allocates one byte,
// so null means only that memory or the read failed.
uint8_t* CopyOut(FileIOInstance* file, int64_t at, uint32_t length) {
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(length ? length : 1));
    if (!buf) return nullptr;
    if (!ReadAt(file, at, buf, length)) {
        std::free(buf);
        return nullptr;
    }
    return buf;
}

// A side-data file object on the same recording, closed when it goes.
template <class File>
struct SideFile {
    File file;
    bool open = false;
    // An empty path is never opened. Users must test open before touching file, and the destructor
    // closes only what was opened.
    explicit SideFile(const std::u16string& path) { open = !path.empty() && file.Open(path.c_str(), u"rb"); }
    ~SideFile() {
        if (open) file.Close();
    }
};

}  // namespace

void SetAviOwnerCode(uint32_t code) { g_ownerCode.store(code); }

// Works in two passes over the audio chunks: the first notes where each block lies and how long it
// is, the second copies the data into one blob of the summed size. Both results are malloc memory
// that passes to the caller.
int32_t ReadAviUserData(AVIDec* reader, FileIOInstance* file, UserDataRecord** records, uint32_t* recordBytes,
                        uint8_t** blob, uint32_t* blobLength) {
    if (!records || !recordBytes || !blob || !blobLength) return -1;
    *records = nullptr;
    *blob = nullptr;
    *recordBytes = *blobLength = 0;
    if (!reader || !reader->IsOpen() || !file) return -1;
    // The index's own base, as the reader found it.
    const int64_t base = reader->IndexBase();
    const int64_t fileSize = file->Position(2);
    struct Found {
        uint32_t audio;
        int64_t at;
        uint32_t length;
    };
    std::vector<Found> found;
    uint64_t total = 0;
    uint32_t audio = 0;
    for (const AviIndexEntry& e : reader->Index()) {
        if (e.tag != k01wb) continue;
        // The block starts directly behind the payload, with no padding byte taken into account.
        // With base 508, offset 4 and size 8000 it is looked for at 508 + 4 + 8 + 8000 = 8520, and
        // its data at 8526.
        const int64_t behind = base + int64_t(e.offset) + 8 + int64_t(e.size);
        uint8_t u[6];
        if (behind + 6 <= fileSize && ReadAt(file, behind, u, 6)) {
            uint32_t n = UserDataLength(u);
            if (n && behind + 6 + n <= fileSize) {
                // Reaching the limit ends the walk quietly and keeps what was found. At 498 bytes
                // a block the total stays below 32,636,431, so the 32-bit blob offsets cannot
                // overflow.
                if (found.size() >= kMaxUserRecords) break;
                found.push_back({audio, behind + 6, n});
                total += n;
            }
        }
        // Counts audio chunks without user data too, because records carry the number of the audio
        // entry. If only the third chunk has a block, its record says 2.
        ++audio;
    }
    if (total == 0) return 0;
    auto* recs = static_cast<UserDataRecord*>(std::malloc(found.size() * sizeof(UserDataRecord)));
    auto* data = static_cast<uint8_t*>(std::malloc(size_t(total)));
    if (!recs || !data) {
        std::free(recs);
        std::free(data);
        return -1;
    }
    uint32_t at = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        UserDataRecord r{found[i].audio, at, found[i].length};
        // A block that cannot be read keeps its record with length 0 and the call still succeeds.
        // The next block then takes the same offset, so the blob stays packed and may end up
        // shorter than its allocation.
        if (!ReadAt(file, found[i].at, data + at, r.length)) r.length = 0;
        at += r.length;
        recs[i] = r;
    }
    *records = recs;
    *recordBytes = uint32_t(found.size() * sizeof(UserDataRecord));
    *blob = data;
    *blobLength = at;
    return 0;
}

// ---- disk recordings -------------------------------------------------------------

KEAVICodec::KEAVICodec() : AVIDec(&m_readFile) {}

// Members are destroyed before the AVIDec base, which was given a pointer to m_readFile, so the
// reader has to be closed while that object still exists.
KEAVICodec::~KEAVICodec() { Close(); }

// The path is kept even when the open fails, since each side-data query opens the file again by
// name. A null path is kept as an empty one, which SideFile refuses.
int32_t KEAVICodec::Open(const char16_t* path, int32_t flag) {
    m_path = path ? path : u"";
    return AVIDec::Open(path, flag);
}

uint8_t* KEAVICodec::FindTrailingChunk(uint32_t tag, uint32_t* length) {
    if (length) *length = 0;
    // Only a file that presents itself as "RIFF" carries them.
    if (!IsOpen() || PresentedTag() != kRIFF) return nullptr;
    SideFile<DiskFileIO> side(m_path);
    if (!side.open) return nullptr;
    int64_t at = 0;
    uint32_t len = 0;
    // A chunk above 64 MiB counts as absent. The length is set only together with a buffer, so
    // null goes with length 0.
    if (!keavi::FindTrailingChunk(&side.file, tag, &at, &len) || len > kMaxSideChunk) return nullptr;
    uint8_t* buf = CopyOut(&side.file, at, len);
    if (buf && length) *length = len;
    return buf;
}

uint8_t* KEAVICodec::ReadGPSData(uint32_t* length) { return FindTrailingChunk(kGps1, length); }

// The header and the samples are separate chunks, and a missing header does not hold back the
// samples. The header is cleared first, so a shorter stored one leaves zeros at its end and a
// longer one is cut to the structure.
uint8_t* KEAVICodec::ReadGSensorData(uint32_t* length, GSensorHeader* header) {
    if (header) std::memset(header, 0, sizeof *header);
    uint32_t hl = 0;
    if (uint8_t* h = FindTrailingChunk(kGsrh, &hl)) {
        if (header) std::memcpy(header, h, std::min<uint32_t>(hl, sizeof *header));
        std::free(h);
    }
    return FindTrailingChunk(kGsr1, length);
}

uint8_t* KEAVICodec::ReadIQData(uint32_t* length, IQHeader* header) {
    if (header) std::memset(header, 0, sizeof *header);
    uint32_t hl = 0;
    if (uint8_t* h = FindTrailingChunk(kIqdh, &hl)) {
        if (header) std::memcpy(header, h, std::min<uint32_t>(hl, sizeof *header));
        std::free(h);
    }
    return FindTrailingChunk(kIqd1, length);
}

uint8_t* KEAVICodec::ReadFileHeader(uint32_t* length) {
    uint8_t* h = FindTrailingChunk(kKeh1, length);
    const uint32_t owner = g_ownerCode.load();
    // The plain tag is tried first. An owner code of 0x0102 then gives 'h' + 1 and '1' + 2, that
    // is "kei3"; code 0 would only repeat "keh1".
    if (!h && owner != 0) h = FindTrailingChunk(OwnerHeaderTag(owner), length);
    return h;
}

// Must stay the counterpart of malloc and realloc, which produce the buffers handed out here.
void KEAVICodec::FreeData(void* buffer) { std::free(buffer); }

// Appends nothing for a disk file and returns the count unchanged, the same answer the card class
// gives for an area without records.
uint32_t KEAVICodec::ReadSideData(uint8_t**, uint32_t bytesThere, uint32_t, uint32_t) { return bytesThere; }

int32_t KEAVICodec::ReadUserData(UserDataRecord** records, uint32_t* recordBytes, uint8_t** blob,
                                 uint32_t* blobLength) {
    SideFile<DiskFileIO> side(m_path);
    if (!side.open) return -1;
    return ReadAviUserData(this, &side.file, records, recordBytes, blob, blobLength);
}

// ---- card recordings -------------------------------------------------------------

KECardAVICodec::KECardAVICodec() : AVIDec(&m_readFile) {}

KECardAVICodec::~KECardAVICodec() { Close(); }

int32_t KECardAVICodec::Open(const char16_t* path, int32_t flag) {
    m_path = path ? path : u"";
    return AVIDec::Open(path, flag);
}

void KECardAVICodec::FreeData(void* buffer) { std::free(buffer); }

// The table holds the image-quality start first, then G-sensor, then GPS. The start is passed on
// as stored; ReadCardSideArea checks it against the slot.
bool CardAreaStart(FileIOInstance* slot, uint32_t kind, uint32_t* start) {
    uint8_t table[cardrec::kSideTableBytes];
    if (!ReadAt(slot, cardrec::kSideTableOffset, table, sizeof table)) return false;
    uint32_t word = 0, fallback = 0;
    if (kind == KE_SIDE_GPS) {
        word = Le32(table + 8);
        fallback = cardrec::kDefaultGpsArea;
    } else if (kind == KE_SIDE_GSENSOR) {
        word = Le32(table + 4);
        fallback = cardrec::kDefaultGSensorArea;
    } else if (kind == KE_SIDE_IQ) {
        word = Le32(table);
        fallback = cardrec::kDefaultIqArea;
    } else {
        return false;
    }
    *start = word ? word : fallback;
    return true;
}

uint32_t KECardAVICodec::ReadSideData(uint8_t** buffer, uint32_t L, uint32_t kind, uint32_t F) {
    if (!buffer || !IsOpen()) return L;
    SideFile<QDiskFileIO> side(m_path);
    if (!side.open) return L;
    return ReadCardSideArea(&side.file, buffer, L, kind, F);
}

// Every failure returns L and leaves *buffer as it was, so calls for several recordings can be
// chained onto one buffer. That buffer must be null with L 0, or come from malloc, because it is
// grown with realloc and may move.
uint32_t ReadCardSideArea(FileIOInstance* slot, uint8_t** buffer, uint32_t L, uint32_t kind, uint32_t F) {
    if (!buffer || !slot) return L;
    uint32_t area = 0;
    if (!CardAreaStart(slot, kind, &area)) return L;
    // CardAreaStart has already refused unknown kinds, so the last branch here and below can only
    // mean image quality.
    const uint32_t wantTag = kind == KE_SIDE_GPS ? cardrec::kGpsTag
                             : kind == KE_SIDE_GSENSOR ? cardrec::kGSensorTag
                                                       : cardrec::kIqTag;
    const uint32_t head = kind == KE_SIDE_IQ ? cardrec::kIqAreaHeadBytes : cardrec::kAreaHeadBytes;
    const uint32_t record = kind == KE_SIDE_GPS ? cardrec::kGpsRecordBytes
                            : kind == KE_SIDE_GSENSOR ? cardrec::kGSensorRecordBytes
                                                      : cardrec::kIqRecordBytes;
    // The sums against this limit are 64-bit so that a damaged start or length cannot wrap. The
    // default GPS area at 0x7FF8000 has 32768 bytes up to the slot's end, so N may be at most
    // 32760.
    const uint64_t limit = std::min<uint64_t>(uint64_t(slot->Position(2)), cardrec::kSlotBytes);
    uint8_t first[512];
    if (uint64_t(area) + 512 > limit || !ReadAt(slot, area, first, 512)) return L;
    const uint32_t N = Le32(first + 4);
    if (Le32(first) != wantTag || N == 0) return L;
    // The area with its records must lie inside the slot.
    if (uint64_t(area) + head + N > limit) {
        platform::Trace("KECardAVICodec::ReadSideData - area '%c' length %u runs past the slot \n", char(kind), N);
        return L;
    }
    // The head counts towards the sectors: 12 + 504 = 516 bytes need two, while 504 alone would
    // give one and lose the last 4 bytes. Capping at the limit cannot cut records, as head and N
    // were checked against it.
    const uint64_t sectors = (uint64_t(head) + N + 511) / 512;
    const uint64_t bytes = std::min<uint64_t>(sectors * 512, limit - area);
    std::vector<uint8_t> buf;
    try {
        buf.resize(size_t(bytes));
    } catch (const std::bad_alloc&) {
        return L;
    }
    if (!ReadAt(slot, area, buf.data(), uint32_t(bytes))) return L;
    uint8_t* records = buf.data() + head;
    if (F != 0) {
        // The frame number is the big-endian 16-bit word at the start of a record and wraps: 65530
        // with F = 10 becomes 4. An incomplete record at the end is copied unchanged.
        for (uint32_t at = 0; at + record <= N; at += record) {
            uint16_t frame = Be16(records + at);
            // In image-quality data a frame number of 0 after the first record ends the
            // renumbering, but the bytes from there on are still appended.
            if (kind == KE_SIDE_IQ && at > 0 && frame == 0) break;
            PutBe16(records + at, uint16_t(frame + F));
        }
    }
    if (uint64_t(L) + N > 0xFFFFFFFFull) return L;
    // The result goes into its own variable because a failed realloc leaves the old block valid
    // and still owned by the caller.
    void* grown = std::realloc(*buffer, size_t(L) + N);
    if (!grown) return L;
    *buffer = static_cast<uint8_t*>(grown);
    std::memcpy(*buffer + L, records, N);
    return L + N;
}

uint8_t* KECardAVICodec::ReadGPSData(uint32_t* length) {
    uint8_t* buf = nullptr;
    uint32_t n = ReadSideData(&buf, 0, KE_SIDE_GPS, 0);
    if (length) *length = n;
    return buf;
}

uint8_t* KECardAVICodec::ReadGSensorData(uint32_t* length, GSensorHeader* header) {
    uint8_t* buf = nullptr;
    uint32_t n = ReadSideData(&buf, 0, KE_SIDE_GSENSOR, 0);
    if (length) *length = n;
    if (header) {
        std::memset(header, 0, sizeof *header);
        // The length is that of the samples just read. The gains come from the slot's header, not
        // from the sample area, and if they cannot be read they stay 0 while the samples are still
        // returned.
        header->SetLength(n);
        SideFile<QDiskFileIO> side(m_path);
        uint8_t gains[3];
        if (side.open && ReadAt(&side.file, cardrec::kGainsOffset, gains, 3)) {
            header->gainX = gains[0];
            header->gainY = gains[1];
            header->gainZ = gains[2];
        } else {
            platform::Trace("KECardAVICodec::ReadGSensorData - Read AVI_GSENSOR_XYZ_ADDR failed \n");
        }
    }
    return buf;
}

uint8_t* KECardAVICodec::ReadIQData(uint32_t* length, IQHeader* header) {
    uint8_t* buf = nullptr;
    uint32_t n = ReadSideData(&buf, 0, KE_SIDE_IQ, 0);
    if (length) *length = n;
    if (header) {
        std::memset(header, 0, sizeof *header);
        SideFile<QDiskFileIO> side(m_path);
        uint32_t area = 0;
        // Copies the start of the area itself, so the header begins with the area's tag and N.
        // Neither is checked here; the returned length tells whether there are records.
        if (!side.open || !CardAreaStart(&side.file, KE_SIDE_IQ, &area) ||
            !ReadAt(&side.file, area, header->bytes, sizeof header->bytes))
            platform::Trace("KECardAVICodec::ReadGSensorData - Read AVI_GSENSOR_XYZ_ADDR failed \n");
    }
    return buf;
}

uint8_t* KECardAVICodec::ReadFileHeader(uint32_t* length) {
    if (length) *length = 0;
    if (!IsOpen()) return nullptr;
    SideFile<QDiskFileIO> side(m_path);
    if (!side.open) return nullptr;
    return BuildCardFileHeader(&side.file, PresentedTag(), length);
}

uint8_t* BuildCardFileHeader(FileIOInstance* f, uint32_t presentedTag, uint32_t* length) {
    if (length) *length = 0;
    if (!f) return nullptr;
    const int64_t fileSize = f->Position(2);
    // One sector is enough for all the fixed offsets used below: the highest, the movie size at
    // 504, ends at 508.
    uint8_t slot[512];
    if (!ReadAt(f, 0, slot, 512)) return nullptr;
    KEFileHeader h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.version, "0500", 4);
    h.fps = slot[cardrec::kFrameRateOffset];
    std::memcpy(&h.start, slot + cardrec::kStartTimeOffset, sizeof h.start);
    uint32_t frames = Le32(slot + cardrec::kFrameCountOffset);
    const uint32_t width = Le32(slot + cardrec::kWidthOffset), height = Le32(slot + cardrec::kHeightOffset);
    h.groupKey[0] = slot[cardrec::kGroupKeyOffset];
    h.ownerCode = Le16(slot + cardrec::kOwnerCodeOffset);
    h.protection = presentedTag == kQIFF ? 1 : 0;
    uint32_t sizeMiB = 0;
    if (frames != 0) {
        const uint32_t s = Le32(slot + cardrec::kMoviSizeOffset);
        // The movie data start at 508 and the index follows them, so this block begins 8 bytes
        // before "idx1". A size of 1036 gives block 1536, the tag at 1544, its size at 1548 and
        // the entries from 1552.
        const int64_t blockAt = int64_t(s) + cardrec::kMoviListOffset;
        uint8_t block[512];
        if (blockAt + 512 > fileSize) {
            frames = 0;
        } else {
            if (!ReadAt(f, blockAt, block, 512)) return nullptr;
            if (Le32(block + 8) != kIdx1) {
                frames = 0;
            } else {
                const uint32_t A = Le32(block + 12);
                const uint32_t n = A / kIndexEntryBytes;
                // An implausible index leaves the size at 0 but keeps the frame count. For 100
                // frames, 2 to 299 entries are accepted.
                if (uint64_t(n) < 3ull * frames && n >= 2) {
                    // The added sector makes room for the 16 bytes before the entries: A = 1008
                    // means 63 entries ending at 1024, exactly two sectors. The check against the
                    // file comes before the allocation, so a damaged A cannot request a huge
                    // buffer.
                    const uint64_t want = (uint64_t(A) / 512 + 1) * 512;
                    if (blockAt + int64_t(want) > fileSize) return nullptr;
                    std::vector<uint8_t> all(static_cast<size_t>(want), 0);
                    if (!ReadAt(f, blockAt, all.data(), uint32_t(want))) return nullptr;
                    const uint8_t* e = all.data() + 16 + size_t(n - 2) * kIndexEntryBytes;
                    // The size is estimated from the end of the last entry but one. Offset
                    // 0x2FE0000 and size 0x10000 give 0x3000200 with the rounding bytes, so 48 MiB
                    // where the plain sum would give 47.
                    uint64_t mib = (uint64_t(Le32(e + 8)) + Le32(e + 12) + cardrec::kSizeRoundBytes) >> 20;
                    sizeMiB = uint32_t(std::min<uint64_t>(mib, cardrec::kMaxSizeMiB));
                }
            }
        }
    }
    h.frameCount = frames;
    h.sizeMiB = uint16_t(sizeMiB);
    h.resolution = KEResolutionCode(width, height);
    // Uses the count after the index check, so a slot whose header names frames but whose index is
    // not in place is reported as having none.
    h.noFrames = frames == 0 ? 1 : 0;
    auto* out = static_cast<uint8_t*>(std::malloc(sizeof h));
    if (!out) return nullptr;
    std::memcpy(out, &h, sizeof h);
    if (length) *length = KE_FILE_HEADER_SIZE;
    return out;
}

int32_t KECardAVICodec::ReadUserData(UserDataRecord** records, uint32_t* recordBytes, uint8_t** blob,
                                     uint32_t* blobLength) {
    SideFile<QDiskFileIO> side(m_path);
    if (!side.open) return -1;
    return ReadAviUserData(this, &side.file, records, recordBytes, blob, blobLength);
}
