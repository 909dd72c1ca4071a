// The two outputs the media player drives, as small interfaces so the
// engine runs against the real sound card and video pane or against test
// stand-ins (a simulated sound card, a recording pane).
#pragma once

#include <cstdint>

#include "sdk/AVICtx/play/PlayCtrlRules.h"
#include "sdk/VideoCtx/FrameQueue.h"

// The process-wide sound output's contract: one second of sound per call (or
// less, the last of a recording), latency = milliseconds of sound queued
// ahead of the play cursor before the chunk was written.
class IAudioOut {
public:
    virtual ~IAudioOut() = default;
    // tagAndChannels: format tag in the low 16 bits, channels in the high 16.
    virtual bool SetFormat(uint32_t tagAndChannels, uint32_t samplesPerSec, uint32_t bitsPerSample) = 0;
    // 0 taken or passed over, -1 failure (no device).
    virtual int32_t Process(const _frame_t& frame, int64_t* latencyMs) = 0;
    virtual void Stop() = 0;
    virtual bool SetVolume(int32_t volume) = 0;
    // While playing: what was written and heard since it started (see
    // playrules::SoundPosition); false when it cannot tell.
    virtual bool GetPosition(playrules::SoundPosition* position) {
        (void)position;
        return false;
    }
};

// Channel 0's presentation: decode, convert, overlay, show, and post the
// frame's play time and GPS messages. Runs on the presenting thread; must
// never wait for the GUI thread.
class IVideoOut {
public:
    virtual ~IVideoOut() = default;
    virtual void PresentFrame(_frame_t* frame) = 0;
    // A frame whose picture a later one replaces before anything can show
    // it: its messages only. An output that cannot tell presents it.
    virtual void PassFrame(_frame_t* frame) { PresentFrame(frame); }
    // The last picture of a stop its caller waits for: its messages now,
    // the picture when something next shows the pane (a frame or a close
    // that comes first replaces it). An output that cannot wait presents it.
    virtual void DeferFrame(_frame_t* frame) { PresentFrame(frame); }
    // Forget the last presented frame (a new recording, a close).
    virtual void ForgetLastFrame() = 0;
};
