#include "sdk/AVICtx/mov/LqtRegistry.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <lqt/lqt.h>
#include <lqt/lqt_codecinfo.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

// The scanning process: before anything else of the program runs (its
// main, its threads), the library writes the registry the parent named,
// and the process ends.
__attribute__((constructor)) void ScanIfAsked() {
    const char* to = std::getenv(kScanTo);
    if (!to || !*to) return;
    const char* file = std::getenv("LQT_CODEC_FILE");
    if (!file || std::strcmp(file, to) != 0) ::_exit(2);
    lqt_registry_init();
    ::_exit(0);
}

std::string FolderOf(const std::string& p) {
    const size_t s = p.find_last_of('/');
    return s == std::string::npos ? std::string(".") : p.substr(0, s);
}

// What scans of killed starts left beside the registry; a scan of another
// start still under way is younger than ten minutes and stays.
void RemoveOldScans(const std::string& path) {
    const std::string folder = FolderOf(path);
    const std::string stem = path.substr(folder.size() + 1) + ".scan-";
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> old;
    const time_t now = ::time(nullptr);
    while (dirent* e = ::readdir(d)) {
        if (std::strncmp(e->d_name, stem.c_str(), stem.size()) != 0) continue;
        const std::string p = folder + "/" + e->d_name;
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime > 600) old.push_back(p);
    }
    ::closedir(d);
    for (const std::string& p : old) ::unlink(p.c_str());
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
    if (body.find("BeginCodec: ") == std::string::npos) return false;
    const std::string seal = SealFor(body, moduleFolder);
    return !seal.empty() && all.compare(sealAt, std::string::npos, seal) == 0;
}

bool Build(const std::string& path, const std::string& moduleFolder) {
    if (path.empty()) return false;
    RemoveOldScans(path);
    std::string scratch = path + ".scan-XXXXXX";
    std::vector<char> name(scratch.begin(), scratch.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    ::close(fd);
    scratch = name.data();
    std::string body;
    bool ok = ScanInChild(scratch, moduleFolder) && ReadAll(scratch, &body) && !body.empty() &&
              body.back() == '\n' && body.find(kSeal) == std::string::npos;
    ::unlink(scratch.c_str());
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
