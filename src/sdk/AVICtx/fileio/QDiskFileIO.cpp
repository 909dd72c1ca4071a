/*
 * Reads and writes one card file through the raw device while keeping two positions: m_position
 * inside the file and m_devicePosition on the device. Read works out its address from m_position;
 * Write and the device calls use m_devicePosition, and SeekSector sets both together. SetFileRange
 * fixes the bounds that Read, Write and the file seeks keep to. A single cached sector serves
 * small reads and is dropped when a write overlaps it.
 */
#include "sdk/AVICtx/fileio/QDiskFileIO.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "sdk/AVICtx/card/QDiskSystem.h"
#include "platform/textconv.h"
#include "platform/trace.h"

QDiskFileIO::QDiskFileIO() = default;

QDiskFileIO::~QDiskFileIO() {
    CloseDevice();
    // A file object that goes away still open must not stay in the card's
    // registry, or closing the card would touch a dead object.
    if (m_owner) m_owner->CloseFile(this);
}

// Only the first letter of the mode counts, so "rb" opens as 'r'. The returned pointer is a
// non-null token for success and refers to a member, so it lives no longer than this object.
void* QDiskFileIO::Open(const char16_t* path, const char16_t* mode) {
    if (!path || !mode) return nullptr;
    char m;
    if (mode[0] == u'w') m = 'w';
    else if (mode[0] == u'r') m = 'r';
    else return nullptr;
    // Card files are named by their 8.3 name; a folder in front is ignored.
    std::u16string name(path);
    size_t slash = name.find_last_of(u"/\\");
    if (slash != std::u16string::npos) name = name.substr(slash + 1);
    if (QDiskSystem::Instance().OpenFile(name, this, m) != 0) return nullptr;
    return &m_device;
}

// All or nothing: returns n, or 0 with m_position unmoved.
int64_t QDiskFileIO::Read(void* buffer, int64_t n) {
    if (!m_device.IsOpen()) {
        platform::Trace("<ASSERT>: AVICtx\\QDiskFileIO line %d\n", __LINE__);
        return 0;
    }
    if (!buffer || n <= 0) return 0;
    // Reads stay inside the file: a damaged index must not read the next
    // slot or past the card.
    if (m_position < 0 || m_position + n > int64_t(m_fileSize)) return 0;
    // A is the address on the card, S the start of its sector and R the offset within it. With the
    // file at 1024 and the position at 700, A is 1724, S 1536 and R 188.
    const int64_t A = m_fileStart + m_position;
    const int64_t R = A % 512;
    const int64_t S = A - R;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // A hit touches no device and leaves m_devicePosition where it was.
    if (S == m_cachedSector && R + n <= 512) {
        std::memcpy(out, m_sectorCache + R, size_t(n));
        m_position += n;
        return n;
    }
    // Length from S rounded up to whole sectors: R = 188 and n = 100 need 512 bytes, R = 188 and n
    // = 400 need 1024.
    const int64_t D = (R + n + 511) / 512 * 512;
    bool ok;
    // Whole aligned sectors go straight into the caller's buffer and bypass the cache.
    if (R == 0 && D == n) {
        ok = m_device.ReadAt(out, size_t(n), uint64_t(S));
    } else if (D == 512) {
        // Marked empty first, because a failed read may leave the buffer partly overwritten.
        m_cachedSector = -1;
        ok = m_device.ReadAt(m_sectorCache, 512, uint64_t(S));
        if (ok) {
            m_cachedSector = S;
            std::memcpy(out, m_sectorCache + R, size_t(n));
        }
    } else {
        // The range crosses a sector boundary without being aligned, so whole sectors are read
        // aside and the wanted part copied out.
        std::vector<uint8_t> tmp(static_cast<size_t>(D));
        ok = m_device.ReadAt(tmp.data(), size_t(D), uint64_t(S));
        if (ok) std::memcpy(out, tmp.data() + R, size_t(n));
    }
    if (!ok) {
        m_lastError = m_device.LastError();
        return 0;
    }
    m_devicePosition = S + D;
    m_position += n;
    return n;
}

// Writes at m_devicePosition and advances only that; m_position stays. The range check is made for
// both positions.
int64_t QDiskFileIO::Write(const void* buffer, int64_t n) {
    if (!m_device.IsOpen()) {
        platform::Trace("<ASSERT>: AVICtx\\QDiskFileIO line %d\n", __LINE__);
        return -1;
    }
    if (!buffer || n <= 0) return -1;
    if (m_position < 0 || m_position + n > int64_t(m_fileSize)) return -1;
    // The handle must also stand inside the file (callers place it with
    // SeekSector): nothing is ever written outside the card file.
    if (m_devicePosition < m_fileStart || m_devicePosition + n > m_fileStart + int64_t(m_fileSize)) return -1;
    if (!m_device.WriteAt(buffer, size_t(n), uint64_t(m_devicePosition))) {
        m_lastError = m_device.LastError();
        return -1;
    }
    // Drops the cached sector if the write touches it. With sector 1536 cached, a write of 512
    // bytes at 1024 ends just before it and keeps it; one byte more drops it. This must run before
    // m_devicePosition moves.
    if (m_cachedSector >= 0 && m_cachedSector < m_devicePosition + n && m_cachedSector + 512 > m_devicePosition)
        m_cachedSector = -1;
    m_devicePosition += n;
    return n;
}

int64_t QDiskFileIO::Seek(int64_t offset, int whence) {
    if (!m_device.IsOpen()) {
        platform::Trace("<ASSERT>: AVICtx\\QDiskFileIO line %d\n", __LINE__);
        return -1;
    }
    // Whence 2 reports the size and does not move (callers rely on it).
    if (whence == 2) return int64_t(m_fileSize);
    int64_t target = whence == 1 ? m_position + offset : offset;
    if (whence != 0 && whence != 1) return -1;
    // The end itself is a valid position, where Eof is true. The device position is not moved, so
    // a Write after this needs SeekSector.
    if (target < 0 || target > int64_t(m_fileSize)) return -1;
    m_position = target;
    return m_position;
}

int64_t QDiskFileIO::Position(int mode) { return mode == 2 ? int64_t(m_fileSize) : m_position; }

int QDiskFileIO::Close() {
    CloseDevice();
    if (m_owner) m_owner->CloseFile(this);
    // Cleared so that the destructor does not report the same file to the card system a second
    // time.
    m_owner = nullptr;
    return 0;
}

int QDiskFileIO::Eof() { return m_device.IsOpen() && m_position >= int64_t(m_fileSize); }

bool QDiskFileIO::OpenPath(const std::string& path, uint32_t access, const char* traceName, bool create) {
    if (m_device.IsOpen()) {
        platform::Trace("<ASSERT>: AVICtx\\QDiskFileIO line %d\n", __LINE__);
        return false;
    }
    // An empty path fails as ENOENT without trying the device, which lets callers pass on a failed
    // lookup as an empty string. m_lastError becomes 0 on success.
    int rc = path.empty() ? ENOENT : m_device.Open(path, (access & kRawWrite) != 0, false, false, create);
    m_lastError = rc;
    if (rc != 0) {
        platform::Trace("QDiskFileIO::%s - CreateFile GetLastError= %x\n", traceName, unsigned(rc));
        return false;
    }
    m_devicePosition = 0;
    m_cachedSector = -1;
    return true;
}

bool QDiskFileIO::OpenDevice(int32_t physicalNumber, uint32_t access) {
    return OpenPath(platform::PhysicalDrivePath(physicalNumber), access, "OpenDevice");
}

bool QDiskFileIO::OpenVolume(const std::u16string& drive, uint32_t access) {
    platform::DriveInfo info;
    // Clearing the path sends a failed lookup through OpenPath's own error and trace.
    if (platform::ResolveDrive(drive, info) != 0) info.volumePath.clear();
    return OpenPath(info.volumePath, access, "OpenVolume");
}

bool QDiskFileIO::OpenFile(const std::u16string& path, uint32_t access) {
    return OpenPath(platform::WideToUtf8(path), access, "OpenFile", true);
}

// The cache is dropped because the next device opened may hold other data at the same address. The
// file range and m_position are kept.
void QDiskFileIO::CloseDevice() {
    m_device.Close();
    m_devicePosition = 0;
    m_cachedSector = -1;
}

// Takes no notice of the file range or the cache, and moves m_devicePosition only after a full
// read.
bool QDiskFileIO::ReadDevice(void* buffer, uint32_t n) {
    if (!m_device.IsOpen()) return false;
    if (!m_device.ReadAt(buffer, n, uint64_t(m_devicePosition))) {
        m_lastError = m_device.LastError();
        platform::Trace("QDiskFileIO::ReadDevice - ReadFile GetLastError= %x\n", unsigned(m_lastError));
        return false;
    }
    m_devicePosition += n;
    return true;
}

// Unlike Write, not held to the file range: the caller answers for the address.
bool QDiskFileIO::WriteDevice(const void* buffer, uint32_t n) {
    if (!m_device.IsOpen()) {
        platform::Trace("QDiskFileIO::WriteDevice - m_hDevice == INVALID_HANDLE_VALUE\n");
        return false;
    }
    if (!m_device.WriteAt(buffer, n, uint64_t(m_devicePosition))) {
        m_lastError = m_device.LastError();
        platform::Trace("QDiskFileIO::WriteDevice - WriteDevice GetLastError= %x\n", unsigned(m_lastError));
        return false;
    }
    if (m_cachedSector >= 0 && m_cachedSector < m_devicePosition + n && m_cachedSector + 512 > m_devicePosition)
        m_cachedSector = -1;
    m_devicePosition += n;
    return true;
}

bool QDiskFileIO::SeekDevice(int64_t address, int method, int64_t* newPosition) {
    if (!m_device.IsOpen()) return false;
    int64_t target = address;
    if (method == kMoveCurrent) target = m_devicePosition + address;
    else if (method == kMoveEnd) target = int64_t(m_device.Size()) + address;
    // Rounds down to a sector start: 1000 becomes 512. newPosition reports the rounded address, so
    // a caller can see that it moved.
    if (target % 512) {
        platform::Trace("QDiskFileIO::WriteDevice - repair address = %llx\n", (unsigned long long)target);
        target -= target % 512;
    }
    if (target < 0) {
        platform::Trace("QDiskFileIO::WriteDevice - address = %llx error=%x\n", (unsigned long long)address,
                        unsigned(EINVAL));
        m_lastError = EINVAL;
        return false;
    }
    m_devicePosition = target;
    if (newPosition) *newPosition = target;
    return true;
}

// m_devicePosition is not set here, so SeekSector has to come before the first Write.
void QDiskFileIO::SetFileRange(int64_t start, uint32_t size) {
    m_fileStart = start;
    m_fileSize = size;
    m_position = 0;
    m_cachedSector = -1;
}

bool QDiskFileIO::SeekSector(int64_t offset, int method) {
    if (!m_device.IsOpen()) return false;
    int64_t target = method == kMoveCurrent ? m_position + offset
                     : method == kMoveEnd   ? int64_t(m_fileSize) + offset
                                            : offset;
    // Alignment is judged by the card address, not the file offset, and a misaligned target is
    // refused, not rounded as in SeekDevice. With the file at 1024, offset 1536 gives 2560 and
    // passes; offset 100 fails. Neither position moves on failure.
    if ((m_fileStart + target) % 512) return false;
    if (target < 0 || target > int64_t(m_fileSize)) return false;
    m_position = target;
    m_devicePosition = m_fileStart + target;
    return true;
}
