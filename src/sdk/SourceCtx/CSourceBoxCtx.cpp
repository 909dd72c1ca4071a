#include "sdk/SourceCtx/CSourceBoxCtx.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sdk/KECtrl.h"
#include "sdk/KENotify.h"
#include "sdk/SourceCtx/ExportJob.h"
#include "sdk/SourceCtx/FileAttr.h"
#include "sdk/SourceCtx/JobHost.h"
#include "sdk/SourceCtx/KmlExport.h"
#include "platform/bytes.h"
#include "platform/textconv.h"
#include "platform/trace.h"

namespace {

constexpr uint32_t kSector = 512;

uint32_t FourCC(const char* s) { return platform::Le32(reinterpret_cast<const uint8_t*>(s)); }

std::string U8(const std::u16string& s) { return platform::WideToUtf8(s); }

// Clears a recording's lock attribute in the lock-map sector.
void ClearLockAttr(uint8_t* lockMap, int32_t dirIndex) {
    if (dirIndex < 0 || dirIndex >= 256) return;
    uint8_t& attr = lockMap[2 * dirIndex + 1];
    if (attr & (0x02 | 0x08)) attr = 0;
}

struct IndexEntry {
    uint32_t fourcc, flags, offset, size;
};

// The index pages behind the movie list: 32 entries of 16 bytes per sector.
// They are built in memory first, so a repair knows the whole index fits in
// front of the slot's side-data areas before it writes anything. Reads of
// the walk that fall on a page already complete see that page, as they
// would once it is on the card.
class IndexPages {
public:
    explicit IndexPages(uint64_t first) : m_first(first & ~uint64_t(kSector - 1)) { NewPage(); }
    void Put(const IndexEntry& e) {
        uint8_t* p = m_pages.back().data() + 16 * m_slot;
        platform::PutLe32(p, e.fourcc);
        platform::PutLe32(p + 4, e.flags);
        platform::PutLe32(p + 8, e.offset);
        platform::PutLe32(p + 12, e.size);
        if (++m_slot == 32) {
            NewPage();
            m_slot = 0;
        }
    }
    // The sector at pos as the card would hold it by now; false when no
    // complete page lies there.
    bool Complete(uint64_t pos, uint8_t* out) const {
        pos &= ~uint64_t(kSector - 1);
        if (pos < m_first) return false;
        const uint64_t i = (pos - m_first) / kSector;
        if (i + 1 >= m_pages.size()) return false;
        std::memcpy(out, m_pages[size_t(i)].data(), kSector);
        return true;
    }
    uint64_t First() const { return m_first; }
    uint64_t End() const { return m_first + uint64_t(m_pages.size()) * kSector; }
    std::vector<std::array<uint8_t, kSector>>& Pages() { return m_pages; }

private:
    void NewPage() {
        m_pages.emplace_back();
        m_pages.back().fill(0);
    }
    uint64_t m_first;
    std::vector<std::array<uint8_t, kSector>> m_pages;
    int m_slot = 1;  // the first page's slot 0 takes the idx1 header
};

// A second's video entries stretched to n places (the camera dropped
// pictures): each collected entry in turn, repeated where the running sum
// says so.
std::vector<IndexEntry> StretchVideoEntries(const std::vector<IndexEntry>& collected, int32_t n) {
    const size_t c = collected.size();
    std::vector<IndexEntry> out;
    out.reserve(size_t(n));
    size_t cur = 0;
    double sum = 0;
    size_t taken = 1;
    for (int32_t p = 0; p < n; ++p) {
        out.push_back(collected[cur]);
        if (double(taken) < sum) {
            if (cur + 1 < c) ++cur;
            ++taken;
        } else {
            sum += double(c) / double(size_t(n) - c);
        }
    }
    return out;
}

// The idx1 header in front of the entries: the first page begins at
// S + V + 500, so it takes the place of that page's empty first slot.
void PutIndexHeader(IndexPages& pages, uint32_t entries) {
    uint8_t* first = pages.Pages().front().data();
    platform::PutLe32(first, FourCC("00dc"));
    platform::PutLe32(first + 4, 16);
    platform::PutLe32(first + 8, FourCC("idx1"));
    platform::PutLe32(first + 12, 16 * (entries - 1));
}

// The frame counts of the main header and the two stream headers.
void PutFrameCounts(uint8_t* head, uint32_t frames) {
    platform::PutLe32(head + 48, frames);
    platform::PutLe32(head + 140, frames);
    platform::PutLe32(head + 408, uint32_t(double(frames) / 30.0 * 32.0));
}

// The reads, checks and writes of one recording's repair, all inside the
// recording's own slot, in front of its side-data areas (the sensor areas
// it clears aside).
class RecordingRepair {
public:
    RecordingRepair(JobCard& card, uint64_t start, int32_t fps, std::string path, uint8_t* sector,
                    std::function<bool()> stopping)
        : m_card(card), m_start(start), m_fps(fps), m_path(std::move(path)), m_sec(sector),
          m_stopping(std::move(stopping)) {}

    // The slot lies on the card and its movie list fits it.
    bool ReadMovieListSize(uint8_t* head, uint32_t* V) {
        const uint64_t devSize = m_card.DeviceSize();
        if (m_start % kSector != 0 || (devSize && m_start + kSlotSize > devSize)) {
            platform::Trace("CSourceBoxCtx::FATRepairByGroup - %s: slot outside the card\n", m_path.c_str());
            return false;
        }
        if (!m_card.ReadSector(m_start, head)) return false;
        *V = platform::Le32(head + 504);
        if (*V < 4 || uint64_t(*V) + 500 + kSector > kSlotSideDataStart || (uint64_t(*V) + 500) % kSector != 0) {
            platform::Trace("CSourceBoxCtx::FATRepairByGroup - %s: movie list size %u does not fit its slot\n",
                            m_path.c_str(), *V);
            return false;
        }
        return true;
    }

    // Walks the chunks from the slot's second sector into the index pages; false when a
    // read fails or a stop is asked.
    bool WalkChunks(uint32_t V, IndexPages& pages, uint32_t* entryCounter, uint32_t* frameCounter) {
        const uint32_t kVideo = FourCC("00dc"), kAudio = FourCC("01wb");
        const uint64_t listEnd = m_start + 508 + uint64_t(V);
        const uint64_t indexLimit = m_start + kSlotSideDataStart;
        uint64_t chunkOffset = 4;
        std::vector<IndexEntry> collected;
        uint64_t pos = m_start + kSector;
        for (;;) {
            if (pos + 8 > listEnd || pos + kSector > indexLimit) break;
            // The walk reads up to a slot's worth of sectors one by one.
            if (m_stopping()) return false;
            if (!pages.Complete(pos, m_sec) && !m_card.ReadSector(pos, m_sec)) return false;
            const uint32_t fourcc = platform::Le32(m_sec), size = platform::Le32(m_sec + 4);
            const uint64_t occupied = (uint64_t(size) + 8 + kSector - 1) / kSector * kSector;
            if (fourcc == kVideo) {
                collected.push_back({fourcc, 16, uint32_t(chunkOffset), size});
                ++*entryCounter;
                ++*frameCounter;
            } else if (fourcc == kAudio) {
                const size_t c = collected.size();
                if (m_fps > 20 && c > 0 && c < size_t(m_fps)) {
                    const uint32_t added = uint32_t(size_t(m_fps) - c);
                    *entryCounter += added;
                    *frameCounter += added;
                    collected = StretchVideoEntries(collected, m_fps);
                }
                for (const IndexEntry& e : collected) pages.Put(e);
                pages.Put({fourcc, 16, uint32_t(chunkOffset), size});
                ++*entryCounter;
                collected.clear();
            } else {
                platform::Trace("Not Find AVI_HEADER_VIDEO AND AVI_HEADER_AUDIO");
                break;
            }
            chunkOffset += occupied;
            pos += occupied;
        }
        if (collected.size() >= 2) {
            for (const IndexEntry& e : collected) pages.Put(e);
        }
        if (!collected.empty()) {
            --*entryCounter;
            --*frameCounter;
        }
        return true;
    }

    bool IndexFitsSlot(const IndexPages& pages) const {
        if (pages.End() <= m_start + kSlotSideDataStart) return true;
        platform::Trace("CSourceBoxCtx::FATRepairByGroup - %s: index would pass the slot's end\n", m_path.c_str());
        return false;
    }

    // Clears the G-sensor and GPS areas, then writes the index, the header
    // last: a repair cut short leaves the old counts over a partial index.
    bool Write(IndexPages& pages, const uint8_t* head) {
        uint8_t zero[kSector] = {};
        for (uint64_t off = 0; off < 0x10000; off += kSector) {
            if (!m_card.WriteSector(m_start + kSlotSensorAreas + off, zero)) return false;
        }
        uint64_t at = pages.First();
        for (const auto& page : pages.Pages()) {
            if (!m_card.WriteSector(at, page.data())) return false;
            at += kSector;
        }
        return m_card.FlushSectors() && m_card.WriteSector(m_start, head);
    }

private:
    JobCard& m_card;
    const uint64_t m_start;
    const int32_t m_fps;
    const std::string m_path;
    uint8_t* m_sec;
    std::function<bool()> m_stopping;
};

// The jobs the worker knows. A card-only job on another source reports
// failure.
struct JobKind {
    int32_t kind;
    const char* name;
    bool (*run)(CSourceBoxCtx& ctx, const JobGroupItem* items, int32_t count);
    bool cardOnly;
    // Traced while the job waits for the worker's handle; none: starts at once.
    const char* handleWait;
};

const JobKind* FindJob(int32_t kind) {
    static const char* const kSaveWait = "FATSaveByGroup Thread is not IsActive\n";
    static const JobKind kJobs[] = {
        {AVI_EVENT_RECORD_BY_GROUP, "AVI_EVENT_RECORD_BY_GROUP",
         [](CSourceBoxCtx& c, const JobGroupItem* i, int32_t n) { return c.FATSaveByGroup2(i, n); }, true, kSaveWait},
        {AVI_EVENT_REPAIR_BY_GROUP, "AVI_EVENT_REPAIR_BY_GROUP",
         [](CSourceBoxCtx& c, const JobGroupItem* i, int32_t n) { return c.FATRepairByGroup(i, n); }, true, nullptr},
        {AVI_EVENT_DELETE_BY_GROUP, "AVI_EVENT_DELETE_BY_GROUP",
         [](CSourceBoxCtx& c, const JobGroupItem* i, int32_t n) { return c.FATDelByGroup(i, n); }, false, kSaveWait},
        {AVI_EVENT_UNLOCK_BY_GROUP, "AVI_EVENT_UNLOCK_BY_GROUP",
         [](CSourceBoxCtx& c, const JobGroupItem* i, int32_t n) { return c.FATUnlockByGroup(i, n); }, false, kSaveWait},
        {AVI_EVENT_KML_BY_GROUP, "AVI_EVENT_KML_BY_GROUP",
         [](CSourceBoxCtx& c, const JobGroupItem* i, int32_t n) { return c.KMLByGroup(i, n); },
         false, "CSourceBoxCtx::KMLByGroup - Thread is not IsActive\n"},
        {AVI_EVENT_KML_BY_GPSLOG, "AVI_EVENT_KML_BY_GPSLOG",
         [](CSourceBoxCtx& c, const JobGroupItem* i, int32_t) { return c.KMLByGpsLog(i); }, false, nullptr},
    };
    for (const JobKind& j : kJobs) {
        if (j.kind == kind) return &j;
    }
    return nullptr;
}

}  // namespace

CSourceBoxCtx::CSourceBoxCtx(KECtrl* owner) : CSourceCtx(owner), m_work(kWorkBufferSize, 0) {}

CSourceBoxCtx::~CSourceBoxCtx() {
    Stop(10000);
    m_items = nullptr;
    m_count = 0;
}

JobPlayList* CSourceBoxCtx::PlayList() const { return m_owner ? m_owner->JobPlayListSource() : nullptr; }
JobCard* CSourceBoxCtx::Card() const { return m_owner ? m_owner->JobCardSource() : nullptr; }

void CSourceBoxCtx::Post(uint32_t msg, intptr_t lParam) {
    if (m_owner) m_owner->PostNotify(msg, lParam);
}

bool CSourceBoxCtx::SetJob(const JobGroupItem* items, int32_t count, int32_t kind) {
    if (IsJobActive()) return false;
    // The job keeps its own copy: the caller's array may be gone before the
    // thread reads it. At least one item (its output path) even for count 0.
    m_ownedItems.clear();
    if (items) m_ownedItems.assign(items, items + (count > 0 ? count : 1));
    m_items = items ? m_ownedItems.data() : nullptr;
    m_count = count;
    m_kind = kind;
    return true;
}

bool CSourceBoxCtx::SetJobByTime(const std::u16string& target, const int32_t values[5], int32_t kind) {
    if (IsJobActive()) return false;
    // A group job set before must not run with this one.
    m_ownedItems.clear();
    m_items = nullptr;
    m_count = 0;
    m_target = target;
    for (int i = 0; i < 5; ++i) m_timeValues[i] = values ? values[i] : 0;
    m_kind = kind;
    return true;
}

bool CSourceBoxCtx::Start() {
    if (IsJobActive() || m_kind == AVI_EVENT_NONE) return false;
    JobPlayList* pl = PlayList();
    JobCard* card = Card();
    bool ready = m_kind == AVI_EVENT_KML_BY_GROUP || !pl || pl->SourceType() != KE_SOURCE_CARD ||
                 (card && card->IsDeviceOpen()) || (card && card->IsOpen() && card->OpenDevice());
    if (!ready) return false;
    m_active.store(true, std::memory_order_release);
    if (m_owner) m_owner->SetJobRunning(true);
    m_handleStored.store(false, std::memory_order_release);
    const bool started = CMyThread::Start();
    m_handleStored.store(started, std::memory_order_release);
    if (!started) {
        m_active.store(false, std::memory_order_release);
        if (m_owner) m_owner->SetJobRunning(false);
        return false;
    }
    return true;
}

void CSourceBoxCtx::Stop(uint32_t ms) {
    CMyThread::Stop(ms);  // always joins: nothing runs on after this
    m_kind = AVI_EVENT_NONE;
}

void CSourceBoxCtx::Cancel() {
    Stop(10000);
    if (JobCard* card = Card()) {
        if (card->IsDeviceOpen()) card->CloseDevice();
    }
}

// The body may begin before Start has stored the thread; the jobs that
// rely on the worker's handle wait for it.
void CSourceBoxCtx::WaitForThreadHandle(const char* trace) {
    while (!m_handleStored.load(std::memory_order_acquire)) {
        platform::Trace("%s", trace);
        SleepWhileRunning(100);
        if (!IsRunning()) platform::Sleep(10);
    }
}

uint32_t CSourceBoxCtx::Run() {
    JobPlayList* pl = PlayList();
    // Every job ends with its JOB_DONE, whatever failed on the way (the
    // receiver gives its lists back on it), then JOB_FAILED when it failed.
    // Both are posted here, after the worker counts as idle again, so a
    // receiver may start the next job at once.
    bool ran = false, ok = false;
    const int32_t kind = m_kind;
    const JobGroupItem* items = m_items;
    const int32_t count = m_count;
    if (!pl) {
        platform::Trace("CSourceBoxCtx: player_inst==NULL");
    } else {
        const JobKind* job = FindJob(kind);
        if (job) {
            platform::Trace("CSourceBoxCtx: thread start...%s\n", job->name);
            if (job->run && (!job->cardOnly || pl->SourceType() == KE_SOURCE_CARD)) {
                ran = true;
                m_onThread.store(true, std::memory_order_release);
                if (job->handleWait) WaitForThreadHandle(job->handleWait);
                ok = job->run(*this, items, count);
                m_onThread.store(false, std::memory_order_release);
            }
        }
    }
    // A password protects one export only, whatever its result.
    if (kind == AVI_EVENT_RECORD_BY_GROUP) ClearExportPasswordFlag();
    m_active.store(false, std::memory_order_release);
    if (m_owner) m_owner->SetJobRunning(false);
    Post(WM_KE_JOB_DONE);
    // A job that could not run (no player, a kind without a job) has failed.
    if (!ran || !ok) Post(WM_KE_JOB_FAILED, kJobFailedCode);
    platform::Trace("CSourceBoxCtx: thread quit!\n");
    return 0;
}

bool CSourceBoxCtx::FATDelByGroup(const JobGroupItem* items, int32_t count) {
    JobPlayList* pl = PlayList();
    if (!pl || !items) return false;
    return (pl->SourceType() & 2) ? DeleteOnCard(*pl, items, count) : DeleteFiles(*pl, items, count);
}

bool CSourceBoxCtx::DeleteOnCard(JobPlayList& pl, const JobGroupItem* items, int32_t count) {
    JobCard* card = Card();
    if (!card || !card->OpenVolume(m_cardVolumePath)) return false;
    uint8_t* lockMap = m_work.data();
    const uint64_t lm = card->LockMapAddress();
    if (!card->ReadSector(lm, lockMap)) {
        card->CloseVolume();
        return false;
    }
    // The locks go first and the recordings after: a delete cut short
    // (a kill, a pulled card) leaves recordings unlocked but still
    // there, never wiped recordings marked locked, which would keep
    // their slots from the camera for good.
    const std::vector<uint8_t> original(lockMap, lockMap + kSector);
    const std::vector<DeleteTarget> targets = UnlockDeleteTargets(pl, items, count, lockMap);
    if (std::memcmp(lockMap, original.data(), kSector) != 0 && !(card->WriteSector(lm, lockMap) && card->FlushSectors())) {
        card->CloseVolume();
        return false;
    }
    bool relock = false;
    const bool allWiped = WipeDeleteTargets(*card, targets, lockMap, original.data(), &relock);
    const bool written = !relock || card->WriteSector(lm, lockMap);
    card->CloseVolume();
    return written && allWiped;
}

std::vector<CSourceBoxCtx::DeleteTarget> CSourceBoxCtx::UnlockDeleteTargets(JobPlayList& pl, const JobGroupItem* items,
                                                                            int32_t count, uint8_t* lockMap) {
    std::vector<DeleteTarget> targets;  // empty path: an index beyond the list
    for (int32_t i = 0; i < count; ++i) {
        JobGroupItem item;
        std::memcpy(&item, &items[i], sizeof item);
        for (int32_t k = 0; k < item.count; ++k) {
            JobEntry e;
            if (!pl.GetEntry(item.firstIndex + k, &e)) {
                targets.push_back({std::u16string(), -1});
                continue;
            }
            ClearLockAttr(lockMap, e.dirIndex);
            targets.push_back({e.path, e.dirIndex});
        }
    }
    return targets;
}

bool CSourceBoxCtx::WipeDeleteTargets(JobCard& card, const std::vector<DeleteTarget>& targets, uint8_t* lockMap,
                                      const uint8_t* original, bool* relock) {
    // A recording that is not wiped (it could not be, or a stop came
    // first) keeps its lock.
    auto keepLock = [&](const DeleteTarget& t) {
        if (t.dirIndex < 0 || t.dirIndex >= 256) return;
        const size_t at = size_t(2 * t.dirIndex + 1);
        *relock = *relock || lockMap[at] != original[at];
        lockMap[at] = original[at];
    };
    bool allWiped = true;
    for (size_t j = 0; j < targets.size(); ++j) {
        const DeleteTarget& t = targets[j];
        if (Stopping()) {
            platform::Trace("CSourceBoxCtx::FATDelByGroup - !m_running, %d left\n", int(targets.size() - j));
            for (size_t r = j; r < targets.size(); ++r)
                if (!targets[r].path.empty()) keepLock(targets[r]);
            return false;
        }
        if (t.path.empty()) {
            Post(WM_KE_JOB_STEP);
            continue;
        }
        if (!card.WipeFileHead(t.path)) {
            platform::Trace("CSourceBoxCtx::FATDelByGroup Open File %s Failed...\n", U8(t.path).c_str());
            allWiped = false;
            keepLock(t);
            continue;
        }
        Post(WM_KE_JOB_STEP);
    }
    return allWiped;
}

bool CSourceBoxCtx::DeleteFiles(JobPlayList& pl, const JobGroupItem* items, int32_t count) {
    std::vector<std::u16string> files = pl.FileList();
    if (files.empty()) return false;
    pl.CloseOpenFiles();
    bool ok = true;
    for (int32_t i = 0; i < count; ++i) {
        JobGroupItem item;
        std::memcpy(&item, &items[i], sizeof item);
        for (int32_t k = 0; k < item.count; ++k) {
            if (Stopping()) {
                platform::Trace("CSourceBoxCtx::FATDelByGroup - !m_running\n");
                return false;
            }
            const int64_t idx = int64_t(item.firstIndex) + k;
            if (idx < 0 || idx >= int64_t(files.size())) continue;
            if (!DeleteFile(U8(files[size_t(idx)]))) ok = false;
        }
    }
    return ok;
}

bool CSourceBoxCtx::DeleteFile(const std::string& path) {
    FileAttrs a = GetFileAttrs(path);
    if (!a.exists) return true;
    // Protected recordings stay, as the camera's tools expect.
    if (a.readOnly || a.system) {
        platform::Trace("CSourceBoxCtx::FATDelByGroup %s is protected, kept\n", path.c_str());
        return false;
    }
    if (unlink(path.c_str()) != 0) {
        platform::Trace("CSourceBoxCtx::FATDelByGroup delete %s failed\n", path.c_str());
        return false;
    }
    return true;
}

bool CSourceBoxCtx::FATUnlockByGroup(const JobGroupItem* items, int32_t count) {
    JobPlayList* pl = PlayList();
    if (!pl || !items) return false;
    const int src = pl->SourceType();
    if (src == KE_SOURCE_AVI_FILES || src == KE_SOURCE_MOV_FILES) {
        std::vector<std::u16string> files = pl->FileList();
        if (files.empty()) return false;
        bool ok = true, stopped = false;
        for (int32_t i = 0; i < count && !stopped; ++i) {
            JobGroupItem item;
            std::memcpy(&item, &items[i], sizeof item);
            for (int32_t k = 0; k < item.count; ++k) {
                if ((stopped = Stopping())) {
                    platform::Trace("CSourceBoxCtx::FATUnlockByGroup - !m_running\n");
                    ok = false;
                    break;
                }
                const int64_t idx = int64_t(item.firstIndex) + k;
                if (idx < 0 || idx >= int64_t(files.size())) continue;
                const std::string path = U8(files[size_t(idx)]);
                FileAttrs a = GetFileAttrs(path);
                if (!a.exists || (!a.readOnly && !a.system)) continue;
                if (!ClearProtectAttrs(path)) {
                    platform::Trace("CSourceBoxCtx::FATUnlockByGroup %s stays protected\n", path.c_str());
                    ok = false;
                }
            }
        }
        return ok;
    }
    if (src == KE_SOURCE_CARD) {
        JobCard* card = Card();
        if (!card) return false;
        uint8_t* lockMap = m_work.data();
        const uint64_t lm = card->LockMapAddress();
        if (!card->ReadSector(lm, lockMap)) return false;
        if (!card->OpenVolume(m_cardVolumePath)) return false;
        for (int32_t i = 0; i < count; ++i) {
            JobGroupItem item;
            std::memcpy(&item, &items[i], sizeof item);
            for (int32_t k = 0; k < item.count; ++k) {
                JobEntry e;
                if (pl->GetEntry(item.firstIndex + k, &e)) ClearLockAttr(lockMap, e.dirIndex);
            }
        }
        const bool written = card->WriteSector(lm, lockMap);
        card->CloseVolume();
        return written;
    }
    return true;
}

bool CSourceBoxCtx::FATRepairByGroup(const JobGroupItem* items, int32_t count) {
    JobPlayList* pl = PlayList();
    JobCard* card = Card();
    if (!pl || !card || !items) return false;
    // Posted, not sent: a sent step would hold this thread while the
    // application's thread may be waiting for it to stop.
    Post(WM_KE_JOB_STEP);
    if (!card->OpenVolume(m_cardVolumePath)) return false;
    // A recording that cannot be opened or repaired fails the job, but the
    // others are still repaired.
    bool ok = true, stopped = false;
    for (int32_t i = 0; i < count && !stopped; ++i) {
        JobGroupItem item;
        std::memcpy(&item, &items[i], sizeof item);
        for (int32_t k = 0; k < item.count; ++k) {
            // A repair stops between recordings (or in a recording's walk,
            // before its first write): each one is whole or untouched.
            if ((stopped = Stopping())) {
                platform::Trace("CSourceBoxCtx::FATRepairByGroup - !m_running\n");
                ok = false;
                break;
            }
            JobEntry e;
            if (!pl->GetEntry(item.firstIndex + k, &e)) {
                Post(WM_KE_JOB_STEP);
                continue;
            }
            uint64_t start = 0;
            if (!card->FileAddress(e.path, &start)) {
                platform::Trace("CSourceBoxCtx::FATDelByGroup Open File %s Failed...\n", U8(e.path).c_str());
                ok = false;
                continue;
            }
            if (!RepairRecording(*card, start, e.fps, e.path)) {
                ok = false;
                continue;
            }
            Post(WM_KE_JOB_STEP);
        }
    }
    card->CloseVolume();
    if (!ok) return false;
    Post(WM_KE_REPAIR_DONE);
    return true;
}

bool CSourceBoxCtx::RepairRecording(JobCard& card, uint64_t S, int32_t n, const std::u16string& path) {
    // Every read and every check comes before the first write: a repair
    // that fails leaves the recording as it was.
    RecordingRepair repair(card, S, n, U8(path), m_work.data(), [this] { return Stopping(); });
    uint8_t head[kSector];
    uint32_t V = 0;
    if (!repair.ReadMovieListSize(head, &V)) return false;
    IndexPages pages(S + V + 516);
    uint32_t entries = 1, frames = 1;
    if (!repair.WalkChunks(V, pages, &entries, &frames)) return false;
    if (!repair.IndexFitsSlot(pages)) return false;
    PutIndexHeader(pages, entries);
    PutFrameCounts(head, frames);
    return repair.Write(pages, head);
}

bool CSourceBoxCtx::KMLByGroup(const JobGroupItem* items, int32_t count) {
    JobPlayList* pl = PlayList();
    if (!pl) {
        platform::Trace("CSourceBoxCtx::KMLByGroup - player_inst==NULL");
        return false;
    }
    bool ok = items != nullptr;
    Post(WM_KE_JOB_STEP);
    std::vector<uint8_t> records;
    for (int32_t i = 0; ok && i < count; ++i) {
        JobGroupItem item;
        std::memcpy(&item, &items[i], sizeof item);
        const std::string path = U8(JobOutputPath(item)) + ".kml";
        kml::TrackFile file;
        if (!file.Create(path, kml::TextFrom8Bit(JobTrackName(item)))) {
            platform::Trace("CSourceBoxCtx::KMLByGroup - create %s failed\n", path.c_str());
            ok = false;
            break;
        }
        for (int32_t k = 0; k < item.count; ++k) {
            const int32_t idx = item.firstIndex + k;
            records.clear();
            if (!pl->EntryGpsRecords(idx, &records)) {
                platform::Trace("CSourceBoxCtx::KMLByGroup - codec==NULL , index = %d \n", idx);
                continue;
            }
            if (!records.empty() && file.AddGpsRecords(records.data(), records.size(), true) < 0) break;
            if (!IsRunning()) {
                platform::Trace("CSourceBoxCtx::KMLByGroup - !m_running 4\n");
                break;
            }
        }
        if (!file.Finish()) {
            platform::Trace("CSourceBoxCtx::KMLByGroup - write %s failed\n", path.c_str());
            ok = false;
        }
        Post(WM_KE_JOB_STEP);
        if (!IsRunning()) {
            platform::Trace("FATSaveByGroup - !m_running 5\n");
            break;
        }
    }
    pl->CloseEntryCodec();
    return ok;
}

bool CSourceBoxCtx::KMLByGpsLog(const JobGroupItem* item) {
    JobCard* card = Card();
    if (!item) return false;
    JobGroupItem it;
    std::memcpy(&it, item, sizeof it);
    // The log file is found by content, whatever its name.
    std::u16string logPath;
    bool found = false;
    if (card && card->IsOpen()) {
        uint8_t head[32];
        for (const std::u16string& f : card->CardFiles()) {
            if (card->ReadFile(f, 0, head, sizeof head) && std::memcmp(head, "GPSL", 4) == 0) {
                logPath = f;
                found = true;
                break;
            }
        }
    }
    // A card without a GPS log has no track to write: no file, and the job
    // is done all the same.
    bool ok = true;
    if (found) {
        // Whole blocks per read: the card file is opened once per block,
        // not once per record.
        auto reader = [card, &logPath](uint64_t off, uint8_t* out, size_t n) {
            return n <= UINT32_MAX && card->ReadFile(logPath, off, out, uint32_t(n));
        };
        ok = kml::WriteGpsLogDays(U8(JobOutputPath(it)), m_owner->GpsLogDays(), reader,
                                  [this] { return IsRunning(); });
    } else {
        platform::Trace("CSourceBoxCtx::KMLByGpsLog - no GPS log on the card\n");
    }
    return ok;
}

void RegroupEntriesByKey(std::vector<KEFileInfo*>& entries) {
    // One pass: each entry joins its key's group, the groups numbered as
    // their keys first appear (a scan per key would take the whole list
    // once for every key).
    std::vector<int32_t> groupOfKey(size_t(UINT16_MAX) + 1, -1);
    std::vector<int32_t> groupOf(entries.size());
    std::vector<size_t> groupSize;
    for (size_t i = 0; i < entries.size(); ++i) {
        int32_t& g = groupOfKey[entries[i]->GroupKey()];
        if (g < 0) {
            g = int32_t(groupSize.size());
            groupSize.push_back(0);
        }
        groupOf[i] = g;
        ++groupSize[size_t(g)];
    }
    std::vector<size_t> next(groupSize.size(), 0);
    for (size_t g = 1; g < groupSize.size(); ++g) next[g] = next[g - 1] + groupSize[g - 1];
    std::vector<KEFileInfo*> grouped(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) grouped[next[size_t(groupOf[i])]++] = entries[i];
    entries.swap(grouped);
}
