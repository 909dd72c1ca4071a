// Damaged recordings among good ones, played through the flat interface on
// the kit's virtual clock and the simulated sound card: the list leaves out
// what the reader refuses, playback goes on to the next recording after
// each damaged one and reaches the end, and the card hears only the
// recordings' own tone or silence. A real-time watchdog ends the program
// if anything hangs.
#include "sdk/KESDK.h"  // first: Qt defines "slots"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "fixtures/damaged_mov_builder.h"
#include "fixtures/mov_builder.h"
#include "sdk/AudioCtx/AudioOutCtx.h"
#include "platform/ddraw.h"
#include "platform/dsound_clock.h"
#include "platform/kit_sim.h"
#include "fixtures/sim_world.h"

namespace {

namespace fs = std::filesystem;

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct World : simworld::SimWorld {
    std::string dir, folder, shortFolder;
    size_t shortCount = 0;
    std::set<int16_t> tone;
    size_t listed = 0;  // recordings the list must hold
    QGuiApplication* app = nullptr;
    std::string error;
};
World g;

class Env : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char arg0[] = "test_reliability_play";
        static char* argv[] = {arg0, nullptr};
        g.app = new QGuiApplication(argc, argv);
        g.dir = movfix::MakeTempDir("damagedplay");
        g.folder = g.dir + "/DCIM";
        fs::create_directories(g.folder);
        movfix::MovSpec s;
        s.seconds = 2;
        s.audio = movfix::Audio::Sowt;
        const std::string plain = g.dir + "/plain.mov", good = g.dir + "/good.mov";
        movfix::Bytes movie;
        if (!movfix::MakeMov(plain, s, &g.error)) return;
        if (!movfix::MakeIndexFirst(plain, good) || !movfix::ReadFile(good, &movie)) {
            g.error = "index-first copy failed";
            return;
        }
        std::vector<int16_t> pcm;
        if (!movfix::DecodeAudioS16(good, &pcm) || pcm.empty()) {
            g.error = "ffmpeg decode failed";
            return;
        }
        g.tone.insert(pcm.begin(), pcm.end());
        g.tone.insert(0);
        // A good one first and last, the damaged ones between, in name
        // order (made in that order, so their times sort the same way).
        int n = 0;
        auto add = [&](const std::string& name, const movfix::Bytes& b) {
            char prefix[8];
            std::snprintf(prefix, sizeof prefix, "%02d_", n++);
            return movfix::WriteFile(g.folder + "/" + prefix + name + ".MOV", b);
        };
        add("first", movie);
        ++g.listed;
        for (const movfix::DamageCase& c : movfix::DamageCases()) {
            const movfix::Bytes b = movfix::Damaged(movie, c.damage);
            if (b.empty() || !add(c.name, b)) {
                g.error = std::string("cannot make ") + c.name;
                return;
            }
            if (!c.refused) ++g.listed;
        }
        add("last", movie);
        ++g.listed;
        // Recordings of one second each.
        g.shortFolder = g.dir + "/SHORT";
        fs::create_directories(g.shortFolder);
        s.seconds = 1;
        const std::string shortPlain = g.dir + "/short.mov", shortMovie = g.dir + "/short_first.mov";
        movfix::Bytes one;
        if (!movfix::MakeMov(shortPlain, s, &g.error)) return;
        if (!movfix::MakeIndexFirst(shortPlain, shortMovie) || !movfix::ReadFile(shortMovie, &one)) {
            g.error = "index-first copy of the short recording failed";
            return;
        }
        for (int i = 0; i < 5; ++i)
            if (movfix::WriteFile(g.shortFolder + "/" + std::to_string(i) + "_short.MOV", one)) ++g.shortCount;
        g.Install();
    }
    void TearDown() override {
        g.Remove();
        movfix::RemoveTree(g.dir);
    }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Env);

class Notify final : public platform::Window {
public:
    void Post(platform::Message m) override {
        std::lock_guard<std::mutex> lk(mu_);
        msgs_.push_back(m);
    }
    intptr_t Send(platform::Message m) override {
        Post(m);
        return 0;
    }
    std::vector<platform::Message> Of(uint32_t id) {
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<platform::Message> out;
        for (const auto& m : msgs_)
            if (m.id == id) out.push_back(m);
        return out;
    }

private:
    std::mutex mu_;
    std::vector<platform::Message> msgs_;
};

class Quiet final : public platform::Window {
public:
    void Post(platform::Message) override {}
    intptr_t Send(platform::Message) override { return 0; }
};

// Ends the program when the test does not finish in real time.
class Watchdog {
public:
    explicit Watchdog(int seconds) : t_([this, seconds] {
        for (int i = 0; i < seconds * 10 && !done_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done_.load()) {
            std::fprintf(stderr, "watchdog: the player hangs\n");
            std::abort();
        }
    }) {}
    ~Watchdog() {
        done_.store(true);
        t_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread t_;
};

// Each file of the folder by name, with the SHA-256 of its bytes
// (sha256sum's).
std::map<std::string, std::string> Digests(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::string sum;
        if (movfix::Run({"sha256sum", "-b", e.path().string()}, &sum) != 0) sum = "unreadable";
        out[e.path().filename().string()] = sum.substr(0, 64);
    }
    return out;
}

bool WaitFor(const std::function<bool()>& pred, uint32_t limitMs) {
    for (uint32_t t = 0; t < limitMs; t += 20) {
        if (pred()) return true;
        platform::Sleep(20);
    }
    return pred();
}

// The flat interface's player over two panes of the simulated screen,
// set up for MOV recordings; released in reverse order.
struct FlatPlayer {
    Notify notify;
    Quiet ch0, ch1;
    KECtrl* ctrl = nullptr;
    MediaPlayCtrl* player = nullptr;
    FlatPlayer() {
        for (auto* w : {&ch0, &ch1}) {
            auto pane = std::make_shared<platform::VideoPane>(w);
            pane->SetGeometry(platform::PaneGeometry{w == &ch0 ? 100 : 500, 100, 320, 240});
            platform::RegisterVideoPane(pane);
        }
        ctrl = KE_CreateCtrl();
        KE_SetNotifyWindow(ctrl, &notify, nullptr);
        KE_SetVideoWindows(ctrl, &ch0, &ch1);
        player = KE_CreatePlayer(ctrl);
        KE_SetChannelFlags(ctrl, 1, 0);
        KE_SetSourceType(player, KE_SOURCE_MOV);
    }
    ~FlatPlayer() {
        KE_ReleasePlayer(player);
        KE_Stop(ctrl);
        KE_DestroyCtrl(ctrl);
        platform::UnregisterVideoPane(&ch0);
        platform::UnregisterVideoPane(&ch1);
    }
};

TEST(DamagedPlay, GoesOnPastEveryDamagedRecordingAndHearsOnlyTheTone) {
    ASSERT_TRUE(g.error.empty()) << g.error;
    Watchdog dog(150);
    FlatPlayer fp;
    Notify& notify = fp.notify;
    MediaPlayCtrl* player = fp.player;
    // Listing reads: no file of the folder changes (the one that ends like
    // a lock trailer among them).
    const std::map<std::string, std::string> sums = Digests(g.folder);
    ASSERT_FALSE(sums.empty());
    ASSERT_EQ(KE_LoadFileList(player, {U16(g.folder)}), int32_t(g.listed));
    EXPECT_EQ(Digests(g.folder), sums);
    ASSERT_EQ(KE_LoadFolder(player, U16(g.folder)), int32_t(g.listed));
    EXPECT_EQ(Digests(g.folder), sums);
    const std::vector<std::u16string> files = KE_GetFileList(player);
    EXPECT_EQ(files.size(), g.listed);
    ASSERT_GE(files.size(), 2u);
    EXPECT_NE(files.front().find(u"00_first"), std::u16string::npos);
    EXPECT_NE(files.back().find(u"_last"), std::u16string::npos);

    ASSERT_EQ(KE_SelectFile(player, 0), 0);
    const uint64_t before = g.card->TakenBytes();
    ASSERT_FALSE(KE_Play(player));
    const bool ended = WaitFor([&] { return !notify.Of(WM_KE_PLAY_END).empty() && !KE_IsPlaying(player); }, 120000);
    EXPECT_TRUE(ended);
    const std::vector<platform::Message> next = notify.Of(WM_KE_PLAY_NEXT);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(size_t(next.back().lParam), files.size() - 1) << "the last recording was reached";

    // Everything heard is the tone or silence.
    const std::vector<uint8_t> heard = g.card->Captured();
    EXPECT_GT(g.card->TakenBytes(), before);
    size_t foreign = 0, loud = 0;
    for (size_t i = 0; i + 1 < heard.size(); i += 2) {
        int16_t v;
        std::memcpy(&v, &heard[i], 2);
        if (!g.tone.count(v)) ++foreign;
        if (v) ++loud;
    }
    EXPECT_EQ(foreign, 0u) << "of " << heard.size() / 2 << " samples";
    EXPECT_GT(loud, 8000u);
    EXPECT_EQ(Digests(g.folder), sums) << "a file changed while the list played";

}

// Recordings of one second each play as one sound: the next one is open
// before the current one ends, so no switch leaves a silence. The time of
// every sample the card took is known from its piece's tick.
TEST(DamagedPlay, OneSecondRecordingsLeaveNoSilenceAtTheSwitches) {
    ASSERT_TRUE(g.error.empty()) << g.error;
    ASSERT_EQ(g.shortCount, 5u);
    Watchdog dog(150);
    FlatPlayer fp;
    Notify& notify = fp.notify;
    MediaPlayCtrl* player = fp.player;
    ASSERT_EQ(KE_LoadFileList(player, {U16(g.shortFolder)}), 5);
    ASSERT_EQ(KE_SelectFile(player, 0), 0);
    const size_t firstPiece = g.card->Pieces().size();
    ASSERT_FALSE(KE_Play(player));
    EXPECT_TRUE(WaitFor([&] { return !notify.Of(WM_KE_PLAY_END).empty() && !KE_IsPlaying(player); }, 60000));

    const std::vector<uint8_t> heard = g.card->Captured();
    const std::vector<platform::KitClockSoundDriver::Piece> pieces = g.card->Pieces();
    // 16-bit mono at 8000 Hz: a sample lasts 1/8 ms; a piece ends at its tick.
    double firstLoud = -1, lastLoud = -1, worstGap = 0;
    for (size_t p = firstPiece; p < pieces.size(); ++p) {
        const uint32_t samples = pieces[p].bytes / 2;
        for (uint32_t i = 0; i < samples; ++i) {
            int16_t v;
            std::memcpy(&v, &heard[pieces[p].offset + size_t(i) * 2], 2);
            if (std::abs(int(v)) < 64) continue;
            const double t = double(pieces[p].tick) - double(samples - i) / 8.0;
            if (lastLoud >= 0) worstGap = std::max(worstGap, t - lastLoud);
            if (firstLoud < 0) firstLoud = t;
            lastLoud = t;
        }
    }
    std::printf("one-second recordings: %.0f ms of sound, longest silence %.1f ms\n", lastLoud - firstLoud, worstGap);
    EXPECT_GT(lastLoud - firstLoud, 4500.0) << "all five were heard";
    EXPECT_LT(worstGap, 60.0) << "a silence at a switch";

}

}  // namespace
