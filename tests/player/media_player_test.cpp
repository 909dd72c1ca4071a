// The media player: GPS and G-sensor conversions, list building from
// folders, admission, the outputs and the window messages with owned
// payloads, on the virtual clock.
#include <gtest/gtest.h>
#include <sstream>

#include <thread>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "sdk/AVICtx/card/QDiskSystem.h"
#include "sdk/AVICtx/play/MediaPlayCtrl.h"
#include "sdk/VideoCtx/FrameQueue.h"
#include "platform/drive.h"
#include "sdk/KENotify.h"
#include "player/play_harness.h"

namespace {

using namespace simtest;
namespace fs = std::filesystem;

// ---- pure conversions ----------------------------------------------------------

std::vector<uint8_t> GpsRec(uint16_t frame, char status, uint16_t latI, uint16_t latF, uint8_t latD, char ns,
                            uint16_t lonI, uint16_t lonF, uint8_t lonD, char ew, uint16_t spI, uint8_t spF, uint8_t spD,
                            uint16_t course) {
    std::vector<uint8_t> b(32, 0);
    platform::PutBe16(&b[0], frame);
    b[2] = static_cast<uint8_t>(status);
    platform::PutBe16(&b[3], latI);
    platform::PutBe16(&b[5], latF);
    b[7] = latD;
    b[8] = static_cast<uint8_t>(ns);
    platform::PutBe16(&b[9], lonI);
    platform::PutBe16(&b[11], lonF);
    b[13] = lonD;
    b[14] = static_cast<uint8_t>(ew);
    platform::PutBe16(&b[15], spI);
    b[17] = spF;
    b[18] = spD;
    platform::PutBe16(&b[19], course);
    return b;
}

TEST(MediaGpsTest, ConversionsFromTheStoredRecords) {
    struct Case {
        const char* name;
        std::vector<uint8_t> rec;
        uint8_t valid;
        double lat, lon, speed, course;
    };
    const Case cases[] = {
        {"A south west", GpsRec(5, 'A', 2233, 5000, 4, 'S', 11407, 1234, 4, 'W', 10, 5, 1, 90), 1,
         -(22 + 33.5 / 60), -(114 + 7.1234 / 60), 10.5 * 1.852, 90},
        {"A north east", GpsRec(6, 'A', 4807, 38, 3, 'N', 1131, 0, 0, 'E', 0, 0, 0, 0), 1, 48 + 7.038 / 60,
         11 + 31.0 / 60, 0, 0},
        {"B keeps the hemisphere", GpsRec(7, 'B', 33, 5, 1, 'S', 70, 25, 2, 'W', 42, 5, 1, 180), 1, -33.5, -70.25,
         42.5, 180},
        {"C is km/h", GpsRec(8, 'C', 2233, 5000, 4, 'N', 11407, 0, 0, 'E', 12, 3, 1, 7), 1, 22 + 33.5 / 60,
         114 + 7.0 / 60, 12.3, 7},
        {"V has no fix", GpsRec(9, 'V', 0, 0, 0, 'N', 0, 0, 0, 'E', 0, 0, 0, 0), 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<_GpsValEntry> v;
        AppendGpsEntries(c.rec.data(), c.rec.size(), &v);
        ASSERT_EQ(v.size(), 1u);
        // Copies: the record is packed, so its members are never bound to references.
        const uint8_t valid = v[0].valid;
        const double lat = v[0].latitude, lon = v[0].longitude, speed = v[0].speed, course = v[0].course;
        EXPECT_EQ(valid, c.valid);
        if (!c.valid) continue;
        EXPECT_NEAR(lat, c.lat, 1e-9);
        EXPECT_NEAR(lon, c.lon, 1e-9);
        EXPECT_NEAR(speed, c.speed, 1e-9);
        EXPECT_EQ(course, c.course);
    }
    EXPECT_NEAR(NmeaToDegrees(2233, 5000, 4, 'S'), -22.558333333, 1e-8);
    // An unknown status repeats the previous sample; the first one has none.
    auto a = GpsRec(1, 'A', 2233, 5000, 4, 'N', 100, 0, 0, 'E', 1, 0, 0, 0);
    auto x = GpsRec(2, 'X', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    std::vector<uint8_t> seq;
    seq.insert(seq.end(), x.begin(), x.end());
    seq.insert(seq.end(), a.begin(), a.end());
    seq.insert(seq.end(), x.begin(), x.end());
    seq.push_back(0);  // a partial record is ignored
    std::vector<_GpsValEntry> v;
    AppendGpsEntries(seq.data(), seq.size(), &v);
    ASSERT_EQ(v.size(), 2u);
    const int32_t repeated = v[1].frame;
    EXPECT_EQ(repeated, 1);  // the repeat is the previous sample as it was
}

TEST(MediaGpsTest, GSensorScaling) {
    struct Case {
        int16_t axis;
        uint8_t gain;
        int16_t out;
    };
    const Case cases[] = {{1000, 10, 1024}, {-2000, 0, -1024}, {100, 10, 150}, {-101, 5, -126}, {0, 255, 0}};
    for (const auto& c : cases) EXPECT_EQ(ScaleGSensorAxis(c.axis, c.gain), c.out) << c.axis << " " << int(c.gain);
    std::vector<uint8_t> raw(17, 0);
    platform::PutBe16(&raw[0], 3);
    platform::PutBe16(&raw[2], static_cast<uint16_t>(1000));
    platform::PutBe16(&raw[4], static_cast<uint16_t>(-2000));
    platform::PutBe16(&raw[6], static_cast<uint16_t>(100));
    GSensorHeader h{};
    h.gainX = 10;
    h.gainY = 0;
    h.gainZ = 10;
    GSensorBlock b = BuildGSensorBlock(raw.data(), raw.size(), h);
    ASSERT_EQ(b.samples.size(), 2u);
    EXPECT_EQ(b.info.length, 16);
    EXPECT_EQ(b.samples[0].frame, 3);
    EXPECT_EQ(b.samples[0].x, 1024);
    EXPECT_EQ(b.samples[0].y, -1024);
    EXPECT_EQ(b.samples[0].z, 150);
}

TEST(MediaGpsTest, FrameMatching) {
    std::vector<_GpsValEntry> s = {{0, 1, 1, 2, 3, 4}, {30, 1, 5, 6, 7, 8}};
    GpsCursor c;
    c.Load(s);
    std::map<uint32_t, int> want = {{0, 1}, {1, 0}, {29, 0}, {30, 1}, {31, 1}, {90, 1}, {91, 2}, {200, 2}};
    for (uint32_t f = 0; f <= 200; ++f) {
        GpsMatch m = c.Match(f);
        if (want.count(f)) EXPECT_EQ(m.state, want[f]) << f;
        if (f == 31) EXPECT_EQ(m.latitude, 5.0);
    }
    c.Reposition(10);
    EXPECT_EQ(c.Cursor(), 1u);
    EXPECT_EQ(c.Match(10).state, 0);
    c.Reposition(0);
    EXPECT_EQ(c.Match(0).state, 1);
    GpsCursor none;
    EXPECT_EQ(none.Match(5).state, 2);
    std::vector<_GpsValEntry> nofix = {{4, 0, 0, 0, 0, 0}};
    c.Load(nofix);
    EXPECT_EQ(c.Match(3).state, 0);
    EXPECT_EQ(c.Match(4).state, 2);
}

// ---- the player over synthetic recordings --------------------------------------

struct Msg {
    int64_t tMs;
    uint32_t id;
    intptr_t l;
    std::shared_ptr<const void> payload;
};

class RecordingWindow final : public platform::Window {
public:
    void Post(platform::Message m) override {
        log.push_back({PlayClockNs() / 1000000, m.id, m.lParam, m.payload});
    }
    intptr_t Send(platform::Message m) override {
        Post(std::move(m));
        return 0;
    }
    std::vector<Msg> log;
};

// Channel 0's presentation as the video output context does it: posts the
// frame's play time and, with a GPS state, the sample.
class RecordingVideoOut final : public IVideoOut {
public:
    explicit RecordingVideoOut(RecordingWindow* w) : w_(w) {}
    void PresentFrame(_frame_t* f) override {
        frames.push_back(*f);
        platform::Message m;
        m.id = WM_KE_PLAY_TIME;
        m.lParam = f->frame_no;
        w_->Post(m);
    }
    void ForgetLastFrame() override { forgets++; }
    std::vector<_frame_t> frames;
    int forgets = 0;

private:
    RecordingWindow* w_;
};

class TestHost final : public MediaPlayHost {
public:
    TestHost() : video(&window) {}
    platform::Window* NotifyWindow() override { return &window; }
    uintptr_t NotifyParam() override { return 0x1234; }
    int32_t SpeedCode() override { return 1; }
    void Set25Fps(bool on) override { fps25 = on; }
    void ClearOverlay() override {}
    bool AbortRequested() override { return abort; }
    IVideoOut* VideoOut() override { return &video; }
    IAudioOut* AudioOut() override { return &audio; }
    CVBuffer2* VideoQueue() override { return videoQueue; }
    CABuffer2* AudioQueue() override { return audioQueue; }
    CVBuffer2* videoQueue = nullptr;
    CABuffer2* audioQueue = nullptr;
    RecordingWindow window;
    RecordingVideoOut video;
    SimAudioOut audio;
    bool fps25 = false, abort = false;
};

struct MediaWorld {
    platform::SimKit kit;
    KitScope scope;
    SimLibrary lib;
    TestHost host;
    std::map<std::u16string, time_t> times;
    std::unique_ptr<MediaPlayCtrl> player;
    std::string dir;

    // simulatedClock false: the real kit (for threads the process keeps,
    // as the card watcher's).
    explicit MediaWorld(bool simulatedClock = true) : kit(0), scope(simulatedClock ? &kit : nullptr) {
        kit.SetTimeLimitMs(3600 * 1000);
        char tmpl[] = "/tmp/ke_player_XXXXXX";
        const char* base = std::getenv("KE_TEST_TMP");
        std::string t = std::string(base ? base : "/tmp") + "/ke_player_XXXXXX";
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back(0);
        char* d = mkdtemp(buf.data());
        dir = d ? d : mkdtemp(tmpl);
        player = MakePlayer(&host);
    }
    // A player over the simulated recordings; a null host gives one without
    // a controller.
    std::unique_ptr<MediaPlayCtrl> MakePlayer(MediaPlayHost* h) {
        auto p = std::make_unique<MediaPlayCtrl>(
            h,
            [this](int32_t type) -> MediaDecoderInstance* {
                return type == KE_SOURCE_MOV || type == KE_SOURCE_DISK_AVI ? new SimDecoder(&lib) : nullptr;
            },
            [](MediaDecoderInstance* d) { delete static_cast<SimDecoder*>(d); },
            [](MediaDecoderInstance* d) -> KECodecInstance* { return static_cast<SimDecoder*>(d); });
        p->SetFileTimeSource([this](const std::u16string& path, time_t* when, uint64_t* size, bool* ro) {
            auto it = times.find(path);
            if (it == times.end()) return false;
            *when = it->second;
            *size = 5ull * 1048576 + 7;
            *ro = path.find(u"ro") != std::u16string::npos;
            return true;
        });
        return p;
    }
    ~MediaWorld() {
        player.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::u16string Add(const std::string& name, const SimRecording& r, time_t when) {
        std::string p = dir + "/" + name;
        std::ofstream(p) << "x";
        std::u16string u(p.begin(), p.end());
        lib.recordings[u] = r;
        times[u] = when;
        return u;
    }
    // Recordings r0.mov.. a minute apart as the MOV list, the first
    // selected and playing; false when any step failed.
    bool PlayList(const std::vector<SimRecording>& recordings) {
        player->SetSourceType(KE_SOURCE_MOV);
        for (size_t i = 0; i < recordings.size(); ++i)
            Add("r" + std::to_string(i) + ".mov", recordings[i], time_t(1700000000 + 60 * i));
        return player->LoadFileList(std::u16string(dir.begin(), dir.end())) == int32_t(recordings.size()) &&
               player->SelectFile(0) == 0 && player->Play() == 0;
    }
    std::vector<uint32_t> Ids(uint32_t id) const {
        std::vector<uint32_t> v;
        for (auto& m : host.window.log)
            if (m.id == id) v.push_back(static_cast<uint32_t>(m.l));
        return v;
    }
};

SimRecording Rec(uint32_t id, uint32_t seconds) {
    SimRecording r;
    r.id = id;
    r.frames = seconds * 30;
    r.audio = true;
    return r;
}

TEST(MediaPlayerTest, FolderListIsEveryMovByTime) {
    MediaWorld w;
    ASSERT_EQ(w.player->SetSourceType(KE_SOURCE_MOV), 0);
    const time_t t0 = 1700000000;
    w.Add("b.MOV", Rec(1, 2), t0 + 120);
    w.Add("a.mov", Rec(2, 2), t0 + 60);
    w.Add("c_ro.Mov", Rec(3, 2), t0);
    w.Add("notes.txt", Rec(4, 2), t0);
    SimRecording broken = Rec(5, 2);
    broken.openFails = true;
    w.Add("broken.mov", broken, t0 + 1);
    fs::create_directory(w.dir + "/folder.mov");
    EXPECT_EQ(w.player->LoadFileList(std::u16string(w.dir.begin(), w.dir.end())), 3);
    auto list = w.player->GetFileList();
    ASSERT_EQ(list.size(), 3u);
    auto name = [](const std::u16string& p) { return std::string(p.begin() + static_cast<long>(p.rfind(u'/')) + 1, p.end()); };
    EXPECT_EQ(name(list[0]), "c_ro.Mov");
    EXPECT_EQ(name(list[1]), "a.mov");
    EXPECT_EQ(name(list[2]), "b.MOV");
    int32_t idx = -1;
    const KEFileInfo* e = w.player->GetFirstFileInfo(&idx);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(idx, 0);
    EXPECT_EQ(e->FrameRate(), 30);
    EXPECT_EQ(e->FrameCount(), 60u);
    EXPECT_EQ(e->Resolution(), 2);  // 640 x 480
    EXPECT_EQ(e->SizeMiB(), 5);
    EXPECT_EQ(e->Flags(), 2);       // read-only
    EXPECT_EQ(e->sizeLow, 5u * 1048576 + 7);
    EXPECT_EQ(PackedDateTimeToSeconds(e->Start()), t0);
    const KEFileInfo* n1 = w.player->GetNextFileInfo(e);
    const KEFileInfo* n2 = w.player->GetNextFileInfo(n1);
    EXPECT_EQ(w.player->GetNextFileInfo(n2), nullptr);  // the last has no next
    KEFileInfo stale;
    EXPECT_EQ(w.player->GetNextFileInfo(&stale), nullptr);
    // One path naming a folder with a dot in its name is still a folder.
    std::string dotted = w.dir + "/2024.05.01";
    fs::create_directory(dotted);
    EXPECT_EQ(w.player->LoadFileList(std::vector<std::u16string>{std::u16string(dotted.begin(), dotted.end())}), 0);
    // A list of files, missing ones skipped.
    std::vector<std::u16string> paths = {list[2], u"/nowhere/x.mov", list[0]};
    EXPECT_EQ(w.player->LoadFileList(paths), 2);
    EXPECT_EQ(name(w.player->GetFileList()[0]), "c_ro.Mov");
    EXPECT_EQ(w.player->LoadFile(list[0]), 0);  // single files are not a MOV source
}

// The header built for a MOV recording takes its resolution code from the
// MOV table, where the half-height and 2CH sizes of the camera's own
// recordings give 0 (they used to get 3, 4 and 5 from the shared table).
TEST(MediaPlayerTest, MovHeaderResolutionCodesForEveryListedSize) {
    struct Case {
        uint32_t w, h;
        bool variant;
        uint8_t code;
    };
    const Case cases[] = {
        {1920, 1080, false, 8}, {1920, 1080, true, 9}, {1280, 720, false, 1}, {1280, 480, false, 5},
        {640, 480, false, 2},   {640, 390, false, 6},  {640, 360, false, 6},  {720, 480, false, 3},
        {720, 576, false, 4},   {720, 240, false, 0},  {720, 288, false, 0},  {1440, 240, false, 0},
        {1280, 720, true, 1},   {320, 240, false, 0},  {1440, 480, false, 0},
    };
    SimLibrary lib;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.variant ? " variant" : ""));
        SimRecording r;
        r.width = c.w;
        r.height = c.h;
        lib.recordings[u"m.mov"] = r;
        SimDecoder d(&lib);
        ASSERT_EQ(d.Open(u"m.mov", 1), 0);
        KEFileHeader h{};
        ASSERT_TRUE(MediaPlayCtrl::BuildMovHeader(&d, 1700000000, 5ull << 20, 0, c.variant, &h));
        EXPECT_EQ(h.resolution, c.code);
    }
}

// A new list used to be built while the presenter went on playing the old
// one (it reads the entries at every switch); it was stopped only when the
// new list was installed. Now playing stops first.
TEST(MediaPlayerTest, ANewListStopsPlayingBeforeItIsBuilt) {
    MediaWorld w;
    ASSERT_TRUE(w.PlayList({Rec(0, 2), Rec(1, 2)}));
    platform::Sleep(1500);
    ASSERT_TRUE(w.player->IsPlaying());
    const std::thread::id caller = std::this_thread::get_id();
    int opensWhilePlaying = 0, opens = 0;
    w.lib.onOpen = [&](const std::u16string&) {
        if (std::this_thread::get_id() != caller) return;
        opens++;
        if (w.player->AnyThreadAlive()) opensWhilePlaying++;
    };
    EXPECT_EQ(w.player->LoadFileList(std::u16string(w.dir.begin(), w.dir.end())), 2);
    w.lib.onOpen = nullptr;
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(opensWhilePlaying, 0);
    EXPECT_FALSE(w.player->IsPlaying());
}

// The image-quality records of the presented recording, as text; nothing
// (and no file) for a recording without them. The dump used to answer
// false whatever the recording held.
TEST(MediaPlayerTest, ImageQualityRecordsDumpedAsText) {
    MediaWorld w;
    w.player->SetSourceType(KE_SOURCE_MOV);
    SimRecording r = Rec(0, 2);
    auto record = [](uint16_t frame, int16_t ev, uint16_t gain, uint32_t y, uint32_t ny, uint16_t gR, uint16_t gG,
                     uint16_t gB, uint8_t r1, uint8_t r2) {
        std::vector<uint8_t> b(24, 0);
        platform::PutBe16(&b[0], frame);
        platform::PutBe16(&b[2], static_cast<uint16_t>(ev));
        platform::PutBe16(&b[4], gain);
        platform::PutBe32(&b[6], y);
        platform::PutBe32(&b[10], ny);
        platform::PutBe16(&b[14], gR);
        platform::PutBe16(&b[16], gG);
        platform::PutBe16(&b[18], gB);
        b[20] = r1, b[21] = r2;
        return b;
    };
    for (const auto& b : {record(0, -3, 200, 70000, 5, 11, 22, 33, 1, 2), record(30, 4, 1, 2, 3, 4, 5, 6, 7, 8),
                          record(0, 9, 9, 9, 9, 9, 9, 9, 9, 9)})  // a later record at frame 0 ends the list
        r.iq.insert(r.iq.end(), b.begin(), b.end());
    w.Add("r0.mov", r, 1700000000);
    w.Add("r1.mov", Rec(1, 2), 1700000060);
    ASSERT_EQ(w.player->LoadFileList(std::u16string(w.dir.begin(), w.dir.end())), 2);
    const std::string out = w.dir + "/isp.txt";
    const std::u16string out16(out.begin(), out.end());
    ASSERT_EQ(w.player->SelectFile(0), 0);
    ASSERT_TRUE(w.player->DumpIspData(out16));
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "video_idx,IQEvRank,IQGlobeGain,IQRealRawY,IQNightVisionRealRawY,IQgB,IQgG,IQgR,Reserve1,Reserve2\n"
              "0,-3,200,70000,5,33,22,11,1,2\n"
              "30,4,1,2,3,6,5,4,7,8\n");
    std::remove(out.c_str());
    ASSERT_EQ(w.player->SelectFile(1), 0);
    EXPECT_FALSE(w.player->DumpIspData(out16));
    EXPECT_FALSE(fs::exists(out));
}

TEST(MediaPlayerTest, AdmissionRules) {
    MediaWorld w;
    KEFileHeader h{};
    std::memcpy(h.version, "0500", 4);
    h.ownerCode = 77;
    const uint32_t QIFF = 0x51494646, RIFF = 0x52494646;
    EXPECT_FALSE(w.player->IsAcceptedRecording(h, QIFF, KE_SOURCE_MOV));
    EXPECT_TRUE(w.player->IsAcceptedRecording(h, RIFF, KE_SOURCE_DISK_AVI));
    h.protection = 1;
    EXPECT_FALSE(w.player->IsAcceptedRecording(h, RIFF, KE_SOURCE_DISK_AVI));
    EXPECT_TRUE(w.player->IsAcceptedRecording(h, RIFF, KE_SOURCE_CARD));
    w.player->SetOwnerCode(77, 1);
    EXPECT_TRUE(w.player->IsAcceptedRecording(h, QIFF, KE_SOURCE_MOV));
    EXPECT_TRUE(w.player->IsAcceptedRecording(h, RIFF, KE_SOURCE_DISK_AVI));
    h.ownerCode = 78;
    EXPECT_FALSE(w.player->IsAcceptedRecording(h, RIFF, KE_SOURCE_CARD));
    // The application's callback has the last word.
    static int asked;
    asked = 0;  // counted again in every run of the test
    RegisterEventCallback(KE_EVENT_ACCEPT_FILE, [](int32_t id, void* data, void*) -> void* {
        asked++;
        auto* hdr = static_cast<KEFileHeader*>(data);
        return (id == KE_EVENT_ACCEPT_FILE && hdr->fps == 30) ? reinterpret_cast<void*>(1) : nullptr;
    }, nullptr);
    KEFileHeader plain{};
    std::memcpy(plain.version, "0500", 4);
    plain.fps = 25;
    EXPECT_FALSE(w.player->IsAcceptedRecording(plain, 0, KE_SOURCE_MOV));
    plain.fps = 30;
    EXPECT_TRUE(w.player->IsAcceptedRecording(plain, 0, KE_SOURCE_MOV));
    EXPECT_EQ(asked, 2);
    RegisterEventCallback(KE_EVENT_ACCEPT_FILE, nullptr, nullptr);
}

// Gps records at frames 0 and 30, G-sensor samples, sound.
SimRecording WithSideData(uint32_t id, uint32_t seconds) {
    SimRecording r = Rec(id, seconds);
    auto a = GpsRec(0, 'A', 2233, 5000, 4, 'S', 11407, 0, 0, 'E', 10, 5, 1, 90);
    auto b = GpsRec(30, 'B', 33, 5, 1, 'S', 70, 25, 2, 'W', 42, 5, 1, 180);
    r.gps.insert(r.gps.end(), a.begin(), a.end());
    r.gps.insert(r.gps.end(), b.begin(), b.end());
    r.gsensor.assign(16, 0);
    platform::PutBe16(&r.gsensor[0], 0);
    platform::PutBe16(&r.gsensor[2], static_cast<uint16_t>(100 + id));
    platform::PutBe16(&r.gsensor[8], 30);
    r.gsensorHeader.gainX = 10;
    r.gsensorHeader.SetLength(16);
    return r;
}

// A folder lists its MOV files for the MOV source and its AVI files for the
// others, with their sizes, whatever the case of the extension; folders and
// other files are left out.
TEST(MediaPlayerTest, ListFolderByTheSourcesExtension) {
    MediaWorld w;
    const auto put = [&](const std::string& name, size_t bytes) { std::ofstream(w.dir + "/" + name) << std::string(bytes, 'x'); };
    put("b.MOV", 7);
    put("a.mov", 3);
    put("c.avi", 5);
    put("d.txt", 1);
    fs::create_directory(w.dir + "/e.mov");
    const std::u16string dir(w.dir.begin(), w.dir.end());
    const auto path = [&](const std::string& name) {
        const std::string p = w.dir + "/" + name;
        return std::u16string(p.begin(), p.end());
    };
    std::vector<ListFileInfo> got;
    w.player->SetSourceType(KE_SOURCE_MOV);
    ASSERT_EQ(w.player->ListFolder(dir, &got), 2);
    EXPECT_EQ(got[0].path, path("a.mov"));
    EXPECT_EQ(got[0].sizeLow, 3u);
    EXPECT_EQ(got[1].path, path("b.MOV"));
    EXPECT_EQ(got[1].sizeLow, 7u);
    EXPECT_EQ(got[1].sizeHigh, 0u);
    w.player->SetSourceType(KE_SOURCE_DISK_AVI);
    ASSERT_EQ(w.player->ListFolder(dir, &got), 1);
    EXPECT_EQ(got[0].path, path("c.avi"));
    EXPECT_EQ(w.player->ListFolder(dir + u"/none", &got), 0);
    EXPECT_TRUE(got.empty());
}

// An entry's user data come from a decoder of their own, opened on the
// entry's path; an index outside the list gives -1.
TEST(MediaPlayerTest, UserDataOfAnEntry) {
    MediaWorld w;
    ASSERT_TRUE(w.PlayList({Rec(1, 1), Rec(2, 1)}));
    std::vector<uint8_t> records{9}, data{9};
    EXPECT_EQ(w.player->GetUserData(0, &records, &data), -1);  // no reader given
    EXPECT_TRUE(records.empty());
    std::u16string readPath;
    w.player->SetUserDataOf([&](MediaDecoderInstance* d, UserDataRecord** recs, uint32_t* recBytes, uint8_t** blob,
                                uint32_t* blobLen) -> int32_t {
        readPath = static_cast<SimDecoder*>(d)->Path();
        *recs = static_cast<UserDataRecord*>(std::calloc(1, sizeof(UserDataRecord)));
        *recBytes = sizeof(UserDataRecord);
        *blob = static_cast<uint8_t*>(std::malloc(3));
        std::memcpy(*blob, "GX1", 3);
        *blobLen = 3;
        return 0;
    });
    for (int32_t bad : {-1, 2, 1000}) EXPECT_EQ(w.player->GetUserData(bad, &records, &data), -1) << bad;
    ASSERT_EQ(w.player->GetUserData(1, &records, &data), 0);
    EXPECT_EQ(readPath, w.player->GetFileInfo(1)->path);
    EXPECT_EQ(records.size(), sizeof(UserDataRecord));
    EXPECT_EQ(data, (std::vector<uint8_t>{'G', 'X', '1'}));
}

// The presented recording's GPS samples and G-sensor block are loaded for a
// controller only; a player without one answers -1 to both and keeps no
// samples.
TEST(MediaPlayerTest, GpsAndGSensorOfTheOpenRecordingNeedAController) {
    MediaWorld w;
    w.player->SetSourceType(KE_SOURCE_MOV);
    w.Add("r0.mov", WithSideData(0, 2), 1700000000);
    const std::u16string dir(w.dir.begin(), w.dir.end());
    ASSERT_EQ(w.player->LoadFileList(dir), 1);
    ASSERT_EQ(w.player->SelectFile(0), 0);
    EXPECT_EQ(w.player->LoadCurrentGps(), 0);
    EXPECT_EQ(w.player->CurrentGps().Samples().size(), 2u);
    EXPECT_EQ(w.player->PostGSensorData(), 0);

    std::unique_ptr<MediaPlayCtrl> player = w.MakePlayer(nullptr);
    MediaPlayCtrl& bare = *player;
    bare.SetSourceType(KE_SOURCE_MOV);
    ASSERT_EQ(bare.LoadFileList(dir), 1);
    ASSERT_EQ(bare.SelectFile(0), 0);
    EXPECT_EQ(bare.LoadCurrentGps(), -1);
    EXPECT_EQ(bare.CurrentGps().Samples().size(), 0u);
    EXPECT_EQ(bare.PostGSensorData(), -1);
}

// A G-sensor block that cannot be allocated used to throw on the thread
// that opened the recording (the presenter's, at a switch). Its header is
// posted with the data's length, no data message follows, and the
// recording plays.
TEST(MediaPlayerTest, AGSensorBlockWithoutMemoryPostsItsHeaderOnly) {
    struct FailingReserve {
        FailingReserve() {
            SetGSensorReserve([](std::vector<GSensorBlockSample>*, size_t) { return false; });
        }
        ~FailingReserve() { SetGSensorReserve(nullptr); }
    } failing;
    MediaWorld w;
    ASSERT_TRUE(w.PlayList({WithSideData(0, 2), WithSideData(1, 2)}));
    platform::Sleep(8000);
    int headers = 0;
    for (auto& m : w.host.window.log) {
        EXPECT_NE(m.id, WM_KE_SENSOR_DATA);
        if (m.id != WM_KE_SENSOR_HEADER) continue;
        auto b = std::static_pointer_cast<const GSensorBlock>(m.payload);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->info.length, 16);
        EXPECT_EQ(b->info.gainX, 10);
        EXPECT_TRUE(b->samples.empty());
        headers++;
    }
    EXPECT_EQ(headers, 2);  // at the selection and at the switch
    EXPECT_EQ(w.Ids(WM_KE_PLAY_NEXT), std::vector<uint32_t>{1});
    EXPECT_EQ(w.Ids(WM_KE_PLAY_END).size(), 1u);
}

// With channel 0's queues, every picture presented is a copy in the video
// queue's data buffer, one behind the other from its start, which each
// recording's opening starts from again.
TEST(MediaPlayerTest, PresentedPicturesAreStagedInTheVideoQueuesBuffer) {
    CVBuffer2 vq;
    CABuffer2 aq;
    ASSERT_TRUE(vq.Init(kVideoQueueBytes, kQueueChunkSize, true));
    ASSERT_TRUE(aq.Init(kAudioQueueBytes, kQueueChunkSize, true));
    MediaWorld w;
    w.host.videoQueue = &vq;
    w.host.audioQueue = &aq;
    ASSERT_TRUE(w.PlayList({Rec(1, 2), Rec(2, 2)}));
    platform::Sleep(8000);
    ASSERT_EQ(w.Ids(WM_KE_PLAY_END).size(), 1u);
    const std::vector<_frame_t>& frames = w.host.video.frames;
    ASSERT_GT(frames.size(), 100u);
    const uint8_t* base = vq.GetBuffer();
    EXPECT_EQ(frames[0].data, base);
    int starts = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_GT(frames[i].fsize, 0);
        if (frames[i].data == base) {
            starts++;
            continue;
        }
        ASSERT_GT(i, 0u);
        EXPECT_EQ(frames[i].data, frames[i - 1].data + frames[i - 1].fsize);
    }
    EXPECT_GE(starts, 2);  // the selection's and the switch's opening
    EXPECT_EQ(vq.GetCount(), 0);  // copied into, never queued
}

TEST(MediaPlayerTest, MessagesAtOpenSwitchAndEnd) {
    MediaWorld w;
    w.player->SetSourceType(KE_SOURCE_MOV);
    w.Add("r0.mov", WithSideData(0, 4), 1700000000);
    SimRecording plain = Rec(1, 3);
    w.Add("r1.mov", plain, 1700000060);
    ASSERT_EQ(w.player->LoadFileList(std::u16string(w.dir.begin(), w.dir.end())), 2);
    ASSERT_EQ(w.player->SelectFile(0), 0);
    // Open: header, data, length, position, time 0, then the first frame's time.
    std::vector<uint32_t> open;
    for (auto& m : w.host.window.log) open.push_back(m.id);
    std::vector<uint32_t> want = {WM_KE_SENSOR_HEADER, WM_KE_SENSOR_DATA, WM_KE_FILE_LENGTH, WM_KE_PLAY_POSITION,
                                  WM_KE_PLAY_TIME, WM_KE_PLAY_TIME};
    EXPECT_EQ(open, want);
    auto first = std::static_pointer_cast<const GSensorBlock>(w.host.window.log[0].payload);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->info.length, 16);
    EXPECT_EQ(first->samples[0].x, 150);  // (1 + 10 x 0.05) x 100
    EXPECT_EQ(w.host.window.log[2].l, 120);
    for (auto& m : w.host.window.log) EXPECT_EQ(m.l == 0 || m.id != WM_KE_PLAY_POSITION, true);

    size_t before = w.host.window.log.size();
    ASSERT_EQ(w.player->Play(), 0);
    platform::Sleep(12000);
    // Switch: the old block's header with length 0, the new (empty) header,
    // length, position, time 0, then the new index.
    std::vector<uint32_t> sw;
    for (size_t i = before; i < w.host.window.log.size(); ++i)
        if (w.host.window.log[i].id != WM_KE_PLAY_TIME) sw.push_back(w.host.window.log[i].id);
    std::vector<uint32_t> wantSwitch = {WM_KE_SENSOR_HEADER, WM_KE_SENSOR_HEADER, WM_KE_FILE_LENGTH,
                                        WM_KE_PLAY_POSITION, WM_KE_PLAY_NEXT, WM_KE_PLAY_END};
    EXPECT_EQ(sw, wantSwitch);
    EXPECT_EQ(w.Ids(WM_KE_PLAY_NEXT), std::vector<uint32_t>{1});
    // The first recording's block is still whole in its own message.
    EXPECT_EQ(first->samples.size(), 2u);
    EXPECT_EQ(first->samples[0].x, 150);
    // Frames carried their GPS state: fix at 0, nothing new in between, the
    // decimal sample south and west at 30.
    std::map<int, int> state;
    const _frame_t* at30 = nullptr;
    for (auto& f : w.host.video.frames)
        if (f.ftype == FT_MJPEG && f.time >= 1700000000) {
            if (!state.count(f.frame_no) && f.frame_no < 120) state[f.frame_no] = f.gps_state;
            if (f.frame_no == 30 && !at30) at30 = &f;
        }
    EXPECT_EQ(state[0], 1);
    EXPECT_EQ(state[15], 0);
    EXPECT_EQ(state[30], 1);
    EXPECT_EQ(state[95], 2);
    ASSERT_NE(at30, nullptr);
    EXPECT_DOUBLE_EQ(at30->latitude, -33.5);
    EXPECT_DOUBLE_EQ(at30->longitude, -70.25);
    // Frame times: the entry's start time plus the media time.
    EXPECT_EQ(w.host.video.frames.front().time, 1700000000);
    EXPECT_GT(w.host.audio.withData, 3);
    EXPECT_EQ(w.lib.violations.load(), 0);

    // Route over both recordings; out-of-range requests are clamped.
    auto route = w.player->GetGPSData(0, 5);
    ASSERT_EQ(route.size(), 2u);
    const double lon1 = route[1].longitude;
    EXPECT_DOUBLE_EQ(lon1, -70.25);
    EXPECT_TRUE(w.player->GetGPSData(7, 2).empty());
    EXPECT_TRUE(w.player->GetGPSData(-1, 2).empty());
}

// A side-data query left open across a change of the source type is closed
// on the decoder it opened, so the next query does not wait for ever.
TEST(MediaPlayerTest, SideDataQueryClosedAfterASourceChange) {
    MediaWorld w;
    w.player->SetSourceType(KE_SOURCE_MOV);
    w.Add("r0.mov", WithSideData(0, 4), 1700000000);
    const std::u16string dir(w.dir.begin(), w.dir.end());
    ASSERT_EQ(w.player->LoadFileList(dir), 1);
    KECodecInstance* c = w.player->OpenEntryCodec(0);
    ASSERT_NE(c, nullptr);
    w.player->SetSourceType(KE_SOURCE_DISK_AVI);
    w.player->CloseEntryCodec(c);
    w.player->SetSourceType(KE_SOURCE_MOV);
    ASSERT_EQ(w.player->LoadFileList(dir), 1);
    EXPECT_EQ(w.player->GetGPSData(0, 1).size(), 2u);  // its two samples
}

TEST(MediaPlayerTest, EndIsNotPostedWhenAborted) {
    MediaWorld w;
    w.player->SetSourceType(KE_SOURCE_MOV);
    w.Add("r0.mov", Rec(0, 2), 1700000000);
    ASSERT_EQ(w.player->LoadFileList(std::u16string(w.dir.begin(), w.dir.end())), 1);
    ASSERT_EQ(w.player->SelectFile(0), 0);
    w.host.abort = true;
    ASSERT_EQ(w.player->Play(), 0);
    platform::Sleep(5000);
    EXPECT_TRUE(w.Ids(WM_KE_PLAY_END).empty());
    EXPECT_EQ(w.player->GetPlayState(), PLAY_STATE_PAUSED);
}


// A camera header of 72 bytes: version, frame rate, start, grouping key,
// frame count.
std::vector<uint8_t> CameraHeader(const PackedDateTime& start, uint16_t key, uint32_t frames) {
    std::vector<uint8_t> h(KE_FILE_HEADER_SIZE, 0);
    std::memcpy(h.data(), "0500", 4);
    h[15] = 2;
    h[17] = 30;
    std::memcpy(&h[18], &start, sizeof start);
    platform::PutLe16(&h[28], key);
    platform::PutLe32(&h[32], frames);
    return h;
}

// The list is ordered by start second, then regrouped by grouping key: the
// groups in the order their first entries come, each group in time order
// (equal seconds keep the order they were listed in).
TEST(MediaPlayerTest, PlayOrderByStartSecondThenGroupingKey) {
    MediaWorld w;
    ASSERT_EQ(w.player->SetSourceType(KE_SOURCE_DISK_AVI), 0);
    struct Rec {
        const char* name;
        uint16_t key;
        uint8_t second;
    } recs[] = {{"a.avi", 2, 5}, {"b.avi", 1, 1}, {"c.avi", 2, 3}, {"d.avi", 1, 9},
                {"e.avi", 3, 2}, {"f.avi", 1, 1}, {"g.avi", 3, 59}};
    std::vector<std::u16string> paths;
    for (const Rec& r : recs) {
        SimRecording sim = simtest::SimRecording{};
        sim.frames = 60;
        PackedDateTime t{24, 5, 17, 10, 30, r.second};
        sim.header = CameraHeader(t, r.key, sim.frames);
        paths.push_back(w.Add(r.name, sim, 1700000000));
    }
    ASSERT_EQ(w.player->LoadFileList(paths), 7);
    std::string order;
    for (const std::u16string& p : w.player->GetFileList()) order += char(p[p.size() - 5]);
    EXPECT_EQ(order, "bfdegca");
    // The play list installed for playback is the same list.
    ASSERT_EQ(w.player->SelectFile(2), 0);
    EXPECT_EQ(w.player->GetFileInfo(2)->GroupKey(), 1);
    EXPECT_EQ(w.player->GetFileInfo(3)->Start().second, 2);
    // Whole seconds decide: a folder of the same recordings orders alike.
    ASSERT_EQ(w.player->LoadFileList(std::u16string(w.dir.begin(), w.dir.end())), 7);
    order.clear();
    for (const std::u16string& p : w.player->GetFileList()) order += char(p[p.size() - 5]);
    EXPECT_EQ(order, "bfdegca");
}

// The side-data queries' entry points: the entry decoder fills all three
// outputs (decoder, its writer part, its side data) or none; the pair
// without interfaces opens and gives back the same query decoder.
TEST(MediaPlayerTest, EntryDecoderOutputsAndTheBareEntryPoints) {
    MediaWorld w;
    struct NullWriter final : MediaEncoderInstance {
        int32_t Open(const char16_t*, uint32_t, const MediaVideoFormat*, const void*, uint32_t,
                     const MediaAudioFormat*, const void*, const void*) override { return 1; }
        int32_t WriteVideo(const MediaVideoFrame*) override { return -1; }
        int32_t WriteAudio(const MediaAudioPacket*) override { return -1; }
        int32_t Finish() override { return 0; }
        int32_t Close() override { return 0; }
        int32_t IsOpen() override { return 0; }
    };
    std::map<MediaDecoderInstance*, NullWriter> writers;
    w.player->SetWriterOf([&](MediaDecoderInstance* d) -> MediaEncoderInstance* { return &writers[d]; });
    w.player->SetSourceType(KE_SOURCE_MOV);
    w.Add("r0.mov", WithSideData(0, 4), 1700000000);
    ASSERT_EQ(w.player->LoadFileList(std::u16string(w.dir.begin(), w.dir.end())), 1);
    MediaDecoderInstance* dec = reinterpret_cast<MediaDecoderInstance*>(1);
    MediaEncoderInstance* wr = reinterpret_cast<MediaEncoderInstance*>(1);
    KECodecInstance* side = reinterpret_cast<KECodecInstance*>(1);
    EXPECT_EQ(w.player->OpenEntryDecoder(1, &dec, &wr, &side), nullptr);  // beyond the list
    EXPECT_EQ(dec, nullptr);
    EXPECT_EQ(wr, nullptr);
    EXPECT_EQ(side, nullptr);
    MediaDecoderInstance* got = w.player->OpenEntryDecoder(0, &dec, &wr, &side);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(dec, got);
    EXPECT_TRUE(dec->IsOpen());
    EXPECT_EQ(wr, &writers[dec]);
    EXPECT_EQ(side, static_cast<KECodecInstance*>(static_cast<SimDecoder*>(dec)));
    w.player->CloseEntryCodec(side);
    EXPECT_FALSE(dec->IsOpen());
    // The bare pair on the same query decoder; giving back another decoder
    // does nothing, the right one frees the queries again.
    EXPECT_EQ(w.player->OpenEntry(-1), -1);
    EXPECT_EQ(w.player->OpenEntry(1), -1);
    ASSERT_EQ(w.player->OpenEntry(0), 0);
    EXPECT_TRUE(dec->IsOpen());
    w.player->CloseEntryDecoder(nullptr);
    w.player->CloseEntryDecoder(w.player->GetCurrentDecoder());
    EXPECT_TRUE(dec->IsOpen());
    w.player->CloseEntryDecoder(dec);
    EXPECT_FALSE(dec->IsOpen());
    EXPECT_EQ(w.player->GetGPSData(0, 1).size(), 2u);  // the queries go on
}

// A play list from a removable drive or a RAM disk is watched as a card
// (mode 0 of the card file system); one from a fixed disk or a memory file
// system is not. A fake mounts table and /sys/block; the "devices" are files.
TEST(MediaPlayerTest, PlayListOnARamDiskIsWatchedLikeARemovableDrive) {
    MediaWorld w(false);
    w.player->SetSourceType(KE_SOURCE_MOV);
    const std::string root = w.dir + "/tree";
    for (const char* d : {"", "/dev", "/sys", "/sys/ram0", "/sys/zram1", "/sys/sdz", "/sys/sdz/sdz1", "/sys/sda",
                          "/sys/sda/sda1", "/ram", "/zram", "/card", "/fixed", "/shm"})
        fs::create_directory(root + d);
    auto put = [&](const std::string& rel, const std::string& text) { std::ofstream(root + rel) << text << "\n"; };
    put("/sys/ram0/removable", "0");
    put("/sys/zram1/removable", "0");
    put("/sys/sdz/removable", "1");
    put("/sys/sdz/sdz1/partition", "1");
    put("/sys/sda/removable", "0");
    put("/sys/sda/sda1/partition", "1");
    for (const char* dev : {"/dev/ram0", "/dev/zram1", "/dev/sdz", "/dev/sdz1", "/dev/sda", "/dev/sda1"}) {
        std::ofstream(root + dev) << "x";
        fs::resize_file(root + dev, 1 << 20);
    }
    put("/mounts", root + "/dev/ram0 " + root + "/ram ext2 rw 0 0\n" + root + "/dev/zram1 " + root +
                       "/zram ext4 rw 0 0\n" + root + "/dev/sdz1 " + root + "/card vfat rw 0 0\n" + root +
                       "/dev/sda1 " + root + "/fixed ext4 rw 0 0\ntmpfs " + root + "/shm tmpfs rw 0 0");
    platform::SetDriveRoots(root + "/mounts", root + "/sys");
    const std::vector<std::string> ramDisks = platform::RamDiskMountPoints();
    EXPECT_EQ(ramDisks, (std::vector<std::string>{root + "/ram", root + "/zram"}));
    struct Case {
        const char* folder;
        const char* watched;  // the disk watched, "" none
    } cases[] = {{"/ram", "/dev/ram0"}, {"/zram", "/dev/zram1"}, {"/card", "/dev/sdz"}, {"/fixed", ""}, {"/shm", ""}};
    QDiskSystem& card = QDiskSystem::Instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::u16string path = w.Add(std::string("tree") + c.folder + "/r.mov", Rec(0, 2), 1700000000);
        ASSERT_EQ(w.player->LoadFileList(std::vector<std::u16string>{path}), 1);
        EXPECT_EQ(card.IsOpen() != 0, *c.watched != 0);
        if (*c.watched) EXPECT_EQ(platform::PhysicalDrivePath(card.GetPhysicalId()), root + c.watched);
        card.CloseDisk();
    }
    // A RAM disk is watched, never taken as a drive to write to.
    platform::DriveInfo info;
    EXPECT_EQ(platform::ResolveDrive(root + "/ram", info), ENODEV);
    EXPECT_EQ(platform::ResolveDrive(root + "/ram", info, true), 0);
    EXPECT_TRUE(info.ramDisk);
    platform::SetDriveRoots("", "");
}

}  // namespace
