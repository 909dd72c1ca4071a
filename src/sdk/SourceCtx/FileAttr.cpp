#include "sdk/SourceCtx/FileAttr.h"

#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The FAT attribute bits when the file lies on a FAT mount, else false.
bool FatAttrs(const std::string& path, uint32_t* attrs) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    bool ok = ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, attrs) == 0;
    close(fd);
    return ok;
}
}  // namespace

FileAttrs GetFileAttrs(const std::string& path) {
    FileAttrs a;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return a;
    a.exists = true;
    uint32_t fat = 0;
    if (FatAttrs(path, &fat)) {
        a.readOnly = (fat & ATTR_RO) != 0;
        a.system = (fat & ATTR_SYS) != 0;
    } else {
        a.readOnly = (st.st_mode & S_IWUSR) == 0;
    }
    return a;
}

bool ClearProtectAttrs(const std::string& path) {
    FileAttrs a = GetFileAttrs(path);
    if (!a.exists) return false;
    if (!a.readOnly && !a.system) return true;
    uint32_t fat = 0;
    if (FatAttrs(path, &fat)) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd >= 0) {
            uint32_t v = fat & ~static_cast<uint32_t>(ATTR_RO | ATTR_SYS);
            ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &v);
            close(fd);
        }
    } else {
        struct stat st;
        if (lstat(path.c_str(), &st) == 0) chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
    }
    FileAttrs after = GetFileAttrs(path);
    return after.exists && !after.readOnly && !after.system;
}
