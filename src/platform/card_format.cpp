/*
 * Turns a picked drive into a checked CardTarget, then formats or checks that volume by running
 * mkfs.fat or fsck.fat as a child process. ResolveCardTarget holds the refusals, and FormatCard
 * and CheckCard do not repeat them, so a target has to come from there. Both then take the same
 * path: find the tool, test write access, unmount, run the tool, mount again and record whether
 * that worked. After a format, MakeDcimFolder edits the new FAT32 structures directly through
 * RawDevice. The settings and the remount flag are shared under one mutex, which is held only to
 * copy or set them and not while a tool runs.
 */
#include "platform/card_format.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/trace.h"

extern char** environ;

namespace platform {

namespace {

// Guards the three variables below. It is not recursive, so nothing that takes it may be called
// while it is held.
std::mutex g_mutex;
std::vector<std::string> g_toolDirs = {"/usr/sbin", "/sbin"};
MountHook g_mountHook;
bool g_remounted = false;

constexpr uint32_t kClusterBytes = 32768;
// A FAT volume with fewer clusters than this counts as FAT16 or FAT12, whatever its boot sector
// looks like.
constexpr uint32_t kMinFat32Clusters = 65525;
// Serves the size estimate of MinFat32CardBytes only; MakeDcimFolder reads the real count from the
// boot sector.
constexpr uint32_t kReservedSectors = 32;

// Put together byte by byte because boot sector fields such as the one at offset 11 are not
// aligned.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// With a null buffer realpath allocates the result, which is freed here. A path that cannot be
// resolved gives "", which PlainDevicePath then rejects.
std::string RealPathOf(const std::string& p) {
    char* r = ::realpath(p.c_str(), nullptr);
    if (!r) return {};
    std::string s = r;
    std::free(r);
    return s;
}

// "/dev/" and a kernel name of letters and digits only.
bool PlainDevicePath(const std::string& p) {
    if (p.size() <= 5 || p.compare(0, 5, "/dev/") != 0) return false;
    for (size_t i = 5; i < p.size(); ++i) {
        char c = p[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// stat follows symbolic links, so a link to a block device counts as one. rdev receives the number
// of the device the node stands for, not of the file system the node lies on.
bool IsBlock(const std::string& p, dev_t* rdev = nullptr) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    if (rdev) *rdev = st.st_rdev;
    return true;
}

// The disk of a mounted source, "" when it is no block device we know.
std::string DiskOf(const std::string& source) {
    // Sources such as "tmpfs" or "proc" have no leading slash and end here, before the resolver is
    // asked.
    if (source.empty() || source[0] != '/' || !IsBlock(source)) return {};
    DriveInfo d;
    return ResolveDrive(source, d) == 0 ? d.diskPath : std::string();
}

// Compares whole disks, not partitions: a card partition is refused even when it is a different
// partition of the same disk that holds "/" or swap.
bool HoldsSystem(const DriveInfo& drive, std::string* why) {
    static const char* const kSystem[] = {"/", "/boot", "/boot/efi", "/usr", "/var", "/home"};
    for (const auto& [source, target] : MountTable()) {
        for (const char* s : kSystem) {
            if (target != s) continue;
            if (DiskOf(source) == drive.diskPath) {
                if (why) *why = "the disk holds " + target;
                return true;
            }
        }
    }
    std::ifstream swaps("/proc/swaps");
    std::string line;
    std::getline(swaps, line);  // heading
    while (std::getline(swaps, line)) {
        std::istringstream ls(line);
        std::string dev;
        // A swap file is no block device, so DiskOf gives "" for it; only swap on a device is
        // matched here.
        if (ls >> dev && DiskOf(dev) == drive.diskPath) {
            if (why) *why = "the disk holds swap space";
            return true;
        }
    }
    // The program's own file must not be on the volume it would erase.
    struct stat self;
    dev_t rdev = 0;
    // st_dev of the running program is the number of the volume it lies on, so equality with the
    // volume's own number means the program is stored there. /proc/self/exe is followed to the
    // real file.
    if (::stat("/proc/self/exe", &self) == 0 && IsBlock(drive.volumePath, &rdev) && self.st_dev == rdev) {
        if (why) *why = "the program runs from this volume";
        return true;
    }
    return false;
}

// Returns err unchanged so that a caller can trace, fill the reason and return in one statement.
int Refuse(int err, const std::string& text, std::string* reason) {
    Trace("ResolveCardTarget refused: %s\n", text.c_str());
    if (reason) *reason = text;
    return err;
}

std::string FindTool(const std::string& name) {
    std::vector<std::string> dirs;
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        dirs = g_toolDirs;
    }
    for (const auto& d : dirs) {
        // Relative folders are skipped, because RunProgram takes absolute paths only. The first
        // folder with an executable regular file wins.
        if (d.empty() || d[0] != '/') continue;
        std::string p = d + "/" + name;
        struct stat st;
        if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

// The label of a FAT boot sector (FAT32 or FAT12/16), "" when none or not
// FAT. Kept to what mkfs.fat takes: upper-case letters, digits, blank, '_', '-'.
std::string ReadLabel(const std::string& device) {
    RawDevice dev;
    uint8_t bs[512];
    if (dev.Open(device, false) != 0 || !dev.ReadAt(bs, sizeof bs, 0)) return {};
    if (bs[510] != 0x55 || bs[511] != 0xAA) return {};
    const uint8_t* field = nullptr;
    // The 16-bit FAT size at offset 22 is zero on FAT32 and set on FAT12/16, which decides where
    // the extended record lies. Its mark 0x29 says that the label field is present.
    if (Le16(bs + 22) == 0 && bs[66] == 0x29) field = bs + 71;       // FAT32 extended boot record
    else if (Le16(bs + 22) != 0 && bs[38] == 0x29) field = bs + 43;  // FAT12/16
    if (!field) return {};
    std::string label(reinterpret_cast<const char*>(field), 11);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    // The field is padded with blanks to 11 bytes, so this comparison works only after the
    // trimming above. "NO NAME" is the filler for a volume without a label.
    if (label == "NO NAME") return {};
    // Replaces instead of dropping, so the length stays within 11: "my.card" becomes "MY_CARD".
    for (char& c : label) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' || c == '-')) c = '_';
    }
    return label;
}

// Where the desktop mounts the card again after the work.
bool Remount(const CardTarget& t) {
    MountHook hook;
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        hook = g_mountHook;
    }
    // The hook is called on a copy, after the lock is released, so it may itself call functions
    // that take g_mutex.
    if (hook) return hook(t) == 0;
    // A card that was not mounted before the work stays unmounted.
    if (t.drive.isImage || t.drive.mountPoint.empty()) return false;
    const std::string udisks = "/usr/bin/udisksctl";
    if (::access(udisks.c_str(), X_OK) != 0) return false;
    int code = -1;
    // RunProgram's 0 only says that the tool ran to an exit; the mount succeeded only if the exit
    // code is 0 too.
    return RunProgram(udisks, {"mount", "--no-user-interaction", "-b", t.device}, &code) == 0 && code == 0;
}

// Maps the errno of the unmount to the result shown to the user. An image that is mounted nowhere
// needs no unmount and is Done at once.
CardToolResult Unmount(const CardTarget& t, std::string* detail) {
    if (t.drive.isImage && t.drive.mountPoint.empty()) return CardToolResult::Done;
    int rc = UnmountDrive(t.drive);
    if (rc == 0) return CardToolResult::Done;
    if (detail) *detail = std::string("unmount: ") + std::strerror(rc);
    if (rc == EPERM || rc == EACCES) return CardToolResult::NoPrivilege;
    return rc == EBUSY ? CardToolResult::Busy : CardToolResult::Failed;
}

// The tools need read and write access to the device (root or the disk
// group for a real card).
bool MayWrite(const CardTarget& t, std::string* detail) {
    if (::access(t.device.c_str(), R_OK | W_OK) == 0) return true;
    if (detail) *detail = t.device + ": " + std::strerror(errno);
    return false;
}

// Makes the folder DCIM in the root of a FAT32 volume that mkfs.fat has just
// written: one free cluster for it, its "." and ".." entries, its entry in
// the root folder, the cluster marked in every FAT and the free count.
// Every field of the boot sector is checked before it is used.
bool MakeDcimFolder(const std::string& device, uint64_t volumeBytes, std::string* detail) {
    auto fail = [&](const char* why) {
        if (detail) *detail = why;
        Trace("MakeDcimFolder: %s\n", why);
        return false;
    };
    RawDevice dev;
    if (dev.Open(device, true) != 0) return fail("cannot open the volume");
    uint8_t bs[512];
    if (!dev.ReadAt(bs, sizeof bs, 0) || bs[510] != 0x55 || bs[511] != 0xAA) return fail("no boot sector");
    const uint32_t bps = Le16(bs + 11), spc = bs[13], reserved = Le16(bs + 14), fats = bs[16];
    // The 16-bit sector count is zero when the volume is too large for it, and then the 32-bit one
    // at offset 32 holds.
    const uint32_t total = Le16(bs + 19) ? Le16(bs + 19) : Le32(bs + 32);
    const uint32_t fatSectors = Le32(bs + 36), rootCluster = Le32(bs + 44), infoSector = Le16(bs + 48);
    // spc & (spc - 1) is zero for powers of two only: 64 & 63 is 0, but 48 & 47 is 32. The root
    // entry count at 17 and the 16-bit FAT size at 22 must be zero on FAT32.
    if ((bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) || spc == 0 || (spc & (spc - 1)) != 0 ||
        reserved == 0 || fats < 1 || fats > 2 || Le16(bs + 17) != 0 || Le16(bs + 22) != 0 || fatSectors == 0 ||
        rootCluster < 2)
        return fail("not a FAT32 boot sector");
    // Computed in 64 bits, so that a large FAT size cannot wrap round and slip past the range
    // check.
    const uint64_t dataStart = uint64_t(reserved) + uint64_t(fats) * fatSectors;
    if (dataStart >= total || uint64_t(total) * bps > volumeBytes) return fail("boot sector outside the volume");
    const uint64_t clusters = (total - dataStart) / spc;
    const uint64_t fatEntries = uint64_t(fatSectors) * bps / 4;
    // Cluster numbers start at 2, so the highest is clusters + 1 and the FAT needs clusters + 2
    // entries.
    if (clusters < kMinFat32Clusters || clusters + 2 > fatEntries || rootCluster >= clusters + 2)
        return fail("cluster count out of range");
    const uint64_t clusterBytes = uint64_t(spc) * bps;
    // With 512-byte sectors, 64 sectors per cluster and data starting at sector 1056, cluster 2
    // lies at byte 540672 and cluster 3 at 573440.
    auto clusterOffset = [&](uint64_t c) { return (dataStart + (c - 2) * spc) * bps; };

    // The first free cluster (a fresh volume has it right after the root).
    std::vector<uint8_t> sector(bps);
    uint32_t freeCluster = 0;
    for (uint64_t s = 0; s < fatSectors && !freeCluster; ++s) {
        if (!dev.ReadAt(sector.data(), bps, (reserved + s) * bps)) return fail("cannot read the FAT");
        for (uint32_t i = 0; i < bps / 4; ++i) {
            // Each sector holds bps / 4 entries: with 512 bytes that is 128, so entry 3 of FAT
            // sector 1 belongs to cluster 131.
            uint64_t c = s * (bps / 4) + i;
            if (c < 2) continue;
            if (c >= clusters + 2) break;
            // Only the low 28 bits of a FAT32 entry count; the top four are reserved and must not
            // make a free cluster look used.
            if ((Le32(sector.data() + i * 4) & 0x0FFFFFFF) == 0) {
                freeCluster = uint32_t(c);
                break;
            }
        }
    }
    if (!freeCluster) return fail("no free cluster");

    // A free entry in the root folder's first cluster.
    std::vector<uint8_t> root(clusterBytes);
    if (!dev.ReadAt(root.data(), root.size(), clusterOffset(rootCluster))) return fail("cannot read the root folder");
    size_t slot = root.size();
    for (size_t off = 0; off < root.size(); off += 32) {
        // 0x00 marks an entry never used and the end of the list, 0xE5 a deleted one; both can be
        // taken.
        if (root[off] == 0x00 || root[off] == 0xE5) {
            slot = off;
            break;
        }
    }
    if (slot == root.size()) return fail("root folder full");

    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // FAT keeps time in two-second steps: 13:45:30 gives 26624 + 1440 + 15 = 28079. For the date
    // below, tm_year counts from 1900 but FAT years from 1980, hence the 80.
    const uint16_t fatTime = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    const uint16_t fatDate = uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    // Fills a 32-byte folder entry. name11 must have exactly 11 characters, padded with blanks and
    // without a dot. The cluster number is split, high half at 20 and low half at 26.
    auto entry = [&](uint8_t* e, const char* name11, uint32_t cluster) {
        std::memset(e, 0, 32);
        std::memcpy(e, name11, 11);
        e[11] = 0x10;  // directory
        Put16(e + 14, fatTime);
        Put16(e + 16, fatDate);
        Put16(e + 18, fatDate);
        Put16(e + 20, uint16_t(cluster >> 16));
        Put16(e + 22, fatTime);
        Put16(e + 24, fatDate);
        Put16(e + 26, uint16_t(cluster & 0xFFFF));
    };

    // The whole cluster is zeroed, because a zero first byte ends a folder; old data left after
    // ".." would be read as entries.
    std::vector<uint8_t> folder(clusterBytes, 0);
    entry(folder.data(), ".          ", freeCluster);
    entry(folder.data() + 32, "..         ", 0);  // the root is cluster 0 here
    if (!dev.WriteAt(folder.data(), folder.size(), clusterOffset(freeCluster))) return fail("cannot write the folder");
    uint8_t mark[4];
    // Marks the cluster as the last of its chain, since the folder has just the one.
    Put32(mark, 0x0FFFFFFF);
    for (uint32_t f = 0; f < fats; ++f) {
        // With 32 reserved sectors of 512 bytes and 512 sectors per FAT, cluster 3 is at byte
        // 278540 in the second FAT.
        uint64_t at = (uint64_t(reserved) + uint64_t(f) * fatSectors) * bps + uint64_t(freeCluster) * 4;
        if (!dev.WriteAt(mark, 4, at)) return fail("cannot write the FAT");
    }
    // The root entry is written after the folder and the FATs, so if one of those writes fails,
    // the root does not point at an unfinished folder.
    entry(root.data() + slot, "DCIM       ", freeCluster);
    if (!dev.WriteAt(root.data() + slot, 32, clusterOffset(rootCluster) + slot)) return fail("cannot write the root folder");

    // The free count of the information sector, when it is kept.
    if (infoSector >= 1 && infoSector < reserved) {
        // A sector that cannot be read or lacks the two signatures is passed over without failing,
        // as the counts in it are only hints.
        if (dev.ReadAt(sector.data(), bps, uint64_t(infoSector) * bps) && Le32(sector.data()) == 0x41615252 &&
            Le32(sector.data() + 484) == 0x61417272) {
            uint32_t freeCount = Le32(sector.data() + 488);
            // 0xFFFFFFFF means the free count is unknown, so it is left alone. The field at 492 is
            // the hint where to look for the next free cluster.
            if (freeCount != 0xFFFFFFFF && freeCount > 0) Put32(sector.data() + 488, freeCount - 1);
            Put32(sector.data() + 492, freeCluster + 1);
            if (!dev.WriteAt(sector.data(), bps, uint64_t(infoSector) * bps)) return fail("cannot write the info sector");
        }
    }
    if (!dev.Flush()) return fail("cannot flush the volume");
    return true;
}

}  // namespace

// For 512-byte sectors: 65527 entries of 4 bytes round up to 512 sectors per FAT, so the result is
// 65525 * 32768 + (32 + 1024) * 512 = 2147663872 bytes, a little over 2 GiB. A sector size of 0
// counts as 512.
uint64_t MinFat32CardBytes(uint32_t sectorBytes) {
    if (sectorBytes == 0) sectorBytes = 512;
    const uint64_t entries = uint64_t(kMinFat32Clusters) + 2;
    const uint64_t fatSectors = (entries * 4 + sectorBytes - 1) / sectorBytes;
    return uint64_t(kMinFat32Clusters) * kClusterBytes + (kReservedSectors + 2 * fatSectors) * sectorBytes;
}

// FindTool reads the list afresh each time, so a change holds from the next format or check on.
void SetCardToolDirs(const std::vector<std::string>& dirs) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_toolDirs = dirs.empty() ? std::vector<std::string>{"/usr/sbin", "/sbin"} : dirs;
}

void SetMountHook(MountHook hook) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_mountHook = std::move(hook);
}

bool CardRemounted() {
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_remounted;
}

int RunProgram(const std::string& program, const std::vector<std::string>& args, int* exitCode, std::string* output) {
    if (program.empty() || program[0] != '/') return EINVAL;
    int fds[2];
    // O_CLOEXEC keeps the pipe's own descriptors out of the child; the copies made as 1 and 2
    // below stay open there.
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // A tool that asks a question gets end of file instead of waiting for an answer.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    std::vector<std::string> argvStore;
    argvStore.push_back(program.substr(program.find_last_of('/') + 1));
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken only once argvStore is complete, because a growing vector moves its
    // strings and would leave them dangling.
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A fixed, plain environment: nothing of the user's PATH or locale
    // reaches the tool, and its messages stay in English for the trace.
    std::string envPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin", envLang = "LC_ALL=C";
    char* envp[] = {envPath.data(), envLang.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself and does not search PATH, which is why an
    // absolute path is required above.
    int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return rc;
    }
    std::string out;
    char buf[4096];
    // Reading ends when the last write end is closed, so the parent had to close its own first.
    // The child is waited for only after that: with the pipe full and nobody reading, it would
    // never exit.
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Past 1 MiB the output is still read but no longer kept, so that the child does not
        // block.
        if (out.size() < (1u << 20)) out.append(buf, size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return errno;
    }
    Trace("RunProgram %s: %s\n", program.c_str(), out.c_str());
    if (output) *output = out;
    // A tool killed by a signal has no exit code; exitCode stays as the caller set it.
    if (!WIFEXITED(status)) return EINTR;
    if (exitCode) *exitCode = WEXITSTATUS(status);
    return 0;
}

int ResolveCardTarget(const std::string& drive, CardTarget& target, std::string* reason) {
    // Cleared first, so a refusal leaves an empty target and not the values of an earlier call.
    target = CardTarget();
    DriveInfo d;
    int rc = ResolveDrive(drive, d);
    if (rc != 0) return Refuse(rc, "no removable card at " + drive, reason);
    // An image file is no device, so the checks for removable disk, partition and system disk do
    // not apply to it.
    if (d.isImage) {
        target.drive = d;
        target.device = d.volumePath;
        target.bytes = d.diskBytes;
        target.sectorBytes = 512;
        target.label = ReadLabel(target.device);
        return 0;
    }
    // Links are resolved before the name is checked, so the path tested is the one the tool later
    // gets. "/dev/sdb1" passes, while "/dev/mapper/x" fails on its second slash.
    const std::string real = RealPathOf(d.volumePath);
    if (!PlainDevicePath(real) || !IsBlock(real)) return Refuse(EINVAL, "not a device of /dev: " + d.volumePath, reason);
    if (!d.removable) return Refuse(EPERM, real + " is not on a removable disk", reason);
    if (d.partitionNumber <= 0) return Refuse(EPERM, real + " is a whole disk, not a partition", reason);
    std::string why;
    if (HoldsSystem(d, &why)) return Refuse(EPERM, real + ": " + why, reason);
    target.drive = d;
    target.device = real;
    target.sectorBytes = d.sectorBytes ? d.sectorBytes : 512;
    // A failed open is no refusal: bytes stays 0, which is below the minimum FormatCard asks for,
    // while CheckCard does not look at it.
    RawDevice dev;
    if (dev.Open(real, false) == 0) target.bytes = dev.Size();
    target.label = ReadLabel(real);
    return 0;
}

CardToolResult FormatCard(const CardTarget& t, std::string* detail) {
    {
        // Cleared before the first early return, so CardRemounted does not report the answer of an
        // earlier run.
        std::lock_guard<std::mutex> lk(g_mutex);
        g_remounted = false;
    }
    // mkfs.fat makes a FAT32 that other systems misread below 65525 clusters
    // and still exits 0: such a card is refused before anything is touched.
    if (t.bytes < MinFat32CardBytes(t.sectorBytes)) {
        if (detail) *detail = "too small for FAT32 with 32 KiB clusters";
        return CardToolResult::TooSmall;
    }
    // Tool and access are tested before the unmount, so that when either is lacking the card is
    // left mounted as it was.
    const std::string mkfs = FindTool("mkfs.fat");
    if (mkfs.empty()) {
        if (detail) *detail = "mkfs.fat not found";
        return CardToolResult::Failed;
    }
    if (!MayWrite(t, detail)) return CardToolResult::NoPrivilege;
    CardToolResult u = Unmount(t, detail);
    if (u != CardToolResult::Done) return u;
    // -s takes sectors per cluster: 32768 / 512 = 64, or 8 with 4096-byte sectors.
    std::vector<std::string> args = {"-F", "32", "-s", std::to_string(kClusterBytes / t.sectorBytes), "-S",
                                     std::to_string(t.sectorBytes)};
    if (!t.label.empty()) {
        args.push_back("-n");
        args.push_back(t.label);
    }
    // Ends the options, so the device path is taken as an operand in any case.
    args.push_back("--");
    args.push_back(t.device);
    int code = -1;
    std::string out;
    int rc = RunProgram(mkfs, args, &code, &out);
    CardToolResult result = CardToolResult::Done;
    if (rc != 0 || code != 0) {
        // A nonzero rc means the tool did not start or did not exit normally, so there is an errno
        // to name; otherwise its own exit code and output are reported.
        if (detail) *detail = rc ? std::string("mkfs.fat: ") + std::strerror(rc) : "mkfs.fat exit " + std::to_string(code) + ": " + out;
        result = CardToolResult::Failed;
    } else if (!MakeDcimFolder(t.device, t.bytes, detail)) {
        result = CardToolResult::Failed;
    }
    // Tried after a failure too, and its outcome does not change the result. It must come before
    // the lock, because Remount takes g_mutex itself and would deadlock.
    bool mounted = Remount(t);
    std::lock_guard<std::mutex> lk(g_mutex);
    g_remounted = mounted;
    return result;
}

// Has no size limit, unlike FormatCard, since fsck.fat also handles the smaller FAT12 and FAT16
// volumes.
CardToolResult CheckCard(const CardTarget& t, std::string* detail) {
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        g_remounted = false;
    }
    const std::string fsck = FindTool("fsck.fat");
    if (fsck.empty()) {
        if (detail) *detail = "fsck.fat not found";
        return CardToolResult::Failed;
    }
    if (!MayWrite(t, detail)) return CardToolResult::NoPrivilege;
    CardToolResult u = Unmount(t, detail);
    if (u != CardToolResult::Done) return u;
    int code = -1;
    std::string out;
    int rc = RunProgram(fsck, {"-a", "-w", "--", t.device}, &code, &out);
    CardToolResult result;
    // code has a meaning only when rc is 0. Exit 1 is no failure here: fsck.fat found errors and
    // corrected them.
    if (rc != 0) {
        if (detail) *detail = std::string("fsck.fat: ") + std::strerror(rc);
        result = CardToolResult::Failed;
    } else if (code == 0) {
        result = CardToolResult::Done;
    } else if (code == 1) {
        result = CardToolResult::Repaired;
    } else {
        if (detail) *detail = "fsck.fat exit " + std::to_string(code) + ": " + out;
        result = CardToolResult::Failed;
    }
    bool mounted = Remount(t);
    std::lock_guard<std::mutex> lk(g_mutex);
    g_remounted = mounted;
    return result;
}

// Leaves the flag behind CardRemounted untouched; the caller has only the return value to go by.
bool RemountCard(const CardTarget& t) { return Remount(t); }

}  // namespace platform
