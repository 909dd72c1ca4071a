/*
 * Models a sound card by arithmetic on the play clock: no samples are stored, only where each
 * packet lies in the byte stream. Process appends a packet and starts the clock if nothing is
 * playing; PlayedBytes then turns elapsed time into bytes heard, which HeardAt maps back to a
 * packet's media time. Running dry is noticed only at the next Process call, which begins a new
 * run from byte 0.
 */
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
    // Tag 17 at 4 bits counts as 16-bit, so chunk_ is one second of decoded sound: 16000 bytes at
    // 8 kHz mono.
    bits_ = (tag == 17 && bitsPerSample == 4) ? 16 : bitsPerSample;
    chunk_ = channels_ * (bits_ * rate_ / 8);
    if (chunk_ == 0) chunk_ = 2;
    buf_ = chunk_ * kChunks;
    return true;
}

uint64_t SimAudioOut::PlayedBytes(int64_t tNs) const {
    int64_t t = tNs / 1000000, s = startNs_ / 1000000;
    int64_t eff = t - s;
    // Time stalled since the start does not count as played; stalls are clipped to the span from
    // start to now.
    for (const auto& st : stalls_) {
        int64_t a = std::max(st.atMs, s), b = std::min(st.atMs + st.lengthMs, t);
        if (b > a) eff -= b - a;
    }
    if (eff <= 0) return 0;
    // Rounds down to the cursor's step: 1237 ms in 10 ms steps gives 1230, or 19680 bytes at 16000
    // a second without skew.
    if (granMs_ > 1) eff -= eff % granMs_;
    double bytes = static_cast<double>(chunk_) * (1.0 + skewPpm_ / 1e6) * static_cast<double>(eff) / 1000.0;
    return static_cast<uint64_t>(bytes);
}

uint32_t SimAudioOut::Cursor(int64_t tNs) const { return static_cast<uint32_t>(PlayedBytes(tNs) % buf_); }

void SimAudioOut::AdvanceWrite(uint32_t n) {
    w_ += n;
    if (w_ >= buf_) {
        wrapEnd_ = buf_;
        w_ -= buf_;
    }
    written_ += n;
}

void SimAudioOut::Stop() {
    stops++;
    playing_ = false;
    w_ = wrapEnd_ = 0;
    written_ = 0;
    run_.clear();
}

int32_t SimAudioOut::Process(const _frame_t& frame, int64_t* latencyMs) {
    processCalls++;
    int64_t lat = 0;
    int64_t now = PlayClockNs();
    if (playing_) {
        uint32_t p = Cursor(now);
        if (w_ < p) {
            // A cursor ahead of the write position is valid only after a wrap it has not yet
            // followed, and in the buffer's second half.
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
                // Measured before this packet is added, so it is the wait until its first byte:
                // 8000 bytes ahead at 16000 a second is 500 ms.
                lat = static_cast<int64_t>(w_ - p) * 1000 / chunk_;
            }
        }
    }
    if (!playing_) {
        w_ = wrapEnd_ = 0;
        written_ = 0;
        run_.clear();
    }
    if (latencyMs) *latencyMs = lat;
    if (frame.fsize <= 0 || frame.ftype != ft_imaadpcm) {
        passedOver++;
        // Before a run starts, an empty packet leaves no trace, as the next call resets the
        // counters.
        if (playing_) run_.push_back({written_, chunk_, 0, nextTag, false});
        AdvanceWrite(chunk_);
        return 0;
    }
    withData++;
    if (tagByFirstPacket && frame.time == 0) nextTag = firstPackets++;
    // A whole chunk, or less than one of PCM as long as it is; anything
    // else is a second of silence.
    const uint32_t fsize = static_cast<uint32_t>(frame.fsize), align = channels_ * 2;
    // A last 0.1 s of PCM takes 1600 bytes, not 16000, so the next packet follows directly.
    uint32_t n = chunk_;
    bool sound = fsize == chunk_;
    if (tag_ == 1 && fsize < chunk_ && fsize >= align) {
        n = fsize - fsize % align;
        sound = true;
    }
    run_.push_back({written_, n, frame.time, nextTag, sound});
    AdvanceWrite(n);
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
    for (const Chunk& c : run_) {
        if (played < c.start || played >= c.start + c.bytes) continue;
        // Silence has no media time, so it reports false, as does a position past the last packet.
        if (!c.sound) return false;
        *mediaNs = c.mediaNs + static_cast<int64_t>((played - c.start) * 1000000000ull / chunk_);
        *tag = c.tag;
        return true;
    }
    return false;
}

bool SimAudioOut::GetPosition(playrules::SoundPosition* p) {
    if (!playing_ || !p) return false;
    p->run = static_cast<uint32_t>(starts);
    p->written = written_;
    // Not capped at written, so it can pass it once the card runs dry.
    p->heard = PlayedBytes(PlayClockNs());
    p->taken = p->heard;
    p->bytesPerSec = chunk_;
    return true;
}

}  // namespace simtest
