// A sound driver without a device, for tests: the play cursor moves only
// when the test says so. Advance(n) makes every open stream take n bytes
// from its buffer, exactly as a device would (looping over stale data when
// nothing new was written), and keeps what was taken so the test can check
// what would have been heard. HeldBytes models a device's own buffering.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/dsound.h"

namespace platform {

class ManualSoundDriver final : public SoundDriver {
public:
    ManualSoundDriver() = default;
    ~ManualSoundDriver() override;
    ManualSoundDriver(const ManualSoundDriver&) = delete;
    ManualSoundDriver& operator=(const ManualSoundDriver&) = delete;

    const char* Name() const override { return "manual"; }
    int32_t Acquire() override;
    void Release() override;
    std::unique_ptr<SoundStream> NewStream() override;

    // false: Acquire reports that there is no device.
    void SetAvailable(bool available);
    // Result of the next stream openings (DS_OK by default).
    void SetOpenResult(int32_t result);
    // Bytes a device would still hold after taking them (0 by default).
    void SetHeld(uint32_t bytes);

    // Every open stream takes bytes (rounded down to whole sample frames).
    void Advance(uint32_t bytes);

    // What the streams took, in order, since the last ClearCaptured.
    std::vector<uint8_t> Captured() const;
    void ClearCaptured();
    int OpenStreams() const;
    int Acquired() const;
    WaveFormat LastFormat() const;

private:
    friend class ManualStream;
    void Attach(class ManualStream* s, const WaveFormat& f);
    void Detach(class ManualStream* s);

    mutable std::mutex mu_;
    bool available_ = true;
    int32_t openResult_ = DS_OK;
    std::atomic<uint32_t> held_{0};
    int acquired_ = 0;
    std::vector<class ManualStream*> streams_;
    std::vector<uint8_t> captured_;
    WaveFormat lastFormat_;
};

}  // namespace platform
