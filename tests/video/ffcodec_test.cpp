// The codec holder: H.264 and MJPEG decoding frame for frame equal to
// ffmpeg's own (framemd5), the first picture out of the first packet, the
// MJPEG encoder, cropping, and the codec-id mapping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/AVICtx/codec/FFCodec.h"
#include "fixtures/mov_builder.h"
#include "video/av_test_util.h"

namespace {

using vtest::FrameMd5;
using vtest::Packet;
using vtest::PictureMd5;
using vtest::ReadPackets;

// Gives every test its own temporary directory, removed with its contents afterwards. A fatal
// failure in SetUp makes gtest skip the test body, so tests can build paths from dir without
// checking it.
class Codec : public ::testing::Test {
protected:
    void SetUp() override {
        dir = movfix::MakeTempDir("ffcodec");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { movfix::RemoveTree(dir); }
    std::string dir;
};

// Feeds each file's packets one by one and compares the MD5 of every returned picture with
// ffmpeg's for the same index. Nothing is flushed at the end, so a decoder that holds pictures
// back fails at its first packet.
TEST_F(Codec, DecodesFrameForFrameLikeFfmpeg) {
    struct Case {
        const char* name;
        movfix::Video video;
        int32_t id;
        int w, h;
    } cases[] = {
        {"h264", movfix::Video::H264, KE_CODEC_H264, 320, 240},
        {"mjpeg", movfix::Video::MJPEG, KE_CODEC_MJPEG, 320, 240},
        {"h264 720x240", movfix::Video::H264, KE_CODEC_H264, 720, 240},
    };
    for (const Case& c : cases) {
        movfix::MovSpec spec;
        spec.seconds = 1.0;
        spec.video = c.video;
        spec.audio = movfix::Audio::None;
        spec.width = c.w;
        spec.height = c.h;
        spec.gop = 10;
        // Width plus name keeps the files apart, for example 320h264.mov and 720h264 720x240.mov.
        std::string path = dir + "/" + std::to_string(c.w) + c.name + ".mov";
        std::string err;
        ASSERT_TRUE(movfix::MakeMov(path, spec, &err)) << err;
        std::vector<Packet> packets;
        std::vector<uint8_t> extra;
        ASSERT_TRUE(ReadPackets(path, &packets, &extra)) << c.name;
        std::vector<std::string> ref = FrameMd5(path);
        // One reference hash per packet is what lets index i stand for both below.
        ASSERT_EQ(ref.size(), packets.size()) << c.name;
        ASSERT_GE(packets.size(), 25u);

        FFCodec codec;
        AVCodecContext* ctx = codec.InitDecoder(c.id);
        ASSERT_NE(ctx, nullptr);
        if (!extra.empty()) {
            // The codec context frees extradata itself, so it must come from the av_malloc family.
            // The zeroed padding is there because FFmpeg's bitstream readers may read past the
            // end. It has to be set before OpenDecoder, as the decoder parses it on opening.
            ctx->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            memcpy(ctx->extradata, extra.data(), extra.size());
            ctx->extradata_size = static_cast<int>(extra.size());
        }
        ASSERT_EQ(codec.OpenDecoder(), 0);
        for (size_t i = 0; i < packets.size(); ++i) {
            AVPacket* pkt = codec.GetPacket();
            pkt->data = packets[i].data.data();  // no padding behind it
            pkt->size = static_cast<int>(packets[i].data.size());
            AVFrame* f = codec.DecodeVideo(pkt);
            ASSERT_NE(f, nullptr) << c.name << " packet " << i << " gave no picture";
            EXPECT_EQ(f->width, c.w);
            EXPECT_EQ(PictureMd5(f), ref[i]) << c.name << " frame " << i;
        }
    }
}

TEST_F(Codec, EncodesMjpegThatFfmpegDecodes) {
    FFCodec codec;
    AVCodecContext* ctx = codec.InitEncoder(KE_CODEC_MJPEG);
    ASSERT_NE(ctx, nullptr);
    ctx->width = 64;
    ctx->height = 48;
    ctx->pix_fmt = AV_PIX_FMT_YUVJ422P;
    ctx->time_base = AVRational{33333, 1000000};
    ASSERT_EQ(codec.OpenEncoder(), 0);
    AVFrame* in = codec.GetEncoderFrame();
    ASSERT_NE(in, nullptr);
    // av_frame_get_buffer sizes the planes from width, height and format, so these three come
    // first.
    in->width = 64;
    in->height = 48;
    in->format = AV_PIX_FMT_YUVJ422P;
    ASSERT_GE(av_frame_get_buffer(in, 0), 0);
    for (int y = 0; y < 48; ++y) {
        // A ramp from 0 to 252, which fits a byte. Rows are stepped by linesize because it can
        // exceed the width.
        for (int x = 0; x < 64; ++x) in->data[0][y * in->linesize[0] + x] = static_cast<uint8_t>(x * 4);
        // 4:2:2 chroma has half the width but all 48 rows; 128 is neutral, so the picture is grey.
        for (int x = 0; x < 32; ++x) {
            in->data[1][y * in->linesize[1] + x] = 128;
            in->data[2][y * in->linesize[2] + x] = 128;
        }
    }
    std::vector<uint8_t> out(64 * 48 * 3);
    int n = codec.EncodeVideo(in, out.data(), static_cast<int>(out.size()));
    ASSERT_GT(n, 100);
    // FF D8 is the JPEG start-of-image marker.
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xD8);
    // Cuts the buffer to the bytes written, so the file holds no unused tail.
    out.resize(static_cast<size_t>(n));
    std::string path = dir + "/enc.jpg";
    ASSERT_TRUE(movfix::WriteFile(path, out));
    std::string probe;
    ASSERT_EQ(vtest::RunAll({"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", path}, &probe),
              0);
    EXPECT_EQ(probe, "64,48\n");

    // Output that does not fit must come back as an error, not as a shortened picture.
    std::vector<uint8_t> tiny(16);
    EXPECT_EQ(codec.EncodeVideo(in, tiny.data(), 16), AVERROR(ENOSPC));
}

TEST_F(Codec, CropPointsIntoTheSource) {
    FFCodec codec;
    ASSERT_NE(codec.InitDecoder(KE_CODEC_MJPEG), nullptr);
    AVFrame* src = av_frame_alloc();
    src->width = 32;
    src->height = 16;
    src->format = AV_PIX_FMT_YUV420P;
    ASSERT_GE(av_frame_get_buffer(src, 0), 0);
    // Luma wraps past 255 from row 8 on, but the sample checked, row 2 column 4, is 68.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) src->data[0][y * src->linesize[0] + x] = static_cast<uint8_t>(y * 32 + x);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) src->data[1][y * src->linesize[1] + x] = static_cast<uint8_t>(y * 16 + x);
    // Nothing has been decoded here, so the context gets its pixel format by hand.
    codec.DecoderContext()->pix_fmt = AV_PIX_FMT_YUV420P;
    // The arguments are top, then left: 16 - 2 leaves 14 rows and 32 - 4 leaves 28 columns.
    AVFrame* c = codec.CropPicture(src, 2, 4);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->width, 28);
    EXPECT_EQ(c->height, 14);
    EXPECT_EQ(c->data[0][0], 2 * 32 + 4);
    // 4:2:0 chroma halves both offsets, giving row 1, column 2, value 18.
    EXPECT_EQ(c->data[1][0], 1 * 16 + 2);
    EXPECT_EQ(codec.CropPicture(src, 1, 4), nullptr);  // half a chroma row
    // A left offset equal to the width would leave no columns.
    EXPECT_EQ(codec.CropPicture(src, 0, 32), nullptr);
    EXPECT_EQ(codec.CropPicture(src, -1, 0), nullptr);
    av_frame_free(&src);
}

// 27 and 7 are libavcodec's own numbers for H264 and MJPEG, so passing ids straight through would
// fail here.
TEST(CodecIds, ByNameNotNumber) {
    EXPECT_EQ(KECodecToAVCodecID(28), AV_CODEC_ID_H264);
    EXPECT_EQ(KECodecToAVCodecID(8), AV_CODEC_ID_MJPEG);
    EXPECT_EQ(KECodecToAVCodecID(27), AV_CODEC_ID_NONE);
    EXPECT_EQ(KECodecToAVCodecID(7), AV_CODEC_ID_NONE);
    FFCodec c;
    // After an unknown id, the later calls must report failure through their return values.
    EXPECT_EQ(c.InitDecoder(99), nullptr);
    EXPECT_EQ(c.OpenDecoder(), -1);
    EXPECT_EQ(c.OpenEncoder(), -1);
    AVPacket* p = c.GetPacket();
    EXPECT_EQ(c.DecodeVideo(p), nullptr);
}

TEST(CodecLog, LevelNames) {
    EXPECT_STREQ(FFCodecLogLevelName(AV_LOG_PANIC), "AV_LOG_PANIC");
    EXPECT_STREQ(FFCodecLogLevelName(AV_LOG_WARNING), "AV_LOG_WARNING");
    EXPECT_STREQ(FFCodecLogLevelName(AV_LOG_DEBUG), "AV_LOG_DEBUG");
    // TRACE lies beyond DEBUG and gets the fallback name.
    EXPECT_STREQ(FFCodecLogLevelName(AV_LOG_TRACE), "AV_LOG_UNKNOWN");
}

}  // namespace
