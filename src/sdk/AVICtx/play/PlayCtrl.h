// PlayCtrl: plays a list of recordings as one programme. A reader thread
// reads frames and packets ahead into two rings backed by preallocated data
// areas; a presenter thread paces them against the clock by the speed
// factor (sound as the master clock at normal speed); an opener thread opens
// the next recording in the spare decoder so the switch has no gap. What to
// show, play and report leaves through OnVideoFrame, OnAudioFrame and
// OnNotify, which the media player implements.
//
// Threads: the caller (UI) only changes polled fields and starts/stops the
// presenter; the presenter starts and stops the reader; the reader starts the
// opener. Every field shared between them is atomic, data before flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/AVICtx/media/MediaTypes.h"
#include "sdk/AVICtx/play/PlayCtrlRules.h"
#include "platform/thread.h"

// One play-list entry of the player: the path and two values it keeps
// for its owner.
struct ListFileInfo {
    std::u16string path;
    uint32_t sizeLow = 0;
    uint32_t sizeHigh = 0;
};

// Notification codes of OnNotify.
enum : int32_t {
    PLAY_NOTIFY_OPENED = 1,
    PLAY_NOTIFY_CLOSED = 2,
    PLAY_NOTIFY_LOOP_START = 3,
    PLAY_NOTIFY_PAUSED = 4,
    PLAY_NOTIFY_STOPPED = 5,
    PLAY_NOTIFY_END = 6,
    PLAY_NOTIFY_SEEK = 7,
    PLAY_NOTIFY_FRAME_COUNT = 8,
    PLAY_NOTIFY_BEFORE_SWITCH = 9,
    PLAY_NOTIFY_INDEX = 10,
    PLAY_NOTIFY_SPEED = 13,
};

// Play states.
enum : int32_t { PLAY_STATE_NONE = 0, PLAY_STATE_PLAYING = 1, PLAY_STATE_PAUSED = 2, PLAY_STATE_STOPPED = 3 };

// The three thread bases, one body each.
class PlayCtrlPresenterThread : public GinThread<class PlayCtrl> {
protected:
    virtual void PresenterBody() = 0;
    void Run() final { PresenterBody(); }
};
class PlayCtrlOpenerThread : public GinThread<int32_t> {
protected:
    virtual void PreopenNextFile() = 0;
    void Run() final { PreopenNextFile(); }
};
class PlayCtrlReaderThread : public GinThread<char> {
protected:
    virtual void FillBuffers() = 0;
    void Run() final { FillBuffers(); }
};

class PlayCtrl : public PlayCtrlPresenterThread, public PlayCtrlOpenerThread, public PlayCtrlReaderThread {
public:
    static constexpr int32_t kVideoRingSize = 1500;
    static constexpr int32_t kAudioRingSize = 50;
    static constexpr size_t kVideoAreaBytes = 104857600;
    static constexpr size_t kAudioAreaBytes = 5765760;
    static constexpr size_t kVideoMargin = 2359296;
    static constexpr size_t kAudioMargin = 192704;

    PlayCtrl();
    ~PlayCtrl() override;
    PlayCtrl(const PlayCtrl&) = delete;
    PlayCtrl& operator=(const PlayCtrl&) = delete;

    // Outputs. OnVideoFrame: 0 taken, else offer again. OnAudioFrame: 0
    // taken (latency written), -1 the sound output failed, else busy.
    virtual int32_t OnVideoFrame(const playrules::PlayVideoFrame& frame) = 0;
    virtual int32_t OnAudioFrame(const playrules::PlayAudioPacket& packet, int64_t* latencyMs) = 0;
    virtual int32_t OnNotify(int32_t code, const void* data) = 0;
    // Where the sound output is (what was written and heard since it last
    // started); false when it cannot tell. With it the presenter knows which
    // sample is being heard: the clock follows it, a pause resumes the sound
    // at it and the end of the list waits until the last one was heard.
    virtual bool QuerySoundPosition(playrules::SoundPosition* position) {
        (void)position;
        return false;
    }

    int32_t SetDecoders(MediaDecoderInstance* primary, MediaDecoderInstance* secondary);
    int32_t Reset();
    int32_t SetPlayList(const std::vector<ListFileInfo>& list);
    void ClearPlayList();
    int32_t OpenFile(const char16_t* path);
    int32_t SelectFile(int32_t index);
    int32_t SelectNextFile();
    int32_t SelectPreviousFile();
    int32_t Close();
    int32_t Play();
    int32_t Pause();
    int32_t Stop();
    int32_t Seek(int32_t frameIndex);
    int32_t SetSpeed(int32_t speed);
    int32_t SetRepeatRange(int32_t first, int32_t last);
    int32_t SetPlayMode(int32_t mode);

    bool IsOpen();
    bool IsPlaying() const { return m_playState.load() == PLAY_STATE_PLAYING; }
    int32_t GetSpeed() const { return m_speed.load(); }
    int32_t GetPlayMode() const { return m_playMode.load(); }
    int32_t GetPlayState() const { return m_playState.load(); }
    bool HasDecoder() const { return m_curDecoder.load() != nullptr; }
    int32_t GetFlags() const;
    int32_t GetAudioRingCount() const { return m_audioCount; }
    int32_t GetVideoRingCount() const { return m_videoCount; }
    uint32_t GetCurrentIndex() const { return m_curIndex.load(); }
    MediaDecoderInstance* GetCurrentDecoder() const { return m_curDecoder.load(); }
    size_t GetPlayListSize() const { return m_playList.size(); }

    // True while any of the three threads lives (tests and shutdown).
    bool AnyThreadAlive() const;

    // Ring operations (shared by reader and presenter; public for tests).
    void ResetRings();
    void AllocRings();
    int32_t PutVideoFrame(const playrules::PlayVideoFrame& frame, int32_t* dropRequest);
    int32_t PutAudioPacket(const playrules::PlayAudioPacket& packet);
    playrules::PlayVideoFrame* GetVideoFrame(playrules::PlayVideoFrame* out, int32_t drop);
    playrules::PlayAudioPacket* GetAudioPacket(playrules::PlayAudioPacket* out);
    // Where the two data areas lie (tests and the benchmark count their
    // resident pages).
    const uint8_t* VideoAreaBase() const { return m_videoArea.base; }
    size_t VideoAreaSize() const { return m_videoArea.size; }
    const uint8_t* AudioAreaBase() const { return m_audioArea.base; }
    size_t AudioAreaSize() const { return m_audioArea.size; }
    // The presenter is done with a taken record: its bytes may be reused.
    void ReleaseVideoFrame(const playrules::PlayVideoFrame& frame);
    void ReleaseAudioPacket(const playrules::PlayAudioPacket& packet);

protected:
    // Smaller areas for tests of the wrap rules.
    PlayCtrl(size_t videoAreaBytes, size_t audioAreaBytes, size_t videoMargin, size_t audioMargin);

    // Open of the current recording (used by the media player's list walks).
    int32_t OpenPath(const char16_t* path);
    const std::vector<ListFileInfo>& PlayList() const { return m_playList; }

private:
    void Init(size_t videoAreaBytes, size_t audioAreaBytes, size_t videoMargin, size_t audioMargin);

    // Thread bodies.
    void PresenterBody() override;
    void PreopenNextFile() override;
    void FillBuffers() override;
    void ProcessBufferMode();

    // The direct loops of play modes 1 and 2 (PlayCtrlDirect.cpp).
    struct DirectState;
    enum class DirectStep { Continue, RecordingEnded, Leave };
    void ProcessDirectMode();
    void ProcessChunkMode();
    // The loop's start (its trace, notification 3); false without a decoder.
    bool EnterDirectLoop(DirectState& s, const char* name);
    void BeginDirectRecording(DirectState& s);
    void ReleaseDirectRecords(DirectState& s);
    bool DirectStopped();
    void DirectSeek(DirectState& s, uint32_t target, bool notify);
    void DirectSeekAndSpeed(DirectState& s);
    void DirectSound(DirectState& s);
    DirectStep DirectPicture(DirectState& s);
    // Offers a picture until it is taken; false when a stop came first.
    bool OfferDirectPicture(const playrules::PlayVideoFrame& v);
    // The next list entry that opens becomes current (in the spare slot);
    // false at the end of the list, on a stop, or when the player's answer
    // to the coming switch vetoes it (mayVeto).
    bool OpenFollowingEntry(DirectState& s, bool mayVeto);
    // The presenter's exit of the buffered mode, after a direct loop.
    void LeaveDirectLoop(MediaDecoderInstance* cur, uint32_t lastTaken);

    // Presenter steps, sharing the presenter's state.
    struct PresentState;
    enum class PresentStep { Continue, Restart, NextRecording, Leave };
    void RestartReading(PresentState& s);
    void BeginRecording(PresentState& s);
    PresentStep PresentUntilChange(PresentState& s);
    PresentStep ApplySeekAndSpeed(PresentState& s);
    bool TakeFromRings(PresentState& s);
    void PresentSound(PresentState& s, int64_t elapsed);
    void PresentNextRecordingSound(PresentState& s);
    void PresentPreviousRecordingSound(PresentState& s);
    // While little sound is queued, the next packets go out before the picture.
    void TopUpSound(PresentState& s);
    void PresentSoundInTime(PresentState& s, int64_t elapsed);
    void CorrectClockBySound(PresentState& s, int64_t packetNs, int64_t elapsed, int64_t latency);
    void PresentPicture(PresentState& s);
    void LeavePresenting(PresentState& s);
    // True when the frame taken was shown before a resynchronisation and is
    // released without being shown again.
    bool PassOver(PresentState& s);
    void NoteShown(PresentState& s);
    void RaiseResync(PresentState& s, int32_t target);
    // Moves the clock a little towards the sound heard, once per frame.
    void FollowSound(PresentState& s);
    // The end of the list: waits until the sound written has been heard.
    void DrainSound(PresentState& s);
    // seekTo: where the decoder is to seek, moved back when the sound needs
    // it; null: the sound's place again, as the output is about to stop.
    void KeepResumePoint(PresentState& s, uint32_t* seekTo);
    void TakeResumePoint(PresentState& s);

    // Reader steps, sharing the reader's state.
    struct ReadState;
    void BeginReading(ReadState& s);
    void ReadRecording(ReadState& s);
    void FollowSpeed(ReadState& s);
    // True when a read was tried (there was room and the stream goes on).
    bool ReadSound(ReadState& s);
    bool ReadPicture(ReadState& s);
    void MeasureReadRate(ReadState& s, int64_t now);
    void QueuePicture(ReadState& s);
    // True when the video ring holds more than the reader's threshold.
    bool Pace(ReadState& s, int64_t now);
    bool AdvanceToNextRecording(ReadState& s);
    bool WaitForPresenterSwitch(ReadState& s);
    bool TakeNextOpenedRecording(ReadState& s);

    // Presenter helpers.
    void StopReader();
    void StartReader();
    bool SwitchToReaderDecoder(playrules::PlayVideoFrame* vf);
    void ReadAndPresentStill(playrules::Show how = playrules::Show::Draw);
    bool StopShowsFirstFrame() const;
    int32_t SeekWhileStopped(int32_t frameIndex, playrules::Show how = playrules::Show::Draw);
    void StopWorkers();
    bool SleepPresenter(uint32_t ms);
    // Waits ms, or less when stopped() turns true (false then); a release of
    // wake ends the current slice at once.
    static bool PacedWait(uint32_t ms, platform::KitSemaphore* wake, const std::function<bool()>& stopped);
    void AnchorClock(int64_t frameNs, double f);
    void SetPresentedFormat(const MediaVideoFormat& f);

    // Reader helpers.
    // Milliseconds of pictures from the decoder's place to the recording's end.
    static uint32_t ReadingMsLeft(MediaDecoderInstance* d);
    bool ReaderWaitRingsEmpty();
    // Between two records: the pages of both areas that hold none go back
    // to the system once a part of the area was read since the last time.
    void GiveBackUnusedAreas();
    // Waits until the presenter took or freed something in the rings, the
    // reader is asked to stop, or kReaderWaitMs passed.
    void WaitForPresenter();
    // With both streams blocked by full rings or areas: waits until the
    // presenter took or freed kReaderBatch records (or kReaderBatchWaitMs
    // passed, or a stop), so that the reader reads a few frames a wake-up,
    // not one, and the presenter does not wake it at every take.
    void WaitForPresenterRoom();
    // From the presenter, at each take or release: wakes a reader that
    // waits, once as many as it waits for were taken.
    void WakeReader();
    // Wakes a reader that waits, whatever it waits for.
    void WakeReaderNow();
    // The reader's short waits between polls: ms, or less when the presenter
    // takes or frees something or the reader is asked to stop.
    void ReaderNap(uint32_t ms);
    static constexpr uint32_t kReaderWaitMs = 20;
    static constexpr int32_t kReaderBatch = 16;
    static constexpr uint32_t kReaderBatchWaitMs = 200;

    // Slot of a decoder, -1 when none.
    int32_t SlotOf(MediaDecoderInstance* d) const;
    MediaDecoderInstance* SpareDecoder() const;
    int32_t SpareSlot() const { return m_curSlot.load() == 0 ? 1 : 0; }

    GinThread<PlayCtrl>& Presenter() { return *this; }
    GinThread<int32_t>& Opener() { return *this; }
    GinThread<char>& Reader() { return *this; }
    const GinThread<PlayCtrl>& Presenter() const { return *this; }
    const GinThread<int32_t>& Opener() const { return *this; }
    const GinThread<char>& Reader() const { return *this; }

    // Formats of what the reader reads.
    const MediaVideoFormat* m_readerVideoFormat = nullptr;
    const MediaAudioFormat* m_readerAudioFormat = nullptr;
    // The presented recording's format, refreshed at every start and switch.
    MediaVideoFormat m_videoFormat{};
    // Its codec, for the reader.
    std::atomic<uint32_t> m_presentedCodec{0};

    std::atomic<MediaDecoderInstance*> m_curDecoder{nullptr};
    std::atomic<MediaDecoderInstance*> m_readerDecoder{nullptr};
    MediaDecoderInstance* m_slots[2] = {nullptr, nullptr};
    std::atomic<int32_t> m_slotIndex[2] = {0, 0};
    std::atomic<uint32_t> m_slotSerial[2] = {0, 0};
    std::atomic<uint32_t> m_openSerial{0};
    std::atomic<int32_t> m_curSlot{0};
    std::atomic<uint32_t> m_curSerial{0};
    std::atomic<uint32_t> m_readerSerial{0};

    std::atomic<int32_t> m_openKind{1};
    std::atomic<int32_t> m_playMode{3};
    std::atomic<int32_t> m_playState{PLAY_STATE_NONE};
    std::atomic<bool> m_repeat{false};

    std::vector<ListFileInfo> m_playList;
    std::atomic<uint32_t> m_curIndex{0};
    std::atomic<uint32_t> m_repeatFirst{0};
    std::atomic<uint32_t> m_repeatLast{0};

    std::atomic<bool> m_speedChange{false};
    std::atomic<int32_t> m_speed{playrules::kNormalSpeed};
    std::atomic<bool> m_seekPending{false};
    std::atomic<int32_t> m_seekTarget{0};
    std::atomic<int32_t> m_nextStatus{-1};
    std::atomic<uint32_t> m_readingMs{0};  // what is left to read of the recording (the opener's head start)
    std::atomic<bool> m_switched{false};
    std::atomic<int32_t> m_readerState{0};
    // The presenter, too late at normal speed with the sound playing on, asks
    // the reader to skip ahead to a key frame of an H.264 recording (opening
    // serial in the upper half, frames in the lower) instead of a seek that
    // would restart the sound behind what was heard.
    std::atomic<uint64_t> m_keySkip{0};

    // Where a pause left play, for the next Play of the same opening: the
    // frames shown already are passed over, the sound starts at the sample
    // that was being heard. Written by the presenter as it leaves, read by
    // the next one; cleared by every select, seek and stop (threads joined).
    struct ResumePoint {
        bool valid = false;
        uint32_t serial = 0;
        bool pass = false;
        uint32_t passUpTo = 0;
        int64_t soundNs = -1;
        // The recording after it, whose sound the card had begun (its
        // serial, and where its sound goes on; -1: from its start), and the
        // length of this one's pictures.
        uint32_t nextSerial = 0;
        int64_t nextSoundNs = -1;
        int64_t lengthNs = -1;
        // The end of the recording played before, still unheard at the
        // pause: it goes out first (its bytes; empty: none).
        playrules::PlayAudioPacket tail;
        std::vector<uint8_t> tailBytes;
        uint32_t prevSerial = 0;
        int64_t prevLengthNs = 0;
    };
    ResumePoint m_resume;

    // Under the video ring lock.
    int32_t m_dropRequest = 0;

    GinMutex m_audioLock{"audio ring"};
    GinMutex m_videoLock{"video ring"};
    GinMutex m_decoderLock{"decoder"};

    std::vector<playrules::PlayVideoFrame> m_videoRing;
    std::vector<playrules::PlayAudioPacket> m_audioRing;
    int32_t m_audioCount = 0, m_videoCount = 0;
    int32_t m_audioRead = 0, m_audioWrite = 0, m_videoRead = 0, m_videoWrite = 0;
    int32_t m_marked = 0;
    std::unique_ptr<uint8_t[]> m_videoData;
    std::unique_ptr<uint8_t[]> m_audioData;
    playrules::PlayArea m_videoArea;
    playrules::PlayArea m_audioArea;
    std::atomic<bool> m_readerUnblocked{true};
    std::unique_ptr<platform::KitSemaphore> m_readerWake;  // released by the presenter's takes and frees
    // Released by a stop of the presenter or the opener: their paced waits
    // end at once instead of at the end of their slice.
    std::unique_ptr<platform::KitSemaphore> m_presenterWake, m_openerWake;
    std::atomic<bool> m_readerStopping{false};
    // Takes and releases left before a waiting reader is woken.
    std::atomic<int32_t> m_readerWakeAfter{1};

    // Presentation clock (ns of the 64-bit play clock).
    int64_t m_clockBase = 0;
    int64_t m_frameDuration = 0;
    int64_t m_lastCorrection = 0;

    // Template records the decoders read into.
    MediaVideoFrame m_readFrame{};
    MediaAudioPacket m_readPacket{};
};

// The player's clock: the kit's millisecond tick extended to 64 bits (it
// never wraps), in nanoseconds.
int64_t PlayClockNs();
