#include "sdk/AVICtx/mov/QTDec.h"

#include <lqt/lqt.h>
#include <lqt/quicktime.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "sdk/AVICtx/mov/FileIOBoxSource.h"
#include "sdk/AVICtx/mov/LqtRegistry.h"
#include "sdk/AVICtx/mov/MovSampleCheck.h"
#include "sdk/AVICtx/mov/MovSound.h"
#include "sdk/AVICtx/fileio/LqtFileAccess.h"
#include "platform/bytes.h"
#include "platform/textconv.h"
#include "platform/trace.h"

struct QTDec::State {
    quicktime_t* qt = nullptr;
    MediaVideoFormat video{};
    MediaAudioFormat audio{};
    uint32_t fps = 0;        // rounded frame rate; 0 without video
    int channels = 0;
    bool hasVideo = false;
    bool hasAudio = false;
    double exactRate = 0;
    uint32_t frameCount = 0;
    int64_t audioLength = 0;  // samples of the track
    // The sound is decoded here from the checked table; the position is
    // ours, not the library's.
    MovSoundCodec soundCodec = MovSoundCodec::None;
    std::unique_ptr<MovLavcSound> lavc;  // formats decoded through FFmpeg
    int64_t audioPos = 0;
    // Sound from this sample frame on is not played: a picture next to it,
    // or one read, is not framed as its format says, so the tables no
    // longer describe the media data there.
    int64_t soundCut = INT64_MAX;
    std::vector<int8_t> chunkTrusted;  // per sound chunk: 0 not yet checked, 1 yes, -1 no
    std::vector<MovTrackTable::Probe> picturesByOffset;
    int64_t videoPos = 0;     // the next frame; the library's own is set from it before each read
    int avcLengthSize = 4;    // bytes of each NAL unit's length prefix
    // What the file's own tables say lies inside it.
    MovTrackTable videoTable;
    MovTrackTable audioTable;
    // The picture track's AVC set-up as the check read it, if it did.
    bool avcConfigRead = false;
    std::vector<uint8_t> avcConfig;
    bool FrameInside(int64_t pos) const {
        return pos >= 0 && uint64_t(pos) < videoTable.sampleInside.size() && videoTable.sampleInside[size_t(pos)];
    }
};

namespace {

constexpr int64_t kNs = 1000000000;
// The camera records mono or stereo sound at up to 48 kHz; a header beyond
// these bounds is damage, and the reader would allocate by it every second.
constexpr int kMaxChannels = 2;
constexpr long kMaxSampleRate = 96000;

// The library's own messages: errors are traced, the rest (missing decoder
// plug-ins for video we never decode through it) is dropped.
void LqtLog(lqt_log_level_t level, const char* domain, const char* message, void*) {
    if (level == LQT_LOG_ERROR) platform::Trace("libquicktime [%s]: %s\n", domain ? domain : "", message ? message : "");
}

bool FourCC(const char* c, const char* want) { return c && std::strncmp(c, want, 4) == 0; }

// libquicktime runs the plug-in a track's description names while it opens
// the file and as it reads: for pictures it decodes the first one (libjpeg
// for "jpeg", libpng, libdv, ...) only to learn its colour model, for sound
// its AAC, Vorbis or MP3 plug-in decodes whatever the chunks hold (PCM
// labelled "mp4a" crashes libfaad while a folder is listed). The reader
// takes the compressed frames and the sound chunks and decodes them itself
// (FFmpeg, its own PCM and ADPCM conversion), so the library is shown a
// description type no plug-in claims for every picture and sound track: it
// then loads no codec module at all (its stub stands in) and only
// demultiplexes. Text and timecode descriptions keep their types, which
// the library reads by.
void HideCodecs(const MovTables& tables, LqtFileAccess* access) {
    static const uint8_t kNoCodec[4] = {'-', '-', '-', '-'};
    for (const MovTrackTable& t : tables.tracks) {
        if (t.handler != BoxType("vide") && t.handler != BoxType("soun")) continue;
        if (t.descriptionType == BoxType("text") || t.descriptionType == BoxType("tx3g") ||
            t.descriptionType == BoxType("tmcd"))
            continue;
        access->ServeInstead(int64_t(t.descriptionTypeAt), kNoCodec, sizeof kNoCodec);
    }
}

// A description type as its four characters.
struct Type4 {
    char c[5] = {};
    explicit Type4(uint32_t t) { platform::PutBe32(reinterpret_cast<uint8_t*>(c), t); }
};

// RAII holder of the one library lock.
class Held {
public:
    explicit Held(GinMutex& m) : m_m(m) { m_m.Lock(); }
    ~Held() { m_m.Unlock(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    GinMutex& m_m;
};

}  // namespace

QTDec::QTDec(FileIOInstance* file) : m_file(file), m_audioLock("QTDec::m_audioLock") {}

QTDec::~QTDec() {
    Close();
    ReleaseFrameRef(m_spareFrame);
}

MediaVideoFrame* QTDec::TakeFrameRecord() {
    const MediaVideoFormat& fmt = m_state->video;
    const uint64_t need = uint64_t(fmt.width) * uint64_t(fmt.height) * 3u;
    // Held only by us: nobody else can take a reference to it meanwhile.
    if (m_spareFrame && m_spareFrame->refCount.load(std::memory_order_acquire) == 1 && m_spareFrame->data &&
        m_spareFrame->dataCapacity >= need) {
        AddFrameRef(m_spareFrame);
        MediaVideoFrame* f = m_spareFrame;
        f->dataLength = 0;
        f->flags = 0;
        f->frameIndex = 0;
        f->pts = 0;
        return f;
    }
    MediaVideoFrame* f = NewVideoFrame(fmt, 0);
    if (!f) return nullptr;
    ReleaseFrameRef(m_spareFrame);
    AddFrameRef(f);
    m_spareFrame = f;
    return f;
}

uint32_t QTDec::Fps() const { return m_state && m_state->fps ? m_state->fps : 1; }

bool QTDec::IsIdrAccessUnit(const uint8_t* d, size_t size, int lengthSize) {
    if (!d) return false;
    if (lengthSize < 1 || lengthSize > 4) lengthSize = 4;
    size_t pos = 0;
    while (size - pos > size_t(lengthSize)) {
        uint32_t len = 0;
        for (int i = 0; i < lengthSize; ++i) len = (len << 8) | d[pos + size_t(i)];
        pos += size_t(lengthSize);
        if (len == 0) continue;
        const uint8_t h = d[pos];  // present: more than lengthSize bytes remained
        const int type = h & 0x1F;
        const int ref = (h >> 5) & 3;
        if (type == 5 && ref != 0) return true;
        if (type == 1) return false;
        if (len > size - pos) return false;  // cut off (a prefix) or damaged
        pos += len;
    }
    return false;
}

void QTDec::PrintDescription(const char* path, bool traced) {
    quicktime_t* q = m_state->qt;
    std::string text;
    auto add = [&text](const char* fmt, auto... args) {
        char line[512];
        std::snprintf(line, sizeof line, fmt, args...);
        text += line;
    };
    add("quicktime movie %s:\n", path);
    const char* name = quicktime_get_name(q);
    const char* copyright = quicktime_get_copyright(q);
    const char* info = quicktime_get_info(q);
    add(" copyright: %s\n name: %s\n info: %s\n", copyright ? copyright : "", name ? name : "", info ? info : "");
    for (int t = 0; t < quicktime_audio_tracks(q); ++t) {
        // The library is shown no sound codec either (HideCodecs).
        const Type4 type(t == 0 ? m_state->audioTable.descriptionType : 0);
        const char* c = t == 0 ? type.c : "----";
        add(" %d audio tracks.\n  %d channels. %d bits. sample rate %ld. length %ld. compressor %.4s.\n",
            quicktime_audio_tracks(q), quicktime_track_channels(q, t), quicktime_audio_bits(q, t),
            quicktime_sample_rate(q, t), quicktime_audio_length(q, t), c);
    }
    for (int t = 0; t < quicktime_video_tracks(q); ++t) {
        // The library is shown no picture codec (HideCodecs).
        char type[5] = "----";
        if (t == 0) platform::PutBe32(reinterpret_cast<uint8_t*>(type), m_state->videoTable.descriptionType);
        add(" %d video tracks.\n  %dx%d, depth %d, rate %.6f, length %ld, compressor %.4s.\n",
            quicktime_video_tracks(q), quicktime_video_width(q, t), quicktime_video_height(q, t),
            quicktime_video_depth(q, t), quicktime_frame_rate(q, t), quicktime_video_length(q, t), type);
    }
    std::fputs(text.c_str(), stderr);
    // The trace takes a line at a time.
    for (size_t at = 0; traced && at < text.size();) {
        const size_t end = text.find('\n', at);
        platform::Trace("%s\n", text.substr(at, end - at).c_str());
        at = end == std::string::npos ? text.size() : end + 1;
    }
}

bool QTDec::CheckTables(const char16_t* path, const std::string& utf8, MovTables* tables) {
    // The library trusts the file's tables; a file whose tables do not hold
    // together is refused before it sees it.
    if (!m_file->IsOpen() && !m_file->Open(path, u"rb")) {
        std::fprintf(stderr, "ERROR: can't open file: %s\n", utf8.c_str());
        return false;
    }
    std::string why;
    bool ok = false;
    std::shared_ptr<const FileStretches> header;
    {
        // The header is read once, whole, and walked from memory; the
        // library is then served the same bytes.
        FileIOBoxSource src(m_file);
        src.KeepMovieHeader();
        ok = CheckMovSampleTables(src, tables, &why);
        header = src.Kept();
    }
    if (!ok) {
        m_file->Close();
        platform::Trace("QTDec::Open - %s is damaged (%s), not opened\n", utf8.c_str(), why.c_str());
        std::fprintf(stderr, "ERROR: can't open file: %s\n", utf8.c_str());
        return false;
    }
    std::lock_guard<std::mutex> g(m_headerLock);
    m_header = std::move(header);
    return true;
}

std::shared_ptr<const FileStretches> QTDec::HeaderBytes() const {
    std::lock_guard<std::mutex> g(m_headerLock);
    return m_header;
}

QTDec::State* QTDec::OpenWithLibrary(const char16_t* path, const std::string& utf8, MovTables& tables) {
    auto* st = new State;
    {
        LqtFileAccess access(utf8, path, m_file, u"rb");
        if (const std::shared_ptr<const FileStretches> header = HeaderBytes())
            for (const FileStretches::Stretch& s : header->stretches)
                access.ServeInstead(int64_t(s.at), header, s.bytes.data(), s.bytes.size());
        HideCodecs(tables, &access);
        st->qt = lqt_open_read_with_log(utf8.c_str(), LqtLog, nullptr);
    }
    // Taken over, not copied: a picture table holds an entry per frame.
    bool video = false, sound = false;
    for (MovTrackTable& t : tables.tracks) {
        if (t.handler == BoxType("vide") && !video) {
            st->videoTable = std::move(t);
            video = true;
        } else if (t.handler == BoxType("soun") && !sound) {
            st->audioTable = std::move(t);
            sound = true;
        }
    }
    st->avcConfigRead = tables.avcConfigRead;
    st->avcConfig = std::move(tables.avcConfig);
    if (!st->qt) {
        std::fprintf(stderr, "ERROR: can't open file: %s\n", utf8.c_str());
        platform::Trace("ERROR: can't open file: %s\n", utf8.c_str());
        if (m_file->IsOpen()) m_file->Close();
        std::lock_guard<std::mutex> g(m_headerLock);
        m_header.reset();
        delete st;
        return nullptr;
    }
    return st;
}

void QTDec::ReadSoundTag(State* st, const char* type) {
    if (!st->hasAudio) return;
    if (FourCC(type, "ima4")) m_wave.formatTag = WAVE_FORMAT_IMA_ADPCM_TAG;
    else if (type && type[0] == 'm' && type[1] == 's' && type[2] == 0 && (type[3] == 0x02 || type[3] == 0x11))
        m_wave.formatTag = WAVE_FORMAT_MSADPCM_TAG;
    else if (FourCC(type, "twos") || FourCC(type, "sowt")) m_wave.formatTag = WAVE_FORMAT_PCM_TAG;
    // Every other format the reader decodes is handed out as 16-bit PCM.
    else m_wave.formatTag = MovSoundCodecFor(type, int(st->audioTable.sound.bits)) == MovSoundCodec::None
                                ? 0
                                : WAVE_FORMAT_PCM_TAG;
}

void QTDec::ReadVideoFormat(State* st) {
    quicktime_t* q = st->qt;
    const int w = quicktime_video_width(q, 0);
    const int h = quicktime_video_height(q, 0);
    st->video.width = w > 0 ? uint32_t(w) : 0;
    st->video.height = h > 0 ? uint32_t(h) : 0;
    st->exactRate = quicktime_frame_rate(q, 0);
    if (!(st->exactRate > 0) || !std::isfinite(st->exactRate)) st->exactRate = 0;
    // At least 1: every time and duration divides by it.
    const double rounded = std::floor(st->exactRate + 0.5);
    st->fps = rounded < 1 ? 1u : rounded > 1000 ? 1000u : uint32_t(rounded);
    const long len = quicktime_video_length(q, 0);
    st->frameCount = len > 0 ? uint32_t(len) : 0;
    // Never past the checked table, whatever the library counts.
    if (st->frameCount > st->videoTable.sampleCount) st->frameCount = uint32_t(st->videoTable.sampleCount);
    // The description's own type: the library is shown another.
    const uint32_t type = st->videoTable.descriptionType;
    if (type == BoxType("avc1")) {
        st->video.codecId = MEDIA_VCODEC_H264;
        if (st->avcConfigRead) {
            m_avcc = std::move(st->avcConfig);
        } else {
            FileIOBoxSource src(m_file);
            if (!FindAvcConfig(src, &m_avcc)) m_avcc.clear();
        }
        if (m_avcc.size() >= 5) st->avcLengthSize = (m_avcc[4] & 3) + 1;
    } else if (type == BoxType("jpeg")) {
        st->video.codecId = MEDIA_VCODEC_MJPEG;
    } else {
        st->video.codecId = MEDIA_VCODEC_NONE;
    }
    if (st->video.codecId == MEDIA_VCODEC_NONE) {
        const int depth = quicktime_video_depth(q, 0);
        st->video.bytesPerLine = depth > 0 ? uint32_t(uint64_t(st->video.width) * uint32_t(depth) / 8) : 0;
    }
}

void QTDec::ReadSoundFormat(State* st, const char* type) {
    quicktime_t* q = st->qt;
    const int ch = quicktime_track_channels(q, 0);
    st->channels = ch > 0 ? ch : 1;
    if (st->channels > kMaxChannels) {
        platform::Trace("QTDec::Open - %d sound channels, the sound is left out\n", st->channels);
        st->hasAudio = false;
        st->channels = 1;
    }
    st->audio.formatId = st->channels < 2 ? MEDIA_AFMT_S16_HOST_MONO : MEDIA_AFMT_S16_HOST_STEREO;
    long rate = quicktime_sample_rate(q, 0);
    if (rate > kMaxSampleRate) {
        platform::Trace("QTDec::Open - a sound rate of %ld Hz, the sound is left out\n", rate);
        rate = 0;
    }
    double r = rate > 0 ? double(rate) : 0;
    // The sound keeps pace with the rounded frame rate (8000 Hz at
    // 29.97 fps plays as 8008 Hz at 30). Without video the track rate.
    if (st->hasVideo && st->exactRate > 0) r = r * double(st->fps) / st->exactRate;
    st->audio.sampleRate = r > 0 && r < 1e7 ? uint32_t(std::lround(r)) : 0;
    // The length by the checked table: the library, shown no codec, may
    // count packets instead of sample frames.
    uint64_t tableLength = 0;
    if (!st->audioTable.chunks.empty())
        tableLength = st->audioTable.chunks.back().firstTime + st->audioTable.chunks.back().duration;
    st->audioLength = int64_t(std::min<uint64_t>(tableLength, uint64_t(INT64_MAX)));
    if (st->audio.sampleRate == 0) st->hasAudio = false;
    if (st->audioTable.misplaced) {
        // Its chunks lie on the movie box, a free box or another track's
        // data: what they hold is not this sound.
        platform::Trace("QTDec::Open - the media data is not where the tables say (a chunk outside it or on "
                        "another track's, or pictures not of their format), the sound is left out\n");
        st->hasAudio = false;
    }
    const int bits = int(st->audioTable.sound.bits);
    st->soundCodec = MovSoundCodecFor(type, bits);
    const char* why = "";
    if (st->hasAudio && st->soundCodec == MovSoundCodec::None) {
        platform::Trace("QTDec::Open - sound of the format '%.4s' (%d bits) is not decoded here, the sound is "
                        "left out\n", type, bits);
        st->hasAudio = false;
    } else if (st->hasAudio && st->soundCodec == MovSoundCodec::Lavc) {
        st->lavc = std::make_unique<MovLavcSound>();
        FileIOBoxSource src(m_file);
        bool ok = st->lavc->Open(st->audioTable, st->channels, uint32_t(rate), &why);
        if (ok && !st->lavc->Verify(src)) {
            why = "its first packet is not of that format";
            ok = false;
        }
        if (!ok) {
            platform::Trace("QTDec::Open - sound of the format '%.4s' cannot be decoded (%s), the sound is left "
                            "out\n", type, why);
            st->lavc.reset();
            st->hasAudio = false;
        }
    } else if (st->hasAudio && !MovSoundTableFits(st->audioTable, st->soundCodec, st->channels)) {
        platform::Trace("QTDec::Open - the sound chunks do not match their format, the sound is left out\n");
        st->hasAudio = false;
    }
    m_wave.channels = uint16_t(st->channels);
    m_wave.samplesPerSec = st->audio.sampleRate;
    // Every format is decoded to 16-bit samples.
    m_wave.bitsPerSample = 16;
    m_wave.blockAlign = uint16_t(2 * st->channels);
    m_wave.avgBytesPerSec = m_wave.samplesPerSec * m_wave.blockAlign;
}

int32_t QTDec::Open(const char16_t* path, int32_t /*flag*/) {
    if (m_state) {
        platform::Trace("QTDec::Open - a movie is still open\n");
        Close();
    }
    if (!path || !m_file) return 1;
    const std::string utf8 = platform::WideToUtf8(path);
    if (utf8.empty()) return 1;
    MovTables tables;
    if (!CheckTables(path, utf8, &tables)) return 1;

    static std::once_flag logOnce;
    std::call_once(logOnce, [] { lqt_set_log_callback(LqtLog, nullptr); });
    lqtregistry::Prepare();
    Held lock(m_audioLock);
    State* st = OpenWithLibrary(path, utf8, tables);
    if (!st) return 1;
    m_state = st;
    m_path = path;
    // Several lines per movie on standard error; in the trace only when
    // asked for: listing a card would bury every other trace.
    const char* v = std::getenv("KE_TRACE_MOVIES");
    PrintDescription(utf8.c_str(), v && *v && std::strcmp(v, "0") != 0);

    std::memset(&m_wave, 0, sizeof m_wave);
    st->hasAudio = quicktime_audio_tracks(st->qt) > 0;
    if (st->audioTable.withoutMedia) {
        platform::Trace("QTDec::Open - the library passes over the sound track's media (an empty edit box), "
                        "the sound is left out\n");
        st->hasAudio = false;
    }
    st->hasVideo = quicktime_video_tracks(st->qt) > 0;
    // The description's own type: the library is shown another.
    const Type4 soundType(st->audioTable.descriptionType);
    ReadSoundTag(st, soundType.c);
    if (st->hasVideo) ReadVideoFormat(st);
    if (st->hasAudio) ReadSoundFormat(st, soundType.c);
    m_gopLength = 0;
    m_lastIdr = -1;
    m_sinceIdr = 0;
    return 0;
}

void QTDec::Close() {
    Held lock(m_audioLock);
    if (!m_state) return;  // the file object may be gone already (owner's member)
    if (m_state->qt) quicktime_close(m_state->qt);  // closes the file object
    delete m_state;
    m_state = nullptr;
    if (m_file && m_file->IsOpen()) m_file->Close();
    {
        std::lock_guard<std::mutex> g(m_headerLock);
        m_header.reset();
    }
    m_avcc.clear();
    m_avcc.shrink_to_fit();
    m_path.clear();
}

const MediaVideoFormat* QTDec::GetVideoFormat() { return m_state ? &m_state->video : nullptr; }
const MediaAudioFormat* QTDec::GetAudioFormat() { return m_state && m_state->hasAudio ? &m_state->audio : nullptr; }
const WaveFormat* QTDec::GetWaveFormat() { return m_state ? &m_wave : nullptr; }

void QTDec::FreeChunkData(MediaChunk* chunk) {
    if (!chunk) return;
    std::free(chunk->data);
    delete chunk;
}

void QTDec::SkipVideoFrames(uint32_t) { platform::Trace("QTDec::SkipVideoFrames - not supported\n"); }
void QTDec::SkipAudio() { platform::Trace("QTDec::SkipAudio - not supported\n"); }

// Reads the frame at the library's position into f. A frame larger than the
// record's buffer is passed over (the position moves behind it), like an
// empty one: false, nothing is written.
bool QTDec::ReadOneFrame(MediaVideoFrame* f, bool* keyOut) {
    quicktime_t* q = m_state->qt;
    const int64_t pos = m_state->videoPos;
    if (pos < 0 || uint64_t(pos) >= m_state->frameCount) return false;
    m_state->videoPos = pos + 1;
    // A frame the file does not hold (cut off, or a damaged offset) is passed
    // over like an empty one; the library never reads it.
    if (!m_state->FrameInside(pos)) return false;
    const long size = quicktime_frame_size(q, long(pos), 0);
    if (size <= 0 || uint64_t(size) > f->dataCapacity) {
        if (size > 0) platform::Trace("QTDec::ReadVideoFrame - frame %ld of %ld bytes does not fit\n", long(pos), size);
        return false;
    }
    if (quicktime_video_position(q, 0) != pos) quicktime_set_video_position(q, pos, 0);
    const long got = quicktime_read_frame(q, f->data, 0);
    if (got <= 0 || got > size) return false;
    // The frame read anyway tells whether the data still lies where the
    // tables say: from a frame that is not framed as its format on, the
    // sound is left out.
    if (m_state->hasAudio && !MovPictureFramed(m_state->videoTable.descriptionType, m_state->avcLengthSize, f->data,
                                               size_t(got)))
        CutSound(int64_t(pos) * m_state->audio.sampleRate / Fps(), "a picture");
    f->dataLength = uint32_t(got);
    f->frameIndex = uint32_t(pos);
    f->pts = int64_t(pos) * kNs / Fps();
    f->config = m_avcc.empty() ? nullptr : m_avcc.data();
    f->configLength = uint32_t(m_avcc.size());
    bool key = true;
    if (m_state->video.codecId == MEDIA_VCODEC_H264) key = IsIdrAccessUnit(f->data, size_t(got), m_state->avcLengthSize);
    if (key) {
        f->flags |= MEDIA_FRAME_KEY;
        if (m_state->video.codecId == MEDIA_VCODEC_H264) {
            // The frames between the two IDR pictures (those a skip passed too).
            if (m_gopLength == 0 && m_lastIdr >= 0 && pos > m_lastIdr) m_gopLength = m_sinceIdr;
            m_lastIdr = pos;
            m_sinceIdr = 0;
        }
    } else {
        f->flags &= ~MEDIA_FRAME_KEY;
        ++m_sinceIdr;
    }
    *keyOut = key;
    return true;
}

MediaVideoFrame* QTDec::ReadVideoLocked(MediaVideoFrame* frame, MediaVideoFrame** place, uint32_t skip) {
    if (!m_state || !m_state->hasVideo) return nullptr;
    const int64_t p = m_state->videoPos;
    const uint32_t count = m_state->frameCount;
    if (p < 0 || uint64_t(p) >= count) return nullptr;
    bool made = false;
    if (!frame) {
        frame = TakeFrameRecord();
        if (!frame) return nullptr;
        made = true;
    }
    frame->codecId = m_state->video.codecId;
    frame->width = m_state->video.width;
    frame->height = m_state->video.height;
    frame->bytesPerLine = m_state->video.bytesPerLine;
    // A frame kept from another movie may have a smaller buffer than this one
    // needs; ReadOneFrame checks the size against its capacity.

    bool key = false;
    bool ok = false;
    const uint64_t target = uint64_t(p) + skip;
    if (m_state->video.codecId == MEDIA_VCODEC_H264) {
        const bool honour = skip > 0 && m_gopLength > 1 && m_lastIdr >= 0 &&
                            target > uint64_t(m_lastIdr) + m_gopLength && target < count;
        if (honour) {
            m_sinceIdr += skip;
            m_state->videoPos = int64_t(target);
            while (uint64_t(m_state->videoPos) < count) {
                if (ReadOneFrame(frame, &key) && key) {
                    ok = true;
                    break;
                }
            }
        } else {
            ok = ReadOneFrame(frame, &key);
        }
    } else {
        if (skip) m_state->videoPos = int64_t(target < count ? target : count - 1);
        ok = ReadOneFrame(frame, &key);
    }
    if (!ok) {
        if (made) ReleaseFrameRef(frame);
        return nullptr;
    }
    if (place) *place = frame;
    return frame;
}

MediaVideoFrame* QTDec::ReadVideoFrameInto(MediaVideoFrame* frame, uint32_t skip) {
    if (!frame) return nullptr;
    Held lock(m_audioLock);
    return ReadVideoLocked(frame, nullptr, skip);
}

MediaVideoFrame* QTDec::ReadVideoFrame(MediaVideoFrame** place, uint32_t skip) {
    Held lock(m_audioLock);
    return ReadVideoLocked(place ? *place : nullptr, place, skip);
}

MediaAudioPacket* QTDec::ReadAudioLocked(MediaAudioPacket* packet, MediaAudioPacket** place) {
    if (!m_state || !m_state->hasAudio) return nullptr;
    const int64_t old = m_state->audioPos;
    if (old < 0 || old >= m_state->audioLength) return nullptr;
    const uint32_t rate = m_state->audio.sampleRate;
    const int ch = m_state->channels;
    // One second of 16-bit samples: every format (8-bit ones too) is
    // decoded to 16 bits.
    const uint64_t bytes = uint64_t(rate) * uint32_t(ch) * 2u;
    if (bytes > 0x7FFFFFFF) return nullptr;
    if (place) {
        if (!EnsureAudioPacket(place, m_state->audio, uint32_t(bytes))) return nullptr;
        packet = *place;
    } else {
        if (!packet || packet->capacity < bytes) return nullptr;
        packet->formatId = m_state->audio.formatId;
        packet->sampleRate = rate;
        packet->length = uint32_t(bytes);
        packet->userData = nullptr;
        packet->userDataLength = 0;
    }
    int16_t* out = reinterpret_cast<int16_t*>(packet->data);
    std::memset(out, 0, size_t(bytes));  // a short last second ends in silence
    std::vector<int16_t*> chans(static_cast<size_t>(ch));
    if (ch == 1) {
        chans[0] = out;
    } else {
        m_channelBuf.assign(size_t(rate) * size_t(ch), 0);
        for (int c = 0; c < ch; ++c) chans[size_t(c)] = m_channelBuf.data() + size_t(c) * rate;
    }
    // The second in runs of chunks: those the file holds are decoded, those
    // it does not (cut off, or a damaged offset) stay silent.
    int64_t pos = old;
    const int64_t end = std::min<int64_t>(old + int64_t(rate), m_state->audioLength);
    std::vector<int16_t*> at(chans.size());
    while (pos < end) {
        bool inside = false;
        int64_t n = AudioRun(pos, end, &inside);
        if (n <= 0) break;
        if (inside && pos >= m_state->soundCut) {
            pos = end;  // silence to the end
            break;
        }
        if (inside) {
            for (size_t c = 0; c < chans.size(); ++c) at[c] = chans[c] + (pos - old);
            FileIOBoxSource src(m_file);
            n = TrustedFrames(src, pos, n);
            if (n <= 0) continue;
            int64_t got = m_state->lavc ? m_state->lavc->Decode(src, pos, n, at.data())
                                        : DecodeMovSound(src, m_state->audioTable, m_state->soundCodec, ch, pos, n,
                                                         at.data());
            if (got < n) {
                // The codec ran dry: whatever it left behind is silence.
                if (got < 0) got = 0;
                for (size_t c = 0; c < chans.size(); ++c)
                    std::memset(chans[c] + (pos + got - old), 0, size_t(n - got) * 2);
                pos += got;
                break;
            }
            pos += n;
        } else {
            platform::Trace("QTDec::ReadAudio - sound %ld..%ld lies outside the file, silence\n", long(pos),
                            long(pos + n));
            pos += n;
        }
    }
    m_state->audioPos = pos;
    if (ch > 1) {
        for (uint32_t s = 0; s < rate; ++s)
            for (int c = 0; c < ch; ++c) out[size_t(s) * size_t(ch) + size_t(c)] = chans[size_t(c)][s];
    }
    const int64_t decoded = pos - old;
    if (decoded <= 0) return nullptr;
    packet->pts = old * kNs / rate;
    return packet;
}

void QTDec::CutSound(int64_t at, const char* what) {
    if (at < 0) at = 0;
    if (at >= m_state->soundCut) return;
    if (m_state->soundCut == INT64_MAX)
        platform::Trace("QTDec::ReadAudio - %s is not where the tables say, the sound is left out from %ld on\n", what,
                        long(at));
    m_state->soundCut = at;
}

bool QTDec::SoundChunkTrusted(const BoxSource& src, size_t index) {
    State& st = *m_state;
    if (st.chunkTrusted.size() != st.audioTable.chunks.size()) st.chunkTrusted.assign(st.audioTable.chunks.size(), 0);
    if (st.chunkTrusted[index]) return st.chunkTrusted[index] > 0;
    if (st.picturesByOffset.empty() && !st.videoTable.pictures.empty()) {
        st.picturesByOffset = st.videoTable.pictures;
        std::sort(st.picturesByOffset.begin(), st.picturesByOffset.end(),
                  [](const auto& a, const auto& b) { return a.offset < b.offset; });
    }
    // The picture that follows the chunk in the file: shifted with it when
    // the data moved in front of the chunk.
    const MovChunk& c = st.audioTable.chunks[index];
    const uint64_t end = c.offset + c.bytes;
    auto next = std::lower_bound(st.picturesByOffset.begin(), st.picturesByOffset.end(), end,
                                 [](const MovTrackTable::Probe& p, uint64_t v) { return p.offset < v; });
    bool ok = true;
    if (next != st.picturesByOffset.end()) {
        uint8_t head[16];
        const size_t n = size_t(std::min<uint64_t>(sizeof head, next->bytes));
        ok = src.ReadAt(next->offset, head, n) &&
             MovPictureStartFramed(st.videoTable.descriptionType, st.avcLengthSize, head, n, next->bytes);
    }
    st.chunkTrusted[index] = ok ? 1 : -1;
    return ok;
}

int64_t QTDec::TrustedFrames(const BoxSource& src, int64_t pos, int64_t n) {
    const MovTrackTable& t = m_state->audioTable;
    for (int64_t at = pos; at < pos + n && at < m_state->soundCut;) {
        const MovChunk* c = t.ChunkAtTime(uint64_t(at));
        if (!c) break;
        if (!SoundChunkTrusted(src, size_t(c - t.chunks.data()))) CutSound(int64_t(c->firstTime), "the media data");
        at = int64_t(c->firstTime + c->duration);
    }
    return std::min(n, m_state->soundCut - pos);
}

int64_t QTDec::AudioRun(int64_t pos, int64_t end, bool* inside) const {
    const MovTrackTable& t = m_state->audioTable;
    const MovChunk* c = t.ChunkAtTime(uint64_t(pos));
    if (!c) {
        *inside = false;
        return end - pos;
    }
    *inside = c->inside;
    const MovChunk* last = t.chunks.data() + t.chunks.size();
    int64_t runEnd = int64_t(c->firstTime + c->duration);
    for (++c; c < last && runEnd < end && c->inside == *inside && int64_t(c->firstTime) == runEnd; ++c)
        runEnd = int64_t(c->firstTime + c->duration);
    return std::min(runEnd, end) - pos;
}

MediaAudioPacket* QTDec::ReadAudioInto(MediaAudioPacket* packet) {
    Held lock(m_audioLock);
    return ReadAudioLocked(packet, nullptr);
}

MediaAudioPacket* QTDec::ReadAudio(MediaAudioPacket** place) {
    if (!place) return nullptr;
    Held lock(m_audioLock);
    return ReadAudioLocked(nullptr, place);
}

int64_t QTDec::GetFrameDuration() { return kNs / Fps(); }
uint32_t QTDec::GetFrameRate() { return m_state ? m_state->fps : 0; }
uint32_t QTDec::GetFrameCount() { return m_state ? m_state->frameCount : 0; }

int32_t QTDec::SeekVideo(uint32_t f) {
    Held lock(m_audioLock);
    if (!m_state) return -1;
    quicktime_t* q = m_state->qt;
    m_lastIdr = -1;
    m_sinceIdr = 0;
    const uint32_t fps = Fps();
    int64_t n = f;
    if (m_state->hasVideo) {
        if (m_state->frameCount == 0) return -1;
        if (n >= int64_t(m_state->frameCount)) n = m_state->frameCount - 1;
        if (m_state->video.codecId == MEDIA_VCODEC_H264) {
            int found = 0;
            bool stopped = false;
            for (; n >= 0; --n) {
                if (!m_state->FrameInside(n)) continue;
                const long size = quicktime_frame_size(q, long(n), 0);
                if (size <= 0 || uint64_t(size) > MEDIA_MAX_FRAME_BYTES) continue;
                m_scratch.resize(size_t(size));
                quicktime_set_video_position(q, n, 0);
                const long got = quicktime_read_frame(q, m_scratch.data(), 0);
                if (got <= 0) continue;
                // The first 512 bytes tell the picture type.
                const size_t look = size_t(got) < 512 ? size_t(got) : 512;
                if (!IsIdrAccessUnit(m_scratch.data(), look, m_state->avcLengthSize)) continue;
                m_lastIdr = n;
                ++found;
                if (n % fps == 0 || found == 2) {
                    stopped = true;
                    break;
                }
            }
            if (!stopped) n = 0;
        } else {
            n -= n % fps;
        }
        m_state->videoPos = n;
    }
    if (m_state->hasAudio) {
        int64_t pos = (n / fps) * int64_t(m_state->audio.sampleRate);
        if (pos > m_state->audioLength) pos = m_state->audioLength;
        m_state->audioPos = pos;
    }
    return int32_t(n);
}

int64_t QTDec::GetCurrentTime() { return int64_t(GetCurrentFrame()) * GetFrameDuration(); }

uint32_t QTDec::GetCurrentFrame() {
    Held lock(m_audioLock);
    if (!m_state || !m_state->hasVideo) return 0;
    return uint32_t(m_state->videoPos);
}
