// The media player. See MediaPlayCtrl.h.
//
// Departures from the plain design, each for safety:
//  - folders are told from files by the file system, not by a dot in the name;
//  - every G-sensor block, user-data mark and header travels as an owned copy
//    in the message, so nothing posted points into memory freed later;
//  - the side-data decoder serves one query at a time;
//  - list indices from callers are checked; entry pointers are checked
//    against the current list before use;
//  - a MOV recording's start time comes from its list entry (MOV files have
//    no stored header);
//  - decimal GPS records keep their hemisphere in every query.
#include "sdk/AVICtx/play/MediaPlayCtrl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include "sdk/AVICtx/card/QDiskSystem.h"
#include "sdk/AVICtx/mov/KETCodec.h"
#include "sdk/KENotify.h"
#include "sdk/SourceCtx/CSourceBoxCtx.h"
#include "sdk/SourceCtx/FileAttr.h"
#include "platform/regular_file.h"
#include "platform/drive.h"
#include "sdk/VideoCtx/FrameQueue.h"
#include "platform/textconv.h"
#include "platform/trace.h"

namespace fs = std::filesystem;

namespace {

// Attribute bits of a MOV entry; BuildMovHeader masks out the others.
constexpr uint8_t kMovReadOnly = 2;
constexpr uint8_t kMovSystem = 8;
constexpr uint32_t kMagicQIFF = 0x51494646;
constexpr uint32_t kMagicRIFF = 0x52494646;

std::string Utf8(const std::u16string& s) { return platform::WideToUtf8(s); }
std::u16string Utf16(const std::string& s) { return platform::Utf8ToWide(s); }

bool DefaultFileStamps(const std::u16string& path, FileStamps* stamps) { return ReadFileStamps(Utf8(path), stamps); }

// Breaks the time down in local time, as PackedDateTimeToSeconds expects it. The year counts from
// 2000 and is held to 0..255, so 2024 is stored as 24 and 1999 as 0. If the conversion fails, the
// record stays zero, which the way back turns into 0 seconds.
PackedDateTime ToPacked(time_t t) {
    PackedDateTime d{};
    struct tm tm {};
    if (!localtime_r(&t, &tm)) return d;
    int y = tm.tm_year + 1900 - 2000;
    d.year = static_cast<uint8_t>(y < 0 ? 0 : (y > 255 ? 255 : y));
    d.month = static_cast<uint8_t>(tm.tm_mon + 1);
    d.day = static_cast<uint8_t>(tm.tm_mday);
    d.hour = static_cast<uint8_t>(tm.tm_hour);
    d.minute = static_cast<uint8_t>(tm.tm_min);
    d.second = static_cast<uint8_t>(tm.tm_sec);
    return d;
}

}  // namespace

bool HasExtensionNoCase(const std::string& name, const char* ext) {
    const size_t n = std::strlen(ext);
    if (name.size() < n) return false;
    // The casts matter: tolower is undefined for negative values, and the bytes of a UTF-8 name
    // can be negative as plain char.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != std::tolower(static_cast<unsigned char>(ext[i])))
            return false;
    return true;
}

int64_t PackedDateTimeToSeconds(const PackedDateTime& t) {
    struct tm tm {};
    tm.tm_year = t.year + 2000 - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    // A negative flag lets mktime work out itself whether summer time applied on that date.
    tm.tm_isdst = -1;
    // Month and day 0 mark an unset time and give 0. A day past the month's end is not refused but
    // rolled over by mktime: 31 February 2023 counts as 3 March.
    if (t.month < 1 || t.month > 12 || t.day < 1) return 0;
    time_t s = mktime(&tm);
    return s == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(s);
}

// The entry keeps 32 bytes of the file header from its byte 4 on (see AppendMovEntry), so offset
// 14 here is byte 18 of the full header. The copy avoids reading through a misaligned pointer.
PackedDateTime KEFileInfo::Start() const {
    PackedDateTime d;
    std::memcpy(&d, header + 14, sizeof d);
    return d;
}

uint32_t KEFileInfo::FrameCount() const {
    // The last four of the kept 32 bytes, byte 32 of the full header.
    return platform::Le32(header + 28);
}

// ---- construction -----------------------------------------------------------

MediaPlayCtrl::MediaPlayCtrl(MediaPlayHost* host, DecoderFactory make, DecoderDeleter destroy, SideDataOf sideData)
    : m_host(host), m_make(std::move(make)), m_destroy(std::move(destroy)), m_sideData(std::move(sideData)) {
    m_fileStamps = DefaultFileStamps;
    m_fileAttr = [](const std::u16string& path, bool readOnly) {
        return uint8_t((readOnly ? kMovReadOnly : 0) | (GetFileAttrs(Utf8(path)).system ? kMovSystem : 0));
    };
    // Each source type gets three decoders up front. The first two go to the player through
    // SetDecoders, the third answers side-data queries. Without a factory all stay null, and the
    // users of these pointers check for that.
    for (int32_t type : {KE_SOURCE_DISK_AVI, KE_SOURCE_CARD, KE_SOURCE_MOV}) {
        Trio& t = TrioOf(type);
        for (auto*& d : t.d) d = m_make ? m_make(type) : nullptr;
    }
    m_sourceType = KE_SOURCE_DISK_AVI;
    m_currentSide = SideOf(m_avi.d[0]);
    if (m_avi.d[0]) SetDecoders(m_avi.d[0], m_avi.d[1]);
}

MediaPlayCtrl::~MediaPlayCtrl() {
    // Playback has to end before the decoders are destroyed, because the player was handed
    // pointers to them.
    Stop();
    Reset();
    for (Trio* t : {&m_avi, &m_card, &m_mov})
        for (auto*& d : t->d) {
            if (d && m_destroy) {
                if (d->IsOpen()) d->Close();
                m_destroy(d);
            }
            d = nullptr;
        }
}

// A type other than MOV or card counts as disk AVI, the same fallback as in SetSourceType.
MediaPlayCtrl::Trio& MediaPlayCtrl::TrioOf(int32_t type) {
    if (type == KE_SOURCE_MOV) return m_mov;
    if (type == KE_SOURCE_CARD) return m_card;
    return m_avi;
}

// lParam often points into payload. The message shares ownership of it, so the memory lives at
// least as long as the message, even after the next recording is opened. Without a host or a
// window the message is dropped silently.
void MediaPlayCtrl::Post(uint32_t id, intptr_t lParam, std::shared_ptr<const void> payload) {
    if (!m_host) return;
    platform::Window* w = m_host->NotifyWindow();
    if (!w) return;
    platform::Message m;
    m.id = id;
    m.wParam = m_host->NotifyParam();
    m.lParam = lParam;
    m.payload = std::move(payload);
    w->Post(std::move(m));
}

int32_t MediaPlayCtrl::SetSourceType(int32_t type) {
    // The list is emptied along with the reset, because its entries were read for the old source
    // type and the new decoders could not be expected to open them.
    Reset();
    m_entries.clear();
    m_cursor = 0;
    m_sourceType = (type == KE_SOURCE_CARD || type == KE_SOURCE_MOV) ? type : KE_SOURCE_DISK_AVI;
    Trio& t = TrioOf(m_sourceType);
    m_currentSide = SideOf(t.d[0]);
    if (t.d[0]) SetDecoders(t.d[0], t.d[1]);
    return 0;
}

// ---- admission --------------------------------------------------------------

void MediaPlayCtrl::SetOwnerCode(uint32_t code, uint32_t flags) {
    m_ownerCheck = true;
    m_ownerCode = code;
    m_ownerFlags = flags;
}

bool MediaPlayCtrl::IsAcceptedRecording(const KEFileHeader& header, uint32_t magic, int32_t sourceType) {
    const uint32_t owner = header.ownerCode;
    const uint32_t protection = header.protection;
    // False as long as no owner code is set, whatever the header holds; a QIFF file is therefore
    // refused until SetOwnerCode was called.
    const bool ownerMatches = m_ownerCheck && owner == m_ownerCode;
    if (magic == kMagicQIFF) {
        if (!ownerMatches) return false;
    } else if (magic == kMagicRIFF && sourceType == KE_SOURCE_CARD) {
        // Without an owner code a card file passes. With one it needs both bit 0 of the owner
        // flags and the same code: with code 7 and flags 0, a RIFF card file of owner 7 is
        // refused, while a QIFF file of owner 7 passes.
        if (m_ownerCheck && !((m_ownerFlags & 1) && owner == m_ownerCode)) return false;
    } else if (magic == kMagicRIFF) {
        // On disk, a header of the newer kind decides by itself: bit 0 of its protection field
        // demands a matching owner, otherwise it passes. An old header follows the card rule. A
        // file with another magic meets none of these tests and is left to the application.
        if (!IsOldFileHeader(header)) {
            if ((protection & 1) && !ownerMatches) return false;
        } else if (m_ownerCheck && !((m_ownerFlags & 1) && owner == m_ownerCode)) {
            return false;
        }
    }
    // The application's word; looked up each time, so a late registration counts.
    EventCBInfo* cb = FindEventCallback(KE_EVENT_ACCEPT_FILE);
    if (!cb || !cb->fn) return true;
    // The callback gets a copy, so it cannot change the caller's header. A null result refuses the
    // file.
    KEFileHeader copy = header;
    return cb->fn(KE_EVENT_ACCEPT_FILE, &copy, cb->owner) != nullptr;
}

// ---- play list --------------------------------------------------------------

bool MediaPlayCtrl::BuildMovHeader(MediaDecoderInstance* dec, time_t created, uint64_t size, uint8_t attributes,
                                   bool variant1080, KEFileHeader* out) {
    if (!dec || !out) return false;
    // Fields not set below stay zero, which also fills the ones a MOV file has no value for.
    std::memset(out, 0, sizeof *out);
    std::memcpy(out->version, "0500", 4);
    const MediaVideoFormat* vf = dec->GetVideoFormat();
    out->resolution = vf ? KEMovResolutionCode(vf->width, vf->height, variant1080) : 0;
    uint32_t fps = dec->GetFrameRate();
    // The field is one byte wide; a higher rate is held at 255 instead of wrapping round.
    out->fps = static_cast<uint8_t>(fps > 255 ? 255 : fps);
    out->frameCount = dec->GetFrameCount();
    out->noFrames = out->frameCount == 0 ? 1 : 0;
    out->start = ToPacked(created);
    uint64_t mib = (size & 0xFFFFFFFFull) / 1048576;
    out->sizeMiB = static_cast<uint16_t>(mib > 0xFFFF ? 0xFFFF : mib);
    out->attributes = attributes & (kMovReadOnly | kMovSystem);
    return true;
}

void MediaPlayCtrl::SetFileTimeSource(FileTimeSource source) {
    // A null source does not bring the default back: with no source set, AppendMovEntry refuses
    // each MOV file.
    if (!source) {
        m_fileStamps = nullptr;
        return;
    }
    // The start given as a birth time that the rule keeps as it is.
    m_fileStamps = [source = std::move(source)](const std::u16string& path, FileStamps* s) {
        time_t when = 0;
        *s = FileStamps{};
        if (!source(path, &when, &s->size, &s->readOnly)) return false;
        s->birth = s->modified = when;
        s->hasBirth = true;
        return true;
    };
}

// Opens the file with a decoder of its own, so neither the player's pair nor the query decoder is
// disturbed. A file that fails adds no entry and returns false; the loading loops ignore that and
// go on to the next file.
bool MediaPlayCtrl::AppendMovEntry(const std::u16string& path) {
    FileStamps stamps;
    if (!m_fileStamps || !m_fileStamps(path, &stamps)) return false;
    const uint64_t size = stamps.size;
    const bool readOnly = stamps.readOnly;
    MediaDecoderInstance* dec = m_make ? m_make(KE_SOURCE_MOV) : nullptr;
    if (!dec) return false;
    bool ok = false;
    if (dec->Open(path.c_str(), 1) == 0) {
        const time_t when = RecordingStartTime(stamps, dec->GetFrameCount(), dec->GetFrameRate());
        KEFileHeader h;
        const uint8_t attributes = m_fileAttr ? m_fileAttr(path, readOnly) : uint8_t(readOnly ? kMovReadOnly : 0);
        // The 1920 x 1080 variant: the metadata box's marker, 4 bytes of 64 or 128.
        bool variant1080 = false;
        if (auto* mov = dynamic_cast<KETCodec*>(dec)) {
            uint32_t n = 0;
            if (uint8_t* m = mov->ReadHeaderBox(&n)) {
                uint32_t v = n == 4 ? uint32_t(m[0] | m[1] << 8 | m[2] << 16 | uint32_t(m[3]) << 24) : 0;
                variant1080 = v == 64 || v == 128;
                mov->FreeData(m);
            }
        }
        if (BuildMovHeader(dec, when, size, attributes, variant1080, &h)) {
            KEFileInfo e;
            // The first four bytes of the header are left out; Start and FrameCount count their
            // offsets from here.
            std::memcpy(e.header, reinterpret_cast<const uint8_t*>(&h) + 4, 32);
            // The size field is written again from the full 64-bit size. A 5 GiB file gets 5120
            // here, while BuildMovHeader, which looks at the low 32 bits, gives 1024. Sizes above
            // 65535 MiB are held at that value.
            uint64_t mib = size / 1048576;
            uint16_t m16 = static_cast<uint16_t>(mib > 0xFFFF ? 0xFFFF : mib);
            platform::PutLe16(e.header + 20, m16);
            e.path = path;
            e.sizeLow = static_cast<uint32_t>(size & 0xFFFFFFFFull);
            e.sizeHigh = static_cast<uint32_t>(size >> 32);
            m_entries.push_back(std::move(e));
            ok = true;
        }
        dec->Close();
    } else {
        platform::Trace("MediaPlayCtrl::LoadFileList - %s cannot be opened \n", Utf8(path).c_str());
    }
    if (m_destroy) m_destroy(dec);
    return ok;
}

void MediaPlayCtrl::Order() {
    // Each start time once: mktime in the comparison ran twice per compare
    // and looked at the zone file each time.
    std::vector<std::pair<int64_t, KEFileInfo*>> keyed;
    keyed.reserve(m_entries.size());
    // The pointers refer to elements of m_entries, so the vector must not grow or shrink until
    // they have been moved out below.
    for (KEFileInfo& e : m_entries) keyed.emplace_back(PackedDateTimeToSeconds(e.Start()), &e);
    // Stable, so that files with equal start times keep the name order that ListFolder gave them.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<KEFileInfo*> order;
    order.reserve(keyed.size());
    for (const auto& k : keyed) order.push_back(k.second);
    RegroupEntriesByKey(order);
    std::vector<KEFileInfo> grouped;
    grouped.reserve(m_entries.size());
    // Each entry is moved from, so the regrouped order has to name it exactly once: a pointer
    // listed twice would yield an emptied entry, and one left out would be lost.
    for (KEFileInfo* e : order) grouped.push_back(std::move(*e));
    m_entries = std::move(grouped);
}

void MediaPlayCtrl::InstallList() {
    // Sorting comes first because the play list below is copied from m_entries in order. An index
    // in one is then an index in the other, which OnFileOpened relies on when it looks up the
    // entry's start time.
    Order();
    m_cursor = 0;
    if (m_entries.empty()) {
        ClearPlayList();
        return;
    }
    std::vector<ListFileInfo> list;
    for (auto& e : m_entries) list.push_back({e.path, e.sizeLow, e.sizeHigh});
    SetPlayList(list);
}

void MediaPlayCtrl::BeginNewList() {
    // The presenter reads the entries at every switch: it stops before they
    // are emptied, not when the new list is installed.
    if (IsPlaying()) Stop();
    m_entries.clear();
    m_cursor = 0;
}

int32_t MediaPlayCtrl::LoadFile(const std::u16string& path) {
    // Only the disk-AVI and card readers take single files; MOV files are
    // listed with LoadFileList.
    BeginNewList();
    if (m_sourceType == KE_SOURCE_MOV) return 0;
    // A path limits the card reader to that recording; LoadFileList passes null instead.
    if (m_sourceType == KE_SOURCE_CARD) AppendCardEntries(&path);
    if (m_sourceType == KE_SOURCE_DISK_AVI) AppendAviEntry(path, true);
    InstallList();
    // A disk recording is opened at once; a card recording waits for a pick.
    if (m_sourceType == KE_SOURCE_DISK_AVI && !m_entries.empty()) OpenFile(m_entries[0].path.c_str());
    return static_cast<int32_t>(m_entries.size());
}

int32_t MediaPlayCtrl::GetUserData(int32_t index, std::vector<uint8_t>* records, std::vector<uint8_t>* data) {
    if (records) records->clear();
    if (data) data->clear();
    // Needs a non-negative index, both outputs, the reader function and the factory. Both outputs
    // are already empty here, so a failed call never leaves old data in them.
    if (index < 0 || !records || !data || !m_userDataOf || !m_make) return -1;
    const KEFileInfo* e = GetFileInfo(static_cast<size_t>(index));
    if (!e) return -1;
    // A fresh decoder is used and destroyed again, so this query takes no part in the query lock.
    MediaDecoderInstance* dec = m_make(m_sourceType);
    if (!dec) return -1;
    int32_t rc = -1;
    if (dec->Open(e->path.c_str(), 1) == 0) {
        UserDataRecord* recs = nullptr;
        uint8_t* blob = nullptr;
        uint32_t recBytes = 0, blobLen = 0;
        rc = m_userDataOf(dec, &recs, &recBytes, &blob, &blobLen);
        // Success needs both buffers; a result of 0 with one of them missing is turned into -1.
        // recBytes is a length in bytes, not a count of records.
        if (rc == 0 && recs && blob) {
            records->assign(reinterpret_cast<const uint8_t*>(recs), reinterpret_cast<const uint8_t*>(recs) + recBytes);
            data->assign(blob, blob + blobLen);
        } else {
            rc = -1;
        }
        // The reader hands over malloc memory. Both pointers are freed on success and failure
        // alike, which is fine for null too.
        std::free(recs);
        std::free(blob);
        dec->Close();
    }
    if (m_destroy) m_destroy(dec);
    return rc;
}

int32_t MediaPlayCtrl::ListFolder(const std::u16string& folder, std::vector<ListFileInfo>* out) const {
    if (!out) return 0;
    out->clear();
    const char* ext = m_sourceType == KE_SOURCE_MOV ? ".mov" : ".avi";
    std::error_code ec;
    fs::path dir(Utf8(folder));
    // The error-code forms do not throw: a folder that cannot be read gives an empty list, and an
    // error on the way ends the loop with what was found so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_regular_file(e2) || !HasExtensionNoCase(it->path().filename().string(), ext)) continue;
        const uintmax_t size = it->file_size(e2);
        // A file whose size cannot be read is still listed, with size 0. The size is split into
        // halves: 5 GiB gives low 0x40000000 and high 1.
        const uint64_t bytes = e2 ? 0 : uint64_t(size);
        out->push_back({Utf16(it->path().string()), uint32_t(bytes & 0xFFFFFFFFu), uint32_t(bytes >> 32)});
    }
    // Directory order is the file system's own; the list is sorted by time
    // later, and by name here so that equal times keep one order.
    std::sort(out->begin(), out->end(), [](const ListFileInfo& a, const ListFileInfo& b) { return a.path < b.path; });
    return static_cast<int32_t>(out->size());
}

int32_t MediaPlayCtrl::LoadFileList(const std::u16string& folder) {
    BeginNewList();
    if (m_sourceType == KE_SOURCE_MOV) {
        std::vector<ListFileInfo> files;
        ListFolder(folder, &files);
        for (const ListFileInfo& f : files) AppendMovEntry(f.path);
    } else if (m_sourceType == KE_SOURCE_CARD) {
        // The card reader finds its recordings itself, so the folder is not used for this source
        // type.
        AppendCardEntries(nullptr);
    } else {
        AppendAviFolder(folder);
    }
    InstallList();
    return static_cast<int32_t>(m_entries.size());
}

int32_t MediaPlayCtrl::LoadFileList(const std::vector<std::u16string>& paths) {
    // A single path that names a folder is loaded as a folder; among several paths, folders are
    // skipped like anything else that is not a regular file.
    if (paths.size() == 1) {
        std::error_code ec;
        if (fs::is_directory(fs::path(Utf8(paths[0])), ec)) return LoadFileList(paths[0]);
    }
    BeginNewList();
    for (const auto& p : paths) {
        std::error_code ec;
        if (!fs::is_regular_file(fs::path(Utf8(p)), ec)) continue;
        if (m_sourceType == KE_SOURCE_MOV) AppendMovEntry(p);
        if (m_sourceType == KE_SOURCE_DISK_AVI) AppendAviEntry(p, false);
    }
    InstallList();
    // Files from a removable medium or a RAM disk: watch it, so losing it is
    // reported as a lost card. A memory file system has no device to watch.
    if (m_sourceType != KE_SOURCE_CARD && !m_entries.empty()) {
        std::string first = Utf8(m_entries[0].path), best;
        std::vector<std::string> watched = platform::RemovableMountPoints();
        for (auto& mp : platform::RamDiskMountPoints()) watched.push_back(std::move(mp));
        for (const auto& mp : watched) {
            // The closing slash keeps a mount point from matching a longer name: "/media/card"
            // must not claim "/media/card2/a.mov". Of nested mount points the longest match wins,
            // and only the first entry's path is looked at.
            std::string prefix = (!mp.empty() && mp.back() == '/') ? mp : mp + "/";
            if (first.compare(0, prefix.size(), prefix) == 0 && mp.size() > best.size()) best = mp;
        }
        if (!best.empty()) QDiskSystem::Instance().Init(Utf16(best), 0);
    }
    return static_cast<int32_t>(m_entries.size());
}

// The pointer is valid until the list is next loaded, sorted or cleared.
const KEFileInfo* MediaPlayCtrl::GetFileInfo(size_t index) const {
    return index < m_entries.size() ? &m_entries[index] : nullptr;
}

const KEFileInfo* MediaPlayCtrl::GetFirstFileInfo(int32_t* index) {
    if (m_entries.empty()) return nullptr;
    m_cursor = 0;
    if (index) *index = 0;
    return &m_entries[0];
}

const KEFileInfo* MediaPlayCtrl::GetNextFileInfo(const KEFileInfo* entry) {
    if (m_entries.empty() || !entry) return nullptr;
    // Only pointers into the current list count; a stale one finds nothing.
    if (entry < m_entries.data() || entry >= m_entries.data() + m_entries.size()) return nullptr;
    // The walk continues from the entry passed in, not from where the cursor stood. At the last
    // entry the result is null and the cursor rests on it.
    m_cursor = static_cast<size_t>(entry - m_entries.data());
    if (m_cursor + 1 >= m_entries.size()) return nullptr;
    m_cursor++;
    return &m_entries[m_cursor];
}

std::vector<std::u16string> MediaPlayCtrl::GetFileList() const {
    std::vector<std::u16string> v;
    for (auto& e : m_entries) v.push_back(e.path);
    return v;
}

// ---- side-data queries --------------------------------------------------------

MediaDecoderInstance* MediaPlayCtrl::OpenQueryDecoder(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= m_entries.size()) return nullptr;
    // The third decoder is kept apart from the player's pair, so a query does not move the
    // position of the recording being played.
    MediaDecoderInstance* d = TrioOf(m_sourceType).d[2];
    if (!d) return nullptr;
    // Taken here and still held on a successful return, so a second query waits until
    // CloseQueryDecoder. Each successful open therefore needs its close; a failed open has
    // released the lock already.
    m_queryLock.Lock();
    if (d->IsOpen()) d->Close();
    if (d->Open(m_entries[static_cast<size_t>(index)].path.c_str(), 1) != 0) {
        m_queryLock.Unlock();
        return nullptr;
    }
    m_queryDecoder = d;
    return d;  // held until CloseQueryDecoder
}

void MediaPlayCtrl::CloseQueryDecoder() {
    MediaDecoderInstance* d = m_queryDecoder;
    // No decoder means no query is open and the lock is not ours to release, which makes a second
    // close harmless.
    if (!d) return;
    d->Close();
    // Cleared while the lock is still held; done after the unlock, it could wipe the pointer the
    // next query has just set.
    m_queryDecoder = nullptr;
    m_queryLock.Unlock();
}

KECodecInstance* MediaPlayCtrl::OpenEntryCodec(int32_t index) {
    MediaDecoderInstance* d = OpenQueryDecoder(index);
    KECodecInstance* side = SideOf(d);
    // A caller without the interface could never give the decoder back.
    if (d && !side) CloseQueryDecoder();
    return side;
}

void MediaPlayCtrl::CloseEntryCodec(KECodecInstance* codec) {
    // The decoder that was opened, even when the source type changed since:
    // the lock must never stay held.
    MediaDecoderInstance* d = m_queryDecoder;
    // A codec that does not belong to the open query is ignored, so a late close cannot end
    // another caller's query.
    if (!codec || !d || SideOf(d) != codec) return;
    CloseQueryDecoder();
}

// On 0 the query stays open and its lock held until CloseEntryDecoder gets the decoder back.
int32_t MediaPlayCtrl::OpenEntry(int32_t index) { return OpenQueryDecoder(index) ? 0 : -1; }

void MediaPlayCtrl::CloseEntryDecoder(MediaDecoderInstance* decoder) {
    if (decoder && decoder == m_queryDecoder) CloseQueryDecoder();
}

std::vector<_GpsValEntry> MediaPlayCtrl::GetGPSData(int32_t first, int32_t count) {
    std::vector<_GpsValEntry> out;
    if (!m_host || first < 0 || count <= 0) return out;
    // Added in 64 bits, so a large count cannot overflow, then cut at the list's end: with 10
    // entries, first 8 and count 5 give entries 8 and 9.
    int64_t last = std::min<int64_t>(static_cast<int64_t>(first) + count, static_cast<int64_t>(m_entries.size()));
    for (int64_t i = first; i < last; ++i) {
        KECodecInstance* c = OpenEntryCodec(static_cast<int32_t>(i));
        if (!c) {
            platform::Trace("MediaPlayCtrl::GetGPSData - codec==NULL , index = %d \n", static_cast<int>(i - first));
            // An entry that cannot be opened is passed over. The result is one run of records in
            // list order, without a mark where one recording ends.
            continue;
        }
        uint32_t len = 0;
        uint8_t* data = c->ReadGPSData(&len);
        // Data shorter than one record adds nothing; the buffer is given back and the query closed
        // all the same.
        if (data && len >= sizeof(GpsRecord)) AppendGpsEntries(data, len, &out);
        if (data) c->FreeData(data);
        CloseEntryCodec(c);
    }
    return out;
}

// ---- the presented recording ------------------------------------------------

int32_t MediaPlayCtrl::LoadCurrentGps() {
    std::vector<_GpsValEntry> v;
    if (!m_host) {
        // The empty list replaces the points of the recording before, which would otherwise be
        // matched against the new frames.
        m_gps.Load(std::move(v));
        return -1;
    }
    if (m_currentSide) {
        uint32_t len = 0;
        uint8_t* data = m_currentSide->ReadGPSData(&len);
        if (data && len >= sizeof(GpsRecord)) AppendGpsEntries(data, len, &v);
        if (data) m_currentSide->FreeData(data);
    }
    m_gps.Load(std::move(v));
    return 0;
}

void MediaPlayCtrl::LoadCurrentIsp() {
    m_isp.clear();
    if (!m_currentSide) return;
    uint32_t len = 0;
    IQHeader head{};
    uint8_t* data = m_currentSide->ReadIQData(&len, &head);
    if (!data) return;
    // The loop takes whole records only; leftover bytes at the end are not read. Each record is
    // copied out because the buffer need not be aligned for it.
    for (uint32_t off = 0; off + sizeof(IQRecord) <= len; off += sizeof(IQRecord)) {
        IQRecord r;
        std::memcpy(&r, data + off, sizeof r);
        // As in the card's area: a record after the first at frame 0 ends the list.
        if (off > 0 && r.VideoIdx() == 0) break;
        m_isp.push_back(r);
    }
    m_currentSide->FreeData(data);
}

bool MediaPlayCtrl::DumpIspData(const std::u16string& path) const {
    if (m_isp.empty() || path.empty()) return false;
    FILE* f = platform::OpenRegularStream(Utf8(path), "w");  // never waits on a FIFO
    if (!f) return false;
    bool ok = std::fputs("video_idx,IQEvRank,IQGlobeGain,IQRealRawY,IQNightVisionRealRawY,IQgB,IQgG,IQgR,Reserve1,Reserve2\n",
                         f) >= 0;
    for (const IQRecord& r : m_isp)
        ok = ok && std::fprintf(f, "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d\n", int(r.VideoIdx()), int(r.EvRank()),
                                int(r.GlobeGain()), int(r.RealRawY()), int(r.NightVisionRealRawY()), int(r.GB()),
                                int(r.GG()), int(r.GR()), int(r.reserve1), int(r.reserve2)) > 0;
    // fclose stands first in the expression, so the file is closed even after a failed write. Its
    // own result counts as well, because buffered text may reach the disk only now.
    return std::fclose(f) == 0 && ok;
}

int32_t MediaPlayCtrl::PostGSensorData() {
    m_hadBlock = false;
    if (!m_host) return -1;
    std::shared_ptr<GSensorBlock> block;
    try {
        // One block serves both messages below; each holds a reference, and the last one gone
        // frees it.
        block = std::make_shared<GSensorBlock>();
    } catch (const std::bad_alloc&) {
        platform::Trace("MediaPlayCtrl::PostGSensorData - no memory for the block \n");
        return -1;
    }
    uint32_t len = 0;
    GSensorHeader hdr{};
    uint8_t* data = m_currentSide ? m_currentSide->ReadGSensorData(&len, &hdr) : nullptr;
    int32_t result = 0;
    if (data) {
        if (!BuildGSensorBlock(data, len, hdr, block.get())) {
            // No block: the header tells the data's length, no data follow.
            block->info.length = static_cast<int32_t>(std::min<uint32_t>(len, INT32_MAX));
            platform::Trace("MediaPlayCtrl::PostGSensorData - no memory for %u bytes \n", len);
            result = -1;
        }
        m_currentSide->FreeData(data);
    }
    // Remembers that sensor samples were sent, so that the closing notice knows whether they have
    // to be withdrawn.
    m_hadBlock = result == 0 && block->info.length > 0;
    // Posted even when the recording has no sensor data or building failed, so the window hears
    // about each recording. The header goes before the samples because it tells their length.
    Post(WM_KE_SENSOR_HEADER, reinterpret_cast<intptr_t>(&block->info), block);
    if (m_hadBlock) Post(WM_KE_SENSOR_DATA, reinterpret_cast<intptr_t>(block->samples.data()), block);
    return result;
}

void MediaPlayCtrl::OnFileOpened(MediaDecoderInstance* dec) {
    m_currentSide = SideOf(dec);
    if (m_host) {
        m_host->Set25Fps(dec && dec->GetFrameRate() == 25);
        m_host->ClearOverlay();
        if (IVideoOut* v = m_host->VideoOut()) v->ForgetLastFrame();
        if (!m_queuesStarted) {
            // The queues are started once, as the player first takes them;
            // their data buffers stage what is presented.
            _frame_t start;
            if (CVBuffer2* q = m_host->VideoQueue()) q->Start(&start);
            if (CABuffer2* q = m_host->AudioQueue()) q->Start(&start);
            m_queuesStarted = true;
        }
        // Staging starts again at the front of each queue's buffer for a new recording; StageCopy
        // moves these pointers on from frame to frame.
        m_videoStage = m_host->VideoQueue() ? m_host->VideoQueue()->GetBuffer() : nullptr;
        m_audioStage = m_host->AudioQueue() ? m_host->AudioQueue()->GetBuffer() : nullptr;
        const WaveFormat* w = dec ? dec->GetWaveFormat() : nullptr;
        if (w && w->formatTag != 0)
            if (IAudioOut* a = m_host->AudioOut()) {
                // The MOV reader hands its sound decoded to 16-bit samples
                // whatever the file's codec: the output is told so, and a
                // recording's last, shorter second is then played as long
                // as it is, not as a second to decode.
                const MediaAudioFormat* af = dec->GetAudioFormat();
                const uint32_t tag = af && playrules::PcmFrameBytes(af->formatId) ? WAVE_FORMAT_PCM_TAG : w->formatTag;
                // The tag sits in the low 16 bits and the channel count in the high ones: PCM in
                // stereo is 0x00020001.
                a->SetFormat(tag | (static_cast<uint32_t>(w->channels) << 16), w->samplesPerSec, w->bitsPerSample);
            }
    }
    // The side data is loaded before this call returns, so that the first frame delivered already
    // finds the new recording's GPS points.
    LoadCurrentGps();
    LoadCurrentIsp();
    PostGSensorData();
    // The start time: a stored 72-byte header, else the list entry's time.
    m_startTime = 0;
    bool fromHeader = false;
    if (m_currentSide) {
        uint32_t len = 0;
        uint8_t* h = m_currentSide->ReadFileHeader(&len);
        // A header of another length is ignored. One of the right length settles the matter even
        // if its date is invalid: the start is then 0 and the list entry is not asked.
        if (h && len == KE_FILE_HEADER_SIZE) {
            KEFileHeader fh;
            std::memcpy(&fh, h, sizeof fh);
            PackedDateTime st = fh.start;
            m_startTime = PackedDateTimeToSeconds(st);
            fromHeader = true;
        }
        if (h) m_currentSide->FreeData(h);
    }
    uint32_t idx = GetCurrentIndex();
    if (!fromHeader && idx < m_entries.size()) m_startTime = PackedDateTimeToSeconds(m_entries[idx].Start());
    // State left from the recording before is dropped: the last frame number, which a seek is
    // compared with, and the waiting marks with their data.
    m_lastDelivered = 0;
    m_markRead = m_markWrite = 0;
    for (auto& m : m_marks) m.data.reset();
}

int32_t MediaPlayCtrl::OnVideoFrame(const playrules::PlayVideoFrame& f) {
    _frame_t fr;
    fr.data = f.data;
    fr.fsize = static_cast<int32_t>(f.dataLength);
    // Frames to be drawn are copied into the queue's buffer. The others, and a frame StageCopy
    // returns null for, keep pointing at the reader's data.
    if (m_host && m_host->VideoQueue() && m_videoStage && f.show == playrules::Show::Draw) {
        uint8_t* at = m_host->VideoQueue()->StageCopy(&m_videoStage, f.data, static_cast<int32_t>(f.dataLength),
                                                      kVideoStageWrap);
        if (at) fr.data = at;
    }
    fr.ftype = f.codecId == MEDIA_VCODEC_H264 ? FT_H264 : FT_MJPEG;
    fr.speed_code = m_host ? m_host->SpeedCode() : 0;
    // pts is in nanoseconds and the division drops the fraction, so 2500000000 gives the
    // recording's start plus 2 seconds.
    fr.time = f.pts / 1000000000 + m_startTime;
    fr.frame_no = static_cast<int32_t>(f.frameIndex);
    GpsMatch g = m_gps.Match(f.frameIndex);
    fr.gps_state = g.state;
    // The position fields are filled in state 1 alone; for other states the output has to go by
    // gps_state.
    if (g.state == 1) {
        fr.latitude = g.latitude;
        fr.longitude = g.longitude;
        fr.speed = g.speed;
        fr.course = g.course;
    }
    fr.extradata = const_cast<uint8_t*>(f.config);
    fr.extradata_size = static_cast<int32_t>(f.configLength);
    // At most one user-data mark per frame, once its time has come.
    if (m_markRead != m_markWrite && f.pts >= m_marks[m_markRead].ns) {
        // The message takes its own reference before the slot lets go, so the data outlives the
        // slot.
        auto data = m_marks[m_markRead].data;
        Post(WM_KE_TIME_MARK, data ? reinterpret_cast<intptr_t>(data->data()) : 0, data);
        m_marks[m_markRead].data.reset();
        m_markRead++;
    }
    if (m_host)
        if (IVideoOut* v = m_host->VideoOut()) {
            switch (f.show) {
                case playrules::Show::Draw: v->PresentFrame(&fr); break;
                case playrules::Show::Pass: v->PassFrame(&fr); break;
                case playrules::Show::WhenShown: v->DeferFrame(&fr); break;
            }
        }
    // The seek notice compares with this number to tell a real jump from a seek to the frame
    // already delivered.
    m_lastDelivered = static_cast<int32_t>(f.frameIndex);
    return 0;
}

int32_t MediaPlayCtrl::OnAudioFrame(const playrules::PlayAudioPacket& p, int64_t* latencyMs) {
    if (latencyMs) *latencyMs = 0;
    // Marks are stored before the sound itself is looked at, so a packet with user data but no
    // samples still delivers its mark.
    if (p.userData && p.userDataLength > 0) {
        m_marks[m_markWrite].ns = p.pts;
        m_marks[m_markWrite].data = std::make_shared<std::vector<uint8_t>>(p.userData, p.userData + p.userDataLength);
        m_markWrite++;
    }
    // No samples is success, while samples without a format or without an output give -1.
    if (!p.data) return 0;
    if (p.formatId == 0) return -1;
    IAudioOut* a = m_host ? m_host->AudioOut() : nullptr;
    if (!a) return -1;
    _frame_t fr;
    fr.data = p.data;
    fr.fsize = static_cast<int32_t>(p.length);
    if (m_host->AudioQueue() && m_audioStage) {
        uint8_t* at = m_host->AudioQueue()->StageCopy(&m_audioStage, p.data, static_cast<int32_t>(p.length), kAudioStageWrap);
        if (at) fr.data = at;
    }
    // The same type is set for each sound format; the output learned the real one from SetFormat
    // when the recording was opened.
    fr.ftype = ft_imaadpcm;
    fr.speed_code = m_host->SpeedCode();
    // Stays in nanoseconds from the recording's start, unlike a video frame's time, which is in
    // whole seconds with the start added.
    fr.time = p.pts;
    return a->Process(fr, latencyMs);
}

bool MediaPlayCtrl::QuerySoundPosition(playrules::SoundPosition* position) {
    IAudioOut* a = m_host ? m_host->AudioOut() : nullptr;
    return a && a->GetPosition(position);
}

// What data points to depends on the code: the decoder itself for an opened file, a 4-byte number
// for seek, frame count, index and speed. Those numbers are read without a null check, so the
// sender must supply them. The result is 1 solely when an abort was requested at the end or before
// a switch in play mode 2.
int32_t MediaPlayCtrl::OnNotify(int32_t code, const void* data) {
    IAudioOut* audio = m_host ? m_host->AudioOut() : nullptr;
    switch (code) {
        case PLAY_NOTIFY_OPENED:
            OnFileOpened(static_cast<MediaDecoderInstance*>(const_cast<void*>(data)));
            break;
        case PLAY_NOTIFY_CLOSED:
            if (m_host) {
                m_host->ClearOverlay();
                if (IVideoOut* v = m_host->VideoOut()) v->ForgetLastFrame();
            }
            // An empty header is sent only if samples went out before, which tells the window that
            // they no longer apply.
            if (m_hadBlock) {
                m_hadBlock = false;
                auto empty = std::make_shared<GSensorBlock>();
                Post(WM_KE_SENSOR_HEADER, reinterpret_cast<intptr_t>(&empty->info), empty);
            }
            break;
        case PLAY_NOTIFY_PAUSED:
        case PLAY_NOTIFY_STOPPED:
            if (audio) audio->Stop();
            // Setting both indices back empties the queue of marks, so none of them appears after
            // playback resumes somewhere else.
            m_markRead = m_markWrite = 0;
            break;
        case PLAY_NOTIFY_END:
            // Asked before anything is posted: an aborted playback ends without the play-end
            // message and without stopping the sound here.
            if (m_host && m_host->AbortRequested()) return 1;
            Post(WM_KE_PLAY_END, 0);
            if (audio) audio->Stop();
            m_markRead = m_markWrite = 0;
            break;
        case PLAY_NOTIFY_SEEK: {
            int32_t p = *static_cast<const int32_t*>(data);
            // A seek to the frame delivered last changes nothing, so the sound plays on and no
            // message is sent.
            if (p != m_lastDelivered) {
                // GPS matching moves to the new frame, so that the next Match starts there. A
                // negative position skips this step but is still posted.
                if (p >= 0) m_gps.Reposition(static_cast<uint32_t>(p));
                Post(WM_KE_PLAY_TIME, p);
                if (audio) audio->Stop();
            }
            break;
        }
        case PLAY_NOTIFY_FRAME_COUNT: {
            uint32_t n = *static_cast<const uint32_t*>(data);
            // The length goes out before the two zeros, so the window knows the new range when
            // position and time return to the start.
            Post(WM_KE_FILE_LENGTH, static_cast<intptr_t>(n));
            Post(WM_KE_PLAY_POSITION, 0);
            Post(WM_KE_PLAY_TIME, 0);
            break;
        }
        case PLAY_NOTIFY_BEFORE_SWITCH:
            // The chunk loop goes on to the next recording unless aborted.
            if (GetPlayMode() == 2 && m_host && m_host->AbortRequested()) return 1;
            break;
        case PLAY_NOTIFY_INDEX:
            Post(WM_KE_PLAY_NEXT, static_cast<intptr_t>(*static_cast<const uint32_t*>(data)));
            break;
        case PLAY_NOTIFY_SPEED:
            // At another speed than normal the output is stopped, which ends sound already handed
            // to it; a return to normal speed needs no action here.
            if (*static_cast<const int32_t*>(data) != playrules::kNormalSpeed && audio) audio->Stop();
            break;
        default:
            break;
    }
    return 0;
}
