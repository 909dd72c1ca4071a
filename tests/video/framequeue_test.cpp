// Frame queues: their data buffers, given by Start, and the player's
// staging copy into them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/VideoCtx/FrameQueue.h"

namespace {

_frame_t Frame(int32_t ftype, uint8_t* data = reinterpret_cast<uint8_t*>(0x1000), int32_t fsize = 10) {
    _frame_t f;
    f.data = data;
    f.fsize = fsize;
    f.ftype = ftype;
    return f;
}

TEST(FrameQueue, StartGivesTheBufferBaseAndClearsTheRecord) {
    CVBuffer2 v;
    ASSERT_TRUE(v.Init(kVideoQueueBytes, kQueueChunkSize, true));
    EXPECT_EQ(v.GetBufferSize(), kVideoQueueBytes);
    EXPECT_EQ(v.GetChunkSize(), kQueueChunkSize);
    EXPECT_TRUE(v.IsSync());
    _frame_t out = Frame(28);
    out.time = 99;
    out.reserved = 7;
    ASSERT_TRUE(v.Start(&out));
    EXPECT_EQ(out.data, v.GetBuffer());
    EXPECT_EQ(out.fsize, 0);
    EXPECT_EQ(out.ftype, 0);
    EXPECT_EQ(out.reserved, 0);
    EXPECT_EQ(out.time, 0);
}

TEST(FrameQueue, StageCopyNeverRunsPastTheBuffer) {
    CVBuffer2 v;
    constexpr int32_t kSize = 1000;
    ASSERT_TRUE(v.Init(kSize, 256, false));
    uint8_t* base = v.GetBuffer();
    uint8_t* cursor = base;
    std::vector<uint8_t> chunk(600, 0xAB);

    // 600 bytes fit at the start; the cursor passes the wrap mark of 400 and
    // goes back to the base.
    EXPECT_EQ(v.StageCopy(&cursor, chunk.data(), 600, 400), base);
    EXPECT_EQ(cursor, base);

    // Cursor at 300, a 600-byte chunk fits (300 + 600 <= 1000).
    cursor = base + 300;
    EXPECT_EQ(v.StageCopy(&cursor, chunk.data(), 600, 950), base + 300);
    EXPECT_EQ(cursor, base + 900);

    // At 900 the next 600 bytes would run past the end: they go to the base.
    EXPECT_EQ(v.StageCopy(&cursor, chunk.data(), 600, 950), base);
    EXPECT_EQ(cursor, base + 600);

    // Larger than the whole buffer: refused, cursor unchanged.
    std::vector<uint8_t> huge(kSize + 1, 1);
    EXPECT_EQ(v.StageCopy(&cursor, huge.data(), kSize + 1, 950), nullptr);
    EXPECT_EQ(cursor, base + 600);

    // A cursor outside the buffer starts again at the base.
    uint8_t elsewhere[4];
    cursor = elsewhere;
    EXPECT_EQ(v.StageCopy(&cursor, chunk.data(), 10, 950), base);
    EXPECT_EQ(std::memcmp(base, chunk.data(), 10), 0);
}

TEST(FrameQueue, InitWithoutMemoryFails) {
    CVBuffer2 v;
    EXPECT_FALSE(v.Init(0, 256, false));
    _frame_t out;
    EXPECT_FALSE(v.Start(&out));
}

}  // namespace
