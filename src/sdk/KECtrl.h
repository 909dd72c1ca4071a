// The player library's controller: the object the application creates
// first through the flat interface. It owns the output channels, the job
// worker and the card tool, keeps the display options the video output
// reads, and is the library's one way back to the application: every
// notification goes out through its notify window.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/AVICtx/card/CDiskSystem.h"
#include "sdk/JobGroupItem.h"
#include "sdk/SourceCtx/CSourceBoxCtx.h"
#include "sdk/SourceCtx/KmlExport.h"
#include "platform/window.h"

namespace platform {
struct DDRect;
}  // namespace platform

class JobPlayList;
class JobCard;
class CFpsCtrl;
class CVideoCtx;
class CAudioCtx;
class CVBuffer2;
class CABuffer2;
class MediaPlayHost;
class CVideoCtxHost;
struct _frame_t;
struct AVFrame;
namespace platform {
class SurfaceDC;
}

// Speed codes by speed index 0..8 (code 1 is normal speed).
extern const int32_t SpeedCodeTable[9];
// The label drawn for a speed code ("X2", "X1/2", ...); codes 0..9.
const char* SpeedLabel(int32_t code);

class KECtrl {
public:
    KECtrl();
    virtual ~KECtrl();
    KECtrl(const KECtrl&) = delete;
    KECtrl& operator=(const KECtrl&) = delete;

    void SetVideoWindows(platform::Window* ch0, platform::Window* ch1);
    void SetNotifyWindow(platform::Window* notify, platform::Window* second);
    platform::Window* NotifyWindow() const { return m_notify.load(std::memory_order_acquire); }

    // Posts (message, this controller, lParam) to the notify window.
    bool PostNotify(uint32_t msg, intptr_t lParam, std::shared_ptr<const void> payload = nullptr);
    // The same, sent: returns once the notify window's thread has handled
    // it (0 without a window). Never from a thread that window's thread
    // may be waiting for.
    intptr_t SendNotify(uint32_t msg, intptr_t lParam);
    // left 0, top 0, right = source width - 5, bottom = source height.
    void GetVideoRect(platform::DDRect* out) const;

    // Display play state 0, cancels and joins the job worker.
    void Stop();

    // Hands a job to the worker and starts it. False when the first item's
    // output path is empty, when a job already runs (the running job is left
    // alone) or when the worker cannot start.
    bool BackupFATByGroup(const JobGroupItem* items, int32_t count, int32_t kind, int32_t exportValue);
    bool BackupFATByTime(const std::u16string& target, const int32_t values[5], int32_t kind);
    void SetCardVolumePath(const std::u16string& path) { m_job.SetCardVolumePath(path); }

    // Where the jobs find the play list and the raw card; set when the
    // player is bound (or by tests). Null: no player / no card.
    void SetJobSources(JobPlayList* playList, JobCard* card);
    JobPlayList* JobPlayListSource() const { return m_jobPlayList.load(std::memory_order_acquire); }
    JobCard* JobCardSource() const { return m_jobCard.load(std::memory_order_acquire); }

    // The day list of the GPS-log KML job.
    void SetGpsLogDays(std::vector<kml::LogDay> days);
    std::vector<kml::LogDay> GpsLogDays() const;

    void SetSpeedCode(int32_t code) { m_speedCode.store(code, std::memory_order_relaxed); }
    int32_t SpeedCode() const { return m_speedCode.load(std::memory_order_relaxed); }
    void SetVolume(int channel, int32_t volume);
    int32_t Volume(int channel) const;
    // The display adapters found when the controller was made.
    size_t AdapterCount() const { return m_adapters; }
    void SetFrameHalf(int32_t mode);
    int32_t FrameHalf() const { return m_frameHalf.load(std::memory_order_relaxed); }
    void SetRotate180(bool on) { m_rotate180.store(on, std::memory_order_relaxed); }
    bool Rotate180() const { return m_rotate180.load(std::memory_order_relaxed); }
    void SetStretch(bool on) { m_stretch.store(on, std::memory_order_relaxed); }
    bool Stretch() const { return m_stretch.load(std::memory_order_relaxed); }
    void SetColorAdjust(int32_t brightness, int32_t contrast, int32_t saturation);
    void GetColorAdjust(int32_t* brightness, int32_t* contrast, int32_t* saturation) const;
    void EnableRender(bool on) { m_render.store(on, std::memory_order_relaxed); }
    bool RenderEnabled() const { return m_render.load(std::memory_order_relaxed); }
    void SetChannelFlags(int32_t ch0, int32_t ch1) {
        m_channelFlags[0] = ch0;
        m_channelFlags[1] = ch1;
    }
    void Redraw();

    // Display play state: -1 initial, 0 stopped, 1 playing, 2 paused.
    void SetDisplayPlayState(int32_t s) { m_displayPlayState.store(s, std::memory_order_relaxed); }
    int32_t DisplayPlayState() const { return m_displayPlayState.load(std::memory_order_relaxed); }
    void SetJobRunning(bool on) { m_jobRunning.store(on, std::memory_order_release); }
    bool JobRunning() const { return m_jobRunning.load(std::memory_order_acquire); }
    void SetAbort(bool on) { m_abort.store(on, std::memory_order_release); }
    bool Abort() const { return m_abort.load(std::memory_order_acquire); }
    // The abort flag and the display play state in one call.
    void SetAbortAndDisplayState(bool abort, int32_t state) {
        SetAbort(abort);
        SetDisplayPlayState(state);
    }

    // Output chain of a live source (nothing in the program connects one):
    // both channels' video and audio output contexts started on their
    // queues; true when all four started.
    bool StartLiveOutputs();
    // Stops the four output contexts and flushes their queues (emptied and
    // inactive until started again).
    void StopLiveOutputs();
    // Empties the four queues, waking a producer that waits on one.
    void ClearQueues();
    // Text in one colour, without outline or transform.
    static void DrawPlainText(platform::SurfaceDC* dc, int x, int y, const std::u16string& text, uint32_t colour);
    int32_t ExportHalf() const { return m_exportHalf.load(std::memory_order_relaxed); }

    // Snapshot request (taken by the video output).
    int32_t RequestSnapshot(bool autoName, int32_t a, int32_t b, const std::u16string& name);
    bool SnapshotPending(int channel) const { return m_snapPending[channel & 1].load(std::memory_order_acquire); }

    // Creates the two channels' pacing, queues and output contexts; true
    // when all ten exist. Objects that exist already stay.
    bool Init();
    CVideoCtx* VideoCtx(int channel) const { return channel >= 0 && channel < 2 ? m_pVideo[channel] : nullptr; }
    CVBuffer2* VideoQueue(int channel) const { return channel >= 0 && channel < 2 ? m_pVBuf[channel] : nullptr; }
    CABuffer2* AudioQueue(int channel) const { return channel >= 0 && channel < 2 ? m_pABuf[channel] : nullptr; }
    platform::Window* VideoWindow(int channel) const { return channel >= 0 && channel < 2 ? m_videoWnd[channel] : nullptr; }
    // What the media player and the video output see of this controller.
    MediaPlayHost* PlayHost();
    CVideoCtxHost* VideoHost();

    // Called by the video output for every presented frame, on the
    // presenting thread inside the context's lock: the snapshot message and
    // the speed label, and a pending snapshot is taken.
    void DrawFrameOverlay(int channel, platform::SurfaceDC* dc, const _frame_t& frame, int32_t speedCode,
                          int32_t width, int32_t height, const AVFrame* picture);
    // Writes the snapshot JPEG of the presented frame; 1 written, 0 failure.
    int32_t OnSnapShoting(int channel, platform::SurfaceDC* dc, const _frame_t& frame, std::u16string* fileName,
                          int32_t width, int32_t height, const AVFrame* picture);
    // The name of the last snapshot file written (process-wide).
    static std::u16string LastSnapshotName();
    int32_t GetRedrawCountdown() const { return m_redrawCountdown.load(std::memory_order_relaxed); }
    void SetRedrawCountdown(int32_t n) { m_redrawCountdown.store(n, std::memory_order_relaxed); }
    // Cleared at every file open and close.
    void ClearOverlayMessage();
    void Set25Fps(bool on) { m_b25Fps.store(on, std::memory_order_relaxed); }
    bool Is25Fps() const { return m_b25Fps.load(std::memory_order_relaxed); }
    void SetSourceSize(uint32_t w, uint32_t h) { m_srcW.store(w); m_srcH.store(h); }
    void SetOutputSize(uint32_t w, uint32_t h) { m_outW.store(w); m_outH.store(h); }
    uint32_t SourceWidth() const { return m_srcW.load(); }
    uint32_t SourceHeight() const { return m_srcH.load(); }
    uint32_t OutputWidth() const { return m_outW.load(); }
    uint32_t OutputHeight() const { return m_outH.load(); }

    // Live source. SetSourceUrl stops the controller, keeps the URL with
    // its blanks trimmed and parses it: true for the "car2" scheme.
    bool SetSourceUrl(const std::u16string& url);
    bool ParseSourceUrl(const std::u16string& url);
    std::u16string SourceUrl() const { return m_sourceUrl; }
    bool SourceScheme() const { return m_sourceScheme; }
    // With the "car2" scheme and no job running: the channels, display
    // play state 1, the job-running flag, the job worker and both channels'
    // volumes. True when the worker runs; when it refuses (it has no job)
    // the job-running flag and the display state are taken back, so that
    // nothing claims a job that does not run.
    bool Connect();

    float FramesPerSecond() const { return m_fps; }
    int32_t VideoQueueLimit() const { return m_videoQueueLimit; }

    CSourceBoxCtx& JobWorker() { return m_job; }
    // The card tool the flat interface's card functions use.
    CDiskSystem& CardTool() { return m_cardTool; }

    // The local-time offset from UTC in seconds, taken at construction.
    static int64_t LocalTimeOffset();

private:
    class Hosts;
    // Overlay and snapshot state, kept by the presenting thread.
    struct OverlayState {
        int32_t countdown = 0;
        bool message = false;
        bool shown[2] = {false, false};
        // The last fix of the current recording, for snapshots of frames
        // that fall between GPS samples.
        bool fixKnown = false;
        int32_t lastFrameNo = -1;
        double fixLatitude = 0, fixLongitude = 0, fixSpeed = 0, fixCourse = 0;
    };
    // The position a snapshot of the frame carries; false when none.
    bool SnapshotPosition(const _frame_t& frame, _frame_t* jpeg);

    CSourceBoxCtx m_job;
    CDiskSystem m_cardTool;
    CFpsCtrl* m_pFps[2] = {nullptr, nullptr};
    CVideoCtx* m_pVideo[2] = {nullptr, nullptr};
    CAudioCtx* m_pAudio[2] = {nullptr, nullptr};
    CVBuffer2* m_pVBuf[2] = {nullptr, nullptr};
    CABuffer2* m_pABuf[2] = {nullptr, nullptr};
    std::unique_ptr<Hosts> m_hosts;
    OverlayState m_overlayState;
    std::atomic<int32_t> m_redrawCountdown{0};
    std::atomic<bool> m_b25Fps{false};
    std::atomic<uint32_t> m_srcW{0}, m_srcH{0}, m_outW{0}, m_outH{0};
    bool m_sourceScheme = false;
    std::u16string m_sourceUrl;
    std::string m_sourceRest;
    CSourceBoxCtx* m_runningJob = nullptr;
    platform::Window* m_videoWnd[2] = {nullptr, nullptr};
    std::atomic<platform::Window*> m_notify{nullptr};
    platform::Window* m_notifySecond = nullptr;
    std::atomic<JobPlayList*> m_jobPlayList{nullptr};
    std::atomic<JobCard*> m_jobCard{nullptr};
    float m_fps = 30.0f;
    std::atomic<bool> m_jobRunning{false};
    std::atomic<bool> m_abort{false};
    std::atomic<int32_t> m_speedCode{1};
    int32_t m_videoQueueLimit = 3600;
    size_t m_adapters = 0;  // display adapters at construction
    std::atomic<int32_t> m_displayPlayState{-1};
    std::atomic<bool> m_snapPending[2] = {false, false};
    bool m_snapAutoName = false;
    int32_t m_snapValues[2] = {0, 0xFF00};
    std::u16string m_snapName;
    std::mutex m_snapMutex;
    std::atomic<int32_t> m_volume[2] = {0, 0};
    std::atomic<int32_t> m_frameHalf{0};
    std::atomic<int32_t> m_exportHalf{0};
    std::atomic<bool> m_rotate180{false};
    std::atomic<bool> m_stretch{false};
    mutable std::mutex m_daysMutex;
    std::vector<kml::LogDay> m_gpsLogDays;
    std::atomic<int32_t> m_brightness{0}, m_contrast{65536}, m_saturation{65536};
    std::atomic<bool> m_render{true};
    int32_t m_channelFlags[2] = {1, 1};
};
