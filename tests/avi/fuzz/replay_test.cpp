// Runs a fuzz entry over the seed corpus and a fixed set of mutations of it
// (bit flips, bytes, chunk sizes and offsets set to edge values,
// truncations), so that every build checks the parsers under the
// sanitizers even without libFuzzer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::vector<uint8_t>> Corpus() {
    std::vector<std::vector<uint8_t>> out;
    const char* src = std::getenv("KE_SOURCE_DIR");
    const std::filesystem::path dir = std::filesystem::path(src ? src : ".") / "tests/avi/fuzz/corpus";
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::ifstream f(e.path(), std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return out;
}

TEST(AviFuzzReplay, SeedsAndMutations) {
    auto corpus = Corpus();
    ASSERT_GE(corpus.size(), 3u);
    std::mt19937 rng(4242);
    for (const auto& seed : corpus) {
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
        for (size_t cut = 0; cut < seed.size(); cut += 1 + seed.size() / 256) LLVMFuzzerTestOneInput(seed.data(), cut);
        for (int round = 0; round < 600; ++round) {
            std::vector<uint8_t> m = seed;
            const int edits = 1 + int(rng() % 4);
            for (int e = 0; e < edits && m.size() >= 4; ++e) {
                const size_t at = rng() % (m.size() - 3);
                switch (rng() % 4) {
                    case 0: m[at] ^= uint8_t(1u << (rng() % 8)); break;
                    case 1: m[at] = uint8_t(rng()); break;
                    case 2: {  // a size, offset or count word: edge values
                        static const uint32_t v[] = {0, 1, 3, 0x77FFFFFF, 0x78000000, 0xFFFFFFFF, 0x7FF8000, 500};
                        const uint32_t w = v[rng() % 8];
                        std::memcpy(&m[at], &w, 4);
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
