// The AVI reader. See AVIDec.h.
//
// Where this reader is more careful than a plain reading of the layout:
//  - the H.264 key-frame test accepts 3- and 4-byte start codes and looks
//    at up to 4 KiB of a chunk, so parameter sets and SEI in front of an IDR
//    slice do not hide it;
//  - a seek never lands behind its target; with sound it lands on the first
//    frame of the target's second (H.264: the IDR picture at or before it),
//    and the sound restarts with the first whole second at or after the
//    landing frame, so both keep their true times (no dummy frames);
//  - sound is found by walking the index from the sound cursor, so files
//    with more than one audio chunk per second lose none;
//  - an index whose offsets count from the file's start (some writers) is
//    recognised from its first entry;
//  - odd-sized chunks followed by a pad byte (other writers) are stepped over
//    as well as the camera's unpadded ones;
//  - an enciphered recording whose enciphered region is empty opens with its
//    check bytes in clear.
#include "sdk/AVICtx/avi/AVIDec.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sdk/AVICtx/crypto/CryptoI.h"
#include "sdk/AVICtx/crypto/PasswordList.h"
#include "platform/eventcb.h"
#include "platform/trace.h"
#include "platform/textconv.h"

using namespace keavi;

namespace {

constexpr uint32_t kKeyTestWindow = 4096;
constexpr int kMaxListDepth = 8;
constexpr int kMaxPasswordAnswers = 4;

bool Printable4(const uint8_t* p) {
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E) return false;
    return true;
}

bool IsVideoTag(uint32_t t) { return t == k00db || t == k00dc; }

}  // namespace

struct AVIDec::State {
    uint32_t tag = 0;
    uint32_t formType = 0;
    AviMainHeader avih{};
    AviStreamHeader vstrh{}, astrh{};
    bool hasVideo = false, hasAudio = false;
    AviBitmapHeader bitmap{};
    WaveFormat wave{};
    uint8_t strd[kStreamDataBytes] = {};
    bool hasStrd = false;
    uint32_t odmlFrames = 0;
    MediaVideoFormat vfmt{};
    MediaAudioFormat afmt{};
    struct Movie {
        int64_t start;   // behind the "movi" text
        int64_t length;  // bytes of chunks, bounded by the file
    };
    std::vector<Movie> movies;
    std::vector<AviIndexEntry> index;
    int64_t indexPos = 0;
    int64_t indexBase = 0;  // chunk header = indexBase + entry offset
    int64_t posAudio = 0, posVideo = 0, posAny = 0;
    uint32_t curAudio = 0, curVideo = 0, curAny = 0;
    uint32_t frameNo = 0, audioNo = 0, dummy = 0;
    uint64_t audioBytes = 0;
    int64_t fileSize = 0;
    char streamKind = 0;  // of the "strh" last read: 'v', 'a' or 0
    bool indexRead = false;

    int64_t MovieEnd() const { return movies.empty() ? 0 : movies[0].start + movies[0].length; }
    // The chunk header of an index entry lies with its payload inside the
    // first movie data; false otherwise.
    bool EntryInMovie(const AviIndexEntry& e, int64_t* header) const {
        if (movies.empty()) return false;
        int64_t h = indexBase + int64_t(e.offset);
        if (h < movies[0].start || h + 8 + int64_t(e.size) > MovieEnd()) return false;
        *header = h;
        return true;
    }
};

AVIDec::AVIDec(FileIOInstance* file) : m_file(file) {}

AVIDec::~AVIDec() { Close(); }

// ---- open ----------------------------------------------------------------------

int32_t AVIDec::Open(const char16_t* path, int32_t flag) {
    if (m_state) {
        platform::Trace("<ASSERT>: AVIDec::Open on an open file\n");
        Close();
    }
    if (!m_file || !path) return 1;
    if (!m_file->Open(path, u"rb")) {
        int err = errno;
        std::fprintf(stderr, "open %s: %s\n", platform::WideToUtf8(path).c_str(), std::strerror(err));
        m_file->Close();
        return 1;
    }
    m_state = new (std::nothrow) State();
    if (!m_state) {
        m_file->Close();
        return 1;
    }
    State& S = *m_state;
    S.fileSize = m_file->Position(2);
    uint8_t head[12];
    if (S.fileSize < 12 || !ReadAt(m_file, 0, head, 12)) {
        Close();
        return 1;
    }
    const uint32_t tag = Le32(head), form = Le32(head + 8);
    if (tag == kRIFF || tag == kQIFF) {
        if (form != kAVI_ && form != kAVIX) {
            Close();
            return 1;
        }
    } else {
        int k = EncipheredShift(head);
        if (k == 0 || !OpenEnciphered(path, k, Le32(head + 4))) {
            Close();
            return 1;
        }
        if (!ReadAt(m_file, 0, head, 12) || Le32(head + 8) != kAVI_) {
            Close();
            return 1;
        }
    }
    // An enciphered recording presents itself as an ordinary one.
    if (tag == kRIFF || tag == kQIFF)
        S.tag = tag;
    else
        S.tag = kRIFF;
    if ((flag & 0xFF) == 0) return 0;
    if (!Parse()) {
        Close();
        return 1;
    }
    return 0;
}

bool AVIDec::OpenEnciphered(const char16_t* path, int shift, uint32_t formSize) {
    const int type = CipherTypeOfShift(shift);
    const uint32_t regionLength = CipherRegionLength(shift);
    uint8_t block[8];
    if (!ReadAt(m_file, kCipherRegionStart, block, 8)) return false;
    if (regionLength == 0) {
        // Nothing enciphered: the check bytes stand in clear.
        if (std::memcmp(block, kPasswordCheck, 8) != 0) return false;
        return true;
    }
    std::string candidate;
    bool haveCandidate = LookupRecordingPassword(path, candidate);
    if (!m_file->SetCipher(type, nullptr) || !m_file->GetCipher()) return false;
    CryptoI* cipher = m_file->GetCipher();
    auto matches = [&](const std::string& key) {
        if (!cipher->SetKey(key.c_str())) return false;
        uint8_t out[8];
        return cipher->Decrypt(block, 8, out) == 8 && std::memcmp(out, kPasswordCheck, 8) == 0;
    };
    if (!haveCandidate && RecordingPasswordCount() > 0) {
        for (size_t i = 0; i < RecordingPasswordCount() && !haveCandidate; ++i) {
            std::string pw;
            if (RecordingPasswordAt(i, pw) && matches(pw)) {
                candidate = pw;
                haveCandidate = true;
            }
        }
    }
    bool right = haveCandidate && matches(candidate);
    if (!right) {
        EventCBInfo* cb = FindEventCallback(KE_EVENT_PROTECTED_FILE);
        std::u16string hint;
        int64_t at = 0;
        uint32_t len = 0;
        if (FindTrailingChunk(m_file, kCryp, &at, &len) && len >= kCrypPayloadBytes) {
            uint8_t raw[kCrypHintUnits * 2];
            if (ReadAt(m_file, at + kCrypHintOffset, raw, sizeof raw))
                for (uint32_t i = 0; i < kCrypHintUnits; ++i) {
                    char16_t c = char16_t(Le16(raw + 2 * i));
                    if (c == 0) break;
                    hint += c;
                }
        }
        std::u16string pathCopy(path);
        ProtectedFileRequest req{pathCopy.c_str(), hint.empty() ? nullptr : hint.c_str()};
        for (int answers = 0; answers < kMaxPasswordAnswers && !right; ++answers) {
            if (!cb || !cb->fn) return false;
            const char* answer = static_cast<const char*>(cb->fn(KE_EVENT_PROTECTED_FILE, &req, cb->owner));
            if (!answer) return false;
            candidate = answer;
            right = matches(candidate);
        }
        if (!right) return false;
    }
    StoreRecordingPassword(path, candidate.c_str());
    if (!m_file->SetCipher(type, candidate.c_str())) return false;
    if (m_file->DecryptRegion(0, regionLength, kCipherRegionStart) == 0) return false;
    uint8_t* cache = m_file->GetCache();
    if (!cache) return false;
    std::memcpy(cache, "RIFF", 4);
    PutLe32(cache + 4, formSize);
    return true;
}

int64_t AVIDec::NextChunk(int64_t pos, uint32_t size, int64_t end) {
    int64_t next = pos + 8 + int64_t(size);
    if ((size & 1) && next < end) {
        uint8_t peek[4];
        if (next + 4 <= end && ReadAt(m_file, next, peek, 4) && !Printable4(peek)) return next + 1;
        if (next + 4 > end) return next + 1;
    }
    return next;
}

bool AVIDec::WalkList(int64_t from, int64_t end, int depth) {
    State& S = *m_state;
    int64_t pos = from;
    uint8_t h[12];
    while (pos + 8 <= end) {
        if (!ReadAt(m_file, pos, h, 8)) return false;
        const uint32_t tag = Le32(h), size = Le32(h + 4);
        if (!IsValidChunkSize(size)) return false;
        const int64_t chunkEnd = std::min<int64_t>(pos + 8 + int64_t(size), end);
        const uint32_t avail = uint32_t(chunkEnd - pos - 8);
        if (tag == kLIST) {
            if (avail < 4 || !ReadAt(m_file, pos + 8, h + 8, 4)) return false;
            const uint32_t type = Le32(h + 8);
            if (type == kMovi) {
                S.movies.push_back({pos + 12, chunkEnd - (pos + 12)});
            } else {
                if (type == kStrl) S.streamKind = 0;
                if (depth < kMaxListDepth && !WalkList(pos + 12, chunkEnd, depth + 1)) return false;
            }
        } else if (tag == kAvih) {
            ReadAt(m_file, pos + 8, &S.avih, std::min<uint32_t>(avail, kMainHeaderBytes));
        } else if (tag == kStrh) {
            AviStreamHeader sh{};
            ReadAt(m_file, pos + 8, &sh, std::min<uint32_t>(avail, kStreamHeaderBytes));
            S.streamKind = 0;
            if (sh.type == kVids && !S.hasVideo) {
                S.vstrh = sh;
                S.hasVideo = true;
                S.streamKind = 'v';
            } else if (sh.type == kAuds && !S.hasAudio) {
                S.astrh = sh;
                S.hasAudio = true;
                S.streamKind = 'a';
            }
        } else if (tag == kStrf) {
            if (S.streamKind == 'v') {
                ReadAt(m_file, pos + 8, &S.bitmap, std::min<uint32_t>(avail, kBitmapHeaderBytes));
            } else if (S.streamKind == 'a') {
                S.wave = AviWaveFormat{};
                ReadAt(m_file, pos + 8, &S.wave, std::min<uint32_t>(avail, kWaveFormatBytes));
            }
        } else if (tag == kStrd) {
            if (size == kStreamDataBytes && avail == size) S.hasStrd = ReadAt(m_file, pos + 8, S.strd, size);
        } else if (tag == kDmlh) {
            if (avail >= 4) ReadAt(m_file, pos + 8, &S.odmlFrames, 4);
        } else if (tag == kIdx1 && !S.indexRead) {
            S.indexRead = true;
            // Bounded by the bytes the file really holds.
            const uint32_t count = avail / kIndexEntryBytes;
            try {
                S.index.resize(count);
            } catch (const std::bad_alloc&) {
                S.index.clear();
            }
            if (!S.index.empty() && !ReadAt(m_file, pos + 8, S.index.data(), count * kIndexEntryBytes)) S.index.clear();
            S.indexPos = pos;
        }
        pos = NextChunk(pos, size, end);
    }
    return true;
}

bool AVIDec::Parse() {
    State& S = *m_state;
    uint8_t h[12];
    if (!ReadAt(m_file, 0, h, 12)) return false;
    S.formType = Le32(h + 8);
    const uint32_t formSize = Le32(h + 4);
    const int64_t formEnd = std::min<int64_t>(8 + int64_t(formSize), S.fileSize);
    if (IsValidChunkSize(formSize)) WalkList(12, formEnd, 1);
    if (S.avih.totalFrames == 0 || S.index.empty())
        platform::Trace("AVIDec::avi_open_read - totoal frame == %d index count %d \n", int(S.avih.totalFrames),
                        int(S.index.size()));
    if (S.movies.empty()) {
        platform::Trace("AVIDec::avi_open_read - no movi chunk");
        return false;
    }
    // Offsets count from the "movi" text; some writers count from the file's
    // start. The first entry tells which.
    S.indexBase = S.movies[0].start - 4;
    if (!S.index.empty()) {
        const AviIndexEntry& e = S.index[0];
        uint8_t t[4];
        bool relative = ReadAt(m_file, S.indexBase + e.offset, t, 4) && Le32(t) == e.tag;
        if (!relative && ReadAt(m_file, e.offset, t, 4) && Le32(t) == e.tag) S.indexBase = 0;
    }
    S.posAudio = S.posVideo = S.posAny = S.movies[0].start;
    SetFormats();
    return true;
}

void AVIDec::SetFormats() {
    State& S = *m_state;
    if (S.hasAudio) {
        const WaveFormat& w = S.wave;
        uint32_t id = MEDIA_AFMT_UNKNOWN;
        if (w.formatTag == WAVE_FORMAT_PCM_TAG || w.formatTag == WAVE_FORMAT_MSADPCM_TAG) {
            id = w.bitsPerSample == 8 ? MEDIA_AFMT_U8_MONO : w.bitsPerSample == 16 ? MEDIA_AFMT_S16LE_MONO : 0;
        } else if (w.formatTag == WAVE_FORMAT_IMA_ADPCM_TAG) {
            id = w.bitsPerSample == 4 ? MEDIA_AFMT_U8_MONO : w.bitsPerSample == 8 ? MEDIA_AFMT_S16LE_MONO : 0;
        }
        if (id != 0 && w.channels > 1) id += 1;
        S.afmt = {id, w.samplesPerSec};
    }
    if (S.hasVideo) {
        uint32_t handler = S.vstrh.handler;
        uint32_t codec = MEDIA_VCODEC_NONE;
        auto byTag = [](uint32_t t) -> uint32_t {
            if (t == kH264) return MEDIA_VCODEC_H264;
            if (t == kMJPG) return MEDIA_VCODEC_MJPEG;
            return MEDIA_VCODEC_NONE;
        };
        codec = byTag(handler);
        if (codec == MEDIA_VCODEC_NONE && handler != 0) codec = byTag(S.bitmap.compression);
        if (handler == 0 && codec == MEDIA_VCODEC_NONE) {
            if (S.bitmap.bitCount == 15) codec = MEDIA_VCODEC_RGB15;
            if (S.bitmap.bitCount == 24) codec = MEDIA_VCODEC_BGR24;
        }
        uint32_t w = uint32_t(std::abs(S.bitmap.width)), ht = uint32_t(std::abs(S.bitmap.height));
        uint32_t bpl = 0;
        if (codec == MEDIA_VCODEC_RGB15) bpl = w * 2;
        if (codec == MEDIA_VCODEC_BGR24) bpl = w * 3;
        S.vfmt = {codec, w, ht, bpl};
    }
}

void AVIDec::Close() {
    // Nothing open: the file object may already be gone (an owner's member
    // destroyed before this base).
    if (!m_state) return;
    delete m_state;
    m_state = nullptr;
    if (m_file) m_file->Close();
}

// ---- formats and properties ---------------------------------------------------

const MediaVideoFormat* AVIDec::GetVideoFormat() { return m_state ? &m_state->vfmt : nullptr; }

const MediaAudioFormat* AVIDec::GetAudioFormat() {
    return m_state && m_state->afmt.formatId != 0 ? &m_state->afmt : nullptr;
}

const WaveFormat* AVIDec::GetWaveFormat() { return m_state ? &m_state->wave : nullptr; }

int64_t AVIDec::GetFrameDuration() { return m_state ? int64_t(m_state->avih.microSecPerFrame) * 1000 : 0; }

uint32_t AVIDec::GetFrameRate() {
    if (!m_state || m_state->vstrh.scale == 0) return 0;
    return m_state->vstrh.rate / m_state->vstrh.scale;
}

uint32_t AVIDec::GetFrameCount() { return m_state ? m_state->avih.totalFrames : 0; }

int64_t AVIDec::GetCurrentTime() {
    return m_state ? int64_t(m_state->frameNo) * m_state->avih.microSecPerFrame * 1000 : 0;
}

uint32_t AVIDec::GetCurrentFrame() { return m_state ? m_state->frameNo : 0; }

uint32_t AVIDec::PresentedTag() const { return m_state ? m_state->tag : 0; }
int64_t AVIDec::IndexBase() const { return m_state ? m_state->indexBase : 0; }
const std::vector<AviIndexEntry>& AVIDec::Index() const {
    static const std::vector<AviIndexEntry> none;
    return m_state ? m_state->index : none;
}
uint32_t AVIDec::AudioChunkNumber() const { return m_state ? m_state->audioNo : 0; }
uint32_t AVIDec::DummyFrames() const { return m_state ? m_state->dummy : 0; }

uint32_t AVIDec::Fps() const {
    const State& S = *m_state;
    uint32_t fps = S.vstrh.scale ? S.vstrh.rate / S.vstrh.scale : 0;
    if (fps == 0 && S.avih.microSecPerFrame) fps = 1000000 / S.avih.microSecPerFrame;
    return fps ? fps : 1;
}

bool AVIDec::UseIndex() const { return !m_state->index.empty() && m_state->avih.totalFrames != 0; }

// ---- finding chunks ------------------------------------------------------------

bool AVIDec::FindByIndex(uint32_t* cursor, uint32_t tagA, uint32_t tagB, int64_t* dataAt, uint32_t* size,
                         uint32_t* entry) {
    State& S = *m_state;
    while (*cursor < S.index.size()) {
        const uint32_t i = (*cursor)++;
        const AviIndexEntry& e = S.index[i];
        if (e.tag != tagA && e.tag != tagB) continue;
        int64_t h = 0;
        if (!S.EntryInMovie(e, &h)) return false;
        *dataAt = h + 8;
        *size = e.size;
        if (entry) *entry = i;
        return true;
    }
    return false;
}

bool AVIDec::FindByScan(int64_t* position, uint32_t tagA, uint32_t tagB, uint32_t tagC, int64_t* dataAt,
                        uint32_t* size, uint32_t* tagOut) {
    State& S = *m_state;
    for (size_t m = 0; m < S.movies.size(); ++m) {
        const int64_t start = S.movies[m].start, end = start + S.movies[m].length;
        if (*position >= end) continue;
        if (*position < start) *position = start;
        uint8_t h[8];
        while (*position + 8 <= end) {
            const int64_t pos = *position;
            if (!ReadAt(m_file, pos, h, 8)) return false;
            const uint32_t tag = Le32(h), sz = Le32(h + 4);
            if (sz >= kInvalidChunkSize || int64_t(sz) > end - pos - 8) {
                *position = end;
                break;
            }
            if (tag == kLIST) {  // grouping lists ("rec ") are entered
                *position = pos + 12;
                continue;
            }
            int64_t next = NextChunk(pos, sz, end);
            if (tag == k01wb) {
                uint8_t u[6];
                int64_t behind = pos + 8 + sz;
                if (behind + 6 <= end && ReadAt(m_file, behind, u, 6) && Le32(u) == kUSR1)
                    next = std::min<int64_t>(behind + 6 + Le16(u + 4), end);
            }
            *position = next;
            if (tag == tagA || tag == tagB || (tagC && tag == tagC)) {
                *dataAt = pos + 8;
                *size = sz;
                if (tagOut) *tagOut = tag;
                return true;
            }
        }
    }
    return false;
}

bool AVIDec::NextVideoChunk(int64_t* dataAt, uint32_t* size, uint32_t* flags) {
    State& S = *m_state;
    if (UseIndex()) {
        uint32_t entry = 0;
        if (!FindByIndex(&S.curVideo, k00db, k00dc, dataAt, size, &entry)) return false;
        *flags = S.index[entry].flags;
        return true;
    }
    *flags = S.vfmt.codecId == MEDIA_VCODEC_MJPEG ? kIndexKeyFrame : 0;
    return FindByScan(&S.posVideo, k00db, k00dc, 0, dataAt, size, nullptr);
}

bool AVIDec::NextAudioChunk(int64_t* dataAt, uint32_t* size) {
    State& S = *m_state;
    if (UseIndex()) return FindByIndex(&S.curAudio, k01wb, k01wb, dataAt, size, nullptr);
    return FindByScan(&S.posAudio, k01wb, k01wb, 0, dataAt, size, nullptr);
}

bool AVIDec::IsKeyFrameAt(int64_t dataAt, uint32_t size) {
    uint8_t buf[kKeyTestWindow];
    uint32_t n = std::min(size, kKeyTestWindow);
    return ReadAt(m_file, dataAt, buf, n) && H264HasIdr(buf, n);
}

// ---- video ---------------------------------------------------------------------

MediaVideoFrame* AVIDec::ReadVideo(MediaVideoFrame* frame, MediaVideoFrame** place, uint32_t skip) {
    if (!m_state) return nullptr;
    State& S = *m_state;
    if (S.avih.totalFrames == 0 && S.frameNo >= 1) return nullptr;
    int64_t at = 0;
    uint32_t size = 0, flags = 0;
    for (uint32_t i = 0; i < skip; ++i) {
        if (!NextVideoChunk(&at, &size, &flags)) return nullptr;
        S.frameNo++;
    }
    if (!NextVideoChunk(&at, &size, &flags)) return nullptr;
    const uint32_t codec = S.vfmt.codecId;
    if (codec != MEDIA_VCODEC_MJPEG && codec != MEDIA_VCODEC_H264 && codec != 17) {
        // Raw pictures are not supported: the frame is passed over.
        S.frameNo++;
        return nullptr;
    }
    MediaVideoFrame* f = frame ? frame : (place ? *place : nullptr);
    if (!f) {
        if (!place) return nullptr;
        f = NewVideoFrame(S.vfmt, size);
        if (!f) {
            S.frameNo++;
            return nullptr;
        }
        *place = f;
    }
    if (!f->data || size > f->dataCapacity) {
        platform::Trace("AVIDec::ReadVideoFrame - frame %u of %u bytes does not fit, passed over \n", S.frameNo, size);
        S.frameNo++;
        return nullptr;
    }
    if (!ReadAt(m_file, at, f->data, size)) return nullptr;
    f->codecId = S.vfmt.codecId;
    f->width = S.vfmt.width;
    f->height = S.vfmt.height;
    f->bytesPerLine = S.vfmt.bytesPerLine;
    f->dataLength = size;
    f->frameIndex = S.frameNo;
    if (codec == MEDIA_VCODEC_H264)
        f->flags = H264HasIdr(f->data, size) ? MEDIA_FRAME_KEY : 0;
    else
        f->flags = flags & MEDIA_FRAME_KEY;
    f->configLength = 0;
    f->config = nullptr;
    f->pts = int64_t(S.dummy + S.frameNo) * S.avih.microSecPerFrame * 1000;
    S.frameNo++;
    return f;
}

MediaVideoFrame* AVIDec::ReadVideoFrameInto(MediaVideoFrame* frame, uint32_t skip) {
    if (!frame || !frame->data) return nullptr;
    return ReadVideo(frame, nullptr, skip);
}

MediaVideoFrame* AVIDec::ReadVideoFrame(MediaVideoFrame** place, uint32_t skip) {
    if (!place) return nullptr;
    return ReadVideo(nullptr, place, skip);
}

void AVIDec::SkipVideoFrames(uint32_t) { platform::Trace("<ASSERT>: AVIDec::SkipVideoFrames is not supported\n"); }
void AVIDec::SkipAudio() { platform::Trace("<ASSERT>: AVIDec::SkipAudio is not supported\n"); }

// ---- sound ---------------------------------------------------------------------

MediaAudioPacket* AVIDec::ReadAudioPacket(MediaAudioPacket* packet, MediaAudioPacket** place) {
    if (!m_state) return nullptr;
    State& S = *m_state;
    if (S.avih.totalFrames == 0 || !S.hasAudio) return nullptr;
    int64_t at = 0;
    uint32_t size = 0;
    if (!NextAudioChunk(&at, &size)) return nullptr;
    const uint32_t room = size + kUserDataRecordHead + kUserDataMaxLength;
    MediaAudioPacket* p = packet ? packet : *place;
    if (!p || (!packet && p->capacity < room)) {
        MediaAudioPacket* n = NewAudioPacket(S.afmt, size, kUserDataRecordHead + kUserDataMaxLength);
        if (!n) return nullptr;
        if (p) FreeMediaAudioPacket(p);
        *place = p = n;
    }
    if (!p->data || p->capacity < size) {
        S.audioNo++;
        return nullptr;
    }
    p->formatId = S.afmt.formatId;
    p->sampleRate = S.afmt.sampleRate;
    p->length = size;
    p->userData = nullptr;
    p->userDataLength = 0;
    uint8_t h[8];
    if (!ReadAt(m_file, at - 8, h, 8)) return nullptr;
    if (Le32(h + 4) != size) {
        std::memset(p->data, 0, size);  // header and index disagree: silence
    } else if (!ReadAt(m_file, at, p->data, size)) {
        return nullptr;
    }
    p->pts = int64_t(S.audioNo) * 1000000000ll;
    S.audioBytes += size;
    uint8_t u[6];
    if (at + size + 6 <= S.fileSize && ReadAt(m_file, at + size, u, 6)) {
        uint32_t n = UserDataLength(u);
        if (n && p->capacity >= uint64_t(size) + kUserDataRecordHead + n) {
            uint8_t* rec = p->data + size;
            PutLe32(rec, S.audioNo);
            PutLe32(rec + 4, kUserDataRecordHead);
            PutLe32(rec + 8, n);
            if (ReadAt(m_file, at + size + 6, rec + kUserDataRecordHead, n)) {
                p->userData = rec;
                p->userDataLength = n + kUserDataRecordHead;
            }
        }
    }
    S.audioNo++;
    return p;
}

MediaAudioPacket* AVIDec::ReadAudioInto(MediaAudioPacket* packet) {
    if (!packet || !packet->data) return nullptr;
    return ReadAudioPacket(packet, nullptr);
}

MediaAudioPacket* AVIDec::ReadAudio(MediaAudioPacket** place) {
    if (!place) return nullptr;
    return ReadAudioPacket(nullptr, place);
}

// ---- chunks --------------------------------------------------------------------

namespace {

// Fills a chunk record (made when none is given) with the payload at dataAt
// and, for sound, the user-data block behind it. The buffer is sized for
// what it receives.
MediaChunk* FillChunk(FileIOInstance* file, MediaChunk* chunk, uint32_t tag, int64_t dataAt, uint32_t size,
                      int64_t fileSize) {
    const bool audio = tag == k01wb;
    const uint64_t need = uint64_t(size) + (audio ? kUserDataHeadBytes + kUserDataMaxLength : 0);
    MediaChunk* c = chunk ? chunk : new (std::nothrow) MediaChunk{};
    if (!c) return nullptr;
    void* grown = std::realloc(c->data, need ? size_t(need) : 1);
    if (!grown) {
        if (!chunk) {
            std::free(c->data);
            delete c;
        }
        return nullptr;
    }
    c->data = static_cast<uint8_t*>(grown);
    c->tag = tag;
    c->length = size;
    bool ok = ReadAt(file, dataAt, c->data, size);
    if (ok && audio) {
        std::memset(c->data + size, 0, kUserDataHeadBytes);
        if (dataAt + size + 6 <= fileSize && ReadAt(file, dataAt + size, c->data + size, 6)) {
            uint32_t n = Le32(c->data + size) == kUSR1 ? Le16(c->data + size + 4) : 0;
            if (n > kUserDataMaxLength || dataAt + size + 6 + n > fileSize ||
                !ReadAt(file, dataAt + size + 6, c->data + size + 6, n))
                std::memset(c->data + size, 0, kUserDataHeadBytes);
        }
    }
    if (!ok) {
        if (!chunk) {
            std::free(c->data);
            delete c;
        }
        return nullptr;
    }
    return c;
}

}  // namespace

MediaChunk* AVIDec::ReadChunkData(MediaChunk* chunk) {
    if (!m_state) return nullptr;
    State& S = *m_state;
    int64_t at = 0;
    uint32_t size = 0, tag = 0;
    if (UseIndex()) {
        for (;;) {
            if (S.curAny >= S.index.size()) return nullptr;
            const AviIndexEntry& e = S.index[S.curAny++];
            if (!IsVideoTag(e.tag) && e.tag != k01wb) continue;
            int64_t h = 0;
            if (!S.EntryInMovie(e, &h)) return nullptr;
            at = h + 8;
            size = e.size;
            tag = e.tag;
            break;
        }
    } else if (!FindByScan(&S.posAny, k00db, k00dc, k01wb, &at, &size, &tag)) {
        return nullptr;
    }
    if (IsVideoTag(tag)) S.frameNo++;
    else S.audioNo++;
    return FillChunk(m_file, chunk, tag, at, size, S.fileSize);
}

MediaChunk* AVIDec::ReadChunkDataByIndex(MediaChunk* chunk, uint32_t index) {
    if (!m_state) return nullptr;
    State& S = *m_state;
    if (index >= S.index.size()) return nullptr;
    const AviIndexEntry& e = S.index[index];
    const int64_t h = S.indexBase + int64_t(e.offset);
    if (S.movies.empty() || h < S.movies[0].start || h + 8 > S.MovieEnd()) return nullptr;
    uint8_t head[8];
    if (!ReadAt(m_file, h, head, 8)) return nullptr;
    const uint32_t tag = Le32(head), size = Le32(head + 4);
    if (!IsVideoTag(tag) && tag != k01wb) return nullptr;
    if (int64_t(size) > S.MovieEnd() - h - 8) return nullptr;
    return FillChunk(m_file, chunk, tag, h + 8, size, S.fileSize);
}

void AVIDec::FreeChunkData(MediaChunk* chunk) {
    if (!chunk) return;
    std::free(chunk->data);
    delete chunk;
}

// ---- seeking -------------------------------------------------------------------

int32_t AVIDec::SeekVideo(uint32_t target) {
    if (!m_state) return -1;
    State& S = *m_state;
    if (S.index.empty() || S.avih.totalFrames == 0 || target >= S.avih.totalFrames) return -1;
    const uint32_t fps = Fps();
    S.frameNo = S.audioNo = S.dummy = 0;
    S.audioBytes = 0;
    S.posAudio = S.posVideo = S.posAny = S.movies[0].start;
    S.curAudio = S.curVideo = S.curAny = 0;

    // The video entries in index order, and whether the file has sound.
    std::vector<uint32_t> video;
    bool anyAudio = false;
    for (uint32_t i = 0; i < S.index.size(); ++i) {
        const uint32_t t = S.index[i].tag;
        if (IsVideoTag(t)) video.push_back(i);
        else if (t == k01wb) anyAudio = true;
        else platform::Trace("AVIDec::SeekVideo data error index %d \n", int(i));
    }
    if (video.empty()) return 0;
    uint32_t want = std::min<uint32_t>(target, uint32_t(video.size() - 1));
    // With sound, the first frame of the target's second: the sound then
    // starts with the picture.
    uint32_t landing = anyAudio ? want - want % fps : want;
    if (S.vfmt.codecId == MEDIA_VCODEC_H264) {
        uint32_t v = landing;
        for (;;) {
            const AviIndexEntry& e = S.index[video[v]];
            int64_t h = 0;
            if (S.EntryInMovie(e, &h) && IsKeyFrameAt(h + 8, e.size)) {
                landing = v;
                break;
            }
            if (v == 0) break;  // no IDR picture before: stay where we are
            --v;
        }
    }
    S.frameNo = landing;
    S.curVideo = S.curAny = video[landing];

    // Sound from the first whole second at or after the landing frame.
    const uint32_t second = (landing + fps - 1) / fps;
    uint32_t n = 0, i = 0;
    for (; i < S.index.size(); ++i) {
        if (S.index[i].tag != k01wb) continue;
        if (n == second) break;
        S.audioBytes += S.index[i].size;
        ++n;
    }
    S.curAudio = i;
    S.audioNo = n;
    if (landing != want)
        platform::Trace("AVIDec::SeekVideo - target %u, landing %u, audio from chunk %u \n", target, landing, n);
    return int32_t(landing);
}
