// The MOV reader against ffprobe/ffmpeg on movies made by Debian's ffmpeg,
// completed with the camera's metadata box by the test-side builder.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <lqt/lqt.h>
#include <lqt/lqt_codecinfo.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <chrono>
#include <thread>

#include "sdk/AVICtx/fileio/DiskFileIO.h"
#include "sdk/AVICtx/mov/KETCodec.h"
#include "sdk/AVICtx/mov/QTDec.h"
#include "fixtures/mov_builder.h"
#include "media/test_fileio.h"
#include "platform/textconv.h"
#include "platform/trace.h"

using movfix::Audio;
using movfix::MovSpec;
using movfix::Video;

namespace {

struct FixtureDef {
    const char* name;
    MovSpec spec;
};
void PrintTo(const FixtureDef& f, std::ostream* os) { *os << f.name; }

MovSpec Spec(Video v, const char* rate, int gop, Audio a, int ch, double seconds = 3.0, int w = 320, int h = 240) {
    MovSpec s;
    s.video = v;
    s.rate = rate;
    s.gop = gop;
    s.audio = a;
    s.channels = ch;
    s.seconds = seconds;
    s.width = w;
    s.height = h;
    return s;
}

const FixtureDef kFixtures[] = {
    {"h264_30_g15_sowt", Spec(Video::H264, "30", 15, Audio::Sowt, 1)},
    {"h264_2997_sowt", Spec(Video::H264, "30000/1001", 15, Audio::Sowt, 1)},
    {"h264_30_g60_sowt", Spec(Video::H264, "30", 60, Audio::Sowt, 1)},
    {"h264_twos_mono", Spec(Video::H264, "30", 15, Audio::Twos, 1, 2.5)},
    {"h264_twos_stereo", Spec(Video::H264, "30", 15, Audio::Twos, 2, 2.5)},
    {"h264_sowt_stereo", Spec(Video::H264, "30", 15, Audio::Sowt, 2, 2.5)},
    {"mjpeg_ima4_mono", Spec(Video::MJPEG, "30", 15, Audio::Ima4, 1, 2.0)},
    {"mjpeg_ima4_stereo", Spec(Video::MJPEG, "30", 15, Audio::Ima4, 2, 2.0)},
    {"h264_raw8_mono", Spec(Video::H264, "30", 15, Audio::Raw8, 1, 2.0)},
    {"audio_only_sowt", Spec(Video::None, "30", 15, Audio::Sowt, 1, 2.0)},
    {"h264_quarter_fps", Spec(Video::H264, "1/4", 1, Audio::None, 1, 12.0)},
    {"mjpeg_tiny", Spec(Video::MJPEG, "30", 15, Audio::None, 1, 1.0, 8, 8)},
};

class MovFixtures : public ::testing::Environment {
public:
    void SetUp() override {
        dir = movfix::MakeTempDir("mov");
        ASSERT_FALSE(dir.empty());
        for (const auto& f : kFixtures) {
            const std::string path = dir + "/" + f.name + ".mov";
            std::string err;
            movfix::CameraBoxes boxes = movfix::TypicalCameraBoxes(3, 30);
            boxes.keh1 = {0x40, 0x00, 0x00, 0x00};
            MovSpec s = f.spec;
            if (std::string(f.name) == "mjpeg_tiny") {
                // every frame outgrows 8 x 8 x 3 bytes (the JPEG tables alone do)
                ASSERT_EQ(movfix::Run({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                                       "testsrc=size=8x8:rate=30", "-t", "1", "-c:v", "mjpeg", "-q:v", "1",
                                       "-pix_fmt", "yuvj444p", "-f", "mov", path}),
                          0);
                ASSERT_TRUE(movfix::AppendFile(path, movfix::FreeKed1Box(boxes)));
            } else {
                ASSERT_TRUE(movfix::MakeCameraMov(path, s, boxes, &err)) << f.name << ": " << err;
            }
            paths[f.name] = path;
        }
        // a movie without the metadata box, for the variants
        ASSERT_TRUE(movfix::MakeMov(dir + "/base.mov", Spec(Video::H264, "30", 15, Audio::Twos, 1, 1.0)));
    }
    void TearDown() override { movfix::RemoveTree(dir); }
    std::string dir;
    std::map<std::string, std::string> paths;
};
MovFixtures* g_env = nullptr;

const std::string& PathOf(const std::string& name) { return g_env->paths.at(name); }

struct Reader {
    DiskFileIO file;
    QTDec dec{&file};
    explicit Reader(const std::string& path) { ok = dec.Open(platform::Utf8ToWide(path).c_str(), 1) == 0; }
    bool ok = false;
};

struct ReadFrame {
    uint32_t index, size;
    bool key;
};

std::vector<ReadFrame> ReadAllFrames(QTDec& dec) {
    std::vector<ReadFrame> out;
    MediaVideoFrame* f = nullptr;
    for (uint32_t guard = 0; guard < dec.GetFrameCount() + 2; ++guard) {
        MediaVideoFrame* got = dec.ReadNextVideoFrame(&f);
        if (!got) {
            if (dec.GetCurrentFrame() >= dec.GetFrameCount()) break;
            continue;  // a frame passed over
        }
        EXPECT_LE(got->dataLength, got->dataCapacity);
        out.push_back({got->frameIndex, got->dataLength, (got->flags & MEDIA_FRAME_KEY) != 0});
    }
    ReleaseFrameRef(f);
    return out;
}

std::vector<int16_t> ReadAllAudio(QTDec& dec, std::vector<MediaAudioPacket>* headers = nullptr) {
    std::vector<int16_t> out;
    MediaAudioPacket* p = nullptr;
    while (MediaAudioPacket* got = dec.ReadAudio(&p)) {
        if (headers) headers->push_back(*got);
        const int16_t* s = reinterpret_cast<const int16_t*>(got->data);
        out.insert(out.end(), s, s + got->length / 2);
        if (out.size() > 10000000) break;
    }
    FreeMediaAudioPacket(p);
    return out;
}

class EveryFixture : public ::testing::TestWithParam<FixtureDef> {};

TEST_P(EveryFixture, FramesAgreeWithFfprobe) {
    const FixtureDef& def = GetParam();
    if (def.spec.video == Video::None) GTEST_SKIP() << "no video";
    Reader r(PathOf(def.name));
    ASSERT_TRUE(r.ok);
    std::vector<movfix::ProbedPacket> probe;
    ASSERT_TRUE(movfix::ProbeVideoPackets(PathOf(def.name), &probe));
    ASSERT_EQ(r.dec.GetFrameCount(), probe.size());
    EXPECT_EQ(std::to_string(probe.size()), movfix::ProbeStream(PathOf(def.name), "v:0", "nb_frames"));
    if (def.spec.video == Video::H264) {
        movfix::Bytes probed;
        ASSERT_TRUE(movfix::ProbeVideoExtradata(PathOf(def.name), &probed));
        EXPECT_EQ(probed, r.dec.DecoderConfig()) << def.name;
    }
    const auto frames = ReadAllFrames(r.dec);
    const uint64_t cap = uint64_t(r.dec.GetVideoFormat()->width) * r.dec.GetVideoFormat()->height * 3;
    size_t k = 0;
    for (size_t i = 0; i < probe.size(); ++i) {
        if (probe[i].size > cap) continue;  // passed over, never written past the buffer
        ASSERT_LT(k, frames.size());
        EXPECT_EQ(frames[k].index, i) << def.name;
        EXPECT_EQ(frames[k].size, probe[i].size) << def.name << " frame " << i;
        EXPECT_EQ(frames[k].key, probe[i].key) << def.name << " frame " << i;
        ++k;
    }
    EXPECT_EQ(k, frames.size());
}

TEST_P(EveryFixture, SoundAgreesWithFfmpeg) {
    const FixtureDef& def = GetParam();
    if (def.spec.audio == Audio::None) GTEST_SKIP() << "no sound";
    Reader r(PathOf(def.name));
    ASSERT_TRUE(r.ok);
    int channels = 0;
    std::vector<int16_t> ref;
    ASSERT_TRUE(movfix::DecodeAudioS16(PathOf(def.name), &ref, &channels));
    ASSERT_EQ(channels, def.spec.channels);
    const WaveFormat* wf = r.dec.GetWaveFormat();
    ASSERT_NE(wf, nullptr);
    EXPECT_EQ(wf->channels, channels);
    EXPECT_EQ(wf->bitsPerSample, 16);
    const MediaAudioFormat* af = r.dec.GetAudioFormat();
    ASSERT_NE(af, nullptr);
    EXPECT_EQ(af->formatId, channels < 2 ? MEDIA_AFMT_S16_HOST_MONO : MEDIA_AFMT_S16_HOST_STEREO);
    std::vector<MediaAudioPacket> heads;
    const std::vector<int16_t> got = ReadAllAudio(r.dec, &heads);
    ASSERT_FALSE(heads.empty());
    // one-second packets, the last padded with silence
    for (size_t i = 0; i < heads.size(); ++i) {
        EXPECT_EQ(heads[i].length, af->sampleRate * 2u * uint32_t(channels));
        EXPECT_EQ(heads[i].pts, int64_t(i) * 1000000000);
    }
    ASSERT_GE(got.size(), ref.size());
    for (size_t i = ref.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0) << i;
    if (def.spec.audio == Audio::Ima4) {
        EXPECT_EQ(wf->formatTag, WAVE_FORMAT_IMA_ADPCM_TAG);
        // The reader decodes the blocks through FFmpeg: what ffmpeg decodes.
        size_t bad = 0;
        while (bad < ref.size() && got[bad] == ref[bad]) ++bad;
        EXPECT_EQ(bad, ref.size()) << def.name;
    } else {
        // PCM of 16 and 8 bits: what ffmpeg decodes (8 bits widened as
        // (x - 128) * 256, the reader decoding them through FFmpeg).
        EXPECT_EQ(wf->formatTag, WAVE_FORMAT_PCM_TAG);
        size_t bad = 0;
        while (bad < ref.size() && got[bad] == ref[bad]) ++bad;
        EXPECT_EQ(bad, ref.size()) << def.name << ": " << (bad < ref.size() ? got[bad] : 0) << " vs "
                                   << (bad < ref.size() ? ref[bad] : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Mov, EveryFixture, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MovReader, FormatsOfTheH264Movie) {
    Reader r(PathOf("h264_30_g15_sowt"));
    ASSERT_TRUE(r.ok);
    const MediaVideoFormat* vf = r.dec.GetVideoFormat();
    EXPECT_EQ(vf->codecId, MEDIA_VCODEC_H264);
    EXPECT_EQ(vf->width, 320u);
    EXPECT_EQ(vf->height, 240u);
    EXPECT_EQ(vf->bytesPerLine, 0u);
    EXPECT_EQ(r.dec.GetFrameRate(), 30u);
    EXPECT_EQ(r.dec.GetFrameDuration(), 1000000000 / 30);
    EXPECT_EQ(r.dec.GetFrameCount(), 90u);
    // the avcC payload, as ffprobe sees the stream's setup
    ASSERT_GE(r.dec.DecoderConfig().size(), 7u);
    EXPECT_EQ(r.dec.DecoderConfig()[0], 1);  // configuration version
    movfix::Bytes probed;
    ASSERT_TRUE(movfix::ProbeVideoExtradata(PathOf("h264_30_g15_sowt"), &probed));
    EXPECT_EQ(probed, r.dec.DecoderConfig());
    MediaVideoFrame* f = nullptr;
    ASSERT_NE(r.dec.ReadNextVideoFrame(&f), nullptr);
    EXPECT_EQ(f->configLength, r.dec.DecoderConfig().size());
    EXPECT_EQ(0, std::memcmp(f->config, r.dec.DecoderConfig().data(), f->configLength));
    EXPECT_EQ(f->pts, 0);
    ASSERT_NE(r.dec.ReadNextVideoFrame(&f), nullptr);
    EXPECT_EQ(f->frameIndex, 1u);
    EXPECT_EQ(f->pts, 1000000000 / 30);
    EXPECT_EQ(r.dec.GetCurrentFrame(), 2u);
    EXPECT_EQ(r.dec.GetCurrentTime(), 2 * (1000000000 / 30));
    ReleaseFrameRef(f);
    EXPECT_EQ(r.dec.ReadChunkData(nullptr), nullptr);
}

// The open reads the movie box once, whole, however many of its boxes the
// check and the movie library read (a read of the media data just before
// it may run on into it); the movie then reads as before.
TEST(MovReader, OpenReadsTheMovieBoxOnce) {
    const std::string path = PathOf("h264_30_g15_sowt");
    movfix::Bytes bytes;
    ASSERT_TRUE(movfix::ReadFile(path, &bytes));
    uint64_t moovAt = 0, moovSize = 0;
    for (uint64_t at = 0; at + 8 <= bytes.size();) {
        const uint64_t size = uint64_t(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
        if (size < 8) break;
        if (std::memcmp(&bytes[at + 4], "moov", 4) == 0) moovAt = at, moovSize = size;
        at += size;
    }
    ASSERT_GT(moovSize, 0u);
    DiskFileIO disk;
    CountingFileIO file(&disk);
    QTDec dec(&file);
    ASSERT_EQ(dec.Open(platform::Utf8ToWide(path).c_str(), 1), 0);
    int overMovieBox = 0;
    for (const auto& [at, n] : file.reads) {
        if (uint64_t(at) < moovAt || uint64_t(at) >= moovAt + moovSize) continue;
        ++overMovieBox;
        EXPECT_TRUE(uint64_t(at) == moovAt && uint64_t(at + n) >= moovAt + moovSize) << "a read at " << at << " of " << n;
    }
    EXPECT_EQ(overMovieBox, 1);
    EXPECT_EQ(file.opens, 1);
    EXPECT_EQ(ReadAllFrames(dec).size(), dec.GetFrameCount());
    dec.Close();
    EXPECT_FALSE(disk.IsOpen());
}

TEST(MovReader, MjpegFramesAreAllKeyFrames) {
    Reader r(PathOf("mjpeg_ima4_mono"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.dec.GetVideoFormat()->codecId, MEDIA_VCODEC_MJPEG);
    EXPECT_TRUE(r.dec.DecoderConfig().empty());
    for (const auto& f : ReadAllFrames(r.dec)) EXPECT_TRUE(f.key);
}

// The library decodes the first picture of a video track while it opens
// the file, with the plug-in of the description's type (libjpeg for
// MJPEG): a damaged first picture would reach that decoder. It is shown no
// type it has a decoder for, so no picture decoder is ever loaded, and the
// reader still knows the codec from the file's own description.
TEST(MovReader, OpeningLoadsNoPictureDecoderOfTheLibrary) {
    for (const char* movie : {"mjpeg_ima4_mono", "mjpeg_ima4_stereo", "h264_30_g15_sowt"}) {
        SCOPED_TRACE(movie);
        Reader r(PathOf(movie));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.dec.GetVideoFormat()->codecId,
                  std::string(movie).rfind("mjpeg", 0) == 0 ? MEDIA_VCODEC_MJPEG : MEDIA_VCODEC_H264);
        std::vector<movfix::ProbedPacket> probe;
        ASSERT_TRUE(movfix::ProbeVideoPackets(PathOf(movie), &probe));
        EXPECT_EQ(ReadAllFrames(r.dec).size(), probe.size());
    }
    lqt_codec_info_t** info = lqt_find_video_codec(const_cast<char*>("jpeg"), 0);
    ASSERT_TRUE(info && info[0] && info[0]->module_filename);
    void* h = dlopen(info[0]->module_filename, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(h, nullptr) << info[0]->module_filename << " was loaded";
    if (h) dlclose(h);
    lqt_destroy_codec_info(info);
}

TEST(MovReader, NtscRateIsReportedRounded) {
    Reader r(PathOf("h264_2997_sowt"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.dec.GetFrameRate(), 30u);
    ASSERT_NE(r.dec.GetAudioFormat(), nullptr);
    EXPECT_EQ(r.dec.GetAudioFormat()->sampleRate, 8008u);
    EXPECT_EQ(r.dec.GetWaveFormat()->samplesPerSec, 8008u);
}

TEST(MovReader, SeekLandsOnAnIdrAtASecond) {
    Reader r(PathOf("h264_30_g15_sowt"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.dec.SeekVideo(50), 30);  // 45 is found first but is no multiple of 30
    MediaVideoFrame* f = nullptr;
    ASSERT_NE(r.dec.ReadNextVideoFrame(&f), nullptr);
    EXPECT_EQ(f->frameIndex, 30u);
    EXPECT_TRUE(f->flags & MEDIA_FRAME_KEY);
    MediaAudioPacket* p = nullptr;
    ASSERT_NE(r.dec.ReadAudio(&p), nullptr);
    EXPECT_EQ(p->pts, 1000000000);  // frame 30 is second 1
    EXPECT_EQ(r.dec.Seek(89), 60);
    EXPECT_EQ(r.dec.SeekVideo(1000), 60);  // beyond the end: from the last frame
    EXPECT_EQ(r.dec.SeekVideo(0), 0);
    ReleaseFrameRef(f);
    FreeMediaAudioPacket(p);
}

TEST(MovReader, SeekBeforeTheSecondIdrLandsAtTheStart) {
    Reader r(PathOf("h264_30_g60_sowt"));
    ASSERT_TRUE(r.ok);
    MediaVideoFrame* f = nullptr;
    for (int i = 0; i < 20; ++i) ASSERT_NE(r.dec.ReadNextVideoFrame(&f), nullptr);
    MediaAudioPacket* p = nullptr;
    ASSERT_NE(r.dec.ReadAudio(&p), nullptr);
    EXPECT_EQ(r.dec.SeekVideo(10), 0);
    EXPECT_EQ(r.dec.GetCurrentFrame(), 0u);
    ASSERT_NE(r.dec.ReadAudio(&p), nullptr);
    EXPECT_EQ(p->pts, 0);
    ASSERT_NE(r.dec.ReadNextVideoFrame(&f), nullptr);
    EXPECT_EQ(f->frameIndex, 0u);
    ReleaseFrameRef(f);
    FreeMediaAudioPacket(p);
}

TEST(MovReader, MjpegSeekGoesToTheSecond) {
    Reader r(PathOf("mjpeg_ima4_mono"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.dec.SeekVideo(47), 30);
    EXPECT_EQ(r.dec.SeekVideo(29), 0);
}

TEST(MovReader, SkipJumpsToTheNextIdrOnceTheGopIsKnown) {
    Reader r(PathOf("h264_30_g15_sowt"));
    ASSERT_TRUE(r.ok);
    MediaVideoFrame* f = nullptr;
    // GOP not known yet: the skip is not honoured
    ASSERT_NE(r.dec.ReadVideoFrame(&f, 20), nullptr);
    EXPECT_EQ(f->frameIndex, 0u);
    for (int i = 1; i <= 16; ++i) ASSERT_NE(r.dec.ReadNextVideoFrame(&f), nullptr);
    EXPECT_EQ(f->frameIndex, 16u);  // IDRs at 0 and 15 seen
    // the GOP counts the 14 frames between the IDRs; 17 + 20 = 37 lies beyond
    // 15 + 14: move there and read on to the IDR at 45
    ASSERT_NE(r.dec.ReadVideoFrame(&f, 20), nullptr);
    EXPECT_EQ(f->frameIndex, 45u);
    EXPECT_TRUE(f->flags & MEDIA_FRAME_KEY);
    // within the GOP: read as it comes
    ASSERT_NE(r.dec.ReadVideoFrame(&f, 5), nullptr);
    EXPECT_EQ(f->frameIndex, 46u);
    // into an existing record
    ASSERT_EQ(r.dec.ReadVideoFrameInto(f, 0), f);
    EXPECT_EQ(f->frameIndex, 47u);
    // 48 + 12 = 60 is the next IDR itself (beyond 45 + 14): landed on at once
    ASSERT_NE(r.dec.ReadVideoFrame(&f, 12), nullptr);
    EXPECT_EQ(f->frameIndex, 60u);
    EXPECT_TRUE(f->flags & MEDIA_FRAME_KEY);
    // 61 + 13 = 74 does not lie beyond 60 + 14: read as it comes
    ASSERT_NE(r.dec.ReadVideoFrame(&f, 13), nullptr);
    EXPECT_EQ(f->frameIndex, 61u);
    ReleaseFrameRef(f);
}

TEST(MovReader, MjpegSkipMovesThePosition) {
    Reader r(PathOf("mjpeg_ima4_mono"));
    ASSERT_TRUE(r.ok);
    MediaVideoFrame* f = nullptr;
    ASSERT_NE(r.dec.ReadVideoFrame(&f, 10), nullptr);
    EXPECT_EQ(f->frameIndex, 10u);
    ASSERT_NE(r.dec.ReadVideoFrame(&f, 1000), nullptr);  // at most the last frame
    EXPECT_EQ(f->frameIndex, r.dec.GetFrameCount() - 1);
    EXPECT_EQ(r.dec.ReadNextVideoFrame(&f), nullptr);
    ReleaseFrameRef(f);
}

TEST(MovReader, AudioOnlyMovie) {
    Reader r(PathOf("audio_only_sowt"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.dec.GetFrameRate(), 0u);
    EXPECT_EQ(r.dec.GetFrameCount(), 0u);
    EXPECT_EQ(r.dec.GetFrameDuration(), 1000000000);  // no division by zero
    EXPECT_EQ(r.dec.GetCurrentTime(), 0);
    MediaVideoFrame* f = nullptr;
    EXPECT_EQ(r.dec.ReadNextVideoFrame(&f), nullptr);
    EXPECT_EQ(f, nullptr);
    ASSERT_NE(r.dec.GetAudioFormat(), nullptr);
    EXPECT_EQ(r.dec.GetAudioFormat()->sampleRate, 8000u);  // the track's own rate
    EXPECT_EQ(ReadAllAudio(r.dec).size(), 16000u);
    EXPECT_EQ(r.dec.SeekVideo(1), 1);
    MediaAudioPacket* p = nullptr;
    ASSERT_NE(r.dec.ReadAudio(&p), nullptr);
    EXPECT_EQ(p->pts, 1000000000);  // frame 1 at the fallback rate of 1
    FreeMediaAudioPacket(p);
}

TEST(MovReader, FrameRateBelowOneHalf) {
    Reader r(PathOf("h264_quarter_fps"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.dec.GetFrameRate(), 1u);  // rounded 0 is taken as 1
    EXPECT_EQ(r.dec.GetFrameDuration(), 1000000000);
    EXPECT_EQ(r.dec.GetAudioFormat(), nullptr);
    MediaAudioPacket* p = nullptr;
    EXPECT_EQ(r.dec.ReadAudio(&p), nullptr);
    ASSERT_EQ(r.dec.GetFrameCount(), 3u);
    EXPECT_EQ(r.dec.SeekVideo(2), 2);  // every picture is an IDR, every frame a "second"
    MediaVideoFrame* f = nullptr;
    ASSERT_NE(r.dec.ReadNextVideoFrame(&f), nullptr);
    EXPECT_EQ(f->frameIndex, 2u);
    EXPECT_EQ(f->pts, 2000000000);
    ReleaseFrameRef(f);
}

TEST(MovReader, FramesLargerThanTheBufferArePassedOver) {
    Reader r(PathOf("mjpeg_tiny"));
    ASSERT_TRUE(r.ok);
    std::vector<movfix::ProbedPacket> probe;
    ASSERT_TRUE(movfix::ProbeVideoPackets(PathOf("mjpeg_tiny"), &probe));
    size_t big = 0;
    for (const auto& p : probe) big += p.size > 8 * 8 * 3;
    ASSERT_GT(big, 0u) << "the fixture must hold frames above 192 bytes";
    EXPECT_EQ(ReadAllFrames(r.dec).size(), probe.size() - big);
    EXPECT_EQ(r.dec.GetCurrentFrame(), r.dec.GetFrameCount());  // passed over, not stuck
}

TEST(MovReader, OpenFailures) {
    DiskFileIO file;
    QTDec dec(&file);
    EXPECT_EQ(dec.Open(u"/nonexistent/none.mov", 1), 1);
    EXPECT_FALSE(dec.IsOpen());
    EXPECT_EQ(dec.GetVideoFormat(), nullptr);
    EXPECT_EQ(dec.GetWaveFormat(), nullptr);
    EXPECT_EQ(dec.SeekVideo(3), -1);
    EXPECT_EQ(dec.ReadNextVideoFrame(nullptr), nullptr);
    // not a movie
    const std::string junk = g_env->dir + "/junk.mov";
    ASSERT_TRUE(movfix::WriteFile(junk, movfix::Bytes(4000, 0x42)));
    EXPECT_EQ(dec.Open(platform::Utf8ToWide(junk).c_str(), 1), 1);
    EXPECT_FALSE(file.IsOpen());
    // a truncated movie: no crash, and the reader either fails or reads what is there
    movfix::Bytes b;
    ASSERT_TRUE(movfix::ReadFile(PathOf("h264_30_g15_sowt"), &b));
    b.resize(b.size() * 2 / 3);
    const std::string cut = g_env->dir + "/cut.mov";
    ASSERT_TRUE(movfix::WriteFile(cut, b));
    if (dec.Open(platform::Utf8ToWide(cut).c_str(), 1) == 0) {
        ReadAllFrames(dec);
        ReadAllAudio(dec);
        dec.Close();
    }
    // the index in front and the movie data cut off: frames behind the cut
    // come out short or not at all, never from outside the file
    const std::string fast = g_env->dir + "/fast.mov";
    ASSERT_EQ(movfix::Run({"ffmpeg", "-nostdin", "-y", "-v", "error", "-i", PathOf("h264_twos_mono"), "-c", "copy",
                           "-movflags", "faststart", "-f", "mov", fast}),
              0);
    ASSERT_TRUE(movfix::ReadFile(fast, &b));
    b.resize(b.size() / 2);
    ASSERT_TRUE(movfix::WriteFile(fast, b));
    ASSERT_EQ(dec.Open(platform::Utf8ToWide(fast).c_str(), 1), 0);
    const size_t all = dec.GetFrameCount();
    const auto frames = ReadAllFrames(dec);
    EXPECT_LE(frames.size(), all);
    ReadAllAudio(dec);
    EXPECT_GE(dec.SeekVideo(40), 0);
    dec.Close();
    // reopening closes the first movie
    ASSERT_EQ(dec.Open(platform::Utf8ToWide(PathOf("h264_twos_mono")).c_str(), 1), 0);
    ASSERT_EQ(dec.Open(platform::Utf8ToWide(PathOf("mjpeg_ima4_mono")).c_str(), 1), 0);
    EXPECT_EQ(dec.GetVideoFormat()->codecId, MEDIA_VCODEC_MJPEG);
    dec.Close();
    EXPECT_FALSE(file.IsOpen());
}

// Video reads and seeks on one thread, sound on another (as the player's
// threads do): every pass sees exactly what a lone reader sees. (The
// library seeks before each read, so a missing lock rarely shows here; run
// under ThreadSanitizer to see the race it guards.)
TEST(MovReader, VideoAndSoundFromTwoThreads) {
    const std::string path = PathOf("h264_sowt_stereo");
    std::vector<ReadFrame> wantFrames;
    std::vector<int16_t> wantSound;
    {
        Reader alone(path);
        ASSERT_TRUE(alone.ok);
        wantFrames = ReadAllFrames(alone.dec);
        wantSound = ReadAllAudio(alone.dec);
    }
    Reader r(path);
    ASSERT_TRUE(r.ok);
    std::atomic<bool> done{false};
    std::atomic<int> packets{0}, badPackets{0};
    std::thread audio([&] {
        MediaAudioPacket* p = nullptr;
        while (!done.load()) {
            MediaAudioPacket* got = r.dec.ReadAudio(&p);
            if (!got) {
                std::this_thread::yield();
                continue;
            }
            ++packets;
            // each packet is one whole second of the track (a seek lands on a second)
            const size_t perSec = size_t(got->sampleRate) * 2;
            const size_t at = size_t(got->pts / 1000000000) * perSec;
            const size_t n = std::min(wantSound.size() - std::min(at, wantSound.size()), size_t(got->length / 2));
            if (std::memcmp(got->data, wantSound.data() + at, n * 2) != 0) ++badPackets;
        }
        FreeMediaAudioPacket(p);
    });
    // Six passes at least, and on until the sound thread has read some: on
    // a busy machine it may not have run at all during the first six.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int pass = 0; pass < 6 || (packets.load() < 3 && std::chrono::steady_clock::now() < until); ++pass) {
        EXPECT_EQ(r.dec.SeekVideo(0), 0);
        const std::vector<ReadFrame> frames = ReadAllFrames(r.dec);
        ASSERT_EQ(frames.size(), wantFrames.size());
        for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i].size, wantFrames[i].size) << pass << " " << i;
        if (pass >= 6) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
    audio.join();
    EXPECT_GT(packets.load(), 0);
    EXPECT_EQ(badPackets.load(), 0);
}

// libquicktime only demultiplexes: the reader decodes every format itself
// and no codec module of the library is mapped. Movies opened one after
// another still read exactly as the first did: nothing of one movie's
// decoding stays behind for the next.
TEST(MovReader, NoCodecModuleAndNothingCarriedOver) {
    const struct {
        const char* movie;
        const char* fourcc;
    } cases[] = {
        {"h264_raw8_mono", "raw "},
        {"mjpeg_ima4_stereo", "ima4"},
        {"h264_twos_stereo", "twos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.movie);
        std::vector<ReadFrame> firstFrames;
        std::vector<int16_t> firstSound;
        for (int round = 0; round < 3; ++round) {
            Reader r(PathOf(c.movie));
            ASSERT_TRUE(r.ok);
            // half the sound, then a seek back: positions must not leak into the next round
            MediaAudioPacket* p = nullptr;
            r.dec.ReadAudio(&p);
            FreeMediaAudioPacket(p);
            ASSERT_EQ(r.dec.SeekVideo(0), 0);
            std::vector<ReadFrame> frames = ReadAllFrames(r.dec);
            std::vector<int16_t> sound = ReadAllAudio(r.dec);
            if (round == 0) {
                firstFrames = frames;
                firstSound = sound;
                ASSERT_FALSE(firstSound.empty());
                continue;
            }
            ASSERT_EQ(frames.size(), firstFrames.size()) << "round " << round;
            for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].size, firstFrames[i].size);
            EXPECT_TRUE(sound == firstSound) << "round " << round;
        }
        // The library knows a module for the format and never mapped it.
        lqt_codec_info_t** info = lqt_find_audio_codec(const_cast<char*>(c.fourcc), 0);
        ASSERT_TRUE(info && info[0] && info[0]->module_filename);
        void* h = dlopen(info[0]->module_filename, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(h, nullptr) << info[0]->module_filename;
        if (h) dlclose(h);
        lqt_destroy_codec_info(info);
    }
}

// The movie's description (several lines per movie) is traced only when
// asked for with KE_TRACE_MOVIES; a listing stays quiet otherwise.
TEST(MovReader, DescriptionOnlyWhenAskedFor) {
    const struct {
        const char* value;  // nullptr: unset
        bool traced;
    } cases[] = {{nullptr, false}, {"0", false}, {"", false}, {"1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) setenv("KE_TRACE_MOVIES", c.value, 1);
        else unsetenv("KE_TRACE_MOVIES");
        std::vector<std::string> lines;
        std::mutex m;
        platform::SetTraceSink([&](std::string_view l) {
            std::lock_guard<std::mutex> lk(m);
            lines.emplace_back(l);
        });
        {
            Reader r(PathOf("h264_30_g15_sowt"));
            EXPECT_TRUE(r.ok);
        }
        platform::SetTraceSink(nullptr);
        bool traced = false;
        for (const auto& l : lines)
            if (l.find("quicktime movie ") != std::string::npos) traced = true;
        EXPECT_EQ(traced, c.traced);
    }
    unsetenv("KE_TRACE_MOVIES");
}

// The movie's description goes to standard error on every open.
TEST(MovReader, DescriptionOnStandardError) {
    unsetenv("KE_TRACE_MOVIES");
    const std::string dir = movfix::MakeTempDir("stderr");
    const std::string path = dir + "/err.txt";
    std::fflush(stderr);
    const int saved = dup(2);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 2);
    close(fd);
    {
        Reader r(PathOf("h264_30_g15_sowt"));
        EXPECT_TRUE(r.ok);
    }
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    movfix::Bytes text;
    ASSERT_TRUE(movfix::ReadFile(path, &text));
    const std::string s(text.begin(), text.end());
    EXPECT_NE(s.find("quicktime movie " + PathOf("h264_30_g15_sowt") + ":"), std::string::npos) << s;
    EXPECT_NE(s.find("compressor sowt."), std::string::npos) << s;
    EXPECT_NE(s.find("compressor avc1."), std::string::npos) << s;
    movfix::RemoveTree(dir);
}

// Every byte the library reads comes through the file object: a memory
// file that exists nowhere on disk opens and reads like the real one.
TEST(MovFileAccess, EveryByteComesThroughTheFileObject) {
    movfix::Bytes bytes;
    ASSERT_TRUE(movfix::ReadFile(PathOf("h264_twos_stereo"), &bytes));
    MemoryFileIO mem(bytes);
    CountingFileIO counting(&mem);
    QTDec dec(&counting);
    ASSERT_EQ(dec.Open(u"/nonexistent/memory-only.mov", 1), 0);
    std::vector<movfix::ProbedPacket> probe;
    ASSERT_TRUE(movfix::ProbeVideoPackets(PathOf("h264_twos_stereo"), &probe));
    const auto frames = ReadAllFrames(dec);
    ASSERT_EQ(frames.size(), probe.size());
    uint64_t frameBytes = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].size, probe[i].size);
        frameBytes += frames[i].size;
    }
    std::vector<int16_t> ref;
    ASSERT_TRUE(movfix::DecodeAudioS16(PathOf("h264_twos_stereo"), &ref));
    const auto sound = ReadAllAudio(dec);
    ASSERT_GE(sound.size(), ref.size());
    EXPECT_EQ(0, std::memcmp(sound.data(), ref.data(), ref.size() * 2));
    EXPECT_GE(counting.bytesRead, int64_t(frameBytes + ref.size() * 2));
    EXPECT_EQ(counting.bytesRead, mem.bytesRead);
    EXPECT_GE(counting.opens, 1);
    dec.Close();
    EXPECT_FALSE(mem.IsOpen());
    EXPECT_EQ(counting.opens, counting.closes);
}

TEST(MovFileAccess, RealFileCountsAndOtherPathsPassThrough) {
    DiskFileIO disk;
    CountingFileIO counting(&disk);
    QTDec dec(&counting);
    ASSERT_EQ(dec.Open(platform::Utf8ToWide(PathOf("mjpeg_ima4_mono")).c_str(), 1), 0);
    const int64_t afterOpen = counting.bytesRead;
    EXPECT_GT(afterOpen, 0);
    uint64_t frameBytes = 0;
    for (const auto& f : ReadAllFrames(dec)) frameBytes += f.size;
    EXPECT_GE(counting.bytesRead - afterOpen, int64_t(frameBytes));
    // while a movie is open, other files open through the C library as usual
    FILE* other = std::fopen(PathOf("h264_twos_mono").c_str(), "rb");
    ASSERT_NE(other, nullptr);
    char head[8];
    EXPECT_EQ(std::fread(head, 1, 8, other), 8u);
    std::fclose(other);
    EXPECT_EQ(std::memcmp(head + 4, "ftyp", 4), 0);
    dec.Close();
    EXPECT_FALSE(disk.IsOpen());
}

// Side data from the metadata box equal what the builder wrote.
TEST(MovSideData, ReadBackEqualsWhatWasWritten) {
    KETCodec codec;
    ASSERT_EQ(codec.Open(platform::Utf8ToWide(PathOf("h264_30_g15_sowt")).c_str(), 1), 0);
    movfix::CameraBoxes want = movfix::TypicalCameraBoxes(3, 30);
    movfix::Bytes gps, gsr;
    for (const auto& g : want.gps) {
        auto b = movfix::GpsRecordBytes(g);
        gps.insert(gps.end(), b.begin(), b.end());
    }
    for (const auto& s : want.gsensor) {
        auto b = movfix::GSensorSampleBytes(s.frame, s.x, s.y, s.z);
        gsr.insert(gsr.end(), b.begin(), b.end());
    }
    uint32_t len = 0;
    uint8_t* p = codec.ReadGPSData(&len);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(len, gps.size());
    EXPECT_EQ(0, std::memcmp(p, gps.data(), len));
    GpsRecord first;
    std::memcpy(&first, p, sizeof first);
    EXPECT_EQ(first.LatInt(), 2233);
    EXPECT_EQ(first.latHemi, 'S');
    codec.FreeData(p);

    GSensorHeader h;
    std::memset(&h, 0xFF, sizeof h);
    p = codec.ReadGSensorData(&len, &h);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(len, gsr.size());
    EXPECT_EQ(0, std::memcmp(p, gsr.data(), len));
    EXPECT_EQ(h.Length(), gsr.size());
    EXPECT_EQ(h.gainZ, 10);
    GSensorSample s0;
    std::memcpy(&s0, p, sizeof s0);
    EXPECT_EQ(s0.X(), -200);
    codec.FreeData(p);

    IQHeader iqh;
    std::memset(&iqh, 0x11, sizeof iqh);
    p = codec.ReadIQData(&len, &iqh);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(len, want.iq.size());
    EXPECT_EQ(0, std::memcmp(p, want.iq.data(), len));
    EXPECT_EQ(iqh.bytes[0], 0x11);  // left untouched
    codec.FreeData(p);

    p = codec.ReadHeaderBox(&len);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(len, 4u);
    EXPECT_EQ(p[0], 0x40);
    codec.FreeData(p);

    EXPECT_EQ(codec.ReadFileHeader(&len), nullptr);
    EXPECT_EQ(len, 0u);
    uint8_t* buf = nullptr;
    EXPECT_EQ(codec.ReadSideData(&buf, 123, 1, 0), 123u);

    UserDataRecord* recs = nullptr;
    uint8_t* blob = nullptr;
    uint32_t recBytes = 0, blobLen = 0;
    ASSERT_EQ(codec.ReadUserData(&recs, &recBytes, &blob, &blobLen), 0);
    ASSERT_EQ(recBytes, sizeof(UserDataRecord));
    EXPECT_EQ(recs[0].numberOrTag, 1u);
    EXPECT_EQ(recs[0].offset, 0u);
    EXPECT_EQ(recs[0].length, 24u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(blob), blobLen), "GX1.000GY1.000GZ1.000GP2");
    codec.FreeData(recs);
    codec.FreeData(blob);
    EXPECT_EQ(codec.ReadUserData(nullptr, &recBytes, &blob, &blobLen), -1);

    // the reader still reads from the start: the side data kept off its position
    MediaVideoFrame* f = nullptr;
    ASSERT_NE(codec.ReadNextVideoFrame(&f), nullptr);
    EXPECT_EQ(f->frameIndex, 0u);
    ReleaseFrameRef(f);
}

class SideDataVariants : public ::testing::Test {
protected:
    // The base movie of a fixture with a different metadata box appended.
    std::string Variant(const char* tag, const movfix::Bytes& tail, bool stripFtyp = false) {
        const std::string path = g_env->dir + "/" + tag + ".mov";
        movfix::Bytes b;
        EXPECT_TRUE(movfix::ReadFile(g_env->dir + "/base.mov", &b));
        if (stripFtyp) {
            const uint32_t n = (uint32_t(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
            b.erase(b.begin(), b.begin() + n);
        }
        b.insert(b.end(), tail.begin(), tail.end());
        EXPECT_TRUE(movfix::WriteFile(path, b));
        return path;
    }
};

TEST_F(SideDataVariants, EdgeCasesOfTheMetadataBox) {
    movfix::CameraBoxes gpsOnly;
    gpsOnly.gps.resize(3);
    movfix::CameraBoxes badExtr;
    badExtr.extr = movfix::ExtrRecordBytes(5, "first");
    badExtr.extr.insert(badExtr.extr.end(), {0x01, 0x00, 0x00, 0x06, 'x'});  // claims 256 bytes
    movfix::CameraBoxes zeroExtr;
    zeroExtr.extr = {0x00, 0x00, 0x00, 0x01, 'a', 'b', 'c', 'd'};
    movfix::CameraBoxes emptyExtr;
    emptyExtr.withExtr = true;

    struct Case {
        const char* name;
        movfix::Bytes tail;
        bool stripFtyp;
        uint32_t gpsBytes;
        uint32_t gsensorBytes;
        uint32_t userRecords;
    } cases[] = {
        {"no_ftyp", movfix::FreeKed1Box(movfix::TypicalCameraBoxes(3, 30)), true, 0, 0, 0},
        {"gps_without_gsr1", movfix::FreeKed1Box(gpsOnly), false, 96, 0, 0},
        {"extr_second_too_long", movfix::FreeKed1Box(badExtr), false, 0, 0, 1},
        {"extr_size_zero", movfix::FreeKed1Box(zeroExtr), false, 0, 0, 0},
        {"extr_empty", movfix::FreeKed1Box(emptyExtr), false, 0, 0, 0},
        {"empty_free_first", [&] {
             movfix::Bytes t = movfix::Box("free", {});
             movfix::Bytes k = movfix::FreeKed1Box(gpsOnly);
             t.insert(t.end(), k.begin(), k.end());
             return t;
         }(), false, 96, 0, 0},
        {"lock_trailer_after", [&] {
             movfix::Bytes t = movfix::FreeKed1Box(gpsOnly);
             t.resize(t.size() + 183, 0x33);
             return t;
         }(), false, 96, 0, 0},
        {"truncated_free", [&] {
             movfix::Bytes t = movfix::FreeKed1Box(gpsOnly);
             t.resize(t.size() - 10);
             return t;
         }(), false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string path = Variant(c.name, c.tail, c.stripFtyp);
        KETCodec codec;
        if (codec.Open(platform::Utf8ToWide(path).c_str(), 1) != 0) {
            ADD_FAILURE() << c.name << ": the movie itself must still open";
            continue;
        }
        uint32_t len = 99;
        uint8_t* p = codec.ReadGPSData(&len);
        EXPECT_EQ(len, c.gpsBytes) << c.name;
        EXPECT_EQ(p != nullptr, c.gpsBytes != 0) << c.name;
        codec.FreeData(p);
        GSensorHeader h;
        std::memset(&h, 0xFF, sizeof h);
        p = codec.ReadGSensorData(&len, &h);
        EXPECT_EQ(len, c.gsensorBytes) << c.name;
        EXPECT_EQ(h.Length(), 0u) << c.name;  // zeroed when there is no header
        EXPECT_EQ(h.gainX, 0) << c.name;
        codec.FreeData(p);
        UserDataRecord* recs = nullptr;
        uint8_t* blob = nullptr;
        uint32_t recBytes = 0, blobLen = 0;
        EXPECT_EQ(codec.ReadUserData(&recs, &recBytes, &blob, &blobLen), 0) << c.name;
        EXPECT_EQ(recBytes / sizeof(UserDataRecord), c.userRecords) << c.name;
        if (c.userRecords == 1) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(blob), blobLen), "first");
        }
        codec.FreeData(recs);
        codec.FreeData(blob);
    }
}

// One reader opened on one movie after another gives each movie's own side
// data, also when it is opened again without a close between, and none
// once closed; a metadata box too large to be kept is read from the file
// at each read and gives the same bytes.
TEST_F(SideDataVariants, EachMovieOpenedGivesItsOwnSideData) {
    movfix::CameraBoxes five;
    five.gps.resize(5);
    movfix::CameraBoxes big;
    big.gps.resize(2);
    big.iq.resize(size_t(KETCodec::kMaxKeptMetadataBox) + 4096);
    for (size_t i = 0; i < big.iq.size(); ++i) big.iq[i] = uint8_t(i * 7 + i / 4096);
    const std::string typical = PathOf("h264_30_g15_sowt");
    const std::string fivePath = Variant("five_fixes", movfix::FreeKed1Box(five));
    const std::string bigPath = Variant("large_metadata", movfix::FreeKed1Box(big));
    auto gpsBytes = [](KETCodec& c) {
        uint32_t len = 99;
        uint8_t* p = c.ReadGPSData(&len);
        EXPECT_EQ(p != nullptr, len != 0);
        c.FreeData(p);
        return len;
    };
    auto gsensorBytes = [](KETCodec& c) {
        uint32_t len = 99;
        GSensorHeader h;
        uint8_t* p = c.ReadGSensorData(&len, &h);
        c.FreeData(p);
        return len;
    };
    KETCodec codec;
    ASSERT_EQ(codec.Open(platform::Utf8ToWide(typical).c_str(), 1), 0);
    EXPECT_EQ(gpsBytes(codec), 3u * 32u);
    EXPECT_EQ(gsensorBytes(codec), 30u * 8u);
    ASSERT_EQ(codec.Open(platform::Utf8ToWide(fivePath).c_str(), 1), 0);
    EXPECT_EQ(gpsBytes(codec), 5u * 32u);
    EXPECT_EQ(gsensorBytes(codec), 0u);
    codec.Close();
    EXPECT_EQ(gpsBytes(codec), 0u);
    ASSERT_EQ(codec.Open(platform::Utf8ToWide(bigPath).c_str(), 1), 0);
    for (int i = 0; i < 2; ++i) {
        uint32_t len = 0;
        uint8_t* p = codec.ReadIQData(&len, nullptr);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(len, big.iq.size());
        EXPECT_EQ(0, std::memcmp(p, big.iq.data(), len));
        codec.FreeData(p);
        EXPECT_EQ(gpsBytes(codec), 2u * 32u);
    }
    codec.Close();
    ASSERT_EQ(codec.Open(platform::Utf8ToWide(typical).c_str(), 1), 0);
    EXPECT_EQ(gpsBytes(codec), 3u * 32u);
    EXPECT_EQ(gsensorBytes(codec), 30u * 8u);
}

}  // namespace

// Reads without a record of their own (a still, a thumbnail) are given the
// reader's record again once nobody holds it; one still held keeps its
// bytes while the next is read into another.
TEST(MovReader, AStillHeldIsNeverReadOverAndOneReleasedIsUsedAgain) {
    Reader r(PathOf("h264_30_g15_sowt"));
    ASSERT_TRUE(r.ok);
    auto still = [&] {
        MediaVideoFrame* place = nullptr;
        return r.dec.ReadVideoFrame(&place, 0);
    };
    MediaVideoFrame* a = still();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->frameIndex, 0u);
    const std::vector<uint8_t> bytesA(a->data, a->data + a->dataLength);
    MediaVideoFrame* b = still();
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    EXPECT_EQ(b->frameIndex, 1u);
    EXPECT_EQ(std::vector<uint8_t>(a->data, a->data + a->dataLength), bytesA) << "the held still was read over";
    r.dec.ReleaseVideoFrame(a);
    r.dec.ReleaseVideoFrame(b);
    MediaVideoFrame* c = still();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c, b) << "the record nobody holds is used again";
    EXPECT_EQ(c->frameIndex, 2u);
    EXPECT_EQ(c->refCount.load(), 2) << "the reader's own reference and the caller's";
    EXPECT_EQ(c->flags & MEDIA_FRAME_KEY, 0u) << "no key flag left from an earlier frame";
    r.dec.ReleaseVideoFrame(c);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    g_env = new MovFixtures;
    ::testing::AddGlobalTestEnvironment(g_env);
    return RUN_ALL_TESTS();
}

