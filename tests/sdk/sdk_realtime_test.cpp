// One short run of the player library through its flat interface on the
// real clock, with the real decoders and the real sound path (SDL's dummy
// device: CI has no sound card). The machine may be loaded, so frames may
// be dropped and the sound may force a resynchronising seek; what must hold
// whatever the timing: every picture in the pane is the decoded frame that
// its play time names, each with its GPS sample, the switch to the second
// recording and the end of the list arrive in order, and the player ends
// paused at the last recording's first frame.
#include "sdk/KESDK.h"  // first: Qt defines "slots"
#include "sdk/AVICtx/play/MediaPlayCtrl.h"
#include "sdk/KECtrl.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <filesystem>

#include "sdk/AudioCtx/AudioOutCtx.h"
#include "sdk/flow_support.h"
#include "platform/ddraw.h"

namespace {

namespace fs = std::filesystem;

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(SdkRealTime, PlayTwoRecordingsToTheEnd) {
    static int argc = 1;
    static char arg0[] = "test_sdk_realtime";
    static char* argv[] = {arg0, nullptr};
    static QGuiApplication app(argc, argv);
    const std::string dir = movfix::MakeTempDir("sdkrt");
    ASSERT_FALSE(dir.empty());
    const std::string folder = dir + "/DCIM";
    fs::create_directories(folder);
    flow::RecordingSpec a;
    a.name = "A0001.MOV";
    a.cameraBox = true;
    movfix::Gps s0;
    s0.frame = 0, s0.latInt = 4807, s0.latFrac = 383, s0.latDigits = 3, s0.ns = 'N';
    s0.lonInt = 1131, s0.lonFrac = 0, s0.ew = 'E', s0.speedInt = 3, s0.course = 45;
    a.gps = {s0};
    a.gains[0] = 0, a.gains[1] = 0, a.gains[2] = 0;
    a.gsensor = {{0, 10, 20, 30}};
    flow::RecordingSpec b;
    b.name = "B0002.MOV";
    std::vector<flow::Recording> recs;
    std::string err;
    ASSERT_TRUE(flow::MakeRecordings(folder, {a, b}, &recs, &err)) << err;
    platform::SetScreenSize(1920, 1080);
    platform::SetDisplayBitsPerPixel(32);

    flow::FlowWindow notify;
    flow::QuietWindow ch0, ch1;
    auto pane0 = std::make_shared<platform::VideoPane>(&ch0);
    auto pane1 = std::make_shared<platform::VideoPane>(&ch1);
    pane0->SetGeometry(platform::PaneGeometry{100, 100, 320, 240});
    pane1->SetGeometry(platform::PaneGeometry{500, 100, 320, 240});
    platform::RegisterVideoPane(pane0);
    platform::RegisterVideoPane(pane1);
    flow::RecordPaints(&notify, pane0.get());

    KECtrl* ctrl = KE_CreateCtrl();
    ASSERT_NE(ctrl, nullptr);
    KE_SetNotifyWindow(ctrl, &notify, nullptr);
    KE_SetVideoWindows(ctrl, &ch0, &ch1);
    MediaPlayCtrl* player = KE_CreatePlayer(ctrl);
    ASSERT_NE(player, nullptr);
    KE_SetSourceType(player, KE_SOURCE_MOV);
    ASSERT_EQ(KE_LoadFileList(player, {U16(folder)}), 2);
    ASSERT_EQ(KE_GetFileList(player)[0], U16(recs[0].path));
    KE_SetVolume(ctrl, 8);

    ASSERT_EQ(KE_SelectFile(player, 0), 0);
    flow::Expect open(&recs);
    open.Open(0);
    open.Frame(0);
    EXPECT_EQ(flow::Tokens(flow::Collapse(notify.Events())), open.Str());

    ASSERT_FALSE(KE_Play(player));
    // Wait for the end (bounded; no time is asserted), then for the stills
    // of the end to be drawn.
    for (int i = 0; i < 3000 && !(notify.Count(WM_KE_PLAY_END) > 0 && !KE_IsPlaying(player)); ++i) platform::Sleep(10);
    ASSERT_EQ(notify.Count(WM_KE_PLAY_END), 1) << flow::Tokens(flow::Collapse(notify.Events()));
    // The three stills of the end come from the presenter after the end
    // message; on a loaded machine they take a while.
    auto drawsAfterEnd = [&notify] {
        int draws = 0;
        bool ended = false;
        for (const auto& e : flow::Collapse(notify.Events())) {
            ended |= !e.draw && e.msg.id == WM_KE_PLAY_END;
            draws += ended && e.draw;
        }
        return draws;
    };
    for (int i = 0; i < 3000 && drawsAfterEnd() < 3; ++i) platform::Sleep(10);
    platform::Sleep(300);

    const std::vector<flow::Event> all = flow::Collapse(notify.Events());
    const std::vector<flow::Presented> shown = flow::CheckStream(all, recs, reinterpret_cast<uintptr_t>(ctrl), 0);
    const std::string tokens = flow::Tokens(all);
    // The switch: B's open sequence, its index, then its first frame at once.
    EXPECT_NE(tokens.find("SH0 SH0 FL" + std::to_string(recs[1].frames) + " PP PT0 PN1 PT0 GPS D"), std::string::npos)
        << tokens;
    EXPECT_EQ(notify.Count(WM_KE_PLAY_NEXT), 1);
    // The end: B has no GPS, so every frame reports "no fix".
    const std::string end = "PE PT0 PT0 GPS D PT1 GPS D PT0 PT0 GPS D";
    ASSERT_GE(tokens.size(), end.size());
    EXPECT_EQ(tokens.substr(tokens.size() - end.size()), end) << tokens;
    // Frames go forward within a recording, except where a seek landed.
    ASSERT_GE(shown.size(), 5u);
    int frames0 = 0, frames1 = 0;
    for (const auto& p : shown) (p.entry == 0 ? frames0 : frames1)++;
    EXPECT_GT(frames0, 1);
    EXPECT_GT(frames1, 1);
    std::printf("real clock: %d of %d frames of A and %d of %d of B shown (with the stills)\n", frames0,
                recs[0].frames, frames1, recs[1].frames);
    EXPECT_TRUE(KE_IsOpen(player));
    EXPECT_FALSE(KE_IsPlaying(player));

    KE_ReleasePlayer(player);
    KE_Stop(ctrl);
    KE_DestroyCtrl(ctrl);
    pane0->SetRepaintHandler(nullptr);
    platform::UnregisterVideoPane(&ch0);
    platform::UnregisterVideoPane(&ch1);
    audio_inst.Shutdown();
    movfix::RemoveTree(dir);
}

}  // namespace
