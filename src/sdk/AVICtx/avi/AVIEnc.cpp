/*
 * Writes an AVI recording in a single pass: a provisional header goes out first, then picture and
 * sound chunks as they arrive, then the index, and at close the header again with the final sizes
 * and counts. The shared state holds the write position, the running byte and frame counts and the
 * index kept in memory, and the header is built from these. Once the first form passes the size
 * limit, further chunks go into continuation forms that have no index. The order is Open, the
 * writes, Finish, optional trailing chunks, Close; Close does not write the index itself.
 * Protection is applied in place during the last header rewrite.
 */
#include "sdk/AVICtx/avi/AVIEnc.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <random>

#include "sdk/AVICtx/crypto/CryptoI.h"
#include "platform/textconv.h"
#include "platform/trace.h"

using namespace keavi;

namespace {

// These sizes include each list's own tag and size field and must equal what HeaderImage emits,
// because the movie list's position is computed from them before any header is built.
constexpr uint32_t kFileHeaderBytes = 88;
constexpr uint32_t kVideoListBytes = 116;
constexpr uint32_t kAudioListBytes = 92;
constexpr uint32_t kOdmlBytes = 24;
constexpr uint32_t kMoviHeaderBytes = 12;
constexpr uint32_t kSegmentHeaderBytes = 24;
constexpr uint32_t kVideoIndexFlags = 0x12;
constexpr uint32_t kHasIndex = 0x10;

struct AudioShape {
    uint16_t channels = 0, bits = 0;
};
AudioShape ShapeOf(uint32_t formatId) {
    AudioShape sh;
    MediaAudioShape(formatId, &sh.channels, &sh.bits);
    return sh;
}

// Compares against the picture's own codec id, so a raw frame is refused even when the file was
// opened with a compressed format.
bool IsCompressed(uint32_t codecId) { return codecId == 16 || codecId == 17 || codecId == MEDIA_VCODEC_H264; }

void Put(std::vector<uint8_t>& b, uint32_t v) {
    uint8_t t[4];
    PutLe32(t, v);
    b.insert(b.end(), t, t + 4);
}
void Put16(std::vector<uint8_t>& b, uint16_t v) {
    uint8_t t[2];
    PutLe16(t, v);
    b.insert(b.end(), t, t + 2);
}
void PutZeros(std::vector<uint8_t>& b, size_t n) { b.insert(b.end(), n, 0); }

std::string Utf8(const std::u16string& s) { return platform::WideToUtf8(s); }

}  // namespace

// Accepts two layouts, the long record head or the short tagged head, and always produces the
// short one. Null, zero-length or head-only input succeeds with an empty block; an unknown layout,
// a length field that disagrees with the given length, or too much data returns false. The length
// is tested before any field is read, so a short buffer is not read past its end.
bool StoredUserDataBlock(const uint8_t* ud, uint32_t length, std::vector<uint8_t>* block) {
    block->clear();
    if (!ud || length == 0) return true;
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    if (length >= kUserDataRecordHead && Le32(ud + 4) == kUserDataRecordHead &&
        Le32(ud + 8) == length - kUserDataRecordHead) {
        data = ud + kUserDataRecordHead;
        n = length - kUserDataRecordHead;
    } else if (length >= kUserDataHeadBytes && Le32(ud) == kUSR1 && Le16(ud + 4) == length - kUserDataHeadBytes) {
        data = ud + kUserDataHeadBytes;
        n = length - kUserDataHeadBytes;
    } else {
        return false;
    }
    if (n == 0) return true;
    if (n > kUserDataMaxLength) return false;
    block->resize(kUserDataHeadBytes + n);
    PutLe32(block->data(), kUSR1);
    PutLe16(block->data() + 4, uint16_t(n));
    std::memcpy(block->data() + kUserDataHeadBytes, data, n);
    return true;
}

struct AVIEnc::State {
    std::u16string path;
    MediaVideoFormat video{};
    AviVideoCodec codec{};
    MediaAudioFormat audio{};
    AudioShape shape{};
    uint32_t fps = 0;
    uint32_t H = 0;  // bytes in front of the movie list
    // Entries of the first form only, in writing order. Two entries may name the same chunk when a
    // picture was repeated.
    std::vector<AviIndexEntry> index;
    int64_t pos = 0;                // write position
    uint32_t movieBytes = 4;        // first form, from the "movi" text
    uint64_t audioBytes = 0;
    // The main and stream headers carry the first form's count, the extended header the count over
    // all forms. Repeated pictures are included in both.
    uint32_t framesFirst = 0, framesAll = 0, framesSegment = 0;
    // Payload of the current continuation form, chunk heads included but without the form's own
    // 24-byte header.
    uint32_t segmentBytes = 0, segments = 0;
    // File position of the current continuation form's header, kept so that CompleteSegment can
    // return and fill in its sizes.
    int64_t segmentStart = 0;
    uint32_t indexBytes = 0;
    // A "JUNK" chunk at the form's end that makes a small protected file
    // reach the enciphered region's end (FillCipherRegion).
    uint32_t formPadBytes = 0;
    // Set only after the index has been written, so a header rewritten before that does not
    // announce one.
    bool hasIndex = false;
    // Stays set after the first error, so that Close reports failure even when later writes
    // succeed.
    bool failed = false;
    bool finished = false;
    std::vector<uint8_t> lastFrame;  // repeated by a dummy frame in a continuation form
    bool anyVideo = false;

    bool HasVideo() const { return video.codecId != 0; }
    bool HasAudio() const { return audio.formatId != 0; }
    // Bytes of one sample over all channels: 16-bit mono gives 1 x 16 / 8 = 2, and at 8000 Hz
    // BytesPerSec gives 16000.
    uint32_t BlockAlign() const { return uint32_t(shape.channels) * shape.bits / 8; }
    uint32_t BytesPerSec() const { return audio.sampleRate * BlockAlign(); }
};

AVIEnc::AVIEnc(FileIOInstance* file) : m_file(file) {}

// The result of this Close is lost; an owner that must know whether the file is complete has to
// call Close itself.
AVIEnc::~AVIEnc() {
    if (m_state) Close();
}

// Reports false once the writer is closed, since the flag goes with the state; ask before Close or
// use Close's result.
bool AVIEnc::WriteFailed() const { return m_state && m_state->failed; }

// Every byte written goes through here, so that S.pos follows the file position. A seek done
// elsewhere must set S.pos itself. A short write counts as a failure and leaves S.pos unchanged.
bool AVIEnc::WriteBytes(const void* data, uint32_t n) {
    State& S = *m_state;
    if (n == 0) return true;
    if (m_file->Write(data, n) != int64_t(n)) {
        // Taken at once, because the text conversion and the printing may change errno.
        const int e = errno;
        std::fprintf(stderr, "write %s: %s\n", Utf8(S.path).c_str(), std::strerror(e));
        S.failed = true;
        return false;
    }
    S.pos += n;
    return true;
}

// The size field holds the padded length, not n. The caller must keep padded between n and n + 4,
// as the fill comes from a four-byte array.
bool AVIEnc::WriteChunk(uint32_t tag, const void* data, uint32_t n, uint32_t padded) {
    uint8_t head[8];
    PutLe32(head, tag);
    PutLe32(head + 4, padded);
    if (!WriteBytes(head, 8) || !WriteBytes(data, n)) return false;
    static const uint8_t zeros[4] = {};
    return WriteBytes(zeros, padded - n);
}

// Builds everything up to and including the "movi" text from the current state. Its length depends
// only on which streams exist, never on the counts, which is why it can be written at Open and
// overwritten later without moving the movie data.
std::vector<uint8_t> AVIEnc::HeaderImage() const {
    const State& S = *m_state;
    std::vector<uint8_t> b;
    b.reserve(S.H + kMoviHeaderBytes);
    // A rate of 0 is taken as 1, which avoids a division by zero.
    const uint32_t fps = S.fps ? S.fps : 1;
    const uint32_t usPerFrame = 1000000u / fps;
    // File header and main header.
    Put(b, kRIFF);
    // A form's size leaves out its own tag and size field. The 8 bytes saved there equal the movie
    // list's tag and size, which neither H nor movieBytes contains, so the plain sum is right.
    Put(b, S.indexBytes + S.H + S.movieBytes + S.formPadBytes);
    Put(b, kAVI_);
    Put(b, kLIST);
    // The header list's size counts from its "hdrl" text at offset 20 up to the movie list at H.
    Put(b, S.H - 20);
    Put(b, kHdrl);
    Put(b, kAvih);
    Put(b, kMainHeaderBytes);
    Put(b, S.HasVideo() ? usPerFrame : 0);
    Put(b, uint32_t(uint64_t(fps) * S.codec.bytesPerPixel / 1000) + (S.HasAudio() ? S.BytesPerSec() : 0));
    Put(b, 0);
    Put(b, S.hasIndex ? kHasIndex : 0);
    Put(b, S.framesFirst);
    Put(b, 0);
    Put(b, uint32_t(S.HasVideo()) + uint32_t(S.HasAudio()));
    Put(b, 0);
    Put(b, S.video.width);
    Put(b, S.video.height);
    PutZeros(b, 16);
    if (S.HasVideo()) {
        Put(b, kLIST);
        Put(b, kVideoListBytes - 8);
        Put(b, kStrl);
        Put(b, kStrh);
        Put(b, kStreamHeaderBytes);
        Put(b, kVids);
        b.insert(b.end(), S.codec.handler, S.codec.handler + 4);
        PutZeros(b, 12);
        // The stream's rate is the second value divided by the first: 25 frames per second give
        // 40000, and 1000000 / 40000 = 25. With 30 the first is cut to 33333, so the stated rate
        // is very slightly above 30.
        Put(b, usPerFrame);
        Put(b, 1000000);
        Put(b, 0);
        Put(b, S.framesFirst);
        PutZeros(b, 12);
        Put(b, kStrf);
        Put(b, kBitmapHeaderBytes);
        Put(b, kBitmapHeaderBytes);
        Put(b, S.video.width);
        Put(b, S.video.height);
        Put16(b, 1);
        const uint16_t bits = S.video.codecId == MEDIA_VCODEC_RGB15 ? 16 : 24;
        Put16(b, bits);
        b.insert(b.end(), S.codec.compression, S.codec.compression + 4);
        Put(b, uint32_t(uint64_t(S.codec.bytesPerPixel) * S.video.width * S.video.height));
        PutZeros(b, 16);
    }
    if (S.HasAudio()) {
        const uint32_t align = S.BlockAlign();
        Put(b, kLIST);
        Put(b, kAudioListBytes - 8);
        Put(b, kStrl);
        Put(b, kStrh);
        Put(b, kStreamHeaderBytes);
        Put(b, kAuds);
        PutZeros(b, 16);
        Put(b, align);
        Put(b, S.BytesPerSec());
        Put(b, 0);
        // The sound length is given in sample blocks, not bytes; the test covers a shape whose
        // block size comes out as 0.
        Put(b, uint32_t(align ? S.audioBytes / align : 0));
        PutZeros(b, 8);
        Put(b, align);
        Put(b, kStrf);
        Put(b, kWaveFormatBytes);
        Put16(b, WAVE_FORMAT_PCM_TAG);
        Put16(b, S.shape.channels);
        Put(b, S.audio.sampleRate);
        Put(b, S.BytesPerSec());
        Put16(b, uint16_t(align));
        Put16(b, S.shape.bits);
    }
    if (S.HasVideo()) {
        Put(b, kLIST);
        Put(b, 16);
        Put(b, kOdml);
        Put(b, kDmlh);
        Put(b, 4);
        Put(b, S.framesAll);
    }
    Put(b, kLIST);
    Put(b, S.movieBytes);
    Put(b, kMovi);
    return b;
}

// Returns 0 on success and 1 on failure, unlike the write methods, which return -1. On failure no
// state is left behind, so the other calls then act as on a closed writer.
int32_t AVIEnc::Open(const char16_t* path, uint32_t, const MediaVideoFormat* video, const void* videoCodec,
                     uint32_t frameRate, const MediaAudioFormat* audio, const void*, const void* protection) {
    if (m_state) {
        platform::Trace("AVIEnc::avi_open_write - a writer is still open, closed first \n");
        Close();
    }
    std::memset(&m_protection, 0, sizeof m_protection);
    if (protection) std::memcpy(&m_protection, protection, sizeof m_protection);
    // Forces an end on both texts, since the caller's block is copied as it stands and might fill
    // the arrays.
    m_protection.password[sizeof m_protection.password - 1] = 0;
    m_protection.hint[127] = 0;
    if (!path || !*path || !m_file) {
        platform::Trace("AVIEnc::avi_open_write - Filename is NULL \n");
        return 1;
    }
    State* S = new (std::nothrow) State;
    if (!S) {
        platform::Trace("AVIEnc::avi_open_write - malloc memory failed \n");
        return 1;
    }
    S->path = path;
    if (video && video->codecId != 0) {
        S->video = *video;
        // Copied byte for byte, so the untyped pointer must lead to a complete AviVideoCodec.
        if (videoCodec) std::memcpy(&S->codec, videoCodec, sizeof S->codec);
    }
    if (audio && audio->formatId != 0) {
        S->shape = ShapeOf(audio->formatId);
        // A sound format without a known shape is dropped: the file opens without a sound stream
        // and WriteAudio then returns -1.
        if (S->shape.channels != 0) S->audio = *audio;
    }
    S->fps = frameRate;
    // Fixed for the life of the file. With both streams it is 88 + 116 + 24 + 92 = 320, so the
    // first chunk stands at 320 + 12 = 332.
    S->H = kFileHeaderBytes + (S->HasVideo() ? kVideoListBytes + kOdmlBytes : 0) +
           (S->HasAudio() ? kAudioListBytes : 0);
    // Set before the file is opened because HeaderImage and WriteBytes work on m_state; each
    // failure below has to clear it again.
    m_state = S;
    // Opened for reading as well, since FillCipherRegion reads back what stands behind the form.
    if (!m_file->Open(path, u"w+b")) {
        const int e = errno;
        std::fprintf(stderr, "open %s: %s\n", Utf8(S->path).c_str(), std::strerror(e));
        platform::Trace("AVIEnc::avi_open_write - Open %s failed: %s \n", Utf8(S->path).c_str(), std::strerror(e));
        delete S;
        m_state = nullptr;
        return 1;
    }
    const std::vector<uint8_t> image = HeaderImage();
    // The index is still empty here, so this rewrite leaves a plain header even when protection
    // was asked for; enciphering waits for Close.
    if (!WriteBytes(image.data(), uint32_t(image.size())) || !RewriteHeader()) {
        platform::Trace("AVIEnc::avi_open_write - Write %s failed: %s \n", Utf8(S->path).c_str(),
                        std::strerror(errno));
        m_file->Close();
        delete S;
        m_state = nullptr;
        return 1;
    }
    return 0;
}

int32_t AVIEnc::WriteVideo(const MediaVideoFrame* frame) {
    if (!m_state || !frame || !m_state->HasVideo()) return -1;
    State& S = *m_state;
    // Only compressed pictures go into this format; raw ones are refused.
    if (!IsCompressed(frame->codecId) || (frame->dataLength && !frame->data) || frame->dataLength > kInvalidChunkSize)
        return -1;
    // Rounded up to a multiple of four: 5 bytes become 8, three of them zeros.
    const uint32_t n = (frame->dataLength + 3) & ~3u;
    const int64_t at = S.pos;
    if (!WriteChunk(k00db, frame->data, frame->dataLength, n)) return -1;
    S.anyVideo = true;
    ++S.framesAll;
    if (S.segments == 0) {
        // The offset counts from the "movi" text at H + 8. With H = 320 the first chunk at 332
        // gets 332 - 320 - 8 = 4. The flags are the same for every picture, so the index does not
        // tell which ones are key frames.
        S.index.push_back({k00db, kVideoIndexFlags, uint32_t(at - S.H - 8), n});
        S.movieBytes += n + 8;
        ++S.framesFirst;
    } else {
        S.segmentBytes += n + 8;
        ++S.framesSegment;
        S.lastFrame.assign(frame->data, frame->data + frame->dataLength);
    }
    const uint32_t current = S.segments == 0 ? S.movieBytes : S.segmentBytes;
    // Tested after the write, so the picture that crosses the limit stays in the old form. Sound
    // never starts a new form; it can only enlarge the current one until the next picture.
    if (current > m_segmentLimit) {
        // The new form begins without a picture of its own; keeping this one lets WriteDummyVideo
        // repeat it straight away.
        S.lastFrame.assign(frame->data, frame->data + frame->dataLength);
        if (!StartSegment()) return -1;
    }
    return 0;
}

int32_t AVIEnc::WriteAudio(const MediaAudioPacket* packet) {
    if (!m_state || !packet || !m_state->HasAudio()) return -1;
    State& S = *m_state;
    if ((packet->length && !packet->data) || packet->length > kInvalidChunkSize) return -1;
    // User data always in its stored form, so that a reader finds it again.
    std::vector<uint8_t> block;
    if (!StoredUserDataBlock(packet->userData, packet->userDataLength, &block)) {
        platform::Trace("AVIEnc::WriteAudio - user data of %u bytes cannot be stored \n", packet->userDataLength);
        return -1;
    }
    const int64_t at = S.pos;
    const uint32_t p = packet->length;
    // The user data follows the sound directly. It counts toward the movie list but not in the
    // chunk's size field or the index entry, which hold the sound length alone.
    if (!WriteChunk(k01wb, packet->data, p, p) || !WriteBytes(block.data(), uint32_t(block.size()))) return -1;
    const uint32_t u = uint32_t(block.size());
    if (S.segments == 0) {
        S.index.push_back({k01wb, 0, uint32_t(at - S.H - 8), p});
        S.movieBytes += p + u + 8;
        S.audioBytes += p;
    } else {
        // The sound stream's length counts the first form only, as the
        // picture stream's does.
        S.segmentBytes += p + u + 8;
    }
    return 0;
}

// Repeats the last picture to fill a gap in time. In the first form this costs no movie data, only
// a second index entry for the same chunk; without an earlier picture it returns -1.
int32_t AVIEnc::WriteDummyVideo() {
    if (!m_state) return -1;
    State& S = *m_state;
    if (S.segments == 0) {
        // Searches backwards because sound entries may follow the last picture.
        for (size_t i = S.index.size(); i-- > 0;) {
            if (S.index[i].tag != k00db) continue;
            const AviIndexEntry copy = S.index[i];
            S.index.push_back(copy);
            ++S.framesAll;
            ++S.framesFirst;
            return 0;
        }
        return -1;
    }
    // A continuation form has no index to repeat an entry in: the last
    // picture is written again.
    if (!S.anyVideo) return -1;
    MediaVideoFrame f{};
    f.codecId = S.video.codecId;
    // A copy is needed: WriteVideo assigns its input to lastFrame, which must not be the source
    // and the target at once.
    std::vector<uint8_t> keep = S.lastFrame;
    f.dataLength = uint32_t(keep.size());
    f.data = keep.data();
    return WriteVideo(&f);
}

// Fills in the sizes that StartSegment left at zero, then returns to the end so that writing can
// go on. The form's size is the payload plus the 16 header bytes behind its size field; the list's
// adds only the 4 of "movi".
bool AVIEnc::CompleteSegment() {
    State& S = *m_state;
    const int64_t end = S.pos;
    uint8_t head[kSegmentHeaderBytes];
    PutLe32(head, kRIFF);
    PutLe32(head + 4, S.segmentBytes + 16);
    PutLe32(head + 8, kAVIX);
    PutLe32(head + 12, kLIST);
    PutLe32(head + 16, S.segmentBytes + 4);
    PutLe32(head + 20, kMovi);
    if (m_file->Seek(S.segmentStart, 0) != S.segmentStart) return S.failed = true, false;
    S.pos = S.segmentStart;
    if (!WriteBytes(head, sizeof head)) return false;
    if (m_file->Seek(end, 0) != end) return S.failed = true, false;
    S.pos = end;
    return true;
}

// Closes the previous continuation form first, while segmentStart and segmentBytes still describe
// it. The first form needs no such step, as RewriteHeader sets its sizes.
bool AVIEnc::StartSegment() {
    State& S = *m_state;
    if (S.segments > 0 && !CompleteSegment()) return false;
    S.segmentStart = S.pos;
    ++S.segments;
    S.framesSegment = 0;
    S.segmentBytes = 0;
    uint8_t head[kSegmentHeaderBytes] = {};
    PutLe32(head, kRIFF);
    PutLe32(head + 8, kAVIX);
    PutLe32(head + 12, kLIST);
    PutLe32(head + 20, kMovi);
    return WriteBytes(head, sizeof head);
}

// Writes the index behind the movie data or, with continuation forms, completes the last one and
// writes no index. The header is not touched until Close. A second call does nothing, and neither
// does a call without a picture stream.
int32_t AVIEnc::Finish() {
    if (!m_state) return 0;
    State& S = *m_state;
    if (!S.HasVideo() || S.finished) return 0;
    S.finished = true;
    if (S.segments > 0) {
        S.indexBytes = 0;
        return CompleteSegment() ? 0 : -1;
    }
    std::vector<uint8_t> b;
    b.reserve(8 + S.index.size() * kIndexEntryBytes);
    Put(b, kIdx1);
    Put(b, uint32_t(S.index.size() * kIndexEntryBytes));
    for (const AviIndexEntry& e : S.index) {
        Put(b, e.tag);
        Put(b, e.flags);
        Put(b, e.offset);
        Put(b, e.size);
    }
    if (!WriteBytes(b.data(), uint32_t(b.size()))) return -1;
    S.indexBytes = uint32_t(b.size());
    S.hasIndex = true;
    return 0;
}

// The chunk lies outside every form and is counted in no size. In a picture file it must come
// after Finish, because the form size assumes that the index directly follows the movie data.
int32_t AVIEnc::AppendTrailingChunk(uint32_t tag, const void* data, uint32_t length) {
    if (!m_state || (length && !data)) return -1;
    State& S = *m_state;
    const int64_t end = m_file->Position(2);
    if (end < 0 || m_file->Seek(end, 0) != end) return -1;
    S.pos = end;
    uint8_t head[8];
    PutLe32(head, tag);
    PutLe32(head + 4, length);
    return WriteBytes(head, 8) && WriteBytes(data, length) ? 0 : -1;
}

// Puts the current header over the old one and returns to the former write position. With
// protection and at least one index entry it also enciphers the region and appends the trailer, so
// that branch must run only once, at the very end.
bool AVIEnc::RewriteHeader() {
    State& S = *m_state;
    const bool protect = m_protection.cipherType == 1 && !S.index.empty();
    // Must come before the header is built, as the pad it may add is part of the form's size.
    if (protect && !FillCipherRegion()) return S.failed = true, false;
    std::vector<uint8_t> image = HeaderImage();
    if (protect)
        for (int i = 0; i < 4; ++i) image[i] = uint8_t(image[i] + kWriterShift);
    const int64_t back = S.pos;
    if (m_file->Seek(0, 0) != 0) return S.failed = true, false;
    S.pos = 0;
    if (!WriteBytes(image.data(), uint32_t(image.size()))) return false;
    if (protect) {
        // The plain header has to be in the file by now, since the region is enciphered where it
        // lies. The cipher set here is also the one WriteCrypTrailer fetches.
        if (!m_file->SetCipher(1, m_protection.password) ||
            m_file->EncryptRegion(kCipherRegionStart, CipherRegionLength(kWriterShift)) == 0)
            return S.failed = true, false;
        if (!WriteCrypTrailer()) return false;
    }
    if (m_file->Seek(back, 0) != back) return S.failed = true, false;
    S.pos = back;
    return true;
}

bool AVIEnc::FillCipherRegion() {
    // The region is enciphered in place: a form that ends before it (video
    // only, a few small frames) gets a chunk of zeros at its end that
    // reaches the region's end. Otherwise a short file could not be
    // protected at all, and the chunks behind the form (the side data, the
    // "cryp" trailer with the hint) would lie in the region, where a reader
    // that does not know the password yet cannot walk them.
    State& S = *m_state;
    const int64_t need = int64_t(kCipherRegionStart) + CipherRegionLength(kWriterShift);
    // The leading 8 stands for the movie list's tag and size; the pad counts too, so a form
    // already filled is not filled again.
    const int64_t formEnd = 8 + int64_t(S.indexBytes) + S.H + S.movieBytes + S.formPadBytes;
    if (formEnd >= need) return true;
    const int64_t end = m_file->Position(2);
    if (end < formEnd) return false;
    // What already stands behind the form moves behind the pad.
    std::vector<uint8_t> behind(size_t(end - formEnd));
    if (!behind.empty() &&
        (m_file->Seek(formEnd, 0) != formEnd || m_file->Read(behind.data(), int64_t(behind.size())) !=
                                                    int64_t(behind.size())))
        return S.failed = true, false;
    // The chunk's own head counts toward the gap: 100 missing bytes give a pad of 92. With fewer
    // than 8 missing the pad is 0 and the form ends slightly past the region.
    const uint32_t pad = uint32_t(std::max<int64_t>(0, need - formEnd - 8));
    std::vector<uint8_t> chunk(8 + size_t(pad), 0);
    PutLe32(chunk.data(), kJunk);
    PutLe32(chunk.data() + 4, pad);
    if (m_file->Seek(formEnd, 0) != formEnd) return S.failed = true, false;
    S.pos = formEnd;
    // The saved bytes are written back only after the pad, which has overwritten their old place.
    if (!WriteBytes(chunk.data(), uint32_t(chunk.size())) || !WriteBytes(behind.data(), uint32_t(behind.size())))
        return false;
    S.formPadBytes += uint32_t(chunk.size());
    return true;
}

bool AVIEnc::WriteCrypTrailer() {
    CryptoI* cipher = m_file->GetCipher();
    if (!cipher) return false;
    // A seed other than zero makes the check bytes repeatable; otherwise they differ with the
    // time.
    std::mt19937 gen(m_seed ? m_seed : uint32_t(std::time(nullptr)) ^ uint32_t(std::clock()));
    uint8_t check[16];
    for (int i = 0; i < 8; ++i) {
        check[i] = uint8_t(gen() & 0x7F);
        // The second half follows from the first, a relation that can be tested after deciphering:
        // 0x10 at index 3 gives 0x13 at index 11. The mask keeps the sum at 134 or less, so it
        // never wraps in a byte.
        check[8 + i] = uint8_t(check[i] + i);
    }
    uint8_t payload[kCrypPayloadBytes] = {};
    // The cipher has just been used on the region; the check block has to start from its initial
    // state.
    cipher->Reset();
    if (cipher->Encrypt(check, 16, payload) != 16) return false;
    PutLe32(payload + 16, m_protection.cipherType);
    // Stops at the hint's end or at the room available; the rest of the payload stays zero.
    for (uint32_t i = 0; i < kCrypHintUnits && m_protection.hint[i]; ++i)
        PutLe16(payload + kCrypHintOffset + 2 * i, uint16_t(m_protection.hint[i]));
    return AppendTrailingChunk(kCryp, payload, sizeof payload) == 0;
}

// The file is closed and the state freed even when the rewrite fails. The result is -1 if this
// rewrite or any earlier write failed, and 0 when nothing was open.
int32_t AVIEnc::Close() {
    if (!m_state) return 0;
    const bool ok = RewriteHeader() && !m_state->failed;
    m_file->Close();
    delete m_state;
    m_state = nullptr;
    return ok ? 0 : -1;
}
