// The listing fuzz entry over the damaged-recording builder's cases (made
// here from a small camera-like movie), the reader's kept inputs, and cuts
// and byte changes of the good movie, in every build.
#include <gtest/gtest.h>

#include <random>

#include "fixtures/damaged_mov_builder.h"
#include "fixtures/mov_builder.h"
#include "media/fuzz/replay_support.h"

namespace {

movfix::Bytes SmallMovie() {
    movfix::MovSpec s;
    s.audio = movfix::Audio::Sowt;
    s.seconds = 0.5;
    s.width = 64;
    s.height = 48;
    const std::string work = movfix::MakeTempDir("movlistreplay");
    movfix::Bytes movie;
    const bool made = movfix::MakeMov(work + "/plain.mov", s) &&
                      movfix::MakeIndexFirst(work + "/plain.mov", work + "/good.mov") &&
                      movfix::ReadFile(work + "/good.mov", &movie);
    movfix::RemoveTree(work);
    return made ? movie : movfix::Bytes{};
}

TEST(MovListFuzzReplay, StructuralMutantsAndKeptInputs) {
    const movfix::Bytes movie = SmallMovie();
    ASSERT_FALSE(movie.empty());
    LLVMFuzzerTestOneInput(movie.data(), movie.size());
    for (const movfix::DamageCase& c : movfix::DamageCases()) {
        SCOPED_TRACE(c.name);
        const movfix::Bytes b = movfix::Damaged(movie, c.damage);
        if (!b.empty()) LLVMFuzzerTestOneInput(b.data(), b.size());
    }
    for (const auto& c : fuzzreplay::Corpus("../../reliability/fuzz/mov_read_seeds"))
        LLVMFuzzerTestOneInput(c.data(), c.size());
    std::mt19937 rng(2035);
    for (size_t cut = 0; cut <= movie.size(); cut += 97) LLVMFuzzerTestOneInput(movie.data(), cut);
    for (int round = 0; round < 100; ++round) {
        movfix::Bytes m = movie;
        for (int e = 1 + int(rng() % 4); e > 0; --e) m[rng() % m.size()] = uint8_t(rng());
        LLVMFuzzerTestOneInput(m.data(), m.size());
    }
}

}  // namespace
