// The one file interface through which every reader and writer of recordings
// reaches its bytes: an ordinary file (DiskFileIO), one file inside the
// camera's raw card layout (QDiskFileIO) or a memory buffer
// (VirtualDiskFileIO). The slot order is part of the contract.
//
// No virtual destructor: owners destroy the concrete object. The destructor
// is protected so that nobody can delete through this interface.
#pragma once

#include <cstdint>

class CryptoI;

class FileIOInstance {
public:
    // Wide path and mode ("rb", "rb+", "wb", "wb+"); non-zero on success.
    virtual void* Open(const char16_t* path, const char16_t* mode) = 0;
    // Reads n bytes at the position and advances it; n on success, 0 on
    // failure (all or nothing).
    virtual int64_t Read(void* buffer, int64_t n) = 0;
    // n on success, -1 on failure.
    virtual int64_t Write(const void* buffer, int64_t n) = 0;
    // whence 0 begin, 1 current, 2 end; the new position, -1 on failure.
    virtual int64_t Seek(int64_t offset, int whence) = 0;
    // mode 2: the file's size; any other mode: the position.
    virtual int64_t Position(int mode) = 0;
    // Closes; 0.
    virtual int Close() = 0;
    // Non-zero while open.
    virtual int IsOpen() = 0;
    virtual int64_t Tell() = 0;
    // The last error indication (0 when none).
    virtual int Error() = 0;
    // Non-zero at the end.
    virtual int Eof() = 0;
    // Installs a cipher (type 1 = RC5) for the enciphered region; a key text
    // when given is set. TRUE/FALSE.
    virtual int SetCipher(int type, const char* key) = 0;
    virtual CryptoI* GetCipher() = 0;
    // Deciphers [offset + skip, offset + skip + length) into the plaintext
    // cache, which covers [offset, offset + skip + length); the first skip
    // bytes are the caller's to fill. The number of bytes deciphered, 0 on
    // failure.
    virtual uint32_t DecryptRegion(int64_t offset, uint32_t length, uint32_t skip) = 0;
    // Enciphers a region of the file in place; the bytes written, 0 on failure.
    virtual uint32_t EncryptRegion(int64_t offset, uint32_t length) = 0;
    // The plaintext cache or null.
    virtual uint8_t* GetCache() = 0;

protected:
    FileIOInstance() = default;
    ~FileIOInstance() = default;
    FileIOInstance(const FileIOInstance&) = default;
    FileIOInstance& operator=(const FileIOInstance&) = default;
};
