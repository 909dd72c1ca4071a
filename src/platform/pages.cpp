#include "platform/pages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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

ZeroedPages::ZeroedPages(size_t n, bool shareable) {
    if (n == 0) return;
    if (shareable) {
        const int fd = memfd_create("kestra-pixels", MFD_CLOEXEC);
        if (fd >= 0 && ftruncate(fd, static_cast<off_t>(n)) == 0) {
            void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) {
                m_p = static_cast<uint8_t*>(p);
                m_n = n;
                m_fd = fd;
                return;
            }
        }
        if (fd >= 0) close(fd);
    }
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    m_p = static_cast<uint8_t*>(p);
    m_n = n;
}

void ZeroedPages::Release() {
    if (m_p) munmap(m_p, m_n);
    if (m_fd >= 0) close(m_fd);
    m_p = nullptr;
    m_n = 0;
    m_fd = -1;
}

ZeroedPages::~ZeroedPages() { Release(); }

ZeroedPages::ZeroedPages(ZeroedPages&& o) noexcept
    : m_p(std::exchange(o.m_p, nullptr)), m_n(std::exchange(o.m_n, 0)), m_fd(std::exchange(o.m_fd, -1)) {}

ZeroedPages& ZeroedPages::operator=(ZeroedPages&& o) noexcept {
    if (this != &o) {
        Release();
        m_p = std::exchange(o.m_p, nullptr);
        m_n = std::exchange(o.m_n, 0);
        m_fd = std::exchange(o.m_fd, -1);
    }
    return *this;
}

void ZeroedPages::GiveBack(size_t n) {
    n = std::min(n, m_n) / PageBytes() * PageBytes();
    if (!m_p || n == 0) return;
    // A shared mapping keeps its file's pages when unmapped from here: they
    // are taken out of the file itself.
    if (m_fd >= 0 && fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(n)) == 0) return;
    if (m_fd < 0) GiveBackPages(m_p, n);
    else std::memset(m_p, 0, n);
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
