// The frame record that carries one video frame or audio packet from the
// player to presentation, and the two frame queues of an output channel.
//
// In the play mode the player uses, the queues only own the two data buffers
// the player copies chunks into (and stay empty); put, get and the sync event
// serve the two queued modes, which nothing selects.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "platform/kit.h"
#include "platform/pages.h"

// Kinds of data a frame record carries. These are the library's own values;
// they are NOT FFmpeg codec ids (map them with the codec holder's helpers).
enum : int32_t {
    FT_MJPEG = 8,
    FT_H264 = 28,
    ft_imaadpcm = 48,
};

// GPS state of a frame record.
enum : int32_t {
    FRAME_GPS_UNMATCHED = 0,  // no sample matched for this frame yet
    FRAME_GPS_FIX = 1,        // latitude .. course are valid
    FRAME_GPS_NOFIX = 2,      // matched, but the receiver had no fix
};

// Copied by value; never leaves the process, so it is not packed.
struct _frame_t {
    uint8_t* data = nullptr;  // first byte of the chunk inside a queue's data buffer
    int32_t fsize = 0;        // data bytes, 0 = none
    int32_t ftype = 0;        // FT_H264, FT_MJPEG or ft_imaadpcm
    int32_t reserved = 0;
    int32_t speed_code = 0;  // the controller's speed code when the frame was read
    // Video: whole seconds (media time / 1e9 + the file's start time).
    // Audio: the reader's 64-bit time value.
    int64_t time = 0;
    int32_t gps_state = FRAME_GPS_UNMATCHED;
    int32_t frame_no = 0;  // index of the video frame in its file
    double latitude = 0;   // degrees
    double longitude = 0;  // degrees
    double speed = 0;      // km/h
    double course = 0;     // degrees
    int32_t extradata_size = 0;
    uint8_t* extradata = nullptr;  // codec set-up data for a file's first frame
};

// Critical-section holder. Re-entrant, as the presenter takes it again while
// it already holds it (surface clear inside a present).
class CCritSecs {
public:
    CCritSecs() = default;
    virtual ~CCritSecs() = default;
    CCritSecs(const CCritSecs&) = delete;
    CCritSecs& operator=(const CCritSecs&) = delete;

    void Enter() { m_cs.lock(); }
    bool TryEnter() { return m_cs.try_lock(); }
    void Leave() { m_cs.unlock(); }

private:
    std::recursive_mutex m_cs;
};

class CCritSecsGuard {
public:
    explicit CCritSecsGuard(CCritSecs& cs) : m_cs(cs) { m_cs.Enter(); }
    ~CCritSecsGuard() { m_cs.Leave(); }
    CCritSecsGuard(const CCritSecsGuard&) = delete;
    CCritSecsGuard& operator=(const CCritSecsGuard&) = delete;

private:
    CCritSecs& m_cs;
};

// Sizes the controller gives the queues, and where the player's staging
// cursor goes back to the buffer start.
constexpr int32_t kVideoQueueBytes = 3145728;
constexpr int32_t kAudioQueueBytes = 441000;
constexpr int32_t kQueueChunkSize = 262144;
constexpr int32_t kVideoStageWrap = 786432;
constexpr int32_t kAudioStageWrap = 248808;
constexpr int32_t kVideoMaxFrames = 3600;

class CBuffer2 {
public:
    CBuffer2();
    virtual ~CBuffer2();
    CBuffer2(const CBuffer2&) = delete;
    CBuffer2& operator=(const CBuffer2&) = delete;

    virtual bool Init(int32_t size, int32_t chunkSize, bool sync);
    virtual void Flush();
    virtual bool IsSync() const { return m_sync; }
    virtual int32_t GetCount() const;  // not locked
    virtual int32_t GetChunkSize() const { return m_chunkSize; }
    virtual bool Start(_frame_t* out) = 0;
    virtual bool Resume(_frame_t* out) = 0;
    virtual bool Put(_frame_t* frame) = 0;
    virtual bool Get(_frame_t* out) = 0;
    virtual uint8_t* GetBuffer() const { return m_data.get(); }

    // Empties the list and wakes a waiting producer, whatever the sync flag.
    void ClearAndSignal();

    int32_t GetBufferSize() const { return m_size; }

    // The player's staging copy of one chunk into the data buffer. Copies
    // size bytes to *cursor (or to the buffer start when they would not fit
    // before the buffer's end), then advances *cursor, going back to the
    // buffer start once it reaches base + wrapAt. Returns where the bytes
    // went, or null (nothing copied) when the chunk is larger than the
    // buffer, the cursor lies outside it or there is no buffer.
    uint8_t* StageCopy(uint8_t** cursor, const uint8_t* bytes, int32_t size, int32_t wrapAt);

    // Set a waiting producer free.
    void SignalSync();

    // The audio count last published by an audio queue's Get, read by the
    // video queue (process-wide, as the two queues of a channel share it).
    static int32_t PublishedAudioCount();

protected:
    // Lock of the derived queues (the base itself is unlocked).
    virtual CCritSecs* Lock() { return nullptr; }
    void WaitSync();
    void ClearList() { m_list.clear(); m_count.store(0, std::memory_order_release); }
    void PushBack(const _frame_t& f);
    bool PopFront(_frame_t* out);
    bool PeekFront(_frame_t* out) const;
    bool StartCommon(_frame_t* out, bool emptyList);

    std::list<_frame_t> m_list;
    std::atomic<int32_t> m_count{0};
    std::unique_ptr<platform::KitSemaphore> m_evn_sync;
    bool m_sync = false;
    platform::ZeroedPages m_data;  // only the part the chunks reach becomes resident
    int32_t m_size = 0;
    int32_t m_readMarker = -1;
    int32_t m_writeMarker = -1;
    int32_t m_chunkSize = 0;

    static std::atomic<int32_t> s_audioCount;
    static std::atomic<int32_t> s_audioRepeat;
};

class CVBuffer2 : public CBuffer2, public CCritSecs {
public:
    CVBuffer2() = default;
    ~CVBuffer2() override = default;

    bool Init(int32_t size, int32_t chunkSize, bool sync) override;
    void Flush() override;
    bool Start(_frame_t* out) override;
    bool Resume(_frame_t* out) override;
    bool Put(_frame_t* frame) override;
    bool Get(_frame_t* out) override;

    void SetMaxFrames(int32_t n) { m_maxFrames = n; }
    int32_t GetMaxFrames() const { return m_maxFrames; }

protected:
    CCritSecs* Lock() override { return this; }

private:
    int32_t m_maxFrames = kVideoMaxFrames;
};

class CABuffer2 : public CBuffer2, public CCritSecs {
public:
    CABuffer2() = default;
    ~CABuffer2() override = default;

    bool Init(int32_t size, int32_t chunkSize, bool sync) override;
    void Flush() override;
    bool Start(_frame_t* out) override;
    bool Resume(_frame_t* out) override;
    bool Put(_frame_t* frame) override;
    bool Get(_frame_t* out) override;

protected:
    CCritSecs* Lock() override { return this; }
};
