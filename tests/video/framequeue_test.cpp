// Frame queues: activation, the video and audio put/get rules, the audio
// repeat at high speed codes, and the player's staging copy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "sdk/VideoCtx/FrameQueue.h"

namespace {

// Drives the video and audio frame queues through their public calls and checks return values,
// counts and the records handed back. The path is Init for the memory, Start to activate, then Put
// and Get until Flush deactivates the queue. The test frames mostly carry a made-up address, which
// works as long as a queue passes the pointer on without reading the bytes behind it. The waiting
// tests run Put on a second thread and watch the count from the main one. The published audio
// count is shared by all queues in the process, so the order in which queues are built and read
// matters there.
_frame_t Frame(int32_t ftype, uint8_t* data = reinterpret_cast<uint8_t*>(0x1000), int32_t fsize = 10) {
    _frame_t f;
    f.data = data;
    f.fsize = fsize;
    f.ftype = ftype;
    return f;
}

// Init alone does not open a queue: Put returns false and the count stays 0 until Start has run.
// Flush closes it again, so a caller must call Start before it can put more frames.
TEST(FrameQueue, PutBeforeStartOrAfterFlushIsRefused) {
    CVBuffer2 v;
    CABuffer2 a;
    ASSERT_TRUE(v.Init(kVideoQueueBytes, kQueueChunkSize, true));
    ASSERT_TRUE(a.Init(kAudioQueueBytes, kQueueChunkSize, false));
    _frame_t f = Frame(16);
    EXPECT_FALSE(v.Put(&f));
    _frame_t g = Frame(ft_imaadpcm);
    EXPECT_FALSE(a.Put(&g));
    EXPECT_EQ(v.GetCount(), 0);
    EXPECT_EQ(a.GetCount(), 0);

    _frame_t out;
    ASSERT_TRUE(a.Start(&out));
    EXPECT_TRUE(a.Put(&g));
    EXPECT_EQ(a.GetCount(), 1);
    a.Flush();
    EXPECT_EQ(a.GetCount(), 0);
    EXPECT_FALSE(a.Put(&g));
    EXPECT_EQ(a.GetCount(), 0);
}

TEST(FrameQueue, StartGivesTheBufferBaseAndClearsTheRecord) {
    CVBuffer2 v;
    ASSERT_TRUE(v.Init(kVideoQueueBytes, kQueueChunkSize, true));
    EXPECT_EQ(v.GetBufferSize(), kVideoQueueBytes);
    EXPECT_EQ(v.GetChunkSize(), kQueueChunkSize);
    EXPECT_TRUE(v.IsSync());
    // The record begins with non-zero fields so that the checks below can tell a cleared field
    // from one that Start left alone.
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

TEST(FrameQueue, VideoQueueKeepsOnlyTypes16And32) {
    CVBuffer2 v;
    ASSERT_TRUE(v.Init(1024, 256, false));
    _frame_t out;
    ASSERT_TRUE(v.Start(&out));
    struct Case {
        int32_t ftype;
        // The counts are running totals over one queue, so a dropped type repeats the number
        // before it: 16 gives 1, 32 gives 2, and the audio frame leaves 2. Put returns true for
        // the dropped types too, so true does not mean that the frame was queued.
        int32_t countAfter;
    } cases[] = {{FT_H264, 0}, {FT_MJPEG, 0}, {16, 1}, {32, 2}, {ft_imaadpcm, 2}};
    for (const Case& c : cases) {
        _frame_t f = Frame(c.ftype);
        EXPECT_TRUE(v.Put(&f)) << c.ftype;
        EXPECT_EQ(v.GetCount(), c.countAfter) << c.ftype;
    }
}

TEST(FrameQueue, VideoQueueBeyondItsMaximumEmpties) {
    CVBuffer2 v;
    ASSERT_TRUE(v.Init(1024, 256, false));
    v.SetMaxFrames(3);
    _frame_t out;
    ASSERT_TRUE(v.Start(&out));
    for (int i = 0; i < 3; ++i) {
        _frame_t f = Frame(16);
        ASSERT_TRUE(v.Put(&f));
    }
    EXPECT_EQ(v.GetCount(), 3);
    // The fourth frame goes over the limit of 3. The three waiting frames are dropped and the new
    // one is not kept either, yet Put still reports success.
    _frame_t f = Frame(16);
    EXPECT_TRUE(v.Put(&f));
    EXPECT_EQ(v.GetCount(), 0);
}

TEST(FrameQueue, GetOnEmptyQueueGivesNullData) {
    CVBuffer2 v;
    CABuffer2 a;
    ASSERT_TRUE(v.Init(1024, 256, false));
    ASSERT_TRUE(a.Init(1024, 256, false));
    // Neither queue has been started here. Get must still overwrite the old fields, so a caller
    // that ignores the false result finds a null pointer and not the previous frame.
    _frame_t out = Frame(16);
    EXPECT_FALSE(v.Get(&out));
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(out.ftype, 0);
    out = Frame(ft_imaadpcm);
    EXPECT_FALSE(a.Get(&out));
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(out.fsize, 0);
    EXPECT_EQ(out.ftype, 0);
}

TEST(FrameQueue, VideoGetReturnsFramesInOrder) {
    CVBuffer2 v;
    ASSERT_TRUE(v.Init(1024, 256, false));
    _frame_t out;
    ASSERT_TRUE(v.Start(&out));
    // The array is never filled because its addresses are what counts: Get must return the very
    // pointer that was put, and frame_no shows the order.
    uint8_t bytes[3];
    for (int i = 0; i < 3; ++i) {
        _frame_t f = Frame(16, &bytes[i]);
        f.frame_no = i;
        ASSERT_TRUE(v.Put(&f));
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(v.Get(&out));
        EXPECT_EQ(out.frame_no, i);
        EXPECT_EQ(out.data, &bytes[i]);
    }
    EXPECT_FALSE(v.Get(&out));
}

TEST(FrameQueue, AudioPutClearsTheCallersSizeAnd121stFrameEmpties) {
    CABuffer2 a;
    ASSERT_TRUE(a.Init(kAudioQueueBytes, kQueueChunkSize, false));
    _frame_t out;
    ASSERT_TRUE(a.Start(&out));
    for (int i = 0; i < 120; ++i) {
        _frame_t f = Frame(ft_imaadpcm);
        ASSERT_TRUE(a.Put(&f));
        EXPECT_EQ(f.fsize, 0);
    }
    EXPECT_EQ(a.GetCount(), 120);
    // This put finds 120 frames waiting and empties the queue. The size left at 10 is how the
    // caller can see that this frame was not taken, since a queued audio frame has its size set to
    // 0. The same frame can then be put again and becomes the first of a new run.
    _frame_t f = Frame(ft_imaadpcm);
    EXPECT_TRUE(a.Put(&f));
    EXPECT_EQ(a.GetCount(), 0);
    EXPECT_EQ(f.fsize, 10);  // not queued
    EXPECT_TRUE(a.Put(&f));
    EXPECT_EQ(a.GetCount(), 1);
}

TEST(FrameQueue, AudioRepeatBySpeedCode) {
    struct Case {
        int32_t speed;
        // Codes 4 and 5 hand a frame out once; from 6 to 8 the number is the code less 4, so code
        // 7 gives the first frame three times before the second appears.
        int handedOut;
    } cases[] = {{4, 1}, {5, 1}, {6, 2}, {7, 3}, {8, 4}};
    for (const Case& c : cases) {
        CABuffer2 a;
        ASSERT_TRUE(a.Init(1024, 256, false));
        _frame_t out;
        ASSERT_TRUE(a.Start(&out));
        uint8_t b1 = 0, b2 = 0;
        _frame_t f1 = Frame(ft_imaadpcm, &b1);
        _frame_t f2 = Frame(ft_imaadpcm, &b2);
        ASSERT_TRUE(a.Put(&f1));
        ASSERT_TRUE(a.Put(&f2));
        int firstCount = 0;
        for (int i = 0; i < 20; ++i) {
            _frame_t o;
            // The speed code is an input of Get, carried in the same record that receives the
            // frame, so it has to be set before the call.
            o.speed_code = c.speed;
            ASSERT_TRUE(a.Get(&o));
            if (o.data != &b1) break;
            ++firstCount;
        }
        EXPECT_EQ(firstCount, c.handedOut) << "speed " << c.speed;
        a.Flush();
        // Drain the process-wide repeat state for the next case.
        _frame_t o;
        ASSERT_TRUE(a.Start(&o));
        ASSERT_TRUE(a.Put(&f2));
        for (int i = 0; i < 10 && a.GetCount() > 0; ++i) {
            o.speed_code = 0;
            a.Get(&o);
        }
    }
}

TEST(FrameQueue, StartEmptiesResumeKeeps) {
    CABuffer2 a;
    ASSERT_TRUE(a.Init(1024, 256, false));
    _frame_t out;
    ASSERT_TRUE(a.Start(&out));
    _frame_t f = Frame(ft_imaadpcm);
    ASSERT_TRUE(a.Put(&f));
    // The first Put set the size to 0, so it is restored before the same record is queued a second
    // time.
    f.fsize = 10;
    ASSERT_TRUE(a.Put(&f));
    ASSERT_TRUE(a.Resume(&out));
    EXPECT_EQ(a.GetCount(), 2);
    ASSERT_TRUE(a.Start(&out));
    EXPECT_EQ(a.GetCount(), 0);
}

TEST(FrameQueue, ClearAndSignalEmpties) {
    CVBuffer2 v;
    ASSERT_TRUE(v.Init(1024, 256, false));
    _frame_t out;
    ASSERT_TRUE(v.Start(&out));
    _frame_t f = Frame(32);
    ASSERT_TRUE(v.Put(&f));
    v.ClearAndSignal();
    EXPECT_EQ(v.GetCount(), 0);
}

// A producer blocked in Put, run on its own thread; done turns true once
// Put has returned.
struct BlockedPut {
    std::atomic<bool> done{false};
    std::thread t;
    BlockedPut(CBuffer2& q, _frame_t f) {
        t = std::thread([this, &q, f]() mutable {
            q.Put(&f);
            done = true;
        });
    }
    ~BlockedPut() {
        if (t.joinable()) t.join();
    }
};

// Returns as soon as the condition holds and gives up after 60 seconds, so a producer that never
// wakes fails a check and does not spin here forever.
bool PollUntil(const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// Initialises and starts q, then puts n frames of ftype into it; false
// when a step fails.
bool StartWith(CBuffer2& q, int32_t size, bool sync, int32_t ftype, int n) {
    _frame_t out;
    if (!q.Init(size, kQueueChunkSize, sync) || !q.Start(&out)) return false;
    for (int i = 0; i < n; ++i) {
        _frame_t f = Frame(ftype);
        if (!q.Put(&f)) return false;
    }
    return true;
}

TEST(FrameQueue, AudioPutWaitsAtFifteenUntilGetLeavesTen) {
    CABuffer2 a;
    ASSERT_TRUE(StartWith(a, kAudioQueueBytes, true, ft_imaadpcm, 14));  // below 15: no wait
    BlockedPut p(a, Frame(ft_imaadpcm));
    // Put adds its frame before it waits: the count reaches 15 while the call is still blocked.
    ASSERT_TRUE(PollUntil([&] { return a.GetCount() == 15; }));
    // Gets leaving 14 .. 11 frames do not wake the producer.
    for (int left = 14; left >= 11; --left) {
        _frame_t o;
        ASSERT_TRUE(a.Get(&o));
        EXPECT_EQ(a.GetCount(), left);
        EXPECT_EQ(CBuffer2::PublishedAudioCount(), left);
        EXPECT_FALSE(p.done);
    }
    _frame_t o;
    ASSERT_TRUE(a.Get(&o));  // 10 left: wakes it
    EXPECT_TRUE(PollUntil([&] { return p.done.load(); }));
    if (!p.done) a.Flush();
}

// The video queue's producer waits only while the audio count its last Get
// published is above 15 and the list holds more than 30 x (that count + 2).
TEST(FrameQueue, VideoPutWaitsOnThePublishedAudioCount) {
    struct Case {
        int audioPublished;
        int videoFrames;  // put without a wait
        bool waits;       // at the next one
    } cases[] = {{15, 1000, false}, {19, 630, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.audioPublished);
        CABuffer2 a;
        CVBuffer2 v;  // constructed first: construction zeroes the count
        // One frame more than wanted is queued because the count is published by Get: 20 frames
        // less one gives 19.
        ASSERT_TRUE(StartWith(a, kAudioQueueBytes, false, ft_imaadpcm, c.audioPublished + 1));
        _frame_t o;
        ASSERT_TRUE(a.Get(&o));
        ASSERT_EQ(CBuffer2::PublishedAudioCount(), c.audioPublished);
        ASSERT_TRUE(StartWith(v, 1024, true, 16, c.videoFrames));
        EXPECT_EQ(CBuffer2::PublishedAudioCount(), c.audioPublished);  // Init leaves it
        if (!c.waits) {
            EXPECT_EQ(v.GetCount(), c.videoFrames);
            continue;
        }
        BlockedPut p(v, Frame(32));
        ASSERT_TRUE(PollUntil([&] { return v.GetCount() == c.videoFrames + 1; }));
        // A video Get wakes the producer only once the audio count is below 5.
        ASSERT_TRUE(v.Get(&o));
        EXPECT_FALSE(p.done);
        while (a.GetCount() > 4) ASSERT_TRUE(a.Get(&o));
        ASSERT_EQ(CBuffer2::PublishedAudioCount(), 4);
        EXPECT_FALSE(p.done);
        ASSERT_TRUE(v.Get(&o));
        EXPECT_TRUE(PollUntil([&] { return p.done.load(); }));
        if (!p.done) v.Flush();
    }
    // The last case left the count at 4, so the 0 read next comes from this construction.
    CABuffer2 another;
    EXPECT_EQ(CBuffer2::PublishedAudioCount(), 0);
}

TEST(FrameQueue, FlushWakesAWaitingProducerAndDeactivates) {
    CABuffer2 a;
    ASSERT_TRUE(StartWith(a, kAudioQueueBytes, true, ft_imaadpcm, 14));
    {
        BlockedPut p(a, Frame(ft_imaadpcm));
        ASSERT_TRUE(PollUntil([&] { return a.GetCount() == 15; }));
        a.Flush();
        EXPECT_TRUE(PollUntil([&] { return p.done.load(); }));
    }
    EXPECT_EQ(a.GetCount(), 0);
    _frame_t f = Frame(ft_imaadpcm);
    EXPECT_FALSE(a.Put(&f));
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
    // A size of 0 makes Init fail, and Start then refuses as well, so no caller receives a null
    // buffer base as a success.
    EXPECT_FALSE(v.Init(0, 256, false));
    _frame_t out;
    EXPECT_FALSE(v.Start(&out));
}

}  // namespace
