#include "sdk/AVICtx/card/CDiskSystem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "sdk/AVICtx/card/CardLayout.h"
#include "sdk/Md5/Cmd5Capi.h"
#include "platform/textconv.h"
#include "platform/kit.h"
#include "platform/langstring.h"
#include "platform/trace.h"

using namespace card;

namespace {

bool DigestMatches(const uint8_t* stored, const std::u16string& digest) {
    if (!Cmd5Capi::IsDigestText(digest)) return false;
    for (size_t i = 0; i < 32; ++i)
        if (stored[i] != uint8_t(digest[i])) return false;
    return true;
}

}  // namespace

CDiskSystem::~CDiskSystem() { CloseDevice(); }

bool CDiskSystem::ReadAt(void* buffer, uint32_t n, uint64_t address) {
    return SeekDevice(int64_t(address), kMoveBegin) && DevicePosition() == int64_t(address) && ReadDevice(buffer, n);
}

bool CDiskSystem::WriteAt(const void* buffer, uint32_t n, uint64_t address) {
    // Addresses are always whole sectors here: a rounded seek would write
    // in front of the intended bytes.
    if (address % kSectorBytes || n % kSectorBytes) return false;
    if (address + n > m_cardSectors * kSectorBytes) return false;
    return SeekDevice(int64_t(address), kMoveBegin) && DevicePosition() == int64_t(address) && WriteDevice(buffer, n);
}

int32_t CDiskSystem::GetCardGeometry(const std::u16string& drive, bool sizeCheck, bool dismount, bool direct) {
    CloseDevice();
    m_drive = platform::DriveInfo();
    int rc = platform::ResolveDrive(drive, m_drive);
    if (rc != 0 || m_drive.diskBytes == 0 || m_drive.physicalNumber < 0) return -1;
    char line[64];
    std::snprintf(line, sizeof line, "%d %d\n", m_drive.physicalNumber, m_drive.partitionNumber);
    platform::PrintStdout(line);
    m_cardSectors = m_drive.diskBytes / kSectorBytes;
    if (sizeCheck && m_cardSectors <= kMinCardSectors) return -8;
    if (dismount) {
        int u = platform::UnmountDrive(m_drive);
        if (u != 0) {
            platform::Trace("CDiskSystem - dismount failed error=%x\n", unsigned(u));
            return -1;
        }
    }
    int o = m_device.Open(m_drive.diskPath, true, direct, dismount);
    m_lastError = o;
    m_position = 0;
    if (o != 0) return (o == EACCES || o == EPERM) ? -13 : -1;
    return 0;
}

uint32_t CDiskSystem::LocateRecordingArea(uint64_t cardSectors, bool layout) {
    m_area = RecordingArea{};
    uint8_t vbr[512];
    if (!ReadAt(vbr, 512, kVbrStartAddr)) {
        CloseDevice();
        return 0;
    }
    if (!HasBootSignature(vbr) || card::RecordingAreaType(vbr) == '0') return 0;
    const char type = card::RecordingAreaType(vbr);
    if (Le16(vbr + 11) != kSectorBytes) return 0;
    const uint32_t spc = vbr[13];
    const uint32_t reserved = Le16(vbr + 14);
    const uint32_t fats = vbr[16];
    const uint32_t rootEntries = Le16(vbr + 17);
    const uint32_t perFat = type == '1' ? Le16(vbr + 22) : Le32(vbr + 36);
    if (type != '1' && perFat > kMaxSectorsPerFat) return 0;
    if (spc == 0 || fats == 0 || perFat == 0) return 0;
    const uint64_t rootSector = uint64_t(reserved) + uint64_t(fats) * perFat;
    const uint64_t rootDirSectors = (uint64_t(rootEntries) * 32 + 511) / 512;
    if (rootSector + rootDirSectors < 2ull * spc) return 0;
    // The directory cluster (with lock map and settings) must lie on the card.
    if (kVbrStartAddr + rootSector * 512 + kClusterBytes > cardSectors * 512) return 0;
    // Every address here assumes the camera's layout: 32 KiB clusters with
    // cluster 2 (directory, lock map, settings) at the root, on the cluster
    // grid, and a FAT that covers the area. A boot sector that says
    // otherwise is damaged, and writing by it would hit recordings.
    if (spc != kSectorsPerCluster || (type == '1' && rootEntries != 0)) return 0;
    if (rootSector % kSectorsPerCluster) return 0;
    const uint64_t areaTotal = type == '1' && Le16(vbr + 19) ? Le16(vbr + 19) : Le32(vbr + 32);
    if (areaTotal) {
        if (kVbrStartSector + areaTotal > cardSectors || areaTotal <= rootSector) return 0;
        const uint64_t entries = uint64_t(perFat) * (type == '1' ? 256 : 128);
        if (entries < (areaTotal - rootSector) / kSectorsPerCluster + 2) return 0;
    }
    m_rootSector = uint32_t(rootSector);
    m_area = RecordingArea{true, type, fats, reserved, perFat, Le32(vbr + 32), rootSector};
    // A layout that could not be written is no area to record into.
    if (layout && !LayOutRecordingSlots(cardSectors)) return 0;
    return uint32_t(rootSector * 512);
}

bool CDiskSystem::LayOutRecordingSlots(uint64_t cardSectors) {
    if (!m_area.found) return false;
    if (!CountRecordingSlots(cardSectors)) return false;
    const uint64_t R = kVbrStartAddr + m_area.rootSector * 512;
    return WriteSlotDirectory(R) && WriteAreaMarker(cardSectors, R) && WriteSlotChains();
}

bool CDiskSystem::CountRecordingSlots(uint64_t cardSectors) {
    // Laying out the slots needs the area as the card tools make it.
    const RecordingArea& a = m_area;
    if (a.type != '3' || a.fats != 1) return false;
    if (a.totalSectors == 0 || kVbrStartSector + a.totalSectors > cardSectors || a.totalSectors <= a.rootSector)
        return false;
    uint64_t clusters = (a.totalSectors - a.rootSector) / 64;
    uint64_t slots = (clusters * 64 / 2) / 131072;
    // The directory holds 256 entries in front of the lock map; the FAT
    // must hold every slot's chain.
    if (slots > kMaxSlots) slots = kMaxSlots;
    while (slots > 0 && uint64_t(3 + 4096 * slots) * 4 > uint64_t(a.sectorsPerFat) * 512) --slots;
    m_slots = uint32_t(slots);
    return true;
}

bool CDiskSystem::WriteSlotDirectory(uint64_t rootAddress) {
    // One entry per slot, in whole sectors.
    const uint32_t dirBytes = ((m_slots * 32 + 511) / 512) * 512;
    if (dirBytes == 0) return true;
    std::vector<uint8_t> dir(dirBytes, 0);
    for (uint32_t n = 1; n <= m_slots; ++n) {
        DirFileEntry e;
        std::memset(&e, 0, sizeof e);
        char name[16];
        std::snprintf(name, sizeof name, "PICT%04u", n);
        std::memcpy(e.name, name, 8);
        std::memcpy(e.ext, "AVI", 3);
        e.attribute = kAttrArchive;
        uint32_t c = SlotFirstCluster(n);
        e.clusterHigh = uint16_t(c >> 16);
        e.clusterLow = uint16_t(c & 0xFFFF);
        e.size = uint32_t(kSlotBytes);
        std::memcpy(dir.data() + 32 * (n - 1), &e, sizeof e);
    }
    return WriteAt(dir.data(), dirBytes, rootAddress);
}

bool CDiskSystem::WriteAreaMarker(uint64_t cardSectors, uint64_t rootAddress) {
    AreaMarkerSector marker;
    std::memset(&marker, 0, sizeof marker);
    marker.tag[0] = 'K';
    marker.tag[1] = 'E';
    marker.areaSectors = uint32_t(cardSectors - kVbrStartSector);
    marker.mark[0] = 0xAA;
    marker.mark[1] = 0x55;
    return WriteAt(&marker, sizeof marker, rootAddress + kAreaMarkerOffset);
}

bool CDiskSystem::WriteSlotChains() {
    // Each slot is one linear chain of clusters; the FAT is read back once
    // written, as the camera's tools do.
    const uint32_t fatBytes = m_slots * 16 * 1024 + 512;
    const uint64_t fatAt = kVbrStartAddr + uint64_t(m_area.reservedSectors) * 512;
    std::vector<uint8_t> fat(fatBytes);
    if (!ReadAt(fat.data(), fatBytes, fatAt)) return false;
    for (uint32_t n = 1; n <= m_slots; ++n) {
        uint32_t first = SlotFirstCluster(n);
        for (uint32_t c = first; c < first + kClustersPerSlot - 1; ++c) PutLe32(&fat[size_t(c) * 4], c + 1);
        PutLe32(&fat[size_t(first + kClustersPerSlot - 1) * 4], 0x0FFFFFFF);
    }
    return WriteAt(fat.data(), fatBytes, fatAt) && ReadAt(fat.data(), fatBytes, fatAt);
}

int32_t CDiskSystem::ReadSettings(uint8_t sector[512], uint64_t& address) {
    uint32_t root = LocateRecordingArea(m_cardSectors);
    if (root == 0) return -1;
    address = kVbrStartAddr + root + kSettingsOffset;
    if (!ReadAt(sector, 512, address)) return -1;
    return 0;
}

int32_t CDiskSystem::WriteDeviceSettings(const std::u16string& drive, int resolution, int frameRate, int tv, int mic,
                                         int x, int y, int z) {
    CloseOnExit closer{*this};
    if (GetCardGeometry(drive, true, true) != 0) return -1;
    uint8_t s[512];
    uint64_t at = 0;
    if (ReadSettings(s, at) != 0) return -1;
    s[42] = resolution == 0 ? 1 : 0;
    s[43] = frameRate == 0 ? 1 : 0;
    s[39] = tv != 0 ? 1 : 0;
    s[44] = mic != 0 ? 1 : 0;
    s[45] = uint8_t(x);
    s[46] = uint8_t(y);
    s[47] = uint8_t(z);
    std::memset(s + 32, 0, 7);
    s[48] = 'U';
    if (!WriteAt(s, 512, at)) return -1;
    return 0;
}

int32_t CDiskSystem::SetTimeZone(const std::u16string& drive, int hours) {
    CloseOnExit closer{*this};
    if (GetCardGeometry(drive, true, true) != 0) return -1;
    uint8_t s[512];
    uint64_t at = 0;
    if (ReadSettings(s, at) != 0) return -1;
    const uint8_t value = uint8_t(int8_t(hours));
    if (s[40] != 'U' || s[41] != value) {
        s[40] = 'U';
        s[41] = value;
        if (!WriteAt(s, 512, at)) return -1;
    }
    return value;
}

int CDiskSystem::GetTimeZoneHours() {
    std::time_t now = std::time(nullptr);
    std::tm local;
    if (!localtime_r(&now, &local)) return 0;
    long diff = long(timegm(&local) - now);
    int hours = int(diff / 3600);  // truncated toward zero
    if (hours > 12) hours = 12;
    if (hours < -12) hours = -12;
    return hours;
}

int32_t CDiskSystem::WriteFirmware(const std::u16string& drive, const uint8_t* image, uint32_t length,
                                   uint32_t wordSum, uint32_t partialSum, uint32_t targetMiB) {
    {
        CloseOnExit closer{*this};
        int32_t g = GetCardGeometry(drive, true, true);
        if (g != 0) return -1;
        if (!image || length == 0) return -5;
        bool boot = length >= 6 && std::memcmp(image, "KEBOOT", 6) == 0;
        bool summed = length >= 4096 && Le32(image + 4092) == partialSum;
        if (!boot && !summed) return -5;
        uint64_t slot = kFirmwareSlotB;
        if (length > 0xA81F8 + 3 && Le32(image + 0xA81F8) != 0) slot = kFirmwareSlotA;
        if (targetMiB != 0) slot = uint64_t(targetMiB) * 0x100000;
        // The image must fit its slot: slot A ends where slot B begins, slot
        // B where the recording area begins.
        if (slot < kFirmwareSlotA || slot >= kVbrStartAddr) return -5;
        const uint64_t limit = slot < kFirmwareSlotB ? kFirmwareSlotB : kVbrStartAddr;
        const uint64_t blocks = (uint64_t(length) + 512 + kFirmwareBlockBytes - 1) / kFirmwareBlockBytes;
        if (slot + 512 + blocks * kFirmwareBlockBytes > limit) return -5;

        uint8_t s0[512];
        if (!ReadAt(s0, 512, 0)) return -1;
        if (!HasBootSignature(s0)) return -7;
        if (Le32(s0 + 32) == 0 && !ReadAt(s0, 512, 512)) return -1;
        char type = card::FirstAreaType(s0);
        if (!HasKefsLabel(s0, type == '0' ? '1' : type)) return -7;

        std::vector<uint8_t> header(512, 0);
        PutLe32(header.data(), wordSum);
        PutLe32(header.data() + 4, length);
        if (!WriteAt(header.data(), 512, slot)) return -1;
        std::vector<uint8_t> block(kFirmwareBlockBytes);
        for (uint64_t b = 0; b < blocks; ++b) {
            uint64_t from = b * kFirmwareBlockBytes;
            std::fill(block.begin(), block.end(), 0);
            if (from < length) std::memcpy(block.data(), image + from, size_t(std::min<uint64_t>(kFirmwareBlockBytes, length - from)));
            if (!WriteAt(block.data(), kFirmwareBlockBytes, slot + 512 + from)) return -1;
        }
    }
    SetTimeZone(drive, GetTimeZoneHours());
    return 0;
}

int32_t CDiskSystem::CheckDevicePassword(const std::u16string& drive, const std::u16string& password) {
    CloseOnExit closer{*this};
    int32_t g = GetCardGeometry(drive, true, false);
    if (g != 0) return g;
    uint8_t s[512];
    uint64_t at = 0;
    // A card whose recording area cannot be found proves nothing: refuse
    // rather than read zeros somewhere and accept any password.
    if (ReadSettings(s, at) != 0) return -1;
    bool zero = true;
    for (int i = 0; i < 32; ++i) zero &= s[i] == 0;
    if (zero) return 0;
    Cmd5Capi md5;
    if (DigestMatches(s, md5.DigestString(password))) return 0;
    // The raw form stands on cards of earlier tools; it is read, never written.
    if (DigestMatches(s, md5.DigestRaw(password))) return 0;
    return -4;
}

int32_t CDiskSystem::ChangeDevicePassword(const std::u16string& drive, const std::u16string& oldPassword,
                                          const std::u16string& newPassword) {
    CloseOnExit closer{*this};
    int32_t g = GetCardGeometry(drive, true, true);
    if (g == -13) return -13;
    if (g != 0) return -1;
    uint8_t s[512];
    uint64_t at = 0;
    if (ReadSettings(s, at) != 0) return -3;
    bool zero = true;
    for (int i = 0; i < 32; ++i) zero &= s[i] == 0;
    Cmd5Capi md5;
    if (!zero && !DigestMatches(s, md5.DigestString(oldPassword)) && !DigestMatches(s, md5.DigestRaw(oldPassword)))
        return -2;
    if (newPassword.empty()) {
        std::memset(s, 0, 32);
    } else {
        std::u16string d = md5.DigestString(newPassword);
        // A failed digest is never written as one.
        if (!md5.Succeeded() || !Cmd5Capi::IsDigestText(d)) return -12;
        for (int i = 0; i < 32; ++i) s[i] = uint8_t(d[size_t(i)]);
    }
    if (!WriteAt(s, 512, at)) return -12;
    return 0;
}

namespace {

// Where and how a format lays out its FAT32 file system.
struct FormatPlan {
    bool wholeCard = false;  // type 1: the whole card from sector 0
    uint64_t base = 0;       // first sector of the file system
    uint32_t heads = 0, sectorsPerTrack = 0;
    uint64_t cylinders = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t fats = 0;
    uint32_t reservedSectors = 0;
    uint32_t sectorsPerFat = 0;
    uint64_t totalSectors = 0;
};

// The sizes of a format of the given type; false when the card is too small
// or too large for it.
bool PlanFormat(uint64_t cardSectors, int type, FormatPlan& p) {
    p.wholeCard = type == 1;
    p.base = p.wholeCard ? 0 : kVbrStartSector;
    if (cardSectors <= p.base) return false;
    const uint64_t sectors = cardSectors - p.base;
    if (!GeometryFor(sectors, p.heads, p.sectorsPerTrack)) return false;
    p.sectorsPerCluster = p.wholeCard ? 8 : kSectorsPerCluster;
    p.fats = p.wholeCard ? 2 : 1;
    p.cylinders = sectors / p.heads / p.sectorsPerTrack;
    p.totalSectors = p.cylinders * p.heads * p.sectorsPerTrack;
    if (p.totalSectors == 0 || p.totalSectors > 0xFFFFFFFFu) return false;
    if (p.wholeCard) {
        // One 4-byte entry per 8-sector cluster, with room for the two
        // reserved entries; 32 reserved sectors as usual for FAT32.
        p.sectorsPerFat = uint32_t(((p.totalSectors / p.sectorsPerCluster + 2) * 4 + 511) / 512);
        p.reservedSectors = 32;
        return true;
    }
    card::AreaLayout l;
    if (!ComputeAreaLayout(cardSectors, l)) return false;
    p.sectorsPerFat = l.sectorsPerFat;
    p.reservedSectors = l.reservedSectors;
    p.totalSectors = l.totalSectors;
    return true;
}

// The boot sector without its cluster size and signature, which no file
// system accepts yet.
Fat32BootSector UnfinishedBootSector(const FormatPlan& p) {
    Fat32BootSector bs;
    std::memset(&bs, 0, sizeof bs);
    bs.bpb.jump[0] = 0xE9;
    bs.bpb.bytesPerSector = 512;
    bs.bpb.sectorsPerCluster = 0;  // set last, when everything else stands
    bs.bpb.reservedSectors = uint16_t(p.reservedSectors);
    bs.bpb.fatCount = uint8_t(p.fats);
    bs.bpb.media = 0xF8;
    bs.bpb.sectorsPerTrack = uint16_t(p.sectorsPerTrack);
    bs.bpb.heads = uint16_t(p.heads);
    bs.bpb.totalSectors32 = uint32_t(p.totalSectors);
    bs.sectorsPerFat32 = p.sectorsPerFat;
    bs.rootCluster = 2;
    bs.fsInfoSector = 1;
    bs.backupBootSector = 6;
    bs.bootSignature = 0x29;
    bs.serial = 0x12345678;
    // The camera's area label ends in zero bytes; a plain FAT32 card gets
    // the space-padded label that PC tools accept.
    std::memcpy(bs.label, p.wholeCard ? "NO NAME    " : "NO NAME\0\0\0\0", 11);
    std::memcpy(bs.fsType, p.wholeCard ? "FAT32   " : "KEFS    ", 8);
    if (p.wholeCard) {
        bs.bpb.jump[0] = 0xEB;
        bs.bpb.jump[1] = 0x58;
        bs.bpb.jump[2] = 0x90;
        std::memcpy(bs.bpb.oem, "MSWIN4.1", 8);
        bs.driveNumber = 0x80;
    }
    return bs;
}

Fat32BootSector FinishedBootSector(const FormatPlan& p, const Fat32BootSector& unfinished) {
    Fat32BootSector full = unfinished;
    full.bpb.sectorsPerCluster = uint8_t(p.sectorsPerCluster);
    full.signature[0] = 0x55;
    full.signature[1] = 0xAA;
    return full;
}

FsInfoSector EmptyFsInfo() {
    FsInfoSector fsi;
    std::memset(&fsi, 0, sizeof fsi);
    std::memcpy(fsi.leadSignature, "RRaA", 4);
    std::memcpy(fsi.structSignature, "rrAa", 4);
    fsi.freeClusters = 0xFFFFFFFF;
    fsi.nextFree = 2;
    fsi.signature[0] = 0x55;
    fsi.signature[1] = 0xAA;
    return fsi;
}

}  // namespace

bool CDiskSystem::FormatRecordingArea(uint64_t cardSectors, int type, ProgressFn progress, void* owner) {
    FormatPlan p;
    if (!PlanFormat(cardSectors, type, p)) return false;
    m_heads = uint8_t(p.heads);
    m_sectorsPerTrack = uint8_t(p.sectorsPerTrack);
    m_cylinders = uint16_t(p.cylinders > 0xFFFF ? 0xFFFF : p.cylinders);
    const Fat32BootSector unfinished = UnfinishedBootSector(p);
    const Fat32BootSector full = FinishedBootSector(p, unfinished);
    const FsInfoSector fsi = EmptyFsInfo();
    const uint64_t B = p.base * 512;
    // The boot sector is made whole last: a format cut short leaves a file
    // system that nothing mounts.
    if (!WriteFormatReservedArea(B, p.reservedSectors, unfinished, full, fsi)) return false;
    const uint64_t fatSectors = uint64_t(p.sectorsPerFat) * p.fats;
    if (!WriteEmptyFats(B + uint64_t(p.reservedSectors) * 512, p.sectorsPerFat, p.fats,
                        p.wholeCard ? progress : nullptr, owner))
        return false;
    std::vector<uint8_t> root(size_t(p.sectorsPerCluster) * 512, 0);
    if (!WriteAt(root.data(), uint32_t(root.size()), B + (uint64_t(p.reservedSectors) + fatSectors) * 512)) return false;
    if (!WriteAt(&full, 512, B)) return false;
    if (p.wholeCard && progress) progress(owner, 100);
    return true;
}

bool CDiskSystem::WriteFormatReservedArea(uint64_t address, uint32_t reservedSectors, const Fat32BootSector& unfinished,
                                          const Fat32BootSector& full, const FsInfoSector& fsi) {
    // Reserved area first, with a boot sector that no file system accepts
    // yet (no cluster size, no signature); the copies at 6 and 7 are whole.
    std::vector<uint8_t> res(size_t(reservedSectors) * 512, 0);
    std::memcpy(res.data(), &unfinished, 512);
    std::memcpy(res.data() + 512, &fsi, 512);
    if (reservedSectors > 7) {
        std::memcpy(res.data() + 6 * 512, &full, 512);
        std::memcpy(res.data() + 7 * 512, &fsi, 512);
    }
    return WriteAt(res.data(), uint32_t(res.size()), address);
}

bool CDiskSystem::WriteEmptyFats(uint64_t address, uint32_t sectorsPerFat, uint32_t fats, ProgressFn progress,
                                 void* owner) {
    // Each FAT starts with the media entry and two end-of-chain entries (the
    // reserved cluster 1 and the empty root at cluster 2); the rest is zero.
    std::vector<uint8_t> chunk(64 * 512, 0);
    const uint64_t fatSectors = uint64_t(sectorsPerFat) * fats;
    for (uint64_t s = 0; s < fatSectors; s += 64) {
        std::fill(chunk.begin(), chunk.end(), 0);
        const uint32_t n = uint32_t(std::min<uint64_t>(64, fatSectors - s));
        for (uint32_t f = 0; f < fats; ++f) {
            const uint64_t first = uint64_t(f) * sectorsPerFat;
            if (s <= first && first < s + n) {
                uint8_t* q = chunk.data() + (first - s) * 512;
                PutLe32(q, 0x0FFFFFF8);
                PutLe32(q + 4, 0x0FFFFFFF);
                PutLe32(q + 8, 0x0FFFFFFF);
            }
        }
        if (!WriteAt(chunk.data(), n * 512, address + s * 512)) return false;
        if (progress) progress(owner, int((s + n) * 100 / fatSectors));
    }
    return true;
}

bool CDiskSystem::FormatCard(const std::u16string& drive, const uint8_t* firstArea, uint32_t size, ProgressFn progress,
                             void* owner) {
    CloseOnExit closer{*this};
    if (!firstArea || size < 512 || size % 512 || size > kFirstAreaBytes) return false;
    // The program does not live on the card here: there is nothing to carry
    // over, only the progress step it took.
    if (progress) progress(owner, 5);
    if (GetCardGeometry(drive, true, true) != 0) return false;
    std::vector<uint8_t> first(firstArea, firstArea + size);
    PutLe32(first.data() + 32, uint32_t(m_cardSectors > 0xFFFFFFFFu ? 0xFFFFFFFFu : m_cardSectors));
    if (!WriteAt(first.data(), size, 0)) return false;
    if (!FormatRecordingArea(m_cardSectors, 2, nullptr, nullptr)) return false;
    uint32_t root = LocateRecordingArea(m_cardSectors, true);
    if (root == 0) return false;
    const uint64_t R = kVbrStartAddr + root;
    DirFileEntry dir[kRootEntries];
    if (!ReadAt(dir, sizeof dir, R)) return false;
    std::vector<uint8_t> zero(512, 0);
    int pct = 5;
    for (uint32_t i = 0; i < kRootEntries && i < m_slots; ++i) {
        const DirFileEntry& e = dir[i];
        if (e.name[0] == 0) break;
        if (e.name[0] == 'D' || uint8_t(e.name[0]) == 0xE5 || e.name[0] != 'P') continue;
        uint32_t c = e.FirstCluster();
        if (c < 3) continue;
        uint64_t at = ClusterAddress(R, c);
        if (!WriteAt(zero.data(), 512, at)) return false;
        if (progress && m_slots) progress(owner, pct + int((i + 1) * 93 / m_slots));
    }
    uint8_t s[512] = {};
    s[40] = 'U';
    s[41] = uint8_t(int8_t(GetTimeZoneHours()));
    if (!WriteAt(s, 512, R + kSettingsOffset)) return false;
    std::vector<uint8_t> ff(512, 0xFF);
    if (!WriteAt(ff.data(), 512, kFirmwareSlotA) || !WriteAt(ff.data(), 512, kFirmwareSlotB)) return false;
    m_device.Flush();
    if (progress) progress(owner, 100);
    CloseDevice();
    platform::EjectDrive(m_drive);
    return true;
}

int CDiskSystem::RemoveFormat(const std::u16string& drive, ProgressFn progress, void* owner) {
    CloseOnExit closer{*this};
    if (GetCardGeometry(drive, false, true) != 0) return 0;
    if (!FormatRecordingArea(m_cardSectors, 1, progress, owner)) return 0;
    if (progress) progress(owner, 100);
    return 1;
}
