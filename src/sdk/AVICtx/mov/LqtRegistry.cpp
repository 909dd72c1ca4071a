#include "sdk/AVICtx/mov/LqtRegistry.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <lqt/lqt.h>
#include <lqt/lqt_codecinfo.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "platform/crypto_md5.h"
#include "platform/file_replace.h"
#include "platform/profile.h"
#include "platform/trace.h"

extern "C" void lqt_registry_init();
extern char** environ;

namespace lqtregistry {
namespace {

constexpr char kSeal[] = "# kestra whole ";
constexpr size_t kMaxRegistryBytes = 16u << 20;

bool ReadAll(const std::string& path, std::string* out) {
    out->clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= kMaxRegistryBytes;
    char buf[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        out->append(buf, size_t(n));
        if (out->size() > kMaxRegistryBytes) ok = false;
    }
    ::close(fd);
    return ok;
}

std::string Hex(const uint8_t* d, size_t n) {
    static const char* k = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += k[d[i] >> 4];
        s += k[d[i] & 15];
    }
    return s;
}

std::string Md5Hex(const std::string& s) {
    uint8_t d[16];
    if (platform::Md5(reinterpret_cast<const uint8_t*>(s.data()), s.size(), d) != platform::DigestError::None)
        return {};
    return Hex(d, sizeof d);
}

// The modules the library would scan, by its own test of a name ("lqt_",
// the first dot starting ".so"), with the times it compares.
std::string Listing(const std::string& folder) {
    std::vector<std::string> lines;
    DIR* d = ::opendir(folder.c_str());
    if (d) {
        while (dirent* e = ::readdir(d)) {
            const char* name = e->d_name;
            const char* dot = std::strchr(name, '.');
            if (std::strncmp(name, "lqt_", 4) != 0 || !dot || std::strcmp(dot, ".so") != 0) continue;
            struct stat st {};
            const std::string p = folder + "/" + name;
            if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            lines.push_back(p + " " + std::to_string(uint64_t(st.st_ctime)) + "\n");
        }
        ::closedir(d);
    }
    std::sort(lines.begin(), lines.end());
    std::string all = folder + "\n";
    for (const std::string& l : lines) all += l;
    return all;
}

// The registry as the library's reader would take it, checked against
// the form its writer gives it. The reader trusts what it reads: a list
// before its count, more entries than its count, a count it cannot
// allocate, a codec without its module's name, a line longer than its
// buffer, each makes it write out of bounds or read a null pointer. So
// only that form is taken: every line known, in its block, each list
// within its count and every count met, every field the library uses
// present, every module one of the folder's. The codecs' names, or false.
class RegistryReader {
public:
    explicit RegistryReader(std::set<std::string> modules) : m_modules(std::move(modules)) {}
    bool Read(const std::string& all, std::vector<std::string>* names);

private:
    struct Counted {
        long want = -1;  // not given yet
        long got = 0;
        bool Add() { return want >= 0 && got++ < want; }
        bool Met() const { return want >= 0 && got == want; }
        bool MetOrNone() const { return want < 0 ? got == 0 : got == want; }
    };
    bool TopLine(const std::string& l, std::vector<std::string>* names);
    bool CodecLine(const std::string& l);
    bool ParameterLine(const std::string& l);
    bool EndCodec();
    bool EndParameter();

    std::set<std::string> m_modules;
    enum class At { Top, Codec, Parameter } m_at = At::Top;
    std::set<std::string> m_seen;  // single keys of the block
    std::set<std::string> m_names;
    Counted m_fourccs, m_wavIds, m_encoding, m_decoding, m_colormodels, m_sizes;
    bool m_fourccLine = false, m_wavLine = false;
    // The parameter block.
    std::set<std::string> m_pseen;
    Counted m_options, m_labels;
    std::string m_ptype;
    bool m_encode = false;
};

bool Starts(const std::string& l, const char* key) { return l.compare(0, std::strlen(key), key) == 0; }

std::string After(const std::string& l, const char* key) { return l.substr(std::strlen(key)); }

// A count: decimal digits only, small.
bool CountOf(const std::string& v, long* n) {
    if (v.empty() || v.size() > 4) return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    *n = std::strtol(v.c_str(), nullptr, 10);
    return true;
}

bool Digits(const std::string& v, size_t most) {
    if (v.empty() || v.size() > most) return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    return true;
}

// Exactly n hexadecimal numbers ("0x" and digits, each after a space but
// the first), as the writer puts them.
bool HexList(const std::string& v, long n) {
    long got = 0;
    size_t i = 0;
    while (i < v.size()) {
        if (v[i] == ' ') {
            ++i;
            continue;
        }
        if (v.compare(i, 2, "0x") != 0) return false;
        i += 2;
        const size_t from = i;
        while (i < v.size() && std::isxdigit(static_cast<unsigned char>(v[i]))) ++i;
        if (i == from || i - from > 8) return false;
        ++got;
    }
    return got == n;
}

// Once per block.
bool Once(std::set<std::string>& seen, const char* key) { return seen.insert(key).second; }

bool RegistryReader::TopLine(const std::string& l, std::vector<std::string>* names) {
    if (!l.empty() && l[0] == '#') return true;
    if (Starts(l, "AudioOrder: ")) return Once(m_seen, "AudioOrder");
    if (Starts(l, "VideoOrder: ")) return Once(m_seen, "VideoOrder");
    if (!Starts(l, "BeginCodec: ")) return false;
    const std::string name = After(l, "BeginCodec: ");
    if (name.empty() || !m_names.insert(name).second || m_names.size() > 1000) return false;
    names->push_back(name);
    m_at = At::Codec;
    m_seen.clear();
    m_fourccs = m_wavIds = m_encoding = m_decoding = m_colormodels = m_sizes = Counted{};
    m_fourccLine = m_wavLine = false;
    return true;
}

bool RegistryReader::CodecLine(const std::string& l) {
    long n = 0;
    struct Single {
        const char* key;
        const char* name;
    };
    static const Single kText[] = {{"LongName: ", "LongName"},
                                   {"Description: ", "Description"},
                                   {"CompressionID: ", "CompressionID"}};
    for (const Single& k : kText)
        if (Starts(l, k.key)) return Once(m_seen, k.name);
    if (Starts(l, "Compatibility: ")) return Once(m_seen, "Compatibility") && HexList("0x" + After(l, "Compatibility: "), 1);
    if (Starts(l, "Type: ")) {
        const std::string v = After(l, "Type: ");
        return (v == "Audio" || v == "Video") && Once(m_seen, "Type");
    }
    if (Starts(l, "Direction: ")) {
        const std::string v = After(l, "Direction: ");
        return (v == "Encode" || v == "Decode" || v == "Both") && Once(m_seen, "Direction");
    }
    struct CountKey {
        const char* key;
        Counted* c;
    };
    const CountKey counts[] = {{"NumFourccs: ", &m_fourccs},
                               {"NumWavIds: ", &m_wavIds},
                               {"NumEncodingParameters: ", &m_encoding},
                               {"NumDecodingParameters: ", &m_decoding},
                               {"NumEncodingColormodels: ", &m_colormodels},
                               {"NumImageSizes: ", &m_sizes}};
    for (const CountKey& k : counts)
        if (Starts(l, k.key)) {
            if (k.c->want >= 0 || !CountOf(After(l, k.key), &n)) return false;
            k.c->want = n;
            return true;
        }
    if (Starts(l, "Fourccs: ")) {
        if (m_fourccLine || m_fourccs.want < 0 || !HexList(After(l, "Fourccs: "), m_fourccs.want)) return false;
        return m_fourccLine = true;
    }
    if (Starts(l, "WavIds: ")) {
        if (m_wavLine || m_wavIds.want < 0 || !HexList(After(l, "WavIds: "), m_wavIds.want)) return false;
        return m_wavLine = true;
    }
    if (Starts(l, "EncodingColormodel: ")) return m_colormodels.Add();
    if (Starts(l, "ImageSize: ")) return m_sizes.Add();
    if (Starts(l, "ModuleFilename: ")) return m_modules.count(After(l, "ModuleFilename: ")) && Once(m_seen, "ModuleFilename");
    if (Starts(l, "ModuleIndex: ")) return Digits(After(l, "ModuleIndex: "), 4) && Once(m_seen, "ModuleIndex");
    if (Starts(l, "FileTime: ")) return Digits(After(l, "FileTime: "), 20) && Once(m_seen, "FileTime");
    const bool e = Starts(l, "BeginParameterE: "), d = Starts(l, "BeginParameterD: ");
    if (e || d) {
        if (!(e ? m_encoding : m_decoding).Add() || After(l, "BeginParameterE: ").empty()) return false;
        m_encode = e;
        m_at = At::Parameter;
        m_pseen.clear();
        m_options = m_labels = Counted{};
        m_ptype.clear();
        return true;
    }
    if (l == "EndCodec") return EndCodec();
    return false;
}

bool RegistryReader::EndCodec() {
    for (const char* k : {"LongName", "Description", "Type", "Direction", "ModuleFilename", "ModuleIndex", "FileTime"})
        if (!m_seen.count(k)) return false;
    if (!m_encoding.Met() || !m_decoding.Met() || !m_colormodels.MetOrNone() || !m_sizes.MetOrNone()) return false;
    if (m_fourccs.want > 0 && !m_fourccLine) return false;
    if (m_wavIds.want > 0 && !m_wavLine) return false;
    m_at = At::Top;
    m_seen.clear();
    return true;
}

bool RegistryReader::ParameterLine(const std::string& l) {
    long n = 0;
    if (Starts(l, "RealName: ")) return Once(m_pseen, "RealName");
    if (Starts(l, "Type: ")) {
        const std::string v = After(l, "Type: ");
        if (v != "Integer" && v != "Float" && v != "String" && v != "Stringlist" && v != "Section") return false;
        m_ptype = v;
        return Once(m_pseen, "Type");
    }
    // The values are read by the type: it comes first.
    for (const char* k : {"Value: ", "ValueMin: ", "ValueMax: "})
        if (Starts(l, k)) return !m_ptype.empty() && Once(m_pseen, k);
    if (Starts(l, "NumDigits")) {
        std::string v = After(l, "NumDigits");
        if (Starts(v, ": ")) v = v.substr(2);
        return Digits(v, 2) && Once(m_pseen, "NumDigits");
    }
    if (Starts(l, "HelpString: ")) return Once(m_pseen, "HelpString");
    if (Starts(l, "NumOptions: ")) {
        if (m_options.want >= 0 || !CountOf(After(l, "NumOptions: "), &n)) return false;
        m_options.want = m_labels.want = n;
        return true;
    }
    if (Starts(l, "Options: ")) return m_options.Add();
    if (Starts(l, "OptionLabels: ")) return m_labels.Add();
    if (l == "EndParameter") return EndParameter();
    return false;
}

bool RegistryReader::EndParameter() {
    if (!m_pseen.count("RealName") || m_ptype.empty()) return false;
    if (m_ptype == "Stringlist" ? !m_options.Met() : !m_options.MetOrNone()) return false;
    if (m_labels.got != 0 && !m_labels.Met()) return false;
    m_at = At::Codec;
    return true;
}

bool RegistryReader::Read(const std::string& all, std::vector<std::string>* names) {
    names->clear();
    if (all.empty() || all.back() != '\n' || all.find('\0') != std::string::npos || all.find('\r') != std::string::npos)
        return false;
    size_t at = 0;
    while (at < all.size()) {
        const size_t end = all.find('\n', at);
        // The reader's line buffer holds 2046 bytes.
        if (end - at > 2000) return false;
        const std::string l = all.substr(at, end - at);
        at = end + 1;
        bool ok = false;
        switch (m_at) {
            case At::Top: ok = TopLine(l, names); break;
            case At::Codec: ok = CodecLine(l); break;
            case At::Parameter: ok = ParameterLine(l); break;
        }
        if (!ok) return false;
    }
    return m_at == At::Top && !names->empty();
}

// The modules of the folder by their paths, as the library names them.
std::set<std::string> ModulePaths(const std::string& folder) {
    std::set<std::string> out;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        const char* dot = std::strchr(name, '.');
        if (std::strncmp(name, "lqt_", 4) == 0 && dot && std::strcmp(dot, ".so") == 0) out.insert(folder + "/" + name);
    }
    ::closedir(d);
    return out;
}

bool ReadsWhole(const std::string& body, const std::string& folder, std::vector<std::string>* names) {
    RegistryReader reader(ModulePaths(folder));
    return reader.Read(body, names);
}

std::string SealFor(const std::string& body, const std::string& folder) {
    const std::string a = Md5Hex(body), b = Md5Hex(Listing(folder));
    if (a.empty() || b.empty()) return {};
    return std::string(kSeal) + a + " " + b + "\n";
}

constexpr char kScanTo[] = "KE_LQT_REGISTRY_SCAN";

// The library's registry of the folder written to path by a new process of
// this program (see ScanIfAsked). A fork alone would scan in a copy of a
// process whose other threads may have held the loader's or the
// allocator's locks at the fork, and the modules' loading would wait on
// them for ever.
bool ScanInChild(const std::string& path, const std::string& folder) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string v = *e;
        if (v.rfind("LQT_CODEC_FILE=", 0) == 0 || v.rfind("LIBQUICKTIME_PLUGIN_DIR=", 0) == 0 ||
            v.rfind(std::string(kScanTo) + "=", 0) == 0)
            continue;
        env.push_back(v);
    }
    env.push_back("LQT_CODEC_FILE=" + path);
    env.push_back("LIBQUICKTIME_PLUGIN_DIR=" + folder);
    env.push_back(std::string(kScanTo) + "=" + path);
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, self, &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    // A scan that does not end is ended after a minute.
    int status = 0;
    for (int waited = 0;; waited += 10) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return false;
        if (waited >= 60000) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        ::usleep(10000);  // real time, whatever clock the program runs on
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The codecs the library now knows, by name.
std::vector<std::string> KnownCodecs() {
    std::vector<std::string> out;
    lqt_codec_info_t** all = lqt_query_registry(1, 1, 1, 1);
    for (lqt_codec_info_t** c = all; c && *c; ++c) out.push_back((*c)->name ? (*c)->name : "");
    if (all) lqt_destroy_codec_info(all);
    std::sort(out.begin(), out.end());
    return out;
}

// The scanning process: before anything else of the program runs (its
// main, its threads), the library writes the registry the parent named,
// and the process ends. The library checks none of its writes: a failed
// one leaves a hole in the file that ends in a newline all the same. So
// the registry is written a second time and both must be the same, of
// the form the reader takes, and name every codec the library found;
// else the scan fails (exit 3).
__attribute__((constructor)) void ScanIfAsked() {
    const char* to = std::getenv(kScanTo);
    if (!to || !*to) return;
    const char* file = std::getenv("LQT_CODEC_FILE");
    const char* folder = std::getenv("LIBQUICKTIME_PLUGIN_DIR");
    if (!file || std::strcmp(file, to) != 0 || !folder) ::_exit(2);
    lqt_registry_init();
    std::string first, second;
    if (!ReadAll(to, &first)) ::_exit(3);
    lqt_registry_write();
    if (!ReadAll(to, &second) || first != second) ::_exit(3);
    std::vector<std::string> names;
    if (!ReadsWhole(first, folder, &names)) ::_exit(3);
    std::sort(names.begin(), names.end());
    ::_exit(names == KnownCodecs() ? 0 : 3);
}

std::string FolderOf(const std::string& p) {
    const size_t s = p.find_last_of('/');
    return s == std::string::npos ? std::string(".") : p.substr(0, s);
}

// What scans of killed starts left beside the registry. A start holds its
// scan's file locked until it is done with it; a file no start holds is a
// leftover. Where locks are not kept (a file system without them), one
// younger than ten minutes may be another start's and stays.
void RemoveOldScans(const std::string& path) {
    const std::string folder = FolderOf(path);
    const std::string stem = path.substr(folder.size() + 1) + ".scan-";
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d))
        if (std::strncmp(e->d_name, stem.c_str(), stem.size()) == 0) names.emplace_back(e->d_name);
    ::closedir(d);
    const time_t now = ::time(nullptr);
    for (const std::string& n : names) {
        const std::string p = folder + "/" + n;
        const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {}, again {};
        bool leftover = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (leftover && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
            leftover = errno != EWOULDBLOCK && now - st.st_mtime > 600;
        // Still the file looked at, not one put in its place since.
        if (leftover && ::lstat(p.c_str(), &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino)
            ::unlink(p.c_str());
        ::close(fd);
    }
}

}  // namespace

std::string ModuleFolder() {
    if (const char* v = std::getenv("LIBQUICKTIME_PLUGIN_DIR"); v && *v) return v;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&lqt_open_read), &info) && info.dli_fname && info.dli_fname[0] == '/')
        return FolderOf(info.dli_fname) + "/libquicktime2";
    return "/usr/lib/x86_64-linux-gnu/libquicktime2";
}

std::string RegistryPath() {
    const std::string state = platform::StateFolder();
    return state.empty() ? std::string() : state + "/libquicktime_codecs";
}

bool IsWhole(const std::string& path, const std::string& moduleFolder) {
    std::string all;
    if (!ReadAll(path, &all) || all.empty() || all.back() != '\n') return false;
    const size_t last = all.rfind('\n', all.size() - 2);
    const size_t sealAt = last == std::string::npos ? 0 : last + 1;
    const std::string body = all.substr(0, sealAt);
    const std::string seal = SealFor(body, moduleFolder);
    if (seal.empty() || all.compare(sealAt, std::string::npos, seal) != 0) return false;
    // A seal is no proof against another program's file: the library
    // reads only what its reader takes.
    std::vector<std::string> names;
    return ReadsWhole(body, moduleFolder, &names);
}

bool Build(const std::string& path, const std::string& moduleFolder) {
    if (path.empty()) return false;
    RemoveOldScans(path);
    std::string scratch = path + ".scan-XXXXXX";
    std::vector<char> name(scratch.begin(), scratch.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // Held until the scan's file goes: no other start takes it for a
    // leftover.
    ::flock(fd, LOCK_EX);
    scratch = name.data();
    std::string body;
    std::vector<std::string> names;
    bool ok = ScanInChild(scratch, moduleFolder) && ReadAll(scratch, &body) && body.find(kSeal) == std::string::npos &&
              ReadsWhole(body, moduleFolder, &names);
    ::unlink(scratch.c_str());
    ::close(fd);
    const std::string seal = ok ? SealFor(body, moduleFolder) : std::string();
    if (seal.empty()) return false;
    platform::ReplacingFile out;
    ok = out.Open(path) && out.Write(body.data(), body.size()) && out.Write(seal.data(), seal.size()) && out.Commit();
    return ok && IsWhole(path, moduleFolder);
}

void Prepare() {
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string folder = ModuleFolder();
        const std::string path = RegistryPath();
        if (!path.empty()) RemoveOldScans(path);
        bool whole = !path.empty() && IsWhole(path, folder);
        if (!whole && !path.empty()) {
            whole = Build(path, folder);
            platform::Trace("lqtregistry::Prepare - the codec registry %s %s\n", path.c_str(),
                            whole ? "was built" : "cannot be built");
        }
        if (whole) {
            ::setenv("LQT_CODEC_FILE", path.c_str(), 1);
            ::setenv("LIBQUICKTIME_PLUGIN_DIR", folder.c_str(), 1);
            return;
        }
        // No codec at all: an empty module folder and no registry file.
        char tmpl[] = "/tmp/kestra-lqt-XXXXXX";
        const char* empty = ::mkdtemp(tmpl);
        const std::string none = empty ? std::string(empty) : std::string("/nonexistent");
        ::setenv("LIBQUICKTIME_PLUGIN_DIR", none.c_str(), 1);
        ::setenv("LQT_CODEC_FILE", (none + "/codecs").c_str(), 1);
    });
}

}  // namespace lqtregistry
