#include "platform/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace platform {

size_t PageBytes() {
    static const size_t page = [] {
        const long n = sysconf(_SC_PAGESIZE);
        return n > 0 ? static_cast<size_t>(n) : size_t{4096};
    }();
    return page;
}

void GiveBackPages(void* p, size_t n) {
    if (!p || n == 0) return;
    const uintptr_t page = PageBytes();
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
    if (to <= from) return;
    madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

ZeroedPages::ZeroedPages(size_t n) {
    if (n == 0) return;
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    m_p = static_cast<uint8_t*>(p);
    m_n = n;
}

ZeroedPages::~ZeroedPages() {
    if (m_p) munmap(m_p, m_n);
}

ZeroedPages::ZeroedPages(ZeroedPages&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)), m_n(std::exchange(o.m_n, 0)) {}

ZeroedPages& ZeroedPages::operator=(ZeroedPages&& o) noexcept {
    if (this != &o) {
        if (m_p) munmap(m_p, m_n);
        m_p = std::exchange(o.m_p, nullptr);
        m_n = std::exchange(o.m_n, 0);
    }
    return *this;
}

size_t ResidentPages(const void* p, size_t n) {
    if (!p || n == 0) return 0;
    const uintptr_t page = PageBytes();
    const uintptr_t from = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n + page - 1) & ~(page - 1);
    std::vector<unsigned char> v((to - from) / page);
    if (mincore(reinterpret_cast<void*>(from), to - from, v.data()) != 0) return 0;
    size_t resident = 0;
    for (unsigned char c : v) resident += c & 1;
    return resident;
}

}  // namespace platform
