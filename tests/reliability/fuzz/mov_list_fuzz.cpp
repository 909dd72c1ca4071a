// libFuzzer target: arbitrary bytes as the one MOV recording of a card's
// folder, listed the way the viewer lists it at start: the flat
// interface's player builds its play list from the file (the MOV entry
// opens it through the MOV reader, takes its frame count, rate and
// metadata marker and closes it), then the viewer's look-ups of a listed
// entry: its user data for the file table and its GPS track for the map.
// Whatever the bytes, nothing may crash, read outside a buffer or hang.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sdk/KESDK.h"

namespace {

struct Listing {
    KECtrl* ctrl = nullptr;
    MediaPlayCtrl* player = nullptr;
    std::string path;
    std::u16string widePath;
    Listing() {
        // A private folder on a memory file system when there is one.
        const char* shm = "/dev/shm";
        struct stat st {};
        std::string base = ::stat(shm, &st) == 0 && S_ISDIR(st.st_mode) && ::access(shm, W_OK) == 0
                               ? shm
                               : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        std::string dir = base + "/ke_mov_list_XXXXXX";
        if (!::mkdtemp(dir.data())) std::abort();
        path = dir + "/REC0001.MOV";
        widePath.assign(path.begin(), path.end());
        ctrl = KE_CreateCtrl();
        player = ctrl ? KE_CreatePlayer(ctrl) : nullptr;
        if (!player) std::abort();
        KE_SetSourceType(player, KE_SOURCE_MOV);
    }
    // The player and its controller live to the process's end, as the
    // viewer's do (the library's globals go down after them).
    ~Listing() {
        std::remove(path.c_str());
        ::rmdir(path.substr(0, path.rfind('/')).c_str());
    }
    static Listing& Get() {
        static Listing l;
        return l;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Listing& l = Listing::Get();
    FILE* f = std::fopen(l.path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    if (KE_LoadFileList(l.player, {l.widePath}) > 0) {
        std::vector<uint8_t> records, blob;
        KE_GetUserData(l.player, 0, &records, &blob);
        std::vector<_GpsValEntry> gps;
        KE_GetGPSData(l.player, &gps, 0, 1);
    }
    return 0;
}
