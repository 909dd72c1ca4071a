// The play-list player's rules as plain functions: the speed factors, frame
// waits and drops, the audio-master decisions, the read-ahead limits, the
// reader's rate rules, the dropping of H.264 runs in the video ring and the
// bookkeeping of the two data areas. The player threads call these; tests
// drive them from tables, so the threaded engine can be checked against them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/AVICtx/media/MediaTypes.h"
#include "sdk/AudioCtx/SoundPosition.h"

namespace playrules {

constexpr int kNormalSpeed = 4;
constexpr int kSpeedCount = 9;
// Index 4 is normal speed; 0..3 slow motion, 5..8 fast. Index 6 is 0.33.
constexpr double kSpeedFactor[kSpeedCount] = {5.0, 4.0, 3.0, 2.0, 1.0, 0.5, 0.33, 0.25, 0.2};

double Factor(int speed);

// trunc(t x f): a media time scaled by the speed factor.
int64_t ScaledNs(int64_t mediaNs, double f);
// Wait of a frame: trunc(t x f) - elapsed (negative: late).
int64_t FrameWaitNs(int64_t frameNs, double f, int64_t elapsedNs);
// Frames to drop for a late frame: -wait / trunc(duration x f), 0 when not late.
int32_t LateDropCount(int64_t waitNs, int64_t frameDurationNs, double f);
// Limit of drops per shown frame for codecs other than H.264: 1 - trunc(-1 / f).
int32_t MjpegDropLimit(double f);
// After an underrun: a seek is due when more than (fps / 2) / f frames late.
bool NoVideoSyncSeek(bool noVideo, uint32_t frameIndex, int32_t drop, uint32_t fps, double f);
// Its target: the frame late at normal speed and slower; at the fast speeds
// (no sound to restart in step) the frame the clock has reached, within the
// recording, so that a machine too slow for the speed still moves on with it.
int32_t NoVideoSyncTarget(uint32_t frameIndex, int32_t drop, uint32_t frameCount, int speed);
// The presenter sleeps the remaining wait (whole ms), then presents: the
// frame goes out when it is due, not half its wait early.
uint32_t FrameSleepMs(int64_t waitNs);

// Audio rules 2, 3 and 5 (before an offer).
enum class AudioStep {
    Wait,     // not yet due (2.5 s x f ahead): stays pending
    Offer,    // offer it to the sound output
    LateTest, // the late flag holds and its time has not come: rule 5
};
AudioStep AudioBeforeOffer(int64_t packetNs, int64_t elapsedNs, double f, bool lateFlag);
// Rule 5: true when the packet's time has passed (it is dropped).
bool AudioIsLate(int64_t packetNs, int64_t elapsedNs, double f);
// Milliseconds until the packet is due, in media time.
int64_t AudioExpectedMs(int64_t packetNs, int64_t elapsedNs, double f);
// Correction of the clock base in ms at normal speed once a packet was taken.
inline int64_t AudioCorrectionMs(int64_t latencyMs, int64_t expectedMs) { return latencyMs - expectedMs; }
constexpr int64_t kAudioResyncMs = 300;
// The first packet of the next recording is "in time" when the sound queued
// reaches the video left in the current one minus 500 ms.
bool FirstAudioInTime(int64_t latencyMs, uint32_t frameCount, uint32_t frameIndex, int64_t frameDurationNs);

// ---- sound as it is heard ---------------------------------------------------

// Where the sound output is (SoundPosition.h).
using SoundPosition = ::SoundPosition;
// Bytes per sample frame of a packet of decoded 16-bit sound (the MOV
// reader's), 0 for anything else (ADPCM blocks and the like, which cannot
// be cut at a sample).
uint32_t PcmFrameBytes(uint32_t formatId);
// Media time of n bytes of such sound, and the whole sample frames that
// cover a media time (rounded to the nearest sample).
int64_t PcmBytesToNs(uint64_t bytes, uint32_t frameBytes, uint32_t sampleRate);
uint64_t PcmNsToBytes(int64_t ns, uint32_t frameBytes, uint32_t sampleRate);
// The length a packet of decoded sound keeps so that it ends with its
// recording's pictures (endNs): the sound of the next recording is due
// there. The whole length when it ends before; 0 when it starts after.
uint32_t SoundLengthWithin(int64_t packetNs, uint32_t length, uint32_t frameBytes, uint32_t sampleRate, int64_t endNs);

// Read-ahead limits by speed: a = speed - 3 above normal speed, else 1.
int32_t FillFactor(int speed);
inline int32_t VideoRingLimit(int speed) { return FillFactor(speed) * 300; }
inline int32_t VideoRingResume(int speed) { return FillFactor(speed) * 150; }
inline int32_t AudioRingLimit(int speed) { return FillFactor(speed) * 10; }
// The bytes of pictures read ahead, a x 6 MiB besides the frame limit: 4 s
// of a 12 Mb/s recording at normal speed, which outlasts a card's stalls;
// a 2 Mb/s one reaches the frame limit first. More only holds memory.
constexpr size_t kVideoAheadBytes = size_t(6) << 20;
inline size_t VideoAheadLimit(int speed) { return size_t(FillFactor(speed)) * kVideoAheadBytes; }
// The pages of a data area that hold no record go back to the system each
// time this many bytes of it were read (a thirty-second of it, at most 1 MiB).
constexpr size_t kGiveBackMaxStep = size_t(1) << 20;
inline size_t GiveBackStep(size_t areaSize) {
    return areaSize / 32 < kGiveBackMaxStep ? areaSize / 32 : kGiveBackMaxStep;
}
// The reader's threshold T (frames in the ring above which it sleeps 1 ms):
// F / factor(speed) when a recording's format is first taken, and
// F / factor(max(speed, 4)) after a speed change.
int32_t ReaderThreshold(uint32_t fps, int speed);
int32_t SpeedChangeThreshold(uint32_t fps, int speed);
// Extra skip per read at fast speeds: trunc(1 / f) - 1 above normal speed.
int32_t ExtraSkip(int speed);
// The end of a reader's pass: the skip k of the next read grows by skip-n
// on every pass; only while the video ring holds T frames or less does it
// also take the fast speeds' extra skip E (fixed once the first window is
// over, while it is 0) and the presenter's drop request, which is used up
// then (a request made while the ring is fuller waits for that). True when
// the ring holds more than T (the reader slows down).
bool ReaderPassSkip(int32_t ringCount, int32_t threshold, int32_t skipN, bool firstWindow, int speed, int32_t* k,
                    int32_t* extra, int32_t* dropRequest);

// The reader's read-rate window of 20 samples.
struct RateWindow {
    static constexpr int kSamples = 20;
    int32_t samples[kSamples] = {};
    int32_t next = 0;
    void Fill(int32_t v) {
        for (auto& s : samples) s = v;
        next = 0;
    }
};
struct SkipRules {
    int32_t skipN = 0;
    int32_t skipEvery = 0;
};
// One measurement: frames read in a window of scaledElapsedMs of media time
// (more than 1000), the ring's fill against T, the stream's frame rate.
SkipRules RateMeasure(RateWindow& w, int32_t framesRead, int64_t scaledElapsedMs, int32_t ringCount, int32_t threshold,
                      int32_t fps);

// ---- records of the two rings ---------------------------------------------

// How a picture goes to the video output: drawn; passed over, when a later
// picture of the same stop replaces it before anything can show it (only its
// messages go out, it is not decoded); or, the last picture of a stop its
// caller waits for, drawn once something shows the pane, unless a select or
// a close comes first.
enum class Show : uint8_t { Draw, Pass, WhenShown };

struct PlayVideoFrame {
    uint32_t codecId = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytesPerLine = 0;
    uint32_t dataLength = 0;
    uint8_t* data = nullptr;
    uint32_t configLength = 0;
    const uint8_t* config = nullptr;
    int64_t pts = 0;
    uint32_t frameIndex = 0;
    uint32_t flags = 0;
    int32_t listIndex = 0;
    uint32_t openSerial = 0;  // which opening of a decoder it came from
    MediaDecoderInstance* decoder = nullptr;
    uint8_t dropped = 0;
    Show show = Show::Draw;
    bool IsKey() const { return (flags & MEDIA_FRAME_KEY) != 0; }
};

struct PlayAudioPacket {
    uint32_t formatId = 0;
    uint32_t sampleRate = 0;
    uint32_t length = 0;
    uint8_t* data = nullptr;
    uint8_t* userData = nullptr;
    uint32_t userDataLength = 0;
    int64_t pts = 0;
    int32_t listIndex = 0;
    uint32_t openSerial = 0;
    MediaDecoderInstance* decoder = nullptr;
};

// ---- taking from the video ring ---------------------------------------------

struct VideoRingView {
    PlayVideoFrame* entries;
    int32_t size;      // 1,500 in the player
    int32_t* readIdx;
    int32_t* count;
    int32_t* marked;   // entries currently marked as dropped
};

// H.264: marks up to want non-key frames as dropped, as a run that ends right
// before a key frame, never a key frame nor a recording's first frame.
// Returns the marks made.
int32_t MarkH264Run(const VideoRingView& r, int32_t want, uint32_t presentedCodec);
// Takes the frame to present into out, dropping as the codec's rules allow
// (see the player). dropRequest receives what is left for the reader to
// skip. False when nothing could be taken.
bool TakeVideoFrame(const VideoRingView& r, int32_t drop, uint32_t presentedCodec, PlayVideoFrame* out,
                    int32_t* dropRequest);

// ---- the two data areas -------------------------------------------------------

// A data area the reader writes records into one behind the other and the
// presenter frees in the same order. Bytes before the read position are
// free; the record the presenter holds stays protected until it is released.
// Not locked: the player guards it with the ring's lock.
struct PlayArea {
    uint8_t* base = nullptr;
    size_t size = 0;
    size_t margin = 0;     // room kept free at the end and before the read position
    size_t write = 0;
    size_t read = 0;
    bool wrapDue = false;  // the write position waits to restart at the start
    size_t end = 0;        // end of the records of the lap being read, once the writer restarted
    size_t handedAt = 0;   // read position when unused stretches were last handed out
    size_t limit = 0;      // bytes of records it holds at most (0: as many as fit)

    void Reset() {
        write = read = end = 0;
        wrapDue = false;
    }
    // True when a record may be written now (and restarts at the start when
    // due): it fits, and the records held are fewer bytes than the limit.
    bool Room();
    // Bytes of the records between the read and the write position.
    size_t Held() const;
    // Bytes a record may take at the write position (call after Room()).
    size_t Capacity() const;
    uint8_t* WritePtr() const { return base + write; }
    // A record of n bytes was written at the write position.
    void Advance(size_t n);
    // The presenter took the record at p (held) or released it (p + n).
    void Take(const uint8_t* p) { read = static_cast<size_t>(p - base); }
    void Release(const uint8_t* p, size_t n) { read = static_cast<size_t>(p - base) + n; }

    struct Span {
        size_t from = 0, to = 0;
    };
    // Once the read position has moved step bytes or more (either way) since
    // the last time: the stretches that hold no record, into spans, and
    // their count; 0 before that. The writer may use them again at once, so
    // they hold nothing only while it is between two records.
    int TakeUnused(size_t step, Span spans[2]);
};

}  // namespace playrules
