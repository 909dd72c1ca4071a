// The export job: groups of card recordings copied into camera AVI files
// "<prefix>-<n>.avi", up to 14 recordings per file. Pictures are copied as
// they are when they are Motion JPEG of the output's size; the old
// half-height formats are decoded, dated and encoded again at full height,
// a chosen half of the two-camera pictures is cut out, and H.264 pictures
// are encoded as Motion JPEG (the output is a Motion JPEG file). The sound
// goes out as 16-bit PCM at the recording's own sample rate, one second
// per chunk with its user data; GPS, G-sensor and image-quality records
// follow with their frame numbers continued across the joined recordings.
//
// Each file is written beside its final name and renamed only when it is
// complete: a failed write (full disk, read-only folder) leaves nothing
// under the final name. The card is only read.
#include "sdk/SourceCtx/ExportJob.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "sdk/AVICtx/avi/KEAVICodec.h"
#include "sdk/AVICtx/codec/AdpcmConvert.h"
#include "sdk/AVICtx/codec/FFCodec.h"
#include "sdk/KECtrl.h"
#include "sdk/KENotify.h"
#include "sdk/KESDK.h"
#include "sdk/SourceCtx/CSourceBoxCtx.h"
#include "sdk/SourceCtx/JobHost.h"
#include "sdk/TitleOverlay/TitleOverlay.h"
#include "platform/file_replace.h"
#include "platform/textconv.h"
#include "platform/trace.h"

using namespace keavi;

ExportPicture ExportPictureFor(uint32_t w, uint32_t h, int32_t half) {
    ExportPicture p;
    p.width = int32_t(w);
    p.height = int32_t(h);
    if ((w == 720 || w == 1440) && (h == 240 || h == 288)) {
        p.height = int32_t(h) * 2;
        p.doubled = true;
    } else if (w == 1280 && h == 480 && ((half & 3) == 1 || (half & 3) == 2)) {
        p.width = 640;
        p.cropLeft = (half & 3) == 1 ? 0 : 640;
    }
    return p;
}

namespace {

std::string U8(const std::u16string& s) { return platform::WideToUtf8(s); }

// Decodes a picture, burns the date in, cuts and scales it and encodes it
// as Motion JPEG (4:2:2) at the output size.
class PictureConverter {
public:
    ~PictureConverter() {
        sws_freeContext(m_sws);
        sws_freeContext(m_midSws);
        av_frame_free(&m_out);
        av_frame_free(&m_mid);
    }
    bool Setup(uint32_t codecId, const ExportPicture& pic, uint32_t fps) {
        m_pic = pic;
        AVCodecContext* d = m_codec.InitDecoder(codecId == MEDIA_VCODEC_H264 ? KE_CODEC_H264 : KE_CODEC_MJPEG);
        if (!d) {
            platform::Trace("CSourceBoxCtx: Init FFDecoder Failed \n");
            return false;
        }
        if (m_codec.OpenDecoder() != 0) {
            platform::Trace("CSourceBoxCtx: Open FFDecoder Failed \n");
            return false;
        }
        AVCodecContext* e = m_codec.InitEncoder(KE_CODEC_MJPEG);
        if (!e) {
            platform::Trace("CSourceBoxCtx: Init FFEncoder Failed \n");
            return false;
        }
        e->width = pic.width;
        e->height = pic.height;
        e->pix_fmt = AV_PIX_FMT_YUVJ422P;
        e->time_base = AVRational{1, int(fps ? fps : 30)};
        e->flags |= AV_CODEC_FLAG_QSCALE;
        e->global_quality = FF_QP2LAMBDA * 3;
        if (m_codec.OpenEncoder() != 0) {
            platform::Trace("CSourceBoxCtx: Open FFEncoder Failed \n");
            return false;
        }
        m_out = av_frame_alloc();
        if (!m_out) return false;
        m_out->format = AV_PIX_FMT_YUVJ422P;
        m_out->width = pic.width;
        m_out->height = pic.height;
        if (av_frame_get_buffer(m_out, 0) < 0) return false;
        m_buffer.resize(size_t(pic.width) * size_t(pic.height) * 3 + 65536);
        return true;
    }

    // The encoded picture, or false when it cannot be decoded or encoded.
    bool Convert(const uint8_t* data, uint32_t n, int64_t time, std::vector<uint8_t>* out) {
        AVPacket* pkt = m_codec.GetPacket();
        pkt->data = const_cast<uint8_t*>(data);
        pkt->size = int(n);
        AVFrame* src = m_codec.DecodeVideo(pkt);
        pkt->data = nullptr;
        pkt->size = 0;
        if (!src) {
            platform::Trace("FATSaveByGroup - ffcodec.DecodeVideo failed \n");
            return false;
        }
        if (m_pic.doubled) {
            // Other layouts (4:4:4 pictures) are brought to 4:2:2 first.
            if (!Drawable(src)) {
                if (!m_mid) {
                    m_mid = av_frame_alloc();
                    if (!m_mid) return false;
                    m_mid->format = AV_PIX_FMT_YUVJ422P;
                    m_mid->width = src->width;
                    m_mid->height = src->height;
                    if (av_frame_get_buffer(m_mid, 0) < 0) return false;
                }
                if (m_mid->width != src->width || m_mid->height != src->height) return false;
                m_midSws = sws_getCachedContext(m_midSws, src->width, src->height, AVPixelFormat(src->format),
                                                src->width, src->height, AV_PIX_FMT_YUVJ422P, SWS_BILINEAR, nullptr,
                                                nullptr, nullptr);
                if (!m_midSws || av_frame_make_writable(m_mid) < 0) return false;
                sws_scale(m_midSws, src->data, src->linesize, 0, src->height, m_mid->data, m_mid->linesize);
                src = m_mid;
            }
            BurnDate(src, time);
        }
        const AVFrame* from = src;
        int fromW = src->width;
        if (m_pic.cropLeft >= 0) {
            if (src->width < m_pic.cropLeft + m_pic.width) return false;
            from = m_codec.CropPicture(src, 0, m_pic.cropLeft);
            if (!from) return false;
            fromW = m_pic.width;
        }
        m_sws = sws_getCachedContext(m_sws, fromW, from->height, AVPixelFormat(from->format), m_pic.width,
                                     m_pic.height, AV_PIX_FMT_YUVJ422P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!m_sws || av_frame_make_writable(m_out) < 0) return false;
        sws_scale(m_sws, from->data, from->linesize, 0, from->height, m_out->data, m_out->linesize);
        m_out->pts = m_pts++;
        m_out->quality = FF_QP2LAMBDA * 3;
        const int got = m_codec.EncodeVideo(m_out, m_buffer.data(), int(m_buffer.size()));
        if (got <= 0) return false;
        out->assign(m_buffer.data(), m_buffer.data() + got);
        return true;
    }

private:
    // The frame's date and time, as the player shows it on these formats.
    // Planar 8-bit YUV with half-width chroma: the layout the text writer draws on.
    static bool Drawable(const AVFrame* pic) {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(pic->format));
        return d && (d->flags & AV_PIX_FMT_FLAG_PLANAR) && !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3 &&
               d->comp[0].depth == 8 && d->log2_chroma_w == 1 && d->log2_chroma_h <= 1;
    }

    static void BurnDate(AVFrame* pic, int64_t time) {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(pic->format));
        if (!Drawable(pic) || av_frame_make_writable(pic) < 0) return;
        const time_t t = time_t(time);
        struct tm lt {};
        if (!localtime_r(&t, &lt)) return;
        char buf[64];
        if (std::strftime(buf, sizeof buf, "%Y/%m/%d  %H:%M:%S", &lt) == 0) return;
        const std::u16string text(buf, buf + std::strlen(buf));
        const int32_t w = pic->width, h = pic->height;
        const int32_t xs[2] = {w == 1440 ? 1140 : w - 300, 420};
        OverlayBurnDate(text, xs, w == 1440 ? 2 : 1, h - 17, pic->data, pic->linesize, w, h, d->log2_chroma_h);
    }

    FFCodec m_codec;
    ExportPicture m_pic;
    SwsContext* m_sws = nullptr;
    SwsContext* m_midSws = nullptr;
    AVFrame* m_out = nullptr;
    AVFrame* m_mid = nullptr;
    int64_t m_pts = 0;
    std::vector<uint8_t> m_buffer;
};

// One output file, written beside its final name.
class ExportFile {
public:
    ~ExportFile() { Abandon(); }
    bool IsOpen() { return m_open; }
    bool Open(const std::string& finalPath, const ExportPicture& pic, uint32_t fps, uint32_t sampleRate,
              const AviProtection* protection) {
        m_pic = pic;
        m_fps = fps;
        m_rate = sampleRate;
        const MediaVideoFormat vf{MEDIA_VCODEC_MJPEG, uint32_t(pic.width), uint32_t(pic.height), 0};
        const AviVideoCodec codec{{'M', 'J', 'P', 'G'}, {'M', 'J', 'P', 'G'}, 3};
        const MediaAudioFormat af{MEDIA_AFMT_S16LE_MONO, sampleRate};
        // The writer fills the file beside the final name by its own name.
        if (!m_file.Open(finalPath)) return false;
        if (m_codec.Writer().Open(platform::Utf8ToWide(m_file.WritePath()).c_str(), 0, &vf, &codec, fps,
                                  sampleRate ? &af : nullptr, nullptr, protection) != 0) {
            m_file.Abandon();
            return false;
        }
        m_open = true;
        m_frames = 0;
        m_recordings = 0;
        m_gps.clear(), m_gsensor.clear(), m_iq.clear();
        m_header.clear();
        m_haveGHeader = m_haveIqHeader = false;
        return true;
    }
    bool Fits(const ExportPicture& pic, uint32_t fps, uint32_t rate) const {
        return pic.width == m_pic.width && pic.height == m_pic.height && fps == m_fps && rate == m_rate;
    }
    AVIEnc& Writer() { return m_codec.Writer(); }
    bool Failed() { return m_codec.Writer().WriteFailed(); }

    // Completes the file with its side data and gives it its final name.
    bool Complete() {
        if (!m_open) return true;
        m_open = false;
        AVIEnc& w = m_codec.Writer();
        bool ok = w.Finish() == 0;
        if (ok && !m_gps.empty()) ok = m_codec.WriteGPSData(m_gps.data(), uint32_t(m_gps.size())) == 0;
        if (ok && !m_gsensor.empty()) {
            GSensorHeader h = m_gHeader;
            h.SetLength(uint32_t(m_gsensor.size()));
            ok = m_codec.WriteGSensorData(m_gsensor.data(), uint32_t(m_gsensor.size()),
                                          m_haveGHeader ? reinterpret_cast<const uint8_t*>(&h) : nullptr) == 0;
        }
        if (ok && !m_iq.empty())
            ok = m_codec.WriteIQData(m_iq.data(), uint32_t(m_iq.size()), m_haveIqHeader ? m_iqHeader.bytes : nullptr) == 0;
        if (ok && m_header.size() == KE_FILE_HEADER_SIZE) {
            KEFileHeader h;
            std::memcpy(&h, m_header.data(), sizeof h);
            std::memcpy(h.version, "0500", 4);
            h.frameCount = m_frames;
            h.noFrames = m_frames == 0 ? 1 : 0;
            h.resolution = KEResolutionCode(uint32_t(m_pic.width), uint32_t(m_pic.height));
            h.protection = 0;
            ok = m_codec.WriteFileHeader(reinterpret_cast<const uint8_t*>(&h), sizeof h, h.ownerCode & 0xFFFF) == 0;
        }
        ok = w.Close() == 0 && ok;
        if (!ok) m_file.Abandon();
        return ok && m_file.Commit();
    }
    // Drops a file that cannot be completed.
    void Abandon() {
        if (!m_open) return;
        m_open = false;
        m_codec.Writer().Close();
        m_file.Abandon();
    }

    uint32_t m_frames = 0;
    int32_t m_recordings = 0;
    std::vector<uint8_t> m_gps, m_gsensor, m_iq, m_header;
    GSensorHeader m_gHeader{};
    IQHeader m_iqHeader{};
    bool m_haveGHeader = false, m_haveIqHeader = false;

private:
    KEAVICodec m_codec;
    platform::ReplacingFile m_file;
    ExportPicture m_pic;
    uint32_t m_fps = 0, m_rate = 0;
    bool m_open = false;
};

// Appends side data of one kind through the reader's own renumbering.
void Gather(KECodecInstance* side, uint32_t kind, uint32_t frameOffset, std::vector<uint8_t>* into) {
    uint8_t* buf = nullptr;
    if (!into->empty()) {
        buf = static_cast<uint8_t*>(std::malloc(into->size()));
        if (!buf) return;
        std::memcpy(buf, into->data(), into->size());
    }
    const uint32_t n = side->ReadSideData(&buf, uint32_t(into->size()), kind, frameOffset);
    if (buf && n >= into->size()) into->assign(buf, buf + n);
    std::free(buf);
}

// The source recording's formats, as the export takes them.
struct SourceFormat {
    const MediaVideoFormat* video = nullptr;
    const WaveFormat* wave = nullptr;
    uint32_t fps = 30;
    bool sound = false;  // sound the export can write as 16-bit PCM
    uint32_t rate = 0;   // its sample rate; 0 without sound
};

SourceFormat SourceFormatOf(AVIDec& avi) {
    SourceFormat f;
    f.video = avi.GetVideoFormat();
    f.wave = avi.GetWaveFormat();
    f.fps = avi.GetFrameRate() ? avi.GetFrameRate() : 30;
    const WaveFormat* wave = f.wave;
    f.sound = wave &&
              (wave->formatTag == WAVE_FORMAT_IMA_ADPCM_TAG ||
               (wave->formatTag == WAVE_FORMAT_PCM_TAG && wave->bitsPerSample == 16)) &&
              wave->channels == 1 && wave->samplesPerSec > 0 && wave->samplesPerSec <= 48000;
    f.rate = f.sound ? wave->samplesPerSec : 0;
    return f;
}

// Copies one recording's chunks into the output: pictures copied or
// converted, dropped pictures filled in, sound decoded to PCM.
class ChunkCopy {
public:
    ChunkCopy(const CSourceBoxCtx& job, AVIDec& avi, ExportFile& out, const SourceFormat& format,
              const ExportPicture& pic, PictureConverter* conv, int64_t start, std::vector<uint8_t>& pcm,
              std::vector<uint8_t>& picture)
        : m_job(job), m_avi(avi), m_out(out), m_w(out.Writer()), m_format(format), m_pic(pic), m_conv(conv),
          m_start(start), m_pcm(pcm), m_picture(picture) {}
    ~ChunkCopy() {
        if (m_chunk) m_avi.FreeChunkData(m_chunk);
    }

    // Walks the recording's index; ok false on a write error, stopped when
    // the running flag was cleared.
    void Run(bool& ok, bool& stopped) {
        const std::vector<AviIndexEntry>& index = m_avi.Index();
        if (index.empty()) platform::Trace("CSourceBoxCtx::FATSaveByGroup2 - Index Table Error \n");
        const bool audioFirst = SoundFirst(index);
        for (size_t e = 0; e < index.size() && ok; ++e) {
            if (!m_job.IsRunning()) {
                platform::Trace("FATSaveByGroup - !m_running 1\n");
                stopped = true;
                break;
            }
            const uint32_t tag = index[e].tag;
            const bool video = tag == k00dc || tag == k00db;
            if (!video && tag != k01wb) {
                platform::Trace("FATSaveByGroup -data error index %d \n", int(e));
                continue;
            }
            if (!video) {
                if (!FillDroppedPictures(audioFirst)) {
                    platform::Trace("FATSaveByGroup - AVI Write file Fail, Please check your disk !! \n");
                    ok = false;
                    break;
                }
                if (!m_format.sound) continue;
            }
            MediaChunk* got = m_avi.ReadChunkDataByIndex(m_chunk, uint32_t(e));
            if (got) m_chunk = got;
            if (!got || got->tag != tag) {
                platform::Trace("CSourceBoxCtx::FATSaveByGroup2 - ReadChunkDataByIndex == NULL \n");
                if (video && !Dummy()) {
                    platform::Trace("FATSaveByGroup - AVI Write file Fail, Please check your disk !! \n");
                    ok = false;
                }
                continue;
            }
            const int32_t r = video ? WritePicture(*got) : WriteSound(*got);
            if (r != 0 || m_out.Failed()) {
                platform::Trace("FATSaveByGroup - AVI Write file Fail, Please check your disk !! \n");
                ok = false;
            }
        }
    }

private:
    // Whether a second's sound stands before its pictures.
    static bool SoundFirst(const std::vector<AviIndexEntry>& index) {
        for (const AviIndexEntry& x : index)
            if (x.tag == k00dc || x.tag == k00db || x.tag == k01wb) return x.tag == k01wb;
        return false;
    }

    // A missing picture shows the last one again (nothing to repeat before
    // the first: that frame is lost); false on a write error.
    bool Dummy() {
        platform::Trace("CSourceBoxCtx::FATSaveByGroup2 - WriteDummyVideo at frame index %d\n", int(m_frameNo));
        ++m_frameNo;
        if (m_w.WriteDummyVideo() == 0) ++m_out.m_frames;
        return !m_w.WriteFailed();
    }

    // Each sound chunk is one second: pictures the camera dropped in the
    // seconds before it are filled in, so that picture and sound stay
    // together. False on a write error.
    bool FillDroppedPictures(bool audioFirst) {
        ++m_seconds;
        const uint32_t due = (m_seconds - (audioFirst ? 1 : 0)) * m_format.fps;
        bool ok = true;
        while (ok && m_frameNo < due) ok = Dummy();
        return ok;
    }

    int32_t WritePicture(const MediaChunk& got) {
        const uint8_t* data = got.data;
        uint32_t n = got.length;
        bool have = true;
        if (m_conv) {
            const int64_t t = m_start + int64_t(m_frameNo / m_format.fps);
            have = m_conv->Convert(data, n, t, &m_picture);
            data = m_picture.data();
            n = uint32_t(m_picture.size());
        }
        if (!have) return Dummy() ? 0 : -1;
        MediaVideoFrame f{};
        f.codecId = MEDIA_VCODEC_MJPEG;
        f.width = uint32_t(m_pic.width);
        f.height = uint32_t(m_pic.height);
        f.data = const_cast<uint8_t*>(data);
        f.dataLength = n;
        const int32_t r = m_w.WriteVideo(&f);
        if (r == 0) ++m_out.m_frames;
        ++m_frameNo;
        return r;
    }

    int32_t WriteSound(const MediaChunk& got) {
        const uint32_t rate = m_format.rate;
        const uint32_t want = rate * 2;
        const uint32_t userData = UserDataLength(got.data + got.length);
        const uint32_t ud = userData ? kUserDataHeadBytes + userData : 0;
        const uint8_t* data = got.data;
        uint32_t n = got.length;
        if (m_format.wave->formatTag == WAVE_FORMAT_IMA_ADPCM_TAG) {
            const uint32_t block = m_format.wave->blockAlign ? m_format.wave->blockAlign : 256;
            m_pcm.resize(AdpcmOutputSize(ADPCM_DECODE, got.length, block, 1, 0) + 16);
            n = uint32_t(AdpcmConvert(got.data, m_pcm.data(), ADPCM_DECODE, got.length, block, 1, 0, 0, rate,
                                      m_pcm.size()));
            data = m_pcm.data();
        }
        if (n != want)
            platform::Trace("CSourceBoxCtx::FATSaveByGroup2 -audio size != %d  at frame index %d \n", int(want),
                            int(m_frameNo));
        MediaAudioPacket p{};
        p.formatId = MEDIA_AFMT_S16LE_MONO;
        p.sampleRate = rate;
        p.data = const_cast<uint8_t*>(data);
        p.length = n;
        if (ud) {
            p.userData = got.data + got.length;
            p.userDataLength = ud;
        }
        return n > 0 ? m_w.WriteAudio(&p) : 0;
    }

    const CSourceBoxCtx& m_job;
    AVIDec& m_avi;
    ExportFile& m_out;
    AVIEnc& m_w;
    const SourceFormat& m_format;
    const ExportPicture& m_pic;
    PictureConverter* m_conv;
    const int64_t m_start;
    std::vector<uint8_t>& m_pcm;
    std::vector<uint8_t>& m_picture;
    MediaChunk* m_chunk = nullptr;
    uint32_t m_frameNo = 0, m_seconds = 0;
};

// The recording's start time; the first recording's header becomes the
// output's header.
int64_t TakeRecordingHeader(KECodecInstance& side, ExportFile& out) {
    int64_t start = 0;
    uint32_t headerLength = 0;
    if (uint8_t* h = side.ReadFileHeader(&headerLength)) {
        if (headerLength == KE_FILE_HEADER_SIZE) {
            KEFileHeader fh;
            std::memcpy(&fh, h, sizeof fh);
            start = PackedDateToTime64(fh.start);
            if (out.m_header.empty()) out.m_header.assign(h, h + headerLength);
        }
        side.FreeData(h);
    }
    return start;
}

// The recording's GPS, G-sensor and image-quality records, their frame
// numbers continued from base; the first headers of their kinds.
void GatherSideData(KECodecInstance& side, uint32_t base, ExportFile& out) {
    Gather(&side, KE_SIDE_GPS, base, &out.m_gps);
    Gather(&side, KE_SIDE_GSENSOR, base, &out.m_gsensor);
    Gather(&side, KE_SIDE_IQ, base, &out.m_iq);
    uint32_t len = 0;
    GSensorHeader gh{};
    if (uint8_t* g = side.ReadGSensorData(&len, &gh)) {
        side.FreeData(g);
        if (!out.m_haveGHeader) out.m_gHeader = gh, out.m_haveGHeader = true;
    }
    IQHeader ih{};
    if (uint8_t* q = side.ReadIQData(&len, &ih)) {
        side.FreeData(q);
        if (!out.m_haveIqHeader) out.m_iqHeader = ih, out.m_haveIqHeader = true;
    }
}

}  // namespace

// One run of the export job: its settings, and whether it failed or was
// stopped on the way.
class CSourceBoxCtx::ExportRun {
public:
    ExportRun(CSourceBoxCtx& job, JobPlayList& pl) : m_job(job), m_pl(pl) {}

    // The half selector and, when one is set, the export password.
    void TakeSettings() {
        m_half = m_job.m_owner ? m_job.m_owner->ExportHalf() : 0;
        std::string password;
        std::u16string hint;
        m_protect = KE_GetExportPassword(&password, &hint);
        if (m_protect) {
            m_protection.cipherType = 1;
            std::snprintf(m_protection.password, sizeof m_protection.password, "%s", password.c_str());
            for (size_t i = 0; i < hint.size() && i < 127; ++i) m_protection.hint[i] = hint[i];
        }
    }

    // True (with the trace) once the running flag is cleared.
    bool StopSeen(const char* trace) {
        if (m_job.IsRunning()) return false;
        platform::Trace("%s", trace);
        m_stopped = true;
        return true;
    }

    void ExportItem(const JobGroupItem& item) {
        const std::string prefix = U8(JobOutputPath(item));
        ExportFile out;
        int32_t fileNo = 0;
        for (int32_t k = 0; k < item.count && Going(); ++k) {
            if (StopSeen("FATSaveByGroup - !m_running 2\n")) break;
            ExportRecording(out, prefix, fileNo, item.firstIndex + k, k + 1 == item.count);
        }
        if (!Going()) out.Abandon();
        else if (out.IsOpen() && !out.Complete()) m_ok = false;
        if (!m_stopped) StopSeen("FATSaveByGroup - !m_running 5\n");
    }

    bool Going() const { return m_ok && !m_stopped; }
    bool Ok() const { return m_ok; }
    bool Stopped() const { return m_stopped; }

private:
    void ExportRecording(ExportFile& out, const std::string& prefix, int32_t& fileNo, int32_t idx, bool last) {
        MediaDecoderInstance* dec = nullptr;
        KECodecInstance* side = nullptr;
        AVIDec* avi = nullptr;
        if (m_pl.OpenEntryDecoder(idx, &dec, &side)) avi = dynamic_cast<AVIDec*>(dec);
        if (!avi || !side) {
            platform::Trace("CSourceBoxCtx:: media_codec %d == NULL\n", idx);
            PassOver();
            return;
        }
        const SourceFormat format = SourceFormatOf(*avi);
        const MediaVideoFormat* vf = format.video;
        if (!vf || vf->codecId == 0 || vf->width == 0 || vf->height == 0) {
            platform::Trace("CSourceBoxCtx::FATSaveByGroup2 - Index Table Error \n");
            PassOver();
            return;
        }
        const ExportPicture pic = ExportPictureFor(vf->width, vf->height, m_half);
        if (!OutputFor(out, prefix, fileNo, pic, format)) return Fail();
        const int64_t start = TakeRecordingHeader(*side, out);
        const bool copy = !pic.doubled && pic.cropLeft < 0 && vf->codecId == MEDIA_VCODEC_MJPEG;
        std::unique_ptr<PictureConverter> conv;
        if (!copy) {
            conv = std::make_unique<PictureConverter>();
            if (!conv->Setup(vf->codecId, pic, format.fps)) return Fail();
        }
        const uint32_t base = out.m_frames;
        ChunkCopy(m_job, *avi, out, format, pic, conv.get(), start, m_pcm, m_picture).Run(m_ok, m_stopped);
        if (Going()) GatherSideData(*side, base, out);
        m_pl.CloseEntryCodec();
        if (!Going()) return;
        m_job.Post(WM_KE_JOB_STEP);
        if (++out.m_recordings == kExportRecordingsPerFile || last) {
            if (!out.Complete()) {
                platform::Trace("FATSaveByGroup - AVI Write file Fail, Please check your disk !! \n");
                m_ok = false;
                return;
            }
            ++fileNo;
        }
    }

    // An entry that cannot be read is passed over with its step.
    void PassOver() {
        m_pl.CloseEntryCodec();
        m_job.Post(WM_KE_JOB_STEP);
    }
    void Fail() {
        m_ok = false;
        m_pl.CloseEntryCodec();
    }

    // The output file for the recording: the open one when the recording
    // fits it, else the next one. False when a file cannot be completed or
    // made.
    bool OutputFor(ExportFile& out, const std::string& prefix, int32_t& fileNo, const ExportPicture& pic,
                   const SourceFormat& format) {
        // Pictures of another size (or rate) cannot share a file.
        if (out.IsOpen() && !out.Fits(pic, format.fps, format.rate)) {
            if (!out.Complete()) return false;
            ++fileNo;
        }
        if (out.IsOpen()) return true;
        char name[16];
        std::snprintf(name, sizeof name, "-%d.avi", fileNo);
        if (!out.Open(prefix + name, pic, format.fps, format.rate, m_protect ? &m_protection : nullptr)) {
            platform::Trace("CSourceBoxCtx: AVIFileOpen %s Failed \n", (prefix + name).c_str());
            return false;
        }
        return true;
    }

    CSourceBoxCtx& m_job;
    JobPlayList& m_pl;
    int32_t m_half = 0;
    bool m_protect = false;
    AviProtection m_protection{};
    bool m_ok = true, m_stopped = false;
    std::vector<uint8_t> m_pcm, m_picture;
};

bool CSourceBoxCtx::FATSaveByGroup2(const JobGroupItem* items, int32_t count) {
    JobPlayList* pl = PlayList();
    if (!pl || !items) return false;
    Post(WM_KE_EXPORT_START);
    ExportRun run(*this, *pl);
    run.TakeSettings();
    for (int32_t i = 0; i < count && run.Going(); ++i) {
        if (run.StopSeen("FATSaveByGroup - !m_running 3\n")) break;
        JobGroupItem item;
        std::memcpy(&item, &items[i], sizeof item);
        run.ExportItem(item);
    }
    if (run.Stopped()) platform::Trace("CSourceBoxCtx::FATSaveByGroup2  Stop...\n");
    return run.Ok();
}
