// The manual-clock sound driver (see dsound_manual.h).
#include "platform/dsound_manual.h"

#include <algorithm>

namespace platform {

class ManualStream final : public SoundStream {
public:
    explicit ManualStream(ManualSoundDriver* d) : driver_(d) {}
    ~ManualStream() override { Close(); }

    int32_t Open(const WaveFormat& f, SoundSource* source) override {
        int32_t r;
        {
            std::lock_guard<std::mutex> lk(driver_->mu_);
            r = driver_->openResult_;
        }
        if (r != DS_OK) return r;
        source_ = source;
        blockAlign_ = f.blockAlign ? f.blockAlign : 1;
        driver_->Attach(this, f);
        open_ = true;
        return DS_OK;
    }
    void Close() override {
        if (open_) {
            driver_->Detach(this);
            open_ = false;
        }
    }
    // Called under the buffer's lock: must not take the driver's.
    uint32_t HeldBytes() override { return driver_->held_.load(std::memory_order_acquire); }

    ManualSoundDriver* driver_;
    SoundSource* source_ = nullptr;
    uint16_t blockAlign_ = 1;
    bool open_ = false;
};

ManualSoundDriver::~ManualSoundDriver() = default;

int32_t ManualSoundDriver::Acquire() {
    std::lock_guard<std::mutex> lk(mu_);
    if (!available_) return DSERR_NODRIVER;
    ++acquired_;
    return DS_OK;
}

void ManualSoundDriver::Release() {
    std::lock_guard<std::mutex> lk(mu_);
    if (acquired_ > 0) --acquired_;
}

std::unique_ptr<SoundStream> ManualSoundDriver::NewStream() { return std::make_unique<ManualStream>(this); }

void ManualSoundDriver::SetAvailable(bool available) {
    std::lock_guard<std::mutex> lk(mu_);
    available_ = available;
}

void ManualSoundDriver::SetOpenResult(int32_t result) {
    std::lock_guard<std::mutex> lk(mu_);
    openResult_ = result;
}

void ManualSoundDriver::SetHeld(uint32_t bytes) { held_.store(bytes, std::memory_order_release); }

void ManualSoundDriver::Attach(ManualStream* s, const WaveFormat& f) {
    std::lock_guard<std::mutex> lk(mu_);
    streams_.push_back(s);
    lastFormat_ = f;
}

void ManualSoundDriver::Detach(ManualStream* s) {
    // Advance renders under mu_, so once this returns no render is running.
    std::lock_guard<std::mutex> lk(mu_);
    streams_.erase(std::remove(streams_.begin(), streams_.end(), s), streams_.end());
}

void ManualSoundDriver::Advance(uint32_t bytes) {
    std::lock_guard<std::mutex> lk(mu_);
    for (ManualStream* s : streams_) {
        uint32_t n = bytes - bytes % s->blockAlign_;
        if (!n) continue;
        size_t at = captured_.size();
        captured_.resize(at + n);
        s->source_->Render(captured_.data() + at, n);
    }
}

std::vector<uint8_t> ManualSoundDriver::Captured() const {
    std::lock_guard<std::mutex> lk(mu_);
    return captured_;
}

void ManualSoundDriver::ClearCaptured() {
    std::lock_guard<std::mutex> lk(mu_);
    captured_.clear();
}

int ManualSoundDriver::OpenStreams() const {
    std::lock_guard<std::mutex> lk(mu_);
    return static_cast<int>(streams_.size());
}

int ManualSoundDriver::Acquired() const {
    std::lock_guard<std::mutex> lk(mu_);
    return acquired_;
}

WaveFormat ManualSoundDriver::LastFormat() const {
    std::lock_guard<std::mutex> lk(mu_);
    return lastFormat_;
}

}  // namespace platform
