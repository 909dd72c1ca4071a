// DiskDevice: the disk behind a volume and the two sizes the ToolBox shows
// before a format. On this platform the volume is a mount point (or an
// image file standing for a card); the disk and its size come from the
// drive resolver, which reads them without opening the device, so no
// special rights are needed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/drive.h"

class DiskDevice {
public:
    // The extra access the ToolBox asks for (reading).
    static constexpr uint32_t kGenericRead = 0x80000000u;

    DiskDevice() = default;
    ~DiskDevice() = default;
    DiskDevice(const DiskDevice&) = delete;
    DiskDevice& operator=(const DiskDevice&) = delete;

    // True when the volume resolves to a disk (not an optical drive).
    // extraAccess is kept for the callers; reading sizes needs none.
    bool Open(const std::u16string& volume, uint32_t extraAccess = 0);
    // The whole disk's size in bytes; 0 when not open.
    uint64_t GetDiskSize() const;
    // The volume's total size in bytes (not its free space); 0 on failure.
    static int64_t GetVolumeSize(const std::u16string& root);

    const platform::DriveInfo& Drive() const { return m_drive; }

private:
    platform::DriveInfo m_drive;
    bool m_open = false;
};
