// The process-wide sound output (see AudioOutCtx.h).
//
// The buffer's play cursor runs on over whatever the buffer holds, like the
// device buffer it stands for: when frames stop coming it plays the chunks
// of the previous lap again. So that old sound is never heard twice, the
// output keeps everything outside [play cursor, write offset) silent: what
// has been heard is erased at every frame, a passed-over frame leaves a
// silent chunk, and every stop erases whatever sound the buffer holds
// (only the part that was written since the last stop can hold any).
#include "sdk/AudioCtx/AudioOutCtx.h"

#include <algorithm>
#include <cstring>

#include "sdk/AVICtx/codec/AdpcmConvert.h"
#include "sdk/VideoCtx/FrameQueue.h"
#include "platform/trace.h"

using platform::Trace;

CAudioOutCtx audio_inst;

namespace {

constexpr uint32_t kBufferCaps = platform::DSBCAPS_GETCURRENTPOSITION2 | platform::DSBCAPS_GLOBALFOCUS |
                                 platform::DSBCAPS_CTRLPOSITIONNOTIFY | platform::DSBCAPS_CTRLVOLUME |
                                 platform::DSBCAPS_CTRLFREQUENCY | platform::DSBCAPS_LOCSOFTWARE;
constexpr uint32_t kAdpcmBlock = 256;
constexpr uint32_t kMaxBufferBytes = 0x0FFFFFFF;

void TraceCreateResult(int32_t r) {
    using namespace platform;
    switch (r) {
        case DS_OK: Trace("DirectSound: create buffer ok\n"); break;
        case DSERR_UNSUPPORTED: Trace("DirectSound: the function called is not supported at this time\n"); break;
        case DSERR_NOAGGREGATION: Trace("DirectSound: the object does not support aggregation\n"); break;
        case DSERR_OUTOFMEMORY:
            Trace("DirectSound: the DirectSound subsystem could not allocate sufficient memory to complete the "
                  "caller's request\n");
            break;
        case DSERR_INVALIDPARAM: Trace("DirectSound: an invalid parameter was passed to the returning function\n"); break;
        case DSERR_ALLOCATED:
            Trace("DirectSound: resources, such as a priority level, were already in use by another caller\n");
            break;
        case DSERR_CONTROLUNAVAIL:
            Trace("DirectSound: the buffer control (volume, pan, and so on) requested by the caller is not "
                  "available\n");
            break;
        case DSERR_INVALIDCALL: Trace("DirectSound: this function is not valid for the current state of this object\n"); break;
        case DSERR_BADFORMAT: Trace("DirectSound: wave format is not supported\n"); break;
        case DSERR_UNINITIALIZED:
            Trace("DirectSound: the IDirectSound8::Initialize() method has not been called or has not been called "
                  "successfully before other methods were called\n");
            break;
        case DSERR_BUFFERTOOSMALL: Trace("DirectSound: buffer size is not great enough to enable effects processing\n"); break;
        case DSERR_DS8_REQUIRED:
            Trace("DirectSound: a DirectSound object of class CLSID_DirectSound8 or later is required for the "
                  "requested functionality\n");
            break;
        default: Trace("DirectSound: create buffer failed with 0x%08x\n", static_cast<unsigned>(r)); break;
    }
}

bool TraceDSoundCreateFailure() {
    Trace("DirectSound: DirectSoundCreate8 cannot create DirectSound Object!\n");
    Trace("CAudioCtx: can't create DirectSound Object...\n");
    return false;
}

// A 16-bit PCM streaming buffer with the output's capabilities and
// notification positions at first + i x step.
int32_t MakeBuffer(platform::DSound* ds, uint16_t channels, uint32_t rate, uint32_t bytes, uint32_t count,
                   uint32_t first, uint32_t step, std::unique_ptr<platform::DSoundBuffer>* out) {
    out->reset();
    if (!ds) {
        TraceCreateResult(platform::DSERR_UNINITIALIZED);
        return platform::DSERR_UNINITIALIZED;
    }
    platform::BufferDesc desc;
    desc.flags = kBufferCaps;
    desc.bufferBytes = bytes;
    desc.format.formatTag = platform::WAVE_FORMAT_PCM;
    desc.format.channels = channels;
    desc.format.samplesPerSec = rate;
    desc.format.bitsPerSample = 16;
    desc.format.blockAlign = static_cast<uint16_t>(channels * 2);
    desc.format.avgBytesPerSec = rate * desc.format.blockAlign;
    int32_t r = ds->CreateSoundBuffer(desc, out);
    TraceCreateResult(r);
    if (r != platform::DS_OK) return r;
    std::unique_ptr<uint32_t[]> pos(new uint32_t[count]);
    for (uint32_t i = 0; i < count; ++i) pos[i] = first + i * step;
    r = (*out)->SetNotificationPositions(count, pos.get());
    if (r != platform::DS_OK) {
        Trace("DirectSound: SetNotificationPositions() failed\n");
        out->reset();
    }
    return r;
}

}  // namespace

// ---- CAudioOutCtx ------------------------------------------------------------

CAudioOutCtx::CAudioOutCtx() = default;

CAudioOutCtx::~CAudioOutCtx() { Shutdown(); }

void CAudioOutCtx::Shutdown() {
    m_lock.Lock();
    GinMutexGuard guard(&m_lock);
    if (m_pDSBuf8) {
        m_pDSBuf8->SetVolume(platform::DSBVOLUME_MIN);
        m_pDSBuf8->Stop();
    }
    m_bPlaying = 0;
    m_dwWriteOffset = 0;
    m_dwWrapEnd = 0;
    m_dwSoundEnd = 0;
    m_pDSBuf8.reset();
    m_pDS8.reset();
}

bool CAudioOutCtx::Init(platform::Window* window) {
    m_lock.Lock();
    GinMutexGuard guard(&m_lock);
    if (!m_pDS8) {
        if (platform::DirectSoundCreate(&m_pDS8) != platform::DS_OK) return TraceDSoundCreateFailure();
        m_pDS8->SetCooperativeLevel(window, platform::DSSCL_PRIORITY);
    }
    if (!m_pDSBuf8) return CreateBuffer();
    return true;
}

bool CAudioOutCtx::CreateBuffer() {
    m_dwSoundEnd = 0;  // a new buffer is silent
    uint64_t bytes = uint64_t{m_dwChunkSize} * m_dwChunkCount;
    if (m_dwChunkSize == 0 || bytes > kMaxBufferBytes) {
        TraceCreateResult(platform::DSERR_INVALIDPARAM);
        return false;
    }
    return MakeBuffer(m_pDS8.get(), m_nChannels, m_nSamplesPerSec, static_cast<uint32_t>(bytes), m_dwChunkCount,
                      m_dwChunkSize / 2, m_dwChunkSize, &m_pDSBuf8) == platform::DS_OK;
}

bool CAudioOutCtx::SetFormat(uint32_t tagAndChannels, uint32_t samplesPerSec, uint32_t bitsPerSample) {
    const uint16_t tag = static_cast<uint16_t>(tagAndChannels & 0xFFFF);
    const uint16_t channels = static_cast<uint16_t>(tagAndChannels >> 16);
    m_lock.Lock();
    GinMutexGuard guard(&m_lock);
    if (tag == m_wFormatTag && channels == m_nChannels && samplesPerSec == m_nSamplesPerSec) return true;
    StopLocked();
    m_wFormatTag = tag;
    m_nChannels = channels;
    m_nSamplesPerSec = samplesPerSec;
    // IMA ADPCM is stored with the bits of its decoded output.
    m_wBitsPerSample = static_cast<uint16_t>(tag == AUDIO_TAG_IMAADPCM && bitsPerSample == 4 ? 16 : bitsPerSample);
    uint64_t chunk = uint64_t{channels} * (uint64_t{m_wBitsPerSample} * samplesPerSec / 8);
    m_dwChunkSize = chunk > kMaxBufferBytes ? 0 : static_cast<uint32_t>(chunk);
    m_pDSBuf8.reset();
    return CreateBuffer();
}

void CAudioOutCtx::ClearRange(uint32_t from, uint32_t bytes) {
    if (!m_pDSBuf8 || bytes == 0) return;
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t l1 = 0, l2 = 0;
    if (m_pDSBuf8->Lock(from, bytes, &p1, &l1, &p2, &l2, 0) != platform::DS_OK) return;
    std::memset(p1, 0, l1);
    if (p2) std::memset(p2, 0, l2);
    m_pDSBuf8->Unlock(p1, l1, p2, l2);
}

// Erases what was heard since the last frame: [mark, playPos) on the ring.
void CAudioOutCtx::EraseHeard(uint32_t playPos) {
    const uint32_t size = m_pDSBuf8->Size();
    if (playPos != m_dwHeardMark && m_dwHeardMark < size)
        ClearRange(m_dwHeardMark, (playPos + size - m_dwHeardMark) % size);
    m_dwHeardMark = playPos;
}

void CAudioOutCtx::StopAndRewind() {
    m_pDSBuf8->SetVolume(platform::DSBVOLUME_MIN);
    m_pDSBuf8->Stop();
    m_pDSBuf8->SetCurrentPosition(0);
    ClearRange(0, std::min(m_dwSoundEnd, m_pDSBuf8->Size()));
    m_dwSoundEnd = 0;
    m_bPlaying = 0;
    m_dwWriteOffset = 0;
    m_dwWrapEnd = 0;
    m_dwHeardMark = 0;
    m_qwWritten = 0;
    m_qwMutedAt = UINT64_MAX;
}

void CAudioOutCtx::StopLocked() {
    m_bPlaying = 0;
    m_dwWriteOffset = 0;
    m_dwWrapEnd = 0;
    m_dwHeardMark = 0;
    if (m_pDSBuf8) StopAndRewind();
}

void CAudioOutCtx::Stop() {
    m_lock.Lock();
    GinMutexGuard guard(&m_lock);
    StopLocked();
}

bool CAudioOutCtx::SetVolume(int32_t hundredthsDb) {
    m_lock.Lock();
    GinMutexGuard guard(&m_lock);
    // Kept also without a buffer, so that the next buffer starts at the
    // volume the user chose.
    m_lVolume = hundredthsDb;
    if (!m_pDSBuf8) return true;
    uint64_t at = 0;
    if (m_pDSBuf8->SetVolume(hundredthsDb, &at) != platform::DS_OK) return true;
    // Every mute while playing marks the place again: a pause wrapped in a
    // mute resumes after the last sample heard, not after the last taken.
    m_qwMutedAt = m_bPlaying && hundredthsDb <= platform::DSBVOLUME_MIN ? at : UINT64_MAX;
    return true;
}

bool CAudioOutCtx::WriteAt(uint32_t offset, const uint8_t* src, uint32_t n) {
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t l1 = 0, l2 = 0;
    int32_t r = m_pDSBuf8->Lock(offset, n, &p1, &l1, &p2, &l2, 0);
    if (r == platform::DSERR_BUFFERLOST) {
        Trace("CAudioCtx::Process1 DSERR_BUFFERLOST \n");
        m_pDSBuf8->Restore();
        r = m_pDSBuf8->Lock(offset, n, &p1, &l1, &p2, &l2, 0);
        if (r != platform::DS_OK) {
            Trace("CAudioCtx::Process2 DSERR_BUFFERLOST \n");
            return false;
        }
    }
    if (r != platform::DS_OK) return false;
    if (l1 + l2 < n) {
        m_pDSBuf8->Unlock(p1, l1, p2, l2);
        Trace("CAudioCtx::Process m_pDSBuf8->Unlock continue\n");
        return false;
    }
    // A piece that does not end on a chunk boundary makes the next one cross
    // the buffer's end: it is written in two parts, so the sound stays
    // gapless.
    if (src) {
        std::memcpy(p1, src, l1);
        if (l2) std::memcpy(p2, src + l1, l2);
        // Sound up to the end of what was written (across the buffer's end:
        // up to the end, and so anywhere).
        m_dwSoundEnd = std::max(m_dwSoundEnd, offset + l1);
    } else {
        std::memset(p1, 0, l1);
        if (l2) std::memset(p2, 0, l2);
    }
    m_pDSBuf8->Unlock(p1, l1, p2, l2);
    return true;
}

void CAudioOutCtx::AdvanceWrite(uint32_t n, uint32_t bufBytes) {
    const uint64_t w = uint64_t{m_dwWriteOffset} + n;
    // Writing restarts at the buffer's start once it reached its end; with
    // whole chunks that is after the 60th, as the play cursor loops.
    if (w >= bufBytes) {
        m_dwWrapEnd = bufBytes;
        m_dwWriteOffset = static_cast<uint32_t>(w - bufBytes);
    } else {
        m_dwWriteOffset = static_cast<uint32_t>(w);
    }
    m_qwWritten += n;
}

uint32_t CAudioOutCtx::SoundOf(const _frame_t& afrm, const uint8_t** src) {
    const uint32_t chunk = m_dwChunkSize;
    const uint32_t fsize = static_cast<uint32_t>(afrm.fsize);
    *src = afrm.data;
    // A whole chunk of PCM as it is.
    if (fsize == chunk) return chunk;
    const uint32_t align = m_nChannels * 2u;
    if (m_wFormatTag == AUDIO_TAG_PCM) {
        // Less than a second of PCM (a recording's last): as long as it is,
        // so that what follows it is heard right after it.
        const uint32_t n = fsize < chunk ? fsize - fsize % align : 0;
        if (n > 0) return n;
    } else if ((m_wFormatTag == AUDIO_TAG_IMAADPCM || m_wFormatTag == AUDIO_TAG_MSADPCM) && fsize % kAdpcmBlock == 0) {
        // Whole ADPCM blocks, decoded: one second, or less for a last one;
        // never past the chunk.
        const int32_t is16 = m_wBitsPerSample == 16 ? 1 : 0;
        const size_t need = AdpcmOutputSize(ADPCM_DECODE, fsize, kAdpcmBlock, is16, 0);
        if (need > 0 && need <= chunk && need % align == 0) {
            m_decoded.resize(need);
            if (AdpcmConvert(afrm.data, m_decoded.data(), ADPCM_DECODE, fsize, kAdpcmBlock, is16, 0, 0,
                             m_nSamplesPerSec, need) == need) {
                *src = m_decoded.data();
                return static_cast<uint32_t>(need);
            }
        }
    }
    Trace("CAudioCtx::Process used!=DSB8_NOTIFY_SIZE \n");
    *src = nullptr;  // a second of silence
    return chunk;
}

int CAudioOutCtx::Process(const _frame_t& afrm, int64_t* pMs) {
    if (pMs) *pMs = 0;
    m_lock.Lock();
    GinMutexGuard guard(&m_lock);
    if (!m_pDSBuf8) {
        Trace("CAudioCtx::Process ddsound init failed cuz no device or something \n");
        return -1;
    }
    const uint32_t chunk = m_dwChunkSize;
    const uint32_t bufBytes = m_pDSBuf8->Size();
    const uint32_t half = bufBytes / 2;

    // 1. Where is the sound being heard against where we write.
    if (m_bPlaying) {
        uint32_t P = 0;
        if (m_pDSBuf8->GetCurrentPosition(&P, nullptr) != platform::DS_OK) {
            StopAndRewind();
            Trace("CAudioCtx::Process GetCurrentPosition failed \n");
            return -1;
        }
        const uint32_t W = m_dwWriteOffset;
        if (W < P) {
            if (m_dwWrapEnd == 0 || P <= half) {
                Trace("CAudioCtx::Process Stop playing, &&&&&&&&&&&&&&&&&&&& play pos %d > current pos %d ,  diff %d\n",
                      static_cast<int>(P), static_cast<int>(W), static_cast<int>(P - W));
                StopAndRewind();
            } else {
                if (pMs) *pMs = static_cast<int64_t>((W - P + m_dwWrapEnd) * uint64_t{1000} / chunk);
                EraseHeard(P);
            }
        } else if (W - P > half) {
            Trace("CAudioCtx::Process Stop playing, &&&&&&&&&&&&&&&&&&&& current pos %d > play pos %d too much , diff %d\n",
                  static_cast<int>(W), static_cast<int>(P), static_cast<int>(W - P));
            StopAndRewind();
        } else {
            m_dwWrapEnd = 0;
            if (pMs) *pMs = static_cast<int64_t>((W - P) * uint64_t{1000} / chunk);
            EraseHeard(P);
        }
    } else {
        m_dwWriteOffset = 0;
        m_dwWrapEnd = 0;
        m_dwHeardMark = 0;
        m_qwWritten = 0;
        if (m_pDSBuf8->SetCurrentPosition(0) != platform::DS_OK) {
            Trace("CAudioCtx::Process SetCurrentPosition failed \n");
            return -1;
        }
    }

    // 2. Frames without sound keep their second, as silence.
    if (afrm.fsize < 1 || afrm.ftype != ft_imaadpcm || !afrm.data) {
        Trace("CAudioCtx::Process audio data ????? afrm.fsize %d < 1 || afrm.ftype %d != ft_imaadpcm  \n", afrm.fsize,
              afrm.ftype);
        ClearRange(m_dwWriteOffset, chunk);
        AdvanceWrite(chunk, bufBytes);
        return 0;
    }

    // 3. The frame's sound at the write offset: a whole chunk of PCM as it
    // is, ADPCM decoded, less than a chunk of PCM as long as it is, anything
    // else a second of silence.
    const uint8_t* src = nullptr;
    const uint32_t n = SoundOf(afrm, &src);
    if (!WriteAt(m_dwWriteOffset, src, n)) return -1;
    AdvanceWrite(n, bufBytes);

    if (m_bPlaying) return 0;

    // 4. The first sound after a stop starts playback.
    m_pDSBuf8->SetCurrentPosition(0);
    m_pDSBuf8->SetVolume(m_lVolume);
    if (m_pDSBuf8->Play(platform::DSBPLAY_LOOPING) == platform::DS_OK) {
        m_bPlaying = 1;
        // Started while muted (a pause that came as the sound started):
        // nothing of this run is heard until the volume comes back.
        m_qwMutedAt = m_lVolume <= platform::DSBVOLUME_MIN ? 0 : UINT64_MAX;
        m_dwHeardMark = 0;
        m_dwRun++;
        Trace("CAudioCtx::Process Audio start to play ~~~~~~~~~~~~ \n");
        return 0;
    }
    m_dwWriteOffset = 0;
    m_dwWrapEnd = 0;
    m_qwWritten = 0;
    Trace("CAudioCtx::Process Start to play failed XXX \n");
    return -1;
}

bool CAudioOutCtx::GetPosition(SoundPosition* p) {
    m_lock.Lock();
    GinMutexGuard guard(&m_lock);
    if (!p || !m_pDSBuf8 || !m_bPlaying) return false;
    if (m_pDSBuf8->GetPlayedBytes(&p->taken, &p->heard) != platform::DS_OK) return false;
    p->run = m_dwRun;
    p->written = m_qwWritten;
    p->audible = std::min(p->taken, m_qwMutedAt);
    p->bytesPerSec = m_nSamplesPerSec * m_nChannels * 2u;
    return true;
}

// ---- CDSoundCtx / CAudioCtx -----------------------------------------------------

CDSoundCtx::~CDSoundCtx() = default;

bool CDSoundCtx::CreateDSound(platform::Window* window) {
    if (m_pDS8) return true;
    if (platform::DirectSoundCreate(&m_pDS8) != platform::DS_OK) return TraceDSoundCreateFailure();
    m_pDS8->SetCooperativeLevel(window, platform::DSSCL_PRIORITY);
    return true;
}

CAudioCtx::CAudioCtx(KECtrl* owner) : m_pOwner(owner) {}

CAudioCtx::~CAudioCtx() {
    CMyThread::Stop(platform::kInfinite);
    if (m_pDSBuf8) m_pDSBuf8->Stop();
    m_pDSBuf8.reset();
}

bool CAudioCtx::Init(platform::Window* window) {
    if (!CreateDSound(window)) return false;
    if (m_pDSBuf8) return true;
    constexpr uint32_t kChunk = 16160;
    constexpr uint32_t kCount = 60;
    return MakeBuffer(m_pDS8.get(), 1, 8080, kChunk * kCount, kCount, 8080, kChunk, &m_pDSBuf8) == platform::DS_OK;
}

bool CAudioCtx::Start(platform::Window* window, CABuffer2* queue) {
    m_pQueue = queue;
    if (!Init(window)) return false;
    if (m_pDSBuf8->Play(platform::DSBPLAY_LOOPING) != platform::DS_OK) return false;
    m_bPlaying = 1;
    return CMyThread::Start();
}

void CAudioCtx::Stop(uint32_t ms) {
    CMyThread::Stop(ms);
    if (m_pDSBuf8) {
        m_pDSBuf8->Stop();
        m_pDSBuf8->SetCurrentPosition(0);
        m_pDSBuf8.reset();
    }
    m_bPlaying = 0;
    m_dwWriteOffset = 0;
    m_dwWrapEnd = 0;
}
