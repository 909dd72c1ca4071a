// The card speed test beside dd on the same card image region, in the same
// run: the test reads 640 KiB and then reads and writes back 2000 x 64 KiB
// in place through an uncached (O_DIRECT) handle; dd does the same with
// iflag=direct / oflag=direct on the same bytes. The region is filled with
// data first, so neither reads holes of the sparse image. The read is a
// millisecond or two, so one run of it is noise: both sides run in turns,
// a first round untimed, and each figure is the median of the rounds,
// printed in KiB/s with the ratio ours / dd.
//
//   bench/bench_card_speed [folder for the 2 GiB sparse image] [rounds, 7]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "fixtures/card_image_builder.h"
#include "sdk/AVICtx/card/CDiskSystem.h"
#include "sdk/AVICtx/card/CardLayout.h"
#include "platform/drive.h"

namespace {

namespace fs = std::filesystem;
using bench::Run;

// dd's own account: "<bytes> bytes (...) copied, <seconds> s, ...".
double DdKiBps(const std::string& errPath) {
    std::ifstream in(errPath);
    std::string line;
    while (std::getline(in, line)) {
        const size_t c = line.find(" copied, ");
        if (c == std::string::npos) continue;
        const double bytes = std::atof(line.c_str());
        const double secs = std::atof(line.c_str() + c + 9);
        return secs > 0 ? bytes / 1024.0 / secs : 0;
    }
    return 0;
}

bool Fill(const std::string& img, uint64_t at, uint64_t bytes) {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    if (!f) return false;
    f.seekp(static_cast<std::streamoff>(at));
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + 3);
    for (uint64_t done = 0; done < bytes; done += block.size()) f.write(block.data(), static_cast<std::streamsize>(block.size()));
    return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
    bench::PrintLoad("at the start");
    const std::string base = argc > 1 ? argv[1] : fs::current_path().string();
    std::string tmpl = base + "/ke_bench_card_XXXXXX";
    std::vector<char> t(tmpl.begin(), tmpl.end());
    t.push_back('\0');
    if (!mkdtemp(t.data())) return 1;
    const std::string dir = t.data();
    const std::string img = dir + "/card.img";
    const uint64_t sectors = 0x400001;  // just over 2 GiB
    {
        fixture::CardImageBuilder b(img, sectors);
        if (!b.ok()) return 1;
        fixture::BuildStandardCard(b, 2);
    }
    const uint64_t cardBytes = sectors * card::kSectorBytes;
    const uint64_t align = platform::RawDevice::kDirectAlign;
    const uint64_t area = (cardBytes - card::kSlotBytes) / align * align;
    const uint64_t chunk = 64 * 1024;
    if (!Fill(img, area, 2010 * chunk + (1 << 20))) return 1;
    sync();

    // Each side in turns; the first round is not counted: the first write
    // over freshly filled blocks costs the file system more.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    std::vector<double> oursRead, oursWrite, ddReads, ddWrites;
    std::string text;
    for (int round = 0; round <= rounds; ++round) {
        double ours[2] = {0, 0};
        std::u16string shown;
        CDiskSystem::SetMessageSink([&](const std::u16string& s) { shown = s; });
        CDiskSystem d;
        const std::u16string wide(img.begin(), img.end());
        if (d.SpeedTest(wide, nullptr, nullptr) != 0) {
            std::printf("the speed test failed on %s\n", img.c_str());
            return 1;
        }
        text.assign(shown.begin(), shown.end());
        // "<read label><n> kB/sec  <write label><n> kB/sec"
        size_t at = 0;
        for (int i = 0; i < 2; ++i) {
            const size_t unit = text.find(" kB/sec", at);
            if (unit == std::string::npos) break;
            size_t start = unit;
            while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
            ours[i] = std::atof(text.c_str() + start);
            at = unit + 7;
        }

        const std::string err = dir + "/dd.err";
        Run({"dd", "if=" + img, "of=/dev/null", "bs=64k", "count=10", "skip=" + std::to_string(area),
             "iflag=direct,skip_bytes"},
            err);
        const double ddRead = DdKiBps(err);
        const std::string w = std::to_string(area + 10 * chunk);
        Run({"dd", "if=" + img, "of=" + img, "bs=64k", "count=2000", "skip=" + w, "seek=" + w, "iflag=direct,skip_bytes",
             "oflag=direct,seek_bytes", "conv=notrunc,fsync"},
            err);
        const double ddWrite = DdKiBps(err);
        if (round == 0) continue;
        oursRead.push_back(ours[0]);
        oursWrite.push_back(ours[1]);
        ddReads.push_back(ddRead);
        ddWrites.push_back(ddWrite);
    }

    bench::PrintLoad("at the end");
    const double oR = bench::Median(oursRead), oW = bench::Median(oursWrite), dR = bench::Median(ddReads),
                 dW = bench::Median(ddWrites);
    std::printf("medians of %d rounds\n", rounds);
    std::printf("%-8s %14s %14s %7s   %s\n", "figure", "ours KiB/s", "dd KiB/s", "ratio", "ours, each round");
    auto each = [](const std::vector<double>& v) {
        std::string out;
        for (double x : v) out += std::to_string(static_cast<long long>(x)) + " ";
        return out;
    };
    std::printf("%-8s %14.0f %14.0f %7.2f   %s\n", "read", oR, dR, dR > 0 ? oR / dR : 0.0, each(oursRead).c_str());
    std::printf("%-8s %14.0f %14.0f %7.2f   %s\n", "write", oW, dW, dW > 0 ? oW / dW : 0.0, each(oursWrite).c_str());
    std::printf("shown (last round): %s\n", text.c_str());
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
