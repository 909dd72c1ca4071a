#include "platform/profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include <QString>

#include "platform/file_replace.h"
#include "platform/textconv.h"

namespace platform {
namespace {

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

bool SameText(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

bool ReadLines(const std::string& file, std::vector<std::string>& lines) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    // Byte order marks are not part of the first line; an editor may have
    // put in more than one.
    while (!lines.empty() && lines[0].rfind("\xEF\xBB\xBF", 0) == 0) lines[0].erase(0, 3);
    return true;
}

constexpr char kTempInfix[] = ".tmp";
constexpr size_t kTempRandom = 6;  // mkstemp's XXXXXX

// A write killed between creating its temporary file and renaming it
// leaves that file behind. Earlier versions named it <file>.tmpXXXXXX; the
// first use of a settings file in a process removes such leftovers (a
// temporary file still locked belongs to a write in progress in another
// process and stays). Today's temporaries go with every write.
void RemoveStaleTemps(const std::string& file) {
    static std::mutex mu;
    static std::set<std::string> done;
    {
        std::lock_guard<std::mutex> lk(mu);
        if (!done.insert(file).second) return;
    }
    const size_t slash = file.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
    const std::string stem = (slash == std::string::npos ? file : file.substr(slash + 1)) + kTempInfix;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() != stem.size() + kTempRandom || name.compare(0, stem.size(), stem) != 0) continue;
        const std::string path = dir + "/" + name;
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(d);
}

// Section name of a "[name]" line, or false.
bool SectionOf(const std::string& line, std::string& name) {
    std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[') return false;
    size_t close = t.find(']');
    if (close == std::string::npos) return false;
    name = Trim(t.substr(1, close - 1));
    return true;
}

bool KeyOf(const std::string& line, std::string& key, std::string& value) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';') return false;
    size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    return true;
}

bool Lookup(const std::string& file, const std::string& section, const std::string& key, std::string& value) {
    RemoveStaleTemps(file);
    std::vector<std::string> lines;
    if (!ReadLines(file, lines)) return false;
    bool in = false;
    for (const auto& l : lines) {
        std::string name;
        if (SectionOf(l, name)) {
            in = SameText(name, section);
            continue;
        }
        std::string k, v;
        if (in && KeyOf(l, k, v) && SameText(k, key)) {
            if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
                v = v.substr(1, v.size() - 2);
            value = v;
            return true;
        }
    }
    return false;
}

std::string EnvFolder(const char* var, const char* fallback) {
    std::string base;
    const char* v = getenv(var);
    if (v && *v == '/') {
        base = v;
    } else {
        const char* home = getenv("HOME");
        if (!home || !*home) return {};
        base = std::string(home) + "/" + fallback;
    }
    std::string dir = base + "/kestra";
    for (size_t p = 1; p <= dir.size(); ++p) {
        if (p == dir.size() || dir[p] == '/') {
            std::string part = dir.substr(0, p);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return {};
        }
    }
    return dir;
}

}  // namespace

std::u16string GetPrivateProfileString(const std::u16string& section, const std::u16string& key,
                                       const std::u16string& def, size_t size, const std::string& file) {
    std::string v;
    std::u16string out;
    if (Lookup(file, WideToUtf8(section), WideToUtf8(key), v)) {
        out = Utf8ToWide(v);
    } else {
        out = def;
        while (!out.empty() && out.back() == u' ') out.pop_back();
    }
    if (size == 0) return {};
    if (out.size() > size - 1) out.resize(size - 1);
    return out;
}

int32_t GetPrivateProfileInt(const std::u16string& section, const std::u16string& key, int32_t def,
                             const std::string& file) {
    std::string v;
    if (!Lookup(file, WideToUtf8(section), WideToUtf8(key), v)) return def;
    size_t i = 0;
    bool neg = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) neg = v[i++] == '-';
    int64_t n = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
        n = n * 10 + (v[i++] - '0');
        if (n > 0xFFFFFFFFll) n = 0xFFFFFFFFll;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(neg ? -n : n));
}

bool WritePrivateProfileString(const std::u16string& section16, const std::u16string* key16,
                               const std::u16string* value16, const std::string& file) {
    const std::string section = WideToUtf8(section16);
    RemoveStaleTemps(file);
    std::vector<std::string> lines;
    ReadLines(file, lines);  // a missing file is an empty one

    std::vector<std::string> out;
    bool in = false, found = false, done = false;
    size_t sectionEnd = std::string::npos;  // insertion point inside the section
    for (const auto& l : lines) {
        std::string name;
        if (SectionOf(l, name)) {
            if (in) sectionEnd = out.size();
            in = SameText(name, section);
            if (in) found = true;
            if (in && !key16) continue;  // dropping the whole section
            out.push_back(l);
            continue;
        }
        if (in && !key16) continue;
        std::string k, v;
        if (in && !done && KeyOf(l, k, v) && SameText(k, WideToUtf8(*key16))) {
            done = true;
            if (value16) out.push_back(k + "=" + WideToUtf8(*value16));
            continue;
        }
        out.push_back(l);
    }
    if (in) sectionEnd = out.size();
    if (key16 && value16 && !done) {
        std::string line = WideToUtf8(*key16) + "=" + WideToUtf8(*value16);
        if (found) {
            // After the section's last non-blank line.
            size_t at = sectionEnd;
            while (at > 0 && Trim(out[at - 1]).empty()) --at;
            out.insert(out.begin() + static_cast<long>(at), line);
        } else {
            out.push_back("[" + section + "]");
            out.push_back(line);
        }
    } else if (!found && (!key16 || !value16)) {
        return true;  // nothing to remove
    }

    std::string text;
    for (const auto& l : out) text += l + "\r\n";
    return ReplaceFileContents(file, text.data(), text.size(), 0600);
}

std::string ConfigFolder() { return EnvFolder("XDG_CONFIG_HOME", ".config"); }
std::string StateFolder() { return EnvFolder("XDG_STATE_HOME", ".local/state"); }

}  // namespace platform
