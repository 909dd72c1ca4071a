/*
 * Wraps one FFmpeg decoder and one encoder that work independently of each other. Each side is
 * used in the order Init, then the caller's settings on the returned context, then Open, then
 * pictures; a new Init closes what was there. Decoded and cropped pictures are handed out as
 * frames the object owns and reuses, so a caller must finish with them before the next call. The
 * log functions at the end pass FFmpeg's messages to the trace.
 */
#include "sdk/AVICtx/codec/FFCodec.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "platform/trace.h"

AVCodecID KECodecToAVCodecID(int32_t codecId) {
    switch (codecId) {
    case KE_CODEC_H264: return AV_CODEC_ID_H264;
    case KE_CODEC_MJPEG: return AV_CODEC_ID_MJPEG;
    default: return AV_CODEC_ID_NONE;
    }
}

FFCodec::FFCodec() {
    m_crop = av_frame_alloc();
    m_pkt = av_packet_alloc();
    m_encPkt = av_packet_alloc();
}

FFCodec::~FFCodec() {
    CloseEncoder();
    CloseDecoder();
    av_frame_free(&m_crop);
    av_packet_free(&m_pkt);
    av_packet_free(&m_encPkt);
}

// Can be called with nothing open, as the FFmpeg free functions accept null pointers and reset
// them. A picture returned by DecodeVideo is gone afterwards.
void FFCodec::CloseDecoder() {
    avcodec_free_context(&m_decCtx);  // closes an open codec first
    av_frame_free(&m_decFrame);
    m_decCodec = nullptr;
    m_decOpen = false;
}

void FFCodec::CloseEncoder() {
    avcodec_free_context(&m_encCtx);
    av_frame_free(&m_encFrame);
    m_encCodec = nullptr;
    m_encOpen = false;
}

// Returns the context still unopened, so that stream parameters can be set on it before
// OpenDecoder. It stays owned by this object; null means an unknown codec or a failed allocation.
AVCodecContext* FFCodec::InitDecoder(int32_t codecId) {
    CloseDecoder();
    AVCodecID id = KECodecToAVCodecID(codecId);
    if (id == AV_CODEC_ID_NONE) return nullptr;
    m_decCodec = avcodec_find_decoder(id);
    if (!m_decCodec) return nullptr;
    m_decCtx = avcodec_alloc_context3(m_decCodec);
    if (!m_decCtx) {
        m_decCodec = nullptr;
        return nullptr;
    }
    return m_decCtx;
}

int FFCodec::OpenDecoder() {
    if (!m_decCodec || !m_decCtx) return -1;
    if (!m_decOpen) {
        // Must be set before opening. Frame threads would delay output by a picture per extra
        // thread, while DecodeVideo asks for the picture right after sending its packet.
        m_decCtx->thread_count = 1;
        if (avcodec_open2(m_decCtx, m_decCodec, nullptr) < 0) return -1;
        m_decOpen = true;
    }
    // If this allocation fails the codec stays open, and another call retries only the frame.
    if (!m_decFrame) m_decFrame = av_frame_alloc();
    return m_decFrame ? 0 : -1;
}

AVFrame* FFCodec::DecodeVideo(AVPacket* packet) {
    if (!m_decOpen || !m_decFrame || !packet) return nullptr;
    // FFmpeg takes an empty packet as the end of the stream and would then refuse further packets
    // until flushed.
    if (!packet->data || packet->size <= 0) return nullptr;
    // FFmpeg copies a packet without its own buffer into a padded one, so a
    // packet that points into the player's staging buffer is safe.
    if (avcodec_send_packet(m_decCtx, packet) < 0) return nullptr;
    // Receiving releases the previous picture first, so a returned frame lasts only until the next
    // call. A negative result also covers a decoder that needs more data.
    int r = avcodec_receive_frame(m_decCtx, m_decFrame);
    if (r < 0) return nullptr;
    // Keep only the newest picture if the decoder had more than one ready.
    while (avcodec_receive_frame(m_decCtx, m_crop) == 0) {
        // The target must be empty before a move, or its buffers would leak. m_crop serves as the
        // spare frame here, so decoding also ends the life of a cropped view.
        av_frame_unref(m_decFrame);
        av_frame_move_ref(m_decFrame, m_crop);
    }
    return m_decFrame;
}

// Makes a view without copying: m_crop points into the planes of src and keeps its line sizes, so
// it is valid only while src is. src must not be m_crop itself, which is cleared before src is
// read. With 4:2:0 planar data, top 8 and left 16 move luma by 8 lines and 16 bytes, chroma by 4
// lines and 8 bytes.
AVFrame* FFCodec::CropPicture(const AVFrame* src, int top, int left) {
    if (!src || !m_crop || top < 0 || left < 0 || top >= src->height || left >= src->width) return nullptr;
    AVPixelFormat fmt = m_decCtx ? m_decCtx->pix_fmt : static_cast<AVPixelFormat>(src->format);
    if (fmt == AV_PIX_FMT_NONE) fmt = static_cast<AVPixelFormat>(src->format);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
    // Hardware surfaces have no plane addresses to move, a palette is not a picture plane, and
    // bitstream pixels need not start on a byte.
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM))) return nullptr;
    // Chroma planes can only be cut on whole chroma samples.
    if ((left & ((1 << d->log2_chroma_w) - 1)) || (top & ((1 << d->log2_chroma_h) - 1))) return nullptr;
    av_frame_unref(m_crop);
    m_crop->format = fmt;
    m_crop->width = src->width - left;
    m_crop->height = src->height - top;
    int planes = av_pix_fmt_count_planes(fmt);
    if (planes <= 0 || planes > AV_NUM_DATA_POINTERS) return nullptr;
    for (int p = 0; p < planes; ++p) {
        if (!src->data[p]) return nullptr;
        // A fourth plane is alpha and has full resolution, so it is moved like luma.
        bool chroma = (p == 1 || p == 2) && (d->flags & AV_PIX_FMT_FLAG_PLANAR);
        int x = chroma ? (left >> d->log2_chroma_w) : left;
        int y = chroma ? (top >> d->log2_chroma_h) : top;
        // Bytes from one sample to the next within this plane. In NV12 the chroma plane
        // interleaves two components, so its step is 2.
        int step = d->comp[0].step;
        for (int c = 0; c < d->nb_components; ++c)
            if (d->comp[c].plane == p) step = d->comp[c].step;
        // Packed formats need the size of a whole pixel. In YUYV422 a chroma component repeats
        // every 4 bytes, but that spans two pixels; 16 bits / 8 gives the right 2.
        if (!(d->flags & AV_PIX_FMT_FLAG_PLANAR)) step = av_get_padded_bits_per_pixel(d) / 8;
        m_crop->data[p] = src->data[p] + static_cast<ptrdiff_t>(y) * src->linesize[p] + static_cast<ptrdiff_t>(x) * step;
        m_crop->linesize[p] = src->linesize[p];
    }
    return m_crop;
}

// As with InitDecoder, the context comes back unopened; picture size, pixel format and time base
// must be set before OpenEncoder.
AVCodecContext* FFCodec::InitEncoder(int32_t codecId) {
    CloseEncoder();
    AVCodecID id = KECodecToAVCodecID(codecId);
    if (id == AV_CODEC_ID_NONE) return nullptr;
    m_encCodec = avcodec_find_encoder(id);
    if (!m_encCodec) return nullptr;
    m_encCtx = avcodec_alloc_context3(m_encCodec);
    if (!m_encCtx) {
        m_encCodec = nullptr;
        return nullptr;
    }
    return m_encCtx;
}

int FFCodec::OpenEncoder() {
    if (!m_encCodec || !m_encCtx) return -1;
    if (!m_encOpen) {
        if (avcodec_open2(m_encCtx, m_encCodec, nullptr) < 0) return -1;
        m_encOpen = true;
    }
    if (!m_encFrame) m_encFrame = av_frame_alloc();
    return m_encFrame ? 0 : -1;
}

// Returns the packet's byte count or a negative FFmpeg error. AVERROR(EAGAIN) from the receive
// step means the encoder took the picture but has no packet ready yet.
int FFCodec::EncodeVideo(const AVFrame* picture, uint8_t* out, int outSize) {
    if (!m_encOpen || !picture || !out || outSize <= 0) return AVERROR(EINVAL);
    int r = avcodec_send_frame(m_encCtx, picture);
    if (r < 0) return r;
    r = avcodec_receive_packet(m_encCtx, m_encPkt);
    if (r < 0) return r;
    int n = m_encPkt->size;
    // The packet is discarded whole; nothing is written to out.
    if (n > outSize) {
        av_packet_unref(m_encPkt);
        return AVERROR(ENOSPC);
    }
    std::memcpy(out, m_encPkt->data, static_cast<size_t>(n));
    av_packet_unref(m_encPkt);
    return n;
}

// Matches exact levels only, so values between the named ones fall to the default.
const char* FFCodecLogLevelName(int level) {
    switch (level) {
    case AV_LOG_PANIC: return "AV_LOG_PANIC";
    case AV_LOG_FATAL: return "AV_LOG_FATAL";
    case AV_LOG_ERROR: return "AV_LOG_ERROR";
    case AV_LOG_WARNING: return "AV_LOG_WARNING";
    case AV_LOG_INFO: return "AV_LOG_INFO";
    case AV_LOG_VERBOSE: return "AV_LOG_VERBOSE";
    case AV_LOG_DEBUG: return "AV_LOG_DEBUG";
    default: return "AV_LOG_UNKNOWN";
    }
}

// FFmpeg leaves level filtering to the callback, and none is done here, so messages of every level
// reach the trace. The buffer is local because codecs may log from several threads.
void FFCodecLogCallback(void*, int level, const char* fmt, va_list args) {
    char msg[256];
    std::vsnprintf(msg, sizeof msg, fmt ? fmt : "", args);  // longer messages are cut
    platform::Trace("FFMpeg - %s: %s \n", FFCodecLogLevelName(level), msg);
}
