// A plain handle on a physical drive, a volume or a file for sector-level
// work (the card tools and the job worker). Not a file object: the caller
// places the handle and moves whole sectors.
#pragma once

#include <cstdint>
#include <string>

#include "platform/drive.h"

// Access bits of the raw opens.
constexpr uint32_t kRawRead = 0x80000000u;
constexpr uint32_t kRawWrite = 0x40000000u;
// Move methods of the seeks.
constexpr int kMoveBegin = 0;
constexpr int kMoveCurrent = 1;
constexpr int kMoveEnd = 2;

class CStoReader {
public:
    CStoReader() = default;
    virtual ~CStoReader();
    CStoReader(const CStoReader&) = delete;
    CStoReader& operator=(const CStoReader&) = delete;

    bool OpenDevice(int32_t physicalNumber, uint32_t access);
    bool OpenVolume(const std::u16string& drive, uint32_t access);
    bool OpenFile(const std::u16string& path, uint32_t access);
    void CloseDevice();
    bool IsDeviceOpen() const { return m_device.IsOpen(); }

    bool ReadDevice(void* buffer, uint32_t n);
    bool WriteDevice(const void* buffer, uint32_t n);
    // Puts what was written on the medium before anything written later.
    bool FlushDevice() { return m_device.IsOpen() && m_device.Flush(); }
    // Refuses an address that is negative or beyond the disk's end (the end
    // itself is allowed); an unaligned address is rounded down to a sector.
    bool SeekDevice(int64_t address, int method, int64_t* newPosition = nullptr);

    int64_t DevicePosition() const { return m_position; }
    // The platform error of the last failed open or transfer.
    int LastError() const { return m_lastError; }

protected:
    bool OpenPath(const std::string& path, uint32_t access, bool create = false);

    platform::RawDevice m_device;
    int64_t m_position = 0;
    int m_lastError = 0;
};
