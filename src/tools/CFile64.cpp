/*
 * Carries out file operations on one POSIX descriptor and hands each failure back as an errno
 * value. The descriptor, the ownership flag and the name form the state: Open sets them together
 * once the new descriptor has passed its checks, and Close resets them together. Read and Write
 * move the descriptor's own offset, and the seeking calls and SetLength go through Seek, which
 * turns its arguments into one absolute target. No method takes a lock on the object, so threads
 * that share one must take turns.
 */
#include "tools/CFile64.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "platform/textconv.h"

namespace {
// off_t is signed, so unsigned values are compared with this before they are cast; a larger one
// would turn negative.
constexpr uint64_t kMaxOffset = uint64_t(std::numeric_limits<off_t>::max());
// One transfer at most; larger counts are done in pieces.
constexpr uint64_t kMaxTransfer = 0x40000000;
}  // namespace

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// Join64(1, 2) gives 0x100000002.
uint64_t Join64(uint32_t high, uint32_t low) { return (uint64_t(high) << 32) | low; }

void Split64(uint64_t value, uint32_t& high, uint32_t& low) {
    high = uint32_t(value >> 32);
    low = uint32_t(value & 0xFFFFFFFFu);
}

// A negative descriptor becomes kNoFile and is never owned, whatever the caller passed, which
// keeps the rule AssertValid checks.
CFile64::CFile64(int fd, bool owning) : m_hFile(fd < 0 ? kNoFile : fd), m_bCloseOnDelete(fd >= 0 && owning) {}

CFile64::~CFile64() {
    // Never a failure out of a destructor: an owned file is closed quietly.
    if (m_hFile != kNoFile && m_bCloseOnDelete) Abort();
    // A descriptor that is not owned stays open here; the object merely forgets it.
    m_hFile = kNoFile;
    m_bCloseOnDelete = false;
    m_strFileName.clear();
}

// Several errno values share a cause, and unlisted ones, such as the EINVAL Open gives for bad
// arguments, become the generic cause. Nothing maps to kCauseEndOfFile, because Read treats the
// end of the file as success.
CFile64::Cause CFile64::CauseOf(int error) {
    switch (error) {
        case 0: return kCauseNone;
        case ENOENT: return kCauseFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return kCauseBadPath;
        case EMFILE:
        case ENFILE: return kCauseTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
        case EEXIST:
        case EISDIR: return kCauseAccessDenied;
        case EBADF: return kCauseInvalidFile;
        case EBUSY:
        case ETXTBSY: return kCauseSharingViolation;
        case EDEADLK:
        case EAGAIN: return kCauseLockViolation;
        case ENOSPC:
        case EDQUOT: return kCauseDiskFull;
        case EIO: return kCauseHardIO;
        case ESPIPE: return kCauseBadSeek;
        default: return kCauseGeneric;
    }
}

void CFile64::AssertValid() const {
    assert(m_hFile == kNoFile || m_hFile >= 0);
    assert(m_hFile != kNoFile || !m_bCloseOnDelete);
}

bool CFile64::Open(const std::u16string& path, uint32_t access, uint32_t /*shareMode*/, uint32_t creation,
                   OpenError* error, const void* /*securityAttributes*/, uint32_t flagsAndAttributes,
                   int templateFile) {
    AssertValid();
    // Fills the caller's error record only on failure; after a successful Open it still holds what
    // it held before.
    auto fail = [&](int e) {
        if (error) {
            error->error = e;
            error->cause = CauseOf(e);
            error->path = path;
        }
        return false;
    };
    // An open object is not reused silently: the current file stays open and Close has to come
    // first.
    if (m_hFile != kNoFile) return fail(EBUSY);
    int flags = O_CLOEXEC;
    const bool rd = access & kRead, wr = access & kWrite;
    // With neither access bit set the file is opened for reading.
    flags |= rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
    switch (creation) {
        case kCreateNew: flags |= O_CREAT | O_EXCL; break;
        case kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
        case kOpenExisting: break;
        case kOpenAlways: flags |= O_CREAT; break;
        case kTruncateExisting: flags |= O_TRUNC; break;
        default: return fail(EINVAL);
    }
    // Truncating through a read-only descriptor is unspecified in POSIX, so it is refused before
    // the file is touched.
    if ((flags & O_TRUNC) && !wr) return fail(EINVAL);
    if (flagsAndAttributes & kFlagWriteThrough) flags |= O_DSYNC;
    mode_t mode = 0666;
    struct stat tst {};
    // The mode matters only if this call creates the file, and the process umask still applies. A
    // template that cannot be queried leaves 0666 in place without an error.
    if (templateFile != kNoFile && ::fstat(templateFile, &tst) == 0) mode = tst.st_mode & 0777;
    if (flagsAndAttributes & kAttributeReadOnly) mode &= ~mode_t(0222);
    // Opened without blocking: a FIFO at the path would wait for its other
    // end for ever. It is no file for this class, nor a socket.
    int fd;
    do fd = ::open(platform::WideToUtf8(path).c_str(), flags | O_NONBLOCK, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(errno);
    struct stat fst {};
    // The current flags are fetched so that only O_NONBLOCK is removed and the others stay. Left
    // set, it could make later reads and writes on a device fail with EAGAIN instead of waiting.
    const int fl = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &fst) != 0 || S_ISFIFO(fst.st_mode) || S_ISSOCK(fst.st_mode) || fl < 0 ||
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return fail(EINVAL);
    }
    m_hFile = fd;
    m_bCloseOnDelete = true;
    m_strFileName = path;
    return true;
}

int CFile64::Read(void* buffer, uint64_t count, uint64_t* done) {
    AssertValid();
    // Cleared first, so the early error returns also report zero bytes.
    if (done) *done = 0;
    if (m_hFile == kNoFile) return EBADF;
    if (!buffer && count) return EFAULT;
    uint64_t got = 0;
    while (got < count) {
        // One read may give less than asked, so the loop goes on until count or the end is
        // reached. A count of 0x60000000 is asked for as 0x40000000 and then 0x20000000.
        ssize_t n = ::read(m_hFile, static_cast<uint8_t*>(buffer) + got, size_t(std::min(count - got, kMaxTransfer)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Bytes read before the error still count, and the position has moved past them.
            if (done) *done = got;
            return errno;
        }
        // The end of the file gives 0 as result; the caller sees it only by *done being smaller
        // than count.
        if (n == 0) break;
        got += uint64_t(n);
    }
    if (done) *done = got;
    return 0;
}

int CFile64::Write(const void* buffer, uint64_t count) {
    AssertValid();
    if (m_hFile == kNoFile) return EBADF;
    if (!buffer && count) return EFAULT;
    uint64_t put = 0;
    while (put < count) {
        ssize_t n = ::write(m_hFile, static_cast<const uint8_t*>(buffer) + put,
                            size_t(std::min(count - put, kMaxTransfer)));
        if (n < 0 && errno == EINTR) continue;
        // Earlier pieces may already be in the file and the position moved; the caller is not told
        // how many bytes were written.
        if (n < 0) return errno;
        // A write that makes no progress would otherwise repeat for ever.
        if (n == 0) return ENOSPC;
        put += uint64_t(n);
    }
    return 0;
}

int CFile64::Seek(uint64_t offset, int origin, bool forward, uint64_t* newPosition) {
    AssertValid();
    if (m_hFile == kNoFile) return EBADF;
    uint64_t base = 0;
    switch (origin) {
        case kBegin: break;
        case kCurrent:
            if (int e = GetPosition(&base)) return e;
            break;
        case kEnd:
            if (int e = GetLength(&base)) return e;
            break;
        default: return EINVAL;
    }
    uint64_t target = 0;
    if (origin == kBegin) {
        target = offset;
    } else if (forward) {
        // The room left is compared instead of the sum, so the addition cannot wrap; base came
        // from an off_t and is at most kMaxOffset.
        if (offset > kMaxOffset - base) return EINVAL;
        target = base + offset;
    } else {
        // Below the start of the file is an error, not a wrapped offset.
        if (offset > base) return EINVAL;
        target = base - offset;
    }
    if (target > kMaxOffset) return EINVAL;
    // A target past the end of the file is allowed; the file grows only when something is written
    // there.
    off_t at = ::lseek(m_hFile, off_t(target), SEEK_SET);
    if (at < 0) return errno;
    if (newPosition) *newPosition = uint64_t(at);
    return 0;
}

int CFile64::SeekToBegin() { return Seek(0, kBegin, true); }

int CFile64::SeekToEnd(uint64_t* newPosition) { return Seek(0, kEnd, true, newPosition); }

int CFile64::GetPosition(uint64_t* position) const {
    AssertValid();
    if (m_hFile == kNoFile) return EBADF;
    // Moving by 0 from the current place reports the position without changing it. An attached
    // pipe or socket fails here with ESPIPE.
    off_t at = ::lseek(m_hFile, 0, SEEK_CUR);
    if (at < 0) return errno;
    if (position) *position = uint64_t(at);
    return 0;
}

int CFile64::GetLength(uint64_t* length) const {
    AssertValid();
    if (m_hFile == kNoFile) return EBADF;
    struct stat st {};
    if (::fstat(m_hFile, &st) != 0) return errno;
    if (length) *length = uint64_t(st.st_size);
    return 0;
}

int CFile64::SetLength(uint64_t newLength) {
    AssertValid();
    if (m_hFile == kNoFile) return EBADF;
    if (newLength > kMaxOffset) return EINVAL;
    // The position moves first, so it has already changed if ftruncate then fails. Added length
    // reads as zeros.
    if (int e = Seek(newLength, kBegin, true)) return e;
    if (::ftruncate(m_hFile, off_t(newLength)) != 0) return errno;
    return 0;
}

int CFile64::LockOp(short type, uint64_t position, uint64_t count) {
    AssertValid();
    if (m_hFile == kNoFile) return EBADF;
    // A zero length would mean "to the end and beyond" here.
    if (count == 0 || position > kMaxOffset || count > kMaxOffset - position) return EINVAL;
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(position);
    fl.l_len = off_t(count);
    fl.l_pid = 0;  // required for open-file-description locks
    // EACCES and EAGAIN may both mean a conflicting lock; folding them into EAGAIN leaves callers
    // one value to test.
    if (::fcntl(m_hFile, F_OFD_SETLK, &fl) != 0) return errno == EACCES ? EAGAIN : errno;
    return 0;
}

// The lock is exclusive, and the system grants it only on a descriptor open for writing.
int CFile64::LockRange(uint64_t position, uint64_t count) { return LockOp(F_WRLCK, position, count); }

int CFile64::UnlockRange(uint64_t position, uint64_t count) { return LockOp(F_UNLCK, position, count); }

int CFile64::Flush() {
    AssertValid();
    if (m_hFile == kNoFile) return 0;
    if (::fsync(m_hFile) != 0) return errno;
    return 0;
}

CFile64::FileType CFile64::GetFileType() const {
    struct stat st {};
    if (m_hFile == kNoFile || ::fstat(m_hFile, &st) != 0) return kTypeUnknown;
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return kTypeDisk;
    if (S_ISCHR(st.st_mode)) return kTypeChar;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return kTypePipe;
    return kTypeUnknown;
}

int CFile64::Close() {
    AssertValid();
    if (m_hFile == kNoFile) return EBADF;
    int e = 0;
    if (::close(m_hFile) != 0) e = errno;
    // The fields are reset even when close reports an error: Linux has released the number by
    // then, and a second close could hit a file opened since.
    m_hFile = kNoFile;
    m_bCloseOnDelete = false;
    m_strFileName.clear();
    return e;
}

void CFile64::Abort() {
    // Ownership is not looked at here, so an attached descriptor is closed too; the destructor
    // tests the flag before it calls this.
    if (m_hFile != kNoFile) (void)Close();
}

std::unique_ptr<CFile64> CFile64::Duplicate(int* error) const {
    AssertValid();
    if (error) *error = 0;
    if (m_hFile == kNoFile) {
        if (error) *error = EBADF;
        return nullptr;
    }
    // The duplicate shares the file offset with the original, so a read or seek through one object
    // moves the other as well.
    int fd = ::fcntl(m_hFile, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = errno;
        return nullptr;
    }
    // A duplicate of a descriptor we do not own is still a new descriptor
    // that nobody else closes: the copy always owns it.
    auto copy = std::make_unique<CFile64>(fd, true);
    copy->m_strFileName = m_strFileName;
    return copy;
}

std::string CFile64::Dump() const {
    AssertValid();
    char head[64];
    std::snprintf(head, sizeof head, "a CFile64 at %p\n", static_cast<const void*>(this));
    return std::string(head) + "with handle " + std::to_string(m_hFile) + " and name \"" +
           platform::WideToUtf8(m_strFileName) + "\"\n";
}
