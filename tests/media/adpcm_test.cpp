// IMA ADPCM coding against hand-computed steps and ffmpeg's own encoder and
// decoder, the PCM conversions, and the packed date.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <ctime>

#include "sdk/AVICtx/codec/AdpcmConvert.h"
#include "fixtures/mov_builder.h"

namespace {

TEST(Adpcm, SingleStepsOfTheStandard) {
    int32_t pred = 0, index = 0;
    EXPECT_EQ(AdpcmDecodeNibble(0x7, &pred, &index), 11);  // 0 + 1 + 3 + 7
    EXPECT_EQ(index, 8);
    pred = 32760;
    index = 10;  // step 17: code 4 adds 17 + 2 = 19
    EXPECT_EQ(AdpcmDecodeNibble(0x4, &pred, &index), 32767);
    pred = -32760;
    EXPECT_EQ(AdpcmDecodeNibble(0xC, &pred, &index), -32768);
    index = 88;
    AdpcmDecodeNibble(0x7, &pred, &index);
    EXPECT_EQ(index, 88);
    index = 0;
    AdpcmDecodeNibble(0x0, &pred, &index);
    EXPECT_EQ(index, 0);
}

TEST(Adpcm, PredictorClampsAtTheTop) {
    // Block: first sample 32760, index 25 (step 80): code 4 adds 80 + 10 = 90.
    uint8_t block[256] = {};
    block[0] = uint8_t(32760 & 0xFF);
    block[1] = uint8_t(32760 >> 8);
    block[2] = 25;
    block[4] = 0x04;
    std::vector<int16_t> out(505);
    ASSERT_EQ(AdpcmConvert(block, reinterpret_cast<uint8_t*>(out.data()), ADPCM_DECODE, 256, 256, 1, 0, 0, 8080,
                           out.size() * 2),
              1010u);
    EXPECT_EQ(out[0], 32760);
    EXPECT_EQ(out[1], 32767);
}

TEST(Adpcm, SizesAndRemainders) {
    std::vector<uint8_t> in(4096 + 100, 0);
    for (size_t b = 0; b < in.size(); b += 256) in[b + 2] = 0;
    EXPECT_EQ(AdpcmOutputSize(ADPCM_DECODE, 4096, 256, 1, 0), 16160u);
    EXPECT_EQ(AdpcmOutputSize(ADPCM_DECODE, 4096 + 100, 256, 1, 0), 16160u);  // remainder ignored
    std::vector<uint8_t> out(16160);
    EXPECT_EQ(AdpcmConvert(in.data(), out.data(), ADPCM_DECODE, in.size(), 256, 1, 0, 0, 8080, out.size()), 16160u);
    // too small an output buffer: refused, nothing written past it
    std::vector<uint8_t> small(16159);
    EXPECT_EQ(AdpcmConvert(in.data(), small.data(), ADPCM_DECODE, 4096, 256, 1, 0, 0, 8080, small.size()), 0u);
    // 8-bit output: one byte per sample
    std::vector<uint8_t> out8(8080);
    EXPECT_EQ(AdpcmConvert(in.data(), out8.data(), ADPCM_DECODE, 4096, 256, 0, 0, 0, 8080, out8.size()), 8080u);
    // nonsense block sizes
    EXPECT_EQ(AdpcmOutputSize(ADPCM_DECODE, 4096, 0, 1, 0), 0u);
    EXPECT_EQ(AdpcmOutputSize(ADPCM_DECODE, 4096, 4, 1, 0), 0u);
}

TEST(Adpcm, StepIndexAbove88GivesSilence) {
    uint8_t block[256];
    std::memset(block, 0x77, sizeof block);
    block[2] = 100;
    std::vector<int16_t> out(505, 123);
    ASSERT_EQ(AdpcmConvert(block, reinterpret_cast<uint8_t*>(out.data()), ADPCM_DECODE, 256, 256, 1, 0, 0, 8080,
                           out.size() * 2),
              1010u);
    for (int16_t s : out) ASSERT_EQ(s, 0);
}

class AdpcmVsFfmpeg : public ::testing::Test {
protected:
    void SetUp() override { dir = movfix::MakeTempDir("adpcm"); }
    void TearDown() override { movfix::RemoveTree(dir); }
    std::string dir;
};

// The largest and the mean absolute sample difference.
std::pair<int, double> Diff(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    int worst = 0;
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        worst = std::max(worst, d);
        sum += d;
    }
    return {worst, a.empty() ? 0.0 : sum / double(a.size())};
}

// Camera blocks made by ffmpeg's IMA WAV encoder decode close to what ffmpeg
// decodes. Not bit-exact: ffmpeg computes the difference as
// ((2 x code + 1) x step) >> 3 in one multiplication, the standard (and we)
// as the sum step/8 + step/4 + step/2 + step of truncated parts, so the two
// differ by a few units per code and the predictors drift apart within a
// block (reloaded from each block header). Measured on this fixture: at most
// 24, about 2 on average.
TEST_F(AdpcmVsFfmpeg, DecoderAgreesWithFfmpeg) {
    const std::string wav = dir + "/ima.wav";
    ASSERT_EQ(movfix::Run({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=8080", "-t", "2", "-ac", "1", "-c:a", "adpcm_ima_wav",
                           "-block_size", "256", wav}),
              0);
    std::vector<int16_t> ref;
    ASSERT_TRUE(movfix::DecodeAudioS16(wav, &ref));
    movfix::Bytes file;
    ASSERT_TRUE(movfix::ReadFile(wav, &file));
    const size_t need = AdpcmOutputSize(ADPCM_DECODE, file.size(), 256, 1, 0);
    std::vector<int16_t> got(need / 2);
    const size_t n = AdpcmConvert(file.data(), reinterpret_cast<uint8_t*>(got.data()), ADPCM_DECODE, file.size(), 256,
                                  1, 0, 1, 8080, need);
    ASSERT_GT(n, 0u);
    got.resize(n / 2);
    ASSERT_EQ(got.size(), ref.size());
    auto [worst, mean] = Diff(got, ref);
    RecordProperty("max_diff", worst);
    EXPECT_LE(worst, 32);
    EXPECT_LT(mean, 4.0);
    // every block's first sample is stored, so those agree exactly
    for (size_t i = 0; i < got.size(); i += 505) ASSERT_EQ(got[i], ref[i]) << i;
}

// Our encoder's WAV file is read by ffmpeg, and the round trip stays close.
TEST_F(AdpcmVsFfmpeg, EncoderOutputIsReadByFfmpeg) {
    const size_t samples = 505 * 16;
    std::vector<int16_t> pcm(samples);
    for (size_t i = 0; i < samples; ++i) pcm[i] = int16_t(8000.0 * std::sin(double(i) * 0.3));
    const size_t need = AdpcmOutputSize(ADPCM_ENCODE, samples * 2, 256, 1, 1);
    ASSERT_EQ(need, 60u + 16u * 256u);
    movfix::Bytes enc(need);
    ASSERT_EQ(AdpcmConvert(reinterpret_cast<const uint8_t*>(pcm.data()), enc.data(), ADPCM_ENCODE, samples * 2, 256, 1,
                           0, 1, 8080, enc.size()),
              need);
    const std::string wav = dir + "/ours.wav";
    ASSERT_TRUE(movfix::WriteFile(wav, enc));
    std::vector<int16_t> ref;
    ASSERT_TRUE(movfix::DecodeAudioS16(wav, &ref));
    ASSERT_EQ(ref.size(), samples);
    // our own decoder agrees with ffmpeg's on our blocks
    std::vector<int16_t> ours(samples);
    ASSERT_EQ(AdpcmConvert(enc.data(), reinterpret_cast<uint8_t*>(ours.data()), ADPCM_DECODE, enc.size(), 256, 1, 0, 1,
                           8080, samples * 2),
              samples * 2);
    // the same rounding difference as above; this louder signal has larger steps
    auto [worst, mean] = Diff(ours, ref);
    EXPECT_LE(worst, 64);
    EXPECT_LT(mean, 8.0);
    double err = 0;
    for (size_t i = 0; i < samples; ++i) err += std::abs(int(ref[i]) - int(pcm[i]));
    EXPECT_LT(err / samples, 200.0);
}

TEST(Pcm, Conversions) {
    uint8_t b[4] = {1, 2, 3, 4};
    PcmSwap16(b, 2);
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[3], 3);
    uint8_t s8[2] = {0, 0x80};
    PcmS8ToU8(s8, 2);
    EXPECT_EQ(s8[0], 128);
    EXPECT_EQ(s8[1], 0);
    PcmU8ToS8(s8, 2);
    EXPECT_EQ(s8[0], 0);
    uint16_t s16[2] = {0, 0x8000};
    PcmS16ToU16(s16, 2);
    EXPECT_EQ(s16[0], 0x8000);
    EXPECT_EQ(s16[1], 0);
    PcmU16ToS16(s16, 2);
    EXPECT_EQ(s16[0], 0);
    const uint8_t u8[3] = {0, 128, 255};
    int16_t w[3];
    PcmU8ToS16(u8, w, 3);
    EXPECT_EQ(w[0], -32768);
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(w[2], 32512);
    const int8_t i8[2] = {-128, 127};
    PcmS8ToS16(i8, w, 2);
    EXPECT_EQ(w[0], -32768);
    EXPECT_EQ(w[1], 32512);
    const int16_t n16[3] = {-32768, 0, 32767};
    uint8_t nu[3];
    int8_t ns[3];
    PcmS16ToU8(n16, nu, 3);
    EXPECT_EQ(nu[0], 0);
    EXPECT_EQ(nu[1], 128);
    EXPECT_EQ(nu[2], 255);
    PcmS16ToS8(n16, ns, 3);
    EXPECT_EQ(ns[0], -128);
    EXPECT_EQ(ns[1], 0);
    EXPECT_EQ(ns[2], 127);
}

class TzScope {
public:
    explicit TzScope(const char* tz) {
        const char* old = std::getenv("TZ");
        if (old) m_old = old, m_had = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TzScope() {
        if (m_had) setenv("TZ", m_old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

TEST(PackedDate, LocalTimeThroughMktime) {
    struct Case {
        const char* tz;
        uint8_t d[6];
        int64_t want;
    } cases[] = {
        {"UTC", {24, 3, 15, 10, 30, 0}, 1710498600},
        {"Europe/Berlin", {24, 3, 15, 10, 30, 0}, 1710495000},           // CET, +1
        {"Europe/Berlin", {24, 7, 1, 12, 0, 0}, 1719828000},             // CEST, +2
        {"Europe/Berlin", {24, 3, 31, 2, 30, 0}, 1711848600},            // in the spring gap: mktime's choice
        {"UTC", {0, 1, 1, 0, 0, 0}, 946684800},
        {"UTC", {24, 0, 15, 0, 0, 0}, 1702598400},                       // month 0: previous December
    };
    for (const auto& c : cases) {
        TzScope tz(c.tz);
        EXPECT_EQ(PackedDateToTime64(c.d), c.want) << c.tz << " " << int(c.d[0]) << "-" << int(c.d[1]);
    }
    PackedDateTime back = Time64ToPackedDate(1710498600);
    EXPECT_EQ(back.year, 24);
    EXPECT_EQ(back.month, 3);
    EXPECT_EQ(back.day, 15);
    EXPECT_EQ(back.hour, 10);
    EXPECT_EQ(back.minute, 30);
}

}  // namespace
