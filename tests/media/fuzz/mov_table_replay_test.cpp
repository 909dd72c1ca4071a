// The sample-table check's fuzz entry over its seeds (small camera-like
// movies made by ffmpeg, index first) and fixed mutations, in every build.
#include <gtest/gtest.h>

#include "media/fuzz/replay_support.h"
#include "sdk/AVICtx/mov/MovSampleCheck.h"

namespace {

TEST(MovTableFuzzReplay, SeedsPassTheCheck) {
    const auto corpus = fuzzreplay::Corpus("mov_corpus");
    ASSERT_GE(corpus.size(), 2u);
    for (const auto& c : corpus) {
        MemoryBoxSource src(c.data(), c.size());
        MovTables tables;
        std::string why;
        EXPECT_TRUE(CheckMovSampleTables(src, &tables, &why)) << why;
        EXPECT_NE(tables.Track(BoxType("vide")), nullptr);
    }
}

TEST(MovTableFuzzReplay, MutationsOfTheSeeds) { fuzzreplay::ReplayMutations(fuzzreplay::Corpus("mov_corpus"), 3000); }

}  // namespace
