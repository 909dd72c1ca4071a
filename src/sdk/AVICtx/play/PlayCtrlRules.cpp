/*
 * Decides when pictures and sound are due and what is skipped when the player falls behind. Media
 * times are scaled by the speed factor and compared with the elapsed clock; lateness becomes a
 * drop count, which TakeVideoFrame spends on ring entries, and what it hands back as a drop
 * request ReaderPassSkip adds to the reader's skip. PlayArea does the bookkeeping of a wrapping
 * byte buffer: the writer calls Room, then Capacity, then Advance, while the read position follows
 * behind. Nothing here locks or keeps state of its own, so callers own the rings, windows and
 * counters.
 */
#include "sdk/AVICtx/play/PlayCtrlRules.h"

#include <algorithm>
#include <cmath>

namespace playrules {

namespace {
// 1 / 0.2 and friends are a hair below the whole number in binary; the
// rules mean the whole number.
constexpr double kEps = 1e-9;
}  // namespace

// An index outside the table is clamped, so 12 gives the factor of index 8, 0.2.
double Factor(int speed) {
    if (speed < 0) speed = 0;
    if (speed >= kSpeedCount) speed = kSpeedCount - 1;
    return kSpeedFactor[speed];
}

int64_t ScaledNs(int64_t mediaNs, double f) { return static_cast<int64_t>(static_cast<double>(mediaNs) * f); }

int64_t FrameWaitNs(int64_t frameNs, double f, int64_t elapsedNs) { return ScaledNs(frameNs, f) - elapsedNs; }

// Example: 100 ms late with 40 ms frames at factor 0.5 gives a period of 20 ms, so 5 frames. A
// period of zero or less returns 0, which also avoids the division.
int32_t LateDropCount(int64_t waitNs, int64_t frameDurationNs, double f) {
    if (waitNs >= 0) return 0;
    int64_t period = ScaledNs(frameDurationNs, f);
    if (period <= 0) return 0;
    int64_t d = (-waitNs) / period;
    return d > INT32_MAX ? INT32_MAX : static_cast<int32_t>(d);
}

// Gives 2 at normal speed, 4 at factor 0.33, 6 at 0.2 and 1 in slow motion, where 1 / f truncates
// to 0.
int32_t MjpegDropLimit(double f) { return 1 - static_cast<int32_t>(std::trunc(-1.0 / f - kEps)); }

bool NoVideoSyncSeek(bool noVideo, uint32_t frameIndex, int32_t drop, uint32_t fps, double f) {
    if (!noVideo || frameIndex <= 1) return false;
    // fps / 2 is an integer division: at 25 fps and factor 0.5 the limit is 12 / 0.5 = 24, so 25
    // late frames are the first to ask for a seek.
    return static_cast<double>(drop) > static_cast<double>(fps / 2) / f;
}

int32_t NoVideoSyncTarget(uint32_t frameIndex, int32_t drop, uint32_t frameCount, int speed) {
    int64_t t = frameIndex;
    if (speed > kNormalSpeed) t += std::max(drop, 0);
    if (frameCount > 0) t = std::min<int64_t>(t, int64_t(frameCount) - 1);
    return static_cast<int32_t>(std::min<int64_t>(t, INT32_MAX));
}

uint32_t FrameSleepMs(int64_t waitNs) {
    int64_t ms = waitNs / 1000000;
    if (ms < 1) return 0;
    return ms > INT32_MAX ? INT32_MAX : static_cast<uint32_t>(ms);
}

AudioStep AudioBeforeOffer(int64_t packetNs, int64_t elapsedNs, double f, bool lateFlag) {
    int64_t ahead = ScaledNs(packetNs, f) - elapsedNs;
    // Tested before the late flag, so a packet too far ahead waits even while that flag holds. At
    // factor 0.5 the limit is 1.25 s on the clock.
    if (static_cast<double>(ahead) >= 2.5e9 * f) return AudioStep::Wait;
    // Both sides on the clock's scale (elapsed against t x f), so the test
    // means the same at every speed.
    if (lateFlag && elapsedNs < ScaledNs(packetNs, f)) return AudioStep::LateTest;
    return AudioStep::Offer;
}

bool AudioIsLate(int64_t packetNs, int64_t elapsedNs, double f) { return elapsedNs > ScaledNs(packetNs, f); }

// Dividing by f turns clock time back into media time: a packet at 2 s, 0.5 s elapsed and factor
// 0.5 is 0.5 s ahead on the clock, hence 1000 ms.
int64_t AudioExpectedMs(int64_t packetNs, int64_t elapsedNs, double f) {
    int64_t ahead = ScaledNs(packetNs, f) - elapsedNs;
    return static_cast<int64_t>(static_cast<double>(ahead) / (f * 1000000.0));
}

bool FirstAudioInTime(int64_t latencyMs, uint32_t frameCount, uint32_t frameIndex, int64_t frameDurationNs) {
    // The comparison comes first because the unsigned subtraction would wrap once the index passes
    // the count.
    int64_t left = frameCount > frameIndex ? static_cast<int64_t>(frameCount - frameIndex) : 0;
    int64_t leftMs = left * frameDurationNs / 1000000;
    return latencyMs > leftMs - 500;
}

uint32_t PcmFrameBytes(uint32_t formatId) {
    if (formatId == MEDIA_AFMT_S16_HOST_MONO) return 2;
    if (formatId == MEDIA_AFMT_S16_HOST_STEREO) return 4;
    return 0;
}

int64_t PcmBytesToNs(uint64_t bytes, uint32_t frameBytes, uint32_t sampleRate) {
    if (frameBytes == 0 || sampleRate == 0) return 0;
    const unsigned __int128 samples = bytes / frameBytes;
    return static_cast<int64_t>(samples * 1000000000u / sampleRate);
}

uint64_t PcmNsToBytes(int64_t ns, uint32_t frameBytes, uint32_t sampleRate) {
    if (ns <= 0 || frameBytes == 0 || sampleRate == 0) return 0;
    // Adding half the divisor rounds to nearest, which undoes the truncation in PcmBytesToNs: one
    // sample at 44100 Hz becomes 22675 ns, and plain truncation would turn that back into 0
    // samples.
    const unsigned __int128 samples = (static_cast<unsigned __int128>(ns) * sampleRate + 500000000u) / 1000000000u;
    return static_cast<uint64_t>(samples) * frameBytes;
}

uint32_t SoundLengthWithin(int64_t packetNs, uint32_t length, uint32_t frameBytes, uint32_t sampleRate, int64_t endNs) {
    // Sound that cannot be cut keeps its whole length, even when it starts after endNs, because
    // this test comes first.
    if (frameBytes == 0 || sampleRate == 0) return length;
    if (packetNs >= endNs) return 0;
    // Whole samples up to the end, the one the end falls in included.
    const unsigned __int128 span = static_cast<unsigned __int128>(endNs - packetNs) * sampleRate;
    const uint64_t samples = static_cast<uint64_t>((span + 999999999u) / 1000000000u);
    const uint64_t keep = samples * frameBytes;
    return keep < length ? static_cast<uint32_t>(keep) : length;
}

int32_t FillFactor(int speed) { return speed > 3 ? speed - 3 : 1; }

int32_t ReaderThreshold(uint32_t fps, int speed) {
    return static_cast<int32_t>(static_cast<double>(fps) / Factor(speed) + kEps);
}

// Slow motion counts as normal speed here: 25 fps at speed 0 gives 25, where ReaderThreshold gives
// 5.
int32_t SpeedChangeThreshold(uint32_t fps, int speed) { return ReaderThreshold(fps, std::max(speed, kNormalSpeed)); }

int32_t ExtraSkip(int speed) {
    if (speed <= kNormalSpeed) return 0;
    return static_cast<int32_t>(1.0 / Factor(speed) + kEps) - 1;
}

bool ReaderPassSkip(int32_t ringCount, int32_t threshold, int32_t skipN, bool firstWindow, int speed, int32_t* k,
                    int32_t* extra, int32_t* dropRequest) {
    *k += skipN;
    if (ringCount > threshold) return true;
    // A nonzero extra is left as it is, so a new speed changes it only after the caller has set it
    // back to 0.
    if (!firstWindow && *extra == 0) *extra = ExtraSkip(speed);
    *k += *dropRequest;
    *dropRequest = 0;
    *k += *extra;
    return false;
}

// Example: a steady 30 frames per second on a 30 fps stream with q = 1 averages 30 + 1 - 10 = 21,
// which is not below 15 but below 30, so skipEvery = 30 / 9 = 3. An average of 20 on a 60 fps
// stream gives skipN = 60 / 20 + 1 = 4.
SkipRules RateMeasure(RateWindow& w, int32_t framesRead, int64_t scaledElapsedMs, int32_t ringCount, int32_t threshold,
                      int32_t fps) {
    float seconds = static_cast<float>(scaledElapsedMs) / 1000.0f;
    int32_t sample = seconds > 0 ? static_cast<int32_t>(static_cast<float>(framesRead) / seconds) : 0;
    w.samples[w.next] = sample;
    w.next = (w.next + 1) % RateWindow::kSamples;
    int64_t sum = 0;
    for (int32_t s : w.samples) sum += s;
    int32_t avg = static_cast<int32_t>(sum / RateWindow::kSamples);
    int32_t q = threshold > 0 ? ringCount / threshold : 0;
    if (q < 8) avg = avg + q - 10;
    // The floor also keeps the division by avg below from meeting zero.
    if (avg < 10) avg = 10;
    SkipRules r;
    if (avg < fps / 2)
        r.skipN = fps / avg + 1;
    else if (avg < fps)
        r.skipEvery = fps / (fps - avg);
    return r;
}

// ---- video ring -------------------------------------------------------------

int32_t MarkH264Run(const VideoRingView& r, int32_t want, uint32_t presentedCodec) {
    // Scans forward for the first key frame with at least want unmarked non-key frames before it,
    // or else the last key frame found, then marks backwards from it. With P P P K and want 2, the
    // two P right before K are marked; the first still decodes, and K needs none of them.
    if (want <= 0 || *r.count <= 0) return 0;
    int32_t nonKey = 0;
    int32_t keyAt = -1, nonKeyBeforeKey = 0;
    int32_t idx = *r.readIdx;
    for (int32_t n = 0; n < *r.count; ++n, idx = (idx + 1) % r.size) {
        const PlayVideoFrame& e = r.entries[idx];
        if (e.dropped) continue;
        if (e.codecId != presentedCodec) break;
        if (e.IsKey()) {
            keyAt = idx;
            nonKeyBeforeKey = nonKey;
            if (nonKey >= want) break;
        } else {
            nonKey++;
        }
    }
    if (keyAt < 0 || nonKeyBeforeKey < 1) return 0;
    int32_t marks = 0;
    int32_t j = keyAt;
    // At most nonKeyBeforeKey steps back, so the walk cannot pass the read position. Skipped
    // entries use up steps too, so fewer marks than want may result.
    for (int32_t n = 0; n < nonKeyBeforeKey && marks < want; ++n) {
        j = (j == 0) ? r.size - 1 : j - 1;
        PlayVideoFrame& e = r.entries[j];
        if (e.IsKey() || e.dropped || e.frameIndex == 0) continue;
        e.dropped = 1;
        (*r.marked)++;
        marks++;
    }
    return marks;
}

bool TakeVideoFrame(const VideoRingView& r, int32_t drop, uint32_t presentedCodec, PlayVideoFrame* out,
                    int32_t* dropRequest) {
    *dropRequest = 0;
    if (*r.count <= 0) return false;
    if (presentedCodec == MEDIA_VCODEC_H264) {
        // Frames marked by earlier calls and still in the ring count towards drop, so the same
        // lateness is not marked twice.
        int32_t want = drop - *r.marked;
        int32_t marks = want > 0 ? MarkH264Run(r, want, presentedCodec) : 0;
        bool got = false;
        while (*r.count > 0) {
            PlayVideoFrame& e = r.entries[*r.readIdx];
            *r.readIdx = (*r.readIdx + 1) % r.size;
            (*r.count)--;
            if (e.dropped) {
                // The mark and its count go together: marked must match the entries still flagged
                // in the ring.
                e.dropped = 0;
                if (*r.marked > 0) (*r.marked)--;
                continue;
            }
            *out = e;
            got = true;
            break;
        }
        if (got && out->codecId != presentedCodec) *r.marked = 0;
        if (want > marks) *dropRequest = want - marks;
        return got;
    }
    // Other codecs: up to drop + 1 entries, the last one is shown; a
    // recording's first frame ends the dropping.
    bool got = false;
    for (int32_t n = 0; n <= drop && *r.count > 0; ++n) {
        PlayVideoFrame& e = r.entries[*r.readIdx];
        *r.readIdx = (*r.readIdx + 1) % r.size;
        (*r.count)--;
        if (e.dropped) {
            e.dropped = 0;
            if (*r.marked > 0) (*r.marked)--;
            // An entry already marked does not use up one of the drop + 1 turns.
            n--;
            continue;
        }
        *out = e;
        got = true;
        if (e.frameIndex == 0) break;
    }
    if (drop > 0) *dropRequest = drop;
    return got;
}

// ---- data areas -------------------------------------------------------------

bool PlayArea::Room() {
    if (wrapDue) {
        // Restart at the start once the presenter has freed more than the
        // margin there; until then nothing is written.
        if (read > margin && read <= write) {
            end = write;
            write = 0;
            wrapDue = false;
        } else {
            return false;
        }
    }
    if (limit > 0 && Held() >= limit) return false;
    if (write >= read) return true;
    return read - write > margin;
}

size_t PlayArea::Held() const {
    if (write >= read) return write - read;
    // After a restart, the rest of the old lap plus the new one: read 700, end 900 and write 100
    // hold 300 bytes.
    return (end > read ? end - read : 0) + write;
}

size_t PlayArea::Capacity() const {
    if (write >= read) return size - write;
    // One byte stays unused so that write cannot catch up with read, because equal positions mean
    // empty.
    return read - write - 1;
}

int PlayArea::TakeUnused(size_t step, Span spans[2]) {
    // The distance is taken either way because read jumps back towards the start when the
    // presenter enters a new lap.
    const size_t moved = read >= handedAt ? read - handedAt : handedAt - read;
    if (moved < step || size == 0) return 0;
    handedAt = read;
    int n = 0;
    auto add = [&](size_t from, size_t to) {
        if (to > from) spans[n++] = Span{from, to};
    };
    if (write >= read) {
        // One lap: the records lie between the read and the write position.
        add(0, read);
        // With read 300, write 700 and size 1000, the spans are 0 to 300 and 700 to 1000.
        add(write, size);
    } else {
        // The writer restarted at the start: the records are behind it and
        // from the read position to the end of the last lap.
        add(write, read);
        add(std::max(end, read), size);
    }
    return n;
}

void PlayArea::Advance(size_t n) {
    write += n;
    if (write > size) write = size;  // a reader that overstepped; never trusted further
    // Only flags the restart; Room carries it out when the start is free. Without the flag, more
    // than margin bytes remain before the end, which is why Room can accept at once when write is
    // not behind read.
    if (write + margin >= size) wrapDue = true;
}

}  // namespace playrules
