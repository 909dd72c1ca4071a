#include "sdk/AVICtx/play/MediaPlayCtrlAudioInst.h"

#include "sdk/AudioCtx/AudioOutCtx.h"

bool AudioInstOut::SetFormat(uint32_t tagAndChannels, uint32_t samplesPerSec, uint32_t bitsPerSample) {
    return audio_inst.SetFormat(tagAndChannels, samplesPerSec, bitsPerSample);
}

int32_t AudioInstOut::Process(const _frame_t& frame, int64_t* latencyMs) { return audio_inst.Process(frame, latencyMs); }

void AudioInstOut::Stop() { audio_inst.Stop(); }

bool AudioInstOut::SetVolume(int32_t volume) { return audio_inst.SetVolume(volume); }
