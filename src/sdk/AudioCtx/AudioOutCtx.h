// The process-wide sound output, audio_inst: every audio frame of playback
// is written, one one-second chunk at a time, into one looping streaming
// buffer of 16-bit PCM (60 chunks). A frame of less than a second (the last
// of a recording) takes only its own length, so the next recording's sound
// follows it without a gap. Process reports how much sound is queued ahead
// of what is heard, GetPosition exactly which byte of what was written is
// heard; the player keeps pictures to them.
//
// Besides, the per-channel CAudioCtx of the controller: a DirectSound object
// and a buffer of the same kind that nothing starts or fills.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/AudioCtx/SoundPosition.h"
#include "platform/dsound.h"
#include "platform/thread.h"

struct _frame_t;
class CABuffer2;
class KECtrl;

namespace platform {
class Window;
}

// Wave format tags the output knows.
enum : uint16_t {
    AUDIO_TAG_PCM = 1,
    AUDIO_TAG_MSADPCM = 2,
    AUDIO_TAG_IMAADPCM = 17,
};

class CAudioOutCtx {
public:
    CAudioOutCtx();
    ~CAudioOutCtx();  // Shutdown, when the owner has not done it
    CAudioOutCtx(const CAudioOutCtx&) = delete;
    CAudioOutCtx& operator=(const CAudioOutCtx&) = delete;

    // Creates the DirectSound object once and the buffer when there is
    // none. false when there is no sound device or no buffer.
    bool Init(platform::Window* window);
    // tagAndChannels: format tag in the low 16 bits, channels in the upper.
    bool SetFormat(uint32_t tagAndChannels, uint32_t samplesPerSec, uint32_t bitsPerSample);
    // One audio frame: 0 taken or passed over, -1 failure. *pMs (may be
    // null) receives the milliseconds of sound queued before this frame.
    int Process(const _frame_t& afrm, int64_t* pMs);
    void Stop();
    // While playing: where playback is in what was written since it last
    // started (SoundPosition.h). false while stopped.
    bool GetPosition(SoundPosition* position);
    // Hundredths of a decibel, -10000 (mute) .. 0; applied at once when a
    // buffer exists and kept for the next one.
    bool SetVolume(int32_t hundredthsDb);
    // Stops and releases the buffer and the DirectSound object. Called by
    // the program before it exits, so that the sound driver is shut down
    // while everything it needs is still alive; later calls do nothing.
    void Shutdown();

    uint32_t WriteOffset() const { return m_dwWriteOffset; }
    uint32_t WrapEnd() const { return m_dwWrapEnd; }
    bool IsPlaying() const { return m_bPlaying != 0; }
    int32_t Volume() const { return m_lVolume; }
    uint16_t FormatTag() const { return m_wFormatTag; }
    uint16_t Channels() const { return m_nChannels; }
    uint32_t SamplesPerSec() const { return m_nSamplesPerSec; }
    uint16_t BitsPerSample() const { return m_wBitsPerSample; }
    uint32_t ChunkSize() const { return m_dwChunkSize; }
    uint32_t ChunkCount() const { return m_dwChunkCount; }
    bool HasBuffer() const { return m_pDSBuf8 != nullptr; }
    // The bytes from the buffer's start that may hold sound; past them it is silent.
    uint32_t SoundEnd() const { return m_dwSoundEnd; }
    bool HasDevice() const { return m_pDS8 != nullptr; }

private:
    bool CreateBuffer();
    void StopLocked();
    void StopAndRewind();     // stop, rewind, offsets cleared, old sound erased
    void ClearRange(uint32_t from, uint32_t bytes);
    // n bytes of src (silence for null) at offset, across the buffer's end
    // when they reach it; false when the buffer cannot be locked.
    bool WriteAt(uint32_t offset, const uint8_t* src, uint32_t n);
    void AdvanceWrite(uint32_t n, uint32_t bufBytes);
    // The sound of a frame: where it is and how many bytes (src null: that
    // many of silence).
    uint32_t SoundOf(const _frame_t& afrm, const uint8_t** src);
    void EraseHeard(uint32_t playPos);

    uint32_t m_dwWriteOffset = 0;
    uint32_t m_dwWrapEnd = 0;  // write offset at which writing last wrapped; 0 when not wrapped
    uint8_t m_bPlaying = 0;
    int32_t m_lVolume = 0;
    uint16_t m_wFormatTag = AUDIO_TAG_IMAADPCM;
    uint16_t m_nChannels = 1;
    uint32_t m_nSamplesPerSec = 8080;
    uint16_t m_wBitsPerSample = 16;
    std::unique_ptr<platform::DSoundBuffer> m_pDSBuf8;
    std::unique_ptr<platform::DSound> m_pDS8;
    uint32_t m_dwChunkSize = 16160;  // one second of 16-bit mono at 8080 Hz
    uint32_t m_dwChunkCount = 60;

    uint32_t m_dwHeardMark = 0;  // play cursor at the last frame; sound before it is erased
    // Everything from here to the buffer's end is silent: a stop erases
    // only the part before it.
    uint32_t m_dwSoundEnd = 0;
    uint64_t m_qwWritten = 0;    // bytes written since playback started
    uint32_t m_dwRun = 0;        // starts of playback
    // Bytes taken when the output was last muted while playing (the viewer
    // mutes around every pause): what the card took after it went out
    // silent, though taken. UINT64_MAX while not muted.
    uint64_t m_qwMutedAt = UINT64_MAX;
    std::vector<uint8_t> m_decoded;
    GinMutex m_lock{"audio_inst"};  // Process and SetFormat on the presenter, SetVolume on the UI thread
};

// The one process-wide sound output.
extern CAudioOutCtx audio_inst;

// The DirectSound object of a controller channel.
class CDSoundCtx {
public:
    CDSoundCtx() = default;
    virtual ~CDSoundCtx();
    CDSoundCtx(const CDSoundCtx&) = delete;
    CDSoundCtx& operator=(const CDSoundCtx&) = delete;

protected:
    // Creates the object once; false (with the traces) when there is none.
    bool CreateDSound(platform::Window* window);
    std::unique_ptr<platform::DSound> m_pDS8;
};

// A controller channel's audio context: its buffer (969,600 bytes of 16-bit
// mono PCM at 8080 Hz) stays in memory; nothing in the program starts it.
class CAudioCtx : public CMyThread, public CDSoundCtx {
public:
    explicit CAudioCtx(KECtrl* owner);
    ~CAudioCtx() override;

    bool Init(platform::Window* window);
    virtual bool Start(platform::Window* window, CABuffer2* queue);
    void Stop(uint32_t ms) override;
    uint32_t Run() override { return 0; }

    bool HasBuffer() const { return m_pDSBuf8 != nullptr; }

private:
    KECtrl* m_pOwner;
    CABuffer2* m_pQueue = nullptr;
    std::unique_ptr<platform::DSoundBuffer> m_pDSBuf8;
    uint32_t m_dwWriteOffset = 0;
    uint32_t m_dwWrapEnd = 0;
    uint8_t m_bPlaying = 0;
};
