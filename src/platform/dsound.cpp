// The emulated DirectSound object and looping buffer (see dsound.h).
#include "platform/dsound.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/bytes.h"

namespace platform {

namespace {

std::atomic<SoundDriver*> g_driver{nullptr};

constexpr uint32_t kMinBufferBytes = 4;
constexpr uint32_t kMaxBufferBytes = 0x0FFFFFFF;
constexpr uint32_t kMinRate = 100;
constexpr uint32_t kMaxRate = 200000;
constexpr uint16_t kMaxChannels = 8;

void ApplyGain(uint8_t* out, const uint8_t* in, uint32_t bytes, double gain) {
    if (gain >= 1.0) {
        std::memcpy(out, in, bytes);
        return;
    }
    if (gain <= 0.0) {
        std::memset(out, 0, bytes);
        return;
    }
    for (uint32_t i = 0; i + 1 < bytes; i += 2) {
        int16_t s = static_cast<int16_t>(Le16(in + i));
        long v = std::lround(s * gain);
        v = std::clamp(v, -32768L, 32767L);
        uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(v));
        out[i] = static_cast<uint8_t>(u & 0xFF);
        out[i + 1] = static_cast<uint8_t>(u >> 8);
    }
}

}  // namespace

double VolumeToGain(int32_t hundredthsDb) {
    if (hundredthsDb <= DSBVOLUME_MIN) return 0.0;
    if (hundredthsDb >= DSBVOLUME_MAX) return 1.0;
    return std::pow(10.0, hundredthsDb / 2000.0);
}

SoundDriver& CurrentSoundDriver() {
    SoundDriver* d = g_driver.load(std::memory_order_acquire);
    return d ? *d : SdlSoundDriver();
}

void SetSoundDriver(SoundDriver* driver) { g_driver.store(driver, std::memory_order_release); }

// ---- DSound -----------------------------------------------------------------

int32_t DirectSoundCreate(std::unique_ptr<DSound>* out) {
    if (!out) return DSERR_INVALIDPARAM;
    out->reset();
    SoundDriver& driver = CurrentSoundDriver();
    int32_t r = driver.Acquire();
    if (r != DS_OK) return r;
    out->reset(new (std::nothrow) DSound(&driver));
    if (!*out) {
        driver.Release();
        return DSERR_OUTOFMEMORY;
    }
    return DS_OK;
}

DSound::~DSound() { driver_->Release(); }

int32_t DSound::SetCooperativeLevel(Window* /*window*/, uint32_t level) {
    // There is no exclusive access to share here; the level only has to be
    // a known one.
    return (level == DSSCL_NORMAL || level == DSSCL_PRIORITY) ? DS_OK : DSERR_INVALIDPARAM;
}

int32_t DSound::CreateSoundBuffer(const BufferDesc& desc, std::unique_ptr<DSoundBuffer>* out) {
    if (!out) return DSERR_INVALIDPARAM;
    out->reset();
    const WaveFormat& f = desc.format;
    if (f.formatTag != WAVE_FORMAT_PCM || f.bitsPerSample != 16 || f.channels < 1 ||
        f.channels > kMaxChannels || f.samplesPerSec < kMinRate || f.samplesPerSec > kMaxRate ||
        f.blockAlign != f.channels * 2 || f.avgBytesPerSec != f.samplesPerSec * f.blockAlign)
        return DSERR_BADFORMAT;
    if (desc.bufferBytes < kMinBufferBytes || desc.bufferBytes > kMaxBufferBytes ||
        desc.bufferBytes % f.blockAlign != 0)
        return DSERR_INVALIDPARAM;
    DSoundBuffer* b = nullptr;
    try {
        b = new DSoundBuffer(driver_, desc);
    } catch (const std::bad_alloc&) {
        return DSERR_OUTOFMEMORY;
    }
    out->reset(b);
    return DS_OK;
}

// ---- DSoundBuffer -----------------------------------------------------------

DSoundBuffer::DSoundBuffer(SoundDriver* driver, const BufferDesc& desc)
    : driver_(driver), format_(desc.format), flags_(desc.flags), data_(desc.bufferBytes, 0) {}

DSoundBuffer::~DSoundBuffer() {
    std::lock_guard<std::mutex> ol(openMu_);
    std::unique_ptr<SoundStream> s;
    {
        std::lock_guard<std::mutex> lk(mu_);
        s = std::move(stream_);
        playing_ = false;
    }
    if (s) s->Close();
}

void DSoundBuffer::PumpStream() {
    SoundStream* s = nullptr;
    {
        std::lock_guard<std::mutex> lk(mu_);
        s = stream_.get();
    }
    // The stream cannot go away meanwhile: only the destructor closes it.
    if (s) s->Pump();
}

int32_t DSoundBuffer::Lock(uint32_t offset, uint32_t bytes, void** ptr1, uint32_t* len1, void** ptr2,
                           uint32_t* len2, uint32_t flags) {
    if (!ptr1 || !len1) return DSERR_INVALIDPARAM;
    PumpStream();
    std::lock_guard<std::mutex> lk(mu_);
    const uint32_t size = Size();
    if (flags & DSBLOCK_ENTIREBUFFER) {
        offset = 0;
        bytes = size;
    }
    if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
    if (locked_) return DSERR_INVALIDCALL;
    uint32_t l1 = std::min(bytes, size - offset);
    uint32_t l2 = bytes - l1;
    if (l2 && (!ptr2 || !len2)) return DSERR_INVALIDPARAM;
    try {
        staging_.resize(bytes);
    } catch (const std::bad_alloc&) {
        return DSERR_OUTOFMEMORY;
    }
    std::memcpy(staging_.data(), data_.data() + offset, l1);
    if (l2) std::memcpy(staging_.data() + l1, data_.data(), l2);
    locked_ = true;
    lockOffset_ = offset;
    lockLen1_ = l1;
    lockLen2_ = l2;
    *ptr1 = staging_.data();
    *len1 = l1;
    if (ptr2) *ptr2 = l2 ? staging_.data() + l1 : nullptr;
    if (len2) *len2 = l2;
    return DS_OK;
}

int32_t DSoundBuffer::Unlock(void* ptr1, uint32_t len1, void* ptr2, uint32_t len2) {
    std::lock_guard<std::mutex> lk(mu_);
    if (!locked_) return DSERR_INVALIDCALL;
    uint8_t* base = staging_.data();
    if (ptr1 != base || len1 > lockLen1_ || len2 > lockLen2_ ||
        (len2 && ptr2 != base + lockLen1_))
        return DSERR_INVALIDPARAM;
    std::memcpy(data_.data() + lockOffset_, base, len1);
    if (len2) std::memcpy(data_.data(), base + lockLen1_, len2);
    locked_ = false;
    return DS_OK;
}

int32_t DSoundBuffer::Play(uint32_t flags) {
    PumpStream();
    {
        std::lock_guard<std::mutex> ol(openMu_);
        if (!opened_) {
            std::unique_ptr<SoundStream> s = driver_->NewStream();
            if (!s) return DSERR_NODRIVER;
            int32_t r = s->Open(format_, this);
            if (r != DS_OK) return r;
            std::lock_guard<std::mutex> lk(mu_);
            stream_ = std::move(s);
            opened_ = true;
        }
    }
    std::lock_guard<std::mutex> lk(mu_);
    if (!playing_) sinceSet_ = 0;
    playing_ = true;
    looping_ = (flags & DSBPLAY_LOOPING) != 0;
    return DS_OK;
}

int32_t DSoundBuffer::Stop() {
    PumpStream();
    std::lock_guard<std::mutex> lk(mu_);
    if (playing_) {
        // The cursor freezes at what was heard; what the driver still held
        // is taken again at the next Play.
        pos_ = HeardLocked();
        sinceSet_ = 0;
    }
    playing_ = false;
    return DS_OK;
}

int32_t DSoundBuffer::SetCurrentPosition(uint32_t pos) {
    PumpStream();
    std::lock_guard<std::mutex> lk(mu_);
    if (pos >= Size()) return DSERR_INVALIDPARAM;
    pos_ = pos - pos % format_.blockAlign;
    sinceSet_ = 0;
    return DS_OK;
}

uint64_t DSoundBuffer::HeldLocked() {
    if (!playing_ || !stream_) return 0;
    uint64_t held = std::min<uint64_t>(stream_->HeldBytes(), sinceSet_);
    return held - held % format_.blockAlign;
}

uint32_t DSoundBuffer::HeardLocked() {
    if (!playing_ || !stream_) return pos_;
    uint64_t held = HeldLocked();
    const uint32_t size = Size();
    held %= size;
    held -= held % format_.blockAlign;
    return static_cast<uint32_t>((pos_ + size - held) % size);
}

int32_t DSoundBuffer::GetCurrentPosition(uint32_t* play, uint32_t* write) {
    PumpStream();
    std::lock_guard<std::mutex> lk(mu_);
    if (play) *play = HeardLocked();
    if (write) *write = pos_;
    return DS_OK;
}

int32_t DSoundBuffer::GetPlayedBytes(uint64_t* taken, uint64_t* heard) {
    if (!taken || !heard) return DSERR_INVALIDPARAM;
    PumpStream();
    std::lock_guard<std::mutex> lk(mu_);
    *taken = sinceSet_;
    *heard = sinceSet_ - HeldLocked();
    return DS_OK;
}

int32_t DSoundBuffer::SetVolume(int32_t hundredthsDb) { return SetVolume(hundredthsDb, nullptr); }

int32_t DSoundBuffer::SetVolume(int32_t hundredthsDb, uint64_t* takenAt) {
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (hundredthsDb < DSBVOLUME_MIN || hundredthsDb > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    PumpStream();
    std::lock_guard<std::mutex> lk(mu_);
    volume_ = hundredthsDb;
    gain_ = VolumeToGain(hundredthsDb);
    if (takenAt) *takenAt = sinceSet_;
    return DS_OK;
}

int32_t DSoundBuffer::GetVolume(int32_t* hundredthsDb) {
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (!hundredthsDb) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lk(mu_);
    *hundredthsDb = volume_;
    return DS_OK;
}

int32_t DSoundBuffer::GetStatus(uint32_t* status) {
    if (!status) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lk(mu_);
    *status = (playing_ ? DSBSTATUS_PLAYING : 0u) | (playing_ && looping_ ? DSBSTATUS_LOOPING : 0u);
    return DS_OK;
}

int32_t DSoundBuffer::SetNotificationPositions(uint32_t count, const uint32_t* positions) {
    if (!(flags_ & DSBCAPS_CTRLPOSITIONNOTIFY)) return DSERR_CONTROLUNAVAIL;
    if (count && !positions) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lk(mu_);
    if (playing_) return DSERR_INVALIDCALL;
    for (uint32_t i = 0; i < count; ++i)
        if (positions[i] >= Size()) return DSERR_INVALIDPARAM;
    notify_.assign(positions, positions + count);
    return DS_OK;
}

int32_t DSoundBuffer::Restore() { return DS_OK; }

void DSoundBuffer::Render(uint8_t* out, uint32_t bytes) {
    std::lock_guard<std::mutex> lk(mu_);
    const uint32_t size = Size();
    uint32_t done = 0;
    while (done < bytes && playing_) {
        uint32_t take = std::min(bytes - done, size - pos_);
        ApplyGain(out + done, data_.data() + pos_, take, gain_);
        done += take;
        sinceSet_ += take;
        pos_ += take;
        if (pos_ >= size) {
            pos_ = 0;
            if (!looping_) {
                playing_ = false;
                sinceSet_ = 0;
            }
        }
    }
    if (done < bytes) std::memset(out + done, 0, bytes - done);
}

}  // namespace platform
