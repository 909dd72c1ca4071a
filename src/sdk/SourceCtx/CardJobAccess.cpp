/*
 * Gives the card jobs two ways to the card: raw 512-byte sectors through the physical drive, and
 * single files through a file object opened and closed within each call. Sector reads and writes
 * go through the drive handle, so OpenDevice must succeed first. The volume handle is separate:
 * OpenVolume keeps it after unmounting the volume, until it is closed or opened anew.
 */
#include "sdk/SourceCtx/CardJobAccess.h"

#include "sdk/AVICtx/fileio/QDiskFileIO.h"
#include "sdk/AVICtx/card/QDiskSystem.h"
#include "platform/drive.h"
#include "platform/trace.h"

CardJobAccess::CardJobAccess(QDiskSystem& disk) : m_disk(disk) {}

CardJobAccess::~CardJobAccess() {
    m_volume.CloseDevice();
    m_device.CloseDevice();
}

bool CardJobAccess::IsOpen() { return m_disk.IsOpen() != 0; }

bool CardJobAccess::OpenDevice() {
    // A repeated call keeps the drive already open.
    if (m_device.IsDeviceOpen()) return true;
    const int32_t id = m_disk.GetPhysicalId();
    if (id < 0) return false;
    return m_device.OpenDevice(id, kRawRead | kRawWrite);
}

uint64_t CardJobAccess::DeviceSize() {
    const int64_t sectors = m_disk.GetCardSectors();
    return sectors > 0 ? uint64_t(sectors) * 512 : 0;
}

bool CardJobAccess::ReadSector(uint64_t pos, uint8_t* buf) {
    // The position is rounded down to its sector: 1000 reads from 512, so the byte asked for is at
    // buf[488].
    return m_device.SeekDevice(int64_t(pos & ~uint64_t(511)), kMoveBegin) && m_device.ReadDevice(buf, 512);
}

bool CardJobAccess::WriteSector(uint64_t pos, const uint8_t* buf) {
    return m_device.SeekDevice(int64_t(pos & ~uint64_t(511)), kMoveBegin) && m_device.WriteDevice(buf, 512);
}

uint64_t CardJobAccess::LockMapAddress() { return m_disk.GetLockMapAddress(); }

bool CardJobAccess::OpenVolume(const std::u16string& volumePath) {
    // Any earlier volume is let go first, so after a failure none is held.
    m_volume.CloseDevice();
    platform::DriveInfo info;
    if (volumePath.empty() || platform::ResolveDrive(volumePath, info) != 0) return false;
    if (!m_volume.OpenVolume(volumePath, kRawRead)) return false;
    // The system must not keep cached card data over raw writes.
    if (platform::UnmountDrive(info) != 0) {
        platform::Trace("CSourceBoxCtx: the card volume could not be unmounted\n");
        m_volume.CloseDevice();
        return false;
    }
    return true;
}

bool CardJobAccess::FileAddress(const std::u16string& path, uint64_t* start) {
    QDiskFileIO f;
    if (!f.Open(path.c_str(), u"rb")) return false;
    *start = uint64_t(f.GetDeviceAddress());
    f.Close();
    return true;
}

bool CardJobAccess::WipeFileHead(const std::u16string& path) {
    QDiskFileIO f;
    if (!f.Open(path.c_str(), u"wb")) return false;
    static const uint8_t kZero[512] = {};
    // Only the first 512 bytes are zeroed; a short write counts as failure.
    const bool ok = f.SeekSector(0, kMoveBegin) && f.Write(kZero, 512) == 512;
    f.Close();
    return ok;
}

std::vector<std::u16string> CardJobAccess::CardFiles() {
    std::vector<std::u16string> names;
    for (const card::DirFileEntry& e : m_disk.GetFileEntries()) {
        std::u16string base, ext;
        // The cast through uint8_t stops sign extension where char is signed: byte 0xE9 becomes
        // 0x00E9, not 0xFFE9.
        for (char c : e.name) base += char16_t(uint8_t(c));
        for (char c : e.ext) ext += char16_t(uint8_t(c));
        while (!base.empty() && base.back() == u' ') base.pop_back();
        while (!ext.empty() && ext.back() == u' ') ext.pop_back();
        if (base.empty()) continue;
        // Without padding, "REC1    " and "AVI" give "REC1.AVI"; a blank extension adds no dot.
        names.push_back(ext.empty() ? base : base + u"." + ext);
    }
    return names;
}

bool CardJobAccess::ReadFile(const std::u16string& path, uint64_t offset, uint8_t* buf, uint32_t n) {
    QDiskFileIO f;
    if (!f.Open(path.c_str(), u"rb")) return false;
    // A read shorter than n is a failure, though buf may already be partly filled.
    const bool ok = f.Seek(int64_t(offset), 0) == int64_t(offset) && f.Read(buf, n) == int64_t(n);
    f.Close();
    return ok;
}
