// The process-wide sound output behind the player's sound interface.
#pragma once

#include "sdk/AVICtx/play/MediaPlayCtrlOutputs.h"

class CAudioOutCtx;

class AudioInstOut final : public IAudioOut {
public:
    AudioInstOut();  // the process-wide audio_inst
    explicit AudioInstOut(CAudioOutCtx* out) : m_out(out) {}
    bool SetFormat(uint32_t tagAndChannels, uint32_t samplesPerSec, uint32_t bitsPerSample) override;
    int32_t Process(const _frame_t& frame, int64_t* latencyMs) override;
    void Stop() override;
    bool SetVolume(int32_t volume) override;
    bool GetPosition(playrules::SoundPosition* position) override;

private:
    CAudioOutCtx* m_out;
};
