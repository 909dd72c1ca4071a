// The process-wide sound output behind the player's sound interface.
#pragma once

#include "sdk/AVICtx/play/MediaPlayCtrlOutputs.h"

class AudioInstOut final : public IAudioOut {
public:
    bool SetFormat(uint32_t tagAndChannels, uint32_t samplesPerSec, uint32_t bitsPerSample) override;
    int32_t Process(const _frame_t& frame, int64_t* latencyMs) override;
    void Stop() override;
    bool SetVolume(int32_t volume) override;
};
