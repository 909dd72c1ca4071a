/*
 * Turns a path (folder, device node or image file) into a description of the disk behind it, then
 * unmounts, probes, reads, writes or ejects that disk. A folder is matched to its mount through
 * the kernel's mount table, and the mount's device to its whole disk through sysfs; both roots can
 * be redirected. UnmountDrive remembers the card by its mount point, and ResolveDrive consults
 * that memory before the table, so a card still resolves between unmounting and ejecting. Hooks,
 * when set, take the place of opening, unmounting and ejecting. Errors are errno values, with 0
 * for success.
 */
#include "platform/drive.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/card_format.h"
#include "platform/textconv.h"
#include "platform/trace.h"

namespace platform {

namespace {

// Guards the variables below. It is not recursive, and ReadMounts, SysBlock, RegisterPhysical and
// OpenFd take it themselves, so none of them may be called while it is held.
std::mutex g_mutex;
std::string g_mountsFile = "/proc/self/mounts";
std::string g_sysBlock = "/sys/block";
// A disk's index here is its physical number. The list only grows, so a number once handed out
// keeps naming the same path for the life of the process.
std::vector<std::string> g_physical;
std::vector<DriveInfo> g_unmounted;  // cards the tools unmounted, by mount point
OpenHook g_openHook;
UnmountHook g_unmountHook;
EjectHook g_ejectHook;
const char* const kEjectTool = "/usr/bin/udisksctl";
std::string g_ejectTool = kEjectTool;

struct MountEntry {
    std::string source;
    std::string target;
};

std::string Unescape(const std::string& s) {
    // The kernel writes space, tab, newline and backslash as \ooo.
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // The first digit stops at 3 so that the value fits a byte. For example \040 gives 0*64 +
        // 4*8 + 0 = 32, a space. A backslash without three such digits after it is copied as it
        // stands.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7' && s[i + 2] >= '0' && s[i + 2] <= '7' &&
            s[i + 3] >= '0' && s[i + 3] <= '7') {
            out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Reads the table afresh at each call, so the result is a snapshot that later mounts do not
// change. An unreadable table gives an empty list.
std::vector<MountEntry> ReadMounts() {
    std::string file;
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        file = g_mountsFile;
    }
    std::vector<MountEntry> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string src, dst;
        if (!(ls >> src >> dst)) continue;
        // Decoding comes after the split at blanks: a mount point with a space in its name would
        // otherwise break into two fields.
        out.push_back({Unescape(src), Unescape(dst)});
    }
    return out;
}

std::string SysBlock() {
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_sysBlock;
}

// Resolves symbolic links, so that a source such as a link under /dev/disk ends at the node whose
// name sysfs knows. A path that cannot be resolved comes back unchanged.
std::string RealPath(const std::string& p) {
    char* r = ::realpath(p.c_str(), nullptr);
    if (!r) return p;
    std::string s = r;
    std::free(r);
    return s;
}

std::string BaseName(const std::string& p) {
    size_t k = p.find_last_of('/');
    return k == std::string::npos ? p : p.substr(k + 1);
}

std::string DirName(const std::string& p) {
    size_t k = p.find_last_of('/');
    if (k == std::string::npos) return ".";
    return k == 0 ? "/" : p.substr(0, k);
}

// Gives the first line without its newline, enough for one-value sysfs files. An empty file
// succeeds with an empty string; a file that does not open leaves out untouched.
bool ReadSmallFile(const std::string& path, std::string& out) {
    std::ifstream in(path);
    if (!in) return false;
    std::getline(in, out);
    return true;
}

bool IsDir(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives a disk the number it already has, or the next free one. PhysicalDrivePath is the way back
// from number to path.
int32_t RegisterPhysical(const std::string& disk) {
    std::lock_guard<std::mutex> lk(g_mutex);
    for (size_t i = 0; i < g_physical.size(); ++i)
        if (g_physical[i] == disk) return int32_t(i);
    g_physical.push_back(disk);
    return int32_t(g_physical.size() - 1);
}

// Returns a descriptor, or the negated errno on failure; a hook must keep to the same convention
// because RawDevice::Open and EjectDrive negate the result again. The hook is copied and called
// outside the lock, so it may itself use functions that lock.
int OpenFd(const std::string& path, int flags) {
    OpenHook hook;
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        hook = g_openHook;
    }
    if (hook) return hook(path, flags);
    int fd = ::open(path.c_str(), flags, 0644);
    return fd >= 0 ? fd : -errno;
}

// Finds a kernel block name in the sysfs tree: a whole disk (its own folder)
// or a partition (a sub-folder of its disk with a "partition" file).
bool FindInSysfs(const std::string& name, std::string& disk, int32_t& partition) {
    // For sdb1 there is no folder /sys/block/sdb1, so each disk is searched until
    // /sys/block/sdb/sdb1/partition is found; the result is disk sdb, partition 1. Partition 0
    // means the whole disk. When nothing is found, disk and partition keep their values.
    const std::string sys = SysBlock();
    if (IsDir(sys + "/" + name)) {
        disk = name;
        partition = 0;
        return true;
    }
    DIR* d = ::opendir(sys.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string part = sys + "/" + n + "/" + name;
        std::string num;
        // The "partition" file tells a real partition from the disk's other sub-folders, such as
        // queue.
        if (IsDir(part) && ReadSmallFile(part + "/partition", num)) {
            disk = n;
            partition = std::atoi(num.c_str());
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// The kernel's RAM disks: ram0, ram1, ... (brd) and zram0, ...
bool IsRamDiskName(const std::string& disk) {
    // The position where the digits must start, 0 when neither prefix fits. So ram12 and zram0
    // pass, while ram alone and ram0p1 do not.
    size_t at = disk.rfind("zram", 0) == 0 ? 4 : disk.rfind("ram", 0) == 0 ? 3 : 0;
    if (at == 0 || at == disk.size()) return false;
    for (size_t i = at; i < disk.size(); ++i)
        if (disk[i] < '0' || disk[i] > '9') return false;
    return true;
}

// A removable disk: so marked by the kernel, or an SD card slot (mmcblk),
// which the kernel marks as fixed.
bool IsRemovableDisk(const std::string& disk) {
    std::string v;
    return (ReadSmallFile(SysBlock() + "/" + disk + "/removable", v) && v == "1") || disk.rfind("mmcblk", 0) == 0;
}

// Mount points of block devices whose disk passes keep, in the table's order.
std::vector<std::string> MountPointsOfDisks(bool (*keep)(const std::string& disk)) {
    std::vector<std::string> out;
    for (const auto& m : ReadMounts()) {
        // Sources without a leading slash, such as proc or tmpfs, have no block device behind
        // them. A disk with two mounted partitions contributes two mount points.
        if (m.source.empty() || m.source[0] != '/') continue;
        std::string disk;
        int32_t part = 0;
        if (FindInSysfs(BaseName(RealPath(m.source)), disk, part) && keep(disk)) out.push_back(m.target);
    }
    return out;
}

// Optical drives: SCSI peripheral types 4 (write-once) and 5 (CD/DVD),
// whatever their node is called; sr and scd are their names.
bool IsOpticalDisk(const std::string& disk) {
    if (disk.rfind("sr", 0) == 0 || disk.rfind("scd", 0) == 0) return true;
    std::string v;
    // The type file is absent for disks that are not SCSI-like; those count as not optical.
    if (!ReadSmallFile(SysBlock() + "/" + disk + "/device/type", v)) return false;
    const int type = std::atoi(v.c_str());
    return type == 4 || type == 5;
}

// A card drive: a removable disk that is neither an optical drive nor a
// floppy drive (fd0, ..., the place of the drive letter A).
bool IsRemovableCardDisk(const std::string& disk) {
    // A digit must follow fd, so that only names of the fd0 kind are left out.
    const bool floppy = disk.size() > 2 && disk.compare(0, 2, "fd") == 0 && disk[2] >= '0' && disk[2] <= '9';
    return IsRemovableDisk(disk) && !IsOpticalDisk(disk) && !floppy;
}

// For /dev/sdb1 this gives volumePath /dev/sdb1, diskPath /dev/sdb and partition 1. A device that
// sysfs does not know is taken as its own disk with partition 0, and the flags stay at their
// defaults.
void FillFromDevice(const std::string& device, DriveInfo& info) {
    std::string real = RealPath(device);
    std::string name = BaseName(real);
    std::string disk;
    int32_t part = 0;
    info.volumePath = real;
    info.diskPath = real;
    info.partitionNumber = 0;
    const std::string sys = SysBlock();
    if (FindInSysfs(name, disk, part)) {
        info.diskPath = DirName(real) + "/" + disk;
        info.partitionNumber = part;
        info.removable = IsRemovableDisk(disk);
        info.ramDisk = IsRamDiskName(disk);
        info.isDisk = !IsOpticalDisk(disk);
    }
    // The size through the device when we may open it, else from sysfs,
    // which needs no rights (sysfs counts in 512-byte units).
    RawDevice dev;
    if (dev.Open(info.diskPath, false) == 0) {
        info.diskBytes = dev.Size();
        info.sectorBytes = dev.SectorSize();
    }
    // Reached when the device could not be opened or gave no size. A size file of 2048 means 2048
    // * 512 = 1 MiB, even on a disk with 4096-byte sectors; the sector size is read separately.
    if (info.diskBytes == 0 && !disk.empty()) {
        std::string v;
        if (ReadSmallFile(sys + "/" + disk + "/size", v)) info.diskBytes = std::strtoull(v.c_str(), nullptr, 10) * 512;
        if (ReadSmallFile(sys + "/" + disk + "/queue/logical_block_size", v) && std::atoi(v.c_str()) > 0)
            info.sectorBytes = uint32_t(std::atoi(v.c_str()));
    }
}

bool IsPathPrefix(const std::string& mount, const std::string& path) {
    if (mount == "/") return true;
    if (path.compare(0, mount.size(), mount) != 0) return false;
    // The match must end at a path boundary: /media/card is above /media/card/a but not above
    // /media/card2. The mount must come without a trailing slash, which is why the callers strip
    // it.
    return path.size() == mount.size() || path[mount.size()] == '/';
}

}  // namespace

// An empty argument puts the kernel's own location back.
void SetDriveRoots(const std::string& mountsFile, const std::string& sysBlockDir) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_mountsFile = mountsFile.empty() ? "/proc/self/mounts" : mountsFile;
    g_sysBlock = sysBlockDir.empty() ? "/sys/block" : sysBlockDir;
}

void SetOpenHook(OpenHook hook) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_openHook = std::move(hook);
}

void SetUnmountHook(UnmountHook hook) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_unmountHook = std::move(hook);
}

void SetEjectHook(EjectHook hook) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_ejectHook = std::move(hook);
}

void SetEjectTool(const std::string& path) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_ejectTool = path.empty() ? kEjectTool : path;
}

// One set of counters shared by all RawDevice objects. Only transfers that complete in full are
// added.
RawIoCounters& RawIoStats() {
    static RawIoCounters c;
    return c;
}

int ResolveDrive(const std::u16string& drive, DriveInfo& out, bool ramDisks) {
    return ResolveDrive(WideToUtf8(drive), out, ramDisks);
}

// Fills out for a path and returns 0 or an errno. The kind of node decides the route: a regular
// file is an image, a block device is described directly, and a folder must lie on a mounted
// removable disk, or on a RAM disk when ramDisks is set. The removable test applies to folders
// only.
int ResolveDrive(const std::string& driveIn, DriveInfo& out, bool ramDisks) {
    out = DriveInfo();
    std::string drive = driveIn;
    while (drive.size() > 1 && drive.back() == '/') drive.pop_back();
    if (drive.empty()) return ENOENT;
    struct stat st;
    if (::stat(drive.c_str(), &st) != 0) return errno ? errno : ENOENT;
    if (S_ISREG(st.st_mode)) {
        out.isImage = true;
        out.diskPath = out.volumePath = RealPath(drive);
        out.partitionNumber = 0;
        out.diskBytes = uint64_t(st.st_size);
        // An image file has no sector size of its own, so it gets the usual 512.
        out.sectorBytes = 512;
        out.physicalNumber = RegisterPhysical(out.diskPath);
        return 0;
    }
    if (S_ISBLK(st.st_mode)) {
        FillFromDevice(drive, out);
        out.physicalNumber = RegisterPhysical(out.diskPath);
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) return ENODEV;
    // A folder: the mount with the longest mount point above it.
    std::string real = RealPath(drive);
    // Read before the lock is taken below, as ReadMounts locks the same mutex.
    auto mounts = ReadMounts();
    auto mountedAt = [&](const std::string& target) {
        for (const auto& m : mounts) {
            std::string t = m.target;
            while (t.size() > 1 && t.back() == '/') t.pop_back();
            if (t == target) return true;
        }
        return false;
    };
    // A card the tools unmounted is still the card: its folder must not
    // now resolve to the disk that holds the empty mount point.
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        for (const DriveInfo& r : g_unmounted) {
            // Both the resolved path and the path as given are tried, since either may be the
            // spelling that was recorded. If something is mounted at that point again, the record
            // is passed over and the table decides.
            if ((IsPathPrefix(r.mountPoint, real) || IsPathPrefix(r.mountPoint, drive)) && !mountedAt(r.mountPoint)) {
                struct stat dst;
                if (::stat(r.diskPath.c_str(), &dst) != 0) return ENODEV;  // gone with the card
                out = r;
                return 0;
            }
        }
    }
    const MountEntry* best = nullptr;
    size_t bestLen = 0;
    for (const auto& m : mounts) {
        std::string target = m.target;
        while (target.size() > 1 && target.back() == '/') target.pop_back();
        if (!IsPathPrefix(target, real) && !IsPathPrefix(target, drive)) continue;
        // At equal length the later entry wins: of two mounts stacked on one folder, the table
        // lists the newer one last, and that is the one visible.
        if (!best || target.size() >= bestLen) {
            best = &m;
            bestLen = target.size();
        }
    }
    // Only a removable device counts as a drive: a folder on the system's
    // own disks (or on a memory file system) is no card.
    if (!best || best->source.empty() || best->source[0] != '/') return ENODEV;
    FillFromDevice(best->source, out);
    // The description is cleared again so that a refused folder does not leave the system disk's
    // data with the caller.
    if (!out.removable && !(ramDisks && out.ramDisk)) {
        out = DriveInfo();
        return ENODEV;
    }
    out.mountPoint = best->target;
    while (out.mountPoint.size() > 1 && out.mountPoint.back() == '/') out.mountPoint.pop_back();
    out.physicalNumber = RegisterPhysical(out.diskPath);
    return 0;
}

// An unknown or negative number gives an empty path.
std::string PhysicalDrivePath(int32_t number) {
    std::lock_guard<std::mutex> lk(g_mutex);
    if (number < 0 || size_t(number) >= g_physical.size()) return {};
    return g_physical[size_t(number)];
}

// Includes optical and floppy drives; RemovableDiskMountPoints leaves out both, and
// RemovableMediaMountPoints leaves out only the optical ones.
std::vector<std::string> RemovableMountPoints() { return MountPointsOfDisks(IsRemovableDisk); }

std::vector<std::string> RamDiskMountPoints() { return MountPointsOfDisks(IsRamDiskName); }

std::vector<std::string> RemovableDiskMountPoints() { return MountPointsOfDisks(IsRemovableCardDisk); }

std::vector<std::string> RemovableMediaMountPoints() {
    return MountPointsOfDisks([](const std::string& disk) { return IsRemovableDisk(disk) && !IsOpticalDisk(disk); });
}

std::vector<std::pair<std::string, std::string>> MountTable() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& m : ReadMounts()) out.emplace_back(m.source, m.target);
    return out;
}

// Unmounts the other partitions of the disk too, not just the one resolved. With nothing mounted
// it still succeeds and records the drive.
int UnmountDrive(const DriveInfo& drive) {
    UnmountHook hook;
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        hook = g_unmountHook;
    }
    // Every mount of the same disk, innermost first.
    std::vector<std::string> targets;
    for (const auto& m : ReadMounts()) {
        if (m.source.empty() || m.source[0] != '/') continue;
        std::string real = RealPath(m.source);
        bool same = real == drive.diskPath || real == drive.volumePath;
        // A mount of a sibling partition has another node, so its disk is looked up: /dev/sdb2
        // leads to /dev/sdb, which equals diskPath. An image has no sysfs entry to compare with.
        if (!same && !drive.isImage) {
            std::string disk;
            int32_t part = 0;
            if (FindInSysfs(BaseName(real), disk, part))
                same = DirName(real) + "/" + disk == drive.diskPath;
        }
        if (same) targets.push_back(m.target);
    }
    // The table lists mounts in the order they were made, so going backwards takes a nested mount
    // before the one that holds it, which would otherwise be busy.
    for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
        int rc = hook ? hook(*it) : (::umount2(it->c_str(), 0) == 0 ? 0 : errno);
        // Stops at the first failure: mounts already released stay released, and the drive is not
        // recorded as unmounted.
        if (rc != 0) return rc;
    }
    // A drive resolved from a device node or an image has no mount point and needs no record. A
    // second unmount at the same point replaces the earlier record.
    if (!drive.mountPoint.empty()) {
        std::lock_guard<std::mutex> lk(g_mutex);
        bool known = false;
        for (DriveInfo& r : g_unmounted)
            if (r.mountPoint == drive.mountPoint) {
                r = drive;
                known = true;
            }
        if (!known) g_unmounted.push_back(drive);
    }
    return 0;
}

RawDevice::~RawDevice() { Close(); }

// Opens after closing whatever was open, and returns 0 or an errno, also kept in m_error. create
// has an effect only together with write.
int RawDevice::Open(const std::string& path, bool write, bool direct, bool exclusive, bool create) {
    Close();
    int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | (write && create ? O_CREAT : 0);
    struct stat pst;
    // On a block device O_EXCL makes the open fail while the system uses it, for example when it
    // is mounted. On a regular file together with O_CREAT it would instead refuse an existing
    // file, so it is limited to block devices.
    if (exclusive && ::stat(path.c_str(), &pst) == 0 && S_ISBLK(pst.st_mode)) flags |= O_EXCL;
    int fd = OpenFd(path, flags | (direct ? O_DIRECT : 0));
    if (fd == -EINVAL && direct) fd = OpenFd(path, flags);  // file system without O_DIRECT
    else if (fd >= 0 && direct) m_direct = true;
    if (fd < 0) {
        m_error = -fd;
        m_direct = false;
        return m_error;
    }
    m_fd = fd;
    struct stat st;
    // Remembered because fstat reports size 0 for a block device; Size and SectorSize then ask the
    // driver by ioctl.
    m_block = ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode);
    m_written = false;
    m_error = 0;
    return 0;
}

void RawDevice::Close() {
    if (m_fd < 0) return;
    // Written data is forced to the medium before the descriptor goes. The result is not reported
    // here; Flush is the call that reports it.
    if (m_written) ::fsync(m_fd);
    ::close(m_fd);
    m_fd = -1;
    m_direct = false;
    m_written = false;
}

// Reads exactly n bytes or fails; after a failure the buffer may be partly filled.
bool RawDevice::ReadAt(void* buffer, size_t n, uint64_t offset) {
    if (m_fd < 0) {
        m_error = EBADF;
        return false;
    }
    // off_t is signed, so the end must stay within INT64_MAX. Subtracting n rather than adding it
    // to offset keeps a huge offset from wrapping round to a small one.
    if (offset > uint64_t(INT64_MAX) - n) {
        m_error = EINVAL;
        return false;
    }
    uint8_t* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(m_fd, p + done, n - done, off_t(offset + done));
        if (r < 0 && errno == EINTR) continue;
        // A return of 0 is the end of the device or file; with bytes still wanted it counts as an
        // I/O error.
        if (r <= 0) {
            m_error = r < 0 ? errno : EIO;
            return false;
        }
        done += size_t(r);
    }
    RawIoStats().reads++;
    RawIoStats().bytesRead += n;
    return true;
}

bool RawDevice::WriteAt(const void* buffer, size_t n, uint64_t offset) {
    if (m_fd < 0) {
        m_error = EBADF;
        return false;
    }
    if (offset > uint64_t(INT64_MAX) - n) {
        m_error = EINVAL;
        return false;
    }
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    // Set before the first write, so that Close also syncs what a failed transfer managed to
    // write.
    m_written = true;
    while (done < n) {
        ssize_t r = ::pwrite(m_fd, p + done, n - done, off_t(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            m_error = r < 0 ? errno : EIO;
            return false;
        }
        done += size_t(r);
    }
    RawIoStats().writes++;
    RawIoStats().bytesWritten += n;
    return true;
}

bool RawDevice::Flush() {
    if (m_fd < 0) return false;
    if (::fsync(m_fd) != 0) {
        m_error = errno;
        return false;
    }
    return true;
}

// 0 stands for closed, failed or empty; m_error is set when the system call failed.
uint64_t RawDevice::Size() {
    if (m_fd < 0) return 0;
    if (m_block) {
        uint64_t bytes = 0;
        if (::ioctl(m_fd, BLKGETSIZE64, &bytes) == 0) return bytes;
        m_error = errno;
        return 0;
    }
    struct stat st;
    if (::fstat(m_fd, &st) != 0) {
        m_error = errno;
        return 0;
    }
    return uint64_t(st.st_size);
}

uint32_t RawDevice::SectorSize() {
    if (m_fd >= 0 && m_block) {
        int ss = 0;
        if (::ioctl(m_fd, BLKSSZGET, &ss) == 0 && ss > 0) return uint32_t(ss);
    }
    return 512;
}

// Tells whether a medium can be reached now, by reading its start rather than trusting the node's
// existence.
bool ProbeDrivePresent(const std::string& diskPath) {
    if (diskPath.empty()) return false;
    RawDevice dev;
    // Opened with O_DIRECT where possible, so that the read goes to the device and is not answered
    // from cached pages of a card already pulled.
    int rc = dev.Open(diskPath, false, true);
    if (rc == 0) {
        AlignedBuffer buf(RawDevice::kDirectAlign);
        // The second, shorter read covers a disk or image too small for the first.
        return dev.ReadAt(buf.data(), buf.size(), 0) || dev.ReadAt(buf.data(), 512, 0);
    }
    // Only a lack of rights leaves the question open; any other failure to open means absent.
    if (rc != EACCES && rc != EPERM) return false;
    // No right to read the device: present while its node exists and the
    // kernel still reports a medium.
    struct stat st;
    if (::stat(diskPath.c_str(), &st) != 0) return false;
    if (!S_ISBLK(st.st_mode)) return true;
    std::string disk;
    int32_t part = 0;
    // Without a sysfs entry there is no size to ask for, so the existing node decides.
    if (!FindInSysfs(BaseName(RealPath(diskPath)), disk, part)) return true;
    std::string v;
    if (!ReadSmallFile(SysBlock() + "/" + disk + "/size", v)) return false;
    // A card reader keeps its node when the slot is empty, but its size is then 0.
    return std::strtoull(v.c_str(), nullptr, 10) > 0;
}

// Flushes the disk and then tries to power it off. It does not unmount, so UnmountDrive belongs
// before it. A hook replaces all of this, for images too.
int EjectDrive(const DriveInfo& drive) {
    EjectHook hook;
    std::string tool;
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        hook = g_ejectHook;
        tool = g_ejectTool;
    }
    if (hook) return hook(drive);
    if (drive.isImage) return 0;
    // The disk's path comes from the resolver; it must be one the tool
    // cannot take for an option.
    if (drive.diskPath.empty() || drive.diskPath[0] != '/') return EINVAL;
    int fd = OpenFd(drive.diskPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -fd;
    // fsync writes out pending data; BLKFLSBUF also drops the device's cached buffers. The latter
    // needs privileges, so being denied it is not an error, as the data is already written by
    // then.
    int rc = ::fsync(fd) == 0 ? 0 : errno;
    struct stat st;
    if (rc == 0 && ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && ::ioctl(fd, BLKFLSBUF, 0) != 0 &&
        errno != EACCES && errno != EPERM)
        rc = errno;
    ::close(fd);
    if (rc != 0) return rc;
    // Without the tool the flush alone counts as success. A failed power-off is likewise only
    // traced.
    if (::access(tool.c_str(), X_OK) != 0) return 0;
    int code = -1;
    std::string out;
    const int run = RunProgram(tool, {"power-off", "--no-user-interaction", "-b", drive.diskPath}, &code, &out);
    if (run != 0 || code != 0)
        Trace("EjectDrive - %s was flushed, not powered off (%s)\n", drive.diskPath.c_str(),
              run != 0 ? std::strerror(run) : out.c_str());
    return 0;
}

// Memory aligned as O_DIRECT transfers need it, filled with zeros. When n is 0 or the allocation
// fails the size becomes 0, which is how a caller can tell.
AlignedBuffer::AlignedBuffer(size_t n) : m_n(n) {
    void* p = nullptr;
    if (n && ::posix_memalign(&p, RawDevice::kDirectAlign, n) == 0) {
        m_p = static_cast<uint8_t*>(p);
        std::memset(m_p, 0, n);
    } else {
        m_n = 0;
    }
}

// Memory from posix_memalign is released with free, not delete.
AlignedBuffer::~AlignedBuffer() { std::free(m_p); }

}  // namespace platform
