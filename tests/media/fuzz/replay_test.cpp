// Runs the fuzz entry over the seed corpus and a fixed set of mutations of
// it (bit flips, truncations, random sizes), so that every build checks the
// walker under the sanitizers even without libFuzzer.
#include <gtest/gtest.h>

#include <vector>

#include "media/fuzz/replay_support.h"
#include "sdk/AVICtx/mov/BoxWalker.h"

namespace {

std::vector<std::vector<uint8_t>> Corpus() { return fuzzreplay::Corpus("corpus"); }

TEST(FuzzReplay, SeedsAreWhatTheyClaim) {
    auto corpus = Corpus();
    ASSERT_GE(corpus.size(), 3u);
    int withKed1 = 0, withAvc = 0;
    for (const auto& c : corpus) {
        MemoryBoxSource src(c.data(), c.size());
        BoxInfo k;
        std::vector<uint8_t> avcc;
        withKed1 += FindCameraMetadataBox(src, &k);
        withAvc += FindAvcConfig(src, &avcc);
    }
    EXPECT_GE(withKed1, 1);
    EXPECT_GE(withAvc, 1);
}

TEST(FuzzReplay, MutationsOfTheSeeds) { fuzzreplay::ReplayMutations(Corpus(), 3000); }

}  // namespace
