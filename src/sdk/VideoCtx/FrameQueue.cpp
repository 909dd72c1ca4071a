#include "sdk/VideoCtx/FrameQueue.h"

#include <cstring>
#include <new>

#include "platform/trace.h"

namespace {
// FFmpeg reads up to 64 bytes past a packet's end; keep them zero and inside
// the allocation so that a packet taken straight from the buffer is safe.
constexpr int32_t kTailPadding = 64;
}  // namespace

CBuffer2::CBuffer2() = default;

CBuffer2::~CBuffer2() = default;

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
    m_readMarker = -1;
    m_writeMarker = -1;
    m_sync = sync;
    m_chunkSize = chunkSize;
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

void CBuffer2::ClearAndSignal() {
    CCritSecs* cs = Lock();
    if (cs) cs->Enter();
    ClearList();
    SignalSync();
    if (cs) cs->Leave();
}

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
    if (!pos || pos < base || pos > base + m_size) pos = base;
    // The wrap is decided before the copy so that a big chunk near the end
    // never runs past the buffer.
    if (size > (base + m_size) - pos) pos = base;
    if (size > 0) std::memcpy(pos, bytes, static_cast<size_t>(size));
    uint8_t* next = pos + size;
    if (wrapAt <= 0 || wrapAt > m_size) wrapAt = m_size;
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
