/*
 * Turns boot-sector bytes into area types and offsets, and card sizes into the numbers of a new
 * recording area, without touching a device. Recognition compares fixed byte positions, and
 * RootDirOffset builds on it to choose the FAT size field. ComputeAreaLayout takes its geometry
 * from GeometryFor and derives the other values from it step by step.
 */
#include "sdk/AVICtx/card/CardLayout.h"

namespace card {

namespace {
bool Is(const uint8_t* p, const char* text, size_t n) { return std::memcmp(p, text, n) == 0; }
}  // namespace

char FirstAreaType(const uint8_t* s) {
    if (Is(s + 54, "FAT12", 5) || Is(s + 54, "FAT16", 5)) return '1';
    if (Is(s + 82, "FAT32", 5)) return '3';
    return '0';
}

char RecordingAreaType(const uint8_t* s) {
    if (Is(s + 54, "FAT12", 5) || Is(s + 54, "FAT16", 5)) return '1';
    if (Is(s + 82, "FAT32", 5) || Is(s + 82, "KEFS ", 5) || Is(s + 82, "KEFAT", 5)) return '3';
    return '0';
}

bool HasKefsLabel(const uint8_t* s, char type) {
    if (type == '1') return Is(s + 43, "KEFS", 4);
    if (type == '3') return Is(s + 71, "KEFS", 4);
    return false;
}

uint32_t RootDirOffset(const uint8_t* vbr) {
    if (Le16(vbr + 11) != kSectorBytes) return 0;
    uint64_t reserved = Le16(vbr + 14);
    uint64_t fats = vbr[16];
    uint64_t perFat;
    if (RecordingAreaType(vbr) == '1') {
        perFat = Le16(vbr + 22);
    } else {
        perFat = Le32(vbr + 36);
        if (perFat > kMaxSectorsPerFat) return 0;
    }
    uint64_t off = (reserved + fats * perFat) * kSectorBytes;
    // The fields come from the card and can multiply past 32 bits, for instance 255 FATs of
    // 0xFFFFF sectors. Returning 0 avoids a truncated offset that would look valid.
    if (off > 0xFFFFFFFFu) return 0;
    return uint32_t(off);
}

bool GeometryFor(uint64_t sectors, uint32_t& heads, uint32_t& spt) {
    static const struct {
        uint64_t upTo;
        uint32_t heads, spt;
    } table[] = {{4096, 2, 16},        {0x8000, 4, 16},     {0x10000, 8, 16},   {0x20000, 8, 32},
                 {0x80000, 16, 32},    {0x100000, 16, 63},  {0x200000, 33, 63}, {0x400000, 66, 63},
                 {0x800000, 132, 63},  {0x8000000, 128, 32}};
    // Rows ascend and their limits are inclusive, so the first match is the tightest: 0x400000
    // sectors gives 66 heads and 63 sectors. On false, heads and spt stay untouched.
    for (const auto& row : table) {
        if (sectors <= row.upTo) {
            heads = row.heads;
            spt = row.spt;
            return true;
        }
    }
    return false;
}

bool ComputeAreaLayout(uint64_t cardSectors, AreaLayout& out) {
    out = AreaLayout();
    // Without this check the unsigned subtraction below would wrap to a huge area.
    if (cardSectors <= kVbrStartSector) return false;
    uint64_t area = cardSectors - kVbrStartSector;
    if (!GeometryFor(area, out.heads, out.sectorsPerTrack)) return false;
    uint64_t cyl = area / out.heads / out.sectorsPerTrack;
    if (cyl == 0 || cyl > 0xFFFF * 16ull) return false;
    out.cylinders = uint32_t(cyl);
    // An 8 GiB card of 16777216 sectors has an area of 16515072; with 128 heads and 32 sectors
    // that is 4032 cylinders and no remainder. Otherwise the partial cylinder is dropped.
    uint64_t total = cyl * out.heads * out.sectorsPerTrack;
    out.totalSectors = uint32_t(total);
    // 32 bits per cluster over 4096 bits per sector, plus one for the remainder: 258048 clusters
    // give 2017 sectors.
    out.sectorsPerFat = uint32_t(((total / 64) * 32) / 4096 + 1);
    // Reserved + FAT: the smallest multiple of 64 above 7 + FAT, one cluster
    // more on small cards.
    uint32_t f7 = 7 + out.sectorsPerFat;
    uint32_t m = (f7 / 64 + 1) * 64;
    // At least 8 reserved sectors always remain. A 2017-sector FAT gives m 2048, 31 reserved and
    // root 2048; a 100-sector FAT gives m 128, 28 + 64 = 92 reserved and root 192.
    out.reservedSectors = m - out.sectorsPerFat + (f7 < 128 ? 64 : 0);
    out.rootSector = out.reservedSectors + out.sectorsPerFat;
    if (total <= out.rootSector) return false;
    out.clusters = uint32_t((total - out.rootSector) / 64);
    // Sectors halved are KiB, and 131072 KiB is one slot: 258016 clusters give 62 whole slots.
    out.slotsComputed = uint32_t((uint64_t(out.clusters) * 64 / 2) / 131072);
    out.slotCount = out.slotsComputed < kMaxSlots ? out.slotsComputed : kMaxSlots;
    return true;
}

std::vector<uint8_t> FirstAreaTemplate() {
    std::vector<uint8_t> t(96 * kSectorBytes, 0);
    Fat16BootSector bs;
    std::memset(&bs, 0, sizeof bs);
    bs.bpb.jump[0] = 0xEB;
    bs.bpb.jump[1] = 0x3C;
    bs.bpb.jump[2] = 0x90;
    std::memcpy(bs.bpb.oem, "K&E CORP", 8);
    bs.bpb.bytesPerSector = 512;
    bs.bpb.sectorsPerCluster = 32;
    bs.bpb.reservedSectors = 4;
    bs.bpb.fatCount = 2;
    bs.bpb.rootEntries = 512;
    bs.bpb.media = 0xF8;
    bs.bpb.sectorsPerFat16 = 30;
    bs.bpb.sectorsPerTrack = 63;
    bs.bpb.heads = 255;
    bs.driveNumber = 0x80;
    bs.bootSignature = 0x29;
    std::memcpy(bs.label, "KEFSFATDISK", 11);
    std::memcpy(bs.fsType, "FAT16   ", 8);
    bs.signature[0] = 0x55;
    bs.signature[1] = 0xAA;
    std::memcpy(t.data(), &bs, sizeof bs);
    const uint8_t fatHead[4] = {0xF8, 0xFF, 0xFF, 0xFF};
    // The FAT copies start at sectors 4 and 4 + 30 = 34, the root directory at 64. Its 512 entries
    // fill 32 sectors, which ends the template at 96. These offsets must follow any change to the
    // fields above.
    std::memcpy(t.data() + 4 * kSectorBytes, fatHead, 4);
    std::memcpy(t.data() + 34 * kSectorBytes, fatHead, 4);
    uint8_t* label = t.data() + 64 * kSectorBytes;
    std::memcpy(label, "DR_DISK    ", 11);
    label[11] = kAttrVolume;
    return t;
}

}  // namespace card
