// A file object with 64-bit offsets, lengths and lock ranges over a file
// descriptor, in the manner of the framework's file class. Failures are
// results, never exceptions: every operation gives an error code (an errno,
// 0 for success), and the destructor closes quietly.
//
// Lock ranges are open-file-description locks: like the per-handle locks
// they stand for, they belong to this open file (and its duplicates), and
// closing another descriptor of the same file does not drop them. They are
// advisory: only other lockers see them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CFile64 {
public:
    // Access and creation values of the open call.
    enum Access : uint32_t { kRead = 0x80000000u, kWrite = 0x40000000u };
    enum Creation : uint32_t {
        kCreateNew = 1,        // fails when the file exists
        kCreateAlways = 2,     // creates or truncates
        kOpenExisting = 3,
        kOpenAlways = 4,       // opens or creates
        kTruncateExisting = 5,
    };
    enum Origin { kBegin = 0, kCurrent = 1, kEnd = 2 };
    enum FileType { kTypeUnknown = 0, kTypeDisk = 1, kTypeChar = 2, kTypePipe = 3 };

    // Flags and attributes of the open call that have a meaning here.
    enum Flags : uint32_t {
        kAttributeReadOnly = 0x00000001u,  // a file the call creates gets no write bits
        kFlagWriteThrough = 0x80000000u,   // every write reaches the medium before it returns
    };
    // The causes of the framework's file exception, derived from the errno.
    enum Cause {
        kCauseNone = 0,
        kCauseGeneric = 1,
        kCauseFileNotFound = 2,
        kCauseBadPath = 3,
        kCauseTooManyOpenFiles = 4,
        kCauseAccessDenied = 5,
        kCauseInvalidFile = 6,
        kCauseRemoveCurrentDir = 7,
        kCauseDirectoryFull = 8,
        kCauseBadSeek = 9,
        kCauseHardIO = 10,
        kCauseSharingViolation = 11,
        kCauseLockViolation = 12,
        kCauseDiskFull = 13,
        kCauseEndOfFile = 14,
    };
    static Cause CauseOf(int error);

    // What a failed open tells: the errno, its cause and the path.
    struct OpenError {
        int error = 0;
        Cause cause = kCauseNone;
        std::u16string path;
    };

    static constexpr int kNoFile = -1;

    CFile64() = default;
    // Attaches an open descriptor; owning: the destructor closes it too.
    CFile64(int fd, bool owning);
    ~CFile64();
    CFile64(const CFile64&) = delete;
    CFile64& operator=(const CFile64&) = delete;

    // Share modes and security attributes have no counterpart here and are
    // accepted as given. A template file gives a file this call creates its
    // permission bits.
    bool Open(const std::u16string& path, uint32_t access, uint32_t shareMode, uint32_t creation,
              OpenError* error = nullptr, const void* securityAttributes = nullptr, uint32_t flagsAndAttributes = 0,
              int templateFile = kNoFile);

    // Bytes read (0 at the end) into *done; 0 or an errno.
    int Read(void* buffer, uint64_t count, uint64_t* done = nullptr);
    // All count bytes or an error: a short write is ENOSPC.
    int Write(const void* buffer, uint64_t count);
    // target = offset (kBegin), or the position / length plus the offset
    // (forward) or minus it. A target below 0 or beyond the largest offset
    // is EINVAL and leaves the position; so is an unknown origin.
    int Seek(uint64_t offset, int origin, bool forward, uint64_t* newPosition = nullptr);
    int SeekToBegin();
    int SeekToEnd(uint64_t* newPosition = nullptr);
    int GetPosition(uint64_t* position) const;
    int GetLength(uint64_t* length) const;
    // The position moves to newLength and the file ends there.
    int SetLength(uint64_t newLength);
    // Fails at once (EAGAIN) when another open file holds the range.
    int LockRange(uint64_t position, uint64_t count);
    int UnlockRange(uint64_t position, uint64_t count);
    // Nothing to do (0) when no file is open.
    int Flush();
    FileType GetFileType() const;

    // EBADF when no file is open; otherwise the descriptor is closed (also
    // an attached one), the object reset and the close's own error returned.
    // The destructor, by contrast, closes only a descriptor it owns.
    int Close();
    // Close without a result; nothing when no file is open.
    void Abort();
    // A second object on a duplicate of the descriptor, with the same name;
    // it owns the new descriptor. Null (and *error set) when that fails.
    std::unique_ptr<CFile64> Duplicate(int* error = nullptr) const;

    const std::u16string& GetFilePath() const { return m_strFileName; }
    void SetFilePath(const std::u16string& path) { m_strFileName = path; }
    int Handle() const { return m_hFile; }
    bool IsOpen() const { return m_hFile != kNoFile; }
    bool ClosesOnDelete() const { return m_bCloseOnDelete; }

    // "a CFile64 at <address>\nwith handle <fd> and name \"<path>\"\n"
    std::string Dump() const;
    // The object's own consistency (a debug build stops on a fault): no
    // descriptor without a name check, no ownership without a descriptor.
    void AssertValid() const;

private:
    int LockOp(short type, uint64_t position, uint64_t count);

    int m_hFile = kNoFile;
    bool m_bCloseOnDelete = false;
    std::u16string m_strFileName;
};

// 64-bit values from and into their 32-bit halves.
uint64_t Join64(uint32_t high, uint32_t low);
void Split64(uint64_t value, uint32_t& high, uint32_t& low);
