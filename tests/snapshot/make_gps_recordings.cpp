// Makes the recordings the window tests use, in the folder given: two
// camera-like MOV files (ffmpeg's movie plus the camera's GPS records,
// written from their byte layout) and the KML file the export of both must
// give, built from the format's template.
//   REC0001.MOV  4 s at 15 fps, one fix per second, all at 33 52.4' S,
//                70 40.2' W, 30 knots, course 213
//   REC0002.MOV  3 s at 15 fps, fixes at three places and one without fix
//   expected.kml the head (empty title), the five fixes' lines, the tail
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/mov_builder.h"
#include "jobs/kml_expect.h"

namespace {

bool Append(const std::string& path, const movfix::Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return bool(out);
}

movfix::Gps Fix(uint16_t frame, uint16_t latI, uint16_t latF, char ns, uint16_t lonI, uint16_t lonF, char ew) {
    movfix::Gps g;
    g.frame = frame;
    g.latInt = latI;
    g.latFrac = latF;
    g.ns = ns;
    g.lonInt = lonI;
    g.lonFrac = lonF;
    g.ew = ew;
    g.speedInt = 30;
    g.speedFrac = 0;
    g.course = 213;
    return g;
}

bool Make(const std::string& path, double seconds, const std::vector<movfix::Gps>& fixes) {
    movfix::MovSpec spec;
    spec.seconds = seconds;
    spec.width = 640;
    spec.height = 360;
    spec.rate = "15";
    spec.gop = 15;
    std::string err;
    if (!movfix::MakeMov(path, spec, &err)) {
        std::fprintf(stderr, "MakeMov %s: %s\n", path.c_str(), err.c_str());
        return false;
    }
    movfix::CameraBoxes boxes;
    boxes.gps = fixes;
    return Append(path, movfix::FreeKed1Box(boxes));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s folder\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<movfix::Gps> first;
    for (uint16_t s = 0; s < 4; ++s) first.push_back(Fix(uint16_t(s * 15), 3352, 4000, 'S', 7040, 2000, 'W'));
    std::vector<movfix::Gps> second = {Fix(0, 3353, 0, 'S', 7041, 5000, 'W'), Fix(15, 4807, 5000, 'N', 1135, 2500, 'E'),
                                       Fix(30, 5130, 0, 'N', 7, 5000, 'W')};
    movfix::Gps none = Fix(40, 0, 0, 'N', 0, 0, 'E');
    none.status = 'V';
    second.push_back(none);
    if (!Make(dir + "/REC0001.MOV", 4, first)) return 1;
    // Ordered by their times: the second is made a little later.
    std::remove((dir + "/REC0002.MOV").c_str());
    if (!Make(dir + "/REC0002.MOV", 3, second)) return 1;
    const std::string kml = ExpectedKml("", "http://maps.google.com/mapfiles/kml/shapes/track.png",
                                        {"-70.670000,-33.873333,30", "-70.670000,-33.873333,30",
                                         "-70.670000,-33.873333,30", "-70.670000,-33.873333,30",
                                         "-70.691667,-33.883333,30", "11.587500,48.125000,30", "-0.125000,51.500000,30"});
    std::ofstream out(dir + "/expected.kml", std::ios::binary);
    out << kml;
    return out ? 0 : 1;
}
