// Every sound format of a MOV recording, made by ffmpeg at test time (a
// 3 s 440 Hz tone beside a small H.264 picture track, as the camera
// records), read through the MOV reader: the sound equals ffmpeg's own
// decode of the same track, sample for sample for PCM and ADPCM, and after
// the codec's delay within its rounding for AAC, MP3 and AC-3. No codec
// module of libquicktime is mapped while the sound is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sdk/AVICtx/fileio/DiskFileIO.h"
#include "sdk/AVICtx/mov/QTDec.h"
#include "fixtures/mov_builder.h"
#include "platform/textconv.h"

namespace {

struct SoundFormat {
    const char* name;
    const char* encoder;   // ffmpeg's
    int channels;
    int rate;
    bool lossy;            // compare after aligning for the codec's delay
    const char* retype;    // the description's type written over ffmpeg's, or null
    const char* from;      // ffmpeg's type that retype replaces
    bool frameCounted = false;  // the tables rewritten to count sample frames (size 1), as QuickTime's
                                // own writer does for MP3: the packets are then found in each chunk
};
void PrintTo(const SoundFormat& f, std::ostream* os) { *os << f.name; }

const SoundFormat kFormats[] = {
    {"ulaw", "pcm_mulaw", 1, 8000, false, nullptr, nullptr},
    {"alaw", "pcm_alaw", 2, 8000, false, nullptr, nullptr},
    {"in24", "pcm_s24be", 1, 22050, false, nullptr, nullptr},
    {"in32", "pcm_s32be", 2, 16000, false, nullptr, nullptr},
    {"fl32", "pcm_f32be", 1, 16000, false, nullptr, nullptr},
    {"fl64", "pcm_f64be", 1, 8000, false, nullptr, nullptr},
    {"raw8", "pcm_u8", 1, 8000, false, nullptr, nullptr},
    {"raw8_stereo", "pcm_u8", 2, 11025, false, nullptr, nullptr},
    {"ms_adpcm", "adpcm_ms", 1, 22050, false, nullptr, nullptr},
    {"ms_adpcm_stereo", "adpcm_ms", 2, 22050, false, nullptr, nullptr},
    {"ima_wav", "adpcm_ima_wav", 1, 16000, false, nullptr, nullptr},
    {"ima_wav_stereo", "adpcm_ima_wav", 2, 16000, false, nullptr, nullptr},
    {"ima4", "adpcm_ima_qt", 1, 22050, false, nullptr, nullptr},
    {"ima4_stereo", "adpcm_ima_qt", 2, 8000, false, nullptr, nullptr},
    {"aac", "aac", 1, 48000, true, nullptr, nullptr},
    {"aac_stereo", "aac", 2, 32000, true, nullptr, nullptr},
    {"mp3", "libmp3lame", 1, 22050, true, nullptr, nullptr},
    {"mp3_ms55", "libmp3lame", 2, 44100, true, "ms\0U", ".mp3"},
    {"mp3_frame_counted", "libmp3lame", 1, 22050, true, nullptr, nullptr, true},
    {"ac3", "ac3", 2, 48000, true, nullptr, nullptr},
};

class SoundFormats : public ::testing::TestWithParam<SoundFormat> {
protected:
    static void SetUpTestSuite() { s_dir = movfix::MakeTempDir("movsound"); }
    static void TearDownTestSuite() { movfix::RemoveTree(s_dir); }
    static std::string s_dir;
};
std::string SoundFormats::s_dir;

uint32_t Be32At(const movfix::Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void PutBe32(movfix::Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// The payload offset of the table box inside the sound track (the one
// "trak" that holds "soun"), 0 if none; 32-bit box sizes, as ffmpeg writes.
size_t SoundTable(const movfix::Bytes& b, const char* type) {
    size_t at = 0, end = b.size();
    for (const char* want : {"moov", "trak", "mdia", "minf", "stbl", type}) {
        size_t p = at;
        for (; p + 8 <= end; p += Be32At(b, p)) {
            const size_t size = Be32At(b, p);
            if (size < 8 || p + size > end) return 0;
            const bool sound = std::string(want) != "trak" ||
                               std::search(b.begin() + long(p), b.begin() + long(p + size), "soun", "soun" + 4) !=
                                   b.begin() + long(p + size);
            if (std::memcmp(&b[p + 4], want, 4) == 0 && sound) break;
        }
        if (p + 8 > end) return 0;
        end = p + Be32At(b, p);
        at = p + 8;
    }
    return at;
}

// Rewrites a track of packets of 576 sample frames to count sample frames:
// size table of one size 1, chunks of packets x 576 frames, times of 1.
// Every box keeps its size.
bool CountFrames(movfix::Bytes& b) {
    const size_t stsz = SoundTable(b, "stsz"), stsc = SoundTable(b, "stsc"), stts = SoundTable(b, "stts");
    if (!stsz || !stsc || !stts || Be32At(b, stts) > 0 || Be32At(b, stts + 4) != 2) return false;
    const uint32_t packets = Be32At(b, stsz + 8), frames = packets * 576;
    PutBe32(b, stsz + 4, 1);
    PutBe32(b, stsz + 8, frames);
    for (uint32_t i = 0, n = Be32At(b, stsc + 4); i < n; ++i)
        PutBe32(b, stsc + 8 + 12 * i + 4, Be32At(b, stsc + 8 + 12 * i + 4) * 576);
    PutBe32(b, stts + 8, frames - 1);
    PutBe32(b, stts + 12, 1);
    PutBe32(b, stts + 16, 1);
    PutBe32(b, stts + 20, 1);
    return true;
}

bool MakeRecording(const std::string& path, const SoundFormat& f, std::string* reference) {
    const std::vector<std::string> args = {
        "ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=" + std::to_string(f.rate) + ":duration=3", "-f", "lavfi", "-i",
        "testsrc=size=160x120:rate=30:duration=3", "-map", "1:v", "-map", "0:a", "-c:v", "libx264", "-bf", "0",
        "-g", "15", "-c:a", f.encoder, "-ac", std::to_string(f.channels), "-ar", std::to_string(f.rate), "-f", "mov",
        path};
    if (movfix::Run(args) != 0) return false;
    *reference = path;
    if (!f.retype && !f.frameCounted) return true;
    movfix::Bytes b;
    if (!movfix::ReadFile(path, &b)) return false;
    if (f.frameCounted) {
        // ffmpeg's decode of the track as made is the reference.
        *reference = path + ".made.mov";
        return movfix::WriteFile(*reference, b) && CountFrames(b) && movfix::WriteFile(path, b);
    }
    // The one sound description: its type stands 4 bytes into it.
    auto at = std::search(b.begin(), b.end(), f.from, f.from + 4);
    if (at == b.end()) return false;
    std::memcpy(&*at, f.retype, 4);
    return movfix::WriteFile(path, b);
}

bool AnyCodecModuleMapped(std::string* which) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/libquicktime2/") != std::string::npos || line.find("/lqt_") != std::string::npos) {
            *which = line;
            return true;
        }
    return false;
}

// Channel c of interleaved samples.
std::vector<int16_t> Channel(const std::vector<int16_t>& s, int channels, int c) {
    std::vector<int16_t> out;
    for (size_t i = size_t(c); i < s.size(); i += size_t(channels)) out.push_back(s[i]);
    return out;
}

// The lag of got behind ref (0 to max) at which they differ least.
size_t BestLag(const std::vector<int16_t>& got, const std::vector<int16_t>& ref, size_t from, size_t len, size_t max) {
    size_t best = 0;
    double bestSum = -1;
    for (size_t lag = 0; lag <= max; ++lag) {
        if (from + len + lag > got.size() || from + len > ref.size()) break;
        double sum = 0;
        for (size_t i = from; i < from + len; ++i) sum += std::abs(int(got[i + lag]) - int(ref[i]));
        if (bestSum < 0 || sum < bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

TEST_P(SoundFormats, PlaysWhatFfmpegDecodes) {
    const SoundFormat& f = GetParam();
    const std::string path = s_dir + "/" + f.name + ".mov";
    std::string reference;
    ASSERT_TRUE(MakeRecording(path, f, &reference)) << f.name;
    std::vector<int16_t> ref;
    int refChannels = 0;
    ASSERT_TRUE(movfix::DecodeAudioS16(reference, &ref, &refChannels));
    ASSERT_EQ(refChannels, f.channels);
    ASSERT_GT(ref.size(), size_t(f.rate));

    DiskFileIO file;
    QTDec dec(&file);
    ASSERT_EQ(dec.Open(platform::Utf8ToWide(path).c_str(), 1), 0);
    const MediaAudioFormat* af = dec.GetAudioFormat();
    ASSERT_NE(af, nullptr) << "a whole recording's sound left out";
    const WaveFormat* wf = dec.GetWaveFormat();
    ASSERT_NE(wf, nullptr);
    EXPECT_NE(wf->formatTag, 0) << "the player would not set its sound output up";
    EXPECT_EQ(wf->channels, f.channels);
    EXPECT_EQ(wf->bitsPerSample, 16);
    EXPECT_EQ(af->sampleRate, uint32_t(f.rate));
    EXPECT_GT(dec.GetFrameCount(), 80u);

    std::vector<int16_t> got;
    MediaAudioPacket* p = nullptr;
    int packets = 0;
    while (MediaAudioPacket* a = dec.ReadAudio(&p)) {
        EXPECT_EQ(a->pts, int64_t(packets) * 1000000000);
        const int16_t* s = reinterpret_cast<const int16_t*>(a->data);
        got.insert(got.end(), s, s + a->length / 2);
        if (++packets > 10) break;
    }
    FreeMediaAudioPacket(p);
    std::string mapped;
    EXPECT_FALSE(AnyCodecModuleMapped(&mapped)) << mapped;
    ASSERT_GE(got.size() + size_t(4096 * f.channels), ref.size());

    for (int c = 0; c < f.channels; ++c) {
        SCOPED_TRACE(c);
        const std::vector<int16_t> g = Channel(got, f.channels, c), r = Channel(ref, f.channels, c);
        int peak = 0;
        for (int16_t v : r) peak = std::max(peak, std::abs(int(v)));
        ASSERT_GT(peak, 1000) << "ffmpeg decoded no tone";
        if (!f.lossy) {
            size_t bad = 0;
            while (bad < r.size() && g[bad] == r[bad]) ++bad;
            EXPECT_EQ(bad, r.size()) << f.name << ": " << (bad < r.size() ? g[bad] : 0) << " vs "
                                     << (bad < r.size() ? r[bad] : 0);
            continue;
        }
        // ffmpeg's decode leaves out the encoder's priming (the edit list),
        // the reader plays the track as stored: align, then compare all but
        // the edges.
        const size_t edge = size_t(f.rate) / 4;
        ASSERT_GT(r.size(), 3 * edge);
        const size_t lag = BestLag(g, r, edge, 2048, 4096);
        int worst = 0;
        double dot = 0, gg = 0, rr = 0;
        for (size_t i = edge; i + edge < r.size() && i + lag < g.size(); ++i) {
            worst = std::max(worst, std::abs(int(g[i + lag]) - int(r[i])));
            dot += double(g[i + lag]) * r[i];
            gg += double(g[i + lag]) * g[i + lag];
            rr += double(r[i]) * r[i];
        }
        EXPECT_LE(worst, 64) << f.name << " lag " << lag;
        EXPECT_GT(dot / std::sqrt(gg * rr), 0.999) << f.name << " lag " << lag;
    }

    // A seek back plays the same sound again.
    ASSERT_EQ(dec.SeekVideo(30), 30);
    MediaAudioPacket* again = nullptr;
    ASSERT_NE(dec.ReadAudio(&again), nullptr);
    EXPECT_EQ(again->pts, 1000000000);
    // A decoder that carries state from packet to packet starts afresh at
    // the jump: the sound may differ right behind it, and FFmpeg's IMA
    // decoder keeps its running predictor wherever a block's header lies
    // within 127 of it, so that its offset from the first decode stays
    // below 128.
    const bool ima4 = std::strcmp(f.encoder, "adpcm_ima_qt") == 0;
    const size_t settle = f.lossy ? 4096 : 0;
    const int tolerance = ima4 ? 127 : f.lossy ? 64 : 0;
    const size_t second = size_t(f.rate) * size_t(f.channels);
    const int16_t* s = reinterpret_cast<const int16_t*>(again->data);
    int worst = 0;
    for (size_t i = settle * size_t(f.channels); i < second && second + i < got.size(); ++i)
        worst = std::max(worst, std::abs(int(s[i]) - int(got[second + i])));
    EXPECT_LE(worst, tolerance) << f.name;
    FreeMediaAudioPacket(again);
}

INSTANTIATE_TEST_SUITE_P(Mov, SoundFormats, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
