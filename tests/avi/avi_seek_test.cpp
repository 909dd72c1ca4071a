// The seek of the AVI reader as one table: camera-order (video first) and
// ffmpeg-order (audio first) files and files without sound, Motion JPEG and
// H.264 with IDR pictures at several distances. Every seek lands on a key
// frame (as ffprobe decodes them) at or before its target, and the next
// sound is dated by its true time, so picture and sound stay in step.
#include <gtest/gtest.h>

#include <cstdlib>

#include "avi/avi_test_util.h"

using namespace avitest;
using avifix::Audio;
using avifix::Order;
using avifix::Video;

namespace {

// ---- the seek table ----------------------------------------------------------

struct SeekCase {
    const char* name;
    Video video;
    Audio audio;
    Order order;
    int gop;
    int seconds;
    uint32_t target;
    int32_t landing;  // -1: refused
};

const SeekCase kSeeks[] = {
    // MJPEG, every picture a key frame: with sound the target's second.
    {"mjpeg_video_first_45", Video::MJPEG, Audio::PCM, Order::VideoFirst, 15, 3, 45, 30},
    {"mjpeg_audio_first_45", Video::MJPEG, Audio::PCM, Order::AudioFirst, 15, 3, 45, 30},
    {"mjpeg_video_first_30", Video::MJPEG, Audio::PCM, Order::VideoFirst, 15, 3, 30, 30},
    {"mjpeg_video_first_0", Video::MJPEG, Audio::PCM, Order::VideoFirst, 15, 3, 0, 0},
    {"mjpeg_video_first_last", Video::MJPEG, Audio::PCM, Order::VideoFirst, 15, 3, 89, 60},
    {"mjpeg_video_first_end", Video::MJPEG, Audio::PCM, Order::VideoFirst, 15, 3, 90, -1},
    // Without sound: the target itself, never beyond it.
    {"mjpeg_silent_45", Video::MJPEG, Audio::None, Order::VideoFirst, 15, 3, 45, 45},
    {"mjpeg_silent_last", Video::MJPEG, Audio::None, Order::VideoFirst, 15, 3, 89, 89},
    // H.264: back to the IDR picture at or before the second's first frame.
    {"h264_gop24_video_first_45", Video::H264, Audio::PCM, Order::VideoFirst, 24, 3, 45, 24},
    {"h264_gop24_audio_first_45", Video::H264, Audio::PCM, Order::AudioFirst, 24, 3, 45, 24},
    {"h264_gop15_video_first_50", Video::H264, Audio::IMA, Order::VideoFirst, 15, 3, 50, 30},
    {"h264_gop60_video_first_45", Video::H264, Audio::PCM, Order::VideoFirst, 60, 3, 45, 0},
    {"h264_gop60_video_first_75", Video::H264, Audio::PCM, Order::VideoFirst, 60, 3, 75, 60},
    {"h264_silent_gop15_50", Video::H264, Audio::None, Order::VideoFirst, 15, 3, 50, 45},
};

class AviSeek : public ::testing::TestWithParam<SeekCase> {
public:
    static void SetUpTestSuite() { s_dir = movfix::MakeTempDir("aviseek"); }
    static void TearDownTestSuite() { movfix::RemoveTree(s_dir); }

protected:
    static std::string s_dir;
};
std::string AviSeek::s_dir;

TEST_P(AviSeek, LandsOnTheKeyFrameWithSoundInStep) {
    const SeekCase& c = GetParam();
    avifix::StreamSpec s;
    s.video = c.video;
    s.audio = c.audio;
    s.seconds = c.seconds;
    s.gop = c.gop;
    const avifix::Streams* made = CachedStreams(s);
    ASSERT_NE(made, nullptr);
    const avifix::Streams& st = *made;
    avifix::Layout l;
    l.order = c.order;
    const std::string path = s_dir + "/" + c.name + ".avi";
    ASSERT_TRUE(movfix::WriteFile(path, avifix::LayOut(st, 320, 240, 30, c.video, l)));
    // ffprobe decodes the key frames independently of our key-frame test.
    std::vector<bool> keys = ProbeKeyFrames(path);

    DiskFileIO io;
    AVIDec dec(&io);
    ASSERT_EQ(dec.Open(U16(path).c_str(), 1), 0);
    // Read a little first: the seek must not depend on where reading stood.
    MediaVideoFrame* f = nullptr;
    for (int i = 0; i < 7; ++i) dec.ReadNextVideoFrame(&f);
    MediaAudioPacket* p = nullptr;
    dec.ReadAudio(&p);

    const int32_t got = dec.SeekVideo(c.target);
    EXPECT_EQ(got, c.landing);
    if (c.landing < 0) {
        if (f) ReleaseFrameRef(f);
        FreeMediaAudioPacket(p);
        return;
    }
    ASSERT_LT(size_t(got), keys.size());
    EXPECT_TRUE(keys[size_t(got)]) << "landing frame is no key frame";
    EXPECT_LE(uint32_t(got), c.target);
    EXPECT_EQ(dec.GetCurrentFrame(), uint32_t(got));
    EXPECT_EQ(dec.DummyFrames(), 0u);

    MediaVideoFrame* v = dec.ReadNextVideoFrame(&f);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->frameIndex, uint32_t(got));
    EXPECT_EQ(v->flags, MEDIA_FRAME_KEY);
    EXPECT_EQ(Bytes(v->data, v->data + v->dataLength).size(), (st.frames[size_t(got)].size() + 3) & ~size_t(3));
    const int64_t videoNs = v->pts;
    EXPECT_EQ(videoNs, int64_t(got) * dec.GetFrameDuration());

    MediaAudioPacket* a = dec.ReadAudio(&p);
    if (c.audio == Audio::None) {
        EXPECT_EQ(a, nullptr);
    } else {
        ASSERT_NE(a, nullptr);
        // The next sound is the first whole second at or after the picture,
        // dated at that second: both are dated by their true times.
        const size_t second = (size_t(got) + 29) / 30;
        ASSERT_LT(second, st.seconds.size());
        EXPECT_EQ(a->pts, int64_t(second) * 1000000000ll);
        EXPECT_EQ(Bytes(a->data, a->data + a->length), st.seconds[second]);
        EXPECT_GE(a->pts - videoNs, 0);
        EXPECT_LT(a->pts - videoNs, 1000000000ll);
        // The picture dated like the sound shows the same moment (within a
        // frame): frame second x 30 is dated at the sound's time.
        MediaVideoFrame* w = nullptr;
        while ((w = dec.ReadNextVideoFrame(&f)) && w->frameIndex < second * 30) {
        }
        if (w) EXPECT_LE(std::llabs(w->pts - a->pts), dec.GetFrameDuration());
    }
    if (f) ReleaseFrameRef(f);
    FreeMediaAudioPacket(p);
}

INSTANTIATE_TEST_SUITE_P(Table, AviSeek, ::testing::ValuesIn(kSeeks),
                         [](const ::testing::TestParamInfo<SeekCase>& i) { return std::string(i.param.name); });

}  // namespace
