// Reading a 1080p camera recording from its card slot (the card's raw
// layout on an image file: card file system, sector reads, the AVI walk,
// every frame and sound chunk, no decoding), beside dd reading the same
// bytes of the image; and an enciphered disk recording (decipher + demux).
// The ratio to dd's own copy time is reported as the counter "x_dd" (1.0:
// as fast as dd; below 1: faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "fixtures/card_image_builder.h"
#include "fixtures/ke_avi_builder.h"
#include "fixtures/mov_builder.h"
#include "sdk/AVICtx/avi/KEAVICodec.h"
#include "sdk/AVICtx/card/QDiskSystem.h"
#include "sdk/AVICtx/crypto/CryptoI.h"
#include "sdk/AVICtx/crypto/PasswordList.h"
#include "platform/textconv.h"

namespace {

struct Card {
    std::string dir, image, disk;
    uint64_t slotAt = 0, bytes = 0;
    bool ok = false;
    Card() {
        dir = movfix::MakeTempDir("bench-avi");
        image = dir + "/card.img";
        avifix::StreamSpec s;
        s.video = avifix::Video::H264;
        s.audio = avifix::Audio::IMA;
        s.width = 1920;
        s.height = 1080;
        s.seconds = 20;
        s.gop = 30;
        s.kbps = 12000;  // about what the camera records at 1080p
        avifix::Streams st;
        std::string err;
        if (!avifix::MakeStreams(s, &st, &err)) return;
        fixture::CardImageBuilder b(image, 4ull * 1024 * 1024 * 1024 / 512);
        b.FirstAreaFat16();
        b.RecordingArea(2);
        slotAt = b.SlotAddress(1);
        avifix::SlotSpec sp;
        for (const avifix::Piece& p : avifix::SlotPieces(st, 1920, 1080, 30, avifix::Video::H264, sp)) {
            b.Write(slotAt + p.offset, p.bytes);
            if (p.offset == 0) bytes = p.bytes.size();
        }
        // The same recording as an enciphered disk file (k = 21).
        avifix::Layout l;
        avifix::Bytes f = avifix::LayOut(st, 1920, 1080, 30, avifix::Video::H264, l);
        CryptoI* c = CreateCipher(1);
        c->SetKey("bench");
        avifix::Bytes enc(320);
        c->Encrypt(f.data() + 8, 320, enc.data());
        DestroyCipher(c);
        std::memcpy(f.data() + 8, enc.data(), 320);
        for (int i = 0; i < 4; ++i) f[size_t(i)] = uint8_t("RIFF"[i] + 21);
        disk = dir + "/enc.avi";
        movfix::WriteFile(disk, f);
        StoreRecordingPassword(platform::Utf8ToWide(disk).c_str(), "bench");
        ok = QDiskSystem::Instance().Init(platform::Utf8ToWide(image), 1) == 0;
    }
    ~Card() {
        QDiskSystem::Instance().CloseDisk();
        movfix::RemoveTree(dir);
    }
};

Card& TheCard() {
    static Card c;
    return c;
}

int64_t ReadEverything(AVIDec& dec) {
    int64_t bytes = 0;
    MediaVideoFrame* f = nullptr;
    while (MediaVideoFrame* got = dec.ReadNextVideoFrame(&f)) bytes += got->dataLength;
    ReleaseFrameRef(f);
    MediaAudioPacket* a = nullptr;
    while (MediaAudioPacket* got = dec.ReadAudio(&a)) bytes += got->length;
    FreeMediaAudioPacket(a);
    return bytes;
}

// dd's own time for its copy, from the summary it writes to stderr
// ("... copied, 0.0123 s, ..."): process start-up is not in it. -1 when dd
// did not run or wrote no summary.
double DdSeconds(const std::vector<std::string>& ddArgs) {
    // In the C locale, so the seconds have a decimal point.
    std::vector<std::string> argv = {"env", "LC_ALL=C"};
    argv.insert(argv.end(), ddArgs.begin(), ddArgs.end());
    std::string err;
    if (movfix::RunErr(argv, &err) != 0) return -1;
    const size_t at = err.rfind(" s, ");
    const size_t from = at == std::string::npos ? at : err.rfind(", ", at);
    if (from == std::string::npos) return -1;
    return std::strtod(err.c_str() + from + 2, nullptr);
}

// Opens with dec, reads everything, closes; then dd copies the same bytes
// (warm in the page cache for both). Adds both times up and reports our
// time over dd's as "x_dd"; "bytes" is what one pass hands out.
template <class Codec>
void ReadBesideDd(benchmark::State& state, const std::u16string& path, const std::vector<std::string>& dd) {
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        Codec dec;
        if (dec.Open(path.c_str(), 1) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        int64_t bytes = ReadEverything(dec);
        dec.Close();
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetBytesProcessed(state.bytes_processed() + bytes);
        state.PauseTiming();
        const double d = DdSeconds(dd);
        if (d < 0) {
            state.SkipWithError("dd gave no time");
            return;
        }
        theirs += d;
        state.ResumeTiming();
    }
    state.counters["x_dd"] = theirs > 0 ? ours / theirs : 0;
    state.counters["dd_ms"] = 1000.0 * theirs / double(std::max<int64_t>(1, state.iterations()));
    state.counters["bytes"] = double(state.bytes_processed()) / double(std::max<int64_t>(1, state.iterations()));
}

void BM_CardRecording1080p(benchmark::State& state) {
    Card& c = TheCard();
    if (!c.ok) {
        state.SkipWithError("no card image");
        return;
    }
    // dd of the recording's bytes (whole MiB from the slot's start).
    const uint64_t mib = (c.bytes + (1 << 20) - 1) >> 20;
    ReadBesideDd<KECardAVICodec>(state, u"PICT0001.AVI",
                                 {"dd", "if=" + c.image, "of=/dev/null", "bs=1M", "skip=" + std::to_string(c.slotAt),
                                  "count=" + std::to_string(mib), "iflag=skip_bytes"});
}
BENCHMARK(BM_CardRecording1080p)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_EncipheredDiskRecording1080p(benchmark::State& state) {
    Card& c = TheCard();
    ReadBesideDd<KEAVICodec>(state, platform::Utf8ToWide(c.disk),
                             {"dd", "if=" + c.disk, "of=/dev/null", "bs=1M"});
}
BENCHMARK(BM_EncipheredDiskRecording1080p)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
