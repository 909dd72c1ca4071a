// SDL2 sound driver: one SDL audio device per playing buffer, opened at the
// buffer's own rate and channel count; SDL converts to what the device takes.
// The device pulls through its callback; what it still holds is estimated as
// the part of the last callback's block that its play time has not yet
// covered, so the reported cursor follows what is heard, not what was taken.
// A sound card (ALSA, PulseAudio) plays a block after the one it is playing
// when the callback asks for it: one block more is held there. SDL's disk and
// dummy drivers play a block from the moment they take it.
#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/dsound.h"
#include "platform/trace.h"

namespace platform {
namespace {

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// About 25 ms blocks: small enough to keep the cursor close to what is heard.
uint16_t BlockSamples(uint32_t rate) {
    uint32_t want = rate / 40;
    uint16_t s = 128;
    while (s < want && s < 4096) s = static_cast<uint16_t>(s * 2);
    return s;
}

class SdlStream final : public SoundStream {
public:
    ~SdlStream() override { Close(); }

    int32_t Open(const WaveFormat& f, SoundSource* source) override {
        if (dev_) return DSERR_INVALIDCALL;
        source_ = source;
        bytesPerSec_ = f.avgBytesPerSec;
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(f.samplesPerSec);
        want.format = AUDIO_S16LSB;
        want.channels = static_cast<Uint8>(f.channels);
        want.samples = BlockSamples(f.samplesPerSec);
        want.callback = &SdlStream::Callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // The device may take bigger blocks than asked for (SDL's disk
        // driver takes 2048 samples): the callback is then given the
        // device's own block, so that what is held is known. Rate, format
        // and channels stay the buffer's; SDL converts.
        dev_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
        if (dev_ == 0) {
            Trace("DirectSound: SDL_OpenAudioDevice failed: %s\n", SDL_GetError());
            return DSERR_NODRIVER;
        }
        const char* driver = SDL_GetCurrentAudioDriver();
        queued_ = !(driver && (std::strcmp(driver, "disk") == 0 || std::strcmp(driver, "dummy") == 0));
        SDL_PauseAudioDevice(dev_, 0);
        return DS_OK;
    }

    void Close() override {
        if (dev_) {
            SDL_CloseAudioDevice(dev_);  // waits for the callback thread
            dev_ = 0;
        }
    }

    uint32_t HeldBytes() override {
        int64_t block = lastBlock_.load(std::memory_order_acquire);
        if (block <= 0) return 0;
        int64_t at = lastAt_.load(std::memory_order_acquire);
        int64_t played = (NowNs() - at) * static_cast<int64_t>(bytesPerSec_) / 1000000000;
        int64_t held = block - played;
        if (held < 0) held = 0;
        if (queued_) held += block;
        return static_cast<uint32_t>(held);
    }

private:
    static void SDLCALL Callback(void* user, Uint8* stream, int len) {
        auto* self = static_cast<SdlStream*>(user);
        if (len <= 0) return;
        self->source_->Render(stream, static_cast<uint32_t>(len));
        self->lastAt_.store(NowNs(), std::memory_order_release);
        self->lastBlock_.store(len, std::memory_order_release);
    }

    SDL_AudioDeviceID dev_ = 0;
    SoundSource* source_ = nullptr;
    uint32_t bytesPerSec_ = 0;
    bool queued_ = false;  // a card that plays a block after the one it is playing
    std::atomic<int64_t> lastAt_{0};
    std::atomic<int64_t> lastBlock_{0};
};

class SdlDriver final : public SoundDriver {
public:
    const char* Name() const override { return "sdl"; }

    int32_t Acquire() override {
        std::lock_guard<std::mutex> lk(mu_);
        // SDL counts its subsystem initialisations; each DirectSound object
        // holds one, so the last release shuts SDL's audio down.
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            Trace("DirectSound: SDL audio init failed: %s\n", SDL_GetError());
            return DSERR_NODRIVER;
        }
        // A driver can come up without any device behind it (ALSA on a
        // machine without a sound card); that is no device, not a device
        // that fails at every start. -1 (cannot tell) is let through.
        if (SDL_GetNumAudioDevices(0) == 0) {
            Trace("DirectSound: no sound device (SDL driver %s)\n", SDL_GetCurrentAudioDriver());
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return DSERR_NODRIVER;
        }
        return DS_OK;
    }

    void Release() override {
        std::lock_guard<std::mutex> lk(mu_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    std::unique_ptr<SoundStream> NewStream() override { return std::make_unique<SdlStream>(); }

private:
    std::mutex mu_;
};

}  // namespace

SoundDriver& SdlSoundDriver() {
    // Never destroyed: a DirectSound object released during exit may still
    // reach it after function-local statics are gone.
    static SdlDriver* driver = new SdlDriver;
    return *driver;
}

}  // namespace platform
