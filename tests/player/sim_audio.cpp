#include "player/sim_audio.h"

#include <algorithm>

#include "sdk/AVICtx/play/PlayCtrl.h"

namespace simtest {

SimAudioOut::SimAudioOut() = default;

bool SimAudioOut::SetFormat(uint32_t tagAndChannels, uint32_t samplesPerSec, uint32_t bitsPerSample) {
    uint32_t tag = tagAndChannels & 0xFFFF, ch = tagAndChannels >> 16;
    if (ch == 0) ch = 1;
    if (tag == tag_ && ch == channels_ && samplesPerSec == rate_) return true;
    Stop();
    tag_ = tag;
    channels_ = ch;
    rate_ = samplesPerSec;
    bits_ = (tag == 17 && bitsPerSample == 4) ? 16 : bitsPerSample;
    chunk_ = channels_ * (bits_ * rate_ / 8);
    if (chunk_ == 0) chunk_ = 2;
    buf_ = chunk_ * kChunks;
    return true;
}

uint64_t SimAudioOut::PlayedBytes(int64_t tNs) const {
    int64_t t = tNs / 1000000, s = startNs_ / 1000000;
    int64_t eff = t - s;
    for (const auto& st : stalls_) {
        int64_t a = std::max(st.atMs, s), b = std::min(st.atMs + st.lengthMs, t);
        if (b > a) eff -= b - a;
    }
    if (eff <= 0) return 0;
    if (granMs_ > 1) eff -= eff % granMs_;
    double bytes = static_cast<double>(chunk_) * (1.0 + skewPpm_ / 1e6) * static_cast<double>(eff) / 1000.0;
    return static_cast<uint64_t>(bytes);
}

uint32_t SimAudioOut::Cursor(int64_t tNs) const { return static_cast<uint32_t>(PlayedBytes(tNs) % buf_); }

void SimAudioOut::AdvanceWrite() {
    w_ += chunk_;
    if (w_ + chunk_ > buf_) {
        wrapEnd_ = w_;
        w_ = 0;
    }
}

void SimAudioOut::Stop() {
    stops++;
    playing_ = false;
    w_ = wrapEnd_ = 0;
    run_.clear();
}

int32_t SimAudioOut::Process(const _frame_t& frame, int64_t* latencyMs) {
    processCalls++;
    int64_t lat = 0;
    int64_t now = PlayClockNs();
    if (playing_) {
        uint32_t p = Cursor(now);
        if (w_ < p) {
            if (wrapEnd_ == 0 || p <= buf_ / 2) {
                underruns++;
                playing_ = false;
            } else {
                lat = static_cast<int64_t>(w_ - p + wrapEnd_) * 1000 / chunk_;
            }
        } else {
            if (w_ - p > buf_ / 2) {
                overruns++;
                playing_ = false;
            } else {
                wrapEnd_ = 0;
                lat = static_cast<int64_t>(w_ - p) * 1000 / chunk_;
            }
        }
    }
    if (!playing_) {
        w_ = wrapEnd_ = 0;
        run_.clear();
    }
    if (latencyMs) *latencyMs = lat;
    if (frame.fsize <= 0 || frame.ftype != ft_imaadpcm) {
        passedOver++;
        if (playing_) run_.push_back({0, nextTag, false});
        AdvanceWrite();
        return 0;
    }
    withData++;
    run_.push_back({frame.time, nextTag, true});
    AdvanceWrite();
    if (!playing_) {
        playing_ = true;
        startNs_ = now;
        starts++;
    }
    return 0;
}

bool SimAudioOut::HeardAt(int64_t tNs, int64_t* mediaNs, int32_t* tag) const {
    if (!playing_) return false;
    uint64_t played = PlayedBytes(tNs);
    uint64_t c = played / chunk_;
    if (c >= run_.size() || !run_[c].sound) return false;
    *mediaNs = run_[c].mediaNs + static_cast<int64_t>((played % chunk_) * 1000000000ull / chunk_);
    *tag = run_[c].tag;
    return true;
}

}  // namespace simtest
