#include "sdk/VideoCtx/VideoCtx.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "sdk/AVICtx/codec/FFCodec.h"
#include "sdk/KENotify.h"
#include "sdk/TitleOverlay/TitleOverlay.h"
#include "sdk/AVICtx/play/MediaPlayCtrlGps.h"
#include "platform/trace.h"

using namespace platform;

void VideoColourDetails(int32_t b, int32_t c, int32_t s, int* brightness, int* contrast, int* saturation) {
    // Signed 32-bit products that wrap, computed without undefined overflow.
    auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); };
    int32_t pb = wrap(static_cast<int64_t>(b) * 65536);
    int32_t pc = wrap(static_cast<int64_t>(c) * 65536);
    int32_t ps = wrap(static_cast<int64_t>(s) * 65536);
    *brightness = wrap(static_cast<int64_t>(pb) + 50) / 100;
    *contrast = wrap(static_cast<int64_t>(pc) + 6553650) / 100;
    *saturation = wrap(static_cast<int64_t>(ps) + 6553650) / 100;
}

void FitConverterRect(DDRect* r, int32_t srcW, int32_t srcH) {
    const int32_t W = r->Width(), H = r->Height();
    auto fit = [&](int32_t e, int32_t o) {
        if (e / 2 > 0) {
            r->left += e / 2;
            r->right -= e / 2;
        } else if ((H - o) / 2 > 0) {
            r->top += (H - o) / 2;
            r->bottom -= (H - o) / 2;
        }
    };
    if (srcW == 640 && srcH == 480) {
        int32_t m = (W - (H / 3) * 4) / 2;
        r->left += m;
        r->right -= m;
    } else if ((srcW == 1280 && srcH == 720) || (srcW == 1920 && srcH == 1080)) {
        fit(W - (H / 9) * 16, (W / 16) * 9);
    } else if (srcW == 720 && (srcH == 480 || srcH == 240)) {
        fit(W - (H / 2) * 3, (W / 3) * 2);
    } else if (srcW == 720 && (srcH == 576 || srcH == 288)) {
        fit(W - (H / 4) * 5, (W / 5) * 4);
    }
}

int32_t ConverterWidth(int32_t outW, int32_t surfaceW) {
    if (outW % 2 == 0 || outW + 1 > surfaceW) return outW;
    return outW + 1;
}

CVideoCtx::CVideoCtx(CVideoCtxHost* owner) : m_owner(owner) {
    m_pPacket = av_packet_alloc();
}

CVideoCtx::~CVideoCtx() {
    CancelDeferred();
    Stop(platform::kInfinite);
    m_offscreen.Release();
    Reset();
    FreeConverter();
    FreeDecoder();
    av_packet_free(&m_pPacket);
}

int CVideoCtx::Channel() const {
    const CVBuffer2* q0 = m_owner ? m_owner->GetChannel0VideoQueue() : nullptr;
    return (m_pQueue && m_pQueue == q0) ? 0 : 1;
}

void CVideoCtx::FreeConverter() {
    if (m_pSws) sws_freeContext(m_pSws);
    m_pSws = nullptr;
    m_haveConverter = false;
    m_detailsSet = false;
    m_sws = SwsParams{};
}

bool H264AccessUnitIsIdr(const uint8_t* data, int32_t size, int32_t lengthSize) {
    if (!data || size <= 0 || lengthSize < 1 || lengthSize > 4) return false;
    int64_t at = 0;
    while (at + lengthSize < size) {
        uint32_t n = 0;
        for (int32_t i = 0; i < lengthSize; ++i) n = n << 8 | data[at + i];
        at += lengthSize;
        if (n == 0 || n > static_cast<uint64_t>(size - at)) return false;
        if ((data[at] & 0x1F) == 5) return true;
        at += n;
    }
    return false;
}

int H264FastThreads() {
    // The processors this process may run on, not all the machine has, and
    // one thread more: the presenter converts and draws between its calls
    // into the decoder, and a frame thread waiting for it leaves a
    // processor idle.
    cpu_set_t set;
    CPU_ZERO(&set);
    const int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(n + 1, 2, 5);
}

bool CVideoCtx::FastSpeed() const {
    const int32_t code = m_owner ? m_owner->GetSpeedCode() : 1;
    return code >= 2 && code <= 5;
}

AVCodecContext* CVideoCtx::OpenSecondDecoder(int threads, int threadType) const {
    const AVCodec* codec = avcodec_find_decoder(KECodecToAVCodecID(m_codecId));
    if (!codec || !m_extradata || m_extradataSize <= 0) return nullptr;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) return nullptr;
    c->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(m_extradataSize) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (c->extradata) {
        std::memcpy(c->extradata, m_extradata, static_cast<size_t>(m_extradataSize));
        c->extradata_size = m_extradataSize;
        c->thread_count = threads;
        if (threadType) c->thread_type = threadType;
        if (avcodec_open2(c, codec, nullptr) == 0) return c;
    }
    avcodec_free_context(&c);
    return nullptr;
}

bool CVideoCtx::OpenFastDecoder() {
    CloseFastDecoder();
    m_pFastCtx = OpenSecondDecoder(H264FastThreads(), FF_THREAD_FRAME);
    return m_pFastCtx != nullptr;
}

void CVideoCtx::CloseFastDecoder() {
    avcodec_free_context(&m_pFastCtx);
    m_fastPending.clear();
}

bool CVideoCtx::DecodeFast(const _frame_t& frame, bool key, _frame_t* shown) {
    // A jump back or onto a picture that needs references (a seek, a new
    // start): what is still in the threads belongs to the old place. A jump
    // forward onto an IDR picture is the late presenter's dropped run: the
    // pictures in flight are the ones it chose to show and the IDR picture
    // needs nothing before it, so the threads go on without a restart.
    const bool jump = frame.frame_no != m_lastFrameNo + 1;
    if (jump && !(key && frame.frame_no > m_lastFrameNo)) {
        avcodec_flush_buffers(m_pFastCtx);
        m_fastPending.clear();
        if (!key) return false;
    }
    if (avcodec_send_packet(m_pFastCtx, m_pPacket) < 0) return false;
    _frame_t meta = frame;
    meta.data = nullptr;
    meta.fsize = 0;
    meta.extradata = nullptr;
    meta.extradata_size = 0;
    m_fastPending.push_back(meta);
    if (avcodec_receive_frame(m_pFastCtx, m_pFrame) != 0) return false;
    // Pictures come out in the order the packets went in (no B frames in
    // the camera's streams; a stream with them only pairs a picture with a
    // neighbour's texts).
    *shown = m_fastPending.front();
    m_fastPending.pop_front();
    while (m_fastPending.size() > 16) m_fastPending.pop_front();
    return true;
}

void CVideoCtx::FreeDecoder() {
    CloseFastDecoder();
    m_avcLengthSize = 0;
    avcodec_free_context(&m_pCodecCtx);
    av_frame_free(&m_pFrame);
    av_frame_free(&m_pLastPicture);
    av_free(m_extradata);
    m_extradata = nullptr;
    m_extradataSize = 0;
}

namespace {
std::mutex g_adapterListMutex;
std::vector<GUIDMI_T> adapter_list;
}  // namespace

const std::vector<GUIDMI_T>& AdapterList() {
    std::lock_guard<std::mutex> lk(g_adapterListMutex);
    return adapter_list;
}

size_t EnumerateVideoAdapters() {
    std::lock_guard<std::mutex> lk(g_adapterListMutex);
    if (!adapter_list.empty()) return adapter_list.size();
    for (const DisplayAdapter& a : EnumerateDisplayAdapters()) {
        GUIDMI_T g;
        std::memcpy(g.guid, a.guid, sizeof g.guid);
        g.mi.size = sizeof g.mi;
        g.mi.monitor = a.monitor;
        g.mi.work = a.work;
        g.mi.flags = a.flags;
        Trace("detect video adapter: <%s> - <%s>: %d %d %d %d\n", a.description.c_str(), a.name.c_str(),
              int(a.monitor.left), int(a.monitor.right), int(a.monitor.top), int(a.monitor.bottom));
        adapter_list.push_back(g);
    }
    return adapter_list.size();
}

bool CVideoCtx::SetUpDirectDraw(Window* window) {
    // There is no browser whose version could choose the emulation here:
    // the version counts as missing (99), and DirectDraw runs emulated.
    Trace("Detect IE Version failure\n");
    const int browserVersion = 99;
    m_surfaceCurrent = false;
    m_offscreen.Release();
    Reset();
    m_window = window;
    const bool emulation = browserVersion >= 9;
    const uint8_t* guid = nullptr;
    GUIDMI_T chosen;
    const int32_t index = m_owner ? m_owner->GetAdapterIndex() : 0;
    if (index > 0) {
        const std::vector<GUIDMI_T>& adapters = AdapterList();
        if (static_cast<size_t>(index) <= adapters.size()) {
            chosen = adapters[static_cast<size_t>(index) - 1];
            guid = chosen.guid;
        }
    }
    if (!Create(window, guid, emulation)) {
        Trace("CVideoCtx: can't create DirectDraw Object...\n");
        return false;
    }
    m_overlay = 0;
    if (!m_offscreen.Create(this, ScreenWidth(), ScreenHeight(), nullptr, DDSCAPS_OFFSCREENPLAIN)) return false;
    m_offscreen.Clear(0);
    m_haveConverter = false;  // the converter writes into the old surface's layout
    m_shapeKnown = false;
    return true;
}

bool CVideoCtx::OpenDecoder(int32_t codecId, const uint8_t* extradata, int32_t size, bool initTrace) {
    // Built again at the next picture; the scaler itself is kept for a
    // picture of the same format and sizes.
    m_haveConverter = false;
    FreeDecoder();
    m_codecId = codecId;
    ++m_decoderOpens;
    const AVCodec* codec = avcodec_find_decoder(KECodecToAVCodecID(codecId));
    if (!codec) {
        Trace(initTrace ? "CVideoCtx: avcodec_find_decoder() Failed...\n"
                        : "CVideoCtx::Init_FFM_Codec avcodec_find_decoder() Failed...\n");
        return false;
    }
    m_pCodecCtx = avcodec_alloc_context3(codec);
    if (!m_pCodecCtx) return false;
    if (extradata && size > 0) {
        m_extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!m_extradata) return false;
        std::memcpy(m_extradata, extradata, static_cast<size_t>(size));
        m_extradataSize = size;
        m_pCodecCtx->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!m_pCodecCtx->extradata) return false;
        std::memcpy(m_pCodecCtx->extradata, extradata, static_cast<size_t>(size));
        m_pCodecCtx->extradata_size = size;
        // avcC: version 1, the NAL length size in the low bits of byte 4.
        if (KECodecToAVCodecID(codecId) == AV_CODEC_ID_H264 && size >= 7 && extradata[0] == 1)
            m_avcLengthSize = (extradata[4] & 3) + 1;
    }
    // The first frame of a file must come out of its first packet.
    m_pCodecCtx->thread_count = 1;
    if (avcodec_open2(m_pCodecCtx, codec, nullptr) < 0) {
        Trace(initTrace ? "CVideoCtx:avcodec_open() Failed...\n" : "CVideoCtx::Init_FFM_Codec avcodec_open() Failed...\n");
        avcodec_free_context(&m_pCodecCtx);
        return false;
    }
    m_pFrame = av_frame_alloc();
    return m_pFrame != nullptr;
}

bool CVideoCtx::KeepsDecoder(const _frame_t& frame) const {
    return m_pCodecCtx && m_pFrame && frame.ftype == m_codecId && frame.extradata_size > 0 && frame.extradata &&
           frame.extradata_size == m_extradataSize &&
           std::memcmp(frame.extradata, m_extradata, static_cast<size_t>(m_extradataSize)) == 0;
}

// The same set-up data again (the first frame after a seek to the start, the
// next recording of the same camera): the open decoder is flushed instead of
// made anew, which decodes the first frame the same. A new decoder frees its
// pictures and allocates them again, and the freed ones stayed resident in
// the allocator's heaps, about a decoder's worth of pictures per thread that
// decoded. Everything else is as after a rebuild.
void CVideoCtx::RestartDecoder() {
    m_haveConverter = false;
    CloseFastDecoder();
    avcodec_flush_buffers(m_pCodecCtx);
    av_frame_unref(m_pFrame);
    av_frame_free(&m_pLastPicture);
    ++m_decoderRestarts;
}

bool CVideoCtx::Init(Window* window) {
    if (!HasDirectDraw() || !m_offscreen.Get() || m_overlay != (m_owner ? m_owner->GetOverlaySetting() : 0)) {
        if (!SetUpDirectDraw(window)) return false;
    }
    if (!m_event) m_event = Kit().NewSemaphore(false);
    if (!m_event) return false;
    if (!m_pCodecCtx && !OpenDecoder(FT_H264, nullptr, 0, true)) return false;
    m_haveConverter = false;
    return true;
}

bool CVideoCtx::Start(Window* window, CFpsCtrl* fps, CVBuffer2* queue) {
    m_pFps = fps;
    m_pQueue = queue;
    if (!Init(window)) return false;
    return CMyThread::Start();
}

void CVideoCtx::Stop(uint32_t ms) {
    m_running.store(0, std::memory_order_release);
    CMyThread::Stop(ms);
}

bool CVideoCtx::Init_FFM_Codec(int32_t codecId, const uint8_t* extradata, int32_t size) {
    return OpenDecoder(codecId, extradata, size, false);
}

void CVideoCtx::ForgetLastFrame() {
    CCritSecsGuard g(*this);
    m_deferred = false;
    m_surfaceCurrent = false;
    m_lastFrame.fsize = 0;
    m_lastSetup.clear();
    av_frame_free(&m_pLastPicture);
}

// The frame's bytes and set-up data belong to the reader, which may close
// before the next redraw: the set-up data is copied (once per recording,
// as it rarely changes), the picture bytes are not kept at all.
void CVideoCtx::KeepLastFrame(const _frame_t& frame) {
    const size_t n = frame.extradata && frame.extradata_size > 0 ? static_cast<size_t>(frame.extradata_size) : 0;
    if (n != m_lastSetup.size() || (n && std::memcmp(m_lastSetup.data(), frame.extradata, n) != 0))
        m_lastSetup.assign(frame.extradata, frame.extradata + n);
    m_lastFrame = frame;
    m_lastFrame.data = nullptr;
    m_lastFrame.extradata = m_lastSetup.empty() ? nullptr : m_lastSetup.data();
    m_lastFrame.extradata_size = static_cast<int32_t>(m_lastSetup.size());
}

bool CVideoCtx::GetClient(DDRect* client, bool* fullScreen) const {
    if (!GetClientRectScreen(client)) return false;
    *fullScreen = client->Width() + 4 == ScreenWidth() && client->Height() + 4 == ScreenHeight();
    return true;
}

void CVideoCtx::PostGps(const _frame_t& frame) {
    if (!m_owner) return;
    switch (frame.gps_state) {
    case 1:
    case 2: {
        auto e = std::make_shared<_GpsValEntry>();
        std::memset(e.get(), 0, sizeof(_GpsValEntry));
        e->frame = frame.frame_no;
        e->valid = frame.gps_state == 1 ? 1 : 0;
        if (frame.gps_state == 1) {
            e->latitude = frame.latitude;
            e->longitude = frame.longitude;
            e->speed = frame.speed;
            e->course = frame.course;
        }
        intptr_t addr = reinterpret_cast<intptr_t>(e.get());
        m_owner->PostNotify(WM_KE_GPS_SAMPLE, addr, std::shared_ptr<const void>(e));
        break;
    }
    case 3:
        Trace("ProcMJPEGVop2: GPSClear(%f,%f)\n", frame.latitude, frame.longitude);
        m_owner->PostNotify(WM_KE_GPS_LOST, 0);
        break;
    default:
        break;
    }
}

bool CVideoCtx::Init_FFM_Buf() {
    if (!m_pLastPicture) return false;
    const int32_t decW = m_pLastPicture->width, decH = m_pLastPicture->height;
    DDRect client;
    bool full = false;
    if (!GetClient(&client, &full)) return false;
    // In full screen the rectangle is the decoded picture (set before the
    // build); elsewhere the window's client area.
    if (!full) v_rcWindow = client;
    FitConverterRect(&v_rcWindow, decW, decH);
    int32_t outW = std::min(v_rcWindow.Width(), decW);
    int32_t outH = std::min(v_rcWindow.Height(), decH);
    const int32_t sW = ScreenWidth(), sH = ScreenHeight();
    if (full) {
        if (decW == 720 && (decH == 240 || decH == 288)) {
            outW = 720;
            outH = decH;
        }
        if (sW < decW || sH < decH) {
            if (m_owner && m_owner->GetStretch()) {
                outW = sW;
                outH = sH;
            } else if ((decW == 1280 && decH == 720) || (decW == 1920 && decH == 1080)) {
                v_rcWindow = DDRect{0, 0, sW - 4, (sW / 16) * 9 - 4};
                outW = v_rcWindow.Width();
                outH = v_rcWindow.Height();
            } else if (decW == 1280 && decH == 480) {
                v_rcWindow = DDRect{0, 0, sW - 4, static_cast<int32_t>(480 * 0.8) - 4};
                outW = v_rcWindow.Width();
                outH = v_rcWindow.Height();
            }
        }
    }
    // Never past the surface the converter writes into.
    platform::DDSurface* surf = m_offscreen.Get();
    if (surf) {
        outW = std::min(outW, surf->Width());
        outH = std::min(outH, surf->Height());
    }
    if (outW <= 0 || outH <= 0) {
        Trace("CVideoCtx: Cannot init context!\n");
        return false;
    }
    m_outW = outW;
    m_outH = outH;
    m_haveConverter = false;
    if (m_owner) m_owner->SetOutputSize(static_cast<uint32_t>(outW), static_cast<uint32_t>(outH));
    uint8_t* mem = nullptr;
    int32_t pitch = 0;
    // The picture is converted anew after the build: what the surface holds
    // need not be kept.
    int32_t bpp = m_offscreen.Lock(&mem, &pitch, true);
    AVPixelFormat target = AV_PIX_FMT_NONE;
    if (bpp == 16) target = AV_PIX_FMT_RGB565LE;
    if (bpp == 32) target = AV_PIX_FMT_BGRA;
    // libswscale's area filter is several times slower for an odd output
    // width; the converter gets the next even width where the surface has
    // room, and the blit never shows past outW.
    const int32_t convW = ConverterWidth(outW, surf ? surf->Width() : outW);
    const SwsParams want{decW, decH, m_pLastPicture->format, convW, outH, target};
    if (target == AV_PIX_FMT_NONE) {
        FreeConverter();
    } else if (!m_pSws || !(want == m_sws)) {
        // A scaler is made only for another format or size: a select of a
        // recording like the last keeps it, with its colour details.
        FreeConverter();
        m_pSws = sws_getContext(decW, decH, static_cast<AVPixelFormat>(m_pLastPicture->format), convW, outH, target,
                                SWS_AREA, nullptr, nullptr, nullptr);
        if (m_pSws) m_sws = want;
        if (m_pSws) ++m_scalersMade;
    }
    if (bpp >= 0) m_offscreen.Unlock();
    if (!m_pSws) {
        Trace("CVideoCtx: Cannot init context!\n");
        return false;
    }
    m_haveConverter = true;
    return true;
}

void CVideoCtx::ApplyColourDetails() {
    if (!m_pSws || !m_owner) return;
    int32_t b = 0, c = 65536, s = 65536;
    m_owner->GetColorAdjust(&b, &c, &s);
    if (m_detailsSet && b == m_detB && c == m_detC && s == m_detS) return;
    int* inv = nullptr;
    int* table = nullptr;
    int srcRange = 0, dstRange = 0, br = 0, co = 0, sa = 0;
    if (sws_getColorspaceDetails(m_pSws, &inv, &srcRange, &table, &dstRange, &br, &co, &sa) < 0) return;
    int nb, nc, ns;
    VideoColourDetails(b, c, s, &nb, &nc, &ns);
    // Applied before this conversion, so a redraw after a change shows it.
    sws_setColorspaceDetails(m_pSws, inv, srcRange, table, dstRange, nb, nc, ns);
    m_detailsSet = true;
    m_detB = b;
    m_detC = c;
    m_detS = s;
}

void CVideoCtx::BurnTitle(const _frame_t& frame, AVFrame* pic) {
    const int32_t w = pic->width, h = pic->height;
    const bool narrow = w == 720 && (h == 240 || h == 288);
    const bool wide = w == 1440 && (h == 240 || h == 288);
    if (!narrow && !wide) return;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pic->format));
    // Planar 8-bit YUV with half-width chroma only: the writer's layout.
    if (!d || !(d->flags & AV_PIX_FMT_FLAG_PLANAR) || (d->flags & AV_PIX_FMT_FLAG_RGB) || d->nb_components < 3 ||
        d->comp[0].depth != 8 || d->log2_chroma_w != 1 || d->log2_chroma_h > 1)
        return;
    // The picture may be shared with the decoder's references: draw on our
    // own copy.
    if (av_frame_make_writable(pic) < 0) return;
    time_t t = static_cast<time_t>(frame.time);
    struct tm lt {};
    if (!localtime_r(&t, &lt)) return;
    char buf[64];
    if (std::strftime(buf, sizeof buf, "%Y/%m/%d  %H:%M:%S", &lt) == 0) return;
    std::u16string text(buf, buf + std::strlen(buf));
    const int32_t xs[2] = {w - 300, w / 2 - 300};
    OverlayBurnDate(text, xs, wide ? 2 : 1, h - 17, pic->data, pic->linesize, w, h, d->log2_chroma_h);
}

bool CVideoCtx::ConvertAndDraw(const _frame_t& frame, AVFrame* pic, int32_t* outW, int32_t* outH) {
    m_surfaceCurrent = false;
    ++m_converts;
    const int32_t decW = pic->width, decH = pic->height;
    if (decW != m_srcW && decH != m_srcH) ClearWindow();
    DDRect client;
    bool full = false;
    if (!GetClient(&client, &full)) return false;
    v_rcWindow = client;
    const int32_t redraw = m_owner ? m_owner->GetRedrawCountdown() : 0;
    const bool reshaped = client.Width() != m_buildClient.Width() || client.Height() != m_buildClient.Height() ||
                          decW != m_buildSrcW || decH != m_buildSrcH || m_stretchChanged;
    const bool rebuild = !m_haveConverter || reshaped || redraw != 0;
    const int32_t sW = ScreenWidth();
    const bool stretch = m_owner && m_owner->GetStretch();
    if (rebuild) {
        Trace("if (!Init_FFM_Buf())\n");
        // The surface is cleared for a picture of another shape. One of the
        // same shape (a select of a like recording, a snapshot's redraw)
        // covers the last one whole, and nothing beyond the picture is ever
        // shown: the clear would only write the whole surface for nothing.
        if (reshaped || !m_shapeKnown) {
            CCritSecsGuard g(*this);
            m_offscreen.Clear(0);
        }
        m_shapeKnown = true;
        m_buildClient = client;
        m_buildSrcW = decW;
        m_buildSrcH = decH;
        if (full) v_rcWindow = DDRect{0, 0, decW, decH};
        if (!Init_FFM_Buf()) return false;
        m_stretchChanged = false;
    } else if (full) {
        if (stretch || decW <= sW) {
            v_rcWindow = DDRect{0, 0, decW, decH};
        } else {
            v_rcWindow.left = v_rcWindow.top = 0;
            v_rcWindow.right = sW - 4;
            v_rcWindow.bottom = (decW == 1280 && decH == 480) ? static_cast<int32_t>(decH * 0.8) - 4 : (sW / 16) * 9 - 4;
            Trace("v_rcWindow.right = %d v_rcWindow.left = %d\n", v_rcWindow.right, v_rcWindow.left);
            Trace("v_rcWindow.top = %d v_rcWindow.bottom = %d\n", v_rcWindow.top, v_rcWindow.bottom);
        }
    }
    m_srcW = decW;
    m_srcH = decH;
    if (m_owner) m_owner->SetSourceSize(static_cast<uint32_t>(decW), static_cast<uint32_t>(decH));
    if (!m_offscreen.Get() || (m_offscreen.IsLost() && (!GetDirectDraw() || GetDirectDraw()->RestoreAllSurfaces() != DD_OK))) {
        if (!SetUpDirectDraw(m_window)) return false;
        if (!Init_FFM_Buf()) return false;
    }

    uint8_t* mem = nullptr;
    int32_t pitch = 0;
    // The converter writes the whole picture that is shown.
    int32_t bpp = m_offscreen.Lock(&mem, &pitch, true);
    if (bpp == 12 || bpp == 16 || bpp == 32) {
        BurnTitle(frame, pic);
        if (m_pSws && mem) {
            ApplyColourDetails();
            uint8_t* dst[4] = {mem, nullptr, nullptr, nullptr};
            int dstStride[4] = {pitch, 0, 0, 0};
            sws_scale(m_pSws, pic->data, pic->linesize, 0, decH, dst, dstStride);
        }
    }
    if (bpp >= 0) m_offscreen.Unlock();

    if (platform::DDSurface* s = m_offscreen.Get()) {
        std::unique_ptr<SurfaceDC> dc = s->GetDC();
        if (dc && m_owner) {
            m_owner->DrawFrameOverlay(Channel(), dc.get(), frame, m_owner->GetSpeedCode(), decW, decH, pic);
        }
    }
    *outW = decW;
    *outH = decH;
    return true;
}

bool CVideoCtx::ProcMJPEGVop2(const _frame_t& frame, int32_t* outW, int32_t* outH) {
    bool decoded = false;
    _frame_t shown = frame;
    if (frame.data && frame.fsize > 0 && m_pCodecCtx && m_pFrame && m_pPacket) {
        m_pPacket->data = frame.data;
        m_pPacket->size = frame.fsize;
        // Threads only between key frames after a file's first frame, which
        // must come out of its own packet at once.
        const bool fast = m_avcLengthSize > 0 && frame.frame_no > 0 && FastSpeed();
        const bool key = (fast || m_pFastCtx) && H264AccessUnitIsIdr(frame.data, frame.fsize, m_avcLengthSize);
        if (m_pFastCtx && key && !fast) CloseFastDecoder();
        if (!m_pFastCtx && key && fast && !OpenFastDecoder()) CloseFastDecoder();
        // FFmpeg copies a packet without its own buffer into a padded one.
        if (m_pFastCtx) {
            decoded = DecodeFast(frame, key, &shown);
        } else {
            decoded = avcodec_send_packet(m_pCodecCtx, m_pPacket) >= 0 && avcodec_receive_frame(m_pCodecCtx, m_pFrame) == 0;
            if (!decoded) decoded = DecodeKeyFrameAlone();
        }
        if (decoded) ++m_decodes;
        m_pPacket->data = nullptr;
        m_pPacket->size = 0;
        m_lastFrameNo = frame.frame_no;
    }
    if (m_owner) {
        SetRotate180(m_owner->GetRotate180());
        uint8_t st = m_owner->GetStretch() ? 1 : 0;
        if (st != m_lastStretch) {
            m_lastStretch = st;
            m_stretchChanged = true;
        }
    }
    if (!decoded) return false;
    // Keep the picture for redraws; the decoder keeps its own reference.
    av_frame_free(&m_pLastPicture);
    m_pLastPicture = av_frame_clone(m_pFrame);
    av_frame_unref(m_pFrame);
    if (!m_pLastPicture) return false;
    return ConvertAndDraw(shown, m_pLastPicture, outW, outH);
}

// H.264 with B frames holds its pictures back for reordering, so a key frame
// after a fresh start (a file's first frame, a seek) gives nothing from its
// own packet and the pane would stay empty until more packets came. Such a
// key frame is decoded once more on a decoder of its own that is drained at
// once; the open decoder keeps the packet for the frames that follow.
bool CVideoCtx::DecodeKeyFrameAlone() {
    if (m_avcLengthSize <= 0 || !m_pPacket->data || !H264AccessUnitIsIdr(m_pPacket->data, m_pPacket->size, m_avcLengthSize))
        return false;
    AVCodecContext* c = OpenSecondDecoder(1, 0);
    const bool ok = c && avcodec_send_packet(c, m_pPacket) >= 0 && avcodec_send_packet(c, nullptr) >= 0 &&
                    avcodec_receive_frame(c, m_pFrame) == 0;
    avcodec_free_context(&c);
    if (ok) ++m_aloneDecodes;
    return ok;
}

CVideoCtx::Drawn CVideoCtx::DrawnNow(const _frame_t& frame) const {
    Drawn d;
    d.picture = m_pLastPicture;
    d.frameNo = frame.frame_no;
    DDRect client;
    if (GetClientRectScreen(&client)) {
        d.clientW = client.Width();
        d.clientH = client.Height();
    }
    if (m_owner) {
        d.speedCode = m_owner->GetSpeedCode();
        d.half = m_owner->GetFrameHalf();
        m_owner->GetColorAdjust(&d.b, &d.c, &d.s);
        d.stretch = m_owner->GetStretch() ? 1 : 0;
        d.rotate = m_owner->GetRotate180();
    }
    return d;
}

bool CVideoCtx::SurfaceShows(const _frame_t& frame) const {
    if (!m_surfaceCurrent || !m_pLastPicture || !m_offscreen.Get() || m_offscreen.IsLost()) return false;
    // A pending snapshot and the controller's redraw countdown want the
    // picture drawn again.
    if (m_owner && (m_owner->IsSnapshotPending(Channel()) || m_owner->GetRedrawCountdown() != 0)) return false;
    return DrawnNow(frame) == m_drawn;
}

int CVideoCtx::Present(const _frame_t& given, bool decode, bool messages) {
    CCritSecsGuard g(*this);
    _frame_t frame = given;
    if (decode) {
        m_deferred = false;
        if (frame.frame_no == 0 && ((frame.extradata_size > 0 && frame.extradata) || frame.ftype != m_codecId)) {
            if (KeepsDecoder(frame)) RestartDecoder();
            else if (!Init_FFM_Codec(frame.ftype, frame.extradata, frame.extradata_size)) return 1;
        }
        KeepLastFrame(frame);
    } else {
        // A redraw may come after the reader that gave the frame is gone:
        // only the kept copy of its set-up data is still there.
        frame.extradata = m_lastSetup.empty() ? nullptr : m_lastSetup.data();
        frame.extradata_size = static_cast<int32_t>(m_lastSetup.size());
        frame.data = nullptr;
    }
    if (messages) PostFrameMessages(frame);
    if (m_owner && m_owner->IsSnapshotPending(Channel())) m_owner->SetRedrawCountdown(2);
    int32_t w = 0, h = 0;
    bool ok;
    if (decode) {
        ok = ProcMJPEGVop2(frame, &w, &h);
    } else {
        if (m_owner) SetRotate180(m_owner->GetRotate180());
        if (m_owner) {
            uint8_t st = m_owner->GetStretch() ? 1 : 0;
            if (st != m_lastStretch) {
                m_lastStretch = st;
                m_stretchChanged = true;
            }
        }
        if (SurfaceShows(frame)) {
            // The first frame of a selection is followed by a redraw, and
            // the window asks for others: the surface still holds this very
            // picture with its texts, so it is only shown again (the
            // overlay's frame count does not move either).
            v_rcWindow = m_drawnRect;
            w = m_pLastPicture->width;
            h = m_pLastPicture->height;
            ok = true;
        } else {
            ok = m_pLastPicture && ConvertAndDraw(frame, m_pLastPicture, &w, &h);
            if (ok) m_surfaceCurrent = true;
        }
    }
    if (!ok) return 1;
    if (decode) m_surfaceCurrent = true;
    if (m_surfaceCurrent) {
        m_drawn = DrawnNow(frame);
        m_drawnRect = v_rcWindow;
    }
    if (m_owner) {
        int32_t n = m_owner->GetRedrawCountdown();
        if (n != 0) m_owner->SetRedrawCountdown(n - 1);
    }
    m_displayMode = DisplayModeCode(w, h);
    if (!m_owner || m_owner->GetRenderFlag()) {
        Blit(&m_offscreen, m_owner ? m_owner->GetStretch() : 1, v_rcWindow, m_displayMode,
             m_owner ? m_owner->GetFrameHalf() : 0, m_outW, m_outH);
    }
    return 0;
}

int CVideoCtx::PresentFrame(const _frame_t& frame) { return Present(frame, true); }

void CVideoCtx::PassFrame(const _frame_t& frame) {
    CCritSecsGuard g(*this);
    ++m_passes;
    m_deferred = false;
    PostFrameMessages(frame);
}

void CVideoCtx::PostFrameMessages(const _frame_t& frame) {
    if (m_owner) m_owner->PostNotify(WM_KE_PLAY_TIME, frame.frame_no);
    PostGps(frame);
}

void CVideoCtx::DeferFrame(const _frame_t& frame) {
    CCritSecsGuard g(*this);
    std::shared_ptr<VideoPane> pane = FindVideoPane(GetWindow());
    if (!pane || !frame.data || frame.fsize <= 0) {
        Present(frame, true);
        return;
    }
    m_deferredData.assign(frame.data, frame.data + frame.fsize);
    const bool setup = frame.extradata && frame.extradata_size > 0;
    if (setup) m_deferredSetup.assign(frame.extradata, frame.extradata + frame.extradata_size);
    m_deferredFrame = frame;
    m_deferredFrame.data = m_deferredData.data();
    m_deferredFrame.extradata = setup ? m_deferredSetup.data() : nullptr;
    m_deferredFrame.extradata_size = setup ? frame.extradata_size : 0;
    m_deferred = true;
    PostFrameMessages(frame);
    // The paint runs on the GUI thread, which must never wait here for a
    // presenting thread.
    pane->SetPendingDraw([this] { ShowDeferred(); });
}

void CVideoCtx::ShowDeferred() {
    if (!TryEnter()) return;
    if (m_deferred) {
        _frame_t f = m_deferredFrame;
        Present(f, true, false);
    }
    Leave();
}

void CVideoCtx::CancelDeferred() {
    {
        CCritSecsGuard g(*this);
        m_deferred = false;
    }
    // A paint that is running the draw is waited for.
    if (std::shared_ptr<VideoPane> pane = FindVideoPane(GetWindow())) pane->CancelPendingDraw();
}

void CVideoCtx::RedrawLast(QImage* image, const DDRect* rect) {
    if (!TryEnter()) return;
    if (m_deferred) {
        // Nothing has shown the stop's picture yet: drawn now, from its
        // bytes, with its messages again as any redraw.
        _frame_t f = m_deferredFrame;
        Present(f, true);
        Leave();
        return;
    }
    if (m_lastFrame.fsize > 0 && m_pLastPicture) {
        _frame_t last = m_lastFrame;
        Leave();
        // Converted and shown again from the kept picture: decoding the
        // last packet a second time would damage the decoder's references.
        Present(last, false);
        return;
    }
    if (m_offscreen.Get() && m_offscreen.IsLost() && GetDirectDraw() && GetDirectDraw()->RestoreAllSurfaces() != DD_OK) {
        Trace("CVideoCtx: DirectDraw Restore() Failed...\n");
        SetUpDirectDraw(m_window);
    }
    // No picture to show (the recording closed, or none shown yet): the
    // surface still holds the closed recording's last picture, so a started
    // context clears its pane instead of blitting it.
    if (HasDirectDraw() && m_offscreen.Get() && IsRunning()) {
        m_offscreen.Clear(0);
        ClearWindow();
    } else if (image && rect && !image->isNull()) {
        DDRect r = *rect;
        r.left = std::max(0, r.left);
        r.top = std::max(0, r.top);
        r.right = std::min(image->width(), r.right);
        r.bottom = std::min(image->height(), r.bottom);
        for (int32_t y = r.top; y < r.bottom; ++y) {
            uint32_t* p = reinterpret_cast<uint32_t*>(image->scanLine(y));
            for (int32_t x = r.left; x < r.right; ++x) p[x] = 0xFF000000u;
        }
    }
    Leave();
}
