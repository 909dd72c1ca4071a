// The player on the virtual clock: a PlayCtrl whose outputs record what was
// shown, heard and reported, over synthetic recordings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/AVICtx/play/MediaPlayCtrlAudioInst.h"
#include "sdk/AVICtx/play/PlayCtrl.h"
#include "sdk/AudioCtx/AudioOutCtx.h"
#include "platform/dsound_clock.h"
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
    bool QuerySoundPosition(playrules::SoundPosition* position) override { return audio_->GetPosition(position); }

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

// The program's own sound output on a sound card simulated on the virtual
// clock: what the card played is kept, with when it was taken.
struct ClockCard {
    explicit ClockCard(const platform::KitClockSoundDriver::Options& options);
    ~ClockCard();
    platform::KitClockSoundDriver driver;
    CAudioOutCtx out;
    AudioInstOut port{&out};
    // The samples played (mono), silence included.
    std::vector<int16_t> Samples() const;
    // Which of them is being heard at a tick: the card plays on without a
    // break from its opening, and holds latencyMs before it is heard. -1
    // before anything was heard.
    int64_t HeardIndexAt(int64_t tickMs) const;
    uint32_t latencyMs = 0;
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
    std::unique_ptr<ClockCard> card;
    std::unique_ptr<TestPlayer> player;

    explicit World(uint64_t startMs = 0, bool withSound = false);
    // With the program's sound output on a simulated card.
    World(uint64_t startMs, const platform::KitClockSoundDriver::Options& card);
    ~World();
    // Recordings rec0.. with the given settings; the play list of all.
    void AddRecordings(int n, const SimRecording& base);
    // Sleeps on the virtual clock until the play ended or limitMs passed.
    bool RunUntilEnd(uint64_t limitMs);
    // The play clock in ms (what the recorded times use).
    uint64_t Now() const { return static_cast<uint64_t>(PlayClockNs() / 1000000); }
    // The kit's tick at a time of the play clock (which goes on from the
    // last world's: the kit restarts at every world).
    int64_t TickAt(int64_t playMs) const { return playMs - playClockOffsetMs; }
    int64_t playClockOffsetMs = 0;
};

std::u16string RecPath(int i);

// The frames the presenter showed while playing (no stills).
std::vector<Shown> ShownWhilePlaying(const TestPlayer& p);
// Seeks the presenter made while playing (its own resynchronisations and
// the caller's seeks), from afterMs of the play clock on.
int SeeksWhilePlaying(const TestPlayer& p, int64_t afterMs = 0);

// What a list of recordings made by SimDecoder sounds like when it is heard
// in full, each sample once, in order.
struct SoundReport {
    bool exact = false;         // every sample of every recording, once, in order
    std::string firstFault;     // where it went wrong
    uint64_t silentInside = 0;  // samples of silence between the first and the last sound
    int silentRuns = 0;         // stretches of such silence
    uint64_t heard = 0;         // samples of sound heard
};
// at, when given, receives for each played sample its place in the list's
// sound (samples from the start of the first recording), -1 for silence
// and for a sample out of place.
SoundReport CheckSound(const std::vector<int16_t>& played, const std::vector<SimRecording>& list,
                       std::vector<int64_t>* at = nullptr);

}  // namespace simtest
