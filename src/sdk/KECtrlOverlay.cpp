// The controller's per-frame texts (snapshot message, speed label) and the
// snapshot writer. Both run on the presenting thread inside the video
// output context's lock.
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "sdk/AVICtx/codec/FFCodec.h"
#include "sdk/AVICtx/codec/SaveJPEG.h"
#include "sdk/KECtrl.h"
#include "sdk/VideoCtx/FrameQueue.h"
#include "platform/ddraw.h"
#include "platform/textconv.h"
#include "platform/trace.h"

namespace {

// Process-wide: the last file written and the last automatic name's time
// and counter.
std::mutex g_nameMutex;
std::u16string g_lastName;
std::string g_lastAutoTime;
int32_t g_autoCounter = 0;

// The overlay state is touched by the presenting threads of both channels
// and cleared by the thread that opens or closes a file.
std::mutex g_overlayMutex;

constexpr uint32_t kGreen = 0x0000FF00;  // 0x00BBGGRR
constexpr uint32_t kBlack = 0x00000000;
constexpr int kMessageFrames = 61;
constexpr size_t kNameCut = 34;
// A picture larger than this is not a frame of any recording.
constexpr int32_t kMaxSide = 8192;
// Room for the JPEG's own headers on very small pictures.
constexpr size_t kMinJpegBuffer = 64 * 1024;
// Limit of the counter search for an automatic name that already exists.
constexpr int32_t kMaxCounter = 100000;
// Fixed JPEG quality of snapshots.
constexpr int kSnapshotQuality = FF_QP2LAMBDA * 2;

std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Nine passes: black at the eight neighbours, then the colour on top. On a
// picture that the blit turns by 180 degrees the text is drawn turned too,
// so that it reads the right way round on the screen.
void DrawOutlinedText(platform::SurfaceDC* dc, int x, int y, const std::u16string& text, uint32_t colour, int a,
                      bool rotate180, int outW, int outH) {
    if (rotate180)
        dc->SetWorldTransform(-1.0, 0.0, 0.0, -1.0, static_cast<double>(outW), static_cast<double>(outH));
    else
        dc->ResetWorldTransform();
    static const int kNeighbours[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    dc->SetTextColor(kBlack);
    for (const auto& n : kNeighbours) dc->TextOut(x + n[0] * a, y + n[1] * a, text);
    dc->SetTextColor(colour);
    dc->TextOut(x, y, text);
}

// "%Y%m%d-%H-%M-%S" of a frame time in local time.
std::string FrameTimeText(int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm lt;
    if (!localtime_r(&t, &lt)) std::memset(&lt, 0, sizeof lt);
    char buf[64];
    if (std::strftime(buf, sizeof buf, "%Y%m%d-%H-%M-%S", &lt) == 0) return "00000000-00-00-00";
    return buf;
}

bool PathExists(const std::u16string& name) {
    struct stat st;
    // A dangling link counts: writing through it is what must not happen.
    return ::lstat(platform::WideToUtf8(name).c_str(), &st) == 0;
}

std::u16string CounterName(const std::u16string& prefix, const std::string& time, int32_t counter) {
    return prefix + Ascii(time) + u"-" + Ascii(std::to_string(counter)) + u".jpg";
}

// A full-range "J" format as its plain twin; *full becomes 1 for those.
AVPixelFormat PlainTwin(AVPixelFormat f, int* full) {
    switch (f) {
    case AV_PIX_FMT_YUVJ420P: *full = 1; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *full = 1; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *full = 1; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *full = 1; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: *full = 1; return AV_PIX_FMT_YUV411P;
    default: return f;
    }
}

struct SwsDeleter {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};

// The decoder the snapshot codec is set up with; only H.264 set-up data
// means anything to it.
bool OpenSnapshotDecoder(FFCodec& codec, const _frame_t& frame) {
    AVCodecContext* dec = codec.InitDecoder(KE_CODEC_H264);
    if (!dec) {
        platform::Trace("KECtrl::OnSnapShoting Init FFDecoder Failed \n");
        return false;
    }
    if (frame.ftype == FT_H264 && frame.extradata && frame.extradata_size > 0 && frame.extradata_size < (1 << 20)) {
        dec->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(frame.extradata_size) +
                                                          AV_INPUT_BUFFER_PADDING_SIZE));
        if (dec->extradata) {
            std::memcpy(dec->extradata, frame.extradata, static_cast<size_t>(frame.extradata_size));
            dec->extradata_size = frame.extradata_size;
        }
    }
    if (codec.OpenDecoder() < 0) {
        platform::Trace("KECtrl::OnSnapShoting Open FFDecoder Failed \n");
        return false;
    }
    return true;
}

// The picture must hold what it is said to hold.
bool SnapshotPictureUsable(const AVFrame* picture, int32_t width, int32_t height) {
    if (!picture || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || picture->width < width ||
        picture->height < height || !picture->data[0] ||
        !av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format))) {
        platform::Trace("KECtrl::OnSnapShoting - no picture to save \n");
        return false;
    }
    return true;
}

// Fixed high quality 4:2:2 JPEG, with the standard Huffman tables that the
// GPS writer puts in front of the encoder's data.
bool OpenSnapshotEncoder(FFCodec& codec, int32_t width, int32_t height) {
    AVCodecContext* enc = codec.InitEncoder(KE_CODEC_MJPEG);
    if (!enc) {
        platform::Trace("KECtrl::OnSnapShoting Init FFEncoder Failed \n");
        return false;
    }
    enc->width = width;
    enc->height = height;
    enc->pix_fmt = AV_PIX_FMT_YUVJ422P;
    enc->color_range = AVCOL_RANGE_JPEG;
    enc->time_base = AVRational{33333, 1000000};
    enc->thread_count = 1;
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = kSnapshotQuality;
    av_opt_set(enc->priv_data, "huffman", "default", 0);
    if (codec.OpenEncoder() < 0) {
        platform::Trace("KECtrl::OnSnapShoting Open FFEncoder Failed \n");
        return false;
    }
    return true;
}

// Converts the picture to the encoder's format and encodes it into *out;
// the JPEG's length, 0 on failure.
int EncodeSnapshot(FFCodec& codec, const AVFrame* picture, int32_t width, int32_t height,
                   std::unique_ptr<uint8_t[]>* out) {
    AVFrame* in = codec.GetEncoderFrame();
    in->format = AV_PIX_FMT_YUVJ422P;
    in->width = width;
    in->height = height;
    in->color_range = AVCOL_RANGE_JPEG;
    in->pts = 0;
    in->quality = kSnapshotQuality;
    const size_t outSize = std::max(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, kMinJpegBuffer);
    out->reset(new (std::nothrow) uint8_t[outSize]);
    if (av_frame_get_buffer(in, 0) < 0 || !*out || outSize > static_cast<size_t>(INT_MAX)) {
        platform::Trace("CVideoCtx: buffer malloc failed!\n");
        return 0;
    }

    // From the picture's own format: camera MJPEG is often 4:2:2 already.
    // The full-range "J" formats are given to swscale as their plain twins
    // with the range set, which is the same conversion without its warning.
    int srcFull = picture->color_range == AVCOL_RANGE_JPEG;
    AVPixelFormat srcFmt = PlainTwin(static_cast<AVPixelFormat>(picture->format), &srcFull);
    int dstFull = 1;
    AVPixelFormat dstFmt = PlainTwin(AV_PIX_FMT_YUVJ422P, &dstFull);
    std::unique_ptr<SwsContext, SwsDeleter> sws(
        sws_getContext(width, height, srcFmt, width, height, dstFmt, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!sws) {
        platform::Trace("KECtrl::OnSnapShoting - sws_getContext failed \n");
        return 0;
    }
    {
        int* inv = nullptr;
        int* table = nullptr;
        int sr = 0, dr = 0, b = 0, c = 0, sat = 0;
        if (sws_getColorspaceDetails(sws.get(), &inv, &sr, &table, &dr, &b, &c, &sat) >= 0)
            sws_setColorspaceDetails(sws.get(), inv, srcFull, table, dstFull, b, c, sat);
    }
    sws_scale(sws.get(), picture->data, picture->linesize, 0, height, in->data, in->linesize);

    int n = codec.EncodeVideo(in, out->get(), static_cast<int>(outSize));
    if (n <= 0) {
        platform::Trace("KECtrl::OnSnapShoting - ffcodec.EncodeVideo failed \n");
        return 0;
    }
    return n;
}

// The snapshot's file name: the explicit one (".jpg" added when missing), or
// the prefix with the frame's time and, within one second, a counter.
std::u16string SnapshotFileName(bool autoName, const std::u16string& stored, const _frame_t& frame, bool abort) {
    if (!autoName) return stored.find(u".jpg", 1) != std::u16string::npos ? stored : stored + u".jpg";
    std::u16string name;
    const std::string t = FrameTimeText(frame.time);
    std::lock_guard<std::mutex> lk(g_nameMutex);
    int32_t counter = 0;
    if (t == g_lastAutoTime && !abort) {
        counter = g_autoCounter + 1;
        name = CounterName(stored, t, counter);
    } else {
        name = stored + Ascii(t) + u".jpg";
    }
    // An earlier snapshot of the same second (after a seek back, or of
    // another recording) is never replaced: the next free counter.
    while (PathExists(name) && counter < kMaxCounter) name = CounterName(stored, t, ++counter);
    g_lastAutoTime = t;
    g_autoCounter = counter;
    return name;
}

}  // namespace

void KECtrl::DrawPlainText(platform::SurfaceDC* dc, int x, int y, const std::u16string& text, uint32_t colour) {
    if (!dc) return;
    dc->SetTextColor(colour);
    dc->TextOut(x, y, text);
}

std::u16string KECtrl::LastSnapshotName() {
    std::lock_guard<std::mutex> lk(g_nameMutex);
    return g_lastName;
}

void KECtrl::ClearOverlayMessage() {
    std::lock_guard<std::mutex> lk(g_overlayMutex);
    m_overlayState.countdown = 0;
    m_overlayState.message = false;
    m_overlayState.fixKnown = false;
    m_overlayState.lastFrameNo = -1;
}

void KECtrl::DrawFrameOverlay(int channel, platform::SurfaceDC* dc, const _frame_t& frame, int32_t speedCode,
                              int32_t width, int32_t height, const AVFrame* picture) {
    const int ch = channel == 0 ? 0 : 1;
    if (dc) dc->SetBkMode(platform::GDI_TRANSPARENT);

    {
        // The recording's last fix, for frames between samples. A new file
        // or a jump back starts without one.
        std::lock_guard<std::mutex> lk(g_overlayMutex);
        OverlayState& s = m_overlayState;
        if (frame.frame_no == 0 || frame.frame_no < s.lastFrameNo) s.fixKnown = false;
        s.lastFrameNo = frame.frame_no;
        if (frame.gps_state == FRAME_GPS_FIX) {
            s.fixKnown = true;
            s.fixLatitude = frame.latitude;
            s.fixLongitude = frame.longitude;
            s.fixSpeed = frame.speed;
            s.fixCourse = frame.course;
        } else if (frame.gps_state == FRAME_GPS_NOFIX) {
            s.fixKnown = false;
        }
    }

    bool take = false;
    bool autoName = false;
    {
        // Cleared before the snapshot is taken, so that a request made while
        // it is written is kept for the next frame.
        std::lock_guard<std::mutex> lk(m_snapMutex);
        take = m_snapPending[ch].exchange(false, std::memory_order_acq_rel);
        autoName = m_snapAutoName;
    }
    if (take) {
        std::u16string name;
        int32_t ok = OnSnapShoting(ch, dc, frame, &name, width, height, picture);
        std::lock_guard<std::mutex> lk(g_overlayMutex);
        // An explicit name is the application's own choice: no message.
        if (ok && autoName) {
            m_overlayState.message = true;
            m_overlayState.countdown = 0;
        }
        m_overlayState.shown[ch] = true;
    }

    if (!dc) return;
    const bool rotate = Rotate180();
    const int outW = static_cast<int>(OutputWidth());
    const int outH = static_cast<int>(OutputHeight());

    bool message = false;
    {
        std::lock_guard<std::mutex> lk(g_overlayMutex);
        OverlayState& s = m_overlayState;
        message = s.message;
        if (message && ++s.countdown >= kMessageFrames) {
            s.shown[0] = s.shown[1] = false;
            s.message = false;
            s.countdown = 0;
        }
    }
    if (message) {
        std::u16string name = LastSnapshotName();
        if (name.size() > kNameCut) name = name.substr(0, kNameCut) + u"..";
        const bool large = width >= 1024;
        dc->SelectFont("Arial", large ? 28.0 : 19.6, 400);
        DrawOutlinedText(dc, 20, 20, name, kGreen, 1, rotate, outW, outH);
        DrawOutlinedText(dc, 20, large ? 60 : 48, u"file save ok", kGreen, 1, rotate, outW, outH);
    }

    if (speedCode >= 2 && speedCode <= 9 && !Abort()) {
        dc->SelectFont("Arial", 16.8, 700);
        const int x = FrameHalf() == 1 ? outW / 2 - 60 : outW - 60;
        const int y = SourceWidth() >= 640 && SourceHeight() >= 480 ? 16 : 4;
        DrawOutlinedText(dc, x, y, Ascii(SpeedLabel(speedCode)), kGreen, 1, rotate, outW, outH);
    }
    dc->ResetWorldTransform();
}

int32_t KECtrl::OnSnapShoting(int channel, platform::SurfaceDC* dc, const _frame_t& frame, std::u16string* fileName,
                              int32_t width, int32_t height, const AVFrame* picture) {
    (void)channel;
    (void)dc;
    bool autoName = false;
    std::u16string stored;
    {
        std::lock_guard<std::mutex> lk(m_snapMutex);
        autoName = m_snapAutoName;
        stored = m_snapName;
    }

    FFCodec codec;
    if (!OpenSnapshotDecoder(codec, frame) || !SnapshotPictureUsable(picture, width, height) ||
        !OpenSnapshotEncoder(codec, width, height))
        return 0;
    std::unique_ptr<uint8_t[]> out;
    int n = EncodeSnapshot(codec, picture, width, height, &out);
    if (n <= 0) return 0;

    std::u16string name = SnapshotFileName(autoName, stored, frame, Abort());
    if (name.empty()) return 0;

    _frame_t jpeg = frame;
    jpeg.data = out.get();
    jpeg.fsize = n;
    const bool withGps = SnapshotPosition(frame, &jpeg);
    // An explicit name was confirmed by the user when it existed; automatic
    // names are free by now, and an existing file is then refused.
    const bool replace = !autoName;
    bool written = withGps ? SaveJPEGWithGPS(jpeg, name, replace) == 0 : SaveJPEG2(out.get(), n, name, replace);
    if (!written) return 0;

    {
        std::lock_guard<std::mutex> lk(g_nameMutex);
        g_lastName = name;
    }
    if (fileName) *fileName = name;
    return 1;
}

bool KECtrl::SnapshotPosition(const _frame_t& frame, _frame_t* jpeg) {
    // Position and speed only from a fix of this recording; a frame without
    // one gets no GPS data rather than a made-up position.
    if (frame.gps_state == FRAME_GPS_FIX) return true;
    if (frame.gps_state != FRAME_GPS_UNMATCHED) return false;
    std::lock_guard<std::mutex> lk(g_overlayMutex);
    const OverlayState& s = m_overlayState;
    if (!s.fixKnown || frame.frame_no < s.lastFrameNo) return false;
    jpeg->latitude = s.fixLatitude;
    jpeg->longitude = s.fixLongitude;
    jpeg->speed = s.fixSpeed;
    jpeg->course = s.fixCourse;
    return true;
}
