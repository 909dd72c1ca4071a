// The camera card's raw layout: a small FAT area at the start (the drive the
// PC shows), two firmware slots, and from 0x8000000 on the recording area,
// a FAT32-style volume of pre-allocated 128 MiB recording slots with its
// root directory, lock map, area marker and settings sector in cluster 2.
// Every reader and writer of the card takes its offsets from here.
// All multi-byte fields are little-endian.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/bytes.h"
#include "sdk/KERecords.h"

namespace card {

constexpr uint32_t kSectorBytes = 512;
constexpr uint64_t kVbrStartAddr = 0x8000000;          // recording area, sector 0x40000
constexpr uint64_t kVbrStartSector = kVbrStartAddr / kSectorBytes;
constexpr uint64_t kFirstAreaBytes = 0x7800000;        // 120 MiB
constexpr uint64_t kFirmwareSlotA = 0x7800000;
constexpr uint64_t kFirmwareSlotB = 0x7D00000;
constexpr uint32_t kFirmwareBlockBytes = 102400;
constexpr uint32_t kClusterBytes = 0x8000;             // 64 sectors
constexpr uint32_t kSectorsPerCluster = 64;
constexpr uint64_t kSlotBytes = 0x8000000;             // 128 MiB
constexpr uint32_t kClustersPerSlot = 4096;
constexpr uint32_t kRootDirBytes = 8192;
constexpr uint32_t kRootEntries = 256;
constexpr uint32_t kLockMapOffset = 0x2000;            // from R
constexpr uint32_t kAreaMarkerOffset = 0x2200;
constexpr uint32_t kSettingsOffset = 0x2400;
constexpr uint32_t kMaxSectorsPerFat = 0xFFFFF;
constexpr uint64_t kMinCardSectors = 0x400000;         // cards of 2 GiB or less are refused
constexpr uint64_t kMaxCardSectors = 0x8000000;        // geometry table limit (area sectors)

// Side-data areas at the end of a slot (offsets from the slot's first byte).
constexpr uint32_t kSideDataTableOffset = 322;
constexpr uint32_t kDefaultIqOffset = 0x7FE8000;
constexpr uint32_t kDefaultGSensorOffset = 0x7FF0000;
constexpr uint32_t kDefaultGpsOffset = 0x7FF8000;

// GPS log file.
constexpr uint32_t kGpsLogIndexBytes = 0x20000;
constexpr uint32_t kGpsLogIndexSlots = 16380;
constexpr uint32_t kGpsLogIndexStart = 32;

// Directory attribute bits.
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;
constexpr uint8_t kAttrReservedHigh = 0x80;
// Second lock-map byte.
constexpr uint8_t kLockAttrLocked = 0x02;
constexpr uint8_t kLockAttrEvent = 0x08;

#pragma pack(push, 1)

// BIOS parameter block shared by FAT12/16 and FAT32 boot sectors (0..35).
struct FatBpb {
    uint8_t jump[3];
    char oem[8];
    uint16_t bytesPerSector;
    uint8_t sectorsPerCluster;
    uint16_t reservedSectors;
    uint8_t fatCount;
    uint16_t rootEntries;
    uint16_t totalSectors16;
    uint8_t media;
    uint16_t sectorsPerFat16;
    uint16_t sectorsPerTrack;
    uint16_t heads;
    uint32_t hiddenSectors;
    uint32_t totalSectors32;
};
static_assert(sizeof(FatBpb) == 36, "BPB is 36 bytes");

struct Fat16BootSector {
    FatBpb bpb;
    uint8_t driveNumber;
    uint8_t reserved1;
    uint8_t bootSignature;  // 0x29
    uint32_t serial;
    char label[11];         // byte 43
    char fsType[8];         // byte 54
    uint8_t code[448];
    uint8_t signature[2];   // 55 AA
};
static_assert(sizeof(Fat16BootSector) == 512, "FAT16 boot sector is one sector");

struct Fat32BootSector {
    FatBpb bpb;
    uint32_t sectorsPerFat32;  // byte 36
    uint16_t flags;
    uint16_t version;
    uint32_t rootCluster;
    uint16_t fsInfoSector;
    uint16_t backupBootSector;
    uint8_t reserved[12];
    uint8_t driveNumber;       // byte 64
    uint8_t reserved1;
    uint8_t bootSignature;     // byte 66
    uint32_t serial;           // byte 67
    char label[11];            // byte 71
    char fsType[8];            // byte 82
    uint8_t code[420];
    uint8_t signature[2];
};
static_assert(sizeof(Fat32BootSector) == 512, "FAT32 boot sector is one sector");

struct FsInfoSector {
    char leadSignature[4];     // "RRaA"
    uint8_t reserved1[480];
    char structSignature[4];   // "rrAa" at 484
    uint32_t freeClusters;     // 488
    uint32_t nextFree;         // 492
    uint8_t reserved2[14];
    uint8_t signature[2];
};
static_assert(sizeof(FsInfoSector) == 512, "FSInfo is one sector");

// A FAT short directory entry. In the reader's in-memory list byte 11 holds
// the entry's lock-map attribute, byte 12 its running number and the u16 at
// 24 its lock flag.
struct DirFileEntry {
    char name[8];
    char ext[3];
    uint8_t attribute;       // 11
    uint8_t reserved12[8];   // 12..19
    uint16_t clusterHigh;    // 20
    uint8_t timeDate[4];     // 22..25
    uint16_t clusterLow;     // 26
    uint32_t size;           // 28

    uint32_t FirstCluster() const { return (uint32_t(clusterHigh) << 16) | clusterLow; }
    uint8_t RunningNumber() const { return reserved12[0]; }
    uint16_t LockFlag() const { return platform::Le16(timeDate + 2); }
    void SetLockFlag(uint16_t v) { platform::PutLe16(timeDate + 2, v); }
};
static_assert(sizeof(DirFileEntry) == 32, "directory entry is 32 bytes");

struct CardLockMap {
    uint8_t pair[256][2];    // {lock flag, attribute} per kept entry
};
static_assert(sizeof(CardLockMap) == 512, "lock map is one sector");

struct AreaMarkerSector {
    char tag[2];             // "KE"
    uint32_t areaSectors;    // card sectors - 0x40000
    uint8_t mark[2];         // AA 55, in this order
    uint8_t zero[504];
};
static_assert(sizeof(AreaMarkerSector) == 512, "area marker is one sector");

struct SettingsSector {
    char passwordDigest[32]; // lower-case hex MD5, or zeros for none
    uint32_t zero32;
    uint16_t zero36;
    uint8_t zero38;
    uint8_t tvSystem;        // 39: 1 PAL, 0 NTSC
    uint8_t timeZoneValid;   // 40: 'U'
    int8_t timeZone;         // 41: whole hours, -12..12
    uint8_t resolution;      // 42: 1 720P, 0 VGA
    uint8_t frameRate;       // 43: 1 30 fps, 0 15 fps
    uint8_t microphone;      // 44: 1 off, 0 on
    uint8_t gsensor[3];      // 45..47: 1..20
    uint8_t settingsValid;   // 48: 'U'
    uint8_t rest[463];
};
static_assert(sizeof(SettingsSector) == 512, "settings sector is one sector");

struct FirmwareSlotHeader {
    uint32_t wordSum;
    uint32_t length;
    uint8_t zero[504];
};
static_assert(sizeof(FirmwareSlotHeader) == 512, "firmware header is one sector");

struct SideDataOffsetTable {
    uint32_t iqOffset;
    uint32_t gsensorOffset;
    uint32_t gpsOffset;
    uint8_t unread12[4];
    uint16_t ownerCode;      // slot offset 338
    uint8_t rest[14];
};
static_assert(sizeof(SideDataOffsetTable) == 32, "offset table is 32 bytes");

struct GpsLogIndexEntry {
    uint32_t offset;
    uint32_t length;
};
static_assert(sizeof(GpsLogIndexEntry) == 8, "GPS log index entry is 8 bytes");

#pragma pack(pop)

using platform::Le16;
using platform::Le32;
using platform::PutLe16;
using platform::PutLe32;
inline bool HasBootSignature(const uint8_t* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

// File-system type of a boot sector: '1' FAT12/FAT16 (type at 54), '3' FAT32
// (type at 82; the recording area also "KEFS " and "KEFAT"), '0' unknown.
char FirstAreaType(const uint8_t* sector);
char RecordingAreaType(const uint8_t* sector);
// The first area's label begins with "KEFS" (byte 43 for '1', 71 for '3').
bool HasKefsLabel(const uint8_t* sector, char type);

// Root-directory offset from kVbrStartAddr read from the recording area's
// boot sector; 0 when the sector does not allow one.
uint32_t RootDirOffset(const uint8_t* vbr);

inline uint64_t ClusterAddress(uint64_t root, uint32_t cluster) {
    return root + uint64_t(cluster - 2) * kClusterBytes;
}
inline uint64_t SlotAddress(uint64_t root, uint32_t slot) {
    return root + (1 + uint64_t(kClustersPerSlot) * (slot - 1)) * kClusterBytes;
}
inline uint32_t SlotFirstCluster(uint32_t slot) { return 3 + kClustersPerSlot * (slot - 1); }

// Heads and sectors per track for a sector count; false above the table.
bool GeometryFor(uint64_t sectors, uint32_t& heads, uint32_t& sectorsPerTrack);

// Values of a new recording area for a card of the given sector count.
struct AreaLayout {
    uint32_t heads = 0, sectorsPerTrack = 0, cylinders = 0;
    uint32_t totalSectors = 0;    // of the area
    uint32_t sectorsPerFat = 0;
    uint32_t reservedSectors = 0;
    uint32_t rootSector = 0;      // from kVbrStartAddr
    uint32_t clusters = 0;
    uint32_t slotsComputed = 0;   // whole 128 MiB units of the data area
    uint32_t slotCount = 0;          // what fits the root directory
};
bool ComputeAreaLayout(uint64_t cardSectors, AreaLayout& out);

// The recording slots whose entries fit the directory in front of the lock
// map: more would overwrite the lock map and the settings sector.
constexpr uint32_t kMaxSlots = kLockMapOffset / sizeof(DirFileEntry);  // 256

// The 96-sector first-area template (FAT16, "KEFSFATDISK", volume "DR_DISK")
// with its total-sectors field left 0 for the writer to fill.
std::vector<uint8_t> FirstAreaTemplate();

}  // namespace card

