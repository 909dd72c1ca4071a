// The DirectSound stand-in on the manual-clock driver: buffer checks, locked
// regions, the looping cursor that runs over stale data, what the device
// still holds, stop and reposition, volume, and the "no device" path. One
// short run on SDL's dummy driver shows the real driver's cursor moves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/dsound.h"
#include "platform/dsound_manual.h"

using namespace platform;

namespace {

struct DriverScope {
    explicit DriverScope(SoundDriver* d) { SetSoundDriver(d); }
    ~DriverScope() { SetSoundDriver(nullptr); }
};

BufferDesc Desc(uint32_t bytes, uint16_t channels = 1, uint32_t rate = 8080,
                uint32_t flags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY) {
    BufferDesc d;
    d.flags = flags;
    d.bufferBytes = bytes;
    d.format.formatTag = WAVE_FORMAT_PCM;
    d.format.channels = channels;
    d.format.samplesPerSec = rate;
    d.format.bitsPerSample = 16;
    d.format.blockAlign = static_cast<uint16_t>(channels * 2);
    d.format.avgBytesPerSec = rate * channels * 2;
    return d;
}

// Writes samples first..first+n-1 (as int16 values) at offset.
void WriteRamp(DSoundBuffer* b, uint32_t offset, uint32_t samples, int16_t first) {
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t l1 = 0, l2 = 0;
    ASSERT_EQ(DS_OK, b->Lock(offset, samples * 2, &p1, &l1, &p2, &l2, 0));
    std::vector<int16_t> v(samples);
    for (uint32_t i = 0; i < samples; ++i) v[i] = static_cast<int16_t>(first + i);
    std::memcpy(p1, v.data(), l1);
    if (l2) std::memcpy(p2, reinterpret_cast<uint8_t*>(v.data()) + l1, l2);
    ASSERT_EQ(DS_OK, b->Unlock(p1, l1, p2, l2));
}

std::vector<int16_t> AsSamples(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

class ManualFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(DS_OK, DirectSoundCreate(&ds));
        ASSERT_EQ(DS_OK, ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY));
    }
    uint32_t Play() {
        uint32_t p = 0, w = 0;
        EXPECT_EQ(DS_OK, buf->GetCurrentPosition(&p, &w));
        return p;
    }
    ManualSoundDriver card;
    DriverScope scope{&card};
    std::unique_ptr<DSound> ds;
    std::unique_ptr<DSoundBuffer> buf;
};

TEST_F(ManualFixture, BufferDescriptionsAreChecked) {
    struct Case {
        const char* what;
        BufferDesc desc;
        int32_t result;
    };
    std::vector<Case> cases;
    cases.push_back({"mono 8080 Hz", Desc(969600), DS_OK});
    cases.push_back({"stereo 48 kHz", Desc(48000 * 4, 2, 48000), DS_OK});
    cases.push_back({"too small", Desc(2), DSERR_INVALIDPARAM});
    cases.push_back({"not whole frames", Desc(1001, 2, 8000), DSERR_INVALIDPARAM});
    BufferDesc eightBit = Desc(1000);
    eightBit.format.bitsPerSample = 8;
    cases.push_back({"8-bit", eightBit, DSERR_BADFORMAT});
    BufferDesc adpcm = Desc(1000);
    adpcm.format.formatTag = 17;
    cases.push_back({"not PCM", adpcm, DSERR_BADFORMAT});
    BufferDesc align = Desc(1000);
    align.format.blockAlign = 4;
    cases.push_back({"wrong block align", align, DSERR_BADFORMAT});
    BufferDesc rate = Desc(1000, 1, 50);
    cases.push_back({"rate below 100 Hz", rate, DSERR_BADFORMAT});
    BufferDesc noCh = Desc(1000);
    noCh.format.channels = 0;
    cases.push_back({"no channel", noCh, DSERR_BADFORMAT});
    for (const Case& c : cases) {
        std::unique_ptr<DSoundBuffer> b;
        EXPECT_EQ(c.result, ds->CreateSoundBuffer(c.desc, &b)) << c.what;
        EXPECT_EQ(c.result == DS_OK, b != nullptr) << c.what;
    }
    EXPECT_EQ(DSERR_INVALIDPARAM, ds->SetCooperativeLevel(nullptr, 99));
}

TEST_F(ManualFixture, LockGivesTheWrappedPartSeparately) {
    ASSERT_EQ(DS_OK, ds->CreateSoundBuffer(Desc(1000), &buf));
    void *p1, *p2;
    uint32_t l1, l2;
    ASSERT_EQ(DS_OK, buf->Lock(900, 300, &p1, &l1, &p2, &l2, 0));
    EXPECT_EQ(100u, l1);
    EXPECT_EQ(200u, l2);
    ASSERT_NE(nullptr, p2);
    // One lock at a time; a wrong pointer or a longer length is refused.
    void *q1, *q2;
    uint32_t m1, m2;
    EXPECT_EQ(DSERR_INVALIDCALL, buf->Lock(0, 10, &q1, &m1, &q2, &m2, 0));
    EXPECT_EQ(DSERR_INVALIDPARAM, buf->Unlock(p1, l1 + 1, p2, l2));
    std::memset(p1, 0x11, l1);
    std::memset(p2, 0x22, l2);
    ASSERT_EQ(DS_OK, buf->Unlock(p1, l1, p2, l2));
    EXPECT_EQ(DSERR_INVALIDCALL, buf->Unlock(p1, l1, p2, l2));

    // The written bytes are in place: read back by a whole-buffer lock.
    ASSERT_EQ(DS_OK, buf->Lock(0, 0, &p1, &l1, &p2, &l2, DSBLOCK_ENTIREBUFFER));
    ASSERT_EQ(1000u, l1);
    EXPECT_EQ(0u, l2);
    auto* b = static_cast<uint8_t*>(p1);
    EXPECT_EQ(0x22, b[0]);
    EXPECT_EQ(0x22, b[199]);
    EXPECT_EQ(0x00, b[200]);
    EXPECT_EQ(0x00, b[899]);
    EXPECT_EQ(0x11, b[900]);
    EXPECT_EQ(0x11, b[999]);
    ASSERT_EQ(DS_OK, buf->Unlock(p1, 0, nullptr, 0));

    struct Bad {
        uint32_t off, len;
    } bad[] = {{1000, 10}, {0, 0}, {0, 1001}};
    for (const Bad& c : bad) EXPECT_EQ(DSERR_INVALIDPARAM, buf->Lock(c.off, c.len, &p1, &l1, &p2, &l2, 0));
}

TEST_F(ManualFixture, CursorLoopsOverStaleDataLikeARealBuffer) {
    ASSERT_EQ(DS_OK, ds->CreateSoundBuffer(Desc(200), &buf));  // 100 samples
    WriteRamp(buf.get(), 0, 100, 1);
    EXPECT_EQ(0, card.OpenStreams());  // nothing opened before Play
    ASSERT_EQ(DS_OK, buf->Play(DSBPLAY_LOOPING));
    EXPECT_EQ(1, card.OpenStreams());
    EXPECT_EQ(8080u, card.LastFormat().samplesPerSec);
    uint32_t st = 0;
    ASSERT_EQ(DS_OK, buf->GetStatus(&st));
    EXPECT_EQ(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING, st);

    card.Advance(120);
    EXPECT_EQ(120u, Play());
    card.Advance(130);  // passes the end and goes on from the start
    EXPECT_EQ(50u, Play());
    card.Advance(200);  // one more whole lap over what nobody rewrote
    EXPECT_EQ(50u, Play());
    std::vector<int16_t> heard = AsSamples(card.Captured());
    ASSERT_EQ(225u, heard.size());
    for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(static_cast<int16_t>(1 + i % 100), heard[i]) << i;
}

TEST_F(ManualFixture, CursorIsWhatIsHeardNotWhatWasTaken) {
    ASSERT_EQ(DS_OK, ds->CreateSoundBuffer(Desc(1000), &buf));
    card.SetHeld(64);
    ASSERT_EQ(DS_OK, buf->Play(DSBPLAY_LOOPING));
    card.Advance(40);  // the device holds all of it: nothing heard yet
    uint32_t p = 0, w = 0;
    ASSERT_EQ(DS_OK, buf->GetCurrentPosition(&p, &w));
    EXPECT_EQ(0u, p);
    EXPECT_EQ(40u, w);
    card.Advance(60);
    ASSERT_EQ(DS_OK, buf->GetCurrentPosition(&p, &w));
    EXPECT_EQ(36u, p);
    EXPECT_EQ(100u, w);
    card.Advance(920);  // wrapped: heard lags behind the wrap
    ASSERT_EQ(DS_OK, buf->GetCurrentPosition(&p, &w));
    EXPECT_EQ(20u, w);
    EXPECT_EQ(956u, p);
}

TEST_F(ManualFixture, StopFreezesTheCursorAndGivesSilence) {
    ASSERT_EQ(DS_OK, ds->CreateSoundBuffer(Desc(400), &buf));
    WriteRamp(buf.get(), 0, 200, 1000);
    ASSERT_EQ(DS_OK, buf->Play(DSBPLAY_LOOPING));
    card.Advance(100);
    ASSERT_EQ(DS_OK, buf->Stop());
    EXPECT_EQ(100u, Play());
    card.ClearCaptured();
    card.Advance(50);
    EXPECT_EQ(100u, Play());
    for (int16_t s : AsSamples(card.Captured())) ASSERT_EQ(0, s);

    // Rewind while stopped, then restart from the start.
    ASSERT_EQ(DS_OK, buf->SetCurrentPosition(0));
    EXPECT_EQ(DSERR_INVALIDPARAM, buf->SetCurrentPosition(400));
    ASSERT_EQ(DS_OK, buf->Play(DSBPLAY_LOOPING));
    card.ClearCaptured();
    card.Advance(4);
    std::vector<int16_t> s = AsSamples(card.Captured());
    ASSERT_EQ(2u, s.size());
    EXPECT_EQ(1000, s[0]);
    EXPECT_EQ(1001, s[1]);

    // A position inside a sample frame is rounded down to the frame.
    ASSERT_EQ(DS_OK, buf->SetCurrentPosition(101));
    EXPECT_EQ(100u, Play());
}

TEST_F(ManualFixture, StopTakesBackWhatTheDeviceStillHeld) {
    ASSERT_EQ(DS_OK, ds->CreateSoundBuffer(Desc(400), &buf));
    card.SetHeld(30);
    ASSERT_EQ(DS_OK, buf->Play(DSBPLAY_LOOPING));
    card.Advance(100);
    ASSERT_EQ(DS_OK, buf->Stop());
    EXPECT_EQ(70u, Play());
}

TEST_F(ManualFixture, OneShotPlayStopsAtTheEnd) {
    ASSERT_EQ(DS_OK, ds->CreateSoundBuffer(Desc(100), &buf));
    WriteRamp(buf.get(), 0, 50, 1);
    ASSERT_EQ(DS_OK, buf->Play(0));
    card.Advance(140);
    uint32_t st = 1;
    ASSERT_EQ(DS_OK, buf->GetStatus(&st));
    EXPECT_EQ(0u, st);
    std::vector<int16_t> s = AsSamples(card.Captured());
    ASSERT_EQ(70u, s.size());
    EXPECT_EQ(50, s[49]);
    EXPECT_EQ(0, s[50]);
}

TEST_F(ManualFixture, VolumeIsAppliedAsTheSoundIsTaken) {
    ASSERT_EQ(DS_OK, ds->CreateSoundBuffer(Desc(8), &buf));
    void *p1, *p2;
    uint32_t l1, l2;
    ASSERT_EQ(DS_OK, buf->Lock(0, 8, &p1, &l1, &p2, &l2, 0));
    const int16_t src[4] = {10000, -10000, 32767, -32768};
    std::memcpy(p1, src, 8);
    ASSERT_EQ(DS_OK, buf->Unlock(p1, 8, nullptr, 0));
    ASSERT_EQ(DS_OK, buf->Play(DSBPLAY_LOOPING));
    struct Case {
        int32_t vol;
        double gain;
    } cases[] = {{0, 1.0}, {-2000, 0.1}, {-600, std::pow(10.0, -0.3)}, {-10000, 0.0}};
    for (const Case& c : cases) {
        ASSERT_EQ(DS_OK, buf->SetVolume(c.vol));
        int32_t got = 1;
        ASSERT_EQ(DS_OK, buf->GetVolume(&got));
        EXPECT_EQ(c.vol, got);
        EXPECT_NEAR(c.gain, VolumeToGain(c.vol), 1e-12);
        card.ClearCaptured();
        card.Advance(8);
        std::vector<int16_t> s = AsSamples(card.Captured());
        ASSERT_EQ(4u, s.size());
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(src[i] * c.gain, s[i], 0.5001) << c.vol << " " << i;
    }
    EXPECT_EQ(DSERR_INVALIDPARAM, buf->SetVolume(1));
    EXPECT_EQ(DSERR_INVALIDPARAM, buf->SetVolume(-10001));
}

TEST_F(ManualFixture, ControlsNotAskedForAreUnavailable) {
    ASSERT_EQ(DS_OK, ds->CreateSoundBuffer(Desc(100, 1, 8080, 0), &buf));
    EXPECT_EQ(DSERR_CONTROLUNAVAIL, buf->SetVolume(0));
    uint32_t pos[1] = {10};
    EXPECT_EQ(DSERR_CONTROLUNAVAIL, buf->SetNotificationPositions(1, pos));
    std::unique_ptr<DSoundBuffer> b2;
    ASSERT_EQ(DS_OK, ds->CreateSoundBuffer(Desc(100), &b2));
    EXPECT_EQ(DS_OK, b2->SetNotificationPositions(1, pos));
    uint32_t bad[1] = {100};
    EXPECT_EQ(DSERR_INVALIDPARAM, b2->SetNotificationPositions(1, bad));
    EXPECT_EQ(DS_OK, b2->Restore());
}

TEST(DSoundDevice, NoDeviceAndRefusedStreamsAreReported) {
    ManualSoundDriver card;
    DriverScope scope(&card);
    card.SetAvailable(false);
    std::unique_ptr<DSound> ds;
    EXPECT_EQ(DSERR_NODRIVER, DirectSoundCreate(&ds));
    EXPECT_EQ(nullptr, ds);
    EXPECT_EQ(0, card.Acquired());

    card.SetAvailable(true);
    ASSERT_EQ(DS_OK, DirectSoundCreate(&ds));
    EXPECT_EQ(1, card.Acquired());
    std::unique_ptr<DSoundBuffer> buf;
    ASSERT_EQ(DS_OK, ds->CreateSoundBuffer(Desc(100), &buf));
    card.SetOpenResult(DSERR_ALLOCATED);
    EXPECT_EQ(DSERR_ALLOCATED, buf->Play(DSBPLAY_LOOPING));
    card.SetOpenResult(DS_OK);
    EXPECT_EQ(DS_OK, buf->Play(DSBPLAY_LOOPING));
    EXPECT_EQ(1, card.OpenStreams());
    // A buffer may outlive its DirectSound object's handle; the stream goes
    // with the buffer.
    ds.reset();
    EXPECT_EQ(0, card.Acquired());
    buf.reset();
    EXPECT_EQ(0, card.OpenStreams());
}

// The real driver on SDL's dummy device: the cursor runs at about the rate.
TEST(DSoundSdl, DummyDeviceMovesTheCursor) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::unique_ptr<DSound> ds;
    ASSERT_EQ(DS_OK, DirectSoundCreate(&ds));
    std::unique_ptr<DSoundBuffer> buf;
    ASSERT_EQ(DS_OK, ds->CreateSoundBuffer(Desc(16160 * 4), &buf));
    ASSERT_EQ(DS_OK, buf->Play(DSBPLAY_LOOPING));
    auto t0 = std::chrono::steady_clock::now();
    uint32_t p = 0, w = 0;
    for (int i = 0; i < 300 && p < 1600; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(DS_OK, buf->GetCurrentPosition(&p, &w));
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(p, 1600u);  // 0.1 s of sound
    EXPECT_GE(w, p);
    EXPECT_GE(secs, 0.05);  // not faster than real time by much
    ASSERT_EQ(DS_OK, buf->Stop());
    buf.reset();
    ds.reset();
}

// A driver with no device behind it: ALSA with an empty configuration sees
// no card, whatever the machine has.
TEST(DSoundSdl, DriverWithoutDevicesIsNoDevice) {
    const char* base = std::getenv("KE_TEST_TMP");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/dsound-alsa-XXXXXX";
    const char* dir = mkdtemp(tmpl.data());
    ASSERT_NE(nullptr, dir);
    std::string conf = std::string(dir) + "/empty.conf";
    FILE* f = std::fopen(conf.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fclose(f);
    setenv("SDL_AUDIODRIVER", "alsa", 1);
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    std::unique_ptr<DSound> ds;
    EXPECT_EQ(DSERR_NODRIVER, DirectSoundCreate(&ds));
    EXPECT_EQ(nullptr, ds);
    unsetenv("ALSA_CONFIG_PATH");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::remove(conf.c_str());
    rmdir(dir);
    // And the dummy device is there again.
    EXPECT_EQ(DS_OK, DirectSoundCreate(&ds));
}

}  // namespace
