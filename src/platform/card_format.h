// Formatting and checking a camera card's FAT file system with dosfstools.
//
// The card is named by what the user picked (a mount point of a removable
// device, or an image file of a card); the device is always found through
// the drive resolver and checked here, never taken from typed text. The
// tools are run by absolute path with an argument list (posix_spawn, no
// shell, a fixed PATH), after the card's volumes are unmounted. No work file
// is written anywhere.
//
// Window-less: the caller asks the user and shows the result. The main
// dialog's card check and the ToolBox's format both go through here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/drive.h"

namespace platform {

enum class CardToolResult {
    Done,        // formatted (DCIM made), or checked without errors
    Repaired,    // checked: errors were found and corrected
    Busy,        // a volume of the card could not be unmounted (files open)
    TooSmall,    // FAT32 with 32 KiB clusters does not fit the card
    NoPrivilege, // the device may not be written, or not unmounted, by this user
    Failed,      // the tool failed, or DCIM could not be made
};

// What a format or check works on, as resolved and checked.
struct CardTarget {
    DriveInfo drive;
    std::string device;  // what the tool is given: the partition or the image
    std::string label;   // the file system's label before the format ("" none)
    uint64_t bytes = 0;  // size of the volume
    uint32_t sectorBytes = 512;
};

// Resolves and checks a drive. 0 and target filled, or an errno with a
// reason: only an image file or a partition of a removable disk is taken;
// never a fixed disk, a whole disk, a disk that holds the system or this
// program, or a device path other than /dev/<name>.
int ResolveCardTarget(const std::string& drive, CardTarget& target, std::string* reason = nullptr);

// Unmounts, runs mkfs.fat (FAT32, 32 KiB clusters, the old label), makes
// DCIM in the new root folder and mounts again where the desktop allows.
CardToolResult FormatCard(const CardTarget& target, std::string* detail = nullptr);
// Unmounts, runs fsck.fat -a -w (exit 0 clean, 1 repaired), mounts again.
// What the tool recovers (FSCKnnnn.REC in the root) is kept.
CardToolResult CheckCard(const CardTarget& target, std::string* detail = nullptr);

// The mount step alone, after other work on the whole card (the speed test).
bool RemountCard(const CardTarget& target);

// Whether the card was mounted again after the last format or check (false
// when it was not mounted before, or the desktop could not mount it).
bool CardRemounted();

// Runs a program by absolute path with an argument list and waits for it;
// its output goes to the trace. 0 and *exitCode, or an errno (the program is
// missing, cannot be started, or was killed).
int RunProgram(const std::string& program, const std::vector<std::string>& args, int* exitCode,
               std::string* output = nullptr);

// Test hooks: where the tools are looked for (default /usr/sbin:/sbin), and
// the mount step after the work (default: udisksctl when present). Empty /
// nullptr restores the defaults.
void SetCardToolDirs(const std::vector<std::string>& dirs);
using MountHook = std::function<int(const CardTarget& target)>;
void SetMountHook(MountHook hook);

// Smallest FAT32 volume with 32 KiB clusters: 65525 clusters and their FATs.
uint64_t MinFat32CardBytes(uint32_t sectorBytes);

}  // namespace platform
