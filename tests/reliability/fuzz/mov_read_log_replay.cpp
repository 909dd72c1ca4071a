// Replays the inputs the MOV reader's fuzz target logged (KE_FUZZ_MOV_LOG)
// through the same entry, in their order, in one process: built without
// sanitizers it runs under valgrind, which sees writes that the libraries
// under the reader make outside their blocks.
//   mov_read_log_replay <log> [first [count]]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <log> [first [count]]\n", argv[0]);
        return 2;
    }
    FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::perror(argv[1]);
        return 2;
    }
    const long first = argc > 2 ? std::atol(argv[2]) : 0;
    const long count = argc > 3 ? std::atol(argv[3]) : -1;
    std::vector<uint8_t> buf;
    long n = 0, run = 0;
    uint8_t len[4];
    while (std::fread(len, 1, 4, in) == 4 && (count < 0 || run < count)) {
        const size_t size = size_t(len[0]) | size_t(len[1]) << 8 | size_t(len[2]) << 16 | size_t(len[3]) << 24;
        buf.resize(size);
        if (size && std::fread(buf.data(), 1, size, in) != size) break;
        if (n++ < first) continue;
        std::fprintf(stderr, "== input %ld (%zu bytes)\n", n - 1, size);
        LLVMFuzzerTestOneInput(buf.data(), size);
        ++run;
    }
    std::fclose(in);
    std::fprintf(stderr, "== %ld inputs replayed\n", run);
    return 0;
}
