// Sound outputs for the player's tests.
//
// SimAudioOut follows the process-wide sound output step by step (60 chunks
// of one second in a looping buffer, write offset, wrap end, the half-buffer
// limit, under- and overrun stop and rewind, passing over frames that are
// not sound, less than a second of PCM taking only its own length) but
// replaces the hardware play cursor by a model on the kit's
// virtual clock: the cursor advances at the byte rate with an optional skew
// and injected stalls, wrapping over stale data like a real one. It keeps a
// timeline of what was written where, so the media time heard at any moment
// is known exactly, independently of the player's own bookkeeping.
//
// NullAudioOut has no device: every Process fails.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/AVICtx/play/MediaPlayCtrlOutputs.h"

namespace simtest {

class NullAudioOut final : public IAudioOut {
public:
    bool SetFormat(uint32_t, uint32_t, uint32_t) override { return true; }
    int32_t Process(const _frame_t& frame, int64_t* latencyMs) override {
        if (latencyMs) *latencyMs = 0;
        if (frame.data) withData++;
        calls++;
        return -1;
    }
    void Stop() override { stops++; }
    bool SetVolume(int32_t) override { return true; }
    int calls = 0, withData = 0, stops = 0;
};

class SimAudioOut final : public IAudioOut {
public:
    static constexpr uint32_t kChunks = 60;

    SimAudioOut();
    bool SetFormat(uint32_t tagAndChannels, uint32_t samplesPerSec, uint32_t bitsPerSample) override;
    int32_t Process(const _frame_t& frame, int64_t* latencyMs) override;
    void Stop() override;
    bool SetVolume(int32_t v) override {
        volume = v;
        return true;
    }
    bool GetPosition(playrules::SoundPosition* position) override;

    // Model settings.
    void SetSkewPpm(int32_t ppm) { skewPpm_ = ppm; }
    void SetGranularityMs(uint32_t ms) { granMs_ = ms; }
    // The cursor stands still for [atMs, atMs + lengthMs) of the play clock.
    void AddStall(int64_t atMs, int64_t lengthMs) { stalls_.push_back({atMs, lengthMs}); }

    // Media time (ns) heard at play-clock time tNs and the tag of its
    // recording; false when nothing valid is heard (stopped, stale data).
    bool HeardAt(int64_t tNs, int64_t* mediaNs, int32_t* tag) const;

    // Counters.
    int processCalls = 0, withData = 0, passedOver = 0, underruns = 0, overruns = 0, starts = 0, stops = 0;
    int32_t volume = 0;
    // Tag stored with every chunk (the test sets it to the recording's
    // play-list index before each call).
    int32_t nextTag = 0;
    // Instead: each packet at time 0 (a recording's first) starts the next
    // tag, for a player that cannot be told.
    bool tagByFirstPacket = false;

private:
    struct Chunk {
        uint64_t start;  // bytes since the start
        uint32_t bytes;
        int64_t mediaNs;
        int32_t tag;
        bool sound;
    };
    struct Stall {
        int64_t atMs, lengthMs;
    };
    uint64_t PlayedBytes(int64_t tNs) const;
    uint32_t Cursor(int64_t tNs) const;
    void AdvanceWrite(uint32_t n);

    uint32_t chunk_ = 16000;
    uint32_t buf_ = 16000 * kChunks;
    uint32_t rate_ = 8000, channels_ = 1, bits_ = 16, tag_ = 1;
    uint32_t w_ = 0, wrapEnd_ = 0;
    uint64_t written_ = 0;
    bool playing_ = false;
    int64_t startNs_ = 0;
    int32_t skewPpm_ = 0;
    int32_t firstPackets = 0;
    uint32_t granMs_ = 10;
    std::vector<Stall> stalls_;
    // Pieces written since the last start, in play order.
    std::vector<Chunk> run_;
};

}  // namespace simtest
