// The controller's job worker: one thread that runs one job over groups of
// play-list recordings and then ends (delete, unlock, repair, KML tracks).
// Each job reports its steps and its end as notifications through the
// controller. One job at a time: a request while a job runs is refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/JobGroupItem.h"
#include "sdk/KERecords.h"
#include "platform/thread.h"

class KECtrl;
class JobPlayList;
class JobCard;

enum : int32_t {
    AVI_EVENT_NONE = 0,
    AVI_EVENT_RECORD_BY_GROUP = 4,
    AVI_EVENT_DELETE_BY_GROUP = 6,
    AVI_EVENT_UNLOCK_BY_GROUP = 7,
    AVI_EVENT_REPAIR_BY_GROUP = 8,
    AVI_EVENT_KML_BY_GROUP = 9,
    AVI_EVENT_KML_BY_GPSLOG = 10,
};


// Layout of a card recording slot that the repair relies on.
constexpr uint64_t kSlotSize = 0x8000000;         // 128 MiB
constexpr uint64_t kSlotSideDataStart = 0x7FE8000;  // first side-data area (image quality)
constexpr uint64_t kSlotSensorAreas = 0x7FF0000;    // G-sensor and GPS areas, 64 KiB
constexpr size_t kWorkBufferSize = 2359296;

class CSourceCtx : public CMyThread {
public:
    explicit CSourceCtx(KECtrl* owner) : m_owner(owner) {}
    ~CSourceCtx() override { CMyThread::Stop(platform::kInfinite); }

protected:
    KECtrl* m_owner;
};

class CSourceBoxCtx : public CSourceCtx {
public:
    explicit CSourceBoxCtx(KECtrl* owner);
    ~CSourceBoxCtx() override;

    // Stores the job when no job runs; false (nothing changed) while one
    // runs, so a second request can never put a second thread on one job.
    bool SetJob(const JobGroupItem* items, int32_t count, int32_t kind);
    bool SetJobByTime(const std::u16string& target, const int32_t values[5], int32_t kind);

    // Starts the stored job's thread. Card jobs need the card's physical
    // drive open for reading and writing; without it false and no thread.
    bool Start() override;
    void Stop(uint32_t ms) override;
    // Stop (10 s, then waits on: the thread is always joined) and close the
    // raw drive, which no job can then still be using.
    virtual void Cancel();

    // True from a successful Start until the job function has ended.
    bool IsJobActive() const { return m_active.load(std::memory_order_acquire); }

    void SetCardVolumePath(const std::u16string& path) { m_cardVolumePath = path; }
    const std::u16string& CardVolumePath() const { return m_cardVolumePath; }
    int32_t Kind() const { return m_kind; }

    uint32_t Run() override;

    // The job functions; each posts its steps (Run posts the job's
    // JOB_DONE, whatever its end). On the worker's thread each answers a
    // stop before its next recording, so Stop's wait ends within its
    // time-out.
    bool FATDelByGroup(const JobGroupItem* items, int32_t count);
    bool FATUnlockByGroup(const JobGroupItem* items, int32_t count);
    bool FATRepairByGroup(const JobGroupItem* items, int32_t count);
    bool KMLByGroup(const JobGroupItem* items, int32_t count);
    bool KMLByGpsLog(const JobGroupItem* item);
    // Export of card recordings into AVI files (ExportJob.cpp).
    bool FATSaveByGroup2(const JobGroupItem* items, int32_t count);

private:
    class ExportRun;  // the export job's steps (ExportJob.cpp)
    void Post(uint32_t msg, intptr_t lParam = 0);
    JobPlayList* PlayList() const;
    JobCard* Card() const;
    // The delete job's steps: on the raw card, the lock attributes of the
    // chosen recordings are cleared and written first, then their heads are
    // wiped and the locks of those not wiped are given back; on disk the
    // files are deleted unless protected.
    struct DeleteTarget {
        std::u16string path;  // empty: an index beyond the list
        int32_t dirIndex;
    };
    bool DeleteOnCard(JobPlayList& pl, const JobGroupItem* items, int32_t count);
    std::vector<DeleteTarget> UnlockDeleteTargets(JobPlayList& pl, const JobGroupItem* items, int32_t count,
                                                  uint8_t* lockMap);
    // False when a recording was not wiped; *relock when a lock was given back.
    bool WipeDeleteTargets(JobCard& card, const std::vector<DeleteTarget>& targets, uint8_t* lockMap,
                           const uint8_t* original, bool* relock);
    bool DeleteFiles(JobPlayList& pl, const JobGroupItem* items, int32_t count);
    // True when the file is gone (or was not there).
    static bool DeleteFile(const std::string& path);
    // Rebuilds the index of the recording at card address start.
    bool RepairRecording(JobCard& card, uint64_t start, int32_t fps, const std::u16string& path);
    // Waits, tracing the line, until Start has stored the worker's thread.
    void WaitForThreadHandle(const char* trace);
    // Stop asked of the running thread. A job function called straight on
    // another thread (no worker running it) is never stopping.
    bool Stopping() const { return m_onThread.load(std::memory_order_acquire) && !IsRunning(); }

    std::vector<uint8_t> m_work;
    int32_t m_kind = AVI_EVENT_NONE;
    const JobGroupItem* m_items = nullptr;
    std::vector<JobGroupItem> m_ownedItems;
    int32_t m_count = 0;
    std::u16string m_target;
    int32_t m_timeValues[5] = {};
    std::u16string m_cardVolumePath;
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_onThread{false};  // Run is in the job function
    std::atomic<bool> m_handleStored{false};  // Start has stored the thread
};

// Regroups play-list entries by their grouping key (entry bytes 24 and 25):
// the groups in the order their keys first appear, each group's entries in
// the order they had. The player orders its list with it.
void RegroupEntriesByKey(std::vector<KEFileInfo*>& entries);
