/*
 * Opens a camera card, checks its boot sectors, keeps its file entries in memory and hands out
 * file handles limited to one entry's byte range. Init drives the loading steps in a fixed order,
 * because each relies on buffers or fields set by the one before. m_physicalId doubles as the
 * state flag, with -1 meaning no card, and is shared with the watcher thread started by Init. The
 * list of open files is guarded by m_filesLock, so that CloseDisk can close handles that callers
 * still hold.
 */
#include "sdk/AVICtx/card/QDiskSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/drive.h"
#include "platform/textconv.h"
#include "platform/kit.h"
#include "platform/trace.h"

using namespace card;

namespace {

// Entry names are 8-bit text of the camera: Windows-1252 maps its ASCII
// names unchanged; the rest is taken byte for byte into Latin-1 range.
std::u16string EntryName8(const DirFileEntry& e) {
    std::u16string s;
    // The cast through uint8_t stops a negative char from being sign-extended to 0xFFxx.
    for (int i = 0; i < 8; ++i) s += char16_t(uint8_t(e.name[i]));
    return s;
}

// The 8-character base of a card file name: the part before the dot,
// padded with spaces like the directory entry.
std::u16string Base8(const std::u16string& name) {
    // Without a dot, find returns npos and the minimum makes it 8. "AB.AVI" becomes "AB" plus six
    // spaces, which then compares equal to the directory field.
    std::u16string s = name.substr(0, std::min<size_t>(name.find(u'.'), 8));
    if (s.size() > 8) s.resize(8);
    while (s.size() < 8) s += u' ';
    return s;
}

// Set on the watcher's thread: the change callback may close the card, and
// the watcher must not then wait for itself.
thread_local bool t_onWatcher = false;

// Holds the file-list lock for a scope, so that early returns release it too.
class FilesGuard {
public:
    explicit FilesGuard(GinMutex& m) : m_m(m) { m_m.Lock(); }
    ~FilesGuard() { m_m.Unlock(); }

private:
    GinMutex& m_m;
};

}  // namespace

QDiskSystem& QDiskSystem::Instance() {
    static QDiskSystem instance;
    return instance;
}

QDiskSystem::QDiskSystem() : m_filesLock("") {}

// CloseDisk returns early when no card is set and does not close m_device, so the watcher and the
// handle are each ended explicitly here.
QDiskSystem::~QDiskSystem() {
    CloseDisk();
    Stop();
    CloseDevice();
}

// The address must be a multiple of 512: SeekDevice rounds down, and the buffer would otherwise
// start with earlier bytes.
bool QDiskSystem::ReadCardAt(void* buffer, uint32_t n, uint64_t address) {
    return SeekDevice(int64_t(address), kMoveBegin) && ReadDevice(buffer, n);
}

// Mode 1 opens and loads the card; other modes record the drive and start the watcher without
// opening it. Negative results tell the failing step apart, with -8 reserved for missing
// permission. A card from an earlier call is closed first.
int32_t QDiskSystem::Init(const std::u16string& drive, int mode) {
    if (m_physicalId.load() != -1) CloseDisk();
    std::string driveText = platform::WideToUtf8(drive);
    platform::DriveInfo info;
    // Watching (mode 0) also takes a RAM disk that holds a play list.
    if (platform::ResolveDrive(drive, info, mode != 1) != 0 || info.diskBytes == 0 || info.physicalNumber < 0) {
        platform::Trace("QDiskSystem::Init() - Open drive %s failed \n", driveText.c_str());
        return -1;
    }
    m_drive = drive;
    m_diskPath = info.diskPath;
    m_partitionId = info.partitionNumber;
    m_cardSectors = int64_t(info.diskBytes / 512);
    platform::Trace("QDiskSystem::Init() - Open drive %s , Physical ID %d , Partition ID %d \n", driveText.c_str(),
                    info.physicalNumber, info.partitionNumber);
    if (mode != 1) {
        m_physicalId.store(info.physicalNumber);
        Start();
        return 0;
    }
    // CloseDisk leaves m_device open, and OpenDevice refuses a handle that is already open.
    CloseDevice();
    if (!OpenDevice(info.physicalNumber, kRawRead | kRawWrite)) {
        int err = m_lastError;
        platform::Trace("QDiskSystem::Init() - Open Physical ID %d failed \n", info.physicalNumber);
        if (err == EACCES || err == EPERM) {
            platform::Trace("QDiskSystem::Init() - no permission to read and write %s: needs root or the disk group\n",
                            info.diskPath.c_str());
            return -8;
        }
        return -2;
    }
    // Set before the checks because IsKEFSDisk fails while the id is -1; the failure branch below
    // puts it back.
    m_physicalId.store(info.physicalNumber);
    int32_t rc = 0;
    if (LoadMBR() != 0) {
        platform::Trace("QDiskSystem::Init() - Load MBR failed \n");
        rc = -3;
    } else if (LoadVBR() != 0) {
        platform::Trace("QDiskSystem::Init() - Load VBR failed \n");
        rc = -4;
    } else if (!IsKEFSDisk()) {
        platform::Trace("QDiskSystem::Init() - Not KE Disk Format \n");
        rc = -5;
    } else if (LoadFileEntry() != 0) {
        platform::Trace("QDiskSystem::Init() - Load file entry failed \n");
        rc = -6;
    }
    if (rc != 0) {
        CloseDevice();
        m_physicalId.store(-1);
        m_entries.clear();
        return rc;
    }
    // Started only after a complete load, so a rejected card has no watcher.
    Start();
    return 0;
}

int QDiskSystem::LoadMBR() {
    if (!m_device.IsOpen()) return -1;
    if (!ReadCardAt(m_sector0, 512, 0)) {
        platform::Trace("QDiskSystem::LoadMBR() - Read MBR data failed \n");
        CloseDevice();
        return -1;
    }
    if (!HasBootSignature(m_sector0)) {
        platform::Trace("QDiskSystem::LoadMBR() - Signature !=0xAA55 \n");
        return -1;
    }
    return 0;
}

// Fills m_firstBoot and m_areaBoot with their types, which IsKEFSDisk, GetRootDirAddress and
// OpenEntry use later. A failed read closes the device, while a content mismatch only returns -1
// and leaves the cleanup to Init.
int QDiskSystem::LoadVBR() {
    if (!m_device.IsOpen() || !HasBootSignature(m_sector0)) return -1;
    if (!ReadCardAt(m_firstBoot, 512, 0)) {
        platform::Trace("QDiskSystem::LoadVBR() - Read first partition failed 1\n");
        CloseDevice();
        return -1;
    }
    if (!HasBootSignature(m_firstBoot)) {
        platform::Trace("QDiskSystem::LoadVBR() - Signature != 0xAA55 \n");
        return -1;
    }
    // A zero 32-bit sector count at byte 32 means sector 0 does not describe the area, so sector 1
    // replaces it in the same buffer.
    if (Le32(m_firstBoot + 32) == 0 && !ReadCardAt(m_firstBoot, 512, 512)) {
        platform::Trace("QDiskSystem::LoadVBR() - Read First Partition Failed 2\n");
        CloseDevice();
        return -1;
    }
    m_firstType = card::FirstAreaType(m_firstBoot);
    if (m_firstType == '0') {
        platform::Trace("QDiskSystem::LoadVBR() - Unknown File System Type 1\n");
        return -1;
    }
    // Checked again because the buffer may now hold sector 1, which the first check did not see.
    if (!HasBootSignature(m_firstBoot)) {
        const char* which = m_firstType == '3' ? "1-3" : (std::memcmp(m_firstBoot + 54, "FAT12", 5) == 0 ? "1-1" : "1-2");
        platform::Trace("QDiskSystem::LoadVBR() - bs_fat_1.bs_fat1.Signature !=0xAA55 %s\n", which);
        return -1;
    }
    // The recording area is found at its fixed address, not through a partition table.
    if (!ReadCardAt(m_areaBoot, 512, kVbrStartAddr)) {
        platform::Trace("QDiskSystem::LoadVBR() - Read Second Partition Failed \n");
        CloseDevice();
        return -1;
    }
    m_areaType = card::RecordingAreaType(m_areaBoot);
    if (m_areaType == '0') {
        platform::Trace("QDiskSystem::LoadVBR() - Unknown File System Type 2\n");
        return -1;
    }
    if (!HasBootSignature(m_areaBoot)) {
        const char* which = m_areaType == '3' ? "2-3" : (std::memcmp(m_areaBoot + 54, "FAT12", 5) == 0 ? "2-1" : "2-2");
        platform::Trace("QDiskSystem::LoadVBR() - bs_fat_1.bs_fat1.Signature !=0xAA55 %s\n", which);
        return -1;
    }
    return 0;
}

bool QDiskSystem::IsKEFSDisk() {
    if (m_physicalId.load() == -1) return false;
    return HasKefsLabel(m_firstBoot, m_firstType);
}

uint32_t QDiskSystem::GetRootDirAddress() { return RootDirOffset(m_areaBoot); }

int QDiskSystem::LoadFileEntry() {
    m_entries.clear();
    uint32_t rootOffset = GetRootDirAddress();
    if (rootOffset == 0) {
        platform::Trace("QDiskSystem::LoadFileEntry() - Get VBR Size 0 \n");
        return -1;
    }
    m_rootAddress = int64_t(rootOffset) + int64_t(kVbrStartAddr);
    uint64_t cardBytes = uint64_t(m_cardSectors) * 512;
    DirFileEntry dir[kRootEntries];
    // The size check comes first, so a root offset that points past the card's end is never read.
    if (uint64_t(m_rootAddress) + kRootDirBytes > cardBytes || !ReadCardAt(dir, kRootDirBytes, uint64_t(m_rootAddress))) {
        platform::Trace("QDiskSystem::LoadFileEntry() - Read File Entry Failed \n");
        CloseDevice();
        return -1;
    }
    CardLockMap lock;
    if (!ReadCardAt(&lock, sizeof lock, uint64_t(m_rootAddress) + kLockMapOffset)) {
        platform::Trace("QDiskSystem::LoadFileEntry() - Read Lock Map Failed \n");
        // An unreadable lock map does not reject the card: zeros give each entry lock flag 0 and
        // attribute 0.
        std::memset(&lock, 0, sizeof lock);
    }
    for (const DirFileEntry& e : dir) {
        if (e.attribute & (kAttrDirectory | kAttrReservedHigh)) continue;
        // Entries without the archive bit, such as a plain volume label, are left out, so
        // positions in m_entries can differ from directory positions.
        if (!(e.attribute & kAttrArchive)) continue;
        m_entries.push_back(e);
    }
    // Lock pairs belong to kept entries, not directory positions: if the first directory entry is
    // a volume label, the second one takes pair 0. Changing the filter above would therefore shift
    // the lock state onto other files.
    for (size_t i = 0; i < m_entries.size(); ++i) {
        DirFileEntry& e = m_entries[i];
        e.SetLockFlag(lock.pair[i][0]);
        // This replaces the directory attribute, so the FAT bits tested above are gone from the
        // list afterwards. The running number fits a byte because at most 256 entries are read.
        e.attribute = lock.pair[i][1];
        e.reserved12[0] = uint8_t(i);
    }
    SeekDevice(0, kMoveBegin);
    return 0;
}

// Only the 8-character base counts: the extension is ignored, case matters, and the first matching
// entry wins.
int QDiskSystem::OpenFile(const std::u16string& name, QDiskFileIO* file, char mode) {
    if (!file || m_entries.empty()) return -1;
    const std::u16string want = Base8(name);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (EntryName8(m_entries[i]) == want) return OpenEntry(i, file, mode);
    }
    return -1;
}

// Validates the entry completely before touching the caller's file object, so a bad entry leaves
// an already open file as it was. On success the file has its own handle on the drive and is
// listed in m_files.
int QDiskSystem::OpenEntry(size_t index, QDiskFileIO* file, char mode) {
    if (index >= m_entries.size() || m_physicalId.load() == -1) return -1;
    const DirFileEntry& e = m_entries[index];
    // File addresses assume 32 KiB clusters with cluster 2 at the root: an
    // area laid out otherwise would put the file somewhere else entirely.
    if (m_areaBoot[13] != kSectorsPerCluster || (m_areaType == '1' && Le16(m_areaBoot + 17) != 0)) {
        platform::Trace("QDiskSystem::OpenFile() - unsupported cluster layout\n");
        return -1;
    }
    const uint32_t cluster = e.FirstCluster();
    const uint64_t cardBytes = uint64_t(m_cardSectors) * 512;
    // Cluster 2 holds the root directory, lock map and settings, and smaller numbers would wrap in
    // ClusterAddress.
    if (cluster < 3) {
        platform::Trace("QDiskSystem::OpenFile() - bad first cluster %u\n", cluster);
        return -1;
    }
    // Cluster 3 starts at root + 0x8000, and cluster 4099, the next slot, at root + 0x8008000.
    const uint64_t start = ClusterAddress(uint64_t(m_rootAddress), cluster);
    // Testing start first keeps the subtraction from wrapping, and comparing sizes this way avoids
    // an overflowing sum.
    if (start >= cardBytes || uint64_t(e.size) > cardBytes - start) {
        platform::Trace("QDiskSystem::OpenFile() - file beyond the card\n");
        return -1;
    }
    // A file object may still be listed by an earlier open; removing it first prevents a second
    // entry for the same object.
    if (file->m_owner) file->m_owner->CloseFile(file);
    file->m_owner = nullptr;
    if (file->IsOpen()) file->CloseDevice();
    if (!file->OpenDevice(m_physicalId.load(), kRawRead | kRawWrite)) {
        // A reader without write access to the device still reads.
        if (mode == 'w' || !file->OpenDevice(m_physicalId.load(), kRawRead)) return -1;
    }
    file->SetFileRange(int64_t(start), e.size);
    file->m_owner = this;
    FilesGuard g(m_filesLock);
    m_files.push_back({file, mode});
    return 0;
}

// Only takes the file off the list; the handle and m_owner are left to the caller. An unlisted
// file is no error.
int QDiskSystem::CloseFile(QDiskFileIO* file) {
    FilesGuard g(m_filesLock);
    m_files.erase(std::remove_if(m_files.begin(), m_files.end(), [&](const IO_LIST& f) { return f.file == file; }),
                  m_files.end());
    return 0;
}

size_t QDiskSystem::OpenFileCount() {
    FilesGuard g(m_filesLock);
    return m_files.size();
}

int QDiskSystem::CloseDisk() {
    if (m_physicalId.load() == -1) return 0;
    {
        // The inner scope releases the lock before Stop, so the watcher is not waited for while
        // its callback may need the same lock.
        FilesGuard g(m_filesLock);
        // Closed through the objects, so that they know their handle is gone
        // and a later call fails instead of reaching a reused descriptor.
        for (const IO_LIST& f : m_files) {
            f.file->CloseDevice();
            f.file->m_owner = nullptr;
        }
        m_files.clear();
    }
    // Cleared before Stop, so a watcher that is still looping finds no card and probes nothing.
    m_physicalId.store(-1);
    if (!t_onWatcher) Stop();
    return 0;
}

// Searches the entries for the first file that starts with "GPSL", then turns its index into a
// list of days sorted by time. The result is empty when no such file opens or no slot passes the
// checks.
std::vector<GPSLOG_LIST> QDiskSystem::GetGPSLogDates() {
    std::vector<GPSLOG_LIST> out;
    std::vector<uint8_t> head(kGpsLogIndexBytes);
    QDiskFileIO log;
    bool found = false;
    for (size_t i = 0; i < m_entries.size() && !found; ++i) {
        if (OpenEntry(i, &log, 'r') != 0) continue;
        if (log.Read(head.data(), kGpsLogIndexBytes) == kGpsLogIndexBytes && std::memcmp(head.data(), "GPSL", 4) == 0) {
            found = true;
        } else {
            log.Close();
        }
    }
    if (!found) return out;
    const uint64_t fileSize = log.FileSize();
    for (uint32_t i = 0; i < kGpsLogIndexSlots; ++i) {
        // The 16380 slots of 8 bytes after the 32-byte head end exactly at 0x20000, so the last
        // one still lies inside the buffer.
        const uint8_t* slot = head.data() + kGpsLogIndexStart + 8 * i;
        uint64_t offset = Le32(slot);
        uint64_t length = Le32(slot + 4);
        if (length == 0) continue;
        // Index offsets count from the end of the index: offset 0 is file byte 0x20000. The 64-bit
        // sum cannot wrap.
        uint64_t at = offset + kGpsLogIndexBytes;
        // The day's records must lie inside the log file.
        if (length < 32 || at > fileSize || length > fileSize - at) continue;
        uint8_t rec[32];
        if (log.Seek(int64_t(at), 0) != int64_t(at) || log.Read(rec, 32) != 32) continue;
        if (rec[2] != 'A') continue;
        GPSLOG_LIST day;
        // The time sits unaligned at byte 23, hence the copy. Only 9 bytes of the record remain
        // there, so day.time must not grow beyond that.
        std::memcpy(&day.time, rec + 23, sizeof day.time);
        // Stored from the start of the file, with the index size already added.
        day.offset = uint32_t(at);
        day.length = uint32_t(length);
        out.push_back(day);
    }
    log.Close();
    auto key = [](const GPSLOG_LIST& d) {
        return std::make_tuple(d.time.year, d.time.month, d.time.day, d.time.hour, d.time.minute, d.time.second);
    };
    // The stable sort keeps days with equal times in index order.
    std::stable_sort(out.begin(), out.end(), [&](const GPSLOG_LIST& a, const GPSLOG_LIST& b) { return key(a) < key(b); });
    return out;
}

// Rewrites one pair of the lock map. The running number is the position in m_entries, which
// LoadFileEntry also used as the pair's index.
int QDiskSystem::SetLockPair(uint32_t runningNumber, uint8_t lockFlag, uint8_t attribute) {
    if (m_physicalId.load() == -1 || !m_device.IsOpen()) return -1;
    if (runningNumber >= m_entries.size() || runningNumber >= kRootEntries) return -1;
    const uint32_t root = GetRootDirAddress();
    // The root is derived again and must match the address the entries were loaded from; otherwise
    // the write could hit an unrelated sector.
    if (root == 0 || int64_t(root) + int64_t(kVbrStartAddr) != m_rootAddress) return -1;
    const uint64_t at = uint64_t(m_rootAddress) + kLockMapOffset;
    if (at + sizeof(CardLockMap) > uint64_t(m_cardSectors) * 512) return -1;
    CardLockMap lock;
    // The whole sector is read first, so the other 255 pairs go back unchanged.
    if (!ReadCardAt(&lock, sizeof lock, at)) return -1;
    lock.pair[runningNumber][0] = lockFlag;
    lock.pair[runningNumber][1] = attribute;
    if (!SeekDevice(int64_t(at), kMoveBegin) || !WriteDevice(&lock, sizeof lock)) return -1;
    // The list changes only after the write succeeded, so a failure leaves it as it was.
    m_entries[runningNumber].SetLockFlag(lockFlag);
    m_entries[runningNumber].attribute = attribute;
    SeekDevice(0, kMoveBegin);
    return 0;
}

bool QDiskSystem::CheckKE640Format(uint16_t modelNumber) {
    uint8_t vbr[512];
    if (!m_device.IsOpen() || !ReadCardAt(vbr, sizeof vbr, kVbrStartAddr)) {
        platform::Trace("QDiskSystem::CheckKE640Format() - Read VBR_START_ADDR failed\n");
        CloseDevice();
        return false;
    }
    SeekDevice(0, kMoveBegin);
    // Bytes 88 and 89 are the last two of the 8-byte type field at 82; the type checks compare
    // only its first five, so a number here does not disturb them.
    return Le16(vbr + 88) == modelNumber;
}

void QDiskSystem::Run() {
    t_onWatcher = true;
    for (;;) {
        // Probes run about every 1.6 seconds, but in 100 ms steps so that a stop request is
        // noticed quickly.
        for (int i = 0; i < 16; ++i) {
            if (IsStopRequested()) return;
            platform::Sleep(100);
        }
        if (IsStopRequested()) return;
        int32_t id = m_physicalId.load();
        if (id == -1) continue;
        // Presence needs no write access: a user who may only read the card
        // (or not even that) must never get a false "card lost".
        if (platform::ProbeDrivePresent(platform::PhysicalDrivePath(id))) continue;
        // Loaded once, so the null test and the call use the same pointer even if another thread
        // changes the callback.
        ChangeCallback cb = m_callback.load();
        if (cb) cb(1);
        // A loss is reported once and ends the thread; a later Init starts watching again.
        return;
    }
}
