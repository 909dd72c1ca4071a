// Card recordings through the flat interface only, as an application would
// use it: a sparse card image with camera recordings in their slots (Motion
// JPEG and H.264, IMA ADPCM and PCM sound, locked and unlocked, one
// damaged), laid out by the test-side builders from the byte maps and
// ffmpeg's streams. The play list with times, lock states, GPS track and
// G-sensor block; playback to the end on the kit's virtual clock with every
// presented frame's number read back; the card jobs checked sector by
// sector against a copy of the image.
#include "sdk/KESDK.h"  // first: Qt defines "slots"
#include "fixtures/card_image_builder.h"
#include "avi/avi_test_util.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

#include "sdk/AVICtx/avi/KEAVICodec.h"
#include "sdk/AVICtx/play/MediaPlayCtrl.h"  // the attribute seam
#include "sdk/AudioCtx/AudioOutCtx.h"
#include "sdk/flow_support.h"
#include "platform/ddraw.h"
#include "platform/dsound_clock.h"
#include "platform/kit_sim.h"
#include "fixtures/sim_world.h"

using namespace avitest;
using avifix::Audio;
using avifix::Video;

namespace {

// Built twice: on the kit's virtual clock, and (KE_CARD_REAL_CLOCK) on the
// real one, where only the playback runs.
#ifdef KE_CARD_REAL_CLOCK
constexpr bool kRealClock = true;
#else
constexpr bool kRealClock = false;
#endif

constexpr uint64_t kCardSectors = 4ull * 1024 * 1024 * 1024 / 512;  // more than 2 GiB, or the card is refused

struct Slot {
    int slot;
    Video video;
    Audio audio;
    uint8_t minute;     // start 2024-03-15 10:mm:00
    uint8_t lockAttr;   // lock-map attribute
    bool damaged;
    std::vector<movfix::Gps> gps;
};

struct World : simworld::SimWorld {
    std::string dir, image;
    std::vector<Slot> rec;
    std::vector<uint32_t> frames;  // per slot as built
    uint64_t slotAddress[5] = {};
    uint64_t lockMap = 0;
    QGuiApplication* app = nullptr;
    std::string error;
};
World g;

movfix::Gps Fix(uint16_t frame, uint16_t lat, char ns, uint16_t lon, char ew) {
    movfix::Gps f;
    f.frame = frame;
    f.latInt = lat, f.latFrac = 5000, f.ns = ns;
    f.lonInt = lon, f.lonFrac = 2500, f.ew = ew;
    f.speedInt = 10, f.speedFrac = 5, f.course = 90;
    return f;
}

class CardEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char arg0[] = "test_avi_card";
        static char* argv[] = {arg0, nullptr};
        g.app = new QGuiApplication(argc, argv);
        g.dir = movfix::MakeTempDir("avicard");
        g.image = g.dir + "/card.img";
        g.rec = {
            {1, Video::MJPEG, Audio::IMA, 30, 0x00, false, {Fix(0, 2233, 'S', 11407, 'W'), Fix(30, 2234, 'S', 11408, 'W')}},
            {2, Video::H264, Audio::IMA, 31, 0x02, false, {Fix(0, 5130, 'N', 7, 'E')}},
            {3, Video::MJPEG, Audio::PCM, 32, 0x00, true, {}},
        };
        fixture::CardImageBuilder b(g.image, kCardSectors);
        if (!b.ok()) {
            g.error = "no image";
            return;
        }
        b.FirstAreaFat16();
        b.RecordingArea(4);
        for (const Slot& s : g.rec) {
            avifix::StreamSpec ss;
            ss.video = s.video;
            ss.audio = s.audio;
            ss.seconds = 2;
            const avifix::Streams* st = CachedStreams(ss);
            if (!st) {
                g.error = "ffmpeg could not make the streams";
                return;
            }
            avifix::SlotSpec sp;
            sp.start[4] = s.minute;
            sp.gains[0] = 10, sp.gains[1] = 0, sp.gains[2] = 5;
            for (const auto& f : s.gps) {
                Bytes r = movfix::GpsRecordBytes(f);
                sp.gps.insert(sp.gps.end(), r.begin(), r.end());
            }
            for (uint16_t fr : {0, 15, 30, 45}) {
                Bytes r = movfix::GSensorSampleBytes(fr, int16_t(1000 - fr), int16_t(-2000), int16_t(fr * 3));
                sp.gsensor.insert(sp.gsensor.end(), r.begin(), r.end());
            }
            if (s.damaged) sp.gpsLengthOverride = 0xFFFFFFF0u;  // runs far past the slot
            const uint64_t S = b.SlotAddress(uint32_t(s.slot));
            g.slotAddress[s.slot] = S;
            for (const avifix::Piece& p : avifix::SlotPieces(*st, 320, 240, 30, s.video, sp)) b.Write(S + p.offset, p.bytes);
            if (s.damaged) {
                // Half the movie data lost: zeros from the 20th frame on.
                b.Write(S + 512 + 20 * 6000, Bytes(40000, 0));
            }
            b.SetLockPair(uint32_t(s.slot - 1), 1, s.lockAttr);
            g.frames.push_back(uint32_t(st->frames.size()));
        }
        // Slot 4 stays empty: its entry holds no recording.
        g.lockMap = b.LockMapAddress();

        g.Install(!kRealClock);
    }
    void TearDown() override {
        g.Remove(true);
        // The kit stays: the card file system is the process's and keeps the
        // handle of its watcher thread, made on this kit, until exit.
        movfix::RemoveTree(g.dir);
    }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new CardEnvironment);

using flow::WaitFor;

struct Session : flow::CardSession {
    Session() : CardSession(U16(g.image)) { KE_SetChannelFlags(ctrl, 1, 0); }
    std::vector<intptr_t> Params(uint32_t id) {
        std::vector<intptr_t> v;
        for (const flow::Event& e : notify.Events())
            if (!e.draw && e.msg.id == id) v.push_back(e.msg.lParam);
        return v;
    }
};

class CardPlayList : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g.error.empty()) << g.error;
        ASSERT_TRUE(kRealClock || g.kit != nullptr);
    }
};

TEST_F(CardPlayList, EntriesTimesLocksAndSideData) {
    Session s;
    ASSERT_EQ(s.OpenCard(), 3);
    EXPECT_TRUE(KE_IsCardOpen());
    const std::vector<std::u16string> names = KE_GetFileList(s.player);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"PICT0001.AVI", u"PICT0002.AVI", u"PICT0003.AVI"}));
    int32_t index = -1;
    int n = 0;
    for (const KEFileInfo* e = KE_GetFirstFileInfo(s.player, &index); e; e = KE_GetNextFileInfo(s.player, e), ++n) {
        SCOPED_TRACE(n);
        ASSERT_LT(size_t(n), g.rec.size());
        const Slot& sl = g.rec[size_t(n)];
        EXPECT_EQ(e->FrameCount(), g.frames[size_t(n)]);
        EXPECT_EQ(e->FrameRate(), 30);
        EXPECT_EQ(e->Start().minute, sl.minute);
        EXPECT_EQ(e->Start().hour, 10);
        EXPECT_EQ(e->Flags(), sl.lockAttr);
        EXPECT_EQ(e->header[12], uint8_t(sl.slot - 1));  // the directory's running number
        EXPECT_EQ(e->NoFrames(), 0);
        EXPECT_EQ(e->sizeLow, 0x8000000u);
        // Size from the next-to-last index entry, rounded as the camera does:
        // these short recordings stay below one MiB.
        EXPECT_EQ(e->SizeMiB(), 0);
    }
    EXPECT_EQ(n, 3);

    // The GPS track of the first two, hemispheres included; the damaged
    // recording's area runs past its slot and gives nothing.
    std::vector<_GpsValEntry> gps;
    ASSERT_TRUE(KE_GetGPSData(s.player, &gps, 0, 3));
    ASSERT_EQ(gps.size(), 3u);
    const movfix::Gps* want[] = {&g.rec[0].gps[0], &g.rec[0].gps[1], &g.rec[1].gps[0]};
    for (size_t i = 0; i < 3; ++i) {
        double lat, lon;
        std::memcpy(&lat, reinterpret_cast<const uint8_t*>(&gps[i]) + 5, 8);
        std::memcpy(&lon, reinterpret_cast<const uint8_t*>(&gps[i]) + 13, 8);
        EXPECT_NEAR(lat, flow::Nmea(want[i]->latInt, want[i]->latFrac, 4, want[i]->ns), 1e-6) << i;
        EXPECT_NEAR(lon, flow::Nmea(want[i]->lonInt, want[i]->lonFrac, 4, want[i]->ew), 1e-6) << i;
    }

    // The G-sensor block of the first recording when it is selected.
    s.notify.Clear();
    ASSERT_EQ(KE_SelectFile(s.player, 0), 0);
    const GSensorBlock* block = nullptr;
    for (const flow::Event& e : s.notify.Events())
        if (!e.draw && e.msg.id == WM_KE_SENSOR_HEADER && e.msg.payload)
            block = static_cast<const GSensorBlock*>(e.msg.payload.get());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->info.length, 32);
    EXPECT_EQ(block->info.gainX, 10);
    EXPECT_EQ(block->info.gainZ, 5);
    ASSERT_EQ(block->samples.size(), 4u);
    EXPECT_EQ(block->samples[1].frame, 15);
    // X: 985 x (1 + 10 x 0.05) clipped to 1024; Y: -2000 clipped; Z: 45 x 1.25.
    EXPECT_EQ(block->samples[1].x, 1024);
    EXPECT_EQ(block->samples[1].y, -1024);
    EXPECT_EQ(block->samples[1].z, 56);

    // The export's entry decoder: the card recording's reader, its writer
    // part (over a card file object of its own) and its side data.
    MediaDecoderInstance* dec = nullptr;
    MediaEncoderInstance* writer = nullptr;
    KECodecInstance* side = nullptr;
    ASSERT_NE(s.player->OpenEntryDecoder(1, &dec, &writer, &side), nullptr);
    auto* card = dynamic_cast<KECardAVICodec*>(dec);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(writer, static_cast<MediaEncoderInstance*>(&card->Writer()));
    EXPECT_EQ(side, static_cast<KECodecInstance*>(card));
    EXPECT_EQ(writer->IsOpen(), 0);
    s.player->CloseEntryCodec(side);
    EXPECT_FALSE(dec->IsOpen());
}

// Plays the list from its first recording to its end; every presented
// frame's number, per recording (WM_KE_PLAY_NEXT marks the switch to the
// next). Empty when the list did not open or play to its end in time.
std::vector<std::vector<intptr_t>> PlayWholeList(Session& s, uint32_t limitMs) {
    std::vector<std::vector<intptr_t>> per;
    if (s.OpenCard() != 3 || KE_SelectFile(s.player, 0) != 0) return per;
    s.notify.Clear();
    if (KE_Play(s.player)) return per;
    if (!WaitFor([&] { return s.notify.Count(WM_KE_PLAY_END) > 0 && !KE_IsPlaying(s.player); }, limitMs))
        return per;
    per.emplace_back();
    for (const flow::Event& e : s.notify.Events()) {
        if (e.draw) continue;
        if (e.msg.id == WM_KE_PLAY_NEXT) per.emplace_back();
        if (e.msg.id == WM_KE_PLAY_END) break;
        if (e.msg.id == WM_KE_PLAY_TIME) per.back().push_back(e.msg.lParam);
    }
    return per;
}

#ifndef KE_CARD_REAL_CLOCK
TEST_F(CardPlayList, PlaysToTheEndOnTheVirtualClock) {
    Session s;
    const std::vector<std::vector<intptr_t>> per = PlayWholeList(s, 30000);
    ASSERT_EQ(per.size(), 3u) << "all three recordings were played";
    for (size_t r = 0; r < 2; ++r) {
        std::vector<intptr_t> want;
        for (intptr_t f = 1; f < intptr_t(g.frames[r]); ++f) want.push_back(f);
        if (r > 0) want.insert(want.begin(), 0);
        want.push_back(0);  // the next recording's open posts its play time 0 before its index
        std::string got;
        for (intptr_t v : per[r]) got += std::to_string(v) + " ";
        EXPECT_EQ(per[r], want) << "recording " << r << ": " << got;
    }
    // The damaged one plays what it has and the list ends normally.
    EXPECT_FALSE(per[2].empty());
    EXPECT_GT(g.card->TakenBytes(), 0u);
}
#else
// The same list on the real clock, through the real pacing: every
// recording starts, the frame numbers only go forward, each of the two
// whole recordings gets into its last second and the list ends.
TEST_F(CardPlayList, PlaysToTheEndOnTheRealClock) {
    Session s;
    const std::vector<std::vector<intptr_t>> per = PlayWholeList(s, 120000);
    ASSERT_EQ(per.size(), 3u) << "all three recordings were played";
    for (size_t r = 0; r < 2; ++r) {
        std::vector<intptr_t> frames = per[r];
        std::string got;
        for (intptr_t v : frames) got += std::to_string(v) + " ";
        // The next recording's open posts its play time 0 last.
        ASSERT_GE(frames.size(), 2u) << got;
        EXPECT_EQ(frames.back(), 0) << got;
        frames.pop_back();
        if (r > 0 && !frames.empty() && frames.front() == 0) frames.erase(frames.begin());
        // A loaded machine may pass over late pictures (the last one too),
        // but never goes back, and reaches the recording's last second.
        EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end())) << "recording " << r << ": " << got;
        ASSERT_FALSE(frames.empty()) << got;
        EXPECT_GE(frames.front(), 1) << got;
        EXPECT_LE(frames.back(), intptr_t(g.frames[r]) - 1) << "recording " << r << ": " << got;
        EXPECT_GE(frames.back(), intptr_t(g.frames[r]) - 30) << "recording " << r << ": " << got;
    }
    EXPECT_FALSE(per[2].empty());
    EXPECT_GT(g.card->TakenBytes(), 0u);
}
#endif

TEST_F(CardPlayList, CardJobsChangeOnlyTheirRecording) {
    Session s;
    ASSERT_EQ(s.OpenCard(), 3);
    const std::string work = g.dir + "/before.img";
    auto run = [&](const std::function<bool()>& start) {
        s.notify.Clear();
        EXPECT_TRUE(fixture::SparseCopy(g.image, work));
        bool started = start();
        WaitFor([&] { return s.notify.Count(WM_KE_JOB_DONE) + s.notify.Count(WM_KE_JOB_FAILED) > 0; }, 20000);
        platform::Sleep(200);
        return started;
    };
    auto item = [](int32_t first, int32_t count, const std::string& out) {
        JobGroupItem it = MakeJobGroupItem();
        it.firstIndex = first;
        it.count = count;
        SetJobOutputPath(it, U16(out));
        return it;
    };
    auto inside = [](uint64_t sector, int slot) {
        return sector >= g.slotAddress[slot] / 512 && sector < (g.slotAddress[slot] + 0x8000000) / 512;
    };

    // KML of the first two recordings: the image is not touched; the file
    // is well-formed and carries the south-west track.
    const std::string kml = g.dir + "/trip";
    JobGroupItem k = item(0, 2, kml);
    ASSERT_TRUE(run([&] { return KE_ExportKmlByGroup(s.ctrl, &k, 1, 0); }));
    EXPECT_EQ(s.notify.Count(WM_KE_JOB_DONE), 1);
    EXPECT_TRUE(fixture::DifferingSectors(work, g.image).empty());
    std::string text;
    for (const char* ext : {"", ".kml", ".KML"}) {
        std::ifstream f(kml + ext);
        if (f) {
            text.assign(std::istreambuf_iterator<char>(f), {});
            const int lint = movfix::Run({"xmllint", "--noout", kml + ext});
            if (lint != -1) {
                EXPECT_EQ(lint, 0);
            }
            break;
        }
    }
    EXPECT_NE(text.find("-114.1"), std::string::npos) << text.substr(0, 400);
    EXPECT_NE(text.find("-22.5"), std::string::npos);

    // Unlock the locked recording: the lock map only.
    JobGroupItem u = item(1, 1, g.dir + "/x");
    ASSERT_TRUE(run([&] { return KE_UnlockByGroup(s.ctrl, &u, 1, 0); }));
    EXPECT_EQ(s.notify.Count(WM_KE_JOB_DONE), 1);
    EXPECT_EQ(fixture::DifferingSectors(work, g.image), std::vector<uint64_t>{g.lockMap / 512});

    // Repair the first: only sectors inside its slot.
    JobGroupItem r = item(0, 1, g.dir + "/x");
    ASSERT_TRUE(run([&] { return KE_RepairByGroup(s.ctrl, &r, 1, 0); }));
    for (uint64_t sec : fixture::DifferingSectors(work, g.image)) EXPECT_TRUE(inside(sec, 1)) << sec;

    // Delete the first: its slot and the lock map, nothing else; the list
    // then holds the other two.
    JobGroupItem d = item(0, 1, g.dir + "/x");
    ASSERT_TRUE(run([&] { return KE_DeleteByGroup(s.ctrl, &d, 1, 0); }));
    EXPECT_EQ(s.notify.Count(WM_KE_JOB_DONE), 1);
    const std::vector<uint64_t> changed = fixture::DifferingSectors(work, g.image);
    EXPECT_FALSE(changed.empty());
    for (uint64_t sec : changed) EXPECT_TRUE(inside(sec, 1) || sec == g.lockMap / 512) << sec;
    ASSERT_EQ(KE_LoadCardFileEntries(), 0);
    EXPECT_EQ(KE_LoadFolder(s.player, u""), 2);
}

}  // namespace

namespace {

// MOV recordings beside the card: the 1920 x 1080 variant marker gives
// resolution code 9 (8 without it), and a file with only the system
// attribute is listed as protected (flag 8), as one with only read-only is
// (flag 2). The attributes come through the player's attribute seam: the
// test machine has no FAT mount.
TEST_F(CardPlayList, MovVariantCodeAndSystemAttribute) {
    struct Row {
        const char* name;
        int width, height;
        movfix::Bytes marker;
        uint8_t attributes;
        uint8_t code;
    };
    const Row rows[] = {
        {"A_variant64.MOV", 1920, 1080, {0x40, 0, 0, 0}, 8, 9},
        {"B_variant128.MOV", 1920, 1080, {0x80, 0, 0, 0}, 0, 9},
        {"C_plain1080.MOV", 1920, 1080, {}, 2, 8},
        {"D_marker_other.MOV", 1920, 1080, {0x20, 0, 0, 0}, 10, 8},
        {"E_720.MOV", 1280, 720, {0x40, 0, 0, 0}, 0, 1},
    };
    std::vector<std::u16string> paths;
    std::map<std::u16string, uint8_t> attrs;
    for (const Row& r : rows) {
        movfix::MovSpec m;
        m.seconds = 0.2;
        m.width = r.width;
        m.height = r.height;
        m.audio = movfix::Audio::None;
        movfix::CameraBoxes boxes;
        boxes.keh1 = r.marker;
        const std::string p = g.dir + "/" + r.name;
        std::string err;
        ASSERT_TRUE(movfix::MakeCameraMov(p, m, boxes, &err)) << err;
        paths.push_back(U16(p));
        attrs[U16(p)] = r.attributes;
    }
    Session s;
    s.player->SetFileAttrSource([&](const std::u16string& p, bool) { return attrs[p]; });
    KE_SetSourceType(s.player, KE_SOURCE_MOV);
    ASSERT_EQ(KE_LoadFileList(s.player, paths), int32_t(std::size(rows)));
    std::map<std::u16string, const KEFileInfo*> byPath;
    int32_t index = 0;
    for (const KEFileInfo* e = KE_GetFirstFileInfo(s.player, &index); e; e = KE_GetNextFileInfo(s.player, e))
        byPath[e->path] = e;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const KEFileInfo* e = byPath[paths[i]];
        ASSERT_NE(e, nullptr) << rows[i].name;
        EXPECT_EQ(e->Resolution(), rows[i].code) << rows[i].name;
        EXPECT_EQ(e->Flags(), rows[i].attributes) << rows[i].name;
    }
}

}  // namespace
