// The video output of one channel: keeps the decoder of the current file,
// decodes each frame, burns the date into the old half-height formats,
// converts and scales with libswscale straight into an off-screen surface,
// lets the controller draw its texts (and take a pending snapshot) on that
// surface, and blits it into the channel's window. It also posts the
// per-frame play-time and GPS messages and keeps the last decoded picture,
// so that a redraw converts and shows it again without decoding anything.
//
// All work runs on the calling thread (the presenter, the thread that opens
// a file for its first frame, or the UI thread for redraws and for a stop's
// picture that waited for the pane's paint), serialised by the context's
// critical section; a redraw and a paint only try it.
#pragma once

#include <QImage>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "sdk/VideoCtx/DDraw7Ctx.h"
#include "sdk/VideoCtx/FrameQueue.h"
#include "platform/thread.h"

class CFpsCtrl;

// One display adapter found at start-up: its DirectDraw GUID (all zero for
// the primary display driver) and its monitor (record size, monitor and
// work rectangles, flags).
struct GUIDMI_T {
    uint8_t guid[16] = {};
    struct {
        uint32_t size = 0;
        platform::DDRect monitor, work;
        uint32_t flags = 0;
    } mi;
};
// The display adapters, filled once by the first controller; read by the
// video output when the controller's adapter index chooses one.
const std::vector<GUIDMI_T>& AdapterList();
// Fills the list when it is still empty, with a trace per adapter; the
// number of adapters.
size_t EnumerateVideoAdapters();

// What the video output reads from and tells its controller. The controller
// implements it; tests implement it with plain fields.
class CVideoCtxHost {
public:
    virtual ~CVideoCtxHost() = default;

    virtual int32_t GetOverlaySetting() const = 0;  // 0: off-screen surface path
    virtual int32_t GetAdapterIndex() const = 0;    // 0: the default display driver
    // The channel-0 video queue: a context given any other queue (or none)
    // draws for channel 1.
    virtual const CVBuffer2* GetChannel0VideoQueue() const = 0;
    virtual bool IsSnapshotPending(int channel) const = 0;
    virtual int32_t GetRedrawCountdown() const = 0;
    virtual void SetRedrawCountdown(int32_t n) = 0;
    virtual bool GetRenderFlag() const = 0;
    virtual uint8_t GetStretch() const = 0;
    virtual uint8_t GetRotate180() const = 0;
    virtual int32_t GetFrameHalf() const = 0;  // 0 whole, 1 left, 2 right
    virtual void GetColorAdjust(int32_t* brightness, int32_t* contrast, int32_t* saturation) const = 0;
    virtual int32_t GetSpeedCode() const = 0;
    virtual void SetSourceSize(uint32_t width, uint32_t height) = 0;
    virtual void SetOutputSize(uint32_t width, uint32_t height) = 0;
    // Texts and a pending snapshot, on the surface of the presented frame.
    virtual void DrawFrameOverlay(int channel, platform::SurfaceDC* dc, const _frame_t& frame, int32_t speedCode,
                                  int32_t width, int32_t height, const AVFrame* picture) = 0;
    // Posts (message, controller, lParam) to the notify window; payload is
    // owned by the message.
    virtual void PostNotify(uint32_t message, intptr_t lParam, std::shared_ptr<const void> payload = nullptr) = 0;
};

class CVideoCtx : public CMyThread, public CDDraw7Ctx, public CCritSecs {
public:
    explicit CVideoCtx(CVideoCtxHost* owner);
    ~CVideoCtx() override;

    bool Init(platform::Window* window);
    bool Start(platform::Window* window, CFpsCtrl* fps, CVBuffer2* queue);
    void Stop(uint32_t ms) override;
    uint32_t Run() override { return 0; }

    // 0 drawn, 1 not decoded or not converted.
    int PresentFrame(const _frame_t& frame);
    // The play time and GPS messages of a frame whose picture a later one
    // replaces before anything can show it; nothing is decoded or drawn.
    void PassFrame(const _frame_t& frame);
    // The last picture of a stop its caller waits for: its messages go now,
    // the picture (copied) is decoded and drawn when the pane is next
    // painted or redrawn, unless another frame or a close comes first (a
    // select right after a stop never decodes it). Without a pane it is
    // presented at once.
    void DeferFrame(const _frame_t& frame);
    bool HasDeferredFrame() const { return m_deferred; }
    // Shows the last picture again (converted and blitted anew, with its
    // messages posted again); returns at once when another thread holds
    // the context. With nothing to show, rect of image (when given) is
    // filled black.
    void RedrawLast(QImage* image = nullptr, const DDRect* rect = nullptr);
    void ForgetLastFrame();
    AVCodecContext* GetCodecContext() const { return m_pCodecCtx; }

    bool Init_FFM_Codec(int32_t codecId, const uint8_t* extradata, int32_t size);
    bool ProcMJPEGVop2(const _frame_t& frame, int32_t* outW, int32_t* outH);
    bool Init_FFM_Buf();

    // For tests and the benchmark.
    CDDS7Ctx* GetOffscreen() { return &m_offscreen; }
    int32_t OutputWidth() const { return m_outW; }
    int32_t OutputHeight() const { return m_outH; }
    const DDRect& GetWindowRect() const { return v_rcWindow; }
    uint8_t GetDisplayMode() const { return m_displayMode; }
    int32_t GetCodecId() const { return m_codecId; }
    uint64_t DecodeCount() const { return m_decodes; }
    uint64_t ConvertCount() const { return m_converts; }
    uint64_t PassCount() const { return m_passes; }
    uint64_t DecoderOpens() const { return m_decoderOpens; }
    uint64_t DecoderRestarts() const { return m_decoderRestarts; }
    uint64_t KeyFramesDecodedAlone() const { return m_aloneDecodes; }
    uint64_t ScalersMade() const { return m_scalersMade; }
    const AVFrame* LastPicture() const { return m_pLastPicture; }

private:
    int Channel() const;
    bool SetUpDirectDraw(platform::Window* window);
    bool OpenDecoder(int32_t codecId, const uint8_t* extradata, int32_t size, bool initTrace);
    void FreeConverter();
    void FreeDecoder();
    bool KeepsDecoder(const _frame_t& frame) const;
    void RestartDecoder();
    bool DecodeKeyFrameAlone();
    // Everything after decoding, shared by a new frame and a redraw.
    bool ConvertAndDraw(const _frame_t& frame, AVFrame* picture, int32_t* outW, int32_t* outH);
    int Present(const _frame_t& frame, bool decode, bool messages = true);
    void KeepLastFrame(const _frame_t& frame);
    // Decodes and draws a deferred frame; only tries the context.
    void ShowDeferred();
    void CancelDeferred();
    // What the surface's picture and texts were drawn with; a redraw with
    // the same only shows the surface again.
    struct Drawn {
        const AVFrame* picture = nullptr;
        int32_t frameNo = -1, clientW = 0, clientH = 0, speedCode = 0, half = 0;
        int32_t b = 0, c = 0, s = 0;
        uint8_t stretch = 0, rotate = 0;
        bool operator==(const Drawn&) const = default;
    };
    Drawn DrawnNow(const _frame_t& frame) const;
    bool SurfaceShows(const _frame_t& frame) const;
    void PostGps(const _frame_t& frame);
    // The play time and GPS messages that go with a frame.
    void PostFrameMessages(const _frame_t& frame);
    void BurnTitle(const _frame_t& frame, AVFrame* picture);
    bool GetClient(DDRect* client, bool* fullScreen) const;
    void ApplyColourDetails();
    // Frame threads at the fast speeds: a second decoder, started and
    // left at key frames; its pictures come a few packets late, each with
    // the frame it was sent with.
    bool FastSpeed() const;
    // A decoder of the open one's codec and set-up data on the threads
    // given (threadType 0: the library's choice); null when it cannot be made.
    AVCodecContext* OpenSecondDecoder(int threads, int threadType) const;
    bool OpenFastDecoder();
    void CloseFastDecoder();
    bool DecodeFast(const _frame_t& frame, bool key, _frame_t* shown);

    std::unique_ptr<platform::KitSemaphore> m_event;
    CVideoCtxHost* m_owner;
    CFpsCtrl* m_pFps = nullptr;
    CVBuffer2* m_pQueue = nullptr;
    int32_t m_srcW = 1280;
    int32_t m_srcH = 720;
    int32_t m_overlay = 0;
    CDDS7Ctx m_offscreen;
    int32_t m_outW = 0;  // converter output, at the surface origin
    int32_t m_outH = 0;
    uint8_t m_displayMode = 0;
    AVCodecContext* m_pCodecCtx = nullptr;
    AVFrame* m_pFrame = nullptr;      // decoder output
    AVFrame* m_pLastPicture = nullptr;  // the picture last presented (own reference)
    AVPacket* m_pPacket = nullptr;
    SwsContext* m_pSws = nullptr;
    // What the scaler converts: it is kept while these stay.
    struct SwsParams {
        int32_t srcW = 0, srcH = 0, srcFormat = -1, dstW = 0, dstH = 0, dstFormat = -1;
        bool operator==(const SwsParams&) const = default;
    };
    SwsParams m_sws;
    bool m_shapeKnown = false;     // a build since the surface was made
    bool m_haveConverter = false;
    _frame_t m_lastFrame;                 // without data; set-up data in m_lastSetup
    std::vector<uint8_t> m_lastSetup;
    int32_t m_codecId = FT_H264;
    uint8_t* m_extradata = nullptr;
    int32_t m_extradataSize = 0;
    platform::Window* m_window = nullptr;  // kept across DirectDraw set-ups
    DDRect v_rcWindow;
    DDRect m_buildClient;
    int32_t m_buildSrcW = 0;
    int32_t m_buildSrcH = 0;
    uint8_t m_lastStretch = 1;
    bool m_stretchChanged = false;
    // Colour details last given to the converter.
    bool m_detailsSet = false;
    int32_t m_detB = 0, m_detC = 0, m_detS = 0;
    uint64_t m_decodes = 0;
    uint64_t m_converts = 0;
    uint64_t m_passes = 0;
    // A deferred frame with its own copies of the bytes and set-up data.
    bool m_deferred = false;
    _frame_t m_deferredFrame;
    std::vector<uint8_t> m_deferredData, m_deferredSetup;
    uint64_t m_decoderOpens = 0, m_decoderRestarts = 0, m_aloneDecodes = 0, m_scalersMade = 0;
    bool m_surfaceCurrent = false;  // the surface holds m_drawn's picture and texts
    Drawn m_drawn;
    DDRect m_drawnRect;             // v_rcWindow as the blit after that drawing got it
    AVCodecContext* m_pFastCtx = nullptr;
    std::deque<_frame_t> m_fastPending;  // sent to the fast decoder, oldest first
    int32_t m_avcLengthSize = 0;         // NAL length bytes of the set-up data; 0 = not H.264 in MP4 form
    int32_t m_lastFrameNo = -1;
};

// True when an H.264 access unit in MP4 form (NAL units behind big-endian
// lengths of lengthSize bytes) holds an IDR slice.
bool H264AccessUnitIsIdr(const uint8_t* data, int32_t size, int32_t lengthSize);

// Decoder threads at the fast speeds (speed codes 2 to 5): the machine's
// cores, at most 4, at least 2.
int H264FastThreads();

// The converter's colour details from the controller's values, in the
// signed 32-bit arithmetic the controller's defaults rely on (65536 wraps
// to 0, which gives 1.0).
void VideoColourDetails(int32_t b, int32_t c, int32_t s, int* brightness, int* contrast, int* saturation);

// The picture's output size for a client area, as the converter is built:
// the rectangle fitted to the source's shape, then limited to the source
// size. rect is rewritten with the fitted rectangle.
void FitConverterRect(DDRect* rect, int32_t srcW, int32_t srcH);

// The width the converter is built for: outW, or the next even width when
// outW is odd and the surface (surfaceW wide) has room for it.
int32_t ConverterWidth(int32_t outW, int32_t surfaceW);
