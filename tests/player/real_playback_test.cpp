// Real playback of self-describing recordings: ffmpeg makes MOV files whose
// pictures carry their frame number (and the recording's id) as a strip of
// white and black blocks and whose sound is one-second packets; the real MOV
// reader reads them, the player plays them on the real clock, and every
// frame it presents is decoded with libavcodec and its number read back from
// its pixels.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "sdk/AVICtx/mov/KETCodec.h"
#include "sdk/AVICtx/play/MediaPlayCtrl.h"
#include "sdk/KENotify.h"
#include "fixtures/mov_builder.h"
#include "player/sim_audio.h"

namespace {

namespace fs = std::filesystem;

// A 640 x 480 MJPEG movie at 30 fps with sound; frame n shows n in binary in
// the top 32 rows (12 blocks of 32 px), the id as a block below.
bool MakeMovie(const std::string& path, int id, const std::string& seconds) {
    std::string geq = "geq=lum='if(lt(Y,32)*lt(X,384),255*mod(floor(N/pow(2,floor(X/32))),2),if(lt(Y,64)*lt(X,64)," +
                      std::to_string(id ? 255 : 0) + ",lum(X,Y)))':cb='cb(X,Y)':cr='cr(X,Y)'";
    return movfix::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                      "testsrc2=s=640x480:r=30:d=" + seconds, "-f", "lavfi", "-i",
                      "sine=f=440:r=8000:d=" + seconds, "-vf", "format=yuv420p," + geq, "-c:v",
                      "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p", "-c:a", "pcm_s16be", "-ac", "1", path}) == 0;
}

class StripReader {
public:
    StripReader() {
        const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        ctx_ = c ? avcodec_alloc_context3(c) : nullptr;
        if (ctx_) {
            ctx_->thread_count = 1;
            if (avcodec_open2(ctx_, c, nullptr) < 0) avcodec_free_context(&ctx_);
        }
        pkt_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~StripReader() {
        av_frame_free(&frame_);
        av_packet_free(&pkt_);
        avcodec_free_context(&ctx_);
    }
    // Frame number and id from the pixels; false when it cannot be decoded.
    bool Read(const uint8_t* data, int size, int* number, int* id) {
        if (!ctx_ || !data || size <= 0) return false;
        av_packet_unref(pkt_);
        if (av_new_packet(pkt_, size) < 0) return false;
        std::memcpy(pkt_->data, data, static_cast<size_t>(size));
        if (avcodec_send_packet(ctx_, pkt_) < 0) return false;
        if (avcodec_receive_frame(ctx_, frame_) < 0) return false;
        const uint8_t* y = frame_->data[0];
        int ls = frame_->linesize[0];
        int n = 0;
        for (int b = 0; b < 12; ++b)
            if (y[16 * ls + b * 32 + 16] > 128) n |= 1 << b;
        *number = n;
        *id = y[48 * ls + 32] > 128 ? 1 : 0;
        av_frame_unref(frame_);
        return true;
    }

private:
    AVCodecContext* ctx_ = nullptr;
    AVPacket* pkt_ = nullptr;
    AVFrame* frame_ = nullptr;
};

struct Seen {
    int frameNo, number, id;
    int64_t tNs;
    bool hasDrift;
    int64_t driftMs;
};

class StripVideoOut final : public IVideoOut {
public:
    explicit StripVideoOut(simtest::SimAudioOut* audio) : audio_(audio) {}
    void PresentFrame(_frame_t* f) override {
        Seen s{f->frame_no, -1, -1, PlayClockNs(), false, 0};
        if (!reader_.Read(f->data, f->fsize, &s.number, &s.id)) s.number = -2;
        int64_t heard = 0;
        int32_t tag = 0;
        if (audio_->HeardAt(s.tNs, &heard, &tag) && tag == s.id) {
            s.hasDrift = true;
            s.driftMs = heard / 1000000 - static_cast<int64_t>(f->frame_no) * 1000 / 30;
        }
        seen.push_back(s);
    }
    void ForgetLastFrame() override {}
    std::vector<Seen> seen;

private:
    StripReader reader_;
    simtest::SimAudioOut* audio_;
};

// Posted to from the player's threads: the end, and every play time.
class Window final : public platform::Window {
public:
    void Post(platform::Message m) override {
        if (m.id == WM_KE_PLAY_END) ended.store(true);
        if (m.id == WM_KE_PLAY_TIME) {
            std::lock_guard<std::mutex> lk(m_);
            times_.push_back(static_cast<int>(m.lParam));
        }
    }
    intptr_t Send(platform::Message m) override {
        Post(std::move(m));
        return 0;
    }
    int LastTime() {
        std::lock_guard<std::mutex> lk(m_);
        return times_.empty() ? -1 : times_.back();
    }
    std::atomic<bool> ended{false};

private:
    std::mutex m_;
    std::vector<int> times_;
};

// The player's host over one of the video outputs here.
template <typename Picture>
class HostOf final : public MediaPlayHost {
public:
    HostOf() : video(&audio) { audio.tagByFirstPacket = true; }
    platform::Window* NotifyWindow() override { return &window; }
    uintptr_t NotifyParam() override { return 1; }
    int32_t SpeedCode() override { return 1; }
    void Set25Fps(bool) override {}
    void ClearOverlay() override {}
    bool AbortRequested() override { return false; }
    IVideoOut* VideoOut() override { return &video; }
    IAudioOut* AudioOut() override { return &audio; }
    CVBuffer2* VideoQueue() override { return nullptr; }
    CABuffer2* AudioQueue() override { return nullptr; }
    simtest::SimAudioOut audio;
    Picture video;
    Window window;
};
using Host = HostOf<StripVideoOut>;

// A folder of its own under the tests' temporary folder.
std::string MakeTempDir(const char* prefix) {
    const char* base = std::getenv("KE_TEST_TMP");
    std::string t = std::string(base ? base : "/tmp") + "/" + prefix + "_XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

// The media player over the real MOV reader.
std::unique_ptr<MediaPlayCtrl> MakePlayer(MediaPlayHost* host) {
    auto player = std::make_unique<MediaPlayCtrl>(
        host, [](int32_t type) -> MediaDecoderInstance* { return type == KE_SOURCE_MOV ? new KETCodec() : nullptr; },
        [](MediaDecoderInstance* d) { delete static_cast<KETCodec*>(d); },
        [](MediaDecoderInstance* d) -> KECodecInstance* { return static_cast<KETCodec*>(d); });
    player->SetSourceType(KE_SOURCE_MOV);
    return player;
}

TEST(RealPlaybackTest, FramesReadBackFromTheirPixelsStrictlyIncrease) {
    const std::string dir = MakeTempDir("ke_real");
    ASSERT_FALSE(dir.empty());
    // Camera recordings rarely end on a whole second: the last, shorter
    // second of sound must not delay the next recording's.
    ASSERT_TRUE(MakeMovie(dir + "/A0.MOV", 0, "3.1"));
    ASSERT_TRUE(MakeMovie(dir + "/A1.mov", 1, "3.1"));
    {
        Host host;
        std::unique_ptr<MediaPlayCtrl> made = MakePlayer(&host);
        MediaPlayCtrl& player = *made;
        // Order by name through the time seam: the files were made a moment apart.
        player.SetFileTimeSource([](const std::u16string& p, time_t* when, uint64_t* size, bool* ro) {
            std::error_code ec;
            std::string s(p.begin(), p.end());
            *size = fs::file_size(s, ec);
            *when = 1700000000 + (s.find("A1") != std::string::npos ? 60 : 0);
            *ro = false;
            return !ec;
        });
        ASSERT_EQ(player.LoadFileList(std::u16string(dir.begin(), dir.end())), 2);
        ASSERT_EQ(player.SelectFile(0), 0);
        ASSERT_EQ(player.Play(), 0);
        // The play state turns to stopped before the end is posted.
        for (int i = 0; i < 1000 && (player.IsPlaying() || !host.window.ended.load()); ++i) platform::Sleep(20);
        EXPECT_FALSE(player.IsPlaying());
        const bool sawEnd = host.window.ended.load();
        // The presenter shows the end's stills after the message: closing
        // joins it before its frames are read here.
        player.Close();
        std::vector<Seen> during;
        bool started = false;
        for (auto& s : host.video.seen) {
            if (!started && s.number == 1) started = true;  // playing begins after the frame shown at selection
            if (started) during.push_back(s);
        }
        if (std::getenv("KE_DUMP")) for (auto& s : host.video.seen) std::printf("seen fno %d num %d id %d t %lld\n", s.frameNo, s.number, s.id, (long long)(s.tNs / 1000000));
        // The machine may be busy: frames may be dropped, and a late sound
        // card makes the player resynchronise by a seek, which lands on a
        // whole second. Everything else must hold exactly.
        ASSERT_GT(during.size(), 30u);
        int switches = 0, resyncs = 0;
        std::vector<double> drift;
        for (size_t i = 0; i < during.size(); ++i) {
            EXPECT_GE(during[i].number, 0) << i;
            EXPECT_EQ(during[i].number, during[i].frameNo) << i;
            if (i == 0) continue;
            const Seen &a = during[i - 1], &b = during[i];
            if (b.id != a.id) {
                switches++;
                EXPECT_EQ(b.number, 0);
                if (switches > 1) break;  // the end: back to the first frame
            } else if (b.number <= a.number) {
                EXPECT_EQ(b.number % 30, 0) << "backwards, but not to a seek's landing, at " << i;
                resyncs++;
            }
            if (b.hasDrift && i >= 10) drift.push_back(std::fabs(static_cast<double>(b.driftMs)));
        }
        EXPECT_GE(switches, 1);
        // Sound against picture over both recordings and their switch, on
        // a modelled card on the real clock: a busy machine shows some
        // frames late, but nine in ten stay within a few frame periods of
        // the sound (a second recording whose sound started late was a
        // second off for a third of its frames).
        std::sort(drift.begin(), drift.end());
        ASSERT_GT(drift.size(), during.size() / 2);
        const double p50 = drift[drift.size() / 2], p90 = drift[drift.size() * 9 / 10], worst = drift.back();
        std::printf("real playback: %zu frames, %d resync seeks, |drift| p50 %.0f p90 %.0f max %.0f ms\n", during.size(),
                    resyncs, p50, p90, worst);
        EXPECT_LE(p90, 150.0);
        EXPECT_TRUE(sawEnd);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}


// What STOP leaves: every picture the player hands out and how (drawn,
// passed over, drawn once the pane shows), with the number read from its
// pixels, under a lock (the presenter delivers).
class StillVideoOut final : public IVideoOut {
public:
    explicit StillVideoOut(simtest::SimAudioOut*) {}
    struct Out {
        char how;  // 'D' drawn, 'P' passed over, 'W' when shown
        int frameNo, number;
    };
    void PresentFrame(_frame_t* f) override { Note('D', f); }
    void PassFrame(_frame_t* f) override { Note('P', f); }
    void DeferFrame(_frame_t* f) override { Note('W', f); }
    void ForgetLastFrame() override {}
    std::vector<Out> Outs() {
        std::lock_guard<std::mutex> lk(m_);
        return outs_;
    }
    size_t Drawn() {
        std::lock_guard<std::mutex> lk(m_);
        return drawn_;
    }

private:
    void Note(char how, _frame_t* f) {
        int number = -1, id = -1;
        if (how != 'P' && !reader_.Read(f->data, f->fsize, &number, &id)) number = -2;
        std::lock_guard<std::mutex> lk(m_);
        outs_.push_back({how, f->frame_no, number});
        if (how == 'D') drawn_++;
    }
    std::mutex m_;
    std::vector<Out> outs_;
    size_t drawn_ = 0;
    StripReader reader_;
};

using StillHost = HostOf<StillVideoOut>;

// STOP, however the player got there, leaves the recording's first frame
// as the picture that can be seen (the last one not passed over) and the
// position at 0; PLAY then plays on from the frame after it.
TEST(RealPlaybackTest, StopLeavesTheFirstFrameShownAtPositionZero) {
    const std::string dir = MakeTempDir("ke_stop");
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(MakeMovie(dir + "/A0.MOV", 0, "4"));
    auto waitFor = [](const std::function<bool()>& done) {
        for (int i = 0; i < 3000 && !done(); ++i) platform::Sleep(10);
        return done();
    };
    struct Case {
        const char* name;
        std::function<void(MediaPlayCtrl&, StillHost&)> before;
    };
    auto playSome = [&](MediaPlayCtrl& p, StillHost& h) {
        const size_t drawn = h.video.Drawn();
        ASSERT_EQ(p.Play(), 0);
        ASSERT_TRUE(waitFor([&] { return h.video.Drawn() >= drawn + 10; }));
    };
    const Case cases[] = {
        {"while playing", playSome},
        {"while paused", [&](MediaPlayCtrl& p, StillHost& h) {
             playSome(p, h);
             ASSERT_EQ(p.Pause(), 0);
         }},
        {"after a seek while paused", [&](MediaPlayCtrl& p, StillHost& h) {
             playSome(p, h);
             ASSERT_EQ(p.Pause(), 0);
             ASSERT_GT(p.Seek(60), 0);  // a seek lands on a whole second
         }},
        {"after a seek from the first frame", [&](MediaPlayCtrl& p, StillHost&) { ASSERT_GT(p.Seek(45), 0); }},
        {"playing again after a pause", [&](MediaPlayCtrl& p, StillHost& h) {
             playSome(p, h);
             ASSERT_EQ(p.Pause(), 0);
             playSome(p, h);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StillHost host;
        std::unique_ptr<MediaPlayCtrl> made = MakePlayer(&host);
        MediaPlayCtrl& player = *made;
        ASSERT_EQ(player.LoadFileList(std::u16string(dir.begin(), dir.end())), 1);
        ASSERT_EQ(player.SelectFile(0), 0);
        c.before(player, host);
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_EQ(player.Stop(), 0);
        EXPECT_FALSE(player.IsPlaying());
        // Stop waits for the presenter: everything it hands out is here.
        const std::vector<StillVideoOut::Out> outs = host.video.Outs();
        const StillVideoOut::Out* seen = nullptr;
        for (const auto& o : outs)
            if (o.how != 'P') seen = &o;
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(seen->frameNo, 0);
        EXPECT_EQ(seen->number, 0) << "the picture left is not the first frame";
        EXPECT_EQ(outs.back().frameNo, 0) << "the last frame handed out is not the first";
        EXPECT_EQ(host.window.LastTime(), 0) << "the position is not at the start";
        // From there PLAY shows the frames after the first, in order.
        const size_t before = outs.size();
        playSome(player, host);
        ASSERT_EQ(player.Stop(), 0);
        const std::vector<StillVideoOut::Out> again = host.video.Outs();
        ASSERT_GT(again.size(), before);
        EXPECT_EQ(again[before].how, 'D');
        EXPECT_EQ(again[before].number, 1) << "play after STOP does not go on from the first frame";
        player.Close();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
