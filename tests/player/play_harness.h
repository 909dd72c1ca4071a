// The player on the virtual clock: a PlayCtrl whose outputs record what was
// shown, heard and reported, over synthetic recordings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/AVICtx/play/PlayCtrl.h"
#include "platform/kit_sim.h"
#include "player/sim_audio.h"
#include "player/sim_decoder.h"

namespace simtest {

struct KitScope {
    explicit KitScope(platform::KitBackend* k) { platform::SetKit(k); }
    ~KitScope() { platform::SetKit(nullptr); }
};

struct Shown {
    int64_t tMs;
    int32_t list;
    uint32_t frame;
    uint32_t serial;
    bool key;
    bool stampOk;
    bool playing;  // shown by the presenter (not a still)
    bool passed;   // its messages only: a later picture replaces it unseen
    bool deferred; // drawn only once something shows the pane
    bool hasDrift;
    int64_t driftMs;
};

struct Note {
    int64_t tMs;
    int32_t code;
    int64_t value;
};

class TestPlayer final : public PlayCtrl {
public:
    explicit TestPlayer(IAudioOut* audio, SimAudioOut* sim = nullptr) : audio_(audio), sim_(sim) {}
    ~TestPlayer() override {
        Stop();
        Reset();
    }

    int32_t OnVideoFrame(const playrules::PlayVideoFrame& f) override;
    int32_t OnAudioFrame(const playrules::PlayAudioPacket& p, int64_t* latencyMs) override;
    int32_t OnNotify(int32_t code, const void* data) override;

    int Count(int32_t code) const;
    std::vector<int32_t> Codes() const;
    bool Ended() const { return ended_; }
    void ClearEnded() { ended_ = false; }

    std::vector<Shown> shown;
    std::vector<Note> notes;
    uint32_t costMs = 0;        // modelled decode and present time per frame
    int silentOffers = 0;       // packets offered without sound (speed not normal)
    int soundOffers = 0;
    int offersAtOtherSpeeds = 0;
    int refuseNextFrames = 0;   // the next n frames offered are refused (offered again)
    int refusals = 0;
    bool vetoSwitch = false;    // answers 1 to the coming switch to the next recording

private:
    IAudioOut* audio_;
    SimAudioOut* sim_;
    bool ended_ = false;
};

// One test's world: the virtual clock, a library of recordings, the two
// decoders and the player (made last, destroyed first).
struct World {
    platform::SimKit kit;
    KitScope scope;
    SimLibrary lib;
    SimDecoder d0, d1;
    NullAudioOut nullAudio;
    SimAudioOut simAudio;
    std::unique_ptr<TestPlayer> player;

    explicit World(uint64_t startMs = 0, bool withSound = false);
    ~World();
    // Recordings rec0.. with the given settings; the play list of all.
    void AddRecordings(int n, const SimRecording& base);
    // Sleeps on the virtual clock until the play ended or limitMs passed.
    bool RunUntilEnd(uint64_t limitMs);
    // The play clock in ms (what the recorded times use).
    uint64_t Now() const { return static_cast<uint64_t>(PlayClockNs() / 1000000); }
};

std::u16string RecPath(int i);

}  // namespace simtest
