// One file of the card's recording area, read and written sector by sector
// through the raw physical drive, with a one-sector cache. Opened through the
// card file system (QDiskSystem::OpenFile), which sets its range on the card.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/AVICtx/card/CStoReader.h"
#include "sdk/AVICtx/fileio/FileIOInstance.h"
#include "platform/drive.h"

class QDiskSystem;

class QDiskFileIO : public FileIOInstance {
public:
    QDiskFileIO();
    virtual ~QDiskFileIO();
    QDiskFileIO(const QDiskFileIO&) = delete;
    QDiskFileIO& operator=(const QDiskFileIO&) = delete;

    void* Open(const char16_t* path, const char16_t* mode) override;
    int64_t Read(void* buffer, int64_t n) override;
    int64_t Write(const void* buffer, int64_t n) override;
    int64_t Seek(int64_t offset, int whence) override;
    int64_t Position(int mode) override;
    int Close() override;
    int IsOpen() override { return m_device.IsOpen(); }
    int64_t Tell() override { return m_position; }
    int Error() override { return m_lastError; }
    int Eof() override;
    int SetCipher(int, const char*) override { return 0; }
    CryptoI* GetCipher() override { return nullptr; }
    uint32_t DecryptRegion(int64_t, uint32_t, uint32_t) override { return 0; }
    uint32_t EncryptRegion(int64_t, uint32_t) override { return 0; }
    uint8_t* GetCache() override { return nullptr; }

    bool OpenDevice(int32_t physicalNumber, uint32_t access);
    bool OpenVolume(const std::u16string& drive, uint32_t access);
    bool OpenFile(const std::u16string& path, uint32_t access);
    void CloseDevice();
    bool ReadDevice(void* buffer, uint32_t n);
    bool WriteDevice(const void* buffer, uint32_t n);
    bool SeekDevice(int64_t address, int method, int64_t* newPosition = nullptr);
    void SetFileRange(int64_t start, uint32_t size);
    int64_t GetDeviceAddress() const { return m_fileStart + m_position; }
    bool SeekSector(int64_t offset, int method);

    int64_t FileStart() const { return m_fileStart; }
    uint32_t FileSize() const { return m_fileSize; }
    int64_t CachedSector() const { return m_cachedSector; }

protected:
    bool OpenPath(const std::string& path, uint32_t access, const char* traceName, bool create = false);

    platform::RawDevice m_device;
    int64_t m_devicePosition = 0;  // where the handle stands on the card
    int64_t m_fileStart = 0;
    int64_t m_position = 0;
    uint32_t m_fileSize = 0;
    uint8_t m_sectorCache[512] = {};
    int64_t m_cachedSector = -1;
    int m_lastError = 0;
    QDiskSystem* m_owner = nullptr;  // the card file system that opened it

    friend class QDiskSystem;
};
