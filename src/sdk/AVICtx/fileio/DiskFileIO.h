// A file behind the file interface, with an optional enciphered region that
// is deciphered into a plaintext cache: reads that touch the cached range
// are served from it, so that a reader sees the file as if it had never
// been enciphered. A locked movie whose header was opened for play
// (PlayHeaderOverlay) is read as the plain movie.
//
// A file opened for reading only is read with pread at a position of its
// own: readers seek before nearly every read (box headers, the movie
// library's buffer refills), and a C stream turns each seek into an lseek
// and a refill of its buffer. Small reads are served from a buffer of the
// last stretch read, as a stream's would be. Files opened for writing are C
// streams.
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
    int IsOpen() override { return m_stream != nullptr || m_fd >= 0; }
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
    // The position and its moves, over the stream or the descriptor.
    int64_t Here();
    bool MoveTo(int64_t offset);
    bool ReadHere(void* buffer, int64_t n);
    int64_t FileSize();
    // pread until n bytes or the end; what was read, m_error set on an error.
    int64_t ReadAt(void* buffer, int64_t n, int64_t offset);
    void DropCache();
    void DropOverlay();

    FILE* m_stream = nullptr;
    // Read-only: the descriptor, its position and the stream's flags.
    int m_fd = -1;
    int64_t m_pos = 0;
    bool m_eof = false;
    bool m_error = false;
    // Reads below kDirectRead fill the buffer; larger ones go straight to
    // the caller's memory (a box walk's windows, the library's buffer).
    static constexpr size_t kReadBuffer = 16 * 1024;
    static constexpr size_t kDirectRead = 4 * 1024;
    std::unique_ptr<uint8_t[]> m_buffer;  // not cleared: what a read fills
    int64_t m_bufferAt = 0;
    size_t m_buffered = 0;
    CryptoI* m_cipher = nullptr;
    uint8_t* m_cache = nullptr;
    int64_t m_cacheOffset = 0;
    uint32_t m_cacheLength = 0;
    std::unique_ptr<playheader::View> m_overlay;
};
