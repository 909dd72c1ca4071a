// The AVI reader against independent judges: ffprobe for counts, sizes,
// positions, key frames and rates; ffmpeg's framemd5 for the pictures and
// its decode for the sound. Fixtures: camera-form files laid out by the
// test-side builder from ffmpeg's elementary streams, and plain
// ffmpeg-written AVI files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "avi/avi_test_util.h"
#include "sdk/AVICtx/codec/AdpcmConvert.h"

using namespace avitest;
using avifix::Audio;
using avifix::Order;
using avifix::Video;

namespace {

struct Case {
    const char* name;
    Video video;
    Audio audio;
    Order order;
    // Handed to the stream maker as the choice of four-byte start codes.
    bool fourByte;
    bool index;
    int seconds;
    // A gop of 15 fits evenly into the 30 pictures of a second. One of 24 does not, so key
    // pictures fall at 24 and 48 instead of on the second.
    int gop;
    // When set, Build uses the video kind, the seconds and whether there is sound; order, fourByte
    // and gop have no effect. The index field still decides whether the by-index test runs.
    bool ffmpegWritten;  // a plain ffmpeg AVI instead of the builder's
};

const Case kCases[] = {
    {"mjpeg_pcm_camera", Video::MJPEG, Audio::PCM, Order::VideoFirst, true, true, 3, 15, false},
    {"h264_ima_camera", Video::H264, Audio::IMA, Order::VideoFirst, true, true, 3, 15, false},
    {"h264_pcm_audio_first_3byte", Video::H264, Audio::PCM, Order::AudioFirst, false, true, 3, 24, false},
    {"mjpeg_silent", Video::MJPEG, Audio::None, Order::VideoFirst, true, true, 3, 15, false},
    {"mjpeg_pcm_no_index", Video::MJPEG, Audio::PCM, Order::VideoFirst, true, false, 3, 15, false},
    {"ffmpeg_mjpeg_pcm", Video::MJPEG, Audio::PCM, Order::AudioFirst, false, true, 2, 15, true},
    {"ffmpeg_h264_pcm", Video::H264, Audio::PCM, Order::AudioFirst, false, true, 2, 15, true},
};

// For files written by ffmpeg just the path is filled in; streams and placed stay empty.
struct Built {
    std::string path;
    avifix::Streams streams;
    avifix::Placed placed;
};

// Runs both tests once for each row of kCases. Make hands them the same file, and the results of
// the reader are held against what ffprobe and ffmpeg say about it.
class AviReader : public ::testing::TestWithParam<Case> {
public:
    static void SetUpTestSuite() { s_dir = movfix::MakeTempDir("avireader"); }
    static void TearDownTestSuite() { movfix::RemoveTree(s_dir); }

protected:
    static std::string s_dir;

    // Each file is built once for the tests that read it.
    Built Make(const Case& c) {
        // Static because gtest makes a new fixture object for each test; a member would be lost
        // between the two tests of a case.
        static std::map<std::string, Built> made;
        auto it = made.find(c.name);
        if (it != made.end()) return it->second;
        Built b = Build(c);
        // A file is remembered if the running test has not failed so far. After a failed build the
        // next test tries again instead of taking over a broken file.
        if (!::testing::Test::HasFailure()) made[c.name] = b;
        return b;
    }
    Built Build(const Case& c) {
        Built b;
        b.path = s_dir + "/" + c.name + ".avi";
        if (c.ffmpegWritten) {
            EXPECT_TRUE(MakeFfmpegAvi(b.path, c.video == Video::H264 ? "libx264" : "mjpeg", c.seconds,
                                      c.audio != Audio::None));
            return b;
        }
        avifix::StreamSpec s;
        s.video = c.video;
        s.audio = c.audio;
        s.seconds = c.seconds;
        s.gop = c.gop;
        s.fourByteStartCodes = c.fourByte;
        const avifix::Streams* st = CachedStreams(s);
        EXPECT_NE(st, nullptr) << "ffmpeg could not make the streams";
        // The expectation above does not stop the function, so this return keeps the null pointer
        // from being used. The failure it recorded also keeps the result out of Make's map.
        if (!st) return b;
        b.streams = *st;
        avifix::Layout l;
        l.order = c.order;
        l.index = c.index;
        // One length for each of the first three sound chunks. A chunk covers one second, so the
        // file needs three seconds to carry them all.
        l.userData = {24, 498, 499};
        EXPECT_TRUE(movfix::WriteFile(b.path, avifix::LayOut(b.streams, 320, 240, 30, c.video, l, &b.placed)));
        return b;
    }
};
std::string AviReader::s_dir;

TEST_P(AviReader, AgreesWithFfprobeAndFfmpeg) {
    const Case& c = GetParam();
    Built b = Make(c);
    DiskFileIO io;
    AVIDec dec(&io);
    ASSERT_EQ(dec.Open(U16(b.path).c_str(), 1), 0);

    // Rates and counts.
    const std::string rate = movfix::ProbeStream(b.path, "v:0", "r_frame_rate");
    EXPECT_EQ(dec.GetFrameRate(), uint32_t(std::lround(Rational(rate)))) << rate;
    // The duration is in whole nanoseconds, 33333333 for 30 pictures a second, so the tolerance of
    // a microsecond takes up the lost fraction.
    EXPECT_NEAR(double(dec.GetFrameDuration()) / 1e9, 1.0 / Rational(rate), 1e-6);
    const MediaVideoFormat* vf = dec.GetVideoFormat();
    ASSERT_NE(vf, nullptr);
    EXPECT_EQ(vf->codecId, c.video == Video::H264 ? MEDIA_VCODEC_H264 : MEDIA_VCODEC_MJPEG);
    EXPECT_EQ(vf->width, 320u);
    EXPECT_EQ(vf->height, 240u);

    ReadBack r = ReadAll(dec);
    std::vector<ProbePacket> vp = ProbePackets(b.path, "v:0");
    ASSERT_FALSE(vp.empty());
    EXPECT_EQ(dec.GetFrameCount(), vp.size());
    ASSERT_EQ(r.frames.size(), vp.size());
    for (size_t i = 0; i < vp.size(); ++i) {
        EXPECT_EQ(r.frames[i].size(), vp[i].size) << "frame " << i;
        EXPECT_EQ(r.index[i], i);
        // Times are multiples of the whole-number duration, not rounded one by one: with 33333333
        // ns picture 30 comes at 999999990 ns, not at a full second.
        EXPECT_EQ(r.pts[i], int64_t(i) * dec.GetFrameDuration());
    }
    // Key frames as the decoder finds them.
    std::vector<bool> keys = ProbeKeyFrames(b.path);
    ASSERT_EQ(keys.size(), r.frames.size());
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(r.flags[i] == MEDIA_FRAME_KEY, keys[i]) << "frame " << i;

    // The pictures, decoded, equal ffmpeg's own decode of the file.
    std::vector<std::string> ours =
        DecodedMd5(r.frames, c.video == Video::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MJPEG);
    // Equal sizes do not prove equal content; comparing the decoded pictures shows wrong bytes as
    // well.
    EXPECT_EQ(ours, vtest::FrameMd5(b.path));

    // Sound.
    if (c.audio == Audio::None) {
        EXPECT_EQ(dec.GetAudioFormat(), nullptr);
        EXPECT_TRUE(r.audio.empty());
        // A silent file has no sound chunks to carry user data, so the checks at the end are left
        // out too.
        return;
    }
    const WaveFormat* w = dec.GetWaveFormat();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::to_string(w->samplesPerSec), movfix::ProbeStream(b.path, "a:0", "sample_rate"));
    std::vector<ProbePacket> ap = ProbePackets(b.path, "a:0", true);
    ASSERT_EQ(r.audio.size(), ap.size());
    for (size_t i = 0; i < ap.size(); ++i) {
        EXPECT_EQ(r.audio[i].size(), ap[i].size);
        EXPECT_EQ(r.audioPts[i], int64_t(i) * 1000000000ll);
    }
    std::vector<int16_t> ref;
    ASSERT_TRUE(movfix::DecodeAudioS16(b.path, &ref));
    std::vector<int16_t> mine;
    if (c.audio == Audio::PCM) {
        EXPECT_EQ(dec.GetAudioFormat()->formatId, MEDIA_AFMT_S16LE_MONO);
        // Samples are joined low byte first: 0xFF 0xFF gives -1. The loop condition leaves out a
        // single odd byte at the end.
        for (auto& a : r.audio)
            for (size_t i = 0; i + 1 < a.size(); i += 2) mine.push_back(int16_t(a[i] | (a[i + 1] << 8)));
        EXPECT_EQ(mine, ref);
    } else {
        EXPECT_EQ(w->formatTag, WAVE_FORMAT_IMA_ADPCM_TAG);
        for (auto& a : r.audio) {
            // The buffer is sized by AdpcmOutputSize with the same mode and block value as the
            // conversion. The samples are then taken from the n bytes reported, not from the whole
            // buffer.
            std::vector<uint8_t> out(AdpcmOutputSize(ADPCM_DECODE, a.size(), 256, 1, 0));
            size_t n = AdpcmConvert(a.data(), out.data(), ADPCM_DECODE, a.size(), 256, 1, 0, 0, 8080, out.size());
            for (size_t i = 0; i + 1 < n; i += 2) mine.push_back(int16_t(out[i] | (out[i + 1] << 8)));
        }
        // Must stop the test on a difference, since the loop below uses the positions of ref to
        // read mine.
        ASSERT_EQ(mine.size(), ref.size());
        int worst = 0;
        for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::abs(int(mine[i]) - int(ref[i])));
        // The decoder's documented rounding difference from ffmpeg's (see
        // the ADPCM tests): a few units per code, drifting within a block.
        EXPECT_LE(worst, 32);
    }

    // The camera's user data behind the sound chunks: 24 and 498 bytes are
    // attached, 499 is no user data.
    if (!c.ffmpegWritten) {
        // The list runs parallel to the sound chunks: one without user data has an empty entry, so
        // position 2 still means the third chunk. Where data is attached, 12 bytes stand in front
        // of the text, which makes 24 into 36 and 498 into 510.
        ASSERT_GE(r.userData.size(), 3u);
        EXPECT_EQ(r.userData[0].size(), 24u + 12u);
        EXPECT_EQ(r.userData[1].size(), 498u + 12u);
        EXPECT_TRUE(r.userData[2].empty());
        Bytes text = avifix::UserText(24, 0);
        EXPECT_EQ(Bytes(r.userData[0].begin() + 12, r.userData[0].end()), text);
        EXPECT_EQ(r.userData[1][0], 1);  // chunk number
        EXPECT_EQ(r.userData[1][4], 12);
    }
}

TEST_P(AviReader, ChunksByIndexSitWhereFfprobeSeesThem) {
    const Case& c = GetParam();
    if (!c.index) GTEST_SKIP() << "no index";
    Built b = Make(c);
    Bytes file;
    ASSERT_TRUE(movfix::ReadFile(b.path, &file));
    DiskFileIO io;
    AVIDec dec(&io);
    ASSERT_EQ(dec.Open(U16(b.path).c_str(), 1), 0);
    std::vector<ProbePacket> all = ProbePackets(b.path, "v:0");
    if (c.audio != Audio::None) {
        auto ap = ProbePackets(b.path, "a:0", true);
        all.insert(all.end(), ap.begin(), ap.end());
    }
    // ffprobe was asked for each stream separately, while the index mixes pictures and sound.
    // Sorting by position brings both into the same order.
    std::sort(all.begin(), all.end(), [](const ProbePacket& x, const ProbePacket& y) { return x.pos < y.pos; });
    // Index entries of the movie chunks, in file order.
    size_t seen = 0;
    for (uint32_t i = 0; i < dec.Index().size(); ++i) {
        MediaChunk* ch = dec.ReadChunkDataByIndex(nullptr, i);
        // An entry that gives no chunk is passed over without advancing seen. If a real chunk were
        // lost this way, the next comparison or the final count would fail.
        if (!ch) continue;
        ASSERT_LT(seen, all.size());
        const ProbePacket& p = all[seen++];
        ASSERT_EQ(ch->length, p.size) << "entry " << i;
        // Keeps the comparison below inside the file's bytes.
        ASSERT_LE(size_t(p.pos) + p.size, file.size());
        EXPECT_EQ(0, std::memcmp(ch->data, file.data() + p.pos, p.size)) << "entry " << i;
        if (!c.ffmpegWritten && ch->tag == keavi::k01wb) {
            // The stored user-data block follows the payload in the buffer.
            const uint8_t* u = ch->data + ch->length;
            // Reads behind ch->length, so the buffer has to hold more than the payload it reports.
            uint32_t n = keavi::UserDataLength(u);
            uint32_t audioNo = 0;
            // Counts the sound entries in front of this one. With the video first, entry 30
            // follows a second's pictures and is sound chunk 0 with 24 bytes; entry 61 is chunk 1
            // with 498. The third chunk was given 499, which is not accepted, so 0 is expected.
            for (uint32_t k = 0; k < i; ++k) audioNo += dec.Index()[k].tag == keavi::k01wb;
            EXPECT_EQ(n, audioNo == 0 ? 24u : audioNo == 1 ? 498u : 0u);
        }
        // The caller owns each chunk read with a null first argument and gives it back to the same
        // decoder.
        dec.FreeChunkData(ch);
    }
    EXPECT_EQ(seen, all.size());
    // The first number behind the index must give null, not a chunk.
    EXPECT_EQ(dec.ReadChunkDataByIndex(nullptr, uint32_t(dec.Index().size())), nullptr);
}

// The row's name becomes part of the test's name, where gtest allows just letters, digits and
// underscores. It is also the file name and the key in Make's map, so it must be unique.
INSTANTIATE_TEST_SUITE_P(Files, AviReader, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
