// The export of card recordings through the flat interface, as an
// application would start it: a sparse card image with camera recordings
// (Motion JPEG, IMA ADPCM sound of a 440 Hz tone, GPS fixes) laid out by the
// test-side builders; the files the job writes are judged by ffprobe and
// ffmpeg (streams, counts, duration, the tone's frequency) and by the
// project's reader (GPS records with their frame numbers continued). A
// target that cannot take the data makes the job fail with nothing left
// under the output name, and the card image unchanged.
#include "sdk/KESDK.h"  // first: Qt defines "slots"
#include "fixtures/card_image_builder.h"
#include "avi/avi_test_util.h"
#include "writers/writer_test_util.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QGuiApplication>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>

#include "sdk/AVICtx/avi/KEAVICodec.h"
#include "sdk/AudioCtx/AudioOutCtx.h"
#include "sdk/KECtrl.h"
#include "sdk/flow_support.h"
#include "platform/ddraw.h"
#include "platform/dsound_clock.h"
#include "platform/kit_sim.h"
#include "fixtures/scoped_trace_sink.h"
#include "fixtures/sim_world.h"

using avifix::Audio;
using avifix::Video;
using wtest::Bytes;
using wtest::U16;

namespace {

constexpr uint64_t kCardSectors = 4ull * 1024 * 1024 * 1024 / 512;

struct Rec {
    int slot;
    int width, height;
    uint8_t minute;
    std::vector<movfix::Gps> gps;
    Video video = Video::MJPEG;
    int dropped = 0;  // pictures the camera lost (from the middle)
};
constexpr int kRunSlots = 15;  // one item of more recordings than a file takes

struct World : simworld::SimWorld {
    std::string dir, image;
    std::vector<Rec> rec;
    std::vector<uint32_t> frames;
    QGuiApplication* app = nullptr;
    std::string error;
};
World g;

movfix::Gps Fix(uint16_t frame, uint16_t lat) {
    movfix::Gps f;
    f.frame = frame;
    f.latInt = lat, f.latFrac = 1234, f.ns = 'N';
    f.lonInt = 11350, f.lonFrac = 4321, f.ew = 'E';
    f.speedInt = 42, f.course = 180;
    return f;
}

class ExportEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char arg0[] = "test_writers_export";
        static char* argv[] = {arg0, nullptr};
        g.app = new QGuiApplication(argc, argv);
        g.dir = movfix::MakeTempDir("export");
        g.image = g.dir + "/card.img";
        g.rec = {
            {1, 320, 240, 30, {Fix(0, 2233), Fix(30, 2234)}},
            {2, 320, 240, 31, {Fix(0, 2235), Fix(45, 2236)}},
            {3, 720, 240, 32, {}},
            {4, 1280, 480, 33, {}},
            {5, 320, 240, 34, {}, Video::H264},
            {6, 320, 240, 35, {}, Video::MJPEG, 5},
        };
        for (int i = 0; i < kRunSlots; ++i) g.rec.push_back({7 + i, 320, 240, uint8_t(36 + i), {Fix(0, uint16_t(i))}});
        fixture::CardImageBuilder b(g.image, kCardSectors);
        if (!b.ok()) {
            g.error = "no image";
            return;
        }
        b.FirstAreaFat16();
        b.RecordingArea(uint32_t(g.rec.size()));
        for (const Rec& r : g.rec) {
            avifix::StreamSpec ss;
            ss.video = r.video;
            ss.audio = Audio::IMA;
            ss.seconds = 2;
            ss.width = r.width, ss.height = r.height;
            const avifix::Streams* made = avitest::CachedStreams(ss);
            if (!made) {
                g.error = "ffmpeg could not make the streams";
                return;
            }
            avifix::Streams copy = *made;
            copy.frames.erase(copy.frames.begin() + 25, copy.frames.begin() + 25 + r.dropped);
            const avifix::Streams* st = &copy;
            avifix::SlotSpec sp;
            sp.start[4] = r.minute;
            for (const auto& f : r.gps) {
                Bytes x = movfix::GpsRecordBytes(f);
                sp.gps.insert(sp.gps.end(), x.begin(), x.end());
            }
            sp.gains[0] = 10, sp.gains[1] = 0, sp.gains[2] = 5;
            if (r.slot <= 2) {
                for (uint16_t fr : {0, 20, 40}) {
                    Bytes x = movfix::GSensorSampleBytes(fr, int16_t(100 * r.slot), int16_t(-fr), 7);
                    sp.gsensor.insert(sp.gsensor.end(), x.begin(), x.end());
                }
            }
            const uint64_t S = b.SlotAddress(uint32_t(r.slot));
            for (const avifix::Piece& p : avifix::SlotPieces(*st, r.width, r.height, 30, r.video, sp))
                b.Write(S + p.offset, p.bytes);
            b.SetLockPair(uint32_t(r.slot - 1), 1, 0);
            g.frames.push_back(uint32_t(st->frames.size()));
        }
        g.Install();
    }
    void TearDown() override {
        g.Remove(true);
        movfix::RemoveTree(g.dir);
    }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ExportEnvironment);

struct Session : flow::CardSession {
    Session() : CardSession(U16(g.image)) {}
    // Starts an export and waits for its end; true when it was started.
    bool Export(const std::vector<JobGroupItem>& items, int32_t half) {
        notify.Clear();
        const bool started = KE_ExportByGroup(ctrl, items.data(), int32_t(items.size()), half);
        flow::WaitFor([&] { return notify.Count(WM_KE_JOB_DONE) + notify.Count(WM_KE_JOB_FAILED) > 0; }, 120000);
        platform::Sleep(200);
        return started;
    }
};

JobGroupItem Item(int32_t first, int32_t count, const std::string& out) {
    JobGroupItem it = MakeJobGroupItem();
    it.firstIndex = first;
    it.count = count;
    SetJobOutputPath(it, U16(out));
    return it;
}

bool Exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// The tone's frequency from the decoded sound at the declared rate: zero
// crossings over the middle of the file.
double ToneFrequency(const std::string& path, int* rate) {
    auto a = wtest::ProbeStream(path, "a:0");
    *rate = std::atoi(a["sample_rate"].c_str());
    std::string raw;
    if (movfix::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "s16le", "-ac", "1", "-"}, &raw) != 0)
        return 0;
    const size_t n = raw.size() / 2;
    std::vector<int16_t> s(n);
    std::memcpy(s.data(), raw.data(), n * 2);
    if (n < 1000 || *rate <= 0) return 0;
    size_t from = n / 10, to = n - n / 10, crossings = 0;
    for (size_t i = from + 1; i < to; ++i)
        if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
    return double(crossings) / 2.0 / (double(to - from) / double(*rate));
}

class Export : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g.error.empty()) << g.error;
        out = g.dir + "/out";
        mkdir(out.c_str(), 0755);
    }
    std::string out;
};

TEST_F(Export, JoinedRecordingsPlayWithTheirSoundAndTrack) {
    Session s;
    ASSERT_EQ(s.OpenCard(), int32_t(g.rec.size()));
    const std::string before = g.dir + "/before.img";
    ASSERT_TRUE(fixture::SparseCopy(g.image, before));
    ASSERT_TRUE(s.Export({Item(0, 2, out + "/drive")}, 0));
    EXPECT_EQ(s.notify.Count(WM_KE_EXPORT_START), 1);
    EXPECT_EQ(s.notify.Count(WM_KE_JOB_STEP), 2);
    EXPECT_EQ(s.notify.Count(WM_KE_JOB_DONE), 1);
    EXPECT_EQ(s.notify.Count(WM_KE_JOB_FAILED), 0);
    EXPECT_TRUE(fixture::DifferingSectors(before, g.image).empty()) << "the card is only read";
    const std::string file = out + "/drive-0.avi";
    ASSERT_TRUE(Exists(file));
    EXPECT_FALSE(Exists(file + ".part"));
    EXPECT_FALSE(Exists(out + "/drive-1.avi"));
    auto v = wtest::ProbeStream(file, "v:0");
    EXPECT_EQ(v["codec_name"], "mjpeg");
    EXPECT_EQ(v["width"], "320");
    EXPECT_EQ(v["height"], "240");
    EXPECT_EQ(v["r_frame_rate"], "1000000/33333");
    EXPECT_EQ(v["nb_read_packets"], std::to_string(g.frames[0] + g.frames[1]));
    auto a = wtest::ProbeStream(file, "a:0");
    EXPECT_EQ(a["codec_name"], "pcm_s16le");
    EXPECT_NEAR(std::atof(v["duration"].c_str()), 4.0, 0.05);
    EXPECT_EQ(wtest::DecodeErrors(file), "");
    int rate = 0;
    const double hz = ToneFrequency(file, &rate);
    EXPECT_EQ(rate, 8080);
    EXPECT_NEAR(hz, 440.0, 5.0);
    // GPS read back: both recordings' fixes, the second's frame numbers
    // continued behind the first's frames.
    KEAVICodec c;
    ASSERT_EQ(c.Open(U16(file).c_str(), 1), 0);
    EXPECT_EQ(c.GetFrameCount(), g.frames[0] + g.frames[1]);
    uint32_t len = 0;
    uint8_t* gps = c.ReadGPSData(&len);
    ASSERT_NE(gps, nullptr);
    Bytes want;
    for (int r = 0; r < 2; ++r)
        for (movfix::Gps f : g.rec[size_t(r)].gps) {
            f.frame = uint16_t(f.frame + (r ? g.frames[0] : 0));
            Bytes x = movfix::GpsRecordBytes(f);
            want.insert(want.end(), x.begin(), x.end());
        }
    EXPECT_EQ(Bytes(gps, gps + len), want);
    c.FreeData(gps);
    // The G-sensor samples likewise, behind the recordings' header.
    GSensorHeader gh{};
    uint8_t* gs = c.ReadGSensorData(&len, &gh);
    ASSERT_NE(gs, nullptr);
    Bytes wantG;
    for (int r = 1; r <= 2; ++r)
        for (uint16_t fr : {0, 20, 40}) {
            Bytes x = movfix::GSensorSampleBytes(uint16_t(fr + (r == 2 ? g.frames[0] : 0)), int16_t(100 * r),
                                                 int16_t(-fr), 7);
            wantG.insert(wantG.end(), x.begin(), x.end());
        }
    EXPECT_EQ(Bytes(gs, gs + len), wantG);
    EXPECT_EQ(gh.Length(), wantG.size());
    EXPECT_EQ(gh.gainX, 10);
    EXPECT_EQ(gh.gainZ, 5);
    c.FreeData(gs);
    uint32_t hl = 0;
    uint8_t* h = c.ReadFileHeader(&hl);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(hl, 72u);
    KEFileHeader fh;
    std::memcpy(&fh, h, sizeof fh);
    EXPECT_EQ(std::string(fh.version, 4), "0500");
    EXPECT_EQ(fh.frameCount, g.frames[0] + g.frames[1]);
    c.FreeData(h);
}

TEST_F(Export, PicturesThatAreEncodedAgain) {
    Session s;
    ASSERT_EQ(s.OpenCard(), int32_t(g.rec.size()));
    ASSERT_TRUE(s.Export({Item(2, 1, out + "/old"), Item(3, 1, out + "/pair"), Item(4, 1, out + "/avc")}, 2));
    EXPECT_EQ(s.notify.Count(WM_KE_JOB_DONE), 1);
    struct Case {
        std::string file;
        const char *w, *h;
        uint32_t frames;
    };
    for (const Case& c : {Case{out + "/old-0.avi", "720", "480", g.frames[2]},
                          Case{out + "/pair-0.avi", "640", "480", g.frames[3]},
                          Case{out + "/avc-0.avi", "320", "240", g.frames[4]}}) {
        SCOPED_TRACE(c.file);
        auto v = wtest::ProbeStream(c.file, "v:0");
        EXPECT_EQ(v["width"], c.w);
        EXPECT_EQ(v["height"], c.h);
        EXPECT_EQ(v["nb_read_packets"], std::to_string(c.frames));
        EXPECT_EQ(wtest::DecodeErrors(c.file), "");
        int rate = 0;
        EXPECT_NEAR(ToneFrequency(c.file, &rate), 440.0, 5.0);
    }
}

// The date is burnt into the old half-height pictures: near the bottom the
// export differs from the plain doubled picture, elsewhere it does not.
TEST_F(Export, DateBurntIntoHalfHeightPictures) {
    Session s;
    ASSERT_EQ(s.OpenCard(), int32_t(g.rec.size()));
    ASSERT_TRUE(s.Export({Item(2, 1, out + "/dated")}, 0));
    avifix::StreamSpec ss;
    ss.video = Video::MJPEG, ss.audio = Audio::IMA, ss.seconds = 2, ss.width = 720, ss.height = 240;
    const avifix::Streams* src = avitest::CachedStreams(ss);
    ASSERT_NE(src, nullptr);
    ASSERT_TRUE(movfix::WriteFile(out + "/first.jpg", src->frames[0]));
    std::string exported, plain;
    ASSERT_EQ(movfix::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", out + "/dated-0.avi", "-frames:v", "1", "-f",
                           "rawvideo", "-pix_fmt", "gray", "-"},
                          &exported),
              0);
    ASSERT_EQ(movfix::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", out + "/first.jpg", "-vf", "scale=720:480",
                           "-f", "rawvideo", "-pix_fmt", "gray", "-"},
                          &plain),
              0);
    ASSERT_EQ(exported.size(), 720u * 480u);
    ASSERT_EQ(plain.size(), exported.size());
    auto diff = [&](int x0, int x1, int y0, int y1) {
        double sum = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const size_t i = size_t(y) * 720 + size_t(x);
                sum += std::abs(int(uint8_t(exported[i])) - int(uint8_t(plain[i])));
            }
        return sum / double((x1 - x0) * (y1 - y0));
    };
    const double text = diff(420, 720, 400, 480);
    const double elsewhere = diff(0, 720, 40, 360);
    EXPECT_GT(text, 4 * elsewhere + 5) << text << " vs " << elsewhere;
}

// Dropped pictures are filled in: the project's reader counts every frame
// of the two seconds, the missing ones showing the picture before them,
// and ffmpeg keeps the sound's length.
TEST_F(Export, DroppedPicturesFilledIn) {
    Session s;
    ASSERT_EQ(s.OpenCard(), int32_t(g.rec.size()));
    ASSERT_TRUE(s.Export({Item(5, 1, out + "/gap")}, 0));
    EXPECT_EQ(s.notify.Count(WM_KE_JOB_DONE), 1);
    const std::string file = out + "/gap-0.avi";
    KEAVICodec c;
    ASSERT_EQ(c.Open(U16(file).c_str(), 1), 0);
    EXPECT_EQ(c.GetFrameCount(), 60u);
    const avitest::ReadBack r = avitest::ReadAll(c);
    ASSERT_EQ(r.frames.size(), 60u);
    // 55 pictures over two seconds: 28, then 27; the export adds 2 and 3.
    EXPECT_EQ(r.frames[28], r.frames[27]);
    EXPECT_EQ(r.frames[29], r.frames[27]);
    EXPECT_NE(r.frames[30], r.frames[27]);
    EXPECT_EQ(r.frames[59], r.frames[56]);
    auto v = wtest::ProbeStream(file, "v:0");
    EXPECT_EQ(v["nb_read_packets"], "55");  // ffmpeg passes over the repeats
    EXPECT_EQ(wtest::DecodeErrors(file), "");
}

// More recordings than one file takes go on in the next file, and so do
// recordings of another picture size.
TEST_F(Export, FileNumbersAdvance) {
    Session s;
    ASSERT_EQ(s.OpenCard(), int32_t(g.rec.size()));
    ASSERT_TRUE(s.Export({Item(6, kRunSlots, out + "/run"), Item(1, 2, out + "/mixed")}, 0));
    EXPECT_EQ(s.notify.Count(WM_KE_JOB_DONE), 1);
    EXPECT_EQ(s.notify.Count(WM_KE_JOB_STEP), kRunSlots + 2);
    struct Case {
        std::string file;
        uint32_t frames;
        const char* height;
    };
    for (const Case& c : {Case{out + "/run-0.avi", 14 * 60, "240"}, Case{out + "/run-1.avi", 60, "240"},
                          Case{out + "/mixed-0.avi", 60, "240"}, Case{out + "/mixed-1.avi", 60, "480"}}) {
        SCOPED_TRACE(c.file);
        auto v = wtest::ProbeStream(c.file, "v:0");
        EXPECT_EQ(v["nb_read_packets"], std::to_string(c.frames));
        EXPECT_EQ(v["height"], c.height);
    }
    EXPECT_FALSE(Exists(out + "/run-2.avi"));
    // The run's GPS fixes, one per recording, at 0, 60, 120, ...
    KEAVICodec c;
    ASSERT_EQ(c.Open(U16(out + "/run-0.avi").c_str(), 1), 0);
    uint32_t len = 0;
    uint8_t* gps = c.ReadGPSData(&len);
    ASSERT_NE(gps, nullptr);
    ASSERT_EQ(len, 14u * 32u);
    for (uint32_t i = 0; i < 14; ++i) EXPECT_EQ(unsigned(gps[32 * i] << 8 | gps[32 * i + 1]), 60 * i) << i;
    c.FreeData(gps);
}

// A stop asked while the worker is held at a point of the job (in one of
// its messages, or at a trace inside a recording's copy): the job ends at
// its next check of the running flag with that check's trace, as a
// finished job (done, no failure); a file not yet complete is not left,
// one completed before the stop stays.
TEST_F(Export, StopEndsTheJobAtItsNextCheck) {
    struct Case {
        const char* name;
        std::vector<JobGroupItem> items;
        uint32_t holdAt;         // the message the worker is held in, or 0:
        const char* holdTrace;   // the trace it is held at
        const char* trace;
        int steps;
        std::vector<std::string> left, notLeft;
    };
    const std::vector<Case> cases = {
        {"before the first item", {Item(0, 1, out + "/s3a"), Item(1, 1, out + "/s3b")}, WM_KE_EXPORT_START, nullptr,
         "FATSaveByGroup - !m_running 3\n", 0, {}, {out + "/s3a-0.avi", out + "/s3b-0.avi"}},
        {"between the recordings of an item", {Item(0, 2, out + "/s2")}, WM_KE_JOB_STEP, nullptr,
         "FATSaveByGroup - !m_running 2\n", 1, {}, {out + "/s2-0.avi", out + "/s2-1.avi"}},
        {"after an item's last recording", {Item(0, 1, out + "/s5a"), Item(1, 1, out + "/s5b")}, WM_KE_JOB_STEP,
         nullptr, "FATSaveByGroup - !m_running 5\n", 1, {out + "/s5a-0.avi"}, {out + "/s5b-0.avi"}},
        // The sixth recording lost pictures: the copy fills them in.
        {"inside a recording's copy", {Item(5, 1, out + "/s1")}, 0,
         "CSourceBoxCtx::FATSaveByGroup2 - WriteDummyVideo", "FATSaveByGroup - !m_running 1\n", 0, {},
         {out + "/s1-0.avi"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        ASSERT_EQ(s.OpenCard(), int32_t(g.rec.size()));
        CSourceBoxCtx& worker = s.ctrl->JobWorker();
        std::atomic<bool> held{false};
        // The worker waits where it is held until the stop has cleared its
        // running flag (on the simulated kit's clock: the test thread runs
        // while it waits).
        auto hold = [&] {
            if (held.exchange(true)) return;
            while (worker.IsRunning()) platform::Sleep(1);
        };
        std::mutex mu;
        std::vector<std::string> stops;
        testfix::ScopedTraceSink sink([&](std::string_view line) {
            if (line.rfind("FATSaveByGroup - !m_running", 0) == 0 || line == "CSourceBoxCtx::FATSaveByGroup2  Stop...\n") {
                std::lock_guard<std::mutex> lk(mu);
                stops.emplace_back(line);
            }
            if (c.holdTrace && line.rfind(c.holdTrace, 0) == 0) hold();
        });
        s.notify.afterPost = [&](const platform::Message& m) {
            if (c.holdAt && m.id == c.holdAt) hold();
        };
        struct Unhook {
            flow::FlowWindow& w;
            ~Unhook() { w.afterPost = nullptr; }
        } unhook{s.notify};
        s.notify.Clear();
        ASSERT_TRUE(KE_ExportByGroup(s.ctrl, c.items.data(), int32_t(c.items.size()), 0));
        ASSERT_TRUE(flow::WaitFor([&] { return held.load(); }, 120000));
        worker.Cancel();  // clears the flag and joins the worker
        EXPECT_FALSE(worker.IsJobActive());
        EXPECT_EQ(s.notify.Count(WM_KE_JOB_STEP), c.steps);
        EXPECT_EQ(s.notify.Count(WM_KE_JOB_DONE), 1);
        EXPECT_EQ(s.notify.Count(WM_KE_JOB_FAILED), 0);
        {
            std::lock_guard<std::mutex> lk(mu);
            EXPECT_EQ(stops, (std::vector<std::string>{c.trace, "CSourceBoxCtx::FATSaveByGroup2  Stop...\n"}));
        }
        for (const std::string& f : c.left) {
            auto v = wtest::ProbeStream(f, "v:0");
            EXPECT_EQ(v["nb_read_packets"], "60") << f;
        }
        for (const std::string& f : c.notLeft) EXPECT_FALSE(Exists(f)) << f;
    }
}

TEST_F(Export, ProtectedExportAndThePasswordForOneExportOnly) {
    Session s;
    ASSERT_EQ(s.OpenCard(), int32_t(g.rec.size()));
    ASSERT_EQ(KE_SetExportPassword(s.ctrl, "trip-7", u"seven"), 0);
    ASSERT_TRUE(s.Export({Item(0, 1, out + "/locked")}, 0));
    EXPECT_EQ(s.notify.Count(WM_KE_JOB_DONE), 1);
    Bytes b;
    ASSERT_TRUE(movfix::ReadFile(out + "/locked-0.avi", &b));
    ASSERT_GT(b.size(), 284u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{0x67, 0x5E, 0x5B, 0x5B}));
    EXPECT_EQ(wtest::Text4(b, b.size() - 284), "cryp");
    EXPECT_FALSE(KE_GetExportPassword(nullptr, nullptr));
    ASSERT_TRUE(s.Export({Item(0, 1, out + "/plain")}, 0));
    ASSERT_TRUE(movfix::ReadFile(out + "/plain-0.avi", &b));
    EXPECT_EQ(wtest::Text4(b, 0), "RIFF");
}

TEST_F(Export, TargetThatCannotTakeTheDataFailsCleanly) {
    Session s;
    ASSERT_EQ(s.OpenCard(), int32_t(g.rec.size()));
    const std::string before = g.dir + "/before2.img";
    ASSERT_TRUE(fixture::SparseCopy(g.image, before));
    // A disk that takes no more than 64 KiB of a file. The job still ends
    // with its done message, after which it reports the failure.
    const std::string full = out + "/full";
    {
        struct rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool started = s.Export({Item(0, 2, full)}, 0);
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, handler);
        ASSERT_TRUE(started);
    }
    EXPECT_EQ(s.notify.Count(WM_KE_JOB_FAILED), 1);
    EXPECT_EQ(s.notify.Count(WM_KE_JOB_DONE), 1);
    EXPECT_FALSE(Exists(full + "-0.avi"));
    {
        // Nothing is left beside the output name either.
        DIR* d = opendir(out.c_str());
        while (dirent* e = d ? readdir(d) : nullptr)
            EXPECT_EQ(std::string(e->d_name).find("full-0.avi"), std::string::npos) << e->d_name;
        if (d) closedir(d);
    }
    // A folder that does not exist.
    ASSERT_TRUE(s.Export({Item(0, 1, out + "/missing/x")}, 0));
    EXPECT_EQ(s.notify.Count(WM_KE_JOB_FAILED), 1);
    EXPECT_FALSE(Exists(out + "/missing"));
    // A small file system that fills up part way, when this machine lets
    // the test mount one.
    const std::string small = g.dir + "/small";
    mkdir(small.c_str(), 0755);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") == 0) {
        ASSERT_TRUE(s.Export({Item(0, 2, small + "/x")}, 0));
        EXPECT_EQ(s.notify.Count(WM_KE_JOB_FAILED), 1);
        EXPECT_FALSE(Exists(small + "/x-0.avi"));
        EXPECT_FALSE(Exists(small + "/x-0.avi.part"));
        umount(small.c_str());
    }
    EXPECT_TRUE(fixture::DifferingSectors(before, g.image).empty());
}

}  // namespace
