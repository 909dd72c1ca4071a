// The player's two direct loops, which run on the presenter thread alone,
// without reader, opener or rings (the buffered mode is PlayCtrl.cpp's):
//  - play mode 1 reads frames and packets from the current decoder itself,
//    waits each frame's whole time and drops frames when late;
//  - play mode 2 hands the recording's raw chunks on in file order (sound
//    and pictures as stored), retrying a refused one, and stays in its loop
//    while paused.
// At the end of a recording played as a list entry both go on with the
// entries that follow, opened in the spare decoder so that the recording
// shown stays open until the next one is, and at the end of the list both
// end as the buffered mode does (the first frame of the last recording).
#include <algorithm>

#include "sdk/AVICtx/play/PlayCtrl.h"
#include "platform/trace.h"

using playrules::PlayAudioPacket;
using playrules::PlayVideoFrame;

namespace {

constexpr uint32_t kRetryMs = 10;
// Sound is offered this far ahead of its time (media time x factor).
constexpr int64_t kSoundAheadNs = 2500000000ll;

constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t k00db = FourCC('0', '0', 'd', 'b');
constexpr uint32_t k00dc = FourCC('0', '0', 'd', 'c');
constexpr uint32_t k01wb = FourCC('0', '1', 'w', 'b');

bool Playable(const MediaVideoFormat* f) {
    return f && (f->codecId == MEDIA_VCODEC_MJPEG || f->codecId == MEDIA_VCODEC_H264);
}

}  // namespace

// What a direct loop carries from one step to the next.
struct PlayCtrl::DirectState {
    MediaDecoderInstance* cur = nullptr;
    int speed = playrules::kNormalSpeed;
    double f = 1.0;
    bool anchored = false;       // the clock stands on this recording's pictures
    int32_t drop = 0;            // frames the last lateness asks to skip
    uint32_t lastTaken = 0;      // frame index of the last picture read
    MediaVideoFrame* frame = nullptr;    // the decoder's frame record, reused
    MediaAudioPacket* packet = nullptr;  // its packet record, reused
    bool havePacket = false;             // packet holds sound not yet offered
};

void PlayCtrl::BeginDirectRecording(DirectState& s) {
    m_frameDuration = s.cur->GetFrameDuration();
    if (const MediaVideoFormat* fmt = s.cur->GetVideoFormat()) SetPresentedFormat(*fmt);
    s.anchored = false;
    s.drop = 0;
    s.havePacket = false;
}

void PlayCtrl::ReleaseDirectRecords(DirectState& s) {
    if (s.frame) s.cur->ReleaseVideoFrame(s.frame);
    if (s.packet) s.cur->FreeAudioPacket(s.packet);
    s.frame = nullptr;
    s.packet = nullptr;
    s.havePacket = false;
}

bool PlayCtrl::DirectStopped() {
    return Presenter().IsStopRequested() || m_playState.load() != PLAY_STATE_PLAYING;
}

void PlayCtrl::DirectSeek(DirectState& s, uint32_t target, bool notify) {
    int32_t reached = s.cur->SeekVideo(target);
    m_seekTarget.store(reached);
    if (notify) OnNotify(PLAY_NOTIFY_SEEK, &reached);
    m_seekPending.store(false);
    if (reached >= 0) s.lastTaken = static_cast<uint32_t>(reached);
    s.havePacket = false;  // the sound restarts where the seek put it
    s.anchored = false;
    s.drop = 0;
}

void PlayCtrl::DirectSeekAndSpeed(DirectState& s) {
    if (m_seekPending.load()) {
        const int32_t target = m_seekTarget.load();
        platform::Trace("PlayCtrl::ProcessDirectMode() Seek to %d \n", target);
        DirectSeek(s, static_cast<uint32_t>(std::max(target, 0)), true);
    }
    if (m_speedChange.exchange(false)) {
        s.speed = m_speed.load();
        s.f = playrules::Factor(s.speed);
        int32_t speed = s.speed;
        OnNotify(PLAY_NOTIFY_SPEED, &speed);
        // Back to normal speed: sound and pictures start again together at
        // the frame shown. Otherwise the clock stands on the next frame.
        if (s.speed == playrules::kNormalSpeed) DirectSeek(s, s.lastTaken, false);
        s.anchored = false;
    }
}

void PlayCtrl::DirectSound(DirectState& s) {
    if (!s.havePacket) s.havePacket = s.cur->ReadAudio(&s.packet) != nullptr;
    if (!s.havePacket || !s.anchored) return;
    const int64_t ahead = playrules::ScaledNs(s.packet->pts, s.f) - (PlayClockNs() - m_clockBase);
    if (s.speed != playrules::kNormalSpeed) {
        // Only normal speed is heard: the sound of other speeds goes by.
        if (ahead <= 0) s.havePacket = false;
        return;
    }
    if (ahead >= playrules::ScaledNs(kSoundAheadNs, s.f)) return;
    PlayAudioPacket a;
    a.formatId = s.packet->formatId;
    a.sampleRate = s.packet->sampleRate;
    a.length = s.packet->length;
    a.data = s.packet->data;
    a.userData = s.packet->userData;
    a.userDataLength = s.packet->userDataLength;
    a.pts = s.packet->pts;
    a.listIndex = static_cast<int32_t>(m_curIndex.load());
    a.openSerial = m_curSerial.load();
    a.decoder = s.cur;
    int64_t latency = 0;
    const int32_t r = OnAudioFrame(a, &latency);
    // Taken, or the sound output failed (it is not offered again); any
    // other answer is busy: offered again on the next pass.
    if (r == 0 || r == -1) s.havePacket = false;
}

bool PlayCtrl::OfferDirectPicture(const PlayVideoFrame& v) {
    while (OnVideoFrame(v) != 0)
        if (!PacedWait(kRetryMs, m_presenterWake.get(), [this] { return Presenter().IsStopRequested(); }))
            return false;
    return true;
}

PlayCtrl::DirectStep PlayCtrl::DirectPicture(DirectState& s) {
    MediaVideoFrame* got = s.cur->ReadVideoFrame(&s.frame, static_cast<uint32_t>(std::max(s.drop, 0)));
    if (!got) return DirectStep::RecordingEnded;
    PlayVideoFrame v;
    v.codecId = got->codecId;
    v.width = got->width;
    v.height = got->height;
    v.bytesPerLine = got->bytesPerLine;
    v.dataLength = got->dataLength;
    v.data = got->data;
    v.configLength = got->configLength;
    v.config = got->config;
    v.pts = got->pts;
    v.frameIndex = got->frameIndex;
    v.flags = got->flags;
    v.listIndex = static_cast<int32_t>(m_curIndex.load());
    v.openSerial = m_curSerial.load();
    v.decoder = s.cur;
    s.lastTaken = v.frameIndex;
    if (!s.anchored) {
        AnchorClock(v.pts, s.f);
        s.anchored = true;
    }
    const int64_t wait = playrules::FrameWaitNs(v.pts, s.f, PlayClockNs() - m_clockBase);
    if (wait >= 0) {
        s.drop = 0;
        // The whole wait: a pause or stop that ends it leaves the frame
        // unshown (a pause resumes at it).
        const uint32_t ms = static_cast<uint32_t>(wait / 1000000);
        if (ms > 0 && !SleepPresenter(ms)) return DirectStep::Leave;
    } else {
        // H.264 pictures need the ones before them: only the others are
        // skipped, at most as many per frame shown as the buffered mode.
        s.drop = v.codecId == MEDIA_VCODEC_H264
                     ? 0
                     : std::min(playrules::LateDropCount(wait, m_frameDuration, s.f), playrules::MjpegDropLimit(s.f));
    }
    return OfferDirectPicture(v) ? DirectStep::Continue : DirectStep::Leave;
}

bool PlayCtrl::OpenFollowingEntry(DirectState& s, bool mayVeto) {
    if (m_openKind.load() != 2) return false;
    const size_t n = m_playList.size();
    uint32_t cur = m_curIndex.load();
    // Each entry is tried once at most, also around a repeat range.
    for (size_t tries = 0; tries < n; ++tries) {
        if (Presenter().IsStopRequested()) return false;
        const bool rep = m_repeat.load();
        if (!rep && cur + 1 >= n) return false;
        const uint32_t next = (rep && cur >= m_repeatLast.load()) ? m_repeatFirst.load() : cur + 1;
        const int32_t spare = SpareSlot();
        MediaDecoderInstance* d = m_slots[spare];
        if (next >= n || !d) return false;
        if (d->IsOpen()) d->Close();
        cur = next;
        uint32_t idx = next;
        if (d->Open(m_playList[next].path.c_str(), 1) != 0 || !Playable(d->GetVideoFormat()) ||
            d->GetFrameCount() < 1) {
            // Skipped as the buffered reader skips it: the index moves on.
            if (d->IsOpen()) d->Close();
            m_curIndex.store(next);
            uint32_t zero = 0;
            OnNotify(PLAY_NOTIFY_FRAME_COUNT, &zero);
            OnNotify(PLAY_NOTIFY_INDEX, &idx);
            continue;
        }
        if (OnNotify(PLAY_NOTIFY_BEFORE_SWITCH, nullptr) == 1 && mayVeto) {
            d->Close();
            return false;
        }
        m_curIndex.store(next);
        ReleaseDirectRecords(s);
        if (s.cur->IsOpen()) s.cur->Close();
        OnNotify(PLAY_NOTIFY_CLOSED, nullptr);
        const uint32_t serial = m_openSerial.fetch_add(1) + 1;
        m_slotIndex[spare].store(static_cast<int32_t>(next));
        m_slotSerial[spare].store(serial);
        m_curSlot.store(spare);
        m_curSerial.store(serial);
        m_readerSerial.store(serial);
        m_curDecoder.store(d);
        m_readerDecoder.store(d);
        s.cur = d;
        BeginDirectRecording(s);
        uint32_t count = d->GetFrameCount();
        OnNotify(PLAY_NOTIFY_OPENED, d);
        OnNotify(PLAY_NOTIFY_FRAME_COUNT, &count);
        OnNotify(PLAY_NOTIFY_INDEX, &idx);
        return true;
    }
    return false;
}

bool PlayCtrl::EnterDirectLoop(DirectState& s, const char* name) {
    s.cur = m_curDecoder.load();
    if (!s.cur) return false;
    platform::Trace("PlayCtrl::%s() Start , file index %d .. \n", name, static_cast<int>(m_curIndex.load()));
    OnNotify(PLAY_NOTIFY_LOOP_START, nullptr);
    s.speed = m_speed.load();
    s.f = playrules::Factor(s.speed);
    s.lastTaken = s.cur->GetCurrentFrame();
    BeginDirectRecording(s);
    return true;
}

void PlayCtrl::ProcessDirectMode() {
    DirectState s;
    if (!EnterDirectLoop(s, "ProcessDirectMode")) return;
    while (!DirectStopped()) {
        DirectSeekAndSpeed(s);
        DirectSound(s);
        const DirectStep step = DirectPicture(s);
        if (step == DirectStep::Leave) break;
        if (step == DirectStep::RecordingEnded && !OpenFollowingEntry(s, false)) break;
    }
    ReleaseDirectRecords(s);
    LeaveDirectLoop(s.cur, s.lastTaken);
}

void PlayCtrl::ProcessChunkMode() {
    DirectState s;
    if (!EnterDirectLoop(s, "ProcessChunkMode")) return;
    // The chunks are read in file order from where the decoder stands: a
    // seek there puts the chunk cursor, the frame count and the sound in
    // step (the frame shown at a selection was read past the chunks).
    DirectSeek(s, s.cur->GetCurrentFrame(), false);
    auto stopRequested = [this] { return Presenter().IsStopRequested(); };
    for (;;) {
        if (stopRequested()) break;
        const int32_t state = m_playState.load();
        if (state == PLAY_STATE_PAUSED) {
            PacedWait(kRetryMs, m_presenterWake.get(), stopRequested);
            continue;
        }
        if (state != PLAY_STATE_PLAYING) break;
        if (m_seekPending.load()) {
            const int32_t target = m_seekTarget.load();
            platform::Trace("PlayCtrl::ProcessChunkMode() Seek to %d \n", target);
            DirectSeek(s, static_cast<uint32_t>(std::max(target, 0)), true);
        }
        // The chunk's place in the recording: the frame and time of the
        // next picture to read.
        const uint32_t frameIndex = s.cur->GetCurrentFrame();
        const int64_t time = s.cur->GetCurrentTime();
        MediaChunk* chunk = s.cur->ReadChunkData(nullptr);
        if (!chunk) {
            if (OpenFollowingEntry(s, true)) continue;
            break;
        }
        bool offered = true;
        if (chunk->tag == k00db || chunk->tag == k00dc) {
            PlayVideoFrame v;
            v.codecId = m_videoFormat.codecId;
            v.width = m_videoFormat.width;
            v.height = m_videoFormat.height;
            v.bytesPerLine = m_videoFormat.bytesPerLine;
            v.dataLength = chunk->length;
            v.data = chunk->data;
            v.pts = time;
            v.frameIndex = frameIndex;
            v.flags = v.codecId == MEDIA_VCODEC_MJPEG ? MEDIA_FRAME_KEY : 0;
            v.listIndex = static_cast<int32_t>(m_curIndex.load());
            v.openSerial = m_curSerial.load();
            v.decoder = s.cur;
            s.lastTaken = frameIndex;
            offered = OfferDirectPicture(v);
        } else if (chunk->tag == k01wb) {
            const MediaAudioFormat* af = s.cur->GetAudioFormat();
            PlayAudioPacket a;
            a.formatId = af ? af->formatId : 0;
            a.sampleRate = af ? af->sampleRate : 0;
            a.length = chunk->length;
            a.data = chunk->data;
            a.pts = time;
            a.listIndex = static_cast<int32_t>(m_curIndex.load());
            a.openSerial = m_curSerial.load();
            a.decoder = s.cur;
            for (;;) {
                int64_t latency = 0;
                const int32_t r = OnAudioFrame(a, &latency);
                if (r == 0 || r == -1) break;  // taken, or the sound output failed
                if (!PacedWait(kRetryMs, m_presenterWake.get(), stopRequested)) {
                    offered = false;
                    break;
                }
            }
        }
        s.cur->FreeChunkData(chunk);
        if (!offered) break;
    }
    ReleaseDirectRecords(s);
    LeaveDirectLoop(s.cur, s.lastTaken);
}
