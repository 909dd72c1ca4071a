/*
 * Passes frame records from a producer to a consumer and owns the memory their data lies in.
 * StageCopy places bytes in the data buffer, and a record only points to them. Put and Get work on
 * the list under the queue's own lock, but wait and signal after releasing it. Init leaves a queue
 * closed, Start or Resume opens it for Put, and Flush closes it again. The audio count published
 * by CABuffer2::Get is shared process-wide and decides when the video side waits or is woken.
 */
#include "sdk/VideoCtx/FrameQueue.h"

#include <cstring>
#include <new>

#include "platform/trace.h"

namespace {
// FFmpeg reads up to 64 bytes past a packet's end; keep them zero and inside
// the allocation so that a packet taken straight from the buffer is safe.
constexpr int32_t kTailPadding = 64;
}  // namespace

std::atomic<int32_t> CBuffer2::s_audioCount{0};
std::atomic<int32_t> CBuffer2::s_audioRepeat{0};

CBuffer2::CBuffer2() { s_audioCount.store(0, std::memory_order_relaxed); }

CBuffer2::~CBuffer2() = default;

int32_t CBuffer2::PublishedAudioCount() { return s_audioCount.load(std::memory_order_relaxed); }

// Takes no lock itself; the derived queues call it under theirs. Without a positive size or an
// allocation, m_size stays 0, StageCopy refuses everything and the result is false.
bool CBuffer2::Init(int32_t size, int32_t chunkSize, bool sync) {
    m_data = platform::ZeroedPages();
    m_size = 0;
    if (size > 0) {
        m_data = platform::ZeroedPages(static_cast<size_t>(size) + kTailPadding);
        if (m_data) m_size = size;
    }
    // A fresh event is the reset of the old one; the controller initialises
    // a queue before any producer can wait on it.
    m_evn_sync = platform::Kit().NewSemaphore(false);
    // Markers at -1 make Put refuse frames until Start or Resume sets them to 0.
    m_readMarker = -1;
    m_writeMarker = -1;
    m_sync = sync;
    m_chunkSize = chunkSize;
    // Queued records point into the previous buffer and mustn't outlive it.
    ClearList();
    return m_data && m_evn_sync != nullptr;
}

void CBuffer2::Flush() {
    if (m_sync) SignalSync();
}

int32_t CBuffer2::GetCount() const { return m_count.load(std::memory_order_acquire); }

void CBuffer2::SignalSync() {
    if (m_evn_sync) m_evn_sync->Release();
}

void CBuffer2::WaitSync() {
    if (m_evn_sync) m_evn_sync->Acquire();
}

// Unlike Flush, this leaves the markers alone, so the queue goes on accepting frames.
void CBuffer2::ClearAndSignal() {
    CCritSecs* cs = Lock();
    if (cs) cs->Enter();
    ClearList();
    SignalSync();
    if (cs) cs->Leave();
}

// m_count mirrors the list size so that GetCount can read it without the lock; whatever changes
// the list has to update it too.
void CBuffer2::PushBack(const _frame_t& f) {
    m_list.push_back(f);
    m_count.store(static_cast<int32_t>(m_list.size()), std::memory_order_release);
}

bool CBuffer2::PopFront(_frame_t* out) {
    if (m_list.empty()) return false;
    *out = m_list.front();
    m_list.pop_front();
    m_count.store(static_cast<int32_t>(m_list.size()), std::memory_order_release);
    return true;
}

bool CBuffer2::PeekFront(_frame_t* out) const {
    if (m_list.empty()) return false;
    *out = m_list.front();
    return true;
}

// Opens the queue and hands out the buffer start as the first staging position. Only the fields
// set here change in *out; its speed code and GPS values stay.
bool CBuffer2::StartCommon(_frame_t* out, bool emptyList) {
    m_readMarker = 0;
    m_writeMarker = 0;
    if (emptyList) ClearList();
    if (out) {
        out->data = m_data.get();
        out->fsize = 0;
        out->ftype = 0;
        out->reserved = 0;
        out->time = 0;
    }
    return static_cast<bool>(m_data);
}

uint8_t* CBuffer2::StageCopy(uint8_t** cursor, const uint8_t* bytes, int32_t size, int32_t wrapAt) {
    uint8_t* base = m_data.get();
    if (!base || !cursor || size < 0 || size > m_size) return nullptr;
    if (size > 0 && !bytes) return nullptr;
    uint8_t* pos = *cursor;
    // A null cursor, or one outside the buffer, starts again at the beginning. A cursor exactly at
    // the end is accepted, and the next check wraps it for a chunk with data.
    if (!pos || pos < base || pos > base + m_size) pos = base;
    // The wrap is decided before the copy so that a big chunk near the end
    // never runs past the buffer.
    if (size > (base + m_size) - pos) pos = base;
    if (size > 0) std::memcpy(pos, bytes, static_cast<size_t>(size));
    uint8_t* next = pos + size;
    if (wrapAt <= 0 || wrapAt > m_size) wrapAt = m_size;
    // wrapAt moves only the cursor; the copy itself may run past it. With wrapAt = 786432, a chunk
    // of 100000 bytes at 700000 ends at 800000 and the next one goes to 0. Nothing tracks whether
    // older bytes are still in use, so a returned pointer is good only until the cursor comes
    // round again.
    if (next >= base + wrapAt) next = base;
    *cursor = next;
    return pos;
}

// ---- video queue ------------------------------------------------------------

bool CVBuffer2::Init(int32_t size, int32_t chunkSize, bool sync) {
    CCritSecsGuard g(*this);
    return CBuffer2::Init(size, chunkSize, sync);
}

void CVBuffer2::Flush() {
    {
        CCritSecsGuard g(*this);
        m_readMarker = -1;
        m_writeMarker = -1;
        ClearList();
    }
    // Frees a producer blocked in Put, which would otherwise wait on a queue that has just been
    // emptied.
    if (m_sync) SignalSync();
}

bool CVBuffer2::Start(_frame_t* out) {
    CCritSecsGuard g(*this);
    return StartCommon(out, true);
}

bool CVBuffer2::Resume(_frame_t* out) {
    CCritSecsGuard g(*this);
    return StartCommon(out, false);
}

bool CVBuffer2::Put(_frame_t* frame) {
    bool wait = false;
    {
        CCritSecsGuard g(*this);
        if (m_readMarker == -1 || m_writeMarker == -1) return false;
        if (frame && (frame->ftype == 16 || frame->ftype == 32)) {
            PushBack(*frame);
            // Overflow drops the whole backlog, including the frame just added.
            if (static_cast<int32_t>(m_list.size()) > m_maxFrames) ClearList();
        }
        int32_t audio = PublishedAudioCount();
        // The video backlog may grow with the audio count: at 16 audio packets the producer waits
        // once more than 540 frames are queued. The 64-bit product can't overflow.
        if (m_sync && audio > 15 && static_cast<int64_t>(m_list.size()) > 30ll * (audio + 2)) {
            platform::Trace("VideoBuffer:WaitForSingleObject(m_evn_sync, INFINITE)\n");
            wait = true;
        }
    }
    // Must happen outside the lock, as Get needs that lock before it can signal.
    if (wait) WaitSync();
    return true;
}

bool CVBuffer2::Get(_frame_t* out) {
    if (!out) return false;
    bool signal = false;
    {
        CCritSecsGuard g(*this);
        if (!PopFront(out)) {
            m_readMarker = m_writeMarker;
            out->data = nullptr;
            out->ftype = 0;
        }
        // Also signals when the list was empty, so a producer isn't left waiting while audio runs
        // low.
        if (m_sync && PublishedAudioCount() < 5) signal = true;
    }
    if (signal) SignalSync();
    return out->data != nullptr;
}

// ---- audio queue ------------------------------------------------------------

bool CABuffer2::Init(int32_t size, int32_t chunkSize, bool sync) {
    CCritSecsGuard g(*this);
    return CBuffer2::Init(size, chunkSize, sync);
}

void CABuffer2::Flush() {
    {
        CCritSecsGuard g(*this);
        m_readMarker = -1;
        m_writeMarker = -1;
        ClearList();
    }
    if (m_sync) SignalSync();
}

bool CABuffer2::Start(_frame_t* out) {
    CCritSecsGuard g(*this);
    return StartCommon(out, true);
}

bool CABuffer2::Resume(_frame_t* out) {
    CCritSecsGuard g(*this);
    return StartCommon(out, false);
}

bool CABuffer2::Put(_frame_t* frame) {
    bool wait = false;
    {
        CCritSecsGuard g(*this);
        if (m_readMarker == -1 || m_writeMarker == -1) return false;
        // At 120 packets the backlog is dropped and the new packet isn't queued; its fsize then
        // stays as it was, whereas a queued packet gets fsize 0 in the caller's record.
        if (m_list.size() >= 120) {
            platform::Trace("clear audio buffer: %d\n", static_cast<int>(m_list.size()));
            ClearList();
        } else if (frame) {
            PushBack(*frame);
            frame->fsize = 0;
        }
        // Waiting starts at 15 packets and Get signals at 10 or fewer; the gap lets the list drain
        // a little before the producer resumes.
        if (m_sync && m_list.size() >= 15) {
            platform::Trace("CABuffer2:WaitForSingleObject(m_evn_sync, INFINITE)\n");
            wait = true;
        }
    }
    if (wait) WaitSync();
    return true;
}

bool CABuffer2::Get(_frame_t* out) {
    if (!out) return false;
    bool signal = false;
    {
        CCritSecsGuard g(*this);
        if (!m_list.empty()) {
            // out is also an input: its speed code has to be read before the packet overwrites it.
            int32_t speed = out->speed_code;
            int32_t repeat = s_audioRepeat.load(std::memory_order_relaxed);
            bool remove;
            // Speed codes above 5 deliver a packet repeatedly. With 8, the counter goes 3, 2, 1
            // while the packet is only peeked at, and the fourth call removes it. The counter is
            // static, so all audio queues share it.
            if (repeat == 0 && speed > 5) {
                s_audioRepeat.store(speed - 5, std::memory_order_relaxed);
                remove = false;
            } else if (repeat > 1) {
                s_audioRepeat.store(repeat - 1, std::memory_order_relaxed);
                remove = false;
            } else {
                s_audioRepeat.store(0, std::memory_order_relaxed);
                remove = true;
            }
            if (remove)
                PopFront(out);
            else
                PeekFront(out);
            m_readMarker = 1;
        } else {
            m_readMarker = m_writeMarker;
            out->data = nullptr;
            out->fsize = 0;
            out->ftype = 0;
        }
        int32_t count = static_cast<int32_t>(m_list.size());
        // Published after the removal, so the video queue sees what is still left to play.
        s_audioCount.store(count, std::memory_order_relaxed);
        if (m_sync && count <= 10) {
            platform::Trace("CABuffer2::SetEvent = %d\n", m_sync ? 1 : 0);
            signal = true;
        }
    }
    if (signal) SignalSync();
    return out->data != nullptr;
}
