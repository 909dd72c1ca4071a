// A memory file of fixed capacity behind the file interface. It has no
// enciphered region: the cipher slots refuse.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/AVICtx/fileio/FileIOInstance.h"

// Owns the buffer and the path text through raw pointers, which is why copying is deleted: two
// objects would free the same memory.
class VirtualDiskFileIO final : public FileIOInstance {
public:
    explicit VirtualDiskFileIO(int64_t capacity);
    ~VirtualDiskFileIO();
    VirtualDiskFileIO(const VirtualDiskFileIO&) = delete;
    VirtualDiskFileIO& operator=(const VirtualDiskFileIO&) = delete;

    void* Open(const char16_t* path, const char16_t* mode) override;
    int64_t Read(void* buffer, int64_t n) override;
    int64_t Write(const void* buffer, int64_t n) override;
    int64_t Seek(int64_t offset, int whence) override;
    int64_t Position(int mode) override;
    int Close() override;
    // Tests the buffer, not a flag, so Open and Close do not change the answer.
    int IsOpen() override { return m_data != nullptr; }
    int64_t Tell() override { return m_position; }
    int Error() override { return 0; }
    // True for an empty file even before the first read.
    int Eof() override { return m_position >= m_size; }
    int SetCipher(int, const char*) override { return 0; }
    CryptoI* GetCipher() override { return nullptr; }
    uint32_t DecryptRegion(int64_t, uint32_t, uint32_t) override { return 0; }
    uint32_t EncryptRegion(int64_t, uint32_t) override { return 0; }
    uint8_t* GetCache() override { return nullptr; }

    // Borrowed pointer, null when no buffer was allocated; it dies with this object.
    const uint8_t* Data() const { return m_data; }

private:
    uint8_t* m_data = nullptr;
    std::u16string* m_path = nullptr;
    int64_t m_capacity = 0;
    // End of the readable data; Read stops here, Write may go on to m_capacity.
    int64_t m_size = 0;
    int64_t m_position = 0;
    std::u16string m_mode;
};
