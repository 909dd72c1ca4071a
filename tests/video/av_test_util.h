// libavformat/libavcodec helpers of the video tests: packets of a file,
// ffmpeg's framemd5 checksums, the same checksum of a decoded picture, and
// an independent decode-and-scale of the same packets.
#pragma once

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
#include <libswscale/swscale.h>
}

#include "video/video_test_util.h"

namespace vtest {

struct Packet {
    std::vector<uint8_t> data;
};

// The video packets of a file and its codec set-up data (the MOV reader's
// view: length-prefixed H.264 with avcC).
inline bool ReadPackets(const std::string& path, std::vector<Packet>* out, std::vector<uint8_t>* extradata) {
    AVFormatContext* fc = nullptr;
    if (avformat_open_input(&fc, path.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(fc, nullptr) < 0) {
        avformat_close_input(&fc);
        return false;
    }
    int vs = av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vs < 0) {
        avformat_close_input(&fc);
        return false;
    }
    AVCodecParameters* par = fc->streams[vs]->codecpar;
    extradata->assign(par->extradata, par->extradata + par->extradata_size);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fc, pkt) >= 0) {
        if (pkt->stream_index == vs) out->push_back(Packet{std::vector<uint8_t>(pkt->data, pkt->data + pkt->size)});
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fc);
    return true;
}

// ffmpeg's own checksums of the decoded pictures, one per frame.
inline std::vector<std::string> FrameMd5(const std::string& path) {
    std::string out;
    std::vector<std::string> sums;
    if (RunAll({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-f", "framemd5", "-"}, &out) != 0) return sums;
    std::istringstream is(out);
    std::string line;
    while (std::getline(is, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t comma = line.rfind(',');
        if (comma == std::string::npos) continue;
        std::string h = line.substr(comma + 1);
        h.erase(0, h.find_first_not_of(' '));
        sums.push_back(h);
    }
    return sums;
}

// The same checksum of one decoded frame: its planes packed without
// padding, as the raw-video output that framemd5 hashes.
inline std::string PictureMd5(const AVFrame* f) {
    AVPixelFormat fmt = static_cast<AVPixelFormat>(f->format);
    int size = av_image_get_buffer_size(fmt, f->width, f->height, 1);
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    av_image_copy_to_buffer(buf.data(), size, f->data, f->linesize, fmt, f->width, f->height, 1);
    uint8_t md5[16];
    av_md5_sum(md5, buf.data(), size);
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", md5[i]);
    return hex;
}

// Decodes packets with libavcodec directly (one thread) and scales the
// last picture with libswscale: the reference the video output must equal.
class RefDecoder {
public:
    RefDecoder(AVCodecID id, const std::vector<uint8_t>& extra) {
        const AVCodec* c = avcodec_find_decoder(id);
        ctx = avcodec_alloc_context3(c);
        if (!extra.empty()) {
            ctx->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            std::memcpy(ctx->extradata, extra.data(), extra.size());
            ctx->extradata_size = static_cast<int>(extra.size());
        }
        ctx->thread_count = 1;
        avcodec_open2(ctx, c, nullptr);
        frame = av_frame_alloc();
        pkt = av_packet_alloc();
    }
    ~RefDecoder() {
        av_packet_free(&pkt);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    }
    bool Decode(const Packet& p) {
        av_packet_unref(pkt);
        if (av_new_packet(pkt, static_cast<int>(p.data.size())) < 0) return false;
        std::memcpy(pkt->data, p.data.data(), p.data.size());
        if (avcodec_send_packet(ctx, pkt) < 0) return false;
        return avcodec_receive_frame(ctx, frame) == 0;
    }
    // The last picture scaled with area averaging into w x h of fmt, with
    // the colour details given (brightness, contrast, saturation in 16.16),
    // tightly packed.
    std::vector<uint8_t> Scale(int w, int h, AVPixelFormat fmt, int b = 0, int c = 65536, int s = 65536) {
        SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), w, h, fmt,
                                         SWS_AREA, nullptr, nullptr, nullptr);
        int* inv;
        int* table;
        int sr, dr, ob, oc, os;
        if (sws_getColorspaceDetails(sws, &inv, &sr, &table, &dr, &ob, &oc, &os) >= 0)
            sws_setColorspaceDetails(sws, inv, sr, table, dr, b, c, s);
        int bpp = fmt == AV_PIX_FMT_RGB565LE ? 2 : 4;
        std::vector<uint8_t> out(static_cast<size_t>(w) * h * bpp);
        uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
        int stride[4] = {w * bpp, 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
        sws_freeContext(sws);
        return out;
    }
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* pkt = nullptr;
};

}  // namespace vtest
