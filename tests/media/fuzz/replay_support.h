// What the fuzz replays share: the seeds of a corpus folder, and a fixed set
// of mutations of each (bit flips, byte changes, box-size bytes,
// truncations) fed to the fuzz entry, so that every build runs the target
// under the sanitizers even without libFuzzer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzzreplay {

inline std::vector<std::vector<uint8_t>> Corpus(const char* folder) {
    std::vector<std::vector<uint8_t>> out;
    const char* src = std::getenv("KE_SOURCE_DIR");
    const std::filesystem::path dir = std::filesystem::path(src ? src : ".") / "tests/media/fuzz" / folder;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::ifstream f(e.path(), std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return out;
}

inline void ReplayMutations(const std::vector<std::vector<uint8_t>>& corpus, int rounds, uint32_t seed = 12345) {
    std::mt19937 rng(seed);
    for (const auto& s : corpus) {
        LLVMFuzzerTestOneInput(s.data(), s.size());
        for (size_t cut = 0; cut <= s.size(); ++cut) LLVMFuzzerTestOneInput(s.data(), cut);
        for (int round = 0; round < rounds; ++round) {
            std::vector<uint8_t> m = s;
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

}  // namespace fuzzreplay
