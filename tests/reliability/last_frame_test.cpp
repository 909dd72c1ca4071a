// What the video output keeps of the last frame once its recording is gone:
// a redraw that takes a snapshot reads the H.264 set-up data of a reader
// that may already be closed, and a started output must not show the
// closed recording again.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fixtures/mov_builder.h"
#include "platform/ddraw.h"
#include "sdk/VideoCtx/VideoCtx.h"
#include "video/av_test_util.h"

using namespace platform;

namespace {

// The snapshot path of the real host reads the frame's set-up data; this
// one copies it the same way whenever a snapshot is pending.
class SnapshotHost : public CVideoCtxHost {
public:
    int32_t GetOverlaySetting() const override { return 0; }
    int32_t GetAdapterIndex() const override { return 0; }
    const CVBuffer2* GetChannel0VideoQueue() const override { return nullptr; }
    bool IsSnapshotPending(int) const override { return snapshot; }
    int32_t GetRedrawCountdown() const override { return countdown; }
    void SetRedrawCountdown(int32_t n) override { countdown = n; }
    bool GetRenderFlag() const override { return true; }
    uint8_t GetStretch() const override { return 1; }
    uint8_t GetRotate180() const override { return 0; }
    int32_t GetFrameHalf() const override { return 0; }
    void GetColorAdjust(int32_t* b, int32_t* c, int32_t* s) const override {
        *b = 0;
        *c = 65536;
        *s = 65536;
    }
    int32_t GetSpeedCode() const override { return 1; }
    void SetSourceSize(uint32_t w, uint32_t h) override {
        srcW = w;
        srcH = h;
    }
    void SetOutputSize(uint32_t, uint32_t) override {}
    void DrawFrameOverlay(int, SurfaceDC*, const _frame_t& frame, int32_t, int32_t, int32_t, const AVFrame*) override {
        if (!snapshot) return;
        snapshot = false;
        snapshotSetup.assign(frame.extradata, frame.extradata + (frame.extradata ? frame.extradata_size : 0));
    }
    void PostNotify(uint32_t, intptr_t, std::shared_ptr<const void>) override {}

    bool snapshot = false;
    int32_t countdown = 0;
    uint32_t srcW = 0, srcH = 0;
    std::vector<uint8_t> snapshotSetup;
};

class LastFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        vtest::GuiApp();
        SetScreenSize(1920, 1080);
        SetDisplayBitsPerPixel(32);
        dir = movfix::MakeTempDir("lastframe");
        ASSERT_FALSE(dir.empty());
        pane = std::make_shared<VideoPane>(&window);
        pane->SetGeometry(PaneGeometry{100, 100, 320, 240});
        RegisterVideoPane(pane);
        movfix::MovSpec spec;
        spec.seconds = 0.3;
        spec.audio = movfix::Audio::None;
        spec.width = 320;
        spec.height = 240;
        const std::string path = dir + "/h264.mov";
        std::string err;
        ASSERT_TRUE(movfix::MakeMov(path, spec, &err)) << err;
        ASSERT_TRUE(vtest::ReadPackets(path, &packets, &setup));
        ASSERT_GE(packets.size(), 4u);
        ASSERT_FALSE(setup.empty());
    }
    void TearDown() override {
        UnregisterVideoPane(&window);
        movfix::RemoveTree(dir);
    }
    // Every frame carries the reader's set-up data, as the MOV reader hands
    // it out: a pointer into the reader's own buffer.
    _frame_t Frame(size_t i, const std::vector<uint8_t>& readerSetup) {
        _frame_t f;
        f.data = packets[i].data.data();
        f.fsize = int32_t(packets[i].data.size());
        f.ftype = FT_H264;
        f.frame_no = int32_t(i);
        f.extradata = const_cast<uint8_t*>(readerSetup.data());
        f.extradata_size = int32_t(readerSetup.size());
        return f;
    }
    static size_t LitPixels(const QImage& img) {
        size_t lit = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                lit += (reinterpret_cast<const uint32_t*>(img.constScanLine(y))[x] & 0xFFFFFF) != 0;
        return lit;
    }

    vtest::RecordingWindow window;
    std::shared_ptr<VideoPane> pane;
    std::string dir;
    std::vector<vtest::Packet> packets;
    std::vector<uint8_t> setup;
    SnapshotHost host;
};

// The reader closes (its buffer is freed) while the output keeps the last
// picture; a snapshot taken on the next redraw still gets the set-up data
// of that picture. Under AddressSanitizer a read of the freed buffer ends
// the test.
TEST_F(LastFrameTest, SnapshotOnARedrawAfterTheReaderClosedGetsTheSetupData) {
    CVideoCtx v(&host);
    ASSERT_TRUE(v.Init(&window));
    auto reader = std::make_unique<std::vector<uint8_t>>(setup);
    for (size_t i = 0; i < 4; ++i) ASSERT_EQ(v.PresentFrame(Frame(i, *reader)), 0);
    reader.reset();  // the source changed: the reader and its buffer are gone
    host.snapshot = true;
    v.RedrawLast();
    EXPECT_FALSE(host.snapshot) << "the redraw reached the snapshot";
    EXPECT_EQ(host.snapshotSetup, setup);
}

// A started output whose recording was closed redraws an empty pane, not
// the closed recording's last picture.
TEST_F(LastFrameTest, RedrawAfterCloseOfAStartedOutputShowsNoPicture) {
    CVideoCtx v(&host);
    ASSERT_TRUE(v.Start(&window, nullptr, nullptr));
    ASSERT_TRUE(v.IsRunning());
    for (size_t i = 0; i < 4; ++i) ASSERT_EQ(v.PresentFrame(Frame(i, setup)), 0);
    ASSERT_GT(LitPixels(pane->Snapshot()), 1000u) << "the picture is shown";
    v.ForgetLastFrame();  // the recording closed
    v.RedrawLast();
    EXPECT_EQ(LitPixels(pane->Snapshot()), 0u);
    // A new recording shows again.
    ASSERT_EQ(v.PresentFrame(Frame(0, setup)), 0);
    EXPECT_GT(LitPixels(pane->Snapshot()), 1000u);
    v.Stop(1000);
}

}  // namespace
