// What a folder holds, for tests that check that nothing else was written:
// its names, and every path below it (folders end in "/"), both sorted.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace dirtree {

inline std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> v;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") v.push_back(e->d_name);
        closedir(d);
    }
    std::sort(v.begin(), v.end());
    return v;
}

inline void Tree(const std::string& root, const std::string& rel, std::vector<std::string>* out) {
    for (const std::string& n : Names(root + rel)) {
        struct stat st {};
        lstat((root + rel + n).c_str(), &st);
        out->push_back(rel + n + (S_ISDIR(st.st_mode) ? "/" : ""));
        if (S_ISDIR(st.st_mode)) Tree(root, rel + n + "/", out);
    }
}

inline std::vector<std::string> Tree(const std::string& root) {
    std::vector<std::string> v;
    Tree(root + "/", "", &v);
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace dirtree
