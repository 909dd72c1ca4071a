// A sound driver without a device that plays at the pace of the kit's clock:
// on a virtual clock (SimKit) a stream takes rate x elapsed time from its
// buffer, so playback can be simulated at full speed and exactly repeated.
// Like a real card it can run a little fast or slow (skew), hold some sound
// before it is heard (device latency), stall for a while, and report its
// cursor in steps. What it took is kept, with the tick it was taken at, so
// a test can tell which sample was heard when.
//
// Nothing is taken between the buffer's calls: what is due is taken at the
// next one (every buffer operation pumps first), which gives the same
// cursor as continuous play.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/dsound.h"

namespace platform {

class KitClockSoundDriver final : public SoundDriver {
public:
    struct Options {
        int32_t skewPpm = 0;         // + runs fast
        uint32_t latencyMs = 0;      // sound held by the "device" before it is heard
        uint32_t granularityMs = 0;  // the cursor moves in steps of this (0: 1 ms)
        bool keepCaptured = true;    // keep what was taken
    };

    KitClockSoundDriver();
    explicit KitClockSoundDriver(const Options& options);
    ~KitClockSoundDriver() override;
    KitClockSoundDriver(const KitClockSoundDriver&) = delete;
    KitClockSoundDriver& operator=(const KitClockSoundDriver&) = delete;

    const char* Name() const override { return "kit-clock"; }
    int32_t Acquire() override;
    void Release() override;
    std::unique_ptr<SoundStream> NewStream() override;

    void SetAvailable(bool available);
    // Nothing is taken for the next ms of the clock (a device hiccup).
    void Stall(uint32_t ms);

    // A piece of what was taken: bytes [offset, offset + n) of Captured()
    // were taken at tick.
    struct Piece {
        uint64_t offset;
        uint32_t bytes;
        uint32_t tick;
    };
    std::vector<uint8_t> Captured() const;
    std::vector<Piece> Pieces() const;
    uint64_t TakenBytes() const;

private:
    friend class ClockStream;
    mutable std::mutex mu_;
    Options options_;
    bool available_ = true;
    int acquired_ = 0;
    uint32_t stallFrom_ = 0;  // tick the stall began at
    uint32_t stallMs_ = 0;
    bool stallArmed_ = false;
    std::vector<uint8_t> captured_;
    std::vector<Piece> pieces_;
    uint64_t taken_ = 0;
};

}  // namespace platform
