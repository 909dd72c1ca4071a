// The DirectSound stand-in: a DirectSound object that makes looping
// streaming buffers of 16-bit PCM held in memory, and a sound driver that
// plays them.
//
// A buffer behaves like the hardware-mixed one it replaces:
//  - once playing, its play cursor runs on at the buffer's rate and loops
//    over whatever the buffer holds, fresh or stale: the caller detects its
//    own under-runs from that cursor, exactly as on the original platform;
//  - the play cursor is the sample being heard: what the driver has taken
//    from the buffer minus what it still holds;
//  - the volume is in hundredths of a decibel (-10000 mute .. 0 full) and is
//    applied as the driver takes the sound.
//
// Drivers sit side by side behind SoundDriver: SDL2's audio (dsound_sdl.cpp),
// a manual clock for tests (dsound_manual.h), and a device paced by the
// kit's clock (dsound_clock.h). A driver that keeps time of its own pulls
// what is due in SoundStream::Pump, which the buffer calls before every
// change or report of its state.
//
// Threads: the buffer may be used from any thread while the driver pulls on
// its own; every buffer operation is guarded by the buffer's own lock, and a
// locked region is a private copy, so writers never race the driver.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class Window;

// Results. Negative values are failures.
enum : int32_t {
    DS_OK = 0,
    DSERR_GENERIC = -1,
    DSERR_UNSUPPORTED = -2,
    DSERR_NOAGGREGATION = -3,
    DSERR_OUTOFMEMORY = -4,
    DSERR_INVALIDPARAM = -5,
    DSERR_ALLOCATED = -6,
    DSERR_CONTROLUNAVAIL = -7,
    DSERR_INVALIDCALL = -8,
    DSERR_BADFORMAT = -9,
    DSERR_UNINITIALIZED = -10,
    DSERR_BUFFERTOOSMALL = -11,
    DSERR_DS8_REQUIRED = -12,
    DSERR_NODRIVER = -13,
    DSERR_BUFFERLOST = -14,
};

// Buffer capabilities (accepted; volume and notification are enforced).
enum : uint32_t {
    DSBCAPS_CTRLFREQUENCY = 0x0020,
    DSBCAPS_CTRLVOLUME = 0x0080,
    DSBCAPS_CTRLPOSITIONNOTIFY = 0x0100,
    DSBCAPS_GETCURRENTPOSITION2 = 0x10000,
    DSBCAPS_GLOBALFOCUS = 0x8000,
    DSBCAPS_LOCSOFTWARE = 0x0008,
};

enum : uint32_t { DSBPLAY_LOOPING = 0x1 };
enum : uint32_t { DSBLOCK_ENTIREBUFFER = 0x2 };
enum : uint32_t { DSBSTATUS_PLAYING = 0x1, DSBSTATUS_LOOPING = 0x4 };
enum : uint32_t { DSSCL_NORMAL = 1, DSSCL_PRIORITY = 2 };

constexpr int32_t DSBVOLUME_MIN = -10000;
constexpr int32_t DSBVOLUME_MAX = 0;
constexpr uint16_t WAVE_FORMAT_PCM = 1;

// Linear gain of a volume in hundredths of a decibel: 10^(v/2000), 0 at or
// below the minimum.
double VolumeToGain(int32_t hundredthsDb);

struct WaveFormat {
    uint16_t formatTag = WAVE_FORMAT_PCM;
    uint16_t channels = 1;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 16;
};

struct BufferDesc {
    uint32_t flags = 0;
    uint32_t bufferBytes = 0;
    WaveFormat format;
};

// What a driver stream pulls from: implemented by the buffer.
class SoundSource {
public:
    virtual ~SoundSource() = default;
    // Fills out with the next bytes of what is playing (silence while
    // stopped) with the volume applied, and moves the cursor on. bytes is a
    // whole number of sample frames. Called on the driver's thread.
    virtual void Render(uint8_t* out, uint32_t bytes) = 0;
};

// One open output stream of a driver, fed by one buffer.
class SoundStream {
public:
    virtual ~SoundStream() = default;
    // Starts pulling from source in the given format; DS_OK or an error.
    virtual int32_t Open(const WaveFormat& format, SoundSource* source) = 0;
    // Stops pulling; once it returns, Render is not called again.
    virtual void Close() = 0;
    // Bytes taken through Render that have not been heard yet. Must not
    // call back into the source.
    virtual uint32_t HeldBytes() = 0;
    // Called on the caller's thread before the buffer changes or reports its
    // state, without the buffer's lock: a driver that keeps its own time
    // renders here what is due by now.
    virtual void Pump() {}
};

class SoundDriver {
public:
    virtual ~SoundDriver() = default;
    virtual const char* Name() const = 0;
    // Taken by every DirectSound object for its life: DS_OK when a sound
    // device can be used, DSERR_NODRIVER when there is none.
    virtual int32_t Acquire() = 0;
    virtual void Release() = 0;  // one per successful Acquire
    virtual std::unique_ptr<SoundStream> NewStream() = 0;
};

// The driver in force: SDL2 unless a test installed another. Install before
// making DirectSound objects; objects keep the driver they were made with.
SoundDriver& CurrentSoundDriver();
void SetSoundDriver(SoundDriver* driver);  // nullptr restores SDL2
SoundDriver& SdlSoundDriver();

class DSoundBuffer;

// The DirectSound object. Holds the driver for its life.
class DSound {
public:
    ~DSound();
    DSound(const DSound&) = delete;
    DSound& operator=(const DSound&) = delete;

    int32_t SetCooperativeLevel(Window* window, uint32_t level);
    int32_t CreateSoundBuffer(const BufferDesc& desc, std::unique_ptr<DSoundBuffer>* out);

private:
    friend int32_t DirectSoundCreate(std::unique_ptr<DSound>* out);
    explicit DSound(SoundDriver* driver) : driver_(driver) {}
    SoundDriver* driver_;
};

// Opens the default device of the driver in force.
int32_t DirectSoundCreate(std::unique_ptr<DSound>* out);

// The looping streaming buffer. The driver stream is opened at the first
// Play and closed when the buffer is destroyed; until then the buffer lives
// in memory only.
class DSoundBuffer final : public SoundSource {
public:
    ~DSoundBuffer() override;
    DSoundBuffer(const DSoundBuffer&) = delete;
    DSoundBuffer& operator=(const DSoundBuffer&) = delete;

    // A region of the buffer to write: ptr2/len2 is the part wrapped to the
    // buffer's start (null/0 when none). The pointers are a private copy of
    // the region, written back by Unlock; one lock at a time.
    int32_t Lock(uint32_t offset, uint32_t bytes, void** ptr1, uint32_t* len1, void** ptr2,
                 uint32_t* len2, uint32_t flags);
    int32_t Unlock(void* ptr1, uint32_t len1, void* ptr2, uint32_t len2);
    int32_t Play(uint32_t flags);
    int32_t Stop();
    int32_t SetCurrentPosition(uint32_t pos);
    // play: the sample being heard; write: where the driver reads next.
    int32_t GetCurrentPosition(uint32_t* play, uint32_t* write);
    // Bytes the driver took and bytes heard since the cursor was last placed
    // (SetCurrentPosition, or Play after a stop): counts that do not wrap
    // with the buffer, so a caller can tell exactly which of the bytes it
    // wrote are being heard. What was taken is heard even if playback stops
    // now (the device plays out what it holds).
    int32_t GetPlayedBytes(uint64_t* taken, uint64_t* heard);
    int32_t SetVolume(int32_t hundredthsDb);
    // The same; *takenAt receives the bytes taken since the cursor was last
    // placed (as GetPlayedBytes) at the moment the new volume applies: what
    // the driver takes from then on has it.
    int32_t SetVolume(int32_t hundredthsDb, uint64_t* takenAt);
    int32_t GetVolume(int32_t* hundredthsDb);
    int32_t GetStatus(uint32_t* status);
    // Positions are accepted and kept; nothing waits on them here, so no
    // event is signalled.
    int32_t SetNotificationPositions(uint32_t count, const uint32_t* positions);
    int32_t Restore();  // buffers are never lost here

    uint32_t Size() const { return static_cast<uint32_t>(data_.size()); }
    const WaveFormat& Format() const { return format_; }

    void Render(uint8_t* out, uint32_t bytes) override;

private:
    friend class DSound;
    DSoundBuffer(SoundDriver* driver, const BufferDesc& desc);
    uint32_t HeardLocked();  // play cursor; needs mu_
    uint64_t HeldLocked();   // taken but not heard yet; needs mu_
    // Lets a driver that keeps its own time take what is due before the
    // buffer's state changes or is reported. Without mu_.
    void PumpStream();

    SoundDriver* driver_;
    WaveFormat format_;
    uint32_t flags_;

    std::mutex openMu_;  // serialises the stream's opening and closing
    std::mutex mu_;
    std::vector<uint8_t> data_;
    std::unique_ptr<SoundStream> stream_;  // created and opened at the first Play
    bool opened_ = false;
    bool playing_ = false;
    bool looping_ = false;
    uint32_t pos_ = 0;           // next byte the driver takes
    uint64_t sinceSet_ = 0;      // bytes taken since the cursor was last placed
    int32_t volume_ = 0;
    double gain_ = 1.0;
    std::vector<uint32_t> notify_;

    bool locked_ = false;
    uint32_t lockOffset_ = 0, lockLen1_ = 0, lockLen2_ = 0;
    std::vector<uint8_t> staging_;
};

}  // namespace platform
