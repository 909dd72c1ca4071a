// The flat interface's first-frame picture: a recording's first video frame
// decoded off screen, for the thumbnail page. It uses a reader and a decoder
// of its own, so it runs on any thread beside playback and never touches a
// window.
#include <algorithm>
#include <cstring>
#include <memory>

extern "C" {
#include <libswscale/swscale.h>
}

#include "sdk/AVICtx/avi/KEAVICodec.h"
#include "sdk/AVICtx/codec/FFCodec.h"
#include "sdk/AVICtx/mov/KETCodec.h"
#include "sdk/KESDK.h"
#include "platform/trace.h"

namespace {

constexpr int32_t kMaxPictureSide = 4096;
// A camera recording's first frame is a key frame; a few more are tried for
// files that begin with an empty or damaged one.
constexpr int kFramesTried = 8;

struct SwsFree {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};

// A full-range "J" format as its plain twin (swscale warns about the J ones).
AVPixelFormat PlainFormat(AVPixelFormat f, bool* full) {
    switch (f) {
    case AV_PIX_FMT_YUVJ420P: *full = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *full = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *full = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *full = true; return AV_PIX_FMT_YUV440P;
    default: return f;
    }
}

int32_t Scale(const AVFrame* pic, int32_t width, int32_t height, std::vector<uint32_t>* out) {
    if (pic->width <= 0 || pic->height <= 0 || pic->width > kMaxPictureSide || pic->height > kMaxPictureSide)
        return -4;
    bool full = pic->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat src = PlainFormat(static_cast<AVPixelFormat>(pic->format), &full);
    std::unique_ptr<SwsContext, SwsFree> sws(sws_getContext(pic->width, pic->height, src, width, height,
                                                            AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr));
    if (!sws) return -4;
    if (full) {
        int* inv = nullptr;
        int* table = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        if (sws_getColorspaceDetails(sws.get(), &inv, &srcRange, &table, &dstRange, &brightness, &contrast,
                                     &saturation) >= 0)
            sws_setColorspaceDetails(sws.get(), inv, 1, table, dstRange, brightness, contrast, saturation);
    }
    out->assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(out->data()), nullptr, nullptr, nullptr};
    int dstStride[4] = {width * 4, 0, 0, 0};
    if (sws_scale(sws.get(), pic->data, pic->linesize, 0, pic->height, dst, dstStride) != height) {
        out->clear();
        return -4;
    }
    for (uint32_t& p : *out) p |= 0xFF000000u;  // opaque, whatever the converter left in alpha
    return 0;
}

int32_t DecodeFirst(MediaDecoderInstance& dec, int32_t width, int32_t height, std::vector<uint32_t>* out) {
    const MediaVideoFormat* vf = dec.GetVideoFormat();
    if (!vf) return -3;
    const int32_t codecId = vf->codecId == MEDIA_VCODEC_H264 ? KE_CODEC_H264
                            : vf->codecId == MEDIA_VCODEC_MJPEG ? KE_CODEC_MJPEG : 0;
    if (codecId == 0) return -3;
    FFCodec codec;
    bool opened = false;
    int32_t rc = -3;
    for (int n = 0; n < kFramesTried; ++n) {
        MediaVideoFrame* place = nullptr;
        MediaVideoFrame* f = dec.ReadVideoFrame(&place, 0);
        if (!f) break;
        if (!opened) {
            AVCodecContext* ctx = codec.InitDecoder(codecId);
            if (!ctx) {
                dec.ReleaseVideoFrame(f);
                return -4;
            }
            if (f->config && f->configLength > 0 && f->configLength < (1u << 20)) {
                ctx->extradata = static_cast<uint8_t*>(av_mallocz(f->configLength + AV_INPUT_BUFFER_PADDING_SIZE));
                if (ctx->extradata) {
                    std::memcpy(ctx->extradata, f->config, f->configLength);
                    ctx->extradata_size = static_cast<int>(f->configLength);
                }
            }
            if (codec.OpenDecoder() < 0) {
                dec.ReleaseVideoFrame(f);
                return -4;
            }
            opened = true;
        }
        const uint32_t length = f->dataCapacity ? static_cast<uint32_t>(std::min<uint64_t>(f->dataLength, f->dataCapacity))
                                                : f->dataLength;
        AVPacket* pkt = codec.GetPacket();
        pkt->data = f->data;
        pkt->size = static_cast<int>(length);
        AVFrame* pic = length > 0 ? codec.DecodeVideo(pkt) : nullptr;
        pkt->data = nullptr;
        pkt->size = 0;
        rc = pic ? Scale(pic, width, height, out) : -4;
        dec.ReleaseVideoFrame(f);
        if (rc == 0) return 0;
    }
    return rc;
}

}  // namespace

int32_t KE_GetFirstFrame(const std::u16string& path, int32_t sourceType, int32_t width, int32_t height,
                         std::vector<uint32_t>* pixels) {
    if (!pixels) return -1;
    pixels->clear();
    if (path.empty() || width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) return -1;
    int32_t rc = -2;
    if (sourceType == KE_SOURCE_MOV) {
        auto dec = std::make_unique<KETCodec>();
        if (dec->Open(path.c_str(), 1) == 0) {
            rc = DecodeFirst(*dec, width, height, pixels);
            dec->Close();
        }
    } else if (sourceType == KE_SOURCE_DISK_AVI) {
        auto dec = std::make_unique<KEAVICodec>();
        if (dec->Open(path.c_str(), 1) == 0) {
            rc = DecodeFirst(*dec, width, height, pixels);
            dec->Close();
        }
    } else {
        rc = -1;
    }
    if (rc != 0) platform::Trace("KE_GetFirstFrame %d\n", rc);
    return rc;
}
