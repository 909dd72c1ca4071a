// The MOV open-and-read fuzz entry over its seeds (the small camera-like
// movies of the sample-table check, and every input the fuzzer once found
// to hurt the library) and fixed mutations of the good ones, in every build.
#include <gtest/gtest.h>

#include <random>

#include "media/fuzz/replay_support.h"
#include "media/test_fileio.h"
#include "sdk/AVICtx/mov/QTDec.h"

namespace {

TEST(MovReadFuzzReplay, GoodSeedsOpenAndGiveFrames) {
    const auto corpus = fuzzreplay::Corpus("mov_corpus");
    ASSERT_GE(corpus.size(), 2u);
    for (const auto& c : corpus) {
        MemoryFileIO file(c);
        QTDec dec(&file);
        ASSERT_EQ(dec.Open(u"/fuzz/seed.MOV", 1), 0);
        const uint32_t count = dec.GetFrameCount();
        EXPECT_GT(count, 0u);
        // Frames larger than the tiny pictures' buffers are passed over;
        // either way the reader walks every frame.
        MediaVideoFrame* f = nullptr;
        for (uint32_t i = 0; i < count; ++i) dec.ReadNextVideoFrame(&f);
        ReleaseFrameRef(f);
        EXPECT_EQ(dec.GetCurrentFrame(), count);
        MediaAudioPacket* p = nullptr;
        EXPECT_NE(dec.ReadAudio(&p), nullptr);
        FreeMediaAudioPacket(p);
        EXPECT_GT(file.bytesRead, 0) << "read through the memory file";
    }
}

// Hand-made inputs and those the fuzzer found to crash or hang the library:
// each is refused or read without harm.
TEST(MovReadFuzzReplay, KeptInputs) {
    for (const auto& c : fuzzreplay::Corpus("../../reliability/fuzz/mov_read_seeds"))
        LLVMFuzzerTestOneInput(c.data(), c.size());
}

// Every open goes through the library, so the seeds are cut at a stride
// (the whole index region byte by byte) and mutated a few hundred times.
TEST(MovReadFuzzReplay, CutsAndMutationsOfTheSeeds) {
    std::mt19937 rng(2027);
    for (const auto& s : fuzzreplay::Corpus("mov_corpus")) {
        for (size_t cut = 0; cut <= s.size(); cut += cut < 1500 ? 1 : 37) LLVMFuzzerTestOneInput(s.data(), cut);
        for (int round = 0; round < 150; ++round) {
            std::vector<uint8_t> m = s;
            for (int e = 1 + int(rng() % 4); e > 0; --e) {
                const size_t at = rng() % m.size();
                m[at] = rng() % 2 ? uint8_t(m[at] ^ (1u << (rng() % 8))) : uint8_t(rng());
            }
            LLVMFuzzerTestOneInput(m.data(), m.size());
        }
    }
}

}  // namespace
