// The two attributes the camera's tools use to protect recordings on disk:
// read-only and system. On a FAT mount both are the file system's own
// attribute bits; elsewhere read-only means no owner write permission and
// there is no system attribute.
#pragma once

#include <string>

struct FileAttrs {
    bool exists = false;
    bool readOnly = false;
    bool system = false;
};

FileAttrs GetFileAttrs(const std::string& path);
// Removes both; true when neither is left.
bool ClearProtectAttrs(const std::string& path);
