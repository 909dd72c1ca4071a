/*
 * Keeps one raw device open and moves bytes at a position held here, not in the device. The
 * OpenDevice, OpenVolume and OpenFile calls turn their argument into a path and end in OpenPath,
 * which stores the result in m_lastError and resets the position. Callers then seek and transfer;
 * each successful transfer advances m_position, so consecutive calls run on without another seek.
 */
#include "sdk/AVICtx/card/CStoReader.h"

#include <cerrno>

#include "platform/textconv.h"
#include "platform/trace.h"

CStoReader::~CStoReader() { CloseDevice(); }

bool CStoReader::OpenPath(const std::string& path, uint32_t access, bool create) {
    // An open handle is not replaced: the caller must call CloseDevice before opening again.
    if (m_device.IsOpen()) {
        platform::Trace("<ASSERT>: CStoReader - device already open\n");
        return false;
    }
    if (path.empty()) {
        m_lastError = ENOENT;
        return false;
    }
    int rc = m_device.Open(path, (access & kRawWrite) != 0, false, false, create);
    m_lastError = rc;
    m_position = 0;
    return rc == 0;
}

bool CStoReader::OpenDevice(int32_t physicalNumber, uint32_t access) {
    return OpenPath(platform::PhysicalDrivePath(physicalNumber), access);
}

bool CStoReader::OpenVolume(const std::u16string& drive, uint32_t access) {
    platform::DriveInfo info;
    int rc = platform::ResolveDrive(drive, info);
    if (rc != 0) {
        m_lastError = rc;
        return false;
    }
    return OpenPath(info.volumePath, access);
}

bool CStoReader::OpenFile(const std::u16string& path, uint32_t access) {
    return OpenPath(platform::WideToUtf8(path), access, true);
}

void CStoReader::CloseDevice() {
    m_device.Close();
    m_position = 0;
}

bool CStoReader::ReadDevice(void* buffer, uint32_t n) {
    if (!m_device.IsOpen()) return false;
    if (!m_device.ReadAt(buffer, n, uint64_t(m_position))) {
        m_lastError = m_device.LastError();
        return false;
    }
    m_position += n;
    return true;
}

bool CStoReader::WriteDevice(const void* buffer, uint32_t n) {
    if (!m_device.IsOpen()) {
        platform::Trace("m_hDevice == INVALID_HANDLE_VALUE\n");
        return false;
    }
    // A failed write leaves m_position where it was, so a retry without a seek targets the same
    // address.
    if (!m_device.WriteAt(buffer, n, uint64_t(m_position))) {
        m_lastError = m_device.LastError();
        platform::Trace("WriteDevice GetLastError= %x\n", unsigned(m_lastError));
        return false;
    }
    m_position += n;
    return true;
}

bool CStoReader::SeekDevice(int64_t address, int method, int64_t* newPosition) {
    if (!m_device.IsOpen()) return false;
    uint64_t size = m_device.Size();
    if (size == 0) return false;
    int64_t target = address;
    if (method == kMoveCurrent) target = m_position + address;
    else if (method == kMoveEnd) target = int64_t(size) + address;
    if (target < 0 || uint64_t(target) > size) return false;
    // Address 1000 becomes 512, and newPosition reports 512. A caller that needs byte 1000 must
    // read the whole sector and skip 488 bytes itself.
    if (target % 512) {
        platform::Trace("repair address = %llx\n", (unsigned long long)target);
        target -= target % 512;
    }
    m_position = target;
    if (newPosition) *newPosition = target;
    return true;
}
