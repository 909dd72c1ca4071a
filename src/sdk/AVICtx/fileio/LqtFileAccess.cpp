#include "sdk/AVICtx/fileio/LqtFileAccess.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "sdk/AVICtx/fileio/FileIOInstance.h"

namespace {

// One file object shared by the streams of one arming.
struct Shared {
    FileIOInstance* file = nullptr;
    std::u16string widePath;
    std::u16string mode;
    int openStreams = 0;
    bool everOpened = false;
    int64_t length = 0;  // known length: the size at open, grown by writes
    // Bytes the streams read in place of the file's own (see ServeInstead).
    struct Patch {
        int64_t offset;
        std::vector<uint8_t> bytes;  // a copy of the caller's, or
        std::shared_ptr<const void> owner;  // what keeps data valid
        const uint8_t* data;
        size_t n;
        bool Holds(int64_t at) const { return at >= offset && at - offset < int64_t(n); }
    };
    std::vector<Patch> patches;
};

struct Cookie {
    std::shared_ptr<Shared> shared;
    int64_t pos = 0;
    std::unique_ptr<char[]> writeBuffer;  // given to the stream; freed at its close
};

struct Armed {
    std::string path;
    std::shared_ptr<Shared> shared;
    int streams = 0;
    Armed* outer = nullptr;  // the scope armed before this one on the thread
    // The file object was open at arming: the scope holds it open as a
    // stream would, so that the library's closing and opening the path
    // again within the scope does not open the file again.
    bool held = false;
};

thread_local Armed* t_armed = nullptr;
thread_local int t_inLayer = 0;  // the object's own C library calls pass through

struct InLayer {
    InLayer() { ++t_inLayer; }
    ~InLayer() { --t_inLayer; }
};

using FopenFn = FILE* (*)(const char*, const char*);
using StatFn = int (*)(const char*, struct stat*);
using Stat64Fn = int (*)(const char*, struct stat64*);

template <typename Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

FopenFn RealFopen() {
    static FopenFn f = Next<FopenFn>("fopen");
    return f;
}
FopenFn RealFopen64() {
    static FopenFn f = Next<FopenFn>("fopen64");
    return f;
}
StatFn RealStat() {
    static StatFn f = Next<StatFn>("stat");
    return f;
}
Stat64Fn RealStat64() {
    static Stat64Fn f = Next<Stat64Fn>("stat64");
    return f;
}

// The innermost armed scope for the path; every armed path stays routed
// while inner scopes arm others (the make-streamable call opens two).
Armed* Matches(const char* path) {
    if (t_inLayer || !path) return nullptr;
    for (Armed* a = t_armed; a; a = a->outer)
        if (a->path == path) return a;
    return nullptr;
}

// Opens the object for a new stream. A write mode truncates only on the
// first open of an arming; later opens of the same arming keep what was
// written.
bool OpenShared(Shared& s) {
    InLayer guard;
    if (s.openStreams == 0 && !s.file->IsOpen()) {
        const char16_t* mode = s.mode.c_str();
        if (s.everOpened && s.mode[0] == u'w') mode = u"rb+";
        if (!s.file->Open(s.widePath.c_str(), mode)) return false;
        s.everOpened = true;
        const int64_t size = s.file->Position(2);
        s.length = size > 0 ? size : 0;
    }
    ++s.openStreams;
    return true;
}

ssize_t CookieRead(void* c, char* buf, size_t n) {
    auto* k = static_cast<Cookie*>(c);
    Shared& s = *k->shared;
    InLayer guard;
    if (!s.file->IsOpen()) return -1;
    if (k->pos >= s.length) return 0;
    int64_t want = static_cast<int64_t>(n);
    if (want > s.length - k->pos) want = s.length - k->pos;
    // Only what no patch covers is read from the file: the read is trimmed
    // at both ends by the patches lying there.
    int64_t from = k->pos, to = k->pos + want;
    for (bool trimmed = true; trimmed && from < to;) {
        trimmed = false;
        for (const Shared::Patch& p : s.patches) {
            if (from < to && p.Holds(from)) {
                from = std::min(to, p.offset + int64_t(p.n));
                trimmed = true;
            }
            if (from < to && p.Holds(to - 1)) {
                to = std::max(from, p.offset);
                trimmed = true;
            }
        }
    }
    if (from < to) {
        if (s.file->Tell() != from && s.file->Seek(from, 0) != from) return -1;
        if (s.file->Read(buf + (from - k->pos), to - from) != to - from) return -1;
    }
    // In order: a later patch is served over an earlier one.
    for (const Shared::Patch& p : s.patches) {
        const int64_t from = std::max(p.offset, k->pos);
        const int64_t to = std::min(p.offset + int64_t(p.n), k->pos + want);
        if (from < to) std::memcpy(buf + (from - k->pos), p.data + (from - p.offset), size_t(to - from));
    }
    k->pos += want;
    return static_cast<ssize_t>(want);
}

ssize_t CookieWrite(void* c, const char* buf, size_t n) {
    auto* k = static_cast<Cookie*>(c);
    Shared& s = *k->shared;
    InLayer guard;
    if (!s.file->IsOpen()) return -1;
    if (n == 0) return 0;
    if (s.file->Tell() != k->pos && s.file->Seek(k->pos, 0) != k->pos) return -1;
    if (s.file->Write(buf, static_cast<int64_t>(n)) != static_cast<int64_t>(n) || s.file->Error()) return -1;
    k->pos += static_cast<int64_t>(n);
    if (k->pos > s.length) s.length = k->pos;
    return static_cast<ssize_t>(n);
}

int CookieSeek(void* c, off64_t* offset, int whence) {
    auto* k = static_cast<Cookie*>(c);
    const Shared& s = *k->shared;
    int64_t base = 0;
    if (whence == SEEK_CUR) base = k->pos;
    else if (whence == SEEK_END) base = s.length;
    else if (whence != SEEK_SET) return -1;
    const int64_t target = base + *offset;
    if (target < 0 || target > s.length) {
        errno = EINVAL;
        return -1;
    }
    k->pos = target;
    *offset = target;
    return 0;
}

int CookieClose(void* c) {
    auto* k = static_cast<Cookie*>(c);
    std::shared_ptr<Shared> s = k->shared;
    delete k;
    InLayer guard;
    if (--s->openStreams == 0 && s->file->IsOpen()) s->file->Close();
    return 0;
}

FILE* OpenCookie(Armed* armed, const char* libMode) {
    Shared& s = *armed->shared;
    if (!OpenShared(s)) {
        errno = ENOENT;
        return nullptr;
    }
    auto* k = new Cookie{armed->shared, 0, nullptr};
    cookie_io_functions_t io{CookieRead, CookieWrite, CookieSeek, CookieClose};
    FILE* f = fopencookie(k, libMode, io);
    if (!f) {
        CookieClose(k);
        return nullptr;
    }
    // The C library ignores a size without a buffer of the caller's.
    if (libMode && (std::strchr(libMode, 'w') || std::strchr(libMode, '+') || std::strchr(libMode, 'a'))) {
        k->writeBuffer.reset(new (std::nothrow) char[LqtFileAccess::kWriteBuffer]);
        if (k->writeBuffer) setvbuf(f, k->writeBuffer.get(), _IOFBF, LqtFileAccess::kWriteBuffer);
    }
    ++armed->streams;
    return f;
}

// The object's size as a regular file's status.
int StatArmed(Armed* armed, struct stat* st) {
    Shared& s = *armed->shared;
    int64_t size = -1;
    {
        InLayer guard;
        if (s.file->IsOpen()) {
            size = s.length;
        } else if (s.mode[0] == u'r') {
            if (s.file->Open(s.widePath.c_str(), u"rb")) {
                size = s.file->Position(2);
                s.file->Close();
            }
        }
    }
    if (size < 0) {
        errno = ENOENT;
        return -1;
    }
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = size;
    st->st_blksize = 4096;
    st->st_blocks = (size + 511) / 512;
    return 0;
}

}  // namespace

extern "C" FILE* fopen(const char* path, const char* mode) {
    if (Armed* a = Matches(path)) return OpenCookie(a, mode);
    FopenFn real = RealFopen();
    if (!real) {
        errno = ENOSYS;
        return nullptr;
    }
    return real(path, mode);
}

extern "C" FILE* fopen64(const char* path, const char* mode) {
    if (Armed* a = Matches(path)) return OpenCookie(a, mode);
    FopenFn real = RealFopen64();
    if (!real) {
        errno = ENOSYS;
        return nullptr;
    }
    return real(path, mode);
}

extern "C" int stat(const char* __restrict path, struct stat* __restrict st) noexcept {
    if (Armed* a = Matches(path)) return StatArmed(a, st);
    StatFn real = RealStat();
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(path, st);
}

extern "C" int stat64(const char* __restrict path, struct stat64* __restrict st) noexcept {
    if (Armed* a = Matches(path)) {
        static_assert(sizeof(struct stat) == sizeof(struct stat64), "64-bit file status");
        return StatArmed(a, reinterpret_cast<struct stat*>(st));
    }
    Stat64Fn real = RealStat64();
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(path, st);
}

LqtFileAccess::LqtFileAccess(const std::string& utf8Path, const char16_t* widePath, FileIOInstance* file,
                             const char16_t* mode) {
    auto shared = std::make_shared<Shared>();
    shared->file = file;
    shared->widePath = widePath ? widePath : u"";
    shared->mode = mode && *mode ? mode : u"rb";
    const bool held = file && file->IsOpen();
    if (held) {
        InLayer guard;
        const int64_t size = file->Position(2);
        shared->length = size > 0 ? size : 0;
        shared->everOpened = true;
        shared->openStreams = 1;
    }
    auto* a = new Armed{utf8Path, shared, 0, t_armed, held};
    // An inner scope wins for its path until it ends.
    m_previous = t_armed;
    if (file && !utf8Path.empty()) t_armed = a;
    m_armed = a;
}

LqtFileAccess::~LqtFileAccess() {
    if (t_armed == m_armed) t_armed = static_cast<Armed*>(m_previous);
    auto* a = static_cast<Armed*>(m_armed);
    if (a->held) {
        Shared& s = *a->shared;
        InLayer guard;
        if (--s.openStreams == 0 && s.file->IsOpen()) s.file->Close();
    }
    delete a;
}

void LqtFileAccess::ServeInstead(int64_t offset, const uint8_t* bytes, size_t n) {
    if (offset < 0 || !bytes || n == 0) return;
    auto& patches = static_cast<Armed*>(m_armed)->shared->patches;
    patches.push_back({offset, std::vector<uint8_t>(bytes, bytes + n), nullptr, nullptr, n});
    patches.back().data = patches.back().bytes.data();
}

void LqtFileAccess::ServeInstead(int64_t offset, std::shared_ptr<const void> owner, const uint8_t* bytes, size_t n) {
    if (offset < 0 || !owner || !bytes || n == 0) return;
    static_cast<Armed*>(m_armed)->shared->patches.push_back({offset, {}, std::move(owner), bytes, n});
}

int LqtFileAccess::StreamsOpened() const { return static_cast<Armed*>(m_armed)->streams; }

const char16_t* LqtFileAccess::ReadWriteMode(FileIOInstance* file, const char16_t* widePath) {
    if (!file) return u"wb+";
    if (file->Open(widePath, u"rb")) {
        file->Close();
        return u"rb+";
    }
    return u"wb+";
}
