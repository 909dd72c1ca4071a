/*
 * Resolves a volume to its disk and reports the size of the disk and of the volume.
 */
#include "tools/DiskDevice.h"

#include <sys/statvfs.h>

#include "platform/textconv.h"

bool DiskDevice::Open(const std::u16string& volume, uint32_t) {
    m_open = false;
    platform::DriveInfo info;
    if (platform::ResolveDrive(volume, info) != 0) return false;
    // Stored before the disk check, so Drive() also describes a refused optical drive, while
    // GetDiskSize() stays 0.
    m_drive = info;
    // An optical drive is no disk device.
    if (info.diskPath.empty() || !info.isDisk) return false;
    m_open = true;
    return true;
}

uint64_t DiskDevice::GetDiskSize() const { return m_open ? m_drive.diskBytes : 0; }

int64_t DiskDevice::GetVolumeSize(const std::u16string& root) {
    const std::string p = platform::WideToUtf8(root);
    struct statvfs v {};
    if (p.empty() || statvfs(p.c_str(), &v) != 0) return 0;
    // The block count is in units of f_frsize, not f_bsize.
    return int64_t(v.f_blocks) * int64_t(v.f_frsize);
}
