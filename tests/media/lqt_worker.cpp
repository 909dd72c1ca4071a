// A process of its own for what libquicktime does once per process (its
// codec registry) and for what it maps into one:
//   lqt_worker play <movie>    opened by the reader, every picture and all
//                              its sound read; 0 when it opened and gave a
//                              picture and sound, 2 when not
//   lqt_worker maps <movie>... each opened and read as far as it goes; then
//                              3 when a libquicktime codec module is mapped
//                              (named on stderr), else 0
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/textconv.h"
#include "sdk/AVICtx/fileio/DiskFileIO.h"
#include "sdk/AVICtx/mov/QTDec.h"

namespace {

// Pictures and sound samples read.
struct Read {
    bool opened = false;
    long pictures = 0, sound = 0;
};

Read ReadMovie(const char* path) {
    Read r;
    DiskFileIO file;
    QTDec dec(&file);
    if (dec.Open(platform::Utf8ToWide(path).c_str(), 1) != 0) return r;
    r.opened = true;
    MediaVideoFrame* f = nullptr;
    for (uint32_t i = 0; i < dec.GetFrameCount() + 2; ++i)
        if (dec.ReadNextVideoFrame(&f)) ++r.pictures;
        else if (dec.GetCurrentFrame() >= dec.GetFrameCount()) break;
    ReleaseFrameRef(f);
    MediaAudioPacket* p = nullptr;
    for (int i = 0; i < 1000; ++i) {
        MediaAudioPacket* got = dec.ReadAudio(&p);
        if (!got) break;
        r.sound += long(got->length / 2);
    }
    FreeMediaAudioPacket(p);
    dec.Close();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 100;
    if (!std::strcmp(argv[1], "play")) {
        const Read r = ReadMovie(argv[2]);
        return r.opened && r.pictures > 0 && r.sound > 0 ? 0 : 2;
    }
    if (std::strcmp(argv[1], "maps") != 0) return 100;
    for (int i = 2; i < argc; ++i) {
        const Read r = ReadMovie(argv[i]);
        std::printf("%s: %s, %ld pictures, %ld sound samples\n", argv[i], r.opened ? "opened" : "refused", r.pictures,
                    r.sound);
    }
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int found = 0;
    while (std::getline(maps, line))
        if (line.find("/libquicktime2/lqt_") != std::string::npos) {
            std::fprintf(stderr, "mapped: %s\n", line.c_str());
            ++found;
        }
    return found ? 3 : 0;
}
