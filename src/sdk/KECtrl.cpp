#include "sdk/KECtrl.h"

#include <time.h>

#include <new>

#include "sdk/AVICtx/play/MediaPlayCtrl.h"
#include "sdk/AVICtx/play/MediaPlayCtrlAudioInst.h"
#include "sdk/AudioCtx/AudioOutCtx.h"
#include "sdk/FpsCtrl.h"
#include "sdk/KENotify.h"
#include "sdk/VideoCtx/FrameQueue.h"
#include "sdk/VideoCtx/VideoCtx.h"
#include "platform/textconv.h"
#include "sdk/KETrace.h"
#include "sdk/SourceCtx/JobHost.h"
#include "platform/kit.h"
#include "platform/trace.h"

const int32_t SpeedCodeTable[9] = {9, 8, 7, 6, 1, 2, 3, 4, 5};

const char* SpeedLabel(int32_t code) {
    static const char* const kLabels[10] = {"X0", "X1", "X2", "X3", "X4", "X5", "X1/2", "X1/3", "X1/4", "X1/5"};
    return code >= 0 && code <= 9 ? kLabels[code] : "";
}

namespace {
int64_t ComputeLocalOffset() {
    time_t now = time(nullptr);
    struct tm lt;
    if (!localtime_r(&now, &lt)) return 0;
    return lt.tm_gmtoff;
}
}  // namespace

int64_t KECtrl::LocalTimeOffset() {
    static const int64_t offset = ComputeLocalOffset();
    return offset;
}

// What the media player and the two video output contexts see of the
// controller. Kept apart from KECtrl so that the controller's own calls keep
// their names and results.
class KECtrl::Hosts final : public MediaPlayHost, public CVideoCtxHost {
public:
    explicit Hosts(KECtrl* c) : m_c(c), m_videoOut(c) {}

    // Channel 0's presentation for the player.
    class Channel0Out final : public IVideoOut {
    public:
        explicit Channel0Out(KECtrl* c) : m_c(c) {}
        void PresentFrame(_frame_t* frame) override {
            if (frame && m_c->m_pVideo[0]) m_c->m_pVideo[0]->PresentFrame(*frame);
        }
        void PassFrame(_frame_t* frame) override {
            if (frame && m_c->m_pVideo[0]) m_c->m_pVideo[0]->PassFrame(*frame);
        }
        void DeferFrame(_frame_t* frame) override {
            if (frame && m_c->m_pVideo[0]) m_c->m_pVideo[0]->DeferFrame(*frame);
        }
        void ForgetLastFrame() override {
            if (m_c->m_pVideo[0]) m_c->m_pVideo[0]->ForgetLastFrame();
        }

    private:
        KECtrl* m_c;
    };


    // MediaPlayHost
    platform::Window* NotifyWindow() override { return m_c->NotifyWindow(); }
    uintptr_t NotifyParam() override { return reinterpret_cast<uintptr_t>(m_c); }
    int32_t SpeedCode() override { return m_c->SpeedCode(); }
    void Set25Fps(bool on) override { m_c->Set25Fps(on); }
    void ClearOverlay() override { m_c->ClearOverlayMessage(); }
    bool AbortRequested() override { return m_c->Abort(); }
    IVideoOut* VideoOut() override { return m_c->m_pVideo[0] ? &m_videoOut : nullptr; }
    IAudioOut* AudioOut() override { return &m_audioOut; }
    CVBuffer2* VideoQueue() override { return m_c->m_pVBuf[0]; }
    CABuffer2* AudioQueue() override { return m_c->m_pABuf[0]; }

    // CVideoCtxHost
    int32_t GetOverlaySetting() const override { return 0; }
    int32_t GetAdapterIndex() const override { return 0; }
    const CVBuffer2* GetChannel0VideoQueue() const override { return m_c->m_pVBuf[0]; }
    bool IsSnapshotPending(int channel) const override { return m_c->SnapshotPending(channel); }
    int32_t GetRedrawCountdown() const override { return m_c->GetRedrawCountdown(); }
    void SetRedrawCountdown(int32_t n) override { m_c->SetRedrawCountdown(n); }
    bool GetRenderFlag() const override { return m_c->RenderEnabled(); }
    uint8_t GetStretch() const override { return m_c->Stretch() ? 1 : 0; }
    uint8_t GetRotate180() const override { return m_c->Rotate180() ? 1 : 0; }
    int32_t GetFrameHalf() const override { return m_c->FrameHalf(); }
    void GetColorAdjust(int32_t* b, int32_t* c, int32_t* s) const override { m_c->GetColorAdjust(b, c, s); }
    int32_t GetSpeedCode() const override { return m_c->SpeedCode(); }
    void SetSourceSize(uint32_t w, uint32_t h) override { m_c->SetSourceSize(w, h); }
    void SetOutputSize(uint32_t w, uint32_t h) override { m_c->SetOutputSize(w, h); }
    void DrawFrameOverlay(int channel, platform::SurfaceDC* dc, const _frame_t& frame, int32_t speedCode,
                          int32_t width, int32_t height, const AVFrame* picture) override {
        m_c->DrawFrameOverlay(channel, dc, frame, speedCode, width, height, picture);
    }
    void PostNotify(uint32_t message, intptr_t lParam, std::shared_ptr<const void> payload) override {
        m_c->PostNotify(message, lParam, std::move(payload));
    }

private:
    KECtrl* m_c;
    Channel0Out m_videoOut;
    AudioInstOut m_audioOut;
};

MediaPlayHost* KECtrl::PlayHost() { return m_hosts.get(); }
CVideoCtxHost* KECtrl::VideoHost() { return m_hosts.get(); }

namespace {
// A frame queue of the given data size (chunks of 256 KiB, producer waits
// when full); null when it cannot be made.
template <class Queue>
Queue* NewQueue(int32_t bytes) {
    auto* q = new (std::nothrow) Queue();
    if (q && !q->Init(bytes, 262144, true)) {
        delete q;
        q = nullptr;
    }
    return q;
}
}  // namespace

bool KECtrl::Init() {
    for (int c = 0; c < 2; ++c) {
        if (!m_pFps[c]) m_pFps[c] = new (std::nothrow) CFpsCtrl(m_fps);
        if (!m_pFps[c]) return false;
        if (!m_pVBuf[c]) {
            m_pVBuf[c] = NewQueue<CVBuffer2>(3145728);
            if (!m_pVBuf[c]) return false;
            m_pVBuf[c]->SetMaxFrames(m_videoQueueLimit);
        }
        if (!m_pABuf[c]) m_pABuf[c] = NewQueue<CABuffer2>(441000);
        if (!m_pABuf[c]) return false;
        if (!m_pVideo[c]) {
            m_pVideo[c] = new (std::nothrow) CVideoCtx(m_hosts.get());
            if (!m_pVideo[c]) return false;
            // Bound to the channel's window and queue at once. A window
            // without a pane is traced by the context; it binds again at the
            // next frame.
            if (!m_pVideo[c]->Start(m_videoWnd[c], m_pFps[c], m_pVBuf[c]))
                platform::Trace("KECtrl::Init - video output of channel %d not bound\n", c);
        }
        if (!m_pAudio[c]) {
            m_pAudio[c] = new (std::nothrow) CAudioCtx(this);
            if (!m_pAudio[c]) return false;
            m_pAudio[c]->Init(m_videoWnd[c]);
        }
    }
    return true;
}

bool KECtrl::StartLiveOutputs() {
    if (!Init()) return false;
    bool all = true;
    for (int c = 0; c < 2; ++c) {
        if (!m_pVideo[c]->Start(m_videoWnd[c], m_pFps[c], m_pVBuf[c])) all = false;
        if (!m_pAudio[c]->Start(m_videoWnd[c], m_pABuf[c])) all = false;
    }
    return all;
}

void KECtrl::StopLiveOutputs() {
    for (int c = 0; c < 2; ++c) {
        // The queues go inactive first, letting a producer that waits for
        // room go, before their consumers stop.
        if (m_pVBuf[c]) m_pVBuf[c]->Flush();
        if (m_pABuf[c]) m_pABuf[c]->Flush();
        if (m_pVideo[c]) m_pVideo[c]->Stop(1000);
        if (m_pAudio[c]) m_pAudio[c]->Stop(1000);
    }
}

void KECtrl::ClearQueues() {
    for (int c = 0; c < 2; ++c) {
        if (m_pVBuf[c]) m_pVBuf[c]->ClearAndSignal();
        if (m_pABuf[c]) m_pABuf[c]->ClearAndSignal();
    }
}

bool KECtrl::SetSourceUrl(const std::u16string& url) {
    Stop();
    return ParseSourceUrl(url);
}

bool KECtrl::ParseSourceUrl(const std::u16string& url) {
    size_t b = 0, e = url.size();
    while (b < e && (url[b] == u' ' || url[b] == u'\t')) ++b;
    while (e > b && (url[e - 1] == u' ' || url[e - 1] == u'\t')) --e;
    m_sourceUrl = url.substr(b, e - b);
    m_sourceScheme = false;
    m_sourceRest.clear();
    size_t sep = m_sourceUrl.find(u"://");
    if (sep == std::u16string::npos) return false;
    std::u16string scheme = m_sourceUrl.substr(0, sep);
    for (auto& ch : scheme)
        if (ch >= u'A' && ch <= u'Z') ch = char16_t(ch - u'A' + u'a');
    m_sourceScheme = scheme == u"car2";
    std::string rest = platform::WideToUtf8(m_sourceUrl.substr(sep + 3));
    if (rest.size() > 259) rest.resize(259);
    m_sourceRest = rest;
    return m_sourceScheme;
}

bool KECtrl::Connect() {
    if (!m_sourceScheme || JobRunning()) return false;
    Init();
    const int32_t shown = DisplayPlayState();
    SetDisplayPlayState(1);
    SetJobRunning(true);
    m_runningJob = &m_job;
    const bool started = m_job.Start();
    if (!started) {
        platform::Trace("KECtrl::Connect - the job worker did not start\n");
        SetJobRunning(false);
        SetDisplayPlayState(shown);
    }
    for (int c = 0; c < 2; ++c) SetVolume(c, Volume(c));
    return started;
}

KECtrl::KECtrl() : m_job(this), m_hosts(std::make_unique<Hosts>(this)) {
    KEOpenDebugLog();
    m_adapters = EnumerateVideoAdapters();
    LocalTimeOffset();
}

KECtrl::~KECtrl() {
    // The worker is joined before anything it reads goes away.
    m_job.Cancel();
    m_runningJob = nullptr;
    for (int c = 0; c < 2; ++c) {
        if (m_pVideo[c]) m_pVideo[c]->Stop(1000);
        delete m_pVideo[c];
        m_pVideo[c] = nullptr;
        if (m_pAudio[c]) m_pAudio[c]->Stop(1000);
        delete m_pAudio[c];
        m_pAudio[c] = nullptr;
        delete m_pFps[c];
        m_pFps[c] = nullptr;
        delete m_pVBuf[c];
        m_pVBuf[c] = nullptr;
        delete m_pABuf[c];
        m_pABuf[c] = nullptr;
    }
}

void KECtrl::SetVideoWindows(platform::Window* ch0, platform::Window* ch1) {
    m_videoWnd[0] = ch0;
    m_videoWnd[1] = ch1;
}

void KECtrl::SetNotifyWindow(platform::Window* notify, platform::Window* second) {
    m_notify.store(notify, std::memory_order_release);
    m_notifySecond = second;
}

bool KECtrl::PostNotify(uint32_t msg, intptr_t lParam, std::shared_ptr<const void> payload) {
    platform::Window* w = NotifyWindow();
    if (!w) return false;
    platform::Message m;
    m.id = msg;
    m.wParam = reinterpret_cast<uintptr_t>(this);
    m.lParam = lParam;
    m.payload = std::move(payload);
    w->Post(std::move(m));
    return true;
}

intptr_t KECtrl::SendNotify(uint32_t msg, intptr_t lParam) {
    platform::Window* w = NotifyWindow();
    if (!w) return 0;
    platform::Message m;
    m.id = msg;
    m.wParam = reinterpret_cast<uintptr_t>(this);
    m.lParam = lParam;
    return w->Send(std::move(m));
}

void KECtrl::GetVideoRect(platform::DDRect* out) const {
    if (!out) return;
    out->left = 0;
    out->top = 0;
    out->right = static_cast<int32_t>(SourceWidth()) - 5;
    out->bottom = static_cast<int32_t>(SourceHeight());
}

void KECtrl::Stop() {
    SetDisplayPlayState(0);
    SetJobRunning(false);
    platform::Sleep(100);
    m_job.Cancel();
}

void KECtrl::SetJobSources(JobPlayList* playList, JobCard* card) {
    m_jobPlayList.store(playList, std::memory_order_release);
    m_jobCard.store(card, std::memory_order_release);
}

void KECtrl::SetGpsLogDays(std::vector<kml::LogDay> days) {
    std::lock_guard<std::mutex> lk(m_daysMutex);
    m_gpsLogDays = std::move(days);
}

std::vector<kml::LogDay> KECtrl::GpsLogDays() const {
    std::lock_guard<std::mutex> lk(m_daysMutex);
    return m_gpsLogDays;
}

bool KECtrl::BackupFATByGroup(const JobGroupItem* items, int32_t count, int32_t kind, int32_t exportValue) {
    if (!items || JobOutputPath(items[0]).empty()) return false;
    m_runningJob = &m_job;
    // A job in progress is never touched by a second request.
    if (!m_job.SetJob(items, count, kind)) {
        platform::Trace("KECtrl::BackupFATByGroup - a job is running, request refused\n");
        return false;
    }
    m_exportHalf.store(exportValue, std::memory_order_relaxed);
    if (!m_job.Start()) {
        platform::Trace("KECtrl::BackupFATByGroup - failed\n");
        SetDisplayPlayState(0);
        SetJobRunning(false);
        m_job.Cancel();
        return false;
    }
    // Started: a short job may already be over by now, which still counts.
    return true;
}

bool KECtrl::BackupFATByTime(const std::u16string& target, const int32_t values[5], int32_t kind) {
    if (target.empty()) return false;
    m_runningJob = &m_job;
    if (!m_job.SetJobByTime(target, values, kind)) {
        platform::Trace("KECtrl::BackupFATByTime - a job is running, request refused\n");
        return false;
    }
    if (!m_job.Start()) {
        platform::Trace("KECtrl::BackupFATByTime - failed\n");
        SetDisplayPlayState(0);
        SetJobRunning(false);
        m_job.Cancel();
        return false;
    }
    return true;
}

void KECtrl::SetVolume(int channel, int32_t volume) {
    if (channel < 0 || channel > 1) return;
    m_volume[channel].store(volume, std::memory_order_relaxed);
    audio_inst.SetVolume(volume);
}

int32_t KECtrl::Volume(int channel) const {
    return channel >= 0 && channel <= 1 ? m_volume[channel].load(std::memory_order_relaxed) : 0;
}

void KECtrl::SetFrameHalf(int32_t mode) {
    m_frameHalf.store(mode, std::memory_order_relaxed);
    Redraw();
}

void KECtrl::SetColorAdjust(int32_t brightness, int32_t contrast, int32_t saturation) {
    m_brightness.store(brightness, std::memory_order_relaxed);
    m_contrast.store(contrast, std::memory_order_relaxed);
    m_saturation.store(saturation, std::memory_order_relaxed);
    Redraw();
}

void KECtrl::GetColorAdjust(int32_t* brightness, int32_t* contrast, int32_t* saturation) const {
    if (brightness) *brightness = m_brightness.load(std::memory_order_relaxed);
    if (contrast) *contrast = m_contrast.load(std::memory_order_relaxed);
    if (saturation) *saturation = m_saturation.load(std::memory_order_relaxed);
}

void KECtrl::Redraw() {
    for (int c = 0; c < 2; ++c)
        if (m_pVideo[c]) m_pVideo[c]->RedrawLast();
}

int32_t KECtrl::RequestSnapshot(bool autoName, int32_t a, int32_t b, const std::u16string& name) {
    if (name.empty()) return 0;
    if (SnapshotPending(0) && SnapshotPending(1)) return 0;
    {
        std::lock_guard<std::mutex> lk(m_snapMutex);
        m_snapAutoName = autoName;
        m_snapValues[0] = a;
        m_snapValues[1] = b;
        m_snapName = name;
    }
    m_snapPending[0].store(true, std::memory_order_release);
    m_snapPending[1].store(true, std::memory_order_release);
    Redraw();
    return 1;
}
