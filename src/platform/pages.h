// Pages of private memory: giving written pages back to the system and
// counting the resident ones.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

size_t PageBytes();

// The pages lying wholly inside [p, p + n) go back to the system: they hold
// no memory until written again, and read as zero then. The partial pages
// at either end are kept as they are. p must be private memory of the caller
// (heap or anonymous mapping) that nothing else uses while this runs.
void GiveBackPages(void* p, size_t n);

// Resident pages among the pages that [p, p + n) touches.
size_t ResidentPages(const void* p, size_t n);

// A zeroed block straight from the system: its pages cost no memory until
// they are written. Move-only; empty when the memory cannot be had. A
// shareable block lies in a memory file whose descriptor another process
// (the X server) can map; it is private memory when no such file can be had.
class ZeroedPages {
public:
    ZeroedPages() = default;
    explicit ZeroedPages(size_t n, bool shareable = false);
    ~ZeroedPages();
    ZeroedPages(ZeroedPages&& o) noexcept;
    ZeroedPages& operator=(ZeroedPages&& o) noexcept;
    ZeroedPages(const ZeroedPages&) = delete;
    ZeroedPages& operator=(const ZeroedPages&) = delete;
    uint8_t* get() const { return m_p; }
    size_t size() const { return m_n; }
    explicit operator bool() const { return m_p != nullptr; }
    // The memory file's descriptor; -1 for private memory.
    int Fd() const { return m_fd; }
    // The whole pages of the first n bytes go back to the system and read
    // as zero (GiveBackPages, for either kind of block).
    void GiveBack(size_t n);

private:
    void Release();
    uint8_t* m_p = nullptr;
    size_t m_n = 0;
    int m_fd = -1;
};

}  // namespace platform
