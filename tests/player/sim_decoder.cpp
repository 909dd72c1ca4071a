/*
 * Makes up a recording's pictures, sound and side data from its description. Open copies the
 * description out of the library and resets two positions: pos_, the next picture, and audioSec_,
 * the next whole second of sound. A read takes one picture or one second from there and steps that
 * position on; SeekVideo moves both. Pictures and chunks carry a stamp of recording id and index,
 * while 16-bit sound packets hold samples that can be computed again from the recording and the
 * sample number.
 */
#include "player/sim_decoder.h"

#include <cmath>
#include <cstring>

#include "platform/kit.h"

namespace simtest {

// Counts callers inside the decoder; a second one is a violation (the
// opener, reader and presenter must never share a decoder at one time).
struct SimDecoder::Use {
    SimDecoder* d;
    explicit Use(SimDecoder* dec) : d(dec) {
        // fetch_add returns the count before this caller, so anything but 0 means another Use is
        // still alive. A nested Use on the same thread would count too, which is why the picture
        // reads share FillFrame, which takes none.
        if (d->inside_.fetch_add(1) != 0) d->lib_->violations++;
    }
    ~Use() { d->inside_.fetch_sub(1); }
};

void SimDecoder::Stamp(uint8_t* p, uint32_t n, uint32_t id, uint32_t index) {
    if (n < 12) return;
    std::memcpy(p, "SIMF", 4);
    std::memcpy(p + 4, &id, 4);
    std::memcpy(p + 8, &index, 4);
}

bool SimDecoder::ReadStamp(const uint8_t* p, uint32_t n, uint32_t* id, uint32_t* index) {
    if (!p || n < 12 || std::memcmp(p, "SIMF", 4) != 0) return false;
    std::memcpy(id, p + 4, 4);
    std::memcpy(index, p + 8, 4);
    return true;
}

int16_t SimDecoder::SoundSample(uint32_t id, uint64_t n) {
    // The value stays within 1 to 32,000, so it fits 16 bits in both signs and is never the 0 of
    // silence: sample 31,999 gives 32,000 and sample 32,000 gives 1 again.
    const int16_t v = static_cast<int16_t>(n % 32000 + 1);
    return (id & 1) ? static_cast<int16_t>(-v) : v;
}

int16_t SimDecoder::SoundSample(const SimRecording& r, uint64_t n) {
    if (!r.chirp || r.audioRate == 0) return SoundSample(r.id, n);
    // 300 Hz sweeping to 1,500 Hz and back every 8 s, starting higher for
    // every recording: the phase is the integral of the frequency.
    constexpr double kPi = 3.14159265358979323846;
    const double period = 8.0, lo = 300.0 + 37.0 * r.id, span = 1200.0;
    const double t = double(n) / r.audioRate;
    const double u = std::fmod(t, period), half = period / 2;
    const double laps = std::floor(t / period);
    // Phase over a whole lap: lo x period + span x half.
    const double lap = lo * period + span * half;
    // The phase counts cycles, not radians. For id 0 the rising half ends at 300 x 4 + 1,200 x 16
    // / 8 = 3,600 cycles and the falling half starts from the same 3,600, so the wave has no jump
    // at the turn.
    double phase = laps * lap;
    if (u < half) phase += lo * u + span * u * u / (2 * half);
    else {
        const double v = u - half;
        phase += lo * half + span * half / 2 + (lo + span) * v - span * v * v / (2 * half);
    }
    const long s = std::lround(12000.0 * std::sin(2 * kPi * phase));
    // Never silence: 0 is what the card plays when nothing is written.
    return static_cast<int16_t>(s == 0 ? 1 : s);
}

uint64_t SimDecoder::SoundSamples(const SimRecording& r) {
    // With audioMs 0 the length comes from the pictures: 150 frames at 30 fps are 5,000 ms, or
    // 40,000 samples at 8,000 Hz. A frame rate of 0 then gives no sound.
    const uint64_t ms = r.audioMs ? r.audioMs : (r.fps ? uint64_t(r.frames) * 1000 / r.fps : 0);
    return ms * r.audioRate / 1000;
}

int32_t SimDecoder::Open(const char16_t* path, int32_t) {
    Use u(this);
    // Closing first means that a failed open leaves the decoder closed, not on its previous
    // recording.
    if (open_) Close();
    auto it = lib_->recordings.find(path ? std::u16string(path) : std::u16string());
    if (it == lib_->recordings.end() || it->second.openFails) return 1;
    if (lib_->onOpen) lib_->onOpen(it->first);
    if (it->second.openCostMs) platform::Sleep(it->second.openCostMs);
    rec_ = it->second;
    path_ = it->first;
    vfmt_ = MediaVideoFormat{rec_.codec, rec_.width, rec_.height, 0};
    afmt_ = MediaAudioFormat{rec_.channels < 2 ? MEDIA_AFMT_S16_HOST_MONO : MEDIA_AFMT_S16_HOST_STEREO, rec_.audioRate};
    wave_ = WaveFormat{WAVE_FORMAT_PCM_TAG,
                       static_cast<uint16_t>(rec_.channels),
                       rec_.audioRate,
                       rec_.audioRate * rec_.channels * rec_.audioBits / 8,
                       static_cast<uint16_t>(rec_.channels * rec_.audioBits / 8),
                       static_cast<uint16_t>(rec_.audioBits)};
    pos_ = 0;
    audioSec_ = 0;
    lastKey_ = -1;
    open_ = true;
    lib_->opens++;
    return 0;
}

void SimDecoder::Close() { open_ = false; }

bool SimDecoder::FillFrame(MediaVideoFrame* f, uint32_t skip) {
    if (!open_ || pos_ >= rec_.frames) return false;
    // The caller's Use is held through these sleeps, so a thread that enters a guarded method
    // meanwhile is counted as a violation.
    if (rec_.readCostMs) platform::Sleep(rec_.readCostMs);
    if (rec_.stallEvery && pos_ > 0 && pos_ % rec_.stallEvery == 0) platform::Sleep(rec_.stallMs);
    // Stops at the last picture: with 150 frames, a skip of 20 from 140 reads frame 149. The
    // subtraction can't wrap, since frames is above pos_ here.
    if (rec_.codec != MEDIA_VCODEC_H264 && skip) pos_ = std::min(pos_ + skip, rec_.frames - 1);
    if (rec_.codec == MEDIA_VCODEC_H264 && skip && rec_.gop > 1) {
        // As the MOV reader: only a skip past the next key frame is made,
        // and it lands on the first key frame at or after its target.
        const uint64_t target = uint64_t(pos_) + skip;
        // With gop 15, key frame 0 read and pos_ at 1, a skip of 10 aims at 11, not past key 15,
        // so it is dropped and frame 1 is read. A skip of 20 aims at 21 and lands on (21 + 14) /
        // 15 * 15 = 30. The skip is also dropped while no key frame has been read or when the
        // target is beyond the end.
        if (lastKey_ >= 0 && target > uint64_t(lastKey_) + rec_.gop && target < rec_.frames) {
            const uint64_t key = (target + rec_.gop - 1) / rec_.gop * rec_.gop;
            if (key >= rec_.frames) {
                pos_ = rec_.frames;
                return false;
            }
            pos_ = static_cast<uint32_t>(key);
        }
    }
    // The read fails but uses up frame 0, so the next one gives frame 1; a null result is
    // therefore no proof of the end.
    if (rec_.firstFrameEmpty && pos_ == 0) {
        pos_++;
        return false;
    }
    uint32_t idx = pos_++;
    f->codecId = vfmt_.codecId;
    f->width = vfmt_.width;
    f->height = vfmt_.height;
    f->bytesPerLine = 0;
    f->dataLength = rec_.frameBytes;
    if (f->data && f->dataCapacity >= rec_.frameBytes) {
        std::memset(f->data, 0x5A, rec_.frameBytes);
        Stamp(f->data, rec_.frameBytes, rec_.id, idx);
    }
    f->pts = static_cast<int64_t>(idx) * 1000000000ll / rec_.fps;
    f->frameIndex = idx;
    bool key = rec_.codec != MEDIA_VCODEC_H264 || rec_.gop <= 1 || idx % rec_.gop == 0;
    f->flags = key ? MEDIA_FRAME_KEY : 0;
    if (key) lastKey_ = idx;
    return true;
}

MediaVideoFrame* SimDecoder::ReadVideoFrameInto(MediaVideoFrame* frame, uint32_t skip) {
    Use u(this);
    if (!frame) return nullptr;
    return FillFrame(frame, skip) ? frame : nullptr;
}

MediaVideoFrame* SimDecoder::ReadVideoFrame(MediaVideoFrame** place, uint32_t skip) {
    Use u(this);
    if (!open_ || pos_ >= rec_.frames) return nullptr;
    if (!*place) *place = NewVideoFrame(vfmt_, rec_.frameBytes);
    if (!*place) return nullptr;
    return FillFrame(*place, skip) ? *place : nullptr;
}

MediaAudioPacket* SimDecoder::ReadAudioInto(MediaAudioPacket* packet) {
    Use u(this);
    if (!open_ || !rec_.audio || !packet || audioSec_ >= AudioSeconds()) return nullptr;
    uint32_t len = rec_.audioRate * rec_.channels * rec_.audioBits / 8;
    packet->formatId = afmt_.formatId;
    packet->sampleRate = afmt_.sampleRate;
    packet->length = len;
    packet->userData = nullptr;
    packet->userDataLength = 0;
    if (packet->data && packet->capacity >= len && rec_.audioBits != 16) {
        std::memset(packet->data, 0, len);
    } else if (packet->data && packet->capacity >= len) {
        // Host order 16-bit samples, as the MOV reader decodes them; the
        // part after the sound's end is silence.
        const uint64_t total = SoundSamples(rec_);
        int16_t* out = reinterpret_cast<int16_t*>(packet->data);
        for (uint32_t i = 0; i < rec_.audioRate; ++i) {
            const uint64_t n = uint64_t(audioSec_) * rec_.audioRate + i;
            // With 2,500 ms at 8,000 Hz total is 20,000: the third packet starts at sample 16,000,
            // so it holds 4,000 samples of sound and 4,000 of silence.
            const int16_t v = n < total ? SoundSample(rec_, n) : 0;
            for (uint32_t c = 0; c < rec_.channels; ++c) out[size_t(i) * rec_.channels + c] = v;
        }
    }
    packet->pts = static_cast<int64_t>(audioSec_) * 1000000000ll;
    audioSec_++;
    return packet;
}

MediaAudioPacket* SimDecoder::ReadAudio(MediaAudioPacket** place) {
    uint32_t len = rec_.audioRate * rec_.channels * rec_.audioBits / 8;
    if (!EnsureAudioPacket(place, afmt_, len)) return nullptr;
    return ReadAudioInto(*place);
}

MediaChunk* SimDecoder::ReadChunkData(MediaChunk* chunk) {
    Use u(this);
    if (!open_) return nullptr;
    // At 30 fps the first second's sound is due once pos_ reaches 30. After the last picture, the
    // sound still left follows without waiting for a full second of pictures.
    const bool secondDone = audioSec_ * rec_.fps + rec_.fps <= pos_ || pos_ >= rec_.frames;
    const bool sound = rec_.audio && audioSec_ < AudioSeconds() && secondDone;
    if (!sound && pos_ >= rec_.frames) return nullptr;
    const uint32_t len = sound ? rec_.audioRate * rec_.channels * rec_.audioBits / 8 : rec_.frameBytes;
    if (!chunk) chunk = new MediaChunk{};
    chunk->tag = sound ? 0x62773130u : 0x63643030u;  // "01wb", "00dc"
    chunk->length = len;
    chunk->data = new uint8_t[len];
    std::memset(chunk->data, sound ? 0 : 0x5A, len);  // pictures filled as FillFrame fills them
    Stamp(chunk->data, len, rec_.id, sound ? audioSec_++ : pos_++);
    return chunk;
}

void SimDecoder::FreeChunkData(MediaChunk* chunk) {
    if (!chunk) return;
    delete[] chunk->data;
    delete chunk;
}

int32_t SimDecoder::SeekVideo(uint32_t f) {
    Use u(this);
    if (!open_) return -1;
    if (rec_.seekCostMs) platform::Sleep(rec_.seekCostMs);
    if (f >= rec_.frames) f = rec_.frames ? rec_.frames - 1 : 0;
    uint32_t n = f;
    if (rec_.codec == MEDIA_VCODEC_H264) {
        // Back to the first key frame at a whole second, or the second one found.
        int found = 0;
        uint32_t landed = 0;
        for (int64_t i = f; i >= 0; --i) {
            bool key = rec_.gop <= 1 || i % rec_.gop == 0;
            if (!key) continue;
            found++;
            landed = static_cast<uint32_t>(i);
            // At 30 fps with gop 20, a seek to 50 passes key 40, which is no whole second, and
            // stops at 20, the second key found; a seek to 65 stops at 60 at once.
            if (i % rec_.fps == 0 || found == 2) break;
        }
        n = landed;
    } else {
        n = (f / rec_.fps) * rec_.fps;
    }
    pos_ = n;
    // Sound restarts at the second holding the landed picture: picture 20 at 30 fps gives second
    // 0, so the sound begins earlier than the picture.
    audioSec_ = n / rec_.fps;
    // Forgets the old key frame, which may lie after the new position; FillFrame drops H.264 skips
    // until it has read a key frame again.
    lastKey_ = -1;
    return static_cast<int32_t>(n);
}

uint8_t* SimDecoder::ReadGPSData(uint32_t* length) {
    *length = 0;
    if (!open_ || rec_.gps.empty()) return nullptr;
    // The caller owns the copy and gives it back through FreeData, which uses delete[].
    auto* b = new uint8_t[rec_.gps.size()];
    std::memcpy(b, rec_.gps.data(), rec_.gps.size());
    *length = static_cast<uint32_t>(rec_.gps.size());
    return b;
}

uint8_t* SimDecoder::ReadGSensorData(uint32_t* length, GSensorHeader* header) {
    *length = 0;
    if (header) std::memset(header, 0, sizeof *header);
    if (!open_ || rec_.gsensor.empty()) return nullptr;
    if (header) *header = rec_.gsensorHeader;
    auto* b = new uint8_t[rec_.gsensor.size()];
    std::memcpy(b, rec_.gsensor.data(), rec_.gsensor.size());
    *length = static_cast<uint32_t>(rec_.gsensor.size());
    return b;
}

}  // namespace simtest
