#include "KECtrl.h"

#include <time.h>

#include "KENotify.h"
#include "KETrace.h"
#include "SourceCtx/JobHost.h"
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

class KECtrl::Hosts {};

MediaPlayHost* KECtrl::PlayHost() { return nullptr; }
CVideoCtxHost* KECtrl::VideoHost() { return nullptr; }
bool KECtrl::Init() { return false; }
bool KECtrl::SetSourceUrl(const std::u16string&) { return false; }

KECtrl::KECtrl() : m_job(this) {
    KEOpenDebugLog();
    LocalTimeOffset();
}

KECtrl::~KECtrl() {
    // The worker is joined before anything it reads goes away.
    m_job.Cancel();
    m_runningJob = nullptr;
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
    // The process-wide sound output takes the value when it is bound (the
    // audio output reads the channel volume).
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
    // The channels' video output contexts redraw their last frame; without
    // them there is nothing to redraw.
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
