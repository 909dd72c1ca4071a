// Runs the fuzz entry over the seed corpus and a fixed set of mutations of
// it (bit flips, truncations, random sizes), so that every build checks the
// walker under the sanitizers even without libFuzzer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "sdk/AVICtx/mov/BoxWalker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::vector<uint8_t>> Corpus() {
    std::vector<std::vector<uint8_t>> out;
    const char* src = std::getenv("KE_SOURCE_DIR");
    const std::filesystem::path dir = std::filesystem::path(src ? src : ".") / "tests/media/fuzz/corpus";
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::ifstream f(e.path(), std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return out;
}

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

TEST(FuzzReplay, MutationsOfTheSeeds) {
    std::mt19937 rng(12345);
    for (const auto& seed : Corpus()) {
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
        for (size_t cut = 0; cut <= seed.size(); ++cut) LLVMFuzzerTestOneInput(seed.data(), cut);
        for (int round = 0; round < 3000; ++round) {
            std::vector<uint8_t> m = seed;
            const int edits = 1 + int(rng() % 4);
            for (int e = 0; e < edits && !m.empty(); ++e) {
                const size_t at = rng() % m.size();
                switch (rng() % 4) {
                    case 0: m[at] ^= uint8_t(1u << (rng() % 8)); break;
                    case 1: m[at] = uint8_t(rng()); break;
                    case 2: {  // a box size field: 0, 1, tiny or huge
                        static const uint8_t v[] = {0, 1, 7, 8, 0xFF};
                        m[at] = v[rng() % 5];
                        break;
                    }
                    default: m.resize(at); break;
                }
            }
            LLVMFuzzerTestOneInput(m.data(), m.size());
        }
    }
}

}  // namespace
