// One FFmpeg video decoder and one video encoder with what each needs, so
// that the snapshot and the export job can decode H.264 and encode MJPEG in
// a few calls.
//
// Codec ids here are the library's own values (28 H.264, 8 MJPEG, the same
// as a frame record's ftype); they are mapped to FFmpeg's ids by name, never
// passed to FFmpeg as numbers.
#pragma once

#include <cstdarg>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

constexpr int32_t KE_CODEC_MJPEG = 8;
constexpr int32_t KE_CODEC_H264 = 28;

// AV_CODEC_ID_NONE for ids the library does not use.
AVCodecID KECodecToAVCodecID(int32_t codecId);

class FFCodec {
public:
    FFCodec();
    ~FFCodec();
    FFCodec(const FFCodec&) = delete;
    FFCodec& operator=(const FFCodec&) = delete;

    // Closes a decoder chosen earlier, chooses the decoder for the id and
    // returns its context for the caller to fill (size, set-up data), or
    // null when FFmpeg has no such decoder.
    AVCodecContext* InitDecoder(int32_t codecId);
    // 0, or -1 when no decoder is chosen or it cannot be opened. Decodes on
    // one thread, so that one packet gives its picture at once.
    int OpenDecoder();
    // The packet the caller fills with data and size (not owned by it).
    AVPacket* GetPacket() { return m_pkt; }
    // One packet into the output frame; the frame, or null when no picture
    // came out. The packet's data may lie in a buffer without padding.
    AVFrame* DecodeVideo(AVPacket* packet);
    // The picture from (left, top) to the source's bottom-right corner, as
    // pointers into the source (which must outlive it), in the decoder's
    // pixel format; null when refused.
    AVFrame* CropPicture(const AVFrame* source, int top, int left);

    AVCodecContext* InitEncoder(int32_t codecId);
    int OpenEncoder();
    // The encoder's input frame, allocated when the encoder is opened.
    AVFrame* GetEncoderFrame() { return m_encFrame; }
    // Bytes written to out, or a negative FFmpeg error (AVERROR(ENOSPC)
    // when the picture does not fit).
    int EncodeVideo(const AVFrame* picture, uint8_t* out, int outSize);

    AVCodecContext* DecoderContext() const { return m_decCtx; }
    AVCodecContext* EncoderContext() const { return m_encCtx; }
    bool DecoderOpen() const { return m_decOpen; }
    bool EncoderOpen() const { return m_encOpen; }

private:
    void CloseDecoder();
    void CloseEncoder();

    const AVCodec* m_decCodec = nullptr;
    AVCodecContext* m_decCtx = nullptr;
    AVFrame* m_decFrame = nullptr;
    AVFrame* m_crop = nullptr;
    AVPacket* m_pkt = nullptr;
    bool m_decOpen = false;

    const AVCodec* m_encCodec = nullptr;
    AVCodecContext* m_encCtx = nullptr;
    AVFrame* m_encFrame = nullptr;
    AVPacket* m_encPkt = nullptr;
    bool m_encOpen = false;
};

// FFmpeg's log in the library's trace ("FFMpeg - <level>: <message>").
// Nothing installs it; av_log_set_callback(FFCodecLogCallback) would.
void FFCodecLogCallback(void* avcl, int level, const char* fmt, va_list args);
const char* FFCodecLogLevelName(int level);
