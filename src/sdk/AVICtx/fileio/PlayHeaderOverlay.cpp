/*
 * Keeps plain headers of locked movies in one process-wide table, keyed by device and inode and
 * guarded by one mutex. Register fills an entry after checking that the file ends in a lock
 * trailer. Lookup and ForOpenFile copy the header out while size and modification time still
 * match; OpenedFromItsTrailer compares the bytes themselves instead. Forget and ForgetAll erase
 * the header before the entry goes.
 */
#include "sdk/AVICtx/fileio/PlayHeaderOverlay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include <openssl/crypto.h>

#include "platform/regular_file.h"

namespace playheader {

namespace {

// Two hard links to a movie share one entry, and a rename on the same volume keeps it.
struct Key {
    dev_t dev;
    ino_t ino;
    bool operator<(const Key& o) const { return std::tie(dev, ino) < std::tie(o.dev, o.ino); }
};

struct Entry {
    off_t size = 0;
    timespec mtime{};
    uint8_t header[kHeaderBytes];
    uint8_t trailer[kTrailerBytes];  // the one the header was opened from
};

std::mutex g_lock;
// A function-local static is built on first use, so the order in which other globals are
// initialised does not matter. Callers hold g_lock.
std::map<Key, Entry>& Table() {
    static std::map<Key, Entry> t;
    return t;
}

// A plain memset before the entry is freed could be optimised away; OPENSSL_cleanse is not. The
// trailer is left, being the same bytes the file holds.
void Wipe(Entry& e) { OPENSSL_cleanse(e.header, sizeof e.header); }

bool Same(const Entry& e, const struct stat& st) {
    return e.size == st.st_size && e.mtime.tv_sec == st.st_mtim.tv_sec && e.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

}  // namespace

// The header is stored as given, without being checked against the ciphertext: the caller must
// have opened it with the password. The file is read before the mutex is taken, so disk access
// does not hold up readers.
bool Register(const std::string& path, const uint8_t header[kHeaderBytes]) {
    if (path.empty() || !header) return false;
    struct stat st {};
    int fd = platform::OpenRegularFile(path, O_RDONLY | O_NOFOLLOW, 0, &st);
    if (fd < 0) return false;
    uint8_t trailer[kTrailerBytes];
    bool ok = movielock::EndsInLockTrailer(fd, st.st_size) &&
              pread(fd, trailer, sizeof trailer, st.st_size - off_t(kTrailerBytes)) == off_t(sizeof trailer);
    ::close(fd);
    if (!ok) return false;
    std::lock_guard<std::mutex> g(g_lock);
    // Creates the entry or reuses the old one, so registering a file again replaces its stamp,
    // header and trailer.
    Entry& e = Table()[Key{st.st_dev, st.st_ino}];
    e.size = st.st_size;
    e.mtime = st.st_mtim;
    std::memcpy(e.header, header, kHeaderBytes);
    std::memcpy(e.trailer, trailer, kTrailerBytes);
    return true;
}

bool OpenedFromItsTrailer(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < off_t(kHeaderBytes + kTrailerBytes))
        return false;
    uint8_t head[kHeaderBytes], trailer[kTrailerBytes];
    if (pread(fd, head, sizeof head, 0) != off_t(sizeof head) ||
        pread(fd, trailer, sizeof trailer, st.st_size - off_t(kTrailerBytes)) != off_t(sizeof trailer))
        return false;
    std::lock_guard<std::mutex> g(g_lock);
    auto it = Table().find(Key{st.st_dev, st.st_ino});
    // Modification time is left out on purpose: writing the header in place changes it, while
    // equal trailer and header bytes still prove the match.
    const bool same = it != Table().end() && it->second.size == st.st_size &&
                      std::memcmp(it->second.trailer, trailer, sizeof trailer) == 0 &&
                      std::memcmp(it->second.header, head, sizeof head) == 0;
    OPENSSL_cleanse(head, sizeof head);
    return same;
}

// lstat means a symbolic link is refused, not followed. The output is untouched on false.
bool Lookup(const std::string& path, uint8_t header[kHeaderBytes]) {
    struct stat st {};
    if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::lock_guard<std::mutex> g(g_lock);
    auto it = Table().find(Key{st.st_dev, st.st_ino});
    if (it == Table().end() || !Same(it->second, st)) return false;
    std::memcpy(header, it->second.header, kHeaderBytes);
    return true;
}

// Size and time are not compared, so the entry of a changed file goes too. The path must still
// exist, since the key comes from its status.
void Forget(const std::string& path) {
    struct stat st {};
    if (path.empty() || lstat(path.c_str(), &st) != 0) return;
    std::lock_guard<std::mutex> g(g_lock);
    auto it = Table().find(Key{st.st_dev, st.st_ino});
    if (it == Table().end()) return;
    Wipe(it->second);
    Table().erase(it);
}

int ForgetAll() {
    std::lock_guard<std::mutex> g(g_lock);
    int n = int(Table().size());
    for (auto& [k, e] : Table()) Wipe(e);
    Table().clear();
    return n;
}

int Count() {
    std::lock_guard<std::mutex> g(g_lock);
    return int(Table().size());
}

bool ForOpenFile(int fd, View* view) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    return ForOpenFile(st, view);
}

bool ForOpenFile(const struct stat& st, View* view) {
    if (!view || !S_ISREG(st.st_mode)) return false;
    std::lock_guard<std::mutex> g(g_lock);
    if (Table().empty()) return false;
    auto it = Table().find(Key{st.st_dev, st.st_ino});
    if (it == Table().end() || !Same(it->second, st)) return false;
    std::memcpy(view->header, it->second.header, kHeaderBytes);
    // For 1183 bytes this gives 1000. Register demanded at least 343 bytes and Same holds the size
    // to that, so the result is never below 160.
    view->plainLength = int64_t(st.st_size) - int64_t(kTrailerBytes);
    return true;
}

}  // namespace playheader
