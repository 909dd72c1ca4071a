// A file of the C runtime behind the file interface, with an optional
// enciphered region that is deciphered into a plaintext cache: reads that
// touch the cached range are served from it, so that a reader sees the file
// as if it had never been enciphered. A locked movie whose header was
// opened for play (PlayHeaderOverlay) is read as the plain movie.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "sdk/AVICtx/fileio/FileIOInstance.h"
#include "sdk/AVICtx/fileio/PlayHeaderOverlay.h"

class DiskFileIO final : public FileIOInstance {
public:
    DiskFileIO();
    ~DiskFileIO();
    DiskFileIO(const DiskFileIO&) = delete;
    DiskFileIO& operator=(const DiskFileIO&) = delete;

    void* Open(const char16_t* path, const char16_t* mode) override;
    int64_t Read(void* buffer, int64_t n) override;
    int64_t Write(const void* buffer, int64_t n) override;
    int64_t Seek(int64_t offset, int whence) override;
    int64_t Position(int mode) override;
    int Close() override;
    int IsOpen() override { return m_stream != nullptr; }
    int64_t Tell() override;
    int Error() override;
    int Eof() override;
    int SetCipher(int type, const char* key) override;
    CryptoI* GetCipher() override { return m_cipher; }
    uint32_t DecryptRegion(int64_t offset, uint32_t length, uint32_t skip) override;
    uint32_t EncryptRegion(int64_t offset, uint32_t length) override;
    uint8_t* GetCache() override { return m_cache; }

    int64_t CacheOffset() const { return m_cacheOffset; }
    uint32_t CacheLength() const { return m_cacheLength; }
    // True while reads see a registered plain header instead of the zeros.
    bool HasPlayHeader() const { return m_overlay != nullptr; }

private:
    bool ReadFile(void* buffer, int64_t n);
    void DropCache();
    void DropOverlay();

    FILE* m_stream = nullptr;
    CryptoI* m_cipher = nullptr;
    uint8_t* m_cache = nullptr;
    int64_t m_cacheOffset = 0;
    uint32_t m_cacheLength = 0;
    std::unique_ptr<playheader::View> m_overlay;
};
