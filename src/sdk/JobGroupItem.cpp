#include "sdk/JobGroupItem.h"

#include <cstring>

JobGroupItem MakeJobGroupItem() {
    JobGroupItem item;
    std::memset(&item, 0, sizeof item);
    return item;
}

bool SetJobOutputPath(JobGroupItem& item, std::u16string_view path) {
    char16_t buf[kJobOutputPathUnits] = {};
    if (path.size() >= kJobOutputPathUnits || path.find(u'\0') != std::u16string_view::npos) {
        std::memcpy(item.outputPath, buf, sizeof buf);
        return false;
    }
    std::memcpy(buf, path.data(), path.size() * sizeof(char16_t));
    std::memcpy(item.outputPath, buf, sizeof buf);
    return true;
}

bool SetJobTrackName(JobGroupItem& item, std::string_view name) {
    char buf[kJobTrackNameBytes] = {};
    if (name.size() >= kJobTrackNameBytes || name.find('\0') != std::string_view::npos) {
        std::memcpy(item.trackName, buf, sizeof buf);
        return false;
    }
    std::memcpy(buf, name.data(), name.size());
    std::memcpy(item.trackName, buf, sizeof buf);
    return true;
}

std::u16string JobOutputPath(const JobGroupItem& item) {
    // Copied out first: the field is packed and may be unaligned.
    char16_t buf[kJobOutputPathUnits];
    std::memcpy(buf, item.outputPath, sizeof buf);
    size_t n = 0;
    while (n < kJobOutputPathUnits && buf[n] != u'\0') ++n;
    return std::u16string(buf, n);
}

std::string JobTrackName(const JobGroupItem& item) {
    char buf[kJobTrackNameBytes];
    std::memcpy(buf, item.trackName, sizeof buf);
    return std::string(buf, strnlen(buf, sizeof buf));
}
