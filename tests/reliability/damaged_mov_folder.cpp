// Writes a camera-like recording and its damaged copies (the damaged-
// recording builder's cases) into a folder.
//   damaged_mov_folder FOLDER: as a card's recording folder, "00_first.MOV",
//     one file per case, "NN_last.MOV"; prints the number of recordings a
//     careful reader lists (the undamaged two and every case it plays).
//     The window test starts the viewer on such a card.
//   damaged_mov_folder --seeds FOLDER: small ones (half a second, 64 x 48)
//     as "good.bin" and "<case>.bin", the seeds of the listing fuzz target.
#include <cstdio>
#include <cstring>
#include <string>

#include "fixtures/damaged_mov_builder.h"
#include "fixtures/mov_builder.h"

namespace {

bool MakeMovie(const movfix::MovSpec& s, movfix::Bytes* movie) {
    const std::string work = movfix::MakeTempDir("damagedfolder");
    std::string err;
    const bool made = movfix::MakeMov(work + "/plain.mov", s, &err) &&
                      movfix::MakeIndexFirst(work + "/plain.mov", work + "/good.mov") &&
                      movfix::ReadFile(work + "/good.mov", movie);
    movfix::RemoveTree(work);
    if (!made) std::fprintf(stderr, "cannot make the recording: %s\n", err.c_str());
    return made;
}

}  // namespace

int main(int argc, char** argv) {
    const bool seeds = argc == 3 && std::strcmp(argv[1], "--seeds") == 0;
    if (argc != 2 && !seeds) {
        std::fprintf(stderr, "usage: %s [--seeds] folder\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[argc - 1];
    movfix::MovSpec s;
    s.audio = movfix::Audio::Sowt;
    s.seconds = seeds ? 0.5 : 2;
    if (seeds) {
        s.width = 64;
        s.height = 48;
    }
    movfix::Bytes movie;
    if (!MakeMovie(s, &movie)) return 1;
    int n = 0, listed = 0;
    auto add = [&](const std::string& name, const movfix::Bytes& b) {
        if (seeds) return movfix::WriteFile(folder + "/" + name + ".bin", b);
        char prefix[8];
        std::snprintf(prefix, sizeof prefix, "%02d_", n++);
        return movfix::WriteFile(folder + "/" + prefix + name + ".MOV", b);
    };
    bool ok = add(seeds ? "good" : "first", movie);
    ++listed;
    for (const movfix::DamageCase& c : movfix::DamageCases()) {
        const movfix::Bytes b = movfix::Damaged(movie, c.damage);
        // A seed movie may lack what a damage needs (several chunk runs).
        if (b.empty() && seeds) continue;
        if (b.empty() || !add(c.name, b)) {
            std::fprintf(stderr, "cannot make %s\n", c.name);
            return 1;
        }
        if (!c.refused) ++listed;
    }
    if (!seeds) {
        ok = add("last", movie) && ok;
        ++listed;
    }
    if (!ok) return 1;
    std::printf("%d\n", listed);
    return 0;
}
