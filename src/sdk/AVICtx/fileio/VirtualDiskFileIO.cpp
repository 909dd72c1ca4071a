/*
 * Backs a file interface with one zero-filled heap buffer that the constructor allocates and the
 * destructor frees. Read, Write and Seek share m_position, while m_size marks the end of the data
 * written since the last Open or Close. Those two calls reset both counters but leave the buffer
 * and its bytes in place.
 */
#include "sdk/AVICtx/fileio/VirtualDiskFileIO.h"

#include <cstring>
#include <new>

VirtualDiskFileIO::VirtualDiskFileIO(int64_t capacity) {
    if (capacity > 0) {
        m_data = new (std::nothrow) uint8_t[size_t(capacity)]();
        // The capacity stays 0 when allocation fails, and the other methods then test m_data
        // before touching memory.
        if (m_data) m_capacity = capacity;
    }
}

VirtualDiskFileIO::~VirtualDiskFileIO() {
    delete m_path;
    delete[] m_data;
}

void* VirtualDiskFileIO::Open(const char16_t* path, const char16_t* mode) {
    delete m_path;
    m_path = nullptr;
    if (path) {
        size_t n = std::char_traits<char16_t>::length(path);
        // An empty path or one above 1023 units is not kept, yet the open goes on.
        if (n >= 1 && n <= 1023) m_path = new std::u16string(path, n);
    }
    m_mode = mode ? std::u16string(mode) : std::u16string();
    m_size = 0;
    m_position = 0;
    return m_data;
}

int64_t VirtualDiskFileIO::Read(void* buffer, int64_t n) {
    if (!m_data || !buffer || n <= 0 || m_position >= m_size) return 0;
    // With 100 bytes stored and the position at 90, a request for 20 copies 10.
    int64_t k = n < m_size - m_position ? n : m_size - m_position;
    std::memcpy(buffer, m_data + m_position, size_t(k));
    m_position += k;
    return k;
}

int64_t VirtualDiskFileIO::Write(const void* buffer, int64_t n) {
    if (!m_data || !buffer || n < 0) return -1;
    int64_t room = m_capacity - m_position;
    int64_t k = n < room ? n : room;
    if (k <= 0) return 0;
    std::memcpy(m_data + m_position, buffer, size_t(k));
    m_position += k;
    // Overwriting earlier bytes leaves the size alone; it grows only when the write ends beyond
    // it.
    if (m_position > m_size) m_size = m_position;
    return k;
}

int64_t VirtualDiskFileIO::Seek(int64_t offset, int whence) {
    if (!m_data) return -1;
    // An unknown whence yields -1 and is refused below.
    int64_t base = whence == 0 ? 0 : whence == 1 ? m_position : whence == 2 ? m_size : -1;
    if (base < 0) return -1;
    int64_t target = base + offset;
    // Stay inside the buffer: a position past the capacity could never be
    // read or written.
    if (target < 0 || target > m_capacity) return -1;
    m_position = target;
    return m_position;
}

int64_t VirtualDiskFileIO::Position(int mode) {
    if (!m_data) return -1;
    return mode == 2 ? m_size : m_position;
}

int VirtualDiskFileIO::Close() {
    m_size = 0;
    m_position = 0;
    delete m_path;
    m_path = nullptr;
    return 0;
}
