// Drives, volumes and raw sector access.
//
// A "drive" is what the user picked: the mount point of a removable device
// (or any path below it), a block device, or an image file of a card (a dd
// copy; also what every test uses). The resolver maps it to the whole-disk
// device ("physical drive"), the partition device ("volume"), the disk size
// and a stable physical drive number: an index into the process-wide table
// of whole disks seen so far.
//
// The tables the resolver reads (/proc/self/mounts, /sys/block) are
// injectable so that tests can use a fake tree; nothing in a test opens a
// real device. Opening and unmounting also pass through replaceable hooks,
// so that tests can inject "access denied" or a pulled card.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct DriveInfo {
    std::string mountPoint;    // "" when not mounted (image file, bare device)
    std::string volumePath;    // partition device, or the disk/image itself
    std::string diskPath;      // whole-disk device, or the image file
    int32_t physicalNumber = -1;
    int32_t partitionNumber = -1;  // 0 for a whole disk or image
    uint64_t diskBytes = 0;
    uint32_t sectorBytes = 512;
    bool isImage = false;      // a regular file stands for the card
    bool removable = false;
    bool ramDisk = false;      // a RAM disk (the kernel's ram or zram block device)
    // A disk device (or an image standing for one): not an optical drive,
    // whose medium the card tools can neither size as a disk nor format.
    bool isDisk = true;
};

// Where the resolver reads its tables (default "/proc/self/mounts" and
// "/sys/block"). Empty strings restore the defaults.
void SetDriveRoots(const std::string& mountsFile, const std::string& sysBlockDir);

// 0 and out filled, or a positive errno (ENOENT when nothing matches,
// ENODEV for a folder that is not on a removable device). A folder of a card
// that UnmountDrive unmounted still resolves to that card. With ramDisks a
// folder on a RAM disk counts as a drive too (to watch it, never to write).
int ResolveDrive(const std::string& drive, DriveInfo& out, bool ramDisks = false);
int ResolveDrive(const std::u16string& drive, DriveInfo& out, bool ramDisks = false);

// The whole-disk path of a physical drive number, "" when unknown.
std::string PhysicalDrivePath(int32_t number);

// Mount points of removable devices, in the order of the mounts table.
std::vector<std::string> RemovableMountPoints();
// Mount points of RAM disks (a block device in memory; a memory file system
// such as tmpfs has no device and is none), in the same order.
std::vector<std::string> RamDiskMountPoints();
// The same without optical drives (a CD or DVD is no medium of the camera).
std::vector<std::string> RemovableMediaMountPoints();
// The card drives among them: removable disks only, without optical drives
// and without floppy drives (the place of the drive letter A).
std::vector<std::string> RemovableDiskMountPoints();

// The mounts table as the resolver reads it: (source, mount point) pairs.
std::vector<std::pair<std::string, std::string>> MountTable();

// Replaceable system calls. The open hook returns an fd or -errno; the
// unmount hook 0 or an errno. nullptr restores the real calls.
using OpenHook = std::function<int(const std::string& path, int flags)>;
using UnmountHook = std::function<int(const std::string& mountPoint)>;
void SetOpenHook(OpenHook hook);
void SetUnmountHook(UnmountHook hook);

// Unmounts the drive's volume (and every other mounted partition of the same
// disk) before raw writes. 0 when nothing is mounted any more, else an errno.
int UnmountDrive(const DriveInfo& drive);

// Counters of raw transfers, for tests that prove what was (not) written.
struct RawIoCounters {
    std::atomic<uint64_t> reads{0};
    std::atomic<uint64_t> writes{0};
    std::atomic<uint64_t> bytesRead{0};
    std::atomic<uint64_t> bytesWritten{0};
};
RawIoCounters& RawIoStats();

// One open handle on a disk, a partition or an image file. Transfers are
// positioned (pread/pwrite) and exact: a short transfer is a failure.
class RawDevice {
public:
    RawDevice() = default;
    ~RawDevice();
    RawDevice(const RawDevice&) = delete;
    RawDevice& operator=(const RawDevice&) = delete;

    // 0 or an errno. direct: bypass the page cache (O_DIRECT) where the
    // file system allows it; buffers, offsets and lengths must then be
    // multiples of kDirectAlign.
    // exclusive: a block device must not be mounted or opened exclusively
    // elsewhere (O_EXCL), so that nothing writes beside us.
    // create: make a plain file that does not exist yet (write access only).
    int Open(const std::string& path, bool write, bool direct = false, bool exclusive = false, bool create = false);
    void Close();  // flushes what was written
    bool IsOpen() const { return m_fd >= 0; }
    bool IsDirect() const { return m_direct; }

    bool ReadAt(void* buffer, size_t n, uint64_t offset);
    bool WriteAt(const void* buffer, size_t n, uint64_t offset);
    bool Flush();
    // Disk size in bytes (BLKGETSIZE64 for devices, fstat for files); 0 on failure.
    uint64_t Size();
    uint32_t SectorSize();
    int LastError() const { return m_error; }

    static constexpr size_t kDirectAlign = 4096;

private:
    int m_fd = -1;
    bool m_direct = false;
    bool m_written = false;
    bool m_block = false;
    int m_error = 0;
};

// Is the disk still there? Needs no write access: a readable device is read
// (one sector, past the page cache where possible); one the user may not open
// counts as present while its node exists and reports a size.
bool ProbeDrivePresent(const std::string& diskPath);

// Makes the medium ready to be taken out: flushes the disk's buffers and,
// where udisks2 runs, powers the drive off ("udisksctl power-off", run with
// an argument list on the disk the resolver found). Where it does not run
// (no tool, no daemon, no right to) the flush alone is done. 0 when
// flushed, else an errno. An image file needs neither.
int EjectDrive(const DriveInfo& drive);
// Test hooks: a stand-in for the whole eject (nullptr restores it), and
// the udisks2 command-line tool (default /usr/bin/udisksctl; "" restores).
using EjectHook = std::function<int(const DriveInfo& drive)>;
void SetEjectHook(EjectHook hook);
void SetEjectTool(const std::string& path);

// A buffer aligned for direct transfers.
class AlignedBuffer {
public:
    explicit AlignedBuffer(size_t n);
    ~AlignedBuffer();
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    uint8_t* data() { return m_p; }
    size_t size() const { return m_n; }

private:
    uint8_t* m_p = nullptr;
    size_t m_n = 0;
};

}  // namespace platform
