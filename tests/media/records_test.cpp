/*
 * Pins down the memory behaviour of media frames and packets and the byte layout of the file
 * header and side-data records. The frame and packet tests follow a buffer from allocation through
 * reference counting or growth to its release, and write to its full extent so that a memory
 * checker can notice a short one. The layout tests copy literal bytes over a record and read them
 * back through its accessors, or fill a header and compare it with the expected bytes. Byte order
 * differs between records, so each expected value also fixes the order of its field.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "sdk/AVICtx/media/MediaTypes.h"
#include "sdk/AVICtx/media/SideDataRecords.h"

namespace {

int g_released = 0;
// Stands in for the frame's release hook. It has to pass the frame on to FreeVideoFrame, because
// the hook is what frees the memory.
void CountingRelease(MediaVideoFrame* f) {
    ++g_released;
    FreeVideoFrame(f);
}

TEST(MediaFrame, ReleasedOnceIsFreedCountTwoSurvives) {
    MediaVideoFormat fmt{MEDIA_VCODEC_H264, 320, 240, 0};
    MediaVideoFrame* f = NewVideoFrame(fmt, 100);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->refCount.load(), 1);
    EXPECT_EQ(f->release, &FreeVideoFrame);
    EXPECT_EQ(f->dataLength, 100u);
    EXPECT_EQ(f->codecId, MEDIA_VCODEC_H264);
    EXPECT_EQ(f->flags, 0u);
    f->release = CountingRelease;
    // The counter is global and outlives a test, so it is cleared before use.
    g_released = 0;
    // The count goes 1, 2, 1, 0, and the hook may run only on the last step.
    AddFrameRef(f);
    ReleaseFrameRef(f);
    EXPECT_EQ(g_released, 0);
    EXPECT_EQ(f->refCount.load(), 1);
    ReleaseFrameRef(f);
    EXPECT_EQ(g_released, 1);
    ReleaseFrameRef(nullptr);
    FreeVideoFrame(nullptr);
}

TEST(MediaFrame, BufferIsWidthHeightThreeWhateverTheLength) {
    MediaVideoFormat fmt{MEDIA_VCODEC_MJPEG, 1280, 720, 0};
    MediaVideoFrame* f = NewVideoFrame(fmt, 5);
    ASSERT_NE(f, nullptr);
    // 1280 x 720 x 3 = 2764800; the requested length of 5 plays no part.
    EXPECT_EQ(f->dataCapacity, 2764800u);
    std::memset(f->data, 0xAB, f->dataCapacity);  // ASan checks the size
    ReleaseFrameRef(f);
}

TEST(MediaFrame, HugeOrWrappingSizesAreRefused) {
    // 65536 x 65536 x 3 wraps to 0 in 32 bits.
    MediaVideoFormat fmt{MEDIA_VCODEC_H264, 65536, 65536, 0};
    EXPECT_EQ(NewVideoFrame(fmt, 1), nullptr);
    // 4097 x 4096 x 3 = 50343936 fits easily in 32 bits, so this one must be refused for its size,
    // not for wrapping.
    MediaVideoFormat fmt2{MEDIA_VCODEC_H264, 4097, 4096, 0};
    EXPECT_EQ(NewVideoFrame(fmt2, 1), nullptr);
}

TEST(MediaPacket, OneAllocationWithPayloadBehindHeader) {
    MediaAudioFormat fmt{MEDIA_AFMT_S16_HOST_MONO, 8008};
    // 16016 bytes of payload plus 40 spare; the memset below writes to both.
    MediaAudioPacket* p = NewAudioPacket(fmt, 16016, 40);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->data, reinterpret_cast<uint8_t*>(p) + sizeof(MediaAudioPacket));
    EXPECT_EQ(p->length, 16016u);
    EXPECT_EQ(p->sampleRate, 8008u);
    EXPECT_EQ(p->userData, nullptr);
    EXPECT_EQ(p->pts, 0);
    std::memset(p->data, 1, 16016 + 40);
    // EnsureAudioPacket takes the pointer's address because growing may replace the packet. After
    // the second call p may dangle, so only place is used and freed.
    MediaAudioPacket* place = p;
    ASSERT_TRUE(EnsureAudioPacket(&place, fmt, 100));
    EXPECT_EQ(place, p);  // fits, kept
    ASSERT_TRUE(EnsureAudioPacket(&place, fmt, 40000));
    EXPECT_GE(place->capacity, 40000u);
    std::memset(place->data, 2, 40000);
    FreeMediaAudioPacket(place);
    FreeMediaAudioPacket(nullptr);
}

TEST(KEFileHeaderLayout, ExampleCardHeaderBytes) {
    // 1280x720, 30 fps, 2024-03-15 10:30:00, 128 MiB, 1800 frames.
    const uint8_t want[72] = {0x30, 0x35, 0x30, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x1E,
                              0x18, 0x03, 0x0F, 0x0A, 0x1E, 0x00, 0x80, 0x00, 0, 0, 0, 0, 0, 0,
                              0x08, 0x07, 0, 0};
    // Zeroed first, since the comparison covers the reserved bytes as well.
    KEFileHeader h{};
    std::memcpy(h.version, "0500", 4);
    h.resolution = KEResolutionCode(1280, 720);
    h.fps = 30;
    h.start = PackedDateTime{24, 3, 15, 10, 30, 0};
    h.sizeMiB = 128;
    h.frameCount = 1800;
    // The header stores its numbers low byte first: 1800 is 0x0708 and appears as 08 07. The year
    // is kept as an offset from 2000, so 2024 is 24 (0x18).
    EXPECT_EQ(std::memcmp(&h, want, 72), 0);
    EXPECT_FALSE(IsOldFileHeader(h));
    std::memcpy(h.version, "0400", 4);
    EXPECT_TRUE(IsOldFileHeader(h));
    std::memcpy(h.version, "0501", 4);
    EXPECT_FALSE(IsOldFileHeader(h));
}

TEST(KEFileHeaderLayout, ResolutionCodes) {
    // Several sizes share a code (720x240 and 720x480 both give 3), so a code cannot be turned
    // back into one size. Unlisted sizes give 0. The third argument separates 8 from 9 at
    // 1920x1080 but leaves 1280x720 at 1.
    struct Case { uint32_t w, h; bool v; uint8_t code; } cases[] = {
        {1280, 720, false, 1}, {640, 480, false, 2}, {720, 240, false, 3}, {720, 480, false, 3},
        {720, 288, false, 4}, {720, 576, false, 4}, {1280, 480, false, 5}, {1440, 240, false, 5},
        {640, 360, false, 6}, {640, 390, false, 6}, {1920, 1080, false, 8}, {1920, 1080, true, 9},
        {1440, 480, false, 0}, {320, 240, false, 0}, {1280, 720, true, 1}, {0, 0, false, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(KEResolutionCode(c.w, c.h, c.v), c.code) << c.w << "x" << c.h;
}

TEST(SideData, GpsRecordExample) {
    const uint8_t b[32] = {0x00, 0x01, 0x41, 0x08, 0xB9, 0x13, 0x88, 0x04, 0x53, 0x2C, 0x88, 0x04, 0xD2, 0x04, 0x45, 0x00,
                           0x0A, 0x05, 0x01, 0x00, 0x5A, 0x00, 0x00, 0x18, 0x03, 0x0F, 0x0A, 0x1E, 0x00, 0x00, 0x00, 0x00};
    GpsRecord r;
    // The latitude starts at odd offset 3, so the record must have no padding. Its numbers are
    // stored high byte first: 08 B9 is 2233.
    std::memcpy(&r, b, 32);
    EXPECT_EQ(r.FrameNumber(), 1);
    EXPECT_EQ(r.status, 'A');
    // Degrees times 100 plus minutes: 2233 with fraction 5000 in 4 digits is 22 degrees 33.5000
    // minutes.
    EXPECT_EQ(r.LatInt(), 2233);
    EXPECT_EQ(r.LatFrac(), 5000);
    EXPECT_EQ(r.latDigits, 4);
    EXPECT_EQ(r.latHemi, 'S');
    EXPECT_EQ(r.LonInt(), 11400);
    EXPECT_EQ(r.LonFrac(), 1234);
    EXPECT_EQ(r.lonDigits, 4);
    EXPECT_EQ(r.lonHemi, 'E');
    EXPECT_EQ(r.SpeedInt(), 10);
    EXPECT_EQ(r.speedFrac, 5);
    EXPECT_EQ(r.speedDigits, 1);
    EXPECT_EQ(r.Course(), 90);
    EXPECT_EQ(r.time.year, 24);
    EXPECT_EQ(r.time.minute, 30);
    // bytes 3 and 4 = 09 1F -> 2335 (23 degrees 35 minutes)
    uint8_t c[32] = {};
    c[3] = 0x09;
    c[4] = 0x1F;
    std::memcpy(&r, c, 32);
    EXPECT_EQ(r.LatInt(), 2335);
}

TEST(SideData, GSensorSampleAndHeader) {
    const uint8_t s[8] = {0x00, 0x0F, 0xFF, 0x38, 0x00, 0x64, 0x02, 0x00};
    GSensorSample g;
    std::memcpy(&g, s, 8);
    EXPECT_EQ(g.FrameNumber(), 15);
    // FF 38 is 65336 unsigned; read as signed 16 bits it is 65336 - 65536 = -200.
    EXPECT_EQ(g.X(), -200);
    EXPECT_EQ(g.Y(), 100);
    EXPECT_EQ(g.Z(), 512);
    const uint8_t h[7] = {0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0x0A};
    GSensorHeader gh;
    std::memcpy(&gh, h, 7);
    // Unlike the samples, the header's length is low byte first: 40 01 00 00 is 0x140 = 320, room
    // for 40 samples of 8 bytes.
    EXPECT_EQ(gh.Length(), 320u);
    EXPECT_EQ(gh.Length() / sizeof(GSensorSample), 40u);
    EXPECT_EQ(gh.gainZ, 10);
}

TEST(SideData, IQRecordFields) {
    uint8_t b[24] = {0x00, 0x05, 0xFF, 0xFE, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
                     0x00, 0x10, 0x00, 0x20, 0x00, 0x30, 7, 8, 0, 0};
    IQRecord r;
    // Two 32-bit values start at offsets 6 and 10, not multiples of 4, so padding would shift
    // every field from RealRawY on.
    std::memcpy(&r, b, 24);
    EXPECT_EQ(r.VideoIdx(), 5);
    EXPECT_EQ(r.EvRank(), -2);
    EXPECT_EQ(r.GlobeGain(), 256);
    EXPECT_EQ(r.RealRawY(), 65536u);
    EXPECT_EQ(r.NightVisionRealRawY(), 2u);
    EXPECT_EQ(r.GR(), 16);
    EXPECT_EQ(r.GG(), 32);
    EXPECT_EQ(r.GB(), 48);
    EXPECT_EQ(r.reserve1, 7);
    EXPECT_EQ(r.reserve2, 8);
}

}  // namespace
