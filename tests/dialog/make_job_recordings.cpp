// Makes the recordings of the window tests of the main dialog's jobs, in
// the card folder given (its "DCIM"):
//   100MEDIA/REC0001.MOV  3 s at 15 fps, a fix every second near Tokyo
//                         (35 34.80' N, 139 24.60' E)
//   101MEDIA/REC0001.MOV  3 s, fixes near Rio (22 54.00' S, 43 10.20' W)
//   101MEDIA/REC0002.MOV  a copy of that movie whose video track holds no
//                         sample: a recording without frames, which makes
//                         the row " -Repairable"
//   102MEDIA/REC0001.MOV  3 s, no fix; with "-many N" also N small files in
//                         102MEDIA/DATA (what the checked size walks)
// The movies are ffmpeg's, the camera's boxes and the damage are written
// from the byte layout (tests/fixtures), not by the program.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "fixtures/damaged_mov_builder.h"
#include "fixtures/mov_builder.h"

namespace {

movfix::Gps Fix(uint16_t frame, uint16_t latI, uint16_t latF, char ns, uint16_t lonI, uint16_t lonF, char ew) {
    movfix::Gps g;
    g.frame = frame;
    g.latInt = latI;
    g.latFrac = latF;
    g.ns = ns;
    g.lonInt = lonI;
    g.lonFrac = lonF;
    g.ew = ew;
    g.speedInt = 20;
    g.course = 90;
    return g;
}

bool Movie(const std::string& path) {
    movfix::MovSpec spec;
    spec.seconds = 3;
    spec.width = 320;
    spec.height = 180;
    spec.rate = "15";
    spec.gop = 15;
    std::string err;
    if (!movfix::MakeMov(path, spec, &err)) {
        std::fprintf(stderr, "MakeMov %s: %s\n", path.c_str(), err.c_str());
        return false;
    }
    return true;
}

bool WithFixes(const std::string& path, const std::vector<movfix::Gps>& fixes) {
    movfix::CameraBoxes boxes;
    boxes.gps = fixes;
    return movfix::AppendFile(path, movfix::FreeKed1Box(boxes));
}

std::vector<movfix::Gps> Fixes(uint16_t latI, uint16_t latF, char ns, uint16_t lonI, uint16_t lonF, char ew) {
    std::vector<movfix::Gps> v;
    for (uint16_t s = 0; s < 3; ++s) v.push_back(Fix(uint16_t(s * 15), latI, uint16_t(latF + s * 10), ns, lonI, lonF, ew));
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s card [-many N]\n", argv[0]);
        return 2;
    }
    const std::string dcim = std::string(argv[1]) + "/DCIM";
    const long many = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 0;
    for (const char* f : {"", "/100MEDIA", "/101MEDIA", "/102MEDIA"}) ::mkdir((dcim + f).c_str(), 0755);
    const std::string tokyo = dcim + "/100MEDIA/REC0001.MOV", rio = dcim + "/101MEDIA/REC0001.MOV";
    if (!Movie(tokyo) || !WithFixes(tokyo, Fixes(3534, 8000, 'N', 13924, 6000, 'E'))) return 1;
    // The damaged copy is made from an index-first movie (the builder edits
    // the tables in front of the media data).
    const std::string plain = dcim + "/101MEDIA/plain.tmp", first = dcim + "/101MEDIA/first.tmp";
    if (!Movie(plain) || !movfix::MakeIndexFirst(plain, first)) return 1;
    movfix::Bytes movie;
    if (!movfix::ReadFile(first, &movie)) return 1;
    const movfix::Bytes noFrames = movfix::Damaged(movie, movfix::Damage::NoVideoSamples);
    std::remove(plain.c_str());
    std::remove(first.c_str());
    if (noFrames.empty()) {
        std::fprintf(stderr, "no damaged copy\n");
        return 1;
    }
    const std::vector<movfix::Gps> rioFixes = Fixes(2254, 0, 'S', 4310, 2000, 'W');
    if (!Movie(rio) || !WithFixes(rio, rioFixes)) return 1;
    const std::string repair = dcim + "/101MEDIA/REC0002.MOV";
    if (!movfix::WriteFile(repair, noFrames) || !WithFixes(repair, rioFixes)) return 1;
    const std::string quiet = dcim + "/102MEDIA/REC0001.MOV";
    if (!Movie(quiet)) return 1;
    if (many > 0) {
        const std::string data = dcim + "/102MEDIA/DATA";
        ::mkdir(data.c_str(), 0755);
        for (long i = 0; i < many; ++i) {
            std::ofstream f(data + "/F" + std::to_string(i) + ".BIN", std::ios::binary);
            f << 'x';
            if (!f) return 1;
        }
    }
    return 0;
}
