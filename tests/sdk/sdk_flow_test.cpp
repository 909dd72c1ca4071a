// The player library end to end through its flat interface only, as the
// application uses it, on the kit's virtual clock with a simulated sound
// card (so every run is the same run), the real MOV reader and the real
// decoders. A folder of camera recordings made by ffmpeg; a notify window
// that records every message, and the channel-0 video pane whose every
// picture is compared with an independent decode of the frame that the
// play time names.
#include "sdk/KESDK.h"  // first: Qt defines "slots"
#include "sdk/AVICtx/play/MediaPlayCtrl.h"
#include "sdk/KECtrl.h"
#include "sdk/VideoCtx/VideoCtx.h"
#include "sdk/AVICtx/mov/KETCodec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QGuiApplication>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include "sdk/AudioCtx/AudioOutCtx.h"
#include "sdk/flow_support.h"
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include "jobs/kml_expect.h"
#pragma GCC diagnostic pop
#include "platform/ddraw.h"
#include "platform/dsound_clock.h"
#include "platform/kit_sim.h"
#include "fixtures/sim_world.h"

namespace {

namespace fs = std::filesystem;
using flow::Event;
using flow::Expect;
using flow::Recording;

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The world every test of this program runs in: one virtual clock and one
// simulated sound card for the whole process (the library's sound output
// is process-wide and keeps the device it was opened on), and the folder
// of recordings.
struct World : simworld::SimWorld {
    std::string dir, folder;
    std::vector<Recording> recs;
    std::vector<Recording> more;  // C: one fix at frame 0, then 80 frames more
    QGuiApplication* app = nullptr;
    std::string error;
};
World g;

class FlowEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char arg0[] = "test_sdk_flow";
        static char* argv[] = {arg0, nullptr};
        g.app = new QGuiApplication(argc, argv);
        g.dir = movfix::MakeTempDir("sdkflow");
        g.folder = g.dir + "/DCIM";
        fs::create_directories(g.folder);
        fs::create_directories(g.dir + "/out");
        // A: 2 s, fixes south-west then north-west, a G-sensor block with
        // gains (one axis clipped). B: 1 s with no camera data at all.
        flow::RecordingSpec a;
        a.name = "A0001.MOV";
        a.seconds = 2;
        a.cameraBox = true;
        movfix::Gps s0;
        s0.frame = 0;
        s0.latInt = 2233, s0.latFrac = 5000, s0.ns = 'S';
        s0.lonInt = 11407, s0.lonFrac = 2500, s0.ew = 'W';
        s0.speedInt = 10, s0.speedFrac = 5, s0.course = 90;
        movfix::Gps s1 = s0;
        s1.frame = 30;
        s1.latInt = 5130, s1.latFrac = 0, s1.ns = 'N';
        s1.lonInt = 7, s1.lonFrac = 5000, s1.ew = 'W';
        s1.speedInt = 20, s1.speedFrac = 0, s1.course = 180;
        a.gps = {s0, s1};
        a.gains[0] = 10, a.gains[1] = 0, a.gains[2] = 5;
        a.gsensor = {{0, 1000, -2000, 100}, {15, -30, 40, 512}, {30, 7, -7, 0}, {45, 600, 0, -900}};
        flow::RecordingSpec b;
        b.name = "B0002.MOV";
        b.seconds = 2;
        if (!flow::MakeRecordings(g.folder, {a, b}, &g.recs, &g.error)) return;
        flow::RecordingSpec c;
        c.name = "C0003.MOV";
        c.seconds = 3;
        c.cameraBox = true;
        movfix::Gps n0 = s0;
        n0.ns = 'N', n0.ew = 'E';
        c.gps = {n0};
        fs::create_directories(g.dir + "/more");
        if (!flow::MakeRecordings(g.dir + "/more", {c}, &g.more, &g.error)) return;
        g.Install();
    }
    void TearDown() override {
        g.Remove();
        movfix::RemoveTree(g.dir);
    }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new FlowEnvironment);

using flow::WaitFor;

// The application's side: the controller with its notify window and two
// video windows (a pane for each), then the player, in the calling order
// of the program; torn down in the program's shutdown order.
struct Session {
    flow::FlowWindow notify;
    flow::QuietWindow ch0, ch1;
    std::shared_ptr<platform::VideoPane> pane0, pane1;
    KECtrl* ctrl = nullptr;
    MediaPlayCtrl* player = nullptr;

    Session() {
        pane0 = std::make_shared<platform::VideoPane>(&ch0);
        pane1 = std::make_shared<platform::VideoPane>(&ch1);
        pane0->SetGeometry(platform::PaneGeometry{100, 100, 320, 240});
        pane1->SetGeometry(platform::PaneGeometry{500, 100, 320, 240});
        platform::RegisterVideoPane(pane0);
        platform::RegisterVideoPane(pane1);
        flow::RecordPaints(&notify, pane0.get());
        ctrl = KE_CreateCtrl();
        KE_SetNotifyWindow(ctrl, &notify, nullptr);
        KE_SetVideoWindows(ctrl, &ch0, &ch1);
        player = KE_CreatePlayer(ctrl);
        KE_SetChannelFlags(ctrl, 1, 0);
        KE_SetRotate180(ctrl, false);
    }
    ~Session() {
        if (player) KE_ReleasePlayer(player);
        KE_Stop(ctrl);
        KE_DestroyCtrl(ctrl);
        pane0->SetRepaintHandler(nullptr);
        platform::UnregisterVideoPane(&ch0);
        platform::UnregisterVideoPane(&ch1);
    }
    bool LoadFolder() {
        KE_SetSourceType(player, KE_SOURCE_MOV);
        return KE_LoadFileList(player, {U16(g.folder)}) == 2;
    }
    std::vector<Event> Events() { return flow::Collapse(notify.Events()); }
};

class SdkFlow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g.error.empty()) << g.error;
        ASSERT_EQ(g.recs.size(), 2u);
        ASSERT_NE(g.kit, nullptr);
    }
};

TEST_F(SdkFlow, FolderSelectAndPlayToTheEndOnTheSimulatedClock) {
    Session s;
    ASSERT_NE(s.ctrl, nullptr);
    ASSERT_NE(s.player, nullptr);
    EXPECT_EQ(KE_ControllerSingleton(), s.ctrl);
    EXPECT_EQ(KE_PlayerSingleton(), s.player);
    ASSERT_TRUE(s.LoadFolder());

    // The list: by time, with the frame counts ffprobe counts.
    const std::vector<std::u16string> files = KE_GetFileList(s.player);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], U16(g.recs[0].path));
    EXPECT_EQ(files[1], U16(g.recs[1].path));
    int32_t index = -1;
    const KEFileInfo* e0 = KE_GetFirstFileInfo(s.player, &index);
    ASSERT_NE(e0, nullptr);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(e0->FrameCount(), static_cast<uint32_t>(g.recs[0].frames));
    EXPECT_EQ(e0->FrameRate(), 30);
    const KEFileInfo* e1 = KE_GetNextFileInfo(s.player, e0);
    ASSERT_NE(e1, nullptr);
    EXPECT_EQ(e1->FrameCount(), static_cast<uint32_t>(g.recs[1].frames));
    EXPECT_EQ(KE_GetNextFileInfo(s.player, e1), nullptr);
    s.notify.Clear();

    // Selecting shows the first frame on the calling thread: everything of
    // the open is posted before the call returns.
    ASSERT_EQ(KE_SelectFile(s.player, 0), 0);
    Expect x(&g.recs);
    x.Open(0);
    x.Frame(0);
    EXPECT_EQ(flow::Tokens(s.Events()), x.Str());
    EXPECT_TRUE(KE_IsOpen(s.player));
    EXPECT_FALSE(KE_IsPlaying(s.player));

    // Play both recordings to the end of the list.
    const uint64_t heardBefore = g.card->TakenBytes();
    ASSERT_FALSE(KE_Play(s.player));  // false: playback runs
    EXPECT_EQ(s.ctrl->DisplayPlayState(), 1);
    EXPECT_TRUE(KE_IsPlaying(s.player));
    ASSERT_TRUE(WaitFor([&] { return s.notify.Count(WM_KE_PLAY_END) > 0 && !KE_IsPlaying(s.player); }, 120000))
        << flow::Tokens(s.Events());
    platform::Sleep(2000);  // the end's stills, and nothing after them
    for (int n = 1; n < g.recs[0].frames; ++n) x.Frame(n);
    x.Open(1);
    x.Token("PN1");
    for (int n = 0; n < g.recs[1].frames; ++n) x.Frame(n);
    // The end: seek to 0, the frame there, the one after it, seek to 0 and
    // its frame again; the last recording stays open, paused at frame 0.
    x.Token("PE");
    x.Seek(0);
    x.Frame(0);
    x.Frame(1);
    x.Seek(0);
    x.Frame(0);
    EXPECT_EQ(flow::Tokens(s.Events()), x.Str());
    EXPECT_TRUE(KE_IsOpen(s.player));
    EXPECT_FALSE(KE_IsPlaying(s.player));
    EXPECT_GT(g.card->TakenBytes(), heardBefore);  // the sound was played

    // Seeks while paused: to the frame last delivered gives no play time of
    // its own, only the frame shown; to another frame gives both. H.264
    // seeks land on an IDR picture at a whole second (45 -> 30).
    struct SeekCase {
        int32_t target, reached;
    } seeks[] = {{0, 0}, {45, 30}, {40, 30}, {0, 0}};
    for (const SeekCase& c : seeks) {
        const size_t before = s.notify.Size();
        const size_t mark = x.Str().size();
        EXPECT_EQ(KE_Seek(s.player, c.target), c.reached);
        x.Seek(c.reached);
        x.Frame(c.reached);
        EXPECT_EQ(flow::Tokens(flow::Collapse(s.notify.From(before))), x.Str().substr(mark + 1)) << "seek to " << c.target;
    }

    // Every message and picture with its payload.
    const std::vector<Event> all = s.Events();
    const std::vector<flow::Presented> shown = flow::CheckStream(all, g.recs, reinterpret_cast<uintptr_t>(s.ctrl), 0);
    EXPECT_EQ(shown.size(), static_cast<size_t>(g.recs[0].frames + g.recs[1].frames + 3 + 4));
    EXPECT_EQ(s.notify.sends, 0);
}

// Selecting another recording closes the open one first (its G-sensor
// block announced gone), then opens the new one; closing posts only that.
TEST_F(SdkFlow, SelectAnotherRecordingAndClose) {
    Session s;
    ASSERT_TRUE(s.LoadFolder());
    Expect x(&g.recs);
    struct Step {
        int32_t select;  // -1: close
    } steps[] = {{0}, {1}, {0}, {0}, {-1}};
    for (const Step& st : steps) {
        const size_t before = s.notify.Size();
        const size_t len = x.Str().size();
        if (st.select >= 0) {
            ASSERT_EQ(KE_SelectFile(s.player, st.select), 0);
            x.Open(st.select);
            x.Frame(0);
        } else {
            EXPECT_EQ(KE_Close(s.player), 0);
            x.Token("SH0");  // A had a block
        }
        const std::string want = x.Str().substr(len == 0 ? 0 : len + 1);
        EXPECT_EQ(flow::Tokens(flow::Collapse(s.notify.From(before))), want) << "select " << st.select;
    }
    EXPECT_FALSE(KE_IsOpen(s.player));
    platform::Sleep(500);
    EXPECT_EQ(flow::Tokens(s.Events()), x.Str());  // nothing after the close
}

// Pause posts nothing; a stop while paused seeks to frame 0 and shows it,
// and nothing after it; a stop while playing does what the end of the list
// does, without the end message.
TEST_F(SdkFlow, PauseAndStop) {
    Session s;
    ASSERT_TRUE(s.LoadFolder());
    ASSERT_EQ(KE_SelectFile(s.player, 0), 0);
    Expect x(&g.recs);
    x.Open(0);
    x.Frame(0);
    // What was shown so far, fed to the model (checked by the checker).
    auto follow = [&s, &x](size_t from) {
        const std::vector<Event> ev = flow::Collapse(s.notify.From(from));
        for (size_t i = 0; i < ev.size(); ++i)
            if (!ev[i].draw && ev[i].msg.id == WM_KE_PLAY_TIME && i + 1 < ev.size() &&
                (ev[i + 1].draw || (i + 2 < ev.size() && ev[i + 2].draw)))
                x.Frame(static_cast<int>(ev[i].msg.lParam));
    };
    // A: a fix at 0, none new at 1. A stop while playing draws only the last
    // of its pictures (its caller waits for it); a stop from pause draws the
    // first frame alone.
    const std::string stillAtEnd = " PT0 PT0 GPS PT1 PT0 PT0 GPS D";

    size_t mark = s.notify.Size();
    ASSERT_FALSE(KE_Play(s.player));
    platform::Sleep(600);
    ASSERT_EQ(KE_Pause(s.player), 0);
    EXPECT_EQ(s.ctrl->DisplayPlayState(), 2);
    EXPECT_FALSE(KE_IsPlaying(s.player));
    follow(mark);
    const size_t paused = s.notify.Size();
    platform::Sleep(1000);
    EXPECT_EQ(s.notify.Size(), paused) << "a pause posts nothing";

    EXPECT_EQ(KE_StopPlay(s.player), 0);
    EXPECT_EQ(s.ctrl->DisplayPlayState(), 0);
    size_t len = x.Str().size();
    x.Seek(0);
    x.Frame(0);
    EXPECT_EQ(" " + flow::Tokens(flow::Collapse(s.notify.From(paused))), x.Str().substr(len));

    mark = s.notify.Size();
    ASSERT_FALSE(KE_Play(s.player));
    platform::Sleep(600);
    EXPECT_EQ(KE_StopPlay(s.player), 0);
    platform::Sleep(500);
    EXPECT_FALSE(KE_IsPlaying(s.player));
    EXPECT_TRUE(KE_IsOpen(s.player));
    const std::string tail = flow::Tokens(flow::Collapse(s.notify.From(mark)));
    ASSERT_GE(tail.size(), stillAtEnd.size());
    EXPECT_EQ(tail.substr(tail.size() - stillAtEnd.size()), stillAtEnd) << tail;
    EXPECT_EQ(tail.find("PE"), std::string::npos);
    flow::CheckStream(s.Events(), g.recs, reinterpret_cast<uintptr_t>(s.ctrl), 0);
}

// The caller of a stop while playing is the GUI thread, which paints only
// after it: the stop draws nothing while it is waited for, and its first
// frame is drawn at the next paint, unless a select came first, whose own
// first frame the paint then shows.
TEST_F(SdkFlow, AStopsPictureWaitsForTheNextPaint) {
    const struct Case {
        const char* name;
        bool select;
    } cases[] = {{"stop, then a paint", false}, {"stop and a select at once, then a paint", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        ASSERT_TRUE(s.LoadFolder());
        ASSERT_EQ(KE_SelectFile(s.player, 0), 0);
        ASSERT_FALSE(KE_Play(s.player));
        platform::Sleep(600);
        std::atomic<int> asked{0};
        s.pane0->SetRepaintHandler([&asked] { ++asked; });
        const uint64_t draws = s.pane0->DrawCount();
        const size_t mark = s.notify.Size();
        EXPECT_EQ(KE_StopPlay(s.player), 0);
        EXPECT_EQ(s.pane0->DrawCount(), draws) << "nothing is drawn while the caller waits";
        EXPECT_GE(asked.load(), 1) << "a repaint is asked for";
        const std::string posted = flow::Tokens(s.notify.From(mark));
        EXPECT_EQ(posted.substr(posted.size() - 7), "PT0 GPS") << posted;
        if (c.select) ASSERT_EQ(KE_SelectFile(s.player, 1), 0);
        const uint64_t beforePaint = s.pane0->DrawCount();
        const QImage shown = s.pane0->Snapshot();  // the paint
        EXPECT_EQ(s.pane0->DrawCount(), beforePaint + (c.select ? 0 : 1));
        const Recording& r = g.recs[c.select ? 1 : 0];
        EXPECT_EQ(flow::PixelDiff(shown, r.pictures[0], r.width, r.height), 0);
        s.pane0->SetRepaintHandler(nullptr);
    }
}

// A recording that is gone by the time the player reaches it: the reader
// reports it skipped (length 0, position, time 0, its index) and the next
// one plays on. The first recording reports its one fix for 60 frames,
// then "no fix".
TEST_F(SdkFlow, AnEntryThatCannotBeOpenedIsSkipped) {
    ASSERT_EQ(g.more.size(), 1u);
    Session s;
    // A folder of its own on each run: the files of an earlier run in the
    // process would keep their times.
    static int run = 0;
    const std::string dir = g.dir + "/skip" + std::to_string(++run);
    fs::create_directories(dir);
    const Recording* from[3] = {&g.more[0], &g.recs[1], &g.recs[0]};
    const char* names[3] = {"C1.MOV", "B2.MOV", "A3.MOV"};
    std::vector<Recording> list;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) flow::NextSecondAfter(list.back().path);
        Recording r = *from[i];
        r.path = dir + "/" + names[i];
        fs::copy_file(from[i]->path, r.path, fs::copy_options::overwrite_existing);
        list.push_back(std::move(r));
    }
    KE_SetSourceType(s.player, KE_SOURCE_MOV);
    ASSERT_EQ(KE_LoadFolder(s.player, U16(dir)), 3);
    const std::vector<std::u16string> files = KE_GetFileList(s.player);
    ASSERT_EQ(files.size(), 3u);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(files[static_cast<size_t>(i)], U16(list[static_cast<size_t>(i)].path));
    ASSERT_TRUE(fs::remove(list[1].path));  // the medium lost it after the list was made

    ASSERT_EQ(KE_SelectFile(s.player, 0), 0);
    ASSERT_FALSE(KE_Play(s.player));
    ASSERT_TRUE(WaitFor([&] { return s.notify.Count(WM_KE_PLAY_END) > 0 && !KE_IsPlaying(s.player); }, 120000))
        << flow::Tokens(s.Events());
    platform::Sleep(2000);
    const std::vector<Event> ev = s.Events();
    const std::string tokens = flow::Tokens(ev);
    EXPECT_NE(tokens.find("FL0 PP PT0 PN1"), std::string::npos) << tokens;
    EXPECT_NE(tokens.find("PN2"), std::string::npos) << tokens;
    const std::vector<flow::Presented> shown = flow::CheckStream(ev, list, reinterpret_cast<uintptr_t>(s.ctrl), 0);
    int per[3] = {0, 0, 0};
    for (const auto& p : shown) per[p.entry]++;
    EXPECT_EQ(per[0], list[0].frames);
    EXPECT_EQ(per[1], 0);
    EXPECT_EQ(per[2], list[2].frames + 3);  // and the three stills of the end
    EXPECT_TRUE(KE_IsOpen(s.player));
}

// The route of a recording as the map window asks for it: every stored
// sample, converted, in stored order; recordings without GPS add nothing.
TEST_F(SdkFlow, GpsTrackOfTheListsRecordings) {
    Session s;
    ASSERT_TRUE(s.LoadFolder());
    s.notify.Clear();
    struct Case {
        int32_t first, count;
        std::vector<int> from;  // recordings whose samples are expected
    } cases[] = {{0, 1, {0}}, {0, 2, {0, 1}}, {1, 1, {1}}, {2, 1, {}}};
    for (const Case& c : cases) {
        std::vector<_GpsValEntry> got(3);  // replaced, not appended to
        std::vector<flow::Sample> want;
        for (int r : c.from) want.insert(want.end(), g.recs[static_cast<size_t>(r)].gps.begin(), g.recs[static_cast<size_t>(r)].gps.end());
        EXPECT_EQ(KE_GetGPSData(s.player, &got, c.first, c.count), !want.empty()) << c.first << "+" << c.count;
        ASSERT_EQ(got.size(), want.size()) << c.first << "+" << c.count;
        for (size_t i = 0; i < want.size(); ++i) {
            // copied out: the record is packed
            const int32_t frame = got[i].frame;
            const int valid = got[i].valid;
            const double lat = got[i].latitude, lon = got[i].longitude, speed = got[i].speed, course = got[i].course;
            EXPECT_EQ(frame, want[i].raw.frame) << i;
            EXPECT_EQ(valid, 1) << i;
            EXPECT_NEAR(lat, want[i].lat, 1e-9) << i;
            EXPECT_NEAR(lon, want[i].lon, 1e-9) << i;
            EXPECT_NEAR(speed, want[i].speedKmh, 1e-9) << i;
            EXPECT_NEAR(course, want[i].course, 1e-9) << i;
        }
    }
    // South and west are negative: -(22 + 33.5 / 60) and -(114 + 7.25 / 60).
    std::vector<_GpsValEntry> track;
    ASSERT_TRUE(KE_GetGPSData(s.player, &track, 0, 1));
    const double lat = track[0].latitude, lon = track[0].longitude, speed = track[0].speed;
    EXPECT_NEAR(lat, -22.558333333, 1e-8);
    EXPECT_NEAR(lon, -114.120833333, 1e-8);
    EXPECT_NEAR(speed, 10.5 * 1.852, 1e-9);
    // The query runs on the caller's thread and tells the window nothing.
    EXPECT_EQ(flow::Tokens(s.Events()), "");
}

std::string Fixed6(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    return std::string(buf, r.ptr);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

TEST_F(SdkFlow, KmlJobOverTheListsRecordings) {
    Session s;
    KE_SetSourceType(s.player, KE_SOURCE_MOV);
    ASSERT_EQ(KE_LoadFolder(s.player, U16(g.folder)), 2);
    const std::string trip = g.dir + "/out/trip", plain = g.dir + "/out/plain";
    JobGroupItem items[2] = {MakeJobGroupItem(), MakeJobGroupItem()};
    items[0].firstIndex = 0, items[0].count = 2;
    ASSERT_TRUE(SetJobOutputPath(items[0], U16(trip)));
    ASSERT_TRUE(SetJobTrackName(items[0], "Trip & co"));
    items[1].firstIndex = 1, items[1].count = 1;
    ASSERT_TRUE(SetJobOutputPath(items[1], U16(plain)));
    s.notify.Clear();

    // An item without output path starts nothing.
    JobGroupItem none = MakeJobGroupItem();
    none.count = 1;
    EXPECT_FALSE(KE_ExportKmlByGroup(s.ctrl, &none, 1, 0));

    // The window takes its time over each step, so the job is still in
    // progress when the second request comes: it is refused, never a second
    // thread on the job.
    s.notify.afterPost = [](const platform::Message& m) {
        if (m.id == WM_KE_JOB_STEP) platform::Sleep(200);
    };
    ASSERT_TRUE(KE_ExportKmlByGroup(s.ctrl, items, 2, 0));
    EXPECT_FALSE(KE_ExportKmlByGroup(s.ctrl, items, 1, 0));
    ASSERT_TRUE(WaitFor([&] { return s.notify.Count(WM_KE_JOB_DONE) > 0; }, 120000)) << flow::Tokens(s.Events());
    platform::Sleep(1000);
    // One step before the first group, one per group, then done.
    const std::vector<Event> ev = s.Events();
    EXPECT_EQ(flow::Tokens(ev), "JS JS JS JD");
    for (const Event& e : ev) {
        EXPECT_EQ(e.msg.wParam, reinterpret_cast<uintptr_t>(s.ctrl));
        EXPECT_EQ(e.msg.lParam, 0);
    }

    // The bytes of the format, built here; positions of A only (B has none).
    std::vector<std::string> positions, latLon;
    for (const flow::Sample& p : g.recs[0].gps) {
        positions.push_back(Fixed6(p.lon) + "," + Fixed6(p.lat) + ",30");
        latLon.push_back(Fixed6(p.lat) + "," + Fixed6(p.lon));
    }
    std::string got;
    movfix::Bytes bytes;
    ASSERT_TRUE(movfix::ReadFile(trip + ".kml", &bytes));
    got.assign(bytes.begin(), bytes.end());
    EXPECT_EQ(got, ExpectedKml("Trip &amp; co", kml::kDefaultIconHref, positions));
    ASSERT_TRUE(movfix::ReadFile(plain + ".kml", &bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), ExpectedKml("", kml::kDefaultIconHref, {}));

    // Independent readers: well-formed XML, and gpsbabel reads the track
    // back to six decimals (south, north and west).
    EXPECT_EQ(movfix::Run({"xmllint", "--noout", trip + ".kml"}), 0);
    EXPECT_EQ(movfix::Run({"xmllint", "--noout", plain + ".kml"}), 0);
    std::string csv;
    ASSERT_EQ(movfix::Run({"gpsbabel", "-t", "-i", "kml", "-f", trip + ".kml", "-o", "unicsv", "-F", "-"}, &csv), 0);
    std::vector<std::string> rows = Lines(csv);
    ASSERT_EQ(rows.size(), latLon.size() + 1) << csv;
    EXPECT_EQ(rows[0].substr(0, 22), "No,Latitude,Longitude,");
    for (size_t i = 0; i < latLon.size(); ++i) {
        const std::string& row = rows[i + 1];
        const size_t c1 = row.find(',');
        ASSERT_NE(c1, std::string::npos) << row;
        const size_t c3 = row.find(',', row.find(',', c1 + 1) + 1);
        EXPECT_EQ(row.substr(c1 + 1, c3 - c1 - 1), latLon[i]) << row;
    }
}

std::string Md5(const std::string& path) {
    std::string out;
    movfix::Run({"md5sum", path}, &out);
    return out.substr(0, 32);
}

bool Writable(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR);
}

// The jobs over recordings on disk: unlock takes the read-only attribute
// off and leaves the bytes; delete removes unprotected files only (the
// open recording is closed first); a repair needs the raw card and fails.
TEST_F(SdkFlow, UnlockDeleteAndRepairJobsOnMovFiles) {
    Session s;
    const std::string jobs = g.dir + "/jobs";
    fs::create_directories(jobs);
    const std::string a = jobs + "/A0001.MOV", b = jobs + "/B0002.MOV";
    fs::copy_file(g.recs[0].path, a, fs::copy_options::overwrite_existing);
    fs::copy_file(g.recs[1].path, b, fs::copy_options::overwrite_existing);
    const std::string md5a = Md5(a), md5b = Md5(b);
    ASSERT_EQ(chmod(b.c_str(), 0444), 0);
    KE_SetSourceType(s.player, KE_SOURCE_MOV);
    ASSERT_EQ(KE_LoadFolder(s.player, U16(jobs)), 2);
    // The copies were made in one second: find them in the list.
    const std::vector<std::u16string> files = KE_GetFileList(s.player);
    ASSERT_EQ(files.size(), 2u);
    const int32_t ia = files[0] == U16(a) ? 0 : 1, ib = 1 - ia;
    ASSERT_EQ(files[static_cast<size_t>(ib)], U16(b));
    auto flags = [&s](int32_t index) {
        int32_t i = -1;
        const KEFileInfo* e = KE_GetFirstFileInfo(s.player, &i);
        if (e && index == 1) e = KE_GetNextFileInfo(s.player, e);
        return e ? static_cast<int>(e->Flags()) : -1;
    };
    EXPECT_EQ(flags(ia), 0);
    EXPECT_EQ(flags(ib), 2);  // read-only

    auto item = [](int32_t first, int32_t count) {
        JobGroupItem it = MakeJobGroupItem();
        it.firstIndex = first;
        it.count = count;
        SetJobOutputPath(it, u"/unused");
        return it;
    };
    auto run = [&s](const std::function<bool()>& start) {
        const size_t mark = s.notify.Size();
        const bool started = start();
        WaitFor([&] { return s.notify.Count(WM_KE_JOB_DONE) + s.notify.Count(WM_KE_JOB_FAILED) > 0; }, 120000);
        platform::Sleep(500);
        const std::vector<Event> ev = s.notify.From(mark);
        for (const Event& e : ev) EXPECT_EQ(e.msg.wParam, reinterpret_cast<uintptr_t>(s.ctrl));
        s.notify.Clear();
        return std::make_pair(started, flow::Tokens(ev));
    };

    // Unlock both: the read-only one becomes writable, no byte changes.
    JobGroupItem both = item(0, 2);
    auto r = run([&] { return KE_UnlockByGroup(s.ctrl, &both, 1, 0); });
    EXPECT_TRUE(r.first);
    EXPECT_EQ(r.second, "JD");
    EXPECT_TRUE(Writable(b));
    EXPECT_EQ(Md5(a), md5a);
    EXPECT_EQ(Md5(b), md5b);
    ASSERT_EQ(KE_LoadFolder(s.player, U16(jobs)), 2);
    EXPECT_EQ(flags(ib), 0);

    // A repair is a card job: on files it reports failure (after its done
    // message, the end of every job) and touches nothing.
    r = run([&] { return KE_RepairByGroup(s.ctrl, &both, 1, 0); });
    EXPECT_EQ(r.second, "JD JF-9");
    EXPECT_EQ(Md5(a), md5a);
    EXPECT_EQ(Md5(b), md5b);

    // Delete: the open recording (A, with its G-sensor block) is closed
    // first, then deleted; B, protected again, stays and the job says so.
    ASSERT_EQ(chmod(b.c_str(), 0444), 0);
    ASSERT_EQ(KE_SelectFile(s.player, ia), 0);
    s.notify.Clear();
    JobGroupItem del[2] = {item(ia, 1), item(ib, 1)};
    r = run([&] { return KE_DeleteByGroup(s.ctrl, del, 2, 0); });
    EXPECT_TRUE(r.first);
    EXPECT_EQ(r.second, "SH0 JD JF-9");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_EQ(Md5(b), md5b);
    EXPECT_FALSE(KE_IsOpen(s.player));
    chmod(b.c_str(), 0644);
}

// The program's shutdown order while a KML job is still writing: the player
// is released first. The job is cancelled and joined before anything it
// reads goes away (the sanitizer watches), it still ends with its done
// message, and every track file it wrote is complete.
TEST_F(SdkFlow, ShutdownWhileAJobRuns) {
    const std::string out = g.dir + "/out/shutdown";
    fs::create_directories(out);
    std::vector<Event> ev;
    {
        Session s;
        ASSERT_TRUE(s.LoadFolder());
        JobGroupItem items[3] = {MakeJobGroupItem(), MakeJobGroupItem(), MakeJobGroupItem()};
        for (int i = 0; i < 3; ++i) {
            items[i].firstIndex = 0;
            items[i].count = 2;
            ASSERT_TRUE(SetJobOutputPath(items[i], U16(out + "/t" + std::to_string(i))));
        }
        s.notify.afterPost = [](const platform::Message& m) {
            if (m.id == WM_KE_JOB_STEP) platform::Sleep(300);
        };
        ASSERT_TRUE(KE_ExportKmlByGroup(s.ctrl, items, 3, 0));
        platform::Sleep(100);  // the job is inside its first step
        KE_ReleasePlayer(s.player);
        s.player = nullptr;
        KE_Stop(s.ctrl);
        platform::Sleep(500);
        ev = s.notify.Events();
        s.notify.afterPost = nullptr;
    }  // the controller is destroyed here
    const std::string tokens = flow::Tokens(ev);
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(tokens.substr(0, 2), "JS");
    EXPECT_NE(tokens.find("JD"), std::string::npos) << tokens;
    for (const auto& f : fs::directory_iterator(out)) {
        movfix::Bytes bytes;
        ASSERT_TRUE(movfix::ReadFile(f.path().string(), &bytes));
        const std::string text(bytes.begin(), bytes.end());
        ASSERT_GE(text.size(), 8u) << f.path();
        EXPECT_EQ(text.substr(text.size() - 8), "</kml>\r\n") << f.path();
        EXPECT_EQ(movfix::Run({"xmllint", "--noout", f.path().string()}), 0) << f.path();
    }
}

TEST_F(SdkFlow, VolumeLevelsInHundredthsOfADecibel) {
    Session s;
    struct Case {
        int32_t level, volume;
    } cases[] = {{0, -10000}, {5, -1000}, {12, 0}, {10, 0}, {1, -1800}, {9, -200}, {-1, -2200}, {-40, -10000}};
    for (const Case& c : cases) {
        KE_SetVolume(s.ctrl, c.level);
        EXPECT_EQ(s.ctrl->Volume(0), c.volume) << "level " << c.level;
        EXPECT_EQ(s.ctrl->Volume(1), c.volume) << "level " << c.level;
        EXPECT_EQ(audio_inst.Volume(), c.volume) << "level " << c.level;
    }
}

TEST_F(SdkFlow, SpeedIndexGivesTheSpeedCode) {
    Session s;
    struct Case {
        int32_t index, code;
    } cases[] = {{4, 1}, {0, 9}, {8, 5}, {3, 6}, {5, 2}, {9, 2}, {-1, 2}};  // outside 0..8 nothing changes
    for (const Case& c : cases) {
        KE_SetSpeed(s.player, c.index);
        EXPECT_EQ(s.ctrl->SpeedCode(), c.code) << "index " << c.index;
    }
}

TEST_F(SdkFlow, NothingOpenRefusesTransportAndPostsNothing) {
    Session s;
    EXPECT_FALSE(KE_IsOpen(s.player));
    EXPECT_TRUE(KE_Play(s.player));  // true: refused
    EXPECT_FALSE(KE_IsPlaying(s.player));
    EXPECT_EQ(KE_Pause(s.player), 1);
    EXPECT_EQ(KE_StopPlay(s.player), 1);
    EXPECT_EQ(KE_Seek(s.player, 3), 1);
    EXPECT_EQ(KE_SelectFile(s.player, 0), -1);  // empty list
    platform::Sleep(500);
    EXPECT_EQ(flow::Tokens(s.Events()), "");
}

// KE_CreatePlayer without a controller used to give no player: it builds
// one that lists and opens recordings and has no outputs.
TEST_F(SdkFlow, APlayerWithoutAController) {
    MediaPlayCtrl* p = KE_CreatePlayer(nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(KE_PlayerSingleton(), p);
    EXPECT_EQ(KE_ControllerSingleton(), nullptr);
    EXPECT_EQ(KE_CreatePlayer(nullptr), p);
    KE_SetSourceType(p, KE_SOURCE_MOV);
    EXPECT_EQ(KE_LoadFileList(p, {U16(g.folder)}), 2);
    EXPECT_EQ(KE_SelectFile(p, 0), 0);
    KE_ReleasePlayer(p);
    EXPECT_EQ(KE_PlayerSingleton(), nullptr);
}

// An owner code given while no player exists used to be dropped: the next
// player checks it.
TEST_F(SdkFlow, AnOwnerCodeGivenBeforeThePlayerIsKept) {
    KEFileHeader h{};
    std::memcpy(h.version, "0500", 4);
    h.ownerCode = 0x1234;
    constexpr uint32_t kQIFF = 0x51494646;  // a protected recording: only its owner's player takes it
    {
        Session s;
        EXPECT_FALSE(s.player->IsAcceptedRecording(h, kQIFF, KE_SOURCE_MOV));
    }
    struct Forget {
        ~Forget() { KE_ForgetOwnerCode(); }
    } forget;
    KE_SetOwnerCode(nullptr, 0x1234, 1);
    Session s;
    EXPECT_TRUE(s.player->IsAcceptedRecording(h, kQIFF, KE_SOURCE_MOV));
    h.ownerCode = 0x4321;
    EXPECT_FALSE(s.player->IsAcceptedRecording(h, kQIFF, KE_SOURCE_MOV));
}

// The controller enumerates the display adapters into the adapter list
// once, as the platform reports them.
TEST_F(SdkFlow, TheControllerListsTheDisplayAdapters) {
    Session s;
    const std::vector<platform::DisplayAdapter> platformList = platform::EnumerateDisplayAdapters();
    const std::vector<GUIDMI_T>& list = AdapterList();
    ASSERT_EQ(list.size(), platformList.size());
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(s.ctrl->AdapterCount(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].mi.monitor, platformList[i].monitor);
        EXPECT_EQ(list[i].mi.work, platformList[i].work);
        EXPECT_EQ(list[i].mi.flags, platformList[i].flags);
        EXPECT_EQ(std::memcmp(list[i].guid, platformList[i].guid, 16), 0);
    }
    // A second controller finds the list made.
    KECtrl* other = KE_CreateCtrl();
    EXPECT_EQ(other->AdapterCount(), list.size());
    EXPECT_EQ(AdapterList().size(), list.size());
    KE_DestroyCtrl(other);
}

TEST_F(SdkFlow, SecondCreatePlayerGivesTheSamePlayer) {
    Session s;
    KECtrl* other = KE_CreateCtrl();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(KE_CreatePlayer(other), s.player);
    EXPECT_EQ(KE_CreatePlayer(s.ctrl), s.player);
    EXPECT_EQ(KE_ControllerSingleton(), s.ctrl);
    EXPECT_EQ(KE_PlayerSingleton(), s.player);
    KE_DestroyCtrl(other);
}

// Destroying the player's controller while the player still exists takes the
// player with it, so nothing is left pointing at a deleted controller; a
// selection loaded before still plays nothing afterwards.
TEST_F(SdkFlow, DestroyingTheControllerReleasesItsPlayerFirst) {
    Session s;
    ASSERT_TRUE(s.LoadFolder());
    ASSERT_EQ(KE_SelectFile(s.player, 0), 0);
    KE_DestroyCtrl(s.ctrl);
    EXPECT_EQ(KE_PlayerSingleton(), nullptr);
    EXPECT_EQ(KE_ControllerSingleton(), nullptr);
    // What the session still holds is gone; a fresh pair works as before.
    s.player = nullptr;
    s.ctrl = KE_CreateCtrl();
    KE_SetNotifyWindow(s.ctrl, &s.notify, nullptr);
    KE_SetVideoWindows(s.ctrl, &s.ch0, &s.ch1);
    s.player = KE_CreatePlayer(s.ctrl);
    ASSERT_NE(s.player, nullptr);
    EXPECT_EQ(KE_ControllerSingleton(), s.ctrl);
    EXPECT_TRUE(s.LoadFolder());
}

// Every singleton function works while the player exists and does nothing
// once it is released; a lost card is then not reported either.
TEST_F(SdkFlow, AfterReleaseSingletonFunctionsDoNothing) {
    Session s;
    KECtrl* c = s.ctrl;
    const bool stretch0 = c->Stretch();
    struct Case {
        const char* name;
        std::function<void(int)> act;  // 0 while the player exists, 1 after
        std::function<std::string()> look;
    };
    auto str = [](auto... v) {
        std::ostringstream o;
        ((o << v << ' '), ...);
        return o.str();
    };
    const std::vector<Case> cases = {
        {"volume", [c](int k) { KE_SetVolume(c, k ? 0 : 5); }, [c, str] { return str(c->Volume(0), c->Volume(1)); }},
        {"frame half", [c](int k) { KE_SetFrameHalf(c, k ? 2 : 1); }, [c, str] { return str(c->FrameHalf()); }},
        {"rotate", [c](int k) { KE_SetRotate180(c, k == 0); }, [c, str] { return str(c->Rotate180()); }},
        {"stretch", [c, stretch0](int k) { KE_SetStretch(c, k ? stretch0 : !stretch0); },
         [c, str] { return str(c->Stretch()); }},
        {"colour", [c](int k) { KE_SetColorAdjust(c, k ? 40 : 10, k ? 50 : 20, k ? 60 : 30); },
         [c, str] {
             int32_t b, ct, sa;
             c->GetColorAdjust(&b, &ct, &sa);
             return str(b, ct, sa);
         }},
        {"render", [c](int k) { KE_EnableRender(c, k != 0); }, [c, str] { return str(c->RenderEnabled()); }},
        {"snapshot", [c](int) { KE_SnapShot(c, false, 0, 0, U16(g.dir + "/out/shot.jpg")); },
         [c, str] { return str(c->SnapshotPending(0), c->SnapshotPending(1)); }},
        {"card lost", [](int) { KE_OnCardLost(0); }, [&s, str] { return str(s.notify.Count(WM_KE_CARD_LOST)); }},
    };
    std::vector<std::string> after0;
    for (const Case& k : cases) {
        const std::string before = k.look();
        k.act(0);
        after0.push_back(k.look());
        EXPECT_NE(after0.back(), before) << k.name << " had no effect while the player exists";
    }
    const std::vector<Event> lost = s.Events();
    ASSERT_FALSE(lost.empty());
    EXPECT_EQ(lost.back().msg.id, WM_KE_CARD_LOST);
    EXPECT_EQ(lost.back().msg.wParam, reinterpret_cast<uintptr_t>(c));
    EXPECT_EQ(lost.back().msg.lParam, 0);

    KE_ReleasePlayer(s.player);
    s.player = nullptr;
    EXPECT_EQ(KE_PlayerSingleton(), nullptr);
    EXPECT_EQ(KE_ControllerSingleton(), nullptr);
    const size_t posted = s.notify.Size();
    for (size_t i = 0; i < cases.size(); ++i) {
        cases[i].act(1);
        EXPECT_EQ(cases[i].look(), after0[i]) << cases[i].name << " changed after the release";
    }
    EXPECT_EQ(KE_SnapShot(c, false, 0, 0, u"x.jpg"), 0);
    KE_Redraw(c);
    JobGroupItem item = MakeJobGroupItem();
    item.count = 1;
    ASSERT_TRUE(SetJobOutputPath(item, U16(g.dir + "/out/released")));
    EXPECT_FALSE(KE_ExportKmlByGroup(c, &item, 1, 0));
    platform::Sleep(1000);
    EXPECT_FALSE(fs::exists(g.dir + "/out/released.kml"));
    EXPECT_EQ(flow::Tokens(s.notify.From(posted)), "");
}

TEST_F(SdkFlow, ExportPasswordLimits) {
    Session s;
    const std::string p63(63, 'b'), p64(64, 'a');
    const std::u16string t200(200, u'w');
    struct Case {
        const char* password;
        const char16_t* text;
        int32_t result;
        bool set;
        std::string storedPassword;
        std::u16string storedText;
    } cases[] = {
        {p63.c_str(), nullptr, 0, true, p63, u""},
        {nullptr, u"t", -1, true, p63, u""},        // none: refused, nothing changes
        {p64.c_str(), u"t", -1, true, p63, u""},    // 64 characters: refused
        {"pw", t200.c_str(), 0, true, "pw", t200.substr(0, 127)},
        {"", u"e", 0, true, "", u"e"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KE_SetExportPassword(s.ctrl, c.password, c.text), c.result)
            << (c.password ? std::to_string(std::strlen(c.password)) : "null");
        std::string pw;
        std::u16string text;
        EXPECT_EQ(KE_GetExportPassword(&pw, &text), c.set);
        EXPECT_EQ(pw, c.storedPassword);
        EXPECT_TRUE(text == c.storedText) << text.size();
    }
}

// The export's entry decoder, through the player the flat interface made:
// the recording's reader, the writer part of the same object, its side data.
TEST_F(SdkFlow, EntryDecoderGivesTheRecordingsWriterPart) {
    Session s;
    ASSERT_TRUE(s.LoadFolder());
    MediaDecoderInstance* dec = nullptr;
    MediaEncoderInstance* writer = nullptr;
    KECodecInstance* side = nullptr;
    ASSERT_NE(s.player->OpenEntryDecoder(1, &dec, &writer, &side), nullptr);
    auto* mov = dynamic_cast<KETCodec*>(dec);
    ASSERT_NE(mov, nullptr);
    EXPECT_TRUE(dec->IsOpen());
    EXPECT_EQ(writer, static_cast<MediaEncoderInstance*>(&mov->Writer()));
    EXPECT_EQ(side, static_cast<KECodecInstance*>(mov));
    EXPECT_EQ(writer->IsOpen(), 0);
    s.player->CloseEntryCodec(side);
    EXPECT_FALSE(dec->IsOpen());
}

// The live source: the URL's scheme decides; Connect runs only with the
// "car2" scheme and no job, applies both channels' volumes, and takes its
// flags back when the job worker has nothing to run (no live reader here).
TEST_F(SdkFlow, LiveSourceUrlAndConnect) {
    Session s;
    struct UrlCase {
        const char16_t* url;
        bool scheme;
        const char16_t* stored;
    } urls[] = {
        {u"  car2://10.0.0.1/live \t", true, u"car2://10.0.0.1/live"},
        {u"CAR2://cam", true, u"CAR2://cam"},
        {u"http://cam/live", false, u"http://cam/live"},
        {u"car2 no scheme", false, u"car2 no scheme"},
    };
    for (const UrlCase& c : urls) {
        EXPECT_EQ(KE_SetSourceUrl(s.ctrl, c.url), c.scheme);
        EXPECT_TRUE(KE_GetSourceUrl(s.ctrl) == c.stored);
        KE_SetVolume(s.ctrl, 5);
        audio_inst.SetVolume(0);
        const int32_t shown = s.ctrl->DisplayPlayState();
        EXPECT_FALSE(s.ctrl->Connect());
        EXPECT_FALSE(s.ctrl->JobRunning());
        EXPECT_EQ(s.ctrl->DisplayPlayState(), shown);
        // The channels' volumes are applied only when Connect went ahead.
        EXPECT_EQ(audio_inst.Volume(), c.scheme ? -1000 : 0);
    }
    // With a job running Connect does nothing at all.
    EXPECT_TRUE(KE_SetSourceUrl(s.ctrl, u"car2://cam"));
    s.ctrl->SetJobRunning(true);
    audio_inst.SetVolume(0);
    EXPECT_FALSE(s.ctrl->Connect());
    EXPECT_TRUE(s.ctrl->JobRunning());
    EXPECT_EQ(audio_inst.Volume(), 0);
    s.ctrl->SetJobRunning(false);
    EXPECT_TRUE(s.Events().empty()) << flow::Tokens(s.Events());
}

}  // namespace
