// A fake drive table for the drive resolver: a mounts file and a block tree
// in a folder of the test's own, with the devices a desk may have mounted at
// once. The device nodes named in the mounts file lie in that folder too and
// do not exist, so nothing opens a real device; sizes come from the tree.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/drive.h"

namespace drivetable {

struct Device {
    std::string disk;       // kernel name under /sys/block ("sr0", "sdb")
    std::string partition;  // "" when the disk itself is mounted
    const char* removable;  // "1" or "0"
    const char* scsiType;   // device/type, nullptr when the disk has none
    uint64_t sectors;       // size in 512-byte units
    std::string mount;      // mount point below the folder
};

// A removable optical volume, a removable card disk, a fixed disk and a
// floppy, each mounted.
inline std::vector<Device> DeskDevices() {
    return {
        {"sr0", "", "1", "5", 2048, "mnt/cd"},
        {"sdb", "sdb1", "1", "0", 7864320, "mnt/card"},
        {"sda", "sda1", "0", "0", 976773168, "mnt/fixed"},
        {"fd0", "", "1", nullptr, 2880, "mnt/floppy"},
    };
}

inline void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text << "\n"; }

// Writes the table below root and points the resolver at it; the mount
// points, in table order.
inline std::vector<std::string> Install(const std::string& root, const std::vector<Device>& devices) {
    ::mkdir((root + "/sys").c_str(), 0755);
    ::mkdir((root + "/mnt").c_str(), 0755);
    std::ofstream mounts(root + "/mounts");
    std::vector<std::string> points;
    for (const Device& d : devices) {
        const std::string sys = root + "/sys/" + d.disk;
        ::mkdir(sys.c_str(), 0755);
        Write(sys + "/removable", d.removable);
        Write(sys + "/size", std::to_string(d.sectors));
        if (d.scsiType) {
            ::mkdir((sys + "/device").c_str(), 0755);
            Write(sys + "/device/type", d.scsiType);
        }
        if (!d.partition.empty()) {
            ::mkdir((sys + "/" + d.partition).c_str(), 0755);
            Write(sys + "/" + d.partition + "/partition", "1");
        }
        const std::string point = root + "/" + d.mount;
        ::mkdir(point.c_str(), 0755);
        const std::string node = root + "/dev/" + (d.partition.empty() ? d.disk : d.partition);
        mounts << node << " " << point << " vfat rw 0 0\n";
        points.push_back(point);
    }
    mounts.close();
    platform::SetDriveRoots(root + "/mounts", root + "/sys");
    return points;
}

}  // namespace drivetable
