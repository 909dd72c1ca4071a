// The play-list player: control operations, presenter, reader, opener and
// rings. See PlayCtrl.h for the threading model.
//
// Departures from the plain design, each for safety:
//  - the clock is the tick extended to 64 bits and sleeps are cut into 50 ms
//    slices that watch the stop flag, so a wrapping tick never parks the
//    presenter and pause/stop always answer;
//  - a record the presenter holds stays protected in its data area until it
//    is released, and every decoder read is told how many bytes it may use;
//  - records carry the serial of the opening they came from, so "another
//    decoder" is decided exactly even when a slot is reopened;
//  - the opener's 500 ms wait watches its stop flag; it is always joined
//    before a decoder it may touch is closed or reopened;
//  - a recording that yields no first frame is skipped like one that fails
//    to open, instead of leaving the reader waiting for a switch forever;
//  - a seek left pending when the presenter leaves is performed or cleared;
//  - a recording's last, shorter second of sound is played as long as it is
//    and ends with its pictures, and the clock runs on through a switch, so
//    the next recording's sound and pictures follow without a gap and
//    without a resynchronisation;
//  - where the sound output tells which sample is being heard, the clock
//    follows it, a pause resumes the sound at that sample, and the list
//    ends once its sound has been heard;
//  - a frame goes out when it is due on the screen (the presenter sleeps
//    its whole wait, and starts as much ahead as presenting takes), not a
//    frame period early as with half the wait slept;
//  - at normal speed with the sound playing on, a presenter that fell
//    behind moves on with the sound (the reader skips to a key frame)
//    instead of seeking back behind what was heard;
//  - the pictures read ahead are held to a number of bytes as well as of
//    frames, so that a high rate's read-ahead does not hold 15 MiB;
//  - the reader's short polls end at once on a stop;
//  - a stop from pause shows the first frame and reads nothing after it, so
//    the first frame stays shown and the position stays at 0.
#include "sdk/AVICtx/play/PlayCtrl.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/pages.h"
#include "platform/trace.h"
#include "sdk/AVICtx/play/SoundClock.h"

using playrules::PlayAudioPacket;
using playrules::PlayVideoFrame;

namespace {

constexpr uint32_t kSliceMs = 50;

bool CodecPlayable(uint32_t codec) { return codec == MEDIA_VCODEC_MJPEG || codec == MEDIA_VCODEC_H264; }

// The write position walks the whole of a data area before it restarts, so
// every page of it would stay resident after one lap although the rings
// hold only a part of it. The reader, between two records, gives the pages
// that hold no record back each time a step of the area was read.
// The spans are taken under the area's lock and given back outside it: the
// presenter only frees more meanwhile, and the reader itself writes nothing.
void GiveBackUnused(GinMutex& lock, playrules::PlayArea& a) {
    playrules::PlayArea::Span spans[2];
    lock.Lock();
    const int n = a.size > 0 ? a.TakeUnused(playrules::GiveBackStep(a.size), spans) : 0;
    lock.Unlock();
    for (int i = 0; i < n; ++i) platform::GiveBackPages(a.base + spans[i].from, spans[i].to - spans[i].from);
}

}  // namespace

int64_t PlayClockNs() {
    // The tick wraps every 49.7 days; the play clock must not. The tick is
    // read under the lock, so it never steps back; when it does, it is a new
    // clock (a test's fresh kit) and the count goes on from where it was.
    static std::mutex m;
    static bool started = false;
    static uint32_t lastTick = 0;
    static uint64_t clockMs = 0;
    std::lock_guard<std::mutex> lk(m);
    uint32_t tick = platform::GetTickCount();
    if (!started) {
        started = true;
        lastTick = tick;
        clockMs = tick;
    } else {
        int32_t step = static_cast<int32_t>(tick - lastTick);
        if (step > 0) {
            clockMs += static_cast<uint64_t>(step);
            lastTick = tick;
        } else if (step < 0) {
            lastTick = tick;
        }
    }
    return static_cast<int64_t>(clockMs) * 1000000;
}

// ---- construction ---------------------------------------------------------

PlayCtrl::PlayCtrl() { Init(kVideoAreaBytes, kAudioAreaBytes, kVideoMargin, kAudioMargin); }

PlayCtrl::PlayCtrl(size_t videoAreaBytes, size_t audioAreaBytes, size_t videoMargin, size_t audioMargin) {
    Init(videoAreaBytes, audioAreaBytes, videoMargin, audioMargin);
}

void PlayCtrl::Init(size_t videoAreaBytes, size_t audioAreaBytes, size_t videoMargin, size_t audioMargin) {
    m_videoData.reset(new (std::nothrow) uint8_t[videoAreaBytes]);
    m_audioData.reset(new (std::nothrow) uint8_t[audioAreaBytes]);
    if (!m_videoData || !m_audioData) platform::Trace("PlayCtrl::PlayCtrl - data areas cannot be allocated \n");
    m_videoArea.base = m_videoData.get();
    m_videoArea.size = m_videoData ? videoAreaBytes : 0;
    m_videoArea.margin = videoMargin;
    m_audioArea.base = m_audioData.get();
    m_audioArea.size = m_audioData ? audioAreaBytes : 0;
    m_audioArea.margin = audioMargin;
    m_readFrame.refCount.store(1);
    m_readerWake = platform::Kit().NewSemaphore(false);
    m_presenterWake = platform::Kit().NewSemaphore(false);
    m_openerWake = platform::Kit().NewSemaphore(false);
    Presenter().SetStopWake(m_presenterWake.get());
    Opener().SetStopWake(m_openerWake.get());
    AllocRings();
}

PlayCtrl::~PlayCtrl() {
    // Derived players stop playback in their own destructor (the presenter's
    // exit calls their outputs). This only makes sure nothing outlives us.
    if (AnyThreadAlive()) {
        platform::Trace("PlayCtrl::~PlayCtrl - threads still alive \n");
        m_playState.store(PLAY_STATE_PAUSED);
        Presenter().Stop();
        StopReader();
        Opener().Stop();
    }
    for (auto*& d : m_slots) {
        if (d && d->IsOpen()) d->Close();
        d = nullptr;
    }
}

bool PlayCtrl::AnyThreadAlive() const {
    return Presenter().IsAlive() || Reader().IsAlive() || Opener().IsAlive();
}

int32_t PlayCtrl::GetFlags() const {
    int32_t f = 0;
    if (IsPlaying()) f |= 1;
    if (m_repeat.load()) f |= 2;
    return f;
}

bool PlayCtrl::IsOpen() {
    MediaDecoderInstance* d = m_curDecoder.load();
    return d && d->IsOpen();
}

int32_t PlayCtrl::SlotOf(MediaDecoderInstance* d) const {
    for (int i = 0; i < 2; ++i)
        if (d && m_slots[i] == d) return i;
    return -1;
}

MediaDecoderInstance* PlayCtrl::SpareDecoder() const { return m_slots[SpareSlot()]; }

void PlayCtrl::StopWorkers() {
    Presenter().Stop();
    StopReader();
    Opener().Stop();
}

// ---- control operations ---------------------------------------------------

int32_t PlayCtrl::SetDecoders(MediaDecoderInstance* primary, MediaDecoderInstance* secondary) {
    if (m_playState.load() == PLAY_STATE_PLAYING) Stop();
    if (m_curDecoder.load()) Reset();
    StopWorkers();
    m_slots[0] = primary;
    m_slots[1] = secondary;
    m_curSlot.store(0);
    m_curDecoder.store(primary);
    m_readerDecoder.store(primary);
    m_playState.store(PLAY_STATE_STOPPED);
    return 0;
}

int32_t PlayCtrl::Reset() {
    if (m_playState.load() == PLAY_STATE_PLAYING) Stop();
    StopWorkers();
    for (auto*& d : m_slots) {
        if (d && d->IsOpen()) d->Close();
        d = nullptr;
    }
    m_curDecoder.store(nullptr);
    m_readerDecoder.store(nullptr);
    m_playState.store(PLAY_STATE_NONE);
    m_resume = ResumePoint{};
    m_readerVideoFormat = nullptr;
    m_readerAudioFormat = nullptr;
    return 0;
}

int32_t PlayCtrl::SetPlayList(const std::vector<ListFileInfo>& list) {
    if (list.empty()) return 0;
    // The opener reads the list: nothing may run while it is replaced.
    if (m_playState.load() == PLAY_STATE_PLAYING) Stop();
    StopWorkers();
    m_playList = list;
    m_openKind.store(2);
    m_curIndex.store(0);
    m_repeat.store(false);
    return 0;
}

void PlayCtrl::ClearPlayList() {
    if (m_playState.load() == PLAY_STATE_PLAYING) Stop();
    StopWorkers();
    m_playList.clear();
}

int32_t PlayCtrl::OpenFile(const char16_t* path) {
    m_openKind.store(1);
    int32_t r = OpenPath(path);
    m_playState.store(r == 0 ? PLAY_STATE_STOPPED : PLAY_STATE_NONE);
    return r;
}

int32_t PlayCtrl::OpenPath(const char16_t* path) {
    MediaDecoderInstance* cur = m_curDecoder.load();
    if (!cur) return -1;
    if (m_playState.load() == PLAY_STATE_PLAYING) Stop();
    StopWorkers();
    m_nextStatus.store(-1);
    m_resume = ResumePoint{};
    if (!path) return 1;
    int32_t r = cur->Open(path, 1);
    if (r != 0) return r;
    const MediaVideoFormat* vf = cur->GetVideoFormat();
    if (!vf || !CodecPlayable(vf->codecId)) {
        cur->Close();
        return -2;
    }
    SetPresentedFormat(*vf);
    uint32_t serial = m_openSerial.fetch_add(1) + 1;
    int32_t slot = SlotOf(cur);
    if (slot >= 0) m_slotSerial[slot].store(serial);
    m_curSerial.store(serial);
    m_readerSerial.store(serial);
    OnNotify(PLAY_NOTIFY_OPENED, cur);
    uint32_t count = cur->GetFrameCount();
    OnNotify(PLAY_NOTIFY_FRAME_COUNT, &count);
    ReadAndPresentStill();
    return 0;
}

int32_t PlayCtrl::SelectFile(int32_t index) {
    if (m_playList.empty() || index < 0 || static_cast<size_t>(index) >= m_playList.size()) return -1;
    m_openKind.store(2);
    m_curIndex.store(static_cast<uint32_t>(index));
    if (m_repeat.load() &&
        (static_cast<uint32_t>(index) < m_repeatFirst.load() || static_cast<uint32_t>(index) > m_repeatLast.load()))
        m_repeat.store(false);
    if (IsOpen()) Close();
    m_slotIndex[m_curSlot.load()].store(index);
    std::u16string path = m_playList[static_cast<size_t>(index)].path;
    int32_t r = OpenPath(path.c_str());
    m_playState.store(r == 0 ? PLAY_STATE_STOPPED : PLAY_STATE_NONE);
    return r;
}

int32_t PlayCtrl::SelectNextFile() {
    uint32_t i = m_curIndex.load();
    if (m_playList.empty() || i + 1 >= m_playList.size()) return -1;
    i++;
    if (m_repeat.load() && (i < m_repeatFirst.load() || i > m_repeatLast.load())) m_repeat.store(false);
    return SelectFile(static_cast<int32_t>(i));
}

int32_t PlayCtrl::SelectPreviousFile() {
    uint32_t i = m_curIndex.load();
    if (m_playList.empty() || i == 0) return -1;
    i--;
    if (m_repeat.load() && (i < m_repeatFirst.load() || i > m_repeatLast.load())) m_repeat.store(false);
    return SelectFile(static_cast<int32_t>(i));
}

int32_t PlayCtrl::Close() {
    if (!m_curDecoder.load()) return -1;
    if (m_playState.load() == PLAY_STATE_PLAYING) Stop();
    StopWorkers();
    for (auto* d : m_slots)
        if (d && d->IsOpen()) d->Close();
    OnNotify(PLAY_NOTIFY_CLOSED, nullptr);
    return 0;
}

int32_t PlayCtrl::Play() {
    if (!IsOpen()) return 1;
    if (m_playState.load() == PLAY_STATE_PLAYING && Presenter().IsAlive()) return 0;
    // A chunk loop waiting while paused plays on.
    if (m_playMode.load() == 2 && m_playState.load() == PLAY_STATE_PAUSED && Presenter().IsAlive()) {
        m_playState.store(PLAY_STATE_PLAYING);
        return 0;
    }
    // A presenter that is leaving on its own (end of the list) finishes
    // first; otherwise Start would find it alive and start nothing.
    int32_t before = m_playState.load();
    Presenter().Stop();
    m_playState.store(PLAY_STATE_PLAYING);
    if (!Presenter().Start()) {
        m_playState.store(before);
        platform::Trace("PlayCtrl::Play - the presenter thread cannot be started \n");
        return 1;
    }
    return 0;
}

int32_t PlayCtrl::Pause() {
    if (!IsOpen() || m_playState.load() != PLAY_STATE_PLAYING) return 1;
    m_playState.store(PLAY_STATE_PAUSED);
    // The chunk loop waits in its own loop while paused.
    if (m_playMode.load() != 2) Presenter().Stop();
    return 0;
}

int32_t PlayCtrl::Stop() {
    if (!IsOpen()) return 1;
    int32_t s = m_playState.load();
    if (s == PLAY_STATE_PLAYING) {
        m_playState.store(PLAY_STATE_STOPPED);
        Presenter().Stop();
        Opener().Stop();
    } else if (s == PLAY_STATE_PAUSED) {
        m_playState.store(PLAY_STATE_STOPPED);
        // A chunk loop waiting while paused ends now, as a stop while playing.
        if (m_playMode.load() == 2 && Presenter().IsAlive()) {
            Presenter().Stop();
            return 0;
        }
        Presenter().Stop();  // normally gone already
        OnNotify(PLAY_NOTIFY_STOPPED, nullptr);
        // The seek shows the first frame; a frame read after it would
        // leave the second one shown and the position past the start.
        SeekWhileStopped(0);
    }
    return 0;
}

int32_t PlayCtrl::Seek(int32_t frameIndex) {
    if (!IsOpen()) return 1;
    if (m_seekPending.load()) return 0;
    if (m_playState.load() == PLAY_STATE_PLAYING && Presenter().IsAlive()) {
        m_seekTarget.store(frameIndex);
        m_seekPending.store(true);
        // The presenter sets its exit state before it clears the flag: when
        // it is leaving already, the seek is ours to make.
        if (m_playState.load() == PLAY_STATE_PLAYING) return frameIndex;
        Presenter().Stop();
        m_seekPending.store(false);
        return SeekWhileStopped(frameIndex);
    }
    Presenter().Stop();
    return SeekWhileStopped(frameIndex);
}

int32_t PlayCtrl::SeekWhileStopped(int32_t frameIndex, playrules::Show how) {
    MediaDecoderInstance* cur = m_curDecoder.load();
    if (!cur || !cur->IsOpen()) return 1;
    m_resume = ResumePoint{};
    m_seekPending.store(true);
    int32_t reached = cur->SeekVideo(static_cast<uint32_t>(std::max(frameIndex, 0)));
    m_seekTarget.store(reached);
    OnNotify(PLAY_NOTIFY_SEEK, &reached);
    m_seekPending.store(false);
    if (reached >= 0) ReadAndPresentStill(how);
    m_playState.store(PLAY_STATE_PAUSED);
    return reached;
}

int32_t PlayCtrl::SetSpeed(int32_t speed) {
    if (speed < 0 || speed >= playrules::kSpeedCount || speed == m_speed.load()) return 0;
    m_speed.store(speed);
    m_speedChange.store(true);
    return 0;
}

int32_t PlayCtrl::SetRepeatRange(int32_t first, int32_t last) {
    if (first < 0 || static_cast<uint32_t>(last) >= m_playList.size()) {
        m_repeat.store(false);
        return 0;
    }
    m_repeatFirst.store(static_cast<uint32_t>(first));
    m_repeatLast.store(static_cast<uint32_t>(last));
    m_repeat.store(true);
    return 1;
}

int32_t PlayCtrl::SetPlayMode(int32_t mode) {
    Stop();
    m_playMode.store(mode);
    return mode;
}

void PlayCtrl::ReadAndPresentStill(playrules::Show how) {
    MediaDecoderInstance* cur = m_curDecoder.load();
    if (!cur || !cur->IsOpen()) return;
    MediaVideoFrame* place = nullptr;
    MediaVideoFrame* f = cur->ReadVideoFrame(&place, 0);
    if (!f) return;
    PlayVideoFrame pv;
    pv.codecId = f->codecId;
    pv.width = f->width;
    pv.height = f->height;
    pv.bytesPerLine = f->bytesPerLine;
    pv.dataLength = f->dataLength;
    pv.data = f->data;
    pv.configLength = f->configLength;
    pv.config = f->config;
    pv.pts = f->pts;
    pv.frameIndex = f->frameIndex;
    pv.flags = f->flags;
    pv.listIndex = static_cast<int32_t>(m_curIndex.load());
    pv.openSerial = m_curSerial.load();
    pv.decoder = cur;
    pv.show = how;
    if (pv.dataLength > f->dataCapacity && f->dataCapacity != 0) pv.dataLength = static_cast<uint32_t>(f->dataCapacity);
    OnVideoFrame(pv);
    cur->ReleaseVideoFrame(f);
}

// ---- rings ------------------------------------------------------------------

void PlayCtrl::AllocRings() {
    m_videoRing.assign(kVideoRingSize, PlayVideoFrame{});
    m_audioRing.assign(kAudioRingSize, PlayAudioPacket{});
    ResetRings();
}

void PlayCtrl::ResetRings() {
    m_videoLock.Lock();
    m_audioLock.Lock();
    m_audioCount = m_videoCount = 0;
    m_audioRead = m_audioWrite = m_videoRead = m_videoWrite = 0;
    m_marked = 0;
    m_dropRequest = 0;
    m_videoArea.Reset();
    m_audioArea.Reset();
    m_audioLock.Unlock();
    m_videoLock.Unlock();
}

int32_t PlayCtrl::PutVideoFrame(const PlayVideoFrame& frame, int32_t* dropRequest) {
    m_videoLock.Lock();
    GinMutexGuard g(&m_videoLock);
    if (dropRequest) *dropRequest = 0;
    int s = m_speed.load();
    if (!m_readerUnblocked.load() && m_videoCount < playrules::VideoRingResume(s)) m_readerUnblocked.store(true);
    if (m_videoCount >= playrules::VideoRingLimit(s) || m_videoCount >= kVideoRingSize) {
        m_readerUnblocked.store(false);
        return 1;
    }
    if (dropRequest) *dropRequest = m_dropRequest;
    m_dropRequest = 0;
    PlayVideoFrame& e = m_videoRing[static_cast<size_t>(m_videoWrite)];
    e = frame;
    e.dropped = 0;
    m_videoWrite = (m_videoWrite + 1) % kVideoRingSize;
    m_videoCount++;
    return 0;
}

int32_t PlayCtrl::PutAudioPacket(const PlayAudioPacket& packet) {
    m_audioLock.Lock();
    GinMutexGuard g(&m_audioLock);
    if (m_audioCount >= playrules::AudioRingLimit(m_speed.load()) || m_audioCount >= kAudioRingSize) return 1;
    m_audioRing[static_cast<size_t>(m_audioWrite)] = packet;
    m_audioWrite = (m_audioWrite + 1) % kAudioRingSize;
    m_audioCount++;
    return 0;
}

PlayAudioPacket* PlayCtrl::GetAudioPacket(PlayAudioPacket* out) {
    m_audioLock.Lock();
    GinMutexGuard g(&m_audioLock);
    if (m_audioCount <= 0) return nullptr;
    *out = m_audioRing[static_cast<size_t>(m_audioRead)];
    m_audioRead = (m_audioRead + 1) % kAudioRingSize;
    m_audioCount--;
    if (out->data) m_audioArea.Take(out->data);
    WakeReader();
    return out;
}

PlayVideoFrame* PlayCtrl::GetVideoFrame(PlayVideoFrame* out, int32_t drop) {
    m_videoLock.Lock();
    GinMutexGuard g(&m_videoLock);
    if (m_videoCount <= 0) return nullptr;
    playrules::VideoRingView view{m_videoRing.data(), kVideoRingSize, &m_videoRead, &m_videoCount, &m_marked};
    int32_t request = 0;
    bool got = playrules::TakeVideoFrame(view, drop, m_videoFormat.codecId, out, &request);
    m_dropRequest += request;
    if (!got) return nullptr;
    if (out->data) m_videoArea.Take(out->data);
    WakeReader();
    return out;
}

void PlayCtrl::ReleaseVideoFrame(const PlayVideoFrame& frame) {
    if (!frame.data) return;
    m_videoLock.Lock();
    GinMutexGuard g(&m_videoLock);
    const uint8_t* b = m_videoArea.base;
    if (frame.data >= b && frame.data + frame.dataLength <= b + m_videoArea.size &&
        static_cast<size_t>(frame.data - b) == m_videoArea.read) {
        m_videoArea.Release(frame.data, frame.dataLength);
        WakeReader();
    }
}

void PlayCtrl::ReleaseAudioPacket(const PlayAudioPacket& packet) {
    if (!packet.data) return;
    m_audioLock.Lock();
    GinMutexGuard g(&m_audioLock);
    const uint8_t* b = m_audioArea.base;
    size_t n = packet.length;
    if (packet.userData == packet.data + packet.length) n += packet.userDataLength;
    if (packet.data >= b && packet.data + n <= b + m_audioArea.size &&
        static_cast<size_t>(packet.data - b) == m_audioArea.read) {
        m_audioArea.Release(packet.data, n);
        WakeReader();
    }
}

// ---- presenter --------------------------------------------------------------

void PlayCtrl::PresenterBody() {
    // 1 the direct loop, 2 the chunk loop; 3 (and any other value) the
    // buffered mode.
    switch (m_playMode.load()) {
        case 1: ProcessDirectMode(); break;
        case 2: ProcessChunkMode(); break;
        default: ProcessBufferMode(); break;
    }
}

bool PlayCtrl::SleepPresenter(uint32_t ms) {
    return PacedWait(ms, m_presenterWake.get(),
                     [this] { return Presenter().IsStopRequested() || m_playState.load() != PLAY_STATE_PLAYING; });
}

bool PlayCtrl::StopShowsFirstFrame() const {
    // The presenter's exit from a stop presents the first frame before the
    // stop returns to its caller.
    return m_playState.load() == PLAY_STATE_STOPPED;
}

bool PlayCtrl::PacedWait(uint32_t ms, platform::KitSemaphore* wake, const std::function<bool()>& stopped) {
    // A stop releases the wake-up and ends the wait at once; a wake-up left
    // from an earlier stop only makes one slice short, the rest is slept.
    const uint32_t until = platform::GetTickCount() + ms;
    for (;;) {
        if (stopped()) return false;
        const uint32_t now = platform::GetTickCount();
        if (platform::TickReached(now, until)) return true;
        const uint32_t slice = std::min(until - now, kSliceMs);
        if (wake) wake->AcquireFor(slice);
        else platform::Sleep(slice);
    }
}

void PlayCtrl::StartReader() {
    m_readerState.store(0);
    if (!Reader().Start()) {
        platform::Trace("PlayCtrl::ProcessBufferMode - the reader thread cannot be started \n");
        m_readerState.store(2);
        return;
    }
    while (m_readerState.load() == 0 && Reader().IsAlive()) platform::Sleep(10);
}

void PlayCtrl::StopReader() {
    // Stop sets the request and waits in one call: the reader is woken first
    // and, until the request shows, yields instead of waiting again.
    m_readerStopping.store(true);
    WakeReaderNow();
    Reader().Stop();
    m_readerStopping.store(false);
}

void PlayCtrl::WakeReader() {
    if (m_readerWakeAfter.fetch_sub(1, std::memory_order_acq_rel) <= 1) WakeReaderNow();
}

void PlayCtrl::WakeReaderNow() {
    m_readerWakeAfter.store(1, std::memory_order_release);
    if (m_readerWake) m_readerWake->Release();
}

void PlayCtrl::WaitForPresenter() {
    m_readerWakeAfter.store(1, std::memory_order_release);
    ReaderNap(kReaderWaitMs);
}

void PlayCtrl::ReaderNap(uint32_t ms) {
    if (m_readerStopping.load() || Reader().IsStopRequested() || !m_readerWake) platform::Sleep(0);
    else m_readerWake->AcquireFor(ms);
}

void PlayCtrl::WaitForPresenterRoom() {
    m_readerWakeAfter.store(kReaderBatch, std::memory_order_release);
    ReaderNap(kReaderBatchWaitMs);
    m_readerWakeAfter.store(1, std::memory_order_release);
}

void PlayCtrl::SetPresentedFormat(const MediaVideoFormat& f) {
    m_videoFormat = f;
    m_presentedCodec.store(f.codecId);
}

void PlayCtrl::AnchorClock(int64_t frameNs, double f) { m_clockBase = PlayClockNs() - playrules::ScaledNs(frameNs, f); }

bool PlayCtrl::SwitchToReaderDecoder(PlayVideoFrame* /*vf*/) {
    MediaDecoderInstance* cur = m_curDecoder.load();
    OnNotify(PLAY_NOTIFY_BEFORE_SWITCH, nullptr);
    if (cur && cur->IsOpen()) cur->Close();
    OnNotify(PLAY_NOTIFY_CLOSED, nullptr);
    int32_t spare = SpareSlot();
    m_curIndex.store(static_cast<uint32_t>(m_slotIndex[spare].load()));
    m_decoderLock.Lock();
    MediaDecoderInstance* next = m_readerDecoder.load();
    m_curDecoder.store(next);
    m_curSlot.store(spare);
    m_curSerial.store(m_readerSerial.load());
    uint32_t count = next->GetFrameCount();
    if (const MediaVideoFormat* f = next->GetVideoFormat()) SetPresentedFormat(*f);
    OnNotify(PLAY_NOTIFY_OPENED, next);
    OnNotify(PLAY_NOTIFY_FRAME_COUNT, &count);
    uint32_t idx = m_curIndex.load();
    OnNotify(PLAY_NOTIFY_INDEX, &idx);
    m_decoderLock.Unlock();
    m_switched.store(true);
    return true;
}

// What the presenter carries from one step to the next.
struct PlayCtrl::PresentState {
    explicit PresentState(PlayCtrl& p) : sound([&p](playrules::SoundPosition* pos) { return p.QuerySoundPosition(pos); }) {}
    MediaDecoderInstance* cur = nullptr;
    int speed = playrules::kNormalSpeed;
    double f = 1.0;
    PlayVideoFrame video;
    PlayAudioPacket audio;
    bool haveVideo = false, haveAudio = false;
    int32_t drop = 0;
    bool firstAudio = false;  // the next recording's first packet was written
    bool audioLate = false;
    bool noVideo = false;
    bool anchorAudio = true;
    uint32_t frameCount = 0, fps = 0;
    // The last frame presented while playing.
    bool haveShown = false;
    uint32_t shownFrame = 0, shownSerial = 0;
    // A seek the presenter raised itself to resynchronise, and its target.
    bool resyncPending = false;
    int32_t resyncTarget = 0;
    // After such a seek landed on a key frame before the frame last shown:
    // the frames up to that one are passed over, not shown again.
    bool passing = false;
    uint32_t passUpTo = 0, passSerial = 0;
    // Where the sound is: what was written and is heard, and where the
    // last pause left it.
    SoundClock sound;
    // A switch carried the clock on: the new recording's first frame waits
    // for its time like any other.
    bool carried = false;
    // The end of the recording left before a pause, to go out before the
    // first sound of this run (empty: none).
    PlayAudioPacket tail;
    std::vector<uint8_t> tailBytes;
    // What presenting a picture takes, smoothed, for key frames (which
    // take longest to decode) and for the others.
    int64_t costNs[2] = {0, 0};
    uint64_t followed = ~0ull;   // the frame the clock last followed the sound at
};

namespace {
// Length of a recording's pictures.
int64_t RecordingLengthNs(uint32_t frames, uint32_t fps, int64_t frameDurationNs) {
    if (fps > 0) return static_cast<int64_t>(uint64_t(frames) * 1000000000ull / fps);
    return static_cast<int64_t>(frames) * frameDurationNs;
}
// The clock moves towards the sound by half the difference per frame, at
// most 8 ms: a card whose clock runs off, or whose driver is late for a
// while on a busy machine, is followed within a few frames, and a cursor
// that jitters by a millisecond moves no picture.
constexpr int64_t kFollowStepNs = 8000000;
// Less sound than this queued ahead of what is heard is topped up at once.
constexpr uint64_t kSoundLowMs = 250;
// The end of the list gives up waiting for sound that stopped moving.
constexpr uint32_t kDrainStuckMs = 500;
}  // namespace

void PlayCtrl::ProcessBufferMode() {
    PresentState s(*this);
    s.cur = m_curDecoder.load();
    if (!s.cur) return;
    platform::Trace("ProcessBufferMode() Start , file index %d .. \n", static_cast<int>(m_curIndex.load()));
    OnNotify(PLAY_NOTIFY_LOOP_START, nullptr);

    s.speed = m_speed.load();
    s.f = playrules::Factor(s.speed);
    s.video.frameIndex = 0;
    s.video.openSerial = m_curSerial.load();
    m_switched.store(false);
    m_keySkip.store(0);
    TakeResumePoint(s);

    PresentStep step = PresentStep::Restart;
    while (step != PresentStep::Leave) {
        if (step == PresentStep::Restart) RestartReading(s);
        BeginRecording(s);
        step = PresentUntilChange(s);
    }
    LeavePresenting(s);
}

void PlayCtrl::RestartReading(PresentState& s) {
    s.haveVideo = s.haveAudio = false;
    m_readerDecoder.store(s.cur);
    m_readerSerial.store(m_curSerial.load());
    StartReader();
    const bool cut = !SleepPresenter(200);
    m_lastCorrection = 0;
    s.anchorAudio = true;
    s.haveVideo = GetVideoFrame(&s.video, 0) != nullptr;
    s.video.show = cut && StopShowsFirstFrame() ? playrules::Show::Pass : playrules::Show::Draw;
    if (const MediaVideoFormat* fmt = s.cur->GetVideoFormat()) SetPresentedFormat(*fmt);
}

void PlayCtrl::BeginRecording(PresentState& s) {
    m_frameDuration = s.cur->GetFrameDuration();
    s.frameCount = s.cur->GetFrameCount();
    s.fps = s.cur->GetFrameRate();
    s.noVideo = false;
    if (const MediaVideoFormat* fmt = s.cur->GetVideoFormat()) SetPresentedFormat(*fmt);
    s.drop = 0;
    if (s.haveVideo && PassOver(s)) s.haveVideo = false;
    const bool carried = s.carried;
    s.carried = false;
    if (s.haveVideo && !carried) {
        OnVideoFrame(s.video);
        NoteShown(s);
        ReleaseVideoFrame(s.video);
        AnchorClock(s.video.pts, s.f);
        s.haveVideo = false;
    }
}

bool PlayCtrl::PassOver(PresentState& s) {
    if (!s.passing) return false;
    const PlayVideoFrame& V = s.video;
    if (V.openSerial == s.passSerial && V.frameIndex <= s.passUpTo) {
        ReleaseVideoFrame(V);
        return true;
    }
    // Play goes on from here, on a clock anchored at this frame, unless the
    // sound set it already. All of this recording's pictures were passed
    // over when it is the next one's first: the switch to it carries the
    // clock on by this one's length, so the anchor is on this one's clock
    // (on the next one's, its first picture and sound waited that long).
    s.passing = false;
    s.noVideo = false;
    if (s.anchorAudio) {
        int64_t at = V.pts;
        if (V.openSerial != m_curSerial.load()) at += RecordingLengthNs(s.frameCount, s.fps, m_frameDuration);
        AnchorClock(at, s.f);
    }
    return false;
}

void PlayCtrl::NoteShown(PresentState& s) {
    s.haveShown = true;
    s.shownFrame = s.video.frameIndex;
    s.shownSerial = s.video.openSerial;
}

void PlayCtrl::RaiseResync(PresentState& s, int32_t target) {
    m_seekTarget.store(target);
    m_seekPending.store(true);
    s.resyncPending = true;
    s.resyncTarget = target;
}

PlayCtrl::PresentStep PlayCtrl::PresentUntilChange(PresentState& s) {
    for (;;) {
        if (m_readerState.load() != 1) {
            // The reader is done once the rings are empty: what the
            // presenter took and still holds goes out first.
            const bool soundLeft = s.haveAudio && s.audio.openSerial == m_curSerial.load();
            if (!s.haveVideo && !soundLeft) return PresentStep::Leave;
        }
        PresentStep step = ApplySeekAndSpeed(s);
        if (step != PresentStep::Continue) return step;
        if (TakeFromRings(s)) return PresentStep::NextRecording;
        PresentSound(s, PlayClockNs() - m_clockBase);
        TopUpSound(s);
        PresentPicture(s);
        if (Presenter().IsStopRequested() || m_playState.load() != PLAY_STATE_PLAYING) return PresentStep::Leave;
    }
}

PlayCtrl::PresentStep PlayCtrl::ApplySeekAndSpeed(PresentState& s) {
    if (m_seekPending.load()) {
        int32_t target = m_seekTarget.load();
        platform::Trace("PlayCtrl::ProcessBufferMode() Seek to %d \n", target);
        StopReader();
        int32_t reached = s.cur->SeekVideo(static_cast<uint32_t>(std::max(target, 0)));
        m_seekTarget.store(reached);
        OnNotify(PLAY_NOTIFY_SEEK, &reached);
        m_seekPending.store(false);
        // A resynchronisation never shows again what was shown: an H.264
        // seek lands on a key frame at or before its target, and a player
        // that stays behind would resynchronise back to the same key frame
        // every time, never getting past it.
        const bool own = s.resyncPending && target == s.resyncTarget;
        s.resyncPending = false;
        s.passing = own && reached >= 0 && s.haveShown && s.shownSerial == m_curSerial.load() &&
                    static_cast<uint32_t>(reached) <= s.shownFrame;
        s.passUpTo = s.shownFrame;
        s.passSerial = s.shownSerial;
        s.sound.Forget();
        return PresentStep::Restart;
    }
    if (m_speedChange.exchange(false)) {
        s.speed = m_speed.load();
        s.f = playrules::Factor(s.speed);
        s.haveVideo = GetVideoFrame(&s.video, s.drop) != nullptr;
        AnchorClock(s.video.pts, s.f);
        m_seekTarget.store(static_cast<int32_t>(s.video.frameIndex));
        int32_t speed = s.speed;
        OnNotify(PLAY_NOTIFY_SPEED, &speed);
        if (s.speed == playrules::kNormalSpeed) {
            // Back to normal speed: sound and pictures restart together.
            StopReader();
            int32_t reached = s.cur->SeekVideo(s.video.frameIndex);
            m_seekTarget.store(reached);
            s.sound.Forget();
            return PresentStep::Restart;
        }
    }
    return PresentStep::Continue;
}

bool PlayCtrl::TakeFromRings(PresentState& s) {
    if (!s.haveAudio) s.haveAudio = GetAudioPacket(&s.audio) != nullptr;
    if (!s.haveVideo) {
        s.haveVideo = GetVideoFrame(&s.video, s.drop) != nullptr;
        while (s.haveVideo && PassOver(s)) s.haveVideo = GetVideoFrame(&s.video, 0) != nullptr;
    }
    if (!s.haveAudio && !s.haveVideo) platform::Sleep(0);
    if (s.haveVideo && s.video.frameIndex == 0 && !m_switched.load()) {
        // The first picture of the next recording: switch to its decoder.
        if (s.video.openSerial != m_curSerial.load() && s.video.openSerial == m_readerSerial.load()) {
            // The programme goes on: the new recording starts where the
            // last one's pictures end, on the same clock, so its first
            // frame and its sound (which followed the last one's) keep in
            // step without a new anchor.
            const int64_t lengthNs = RecordingLengthNs(s.frameCount, s.fps, m_frameDuration);
            s.sound.Switched(m_curSerial.load(), lengthNs);
            SwitchToReaderDecoder(&s.video);
            s.cur = m_curDecoder.load();
            s.firstAudio = false;
            m_clockBase += playrules::ScaledNs(lengthNs, s.f);
            s.carried = true;
            return true;
        }
        AnchorClock(s.video.pts, s.f);
    }
    return false;
}

void PlayCtrl::PresentSound(PresentState& s, int64_t elapsed) {
    if (!s.haveAudio) return;
    if (!s.tailBytes.empty()) {
        // Right before the run's first sound: the last one's end, unheard
        // when the pause came, as the card would have played it.
        PlayAudioPacket offer = s.tail;
        offer.data = s.tailBytes.data();
        int64_t latency = 0;
        if (s.speed == playrules::kNormalSpeed && OnAudioFrame(offer, &latency) == 0) s.sound.Written(offer);
        s.tailBytes.clear();
    }
    const PlayAudioPacket& A = s.audio;
    uint32_t aSerial = A.openSerial;
    if (aSerial != m_curSerial.load() && aSerial != m_readerSerial.load()) {
        if (s.sound.IsPrevious(aSerial)) {
            // The end of the recording just left: its pictures were shown
            // before a pause, its sound was not all heard. It goes out
            // before the new recording's.
            PresentPreviousRecordingSound(s);
            return;
        }
        // Left over from a recording that no longer plays.
        ReleaseAudioPacket(A);
        s.haveAudio = false;
    } else if (aSerial != s.video.openSerial) {
        if (!s.firstAudio) PresentNextRecordingSound(s);
    } else {
        PresentSoundInTime(s, elapsed);
    }
}

void PlayCtrl::PresentPreviousRecordingSound(PresentState& s) {
    const PlayAudioPacket& A = s.audio;
    PlayAudioPacket offer = A;
    int32_t r = -1;
    if (s.sound.Trim(&offer)) {
        if (s.speed != playrules::kNormalSpeed) offer.data = nullptr;
        int64_t latency = 0;
        r = OnAudioFrame(offer, &latency);
        if (r == 0) s.sound.Written(offer);
        else if (r != -1) return;  // busy: offered again
    }
    ReleaseAudioPacket(A);
    s.haveAudio = false;
}

void PlayCtrl::TopUpSound(PresentState& s) {
    if (s.speed != playrules::kNormalSpeed) return;
    // A short piece (the rest of a second after a resume) leaves the card
    // little to play while the presenter waits for its picture: the packets
    // after it follow at once, or the card runs dry and the output stops.
    for (int i = 0; i < 4 && !s.haveAudio; ++i) {
        uint64_t queuedMs = 0;
        if (!s.sound.QueuedMs(&queuedMs) || queuedMs >= kSoundLowMs) return;
        s.haveAudio = GetAudioPacket(&s.audio) != nullptr;
        if (!s.haveAudio) return;
        PresentSound(s, PlayClockNs() - m_clockBase);
    }
}

void PlayCtrl::PresentNextRecordingSound(PresentState& s) {
    // The next recording's sound while this one's pictures play.
    const PlayAudioPacket& A = s.audio;
    const PlayVideoFrame& V = s.video;
    PlayAudioPacket offer = A;
    if (!s.sound.Trim(&offer)) {
        // Heard before the pause: the next packet is its first.
        ReleaseAudioPacket(A);
        s.haveAudio = false;
        return;
    }
    if (s.speed != playrules::kNormalSpeed) offer.data = nullptr;
    int64_t latency = 0;
    if (OnAudioFrame(offer, &latency) != 0) return;
    s.sound.Written(offer);
    int64_t leftMs =
        s.frameCount > V.frameIndex ? static_cast<int64_t>(s.frameCount - V.frameIndex) * m_frameDuration / 1000000 : 0;
    if (playrules::FirstAudioInTime(latency, s.frameCount, V.frameIndex, m_frameDuration))
        platform::Trace("MyAudio first audio ok, latency %d ,video time left %d , tf %d , vf %d \n",
                        static_cast<int>(latency), static_cast<int>(leftMs), static_cast<int>(s.frameCount),
                        static_cast<int>(V.frameIndex));
    else
        platform::Trace("MyAudio first audio wait, latency %d ,video time left %d , tf %d , vf %d \n",
                        static_cast<int>(latency), static_cast<int>(leftMs), static_cast<int>(s.frameCount),
                        static_cast<int>(V.frameIndex));
    // Written once: it is never offered a second time.
    ReleaseAudioPacket(A);
    s.haveAudio = false;
    s.firstAudio = true;
}

void PlayCtrl::PresentSoundInTime(PresentState& s, int64_t elapsed) {
    const PlayAudioPacket& A = s.audio;
    PlayAudioPacket offer = A;
    if (!s.sound.Trim(&offer)) {
        ReleaseAudioPacket(A);
        s.haveAudio = false;
        return;
    }
    playrules::AudioStep step = playrules::AudioBeforeOffer(offer.pts, elapsed, s.f, s.audioLate);
    if (step == playrules::AudioStep::Wait) return;
    bool lateTest = step == playrules::AudioStep::LateTest;
    if (!lateTest) {
        if (s.speed != playrules::kNormalSpeed) offer.data = nullptr;
        int64_t latency = 0;
        int32_t r = OnAudioFrame(offer, &latency);
        if (r == 0) {
            s.sound.Written(offer);
            s.sound.Forget();
            if (s.speed == playrules::kNormalSpeed) CorrectClockBySound(s, offer.pts, elapsed, latency);
            ReleaseAudioPacket(A);
            s.haveAudio = false;
            s.audioLate = false;
        } else if (r == -1) {
            lateTest = true;
        }
    }
    if (lateTest) {
        if (playrules::AudioIsLate(offer.pts, elapsed, s.f)) {
            ReleaseAudioPacket(A);
            s.haveAudio = false;
        }
        s.audioLate = true;
    }
}

void PlayCtrl::CorrectClockBySound(PresentState& s, int64_t packetNs, int64_t elapsed, int64_t latency) {
    int64_t expected = playrules::AudioExpectedMs(packetNs, elapsed, s.f);
    int64_t corr = playrules::AudioCorrectionMs(latency, expected);
    m_clockBase += corr * 1000000;
    if (s.anchorAudio) {
        // The first packet after a (re)start anchors the clock: the reader
        // positions sound by whole seconds, so it may lie up to a second
        // from the landing frame.
        s.anchorAudio = false;
        return;
    }
    m_lastCorrection = corr * 1000000;
    if (corr > playrules::kAudioResyncMs || corr < -playrules::kAudioResyncMs) {
        RaiseResync(s, static_cast<int32_t>(s.video.frameIndex));
        platform::Trace("Audio drift ~~~~~~~~ %d , latency %d , a_delay %d , sync a/v \n", static_cast<int>(corr),
                        static_cast<int>(latency), static_cast<int>(expected));
    }
}

void PlayCtrl::FollowSound(PresentState& s) {
    if (s.speed != playrules::kNormalSpeed || !s.sound.AnyWritten()) return;
    const uint64_t key = (uint64_t{s.video.openSerial} << 32) | s.video.frameIndex;
    if (s.followed == key) return;
    s.followed = key;
    int64_t target = 0;
    if (!s.sound.HeardOnClock(m_curSerial.load(), m_readerSerial.load(),
                              RecordingLengthNs(s.frameCount, s.fps, m_frameDuration), &target))
        return;
    const int64_t ahead = (PlayClockNs() - m_clockBase) - target;
    m_clockBase += std::clamp<int64_t>(ahead / 2, -kFollowStepNs, kFollowStepNs);
}

void PlayCtrl::DrainSound(PresentState& s) {
    if (s.speed != playrules::kNormalSpeed) return;
    uint64_t lastHeard = UINT64_MAX;
    uint32_t stuckMs = 0;
    for (;;) {
        uint64_t heard = 0, leftMs = 0;
        if (!s.sound.LeftToHear(&heard, &leftMs)) return;
        if (heard != lastHeard) {
            lastHeard = heard;
            stuckMs = 0;
        } else if (stuckMs >= kDrainStuckMs) {
            return;
        }
        const uint32_t ms = static_cast<uint32_t>(std::clamp<uint64_t>(leftMs, 1, kSliceMs));
        if (!SleepPresenter(ms)) return;
        stuckMs += ms;
    }
}

void PlayCtrl::PresentPicture(PresentState& s) {
    PlayVideoFrame& V = s.video;
    if (!s.haveVideo) {
        if (!s.noVideo) platform::Trace("PlayCtrl::ProcessBufferMode - @@@@@@@@@@@@@ No Video DATA @@@@@@@@@@@@@ \n");
        int64_t ms = m_frameDuration / 1000000;
        SleepPresenter(static_cast<uint32_t>(std::max<int64_t>(1, static_cast<int64_t>(ms * s.f))));
        s.noVideo = true;
        return;
    }
    FollowSound(s);
    int64_t elapsed = PlayClockNs() - m_clockBase;
    // Due on the screen at its time: presenting starts as much ahead as it
    // takes (never more than a frame period).
    const int64_t ahead = std::min(s.costNs[V.IsKey() ? 1 : 0], playrules::ScaledNs(m_frameDuration, s.f));
    int64_t wait = playrules::FrameWaitNs(V.pts, s.f, elapsed) - ahead;
    uint32_t sleepMs = playrules::FrameSleepMs(wait);
    if (sleepMs) {
        // A stop that ends the wait shows the first frame before it
        // returns: this one goes out as its messages only.
        s.drop = 0;
        s.noVideo = false;
        V.show = !SleepPresenter(sleepMs) && StopShowsFirstFrame() ? playrules::Show::Pass : playrules::Show::Draw;
    } else if (wait >= 0) {
        s.drop = 0;
        s.noVideo = false;
        V.show = playrules::Show::Draw;
    } else {
        s.drop = playrules::LateDropCount(wait, m_frameDuration, s.f);
        if (playrules::NoVideoSyncSeek(s.noVideo, V.frameIndex, s.drop, s.fps, s.f)) {
            SoundClock::Heard h;
            if (s.speed == playrules::kNormalSpeed && s.sound.HeardNow(&h)) {
                // The sound plays on and keeps the time: a seek would
                // restart it behind what was heard, and a reader that
                // cannot keep up would land there again. Pictures move on
                // instead: the late ones are dropped, and an H.264 reader
                // skips ahead to a key frame.
                m_keySkip.store((uint64_t{V.openSerial} << 32) | static_cast<uint32_t>(s.drop));
                platform::Trace("PlayCtrl::ProcessBufferMode - drop == %d after No Video Sync, moving on with the sound \n",
                                s.drop);
            } else {
                RaiseResync(s, playrules::NoVideoSyncTarget(V.frameIndex, s.drop, s.frameCount, s.speed));
                platform::Trace("PlayCtrl::ProcessBufferMode - drop == %d after No Video Sync \n", s.drop);
            }
        }
        if (m_videoFormat.codecId != MEDIA_VCODEC_H264) s.drop = std::min(s.drop, playrules::MjpegDropLimit(s.f));
        s.noVideo = false;
        V.show = playrules::Show::Draw;
    }
    const int64_t t0 = PlayClockNs();
    if (OnVideoFrame(V) == 0) {
        NoteShown(s);
        ReleaseVideoFrame(V);
        s.haveVideo = false;
    }
    if (V.show == playrules::Show::Draw) {
        int64_t& cost = s.costNs[V.IsKey() ? 1 : 0];
        cost += (PlayClockNs() - t0 - cost) / 4;
    }
}

void PlayCtrl::KeepResumePoint(PresentState& s, uint32_t* seekTo) {
    if (seekTo == nullptr) {
        // Again, right before the sound output stops: the card went on
        // taking sound while the reader stopped and the decoder sought.
        if (!m_resume.valid) return;
        m_resume.soundNs = s.sound.ResumeLater(m_resume.serial, m_resume.soundNs, m_resume.nextSerial, m_resume.lengthNs);
        if (m_resume.soundNs >= 0) m_resume.nextSoundNs = s.sound.NextResumeAt(m_resume.serial, m_resume.nextSerial, m_resume.nextSoundNs);
        SoundClock::Heard h;
        if (m_resume.tailBytes.empty() || !s.sound.HeardNow(&h, true)) return;
        if (!s.sound.IsPrevious(h.serial) || !s.sound.UnheardOfPrevious(&m_resume.tail, &m_resume.tailBytes))
            m_resume.tailBytes.clear();  // heard now after all
        return;
    }
    m_resume = ResumePoint{};
    const uint32_t serial = m_curSerial.load();
    m_resume.valid = true;
    m_resume.serial = serial;
    m_resume.pass = s.haveShown && s.shownSerial == serial;
    m_resume.passUpTo = s.shownFrame;
    if (s.passing && s.passSerial == serial) {
        m_resume.pass = true;
        m_resume.passUpTo = std::max(s.passUpTo, s.shownFrame);
    }
    // The reader places sound by whole seconds from the frame it seeks to,
    // so that frame must not lie after where the sound resumes.
    if (s.speed != playrules::kNormalSpeed) return;
    // The card may have begun the next recording's sound before the switch
    // to it: its start was heard, this one's sound all of it.
    m_resume.nextSerial = m_readerSerial.load();
    m_resume.lengthNs = RecordingLengthNs(s.frameCount, s.fps, m_frameDuration);
    m_resume.soundNs = s.sound.ResumeAt(serial, m_resume.nextSerial, m_resume.lengthNs);
    if (m_resume.soundNs >= 0) m_resume.nextSoundNs = s.sound.NextResumeAt(serial, m_resume.nextSerial);
    // The last one's end was still playing: it was read and its decoder is
    // closed, so what was written of it and not heard goes out again.
    // Paused again before it went out: it is still to go.
    if (!s.tailBytes.empty()) {
        m_resume.tail = s.tail;
        m_resume.tailBytes = s.tailBytes;
    }
    if (!m_resume.tailBytes.empty() || s.sound.UnheardOfPrevious(&m_resume.tail, &m_resume.tailBytes)) {
        m_resume.prevSerial = s.sound.PreviousSerial();
        m_resume.prevLengthNs = s.sound.PreviousLengthNs();
    }
    if (m_resume.soundNs >= 0 && m_frameDuration > 0) {
        const int64_t f = m_resume.soundNs / m_frameDuration;
        if (f < static_cast<int64_t>(*seekTo)) *seekTo = static_cast<uint32_t>(std::max<int64_t>(f, 0));
    }
}

void PlayCtrl::TakeResumePoint(PresentState& s) {
    const ResumePoint r = m_resume;
    m_resume = ResumePoint{};
    if (!r.valid || r.serial != m_curSerial.load()) return;
    s.passing = r.pass;
    s.passUpTo = r.passUpTo;
    s.passSerial = r.serial;
    s.sound.Start(r.serial, r.soundNs, r.nextSoundNs);
    if (!r.tailBytes.empty()) {
        s.sound.Switched(r.prevSerial, r.prevLengthNs);
        s.tail = r.tail;
        s.tailBytes = r.tailBytes;
    }
}

void PlayCtrl::LeavePresenting(PresentState& s) {
    // The list ends once its sound has been heard.
    if (m_playState.load() == PLAY_STATE_PLAYING && m_readerState.load() == 2) DrainSound(s);
    int32_t state = m_playState.load();
    if (state == PLAY_STATE_PAUSED) {
        // Pause keeps the place.
        uint32_t at = s.video.frameIndex;
        const bool seek = m_seekPending.load();
        if (seek) at = static_cast<uint32_t>(std::max(m_seekTarget.load(), 0));
        else KeepResumePoint(s, &at);
        StopReader();
        s.cur->SeekVideo(at);
    }
    StopReader();
    Opener().Stop();
    m_readerState.store(0);
    if (state == PLAY_STATE_PLAYING) m_playState.store(PLAY_STATE_STOPPED);
    m_seekPending.store(false);
    switch (state) {
        case PLAY_STATE_PLAYING:
            OnNotify(PLAY_NOTIFY_END, nullptr);
            SeekWhileStopped(0);
            ReadAndPresentStill();
            SeekWhileStopped(0);
            platform::Trace("PlayCtrl::ProcessBufferMode END \n");
            break;
        case PLAY_STATE_PAUSED:
            KeepResumePoint(s, nullptr);
            OnNotify(PLAY_NOTIFY_PAUSED, nullptr);
            platform::Trace("PlayCtrl::ProcessBufferMode PAUSE \n");
            break;
        case PLAY_STATE_STOPPED:
            OnNotify(PLAY_NOTIFY_STOPPED, nullptr);
            // The caller waits for the stop, and the pane paints on its
            // thread: of these three pictures only the last can be seen,
            // and only once the caller lets the pane paint. A select that
            // follows at once replaces it undecoded.
            SeekWhileStopped(0, playrules::Show::Pass);
            ReadAndPresentStill(playrules::Show::Pass);
            SeekWhileStopped(0, playrules::Show::WhenShown);
            platform::Trace("PlayCtrl::ProcessBufferMode STOP \n");
            break;
        default:
            break;
    }
}

void PlayCtrl::LeaveDirectLoop(MediaDecoderInstance* cur, uint32_t lastTaken) {
    PresentState s(*this);
    s.cur = cur;
    s.video.frameIndex = lastTaken;
    LeavePresenting(s);
}

// ---- next-file opener -------------------------------------------------------

void PlayCtrl::PreopenNextFile() {
    int32_t spare = SpareSlot();
    // Reading the new recording gets a head start, but never so long that a
    // short recording ends before the one after it is open.
    const uint32_t headStart = std::min<uint32_t>(500, m_readingMs.load() / 4);
    if (!PacedWait(headStart, m_openerWake.get(), [this] { return Opener().IsStopRequested(); })) {
        m_nextStatus.store(-1);
        return;
    }
    m_nextStatus.store(2);
    size_t n = m_playList.size();
    bool rep = m_repeat.load();
    uint32_t cur = m_curIndex.load();
    if (!rep && !(cur + 1 < n)) {
        m_nextStatus.store(-1);
        return;
    }
    uint32_t next = (rep && cur >= m_repeatLast.load()) ? m_repeatFirst.load() : cur + 1;
    MediaDecoderInstance* d = m_slots[spare];
    if (next >= n || !d) {
        m_nextStatus.store(-1);
        return;
    }
    if (d->IsOpen()) d->Close();
    m_slotIndex[spare].store(static_cast<int32_t>(next));
    std::u16string path = m_playList[next].path;
    int32_t r = d->Open(path.c_str(), 1);
    const MediaVideoFormat* vf = r == 0 ? d->GetVideoFormat() : nullptr;
    if (r == 0 && vf && CodecPlayable(vf->codecId) && d->GetFrameCount() >= 1) {
        m_slotSerial[spare].store(m_openSerial.fetch_add(1) + 1);
        m_nextStatus.store(0);
    } else {
        if (d->IsOpen()) d->Close();
        m_nextStatus.store(-1);
    }
}

// ---- reader -------------------------------------------------------------------

bool PlayCtrl::ReaderWaitRingsEmpty() {
    while (!Reader().IsStopRequested()) {
        m_videoLock.Lock();
        int32_t v = m_videoCount;
        m_videoLock.Unlock();
        m_audioLock.Lock();
        int32_t a = m_audioCount;
        m_audioLock.Unlock();
        if (v == 0 && a == 0) return true;
        GiveBackUnusedAreas();
        WaitForPresenter();
    }
    return false;
}

namespace {
// Starts the opener for one request; an opener still finishing its last
// run is joined first, so the request is never lost.
template <typename T>
void RestartOpener(T& opener, std::atomic<int32_t>& status) {
    opener.Stop();
    status.store(1);
    if (!opener.Start()) status.store(-1);
}
}  // namespace

// What the reader carries from one step to the next.
struct PlayCtrl::ReadState {
    MediaDecoderInstance* rd = nullptr;
    int32_t readIndex = 0;
    uint32_t readSerial = 0;
    int knownSpeed = playrules::kNormalSpeed;
    // Frame rate and size the threshold and rate window were set for.
    int32_t F = -1;
    uint32_t lastW = 0, lastH = 0;
    // T: the ring fill above which the reader paces itself; k: frames to
    // skip at the next read; E: the fast speeds' extra skip.
    int32_t T = 0, k = 0, skipEveryCounter = 0, E = 0;
    playrules::SkipRules rules;
    playrules::RateWindow window;
    int64_t windowStart = 0;
    int64_t speedSince = 0;  // start of the first window after a start or speed change
    uint32_t firstIdx = 0, lastIdx = 0;
    bool firstWindow = true;
    bool audioPending = false, videoPending = false;
    bool switchWait = false;  // the presenter has still to switch to this recording
    bool gotVideo = false;
    int32_t lastDropRequest = 0;
    int64_t pictureEndNs = INT64_MAX;  // where the recording's pictures end
    PlayAudioPacket pa;
    PlayVideoFrame pv;
    int endFlags = 0;  // 1 pictures ended, 2 sound ended
};

uint32_t PlayCtrl::ReadingMsLeft(MediaDecoderInstance* d) {
    const uint32_t fps = d->GetFrameRate(), count = d->GetFrameCount(), at = d->GetCurrentFrame();
    return fps > 0 && count > at ? static_cast<uint32_t>(uint64_t(count - at) * 1000 / fps) : 0;
}

void PlayCtrl::FillBuffers() {
    ReadState s;
    s.rd = m_readerDecoder.load();
    if (!s.rd) {
        m_readerState.store(2);
        return;
    }
    ResetRings();
    // The opener's head start is a part of what is left to read here: a
    // resume near the end of a recording must not leave the reader at its
    // end waiting for the next one to open (a silence in the sound).
    m_readingMs.store(ReadingMsLeft(s.rd));
    if (m_openKind.load() == 2) {
        Opener().Stop();
        m_nextStatus.store(1);
        if (!Opener().StartNoWait()) m_nextStatus.store(-1);
    }
    s.readIndex = static_cast<int32_t>(m_curIndex.load());
    s.readSerial = m_readerSerial.load();
    s.knownSpeed = m_speed.load();
    s.speedSince = PlayClockNs();

    do {
        BeginReading(s);
        ReadRecording(s);
    } while (AdvanceToNextRecording(s));

    ReaderWaitRingsEmpty();
    Opener().Stop();
    m_nextStatus.store(-1);
    m_readerState.store(2);
}

void PlayCtrl::BeginReading(ReadState& s) {
    s.endFlags = 0;
    s.k = 0;
    s.gotVideo = false;
    const MediaVideoFormat* vfmt = s.rd->GetVideoFormat();
    m_readerVideoFormat = vfmt;
    m_readerAudioFormat = s.rd->GetAudioFormat();
    int32_t fps = static_cast<int32_t>(s.rd->GetFrameRate());
    uint32_t w = vfmt ? vfmt->width : 0, h = vfmt ? vfmt->height : 0;
    m_readingMs.store(ReadingMsLeft(s.rd));
    s.pictureEndNs = fps > 0 ? static_cast<int64_t>(uint64_t(s.rd->GetFrameCount()) * 1000000000ull / uint32_t(fps))
                             : INT64_MAX;
    if (fps != s.F || w != s.lastW || h != s.lastH) {
        s.F = fps;
        s.lastW = w;
        s.lastH = h;
        s.T = playrules::ReaderThreshold(static_cast<uint32_t>(std::max(s.F, 0)), s.knownSpeed);
        s.E = 0;
        s.window.Fill(s.F);
    }
    s.rules = {};
    s.windowStart = PlayClockNs();
    s.skipEveryCounter = 0;
    s.firstIdx = s.lastIdx = 0;
}

void PlayCtrl::GiveBackUnusedAreas() {
    GiveBackUnused(m_videoLock, m_videoArea);
    GiveBackUnused(m_audioLock, m_audioArea);
}

void PlayCtrl::ReadRecording(ReadState& s) {
    for (;;) {
        GiveBackUnusedAreas();
        FollowSpeed(s);
        const bool triedSound = ReadSound(s);
        const bool triedPicture = ReadPicture(s);
        s.k = 0;
        if (s.audioPending && PutAudioPacket(s.pa) == 0) s.audioPending = false;
        int64_t now = PlayClockNs();
        MeasureReadRate(s, now);
        QueuePicture(s);
        m_readerState.store(1);
        if (m_switched.load()) {
            // The presenter took this recording: open the one after it.
            if (m_openKind.load() == 2) RestartOpener(Opener(), m_nextStatus);
            m_switched.store(false);
            s.switchWait = false;
        }
        const bool aboveThreshold = Pace(s, now);
        if (Reader().IsStopRequested() || s.endFlags == 3) return;
        // Both streams blocked (rings full, or no room left in the data
        // areas): nothing changes until the presenter takes or frees
        // something. Otherwise a ring above its threshold only slows the
        // reading down.
        if ((s.audioPending || !triedSound) && (s.videoPending || !triedPicture)) WaitForPresenterRoom();
        else if (aboveThreshold) ReaderNap(1);
    }
}

void PlayCtrl::FollowSpeed(ReadState& s) {
    int sp = m_speed.load();
    if (sp == s.knownSpeed) return;
    s.knownSpeed = sp;
    s.T = playrules::SpeedChangeThreshold(static_cast<uint32_t>(std::max(s.F, 0)), s.knownSpeed);
    s.windowStart = PlayClockNs();
    s.speedSince = s.windowStart;
    s.firstWindow = true;
    s.E = 0;
}

bool PlayCtrl::ReadSound(ReadState& s) {
    if (s.audioPending || (s.endFlags & 2)) return false;
    m_audioLock.Lock();
    bool room = m_audioArea.size > 0 && m_audioArea.Room();
    size_t cap = room ? m_audioArea.Capacity() : 0;
    uint8_t* wp = m_audioArea.WritePtr();
    m_audioLock.Unlock();
    if (!room) return false;
    std::memset(&m_readPacket, 0, sizeof m_readPacket);
    m_readPacket.data = wp;
    m_readPacket.capacity = static_cast<uint32_t>(std::min<size_t>(cap, UINT32_MAX));
    m_decoderLock.Lock();
    MediaAudioPacket* got = s.rd->ReadAudioInto(&m_readPacket);
    m_decoderLock.Unlock();
    if (!got) {
        s.endFlags |= 2;
        return true;
    }
    // Decoded sound ends with the recording's pictures: the reader pads a
    // last, shorter second with silence, and the next recording's sound is
    // due where the pictures end.
    const uint32_t fb = playrules::PcmFrameBytes(got->formatId);
    const uint32_t keep = playrules::SoundLengthWithin(got->pts, got->length, fb, got->sampleRate, s.pictureEndNs);
    if (keep == 0) return true;  // all of it after the last picture
    size_t used = got->length;
    bool userBehind = got->userData && got->userData == got->data + got->length;
    if (userBehind) used += got->userDataLength;
    if (used > cap) {
        platform::Trace("PlayCtrl::FillBuffers - audio packet of %u bytes does not fit, skipped \n",
                        static_cast<unsigned>(used));
        return true;
    }
    if (got->data != wp && got->data) {
        std::memmove(wp, got->data, got->length);  // a reader that kept its own buffer
        userBehind = false;
        used = got->length;
    }
    m_audioLock.Lock();
    m_audioArea.Advance(used);
    m_audioLock.Unlock();
    PlayAudioPacket& pa = s.pa;
    pa = PlayAudioPacket{};
    pa.formatId = got->formatId;
    pa.sampleRate = got->sampleRate;
    pa.length = keep;
    pa.data = wp;
    pa.userData = userBehind ? wp + got->length : nullptr;
    pa.userDataLength = userBehind ? got->userDataLength : 0;
    pa.pts = got->pts;
    pa.listIndex = s.readIndex;
    pa.openSerial = s.readSerial;
    pa.decoder = s.rd;
    s.audioPending = true;
    return true;
}

bool PlayCtrl::ReadPicture(ReadState& s) {
    if (s.videoPending || (s.endFlags & 1)) return false;
    m_videoLock.Lock();
    m_videoArea.limit = playrules::VideoAheadLimit(m_speed.load());
    bool room = m_videoArea.size > 0 && m_videoArea.Room();
    size_t cap = room ? m_videoArea.Capacity() : 0;
    uint8_t* wp = m_videoArea.WritePtr();
    m_videoLock.Unlock();
    if (!room) return false;
    const MediaVideoFormat* vfmt = m_readerVideoFormat;
    // H.264 pictures depend on the ones before: never skipped by the reader.
    if (m_presentedCodec.load() == MEDIA_VCODEC_H264 || (vfmt && vfmt->codecId == MEDIA_VCODEC_H264)) s.k = 0;
    m_readFrame.dataLength = 0;
    m_readFrame.data = wp;
    m_readFrame.dataCapacity = cap;
    m_readFrame.release = nullptr;
    uint32_t skip = static_cast<uint32_t>(std::max(s.k, 0));
    if (s.k == 0 && (vfmt && vfmt->codecId == MEDIA_VCODEC_H264)) {
        // The presenter's ask to move on with the sound: the decoder skips
        // to a key frame, so nothing that depends on a skipped frame is read.
        const uint64_t ask = m_keySkip.exchange(0);
        if (static_cast<uint32_t>(ask >> 32) == s.readSerial) skip = static_cast<uint32_t>(ask);
    }
    m_decoderLock.Lock();
    MediaVideoFrame* got = s.rd->ReadVideoFrameInto(&m_readFrame, skip);
    m_decoderLock.Unlock();
    if (!got) {
        s.endFlags |= 1;
        return true;
    }
    s.lastIdx = got->frameIndex;
    if (s.firstIdx == 0) s.firstIdx = s.lastIdx;
    if (got->dataLength > cap || got->dataLength == 0) {
        platform::Trace("PlayCtrl::FillBuffers - frame %u of %u bytes does not fit or is empty, skipped \n",
                        static_cast<unsigned>(got->frameIndex), static_cast<unsigned>(got->dataLength));
        return true;
    }
    if (got->data != wp && got->data) std::memmove(wp, got->data, got->dataLength);
    m_videoLock.Lock();
    m_videoArea.Advance(got->dataLength);
    m_videoLock.Unlock();
    PlayVideoFrame& pv = s.pv;
    pv = PlayVideoFrame{};
    pv.codecId = got->codecId;
    pv.width = got->width;
    pv.height = got->height;
    pv.bytesPerLine = got->bytesPerLine;
    pv.dataLength = got->dataLength;
    pv.data = wp;
    pv.configLength = got->configLength;
    pv.config = got->config;
    pv.pts = got->pts;
    pv.frameIndex = got->frameIndex;
    pv.flags = got->flags;
    pv.listIndex = s.readIndex;
    pv.openSerial = s.readSerial;
    pv.decoder = s.rd;
    s.videoPending = true;
    s.gotVideo = true;
    return true;
}

void PlayCtrl::MeasureReadRate(ReadState& s, int64_t now) {
    if (!m_readerUnblocked.load()) {
        s.windowStart = now;
        s.firstIdx = s.lastIdx;
    }
    int64_t scaledMs =
        static_cast<int64_t>(static_cast<double>(now - s.windowStart) / playrules::Factor(s.knownSpeed) / 1000000.0);
    if (scaledMs <= 1000) return;
    m_videoLock.Lock();
    int32_t count = m_videoCount;
    m_videoLock.Unlock();
    s.rules = playrules::RateMeasure(s.window, static_cast<int32_t>(s.lastIdx - s.firstIdx), scaledMs, count, s.T,
                                     std::max(s.F, 1));
    s.windowStart = now;
    s.firstIdx = s.lastIdx;
    s.firstWindow = false;
}

void PlayCtrl::QueuePicture(ReadState& s) {
    if (!s.videoPending) return;
    int32_t dr = 0;
    if (PutVideoFrame(s.pv, &dr) != 0) return;
    s.videoPending = false;
    s.lastDropRequest += dr;
    if (s.knownSpeed > playrules::kNormalSpeed && s.rules.skipEvery > 0) {
        if (--s.skipEveryCounter <= 0) {
            s.k = 1;
            s.skipEveryCounter = s.rules.skipEvery;
        }
    } else if (s.rules.skipN > 0) {
        s.k = s.rules.skipN;
    }
}

bool PlayCtrl::Pace(ReadState& s, int64_t now) {
    m_videoLock.Lock();
    int32_t vcount = m_videoCount;
    m_videoLock.Unlock();
    // The first window ends after a second of media time even when a full
    // ring keeps suspending the rate measurement.
    if (vcount <= s.T && s.firstWindow &&
        static_cast<double>(now - s.speedSince) / playrules::Factor(s.knownSpeed) > 1e9)
        s.firstWindow = false;
    return playrules::ReaderPassSkip(vcount, s.T, s.rules.skipN, s.firstWindow, s.knownSpeed, &s.k, &s.E,
                                     &s.lastDropRequest);
}

bool PlayCtrl::AdvanceToNextRecording(ReadState& s) {
    s.audioPending = s.videoPending = false;
    if (s.switchWait && !Reader().IsStopRequested() && !WaitForPresenterSwitch(s)) return false;
    if (Reader().IsStopRequested() || m_openKind.load() != 2) return false;
    return TakeNextOpenedRecording(s);
}

bool PlayCtrl::WaitForPresenterSwitch(ReadState& s) {
    if (!s.gotVideo) {
        // The next recording gave no picture at all: the presenter would
        // wait for its first frame forever. Skip it.
        m_readerSerial.store(0);  // its sound is dropped as stale
        if (!ReaderWaitRingsEmpty()) return false;
        m_curIndex.store(static_cast<uint32_t>(s.readIndex));
        uint32_t zero = 0;
        OnNotify(PLAY_NOTIFY_FRAME_COUNT, &zero);
        uint32_t idx = static_cast<uint32_t>(s.readIndex);
        OnNotify(PLAY_NOTIFY_INDEX, &idx);
    } else {
        while (!m_switched.load()) {
            if (Reader().IsStopRequested()) return false;
            ReaderNap(10);
        }
        m_switched.store(false);
    }
    s.switchWait = false;
    RestartOpener(Opener(), m_nextStatus);
    return true;
}

bool PlayCtrl::TakeNextOpenedRecording(ReadState& s) {
    for (;;) {
        while (m_nextStatus.load() > 0) {
            if (Reader().IsStopRequested()) return false;
            ReaderNap(10);
        }
        if (Reader().IsStopRequested()) return false;
        if (m_nextStatus.load() == 0) {
            m_nextStatus.store(-1);
            int32_t spare = SpareSlot();
            MediaDecoderInstance* sd = m_slots[spare];
            if (!sd || sd->GetFrameCount() < 1) return false;
            m_decoderLock.Lock();
            s.rd = sd;
            m_readerDecoder.store(sd);
            m_readerSerial.store(m_slotSerial[spare].load());
            m_decoderLock.Unlock();
            s.readIndex = m_slotIndex[spare].load();
            s.readSerial = m_readerSerial.load();
            s.switchWait = true;
            return true;
        }
        // Nothing opened: try the entry after the next one.
        size_t n = m_playList.size();
        uint32_t cur = m_curIndex.load();
        if (m_repeat.load()) {
            if (m_repeatFirst.load() == m_repeatLast.load()) return false;
            if (!ReaderWaitRingsEmpty()) return false;
            cur = cur < m_repeatLast.load() ? cur + 1 : m_repeatFirst.load();
        } else {
            if (n == 0 || cur >= n - 1) return false;
            if (!ReaderWaitRingsEmpty()) return false;
            cur = cur + 1;
        }
        m_curIndex.store(cur);
        uint32_t zero = 0;
        OnNotify(PLAY_NOTIFY_FRAME_COUNT, &zero);
        uint32_t idx = cur;
        OnNotify(PLAY_NOTIFY_INDEX, &idx);
        RestartOpener(Opener(), m_nextStatus);
    }
}
