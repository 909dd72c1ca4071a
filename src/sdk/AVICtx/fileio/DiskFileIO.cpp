/*
 * Serves a file's bytes through two backends, a descriptor with its own position for read-only
 * modes and a C stream for the others, and lays memory over what is read. Read first consults the
 * cached range, then falls to ReadFile, which puts the plain header over the file's bytes, and on
 * to ReadHere for the transfer itself. Here and MoveTo hide which backend is open; reads, seeks
 * and region calls share that one position. SetCipher has to precede DecryptRegion and
 * EncryptRegion, and Close discards cipher, cache and header along with the file.
 */
#include "sdk/AVICtx/fileio/DiskFileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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

// A pointer taken from GetCache dangles after this. The zero length sends Read straight to the
// file.
void DiskFileIO::DropCache() {
    delete[] m_cache;
    m_cache = nullptr;
    m_cacheOffset = 0;
    m_cacheLength = 0;
}

void DiskFileIO::DropOverlay() {
    // The plain header is wiped before its memory is freed.
    if (m_overlay) platform::SecureZero(m_overlay->header, sizeof m_overlay->header);
    m_overlay.reset();
}

void* DiskFileIO::Open(const char16_t* path, const char16_t* mode) {
    // Reopening an open object also discards its cipher and cache, so SetCipher has to follow Open
    // then.
    if (IsOpen()) Close();
    if (!path || !mode) return nullptr;
    std::string p = platform::WideToUtf8(path);
    std::string m = platform::WideToUtf8(mode);
    if (p.empty() || m.empty()) return nullptr;
    // "rb" takes the descriptor; "rb+" has the plus and "wb" does not start with r, so both take a
    // stream.
    const bool readOnly = m[0] == 'r' && m.find_first_of("wa+") == std::string::npos;
    struct stat st {};
    if (readOnly) {
        // O_NONBLOCK stays set: it changes nothing for a regular file's
        // reads, and clearing it would cost two calls at every open.
        m_fd = platform::OpenRegularFile(p, O_RDONLY | O_NONBLOCK, 0, &st);
        if (m_fd < 0) return nullptr;
        m_pos = 0;
        m_eof = m_error = false;
    } else {
        // A recording is updated only as a regular file, so a FIFO under its
        // name never blocks the open; a writer's target is its own.
        m_stream = m[0] == 'r' ? platform::OpenRegularStream(p, m.c_str()) : std::fopen(p.c_str(), m.c_str());
        if (!m_stream) return nullptr;
        return m_stream;
    }
    // Only readers see a registered header: a writer works on the file as
    // it is on the medium.
    auto v = std::make_unique<playheader::View>();
    // The view is looked up by the opened file's status, not by its path. Without a match the
    // scratch view is wiped too.
    if (playheader::ForOpenFile(st, v.get())) m_overlay = std::move(v);
    else platform::SecureZero(v->header, sizeof v->header);
    return this;
}

int64_t DiskFileIO::Here() {
    if (m_fd >= 0) return m_pos;
    return m_stream ? ftello(m_stream) : -1;
}

bool DiskFileIO::MoveTo(int64_t offset) {
    if (m_fd < 0) return m_stream && fseeko(m_stream, offset, SEEK_SET) == 0;
    if (offset < 0) return false;
    // A position past the end is accepted, as fseeko accepts it; the next read there fails.
    m_pos = offset;
    m_eof = false;
    return true;
}

int64_t DiskFileIO::ReadAt(void* buffer, int64_t n, int64_t offset) {
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < n) {
        // The cap of 1 GiB keeps each count within ssize_t even where that has 32 bits. A read of
        // 2.5 GiB takes at least three calls.
        const size_t want = size_t(std::min<int64_t>(n - done, int64_t(1) << 30));
        const ssize_t got = pread(m_fd, out + done, want, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) m_error = true;
        if (got <= 0) break;
        done += got;
    }
    return done;
}

bool DiskFileIO::ReadHere(void* buffer, int64_t n) {
    if (m_fd < 0) return std::fread(buffer, 1, size_t(n), m_stream) == size_t(n);
    // As a stream reads: what was there is read and passed, a short read
    // marks the end.
    int64_t done = 0;
    if (n < int64_t(kDirectRead)) {
        // The whole request has to lie in the buffer. With 16384 bytes buffered from offset 0, 8
        // bytes at 16380 find only 4 left, so the buffer is refilled from 16380 instead of joining
        // two parts. Testing the distance first keeps the unsigned subtraction from wrapping.
        const bool inside = m_pos >= m_bufferAt && uint64_t(m_pos - m_bufferAt) <= m_buffered &&
                            uint64_t(n) <= m_buffered - uint64_t(m_pos - m_bufferAt);
        if (!inside) {
            if (!m_buffer) m_buffer.reset(new uint8_t[kReadBuffer]);
            m_bufferAt = m_pos;
            m_buffered = size_t(ReadAt(m_buffer.get(), int64_t(kReadBuffer), m_pos));
        }
        const uint64_t skip = uint64_t(m_pos - m_bufferAt);
        done = std::min<int64_t>(n, int64_t(m_buffered - std::min<uint64_t>(skip, m_buffered)));
        if (done > 0) std::memcpy(buffer, m_buffer.get() + skip, size_t(done));
    } else {
        done = ReadAt(buffer, n, m_pos);
    }
    m_pos += done;
    // A short read after an error is not taken for the end, so Eof and Error stay distinct.
    if (done < n && !m_error) m_eof = true;
    return done == n;
}

bool DiskFileIO::ReadFile(void* buffer, int64_t n) {
    if (n <= 0) return n == 0;
    if (!m_overlay) return ReadHere(buffer, n);
    // The file ends where the trailer begins; the header comes from memory.
    const int64_t P = Here();
    // Testing n first keeps plainLength - n from going negative. A read that would cross the plain
    // end is refused whole, with the position unmoved.
    if (P < 0 || n > m_overlay->plainLength || P > m_overlay->plainLength - n) return false;
    if (!ReadHere(buffer, n)) return false;
    const int64_t H = int64_t(playheader::kHeaderBytes);
    if (P < H) {
        // With P 10 bytes before H and n = 16, the first 10 bytes are replaced from the header and
        // the other 6 stay as read.
        const int64_t k = std::min<int64_t>(H - P, n);
        std::memcpy(buffer, m_overlay->header + P, size_t(k));
    }
    return true;
}

int64_t DiskFileIO::Read(void* buffer, int64_t n) {
    if (!IsOpen() || !buffer || n < 0) return 0;
    if (!m_cache || m_cacheLength == 0) return ReadFile(buffer, n) ? n : 0;

    const int64_t P = Here();
    if (P < 0) return 0;
    const int64_t C = m_cacheOffset;
    const int64_t L = m_cacheLength;
    uint8_t* out = static_cast<uint8_t*>(buffer);

    // 1. No overlap with the cache.
    if (P + n <= C || P >= C + L) return ReadFile(buffer, n) ? n : 0;

    // 2. Wholly inside the cache.
    if (P >= C && P + n <= C + L) {
        std::memcpy(out, m_cache + (P - C), size_t(n));
        // Nothing was read from the file, so the position has to be advanced by hand.
        if (!MoveTo(P + n)) return 0;
        return n;
    }

    // 3. Starts inside, ends behind.
    if (P >= C) {
        int64_t fromCache = C + L - P;
        std::memcpy(out, m_cache + (P - C), size_t(fromCache));
        if (!MoveTo(C + L)) return 0;
        return ReadFile(out + fromCache, n - fromCache) ? n : 0;
    }

    // 4. Starts before the cache: the head from the file, the covered part
    // from the cache, any part behind the cache from the file again.
    int64_t head = C - P;
    if (!ReadFile(out, head)) return 0;
    int64_t end = P + n;
    // For a cache over [100, 150) and a read of 80 bytes at 90, head is 10, end 170 and cachedEnd
    // 150: 10 bytes come from the file, 50 from the cache, and 20 more from the file go to out +
    // 60.
    int64_t cachedEnd = end < C + L ? end : C + L;
    std::memcpy(out + head, m_cache, size_t(cachedEnd - C));
    // The head read left the position at C; without this move the last part would be read from the
    // cached range.
    if (!MoveTo(cachedEnd)) return 0;
    if (end > cachedEnd && !ReadFile(out + (cachedEnd - P), end - cachedEnd)) return 0;
    return n;
}

int64_t DiskFileIO::Write(const void* buffer, int64_t n) {
    // A closed file is a failure, not an empty write; so is one opened for
    // reading only.
    if (m_fd >= 0) m_error = true;
    if (!m_stream) return -1;
    if (n == 0) return 0;
    if (!buffer || n < 0) return -1;
    if (std::fwrite(buffer, 1, size_t(n), m_stream) != size_t(n)) return -1;
    // Flushing here reports a failed write to this caller, and lets a read follow on an update
    // stream, which C forbids directly after a write.
    if (std::fflush(m_stream) != 0) return -1;
    return n;
}

int64_t DiskFileIO::FileSize() {
    if (m_overlay) return m_overlay->plainLength;
    if (m_fd >= 0) {
        struct stat st {};
        return fstat(m_fd, &st) == 0 ? int64_t(st.st_size) : -1;
    }
    // Needs an open stream, which Seek and Position check first. The old position is put back, so
    // asking for the size does not move the reader.
    int64_t here = ftello(m_stream);
    if (here < 0 || fseeko(m_stream, 0, SEEK_END) != 0) return -1;
    int64_t size = ftello(m_stream);
    fseeko(m_stream, here, SEEK_SET);
    return size;
}

int64_t DiskFileIO::Seek(int64_t offset, int whence) {
    if (!IsOpen()) return -1;
    if (whence < 0 || whence > 2) return -1;
    if (m_fd >= 0 || (m_overlay && whence == 2)) {
        int64_t base = 0;
        if (whence == 1) base = Here();
        if (whence == 2) base = FileSize();
        // A negative base is a failed size or position. Only a positive offset can overflow, as
        // base is not negative here; MoveTo refuses a sum below zero. With size 1000, offset -100
        // from the end gives 900.
        if (base < 0 || (offset > 0 && base > INT64_MAX - offset) || !MoveTo(base + offset)) return -1;
        return Here();
    }
    const int w = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
    if (fseeko(m_stream, offset, w) != 0) return -1;
    return ftello(m_stream);
}

int64_t DiskFileIO::Position(int mode) {
    if (!IsOpen()) return -1;
    if (mode != 2) return Here();
    return FileSize();
}

int DiskFileIO::Close() {
    int rc = 0;
    if (m_stream) {
        std::fflush(m_stream);
        rc = std::fclose(m_stream);
        m_stream = nullptr;
    }
    if (m_fd >= 0) {
        // The descriptor is forgotten even when close fails: Linux has released the number by
        // then, and another open may already own it.
        rc = ::close(m_fd);
        m_fd = -1;
    }
    m_pos = 0;
    m_eof = m_error = false;
    m_buffer.reset();
    m_bufferAt = 0;
    // With nothing buffered, the first small read after a reopen has to refill, so bytes of the
    // closed file are not served.
    m_buffered = 0;
    DropOverlay();
    DestroyCipher(m_cipher);
    m_cipher = nullptr;
    DropCache();
    return rc;
}

int64_t DiskFileIO::Tell() { return IsOpen() ? Here() : -1; }

int DiskFileIO::Error() {
    // Seeks leave this flag set; it lasts until Close.
    if (m_fd >= 0) return m_error ? 1 : 0;
    return m_stream ? std::ferror(m_stream) : 0;
}

int DiskFileIO::Eof() {
    if (!IsOpen()) return 0;
    // The end flag would not do here: ReadFile refuses to pass plainLength, so the descriptor
    // never reaches its own end.
    if (m_overlay) return Here() >= m_overlay->plainLength ? 1 : 0;
    if (m_fd >= 0) return m_eof ? 1 : 0;
    return std::feof(m_stream);
}

int DiskFileIO::SetCipher(int type, const char* key) {
    // A cipher of the same type is kept, along with its key when no new one is given.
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
    if (!m_cipher || !IsOpen() || offset < 0) return 0;
    DropCache();
    // Summed in 64 bits, since the cache length is stored in 32.
    uint64_t total = uint64_t(skip) + length;
    if (length == 0 || total > 0xFFFFFFFFu) return 0;
    // Zeroed, so the skip bytes are defined until the caller fills them. With offset 1000, skip 16
    // and length 100, the file is read from 1016 and the cache covers [1000, 1116).
    uint8_t* cache = new uint8_t[total]();
    uint8_t* enc = new uint8_t[length ? length : 1];
    bool ok = MoveTo(offset + skip) && ReadFile(enc, length);
    uint32_t done = 0;
    if (ok) {
        m_cipher->Reset();
        done = m_cipher->Decrypt(enc, length, cache + skip);
        // A tail shorter than a block stays as it is in the file.
        if (done < length) std::memcpy(cache + skip + done, enc + done, length - done);
    }
    delete[] enc;
    // A region too short for the cipher to process any of it fails too, and the earlier cache is
    // already gone.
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
    // A stream is required because the descriptor is open for reading only.
    if (!m_cipher || !m_stream || offset < 0 || length == 0) return 0;
    DropCache();
    uint8_t* clear = new uint8_t[length];
    uint8_t* cache = nullptr;
    bool ok = m_stream && MoveTo(offset) && ReadFile(clear, length);
    uint32_t done = 0;
    if (ok) {
        m_cipher->Reset();
        cache = new uint8_t[length];
        done = m_cipher->Encrypt(clear, length, cache);
        // C requires a seek between reading and writing an update stream, and this one also
        // returns to the region's start. Just the done bytes are written, so a tail the cipher
        // left out keeps its content in the file.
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
