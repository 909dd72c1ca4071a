#include "tools/DiskDevice.h"

#include <sys/statvfs.h>

#include "platform/textconv.h"

namespace {
// Optical drives (sr*, scd*) are no disks.
bool IsOptical(const std::string& disk) {
    const size_t s = disk.find_last_of('/');
    const std::string name = s == std::string::npos ? disk : disk.substr(s + 1);
    return name.rfind("sr", 0) == 0 || name.rfind("scd", 0) == 0;
}
}  // namespace

bool DiskDevice::Open(const std::u16string& volume, uint32_t) {
    m_open = false;
    platform::DriveInfo info;
    if (platform::ResolveDrive(volume, info) != 0) return false;
    m_drive = info;
    if (info.diskPath.empty() || IsOptical(info.diskPath)) return false;
    m_open = true;
    return true;
}

uint64_t DiskDevice::GetDiskSize() const { return m_open ? m_drive.diskBytes : 0; }

int64_t DiskDevice::GetVolumeSize(const std::u16string& root) {
    const std::string p = platform::WideToUtf8(root);
    struct statvfs v {};
    if (p.empty() || statvfs(p.c_str(), &v) != 0) return 0;
    return int64_t(v.f_blocks) * int64_t(v.f_frsize);
}
