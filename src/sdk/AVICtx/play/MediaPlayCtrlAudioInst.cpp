/*
 * Hands each call of the player's sound interface unchanged to one CAudioOutCtx, so results and
 * failures come straight from it; the default constructor points at the global audio_inst, which
 * is used but not owned.
 */
#include "sdk/AVICtx/play/MediaPlayCtrlAudioInst.h"

#include "sdk/AudioCtx/AudioOutCtx.h"

AudioInstOut::AudioInstOut() : m_out(&audio_inst) {}

bool AudioInstOut::SetFormat(uint32_t tagAndChannels, uint32_t samplesPerSec, uint32_t bitsPerSample) {
    return m_out->SetFormat(tagAndChannels, samplesPerSec, bitsPerSample);
}

int32_t AudioInstOut::Process(const _frame_t& frame, int64_t* latencyMs) { return m_out->Process(frame, latencyMs); }

void AudioInstOut::Stop() { m_out->Stop(); }

bool AudioInstOut::SetVolume(int32_t volume) { return m_out->SetVolume(volume); }

bool AudioInstOut::GetPosition(playrules::SoundPosition* p) {
    return m_out->GetPosition(p);
}
