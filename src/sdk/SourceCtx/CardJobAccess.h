// The job worker's view of the raw card over the card file system: the
// physical drive (read-write) for sectors, the card volume taken out of the
// system's use before raw writes, and the card's directory files through
// raw card file objects.
#pragma once

#include <string>

#include "sdk/AVICtx/card/CStoReader.h"
#include "sdk/SourceCtx/JobHost.h"

class QDiskSystem;

class CardJobAccess : public JobCard {
public:
    explicit CardJobAccess(QDiskSystem& disk);
    ~CardJobAccess() override;

    bool IsOpen() override;
    bool OpenDevice() override;
    bool IsDeviceOpen() override { return m_device.IsDeviceOpen(); }
    void CloseDevice() override { m_device.CloseDevice(); }
    uint64_t DeviceSize() override;
    bool ReadSector(uint64_t pos, uint8_t* buf) override;
    bool WriteSector(uint64_t pos, const uint8_t* buf) override;
    bool FlushSectors() override { return m_device.FlushDevice(); }
    uint64_t LockMapAddress() override;
    bool OpenVolume(const std::u16string& volumePath) override;
    void CloseVolume() override { m_volume.CloseDevice(); }
    bool FileAddress(const std::u16string& path, uint64_t* start) override;
    bool WipeFileHead(const std::u16string& path) override;
    std::vector<std::u16string> CardFiles() override;
    bool ReadFile(const std::u16string& path, uint64_t offset, uint8_t* buf, uint32_t n) override;

private:
    QDiskSystem& m_disk;
    CStoReader m_device;
    CStoReader m_volume;
};
