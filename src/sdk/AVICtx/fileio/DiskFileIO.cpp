#include "sdk/AVICtx/fileio/DiskFileIO.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/crypto_aes.h"
#include "sdk/AVICtx/crypto/CryptoI.h"
#include "platform/regular_file.h"
#include "platform/textconv.h"

DiskFileIO::DiskFileIO() = default;

DiskFileIO::~DiskFileIO() {
    Close();
    DropOverlay();
    DestroyCipher(m_cipher);
    m_cipher = nullptr;
    DropCache();
}

void DiskFileIO::DropCache() {
    delete[] m_cache;
    m_cache = nullptr;
    m_cacheOffset = 0;
    m_cacheLength = 0;
}

void DiskFileIO::DropOverlay() {
    if (m_overlay) platform::SecureZero(m_overlay->header, sizeof m_overlay->header);
    m_overlay.reset();
}

void* DiskFileIO::Open(const char16_t* path, const char16_t* mode) {
    if (m_stream) Close();
    if (!path || !mode) return nullptr;
    std::string p = platform::WideToUtf8(path);
    std::string m = platform::WideToUtf8(mode);
    if (p.empty() || m.empty()) return nullptr;
    // A recording is read or updated only as a regular file, so a FIFO
    // under its name never blocks the open; a writer's target is its own.
    m_stream = m[0] == 'r' ? platform::OpenRegularStream(p, m.c_str()) : std::fopen(p.c_str(), m.c_str());
    // Only readers see a registered header: a writer works on the file as
    // it is on the medium.
    if (m_stream && m.find_first_of("wa+") == std::string::npos) {
        auto v = std::make_unique<playheader::View>();
        if (playheader::ForOpenFile(fileno(m_stream), v.get())) m_overlay = std::move(v);
        else platform::SecureZero(v->header, sizeof v->header);
    }
    return m_stream;
}

bool DiskFileIO::ReadFile(void* buffer, int64_t n) {
    if (n <= 0) return n == 0;
    if (!m_overlay) return std::fread(buffer, 1, size_t(n), m_stream) == size_t(n);
    // The file ends where the trailer begins; the header comes from memory.
    const int64_t P = ftello(m_stream);
    if (P < 0 || n > m_overlay->plainLength || P > m_overlay->plainLength - n) return false;
    if (std::fread(buffer, 1, size_t(n), m_stream) != size_t(n)) return false;
    const int64_t H = int64_t(playheader::kHeaderBytes);
    if (P < H) {
        const int64_t k = std::min<int64_t>(H - P, n);
        std::memcpy(buffer, m_overlay->header + P, size_t(k));
    }
    return true;
}

int64_t DiskFileIO::Read(void* buffer, int64_t n) {
    if (!m_stream || !buffer || n < 0) return 0;
    if (!m_cache || m_cacheLength == 0) return ReadFile(buffer, n) ? n : 0;

    const int64_t P = ftello(m_stream);
    if (P < 0) return 0;
    const int64_t C = m_cacheOffset;
    const int64_t L = m_cacheLength;
    uint8_t* out = static_cast<uint8_t*>(buffer);

    // 1. No overlap with the cache.
    if (P + n <= C || P >= C + L) return ReadFile(buffer, n) ? n : 0;

    // 2. Wholly inside the cache.
    if (P >= C && P + n <= C + L) {
        std::memcpy(out, m_cache + (P - C), size_t(n));
        if (fseeko(m_stream, P + n, SEEK_SET) != 0) return 0;
        return n;
    }

    // 3. Starts inside, ends behind.
    if (P >= C) {
        int64_t fromCache = C + L - P;
        std::memcpy(out, m_cache + (P - C), size_t(fromCache));
        if (fseeko(m_stream, C + L, SEEK_SET) != 0) return 0;
        return ReadFile(out + fromCache, n - fromCache) ? n : 0;
    }

    // 4. Starts before the cache: the head from the file, the covered part
    // from the cache, any part behind the cache from the file again.
    int64_t head = C - P;
    if (!ReadFile(out, head)) return 0;
    int64_t end = P + n;
    int64_t cachedEnd = end < C + L ? end : C + L;
    std::memcpy(out + head, m_cache, size_t(cachedEnd - C));
    if (fseeko(m_stream, cachedEnd, SEEK_SET) != 0) return 0;
    if (end > cachedEnd && !ReadFile(out + (cachedEnd - P), end - cachedEnd)) return 0;
    return n;
}

int64_t DiskFileIO::Write(const void* buffer, int64_t n) {
    // A closed file is a failure, not an empty write.
    if (!m_stream) return -1;
    if (n == 0) return 0;
    if (!buffer || n < 0) return -1;
    if (std::fwrite(buffer, 1, size_t(n), m_stream) != size_t(n)) return -1;
    if (std::fflush(m_stream) != 0) return -1;
    return n;
}

int64_t DiskFileIO::Seek(int64_t offset, int whence) {
    if (!m_stream) return -1;
    int w = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
    if (whence < 0 || whence > 2) return -1;
    if (m_overlay && whence == 2) {
        w = SEEK_SET;
        offset += m_overlay->plainLength;
    }
    if (fseeko(m_stream, offset, w) != 0) return -1;
    return ftello(m_stream);
}

int64_t DiskFileIO::Position(int mode) {
    if (!m_stream) return -1;
    if (mode != 2) return ftello(m_stream);
    if (m_overlay) return m_overlay->plainLength;
    int64_t here = ftello(m_stream);
    if (here < 0 || fseeko(m_stream, 0, SEEK_END) != 0) return -1;
    int64_t size = ftello(m_stream);
    fseeko(m_stream, here, SEEK_SET);
    return size;
}

int DiskFileIO::Close() {
    int rc = 0;
    if (m_stream) {
        std::fflush(m_stream);
        rc = std::fclose(m_stream);
        m_stream = nullptr;
    }
    DropOverlay();
    DestroyCipher(m_cipher);
    m_cipher = nullptr;
    DropCache();
    return rc;
}

int64_t DiskFileIO::Tell() { return m_stream ? ftello(m_stream) : -1; }

int DiskFileIO::Error() { return m_stream ? std::ferror(m_stream) : 0; }

int DiskFileIO::Eof() {
    if (!m_stream) return 0;
    if (m_overlay) return ftello(m_stream) >= m_overlay->plainLength ? 1 : 0;
    return std::feof(m_stream);
}

int DiskFileIO::SetCipher(int type, const char* key) {
    if (m_cipher && m_cipher->Type() != type) {
        DestroyCipher(m_cipher);
        m_cipher = nullptr;
    }
    if (!m_cipher) m_cipher = CreateCipher(type);
    if (!m_cipher) return 0;
    if (key) m_cipher->SetKey(key);
    return 1;
}

uint32_t DiskFileIO::DecryptRegion(int64_t offset, uint32_t length, uint32_t skip) {
    if (!m_cipher || !m_stream || offset < 0) return 0;
    DropCache();
    uint64_t total = uint64_t(skip) + length;
    if (length == 0 || total > 0xFFFFFFFFu) return 0;
    uint8_t* cache = new uint8_t[total]();
    uint8_t* enc = new uint8_t[length ? length : 1];
    bool ok = fseeko(m_stream, offset + skip, SEEK_SET) == 0 && ReadFile(enc, length);
    uint32_t done = 0;
    if (ok) {
        m_cipher->Reset();
        done = m_cipher->Decrypt(enc, length, cache + skip);
        // A tail shorter than a block stays as it is in the file.
        if (done < length) std::memcpy(cache + skip + done, enc + done, length - done);
    }
    delete[] enc;
    if (!ok || done == 0) {
        delete[] cache;
        return 0;
    }
    m_cache = cache;
    m_cacheOffset = offset;
    m_cacheLength = uint32_t(total);
    return done;
}

uint32_t DiskFileIO::EncryptRegion(int64_t offset, uint32_t length) {
    if (!m_cipher || !m_stream || offset < 0 || length == 0) return 0;
    DropCache();
    uint8_t* clear = new uint8_t[length];
    uint8_t* cache = nullptr;
    bool ok = fseeko(m_stream, offset, SEEK_SET) == 0 && ReadFile(clear, length);
    uint32_t done = 0;
    if (ok) {
        m_cipher->Reset();
        cache = new uint8_t[length];
        done = m_cipher->Encrypt(clear, length, cache);
        ok = done > 0 && fseeko(m_stream, offset, SEEK_SET) == 0 &&
             std::fwrite(cache, 1, done, m_stream) == done && std::fflush(m_stream) == 0;
    }
    delete[] clear;
    if (!ok) {
        delete[] cache;
        return 0;
    }
    m_cache = cache;
    m_cacheOffset = offset;
    m_cacheLength = done;
    return done;
}
