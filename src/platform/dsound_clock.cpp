// The kit-clock sound driver (see dsound_clock.h).
#include "platform/dsound_clock.h"

#include <algorithm>

#include "platform/kit.h"

namespace platform {

class ClockStream final : public SoundStream {
public:
    explicit ClockStream(KitClockSoundDriver* d) : driver_(d) {}
    ~ClockStream() override { Close(); }

    int32_t Open(const WaveFormat& f, SoundSource* source) override {
        std::lock_guard<std::mutex> lk(driver_->mu_);
        if (open_) return DSERR_INVALIDCALL;
        source_ = source;
        rate_ = f.samplesPerSec;
        blockAlign_ = f.blockAlign ? f.blockAlign : 1;
        const KitClockSoundDriver::Options& o = driver_->options_;
        held_ = static_cast<uint32_t>(uint64_t{o.latencyMs} * rate_ / 1000) * blockAlign_;
        last_ = GetTickCount();
        playMs_ = 0;
        taken_ = 0;
        open_ = true;
        return DS_OK;
    }

    void Close() override {
        std::lock_guard<std::mutex> lk(driver_->mu_);
        open_ = false;
    }

    uint32_t HeldBytes() override { return held_; }

    void Pump() override {
        std::lock_guard<std::mutex> lk(driver_->mu_);
        if (!open_) return;
        const uint32_t now = GetTickCount();
        const int64_t delta = static_cast<uint32_t>(now - last_);
        int64_t stalled = 0;
        if (driver_->stallArmed_) {
            // Overlap of [last, now) with the stall window, relative to last.
            int64_t a = static_cast<int32_t>(driver_->stallFrom_ - last_);
            int64_t b = a + driver_->stallMs_;
            stalled = std::max<int64_t>(0, std::min(b, delta) - std::max<int64_t>(a, 0));
            if (b <= delta) driver_->stallArmed_ = false;
        }
        last_ = now;
        playMs_ += static_cast<uint64_t>(delta - stalled);
        const KitClockSoundDriver::Options& o = driver_->options_;
        uint64_t ms = playMs_;
        if (o.granularityMs > 1) ms -= ms % o.granularityMs;
        const unsigned __int128 frames =
            static_cast<unsigned __int128>(ms) * rate_ * static_cast<uint64_t>(1000000 + o.skewPpm) / 1000000000u;
        const uint64_t due = static_cast<uint64_t>(frames) * blockAlign_;
        if (due <= taken_) return;
        uint64_t n = due - taken_;
        std::vector<uint8_t> scratch;
        while (n > 0) {
            uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(n, 1u << 20));
            step -= step % blockAlign_;
            if (!step) break;
            uint8_t* out;
            if (o.keepCaptured) {
                size_t at = driver_->captured_.size();
                driver_->captured_.resize(at + step);
                out = driver_->captured_.data() + at;
                driver_->pieces_.push_back({at, step, now});
            } else {
                scratch.resize(step);
                out = scratch.data();
            }
            source_->Render(out, step);
            taken_ += step;
            driver_->taken_ += step;
            n -= step;
        }
    }

private:
    KitClockSoundDriver* driver_;
    SoundSource* source_ = nullptr;
    uint32_t rate_ = 0;
    uint16_t blockAlign_ = 1;
    std::atomic<uint32_t> held_{0};
    uint32_t last_ = 0;
    uint64_t playMs_ = 0;
    uint64_t taken_ = 0;
    bool open_ = false;
};

KitClockSoundDriver::KitClockSoundDriver() = default;
KitClockSoundDriver::KitClockSoundDriver(const Options& options) : options_(options) {}
KitClockSoundDriver::~KitClockSoundDriver() = default;

int32_t KitClockSoundDriver::Acquire() {
    std::lock_guard<std::mutex> lk(mu_);
    if (!available_) return DSERR_NODRIVER;
    ++acquired_;
    return DS_OK;
}

void KitClockSoundDriver::Release() {
    std::lock_guard<std::mutex> lk(mu_);
    if (acquired_ > 0) --acquired_;
}

std::unique_ptr<SoundStream> KitClockSoundDriver::NewStream() { return std::make_unique<ClockStream>(this); }

void KitClockSoundDriver::SetAvailable(bool available) {
    std::lock_guard<std::mutex> lk(mu_);
    available_ = available;
}

void KitClockSoundDriver::Stall(uint32_t ms) {
    std::lock_guard<std::mutex> lk(mu_);
    stallFrom_ = GetTickCount();
    stallMs_ = ms;
    stallArmed_ = ms > 0;
}

std::vector<uint8_t> KitClockSoundDriver::Captured() const {
    std::lock_guard<std::mutex> lk(mu_);
    return captured_;
}

std::vector<KitClockSoundDriver::Piece> KitClockSoundDriver::Pieces() const {
    std::lock_guard<std::mutex> lk(mu_);
    return pieces_;
}

uint64_t KitClockSoundDriver::TakenBytes() const {
    std::lock_guard<std::mutex> lk(mu_);
    return taken_;
}

}  // namespace platform
