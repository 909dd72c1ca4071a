#include "sdk/KESDK.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "sdk/AVICtx/card/CardLayout.h"
#include "sdk/AVICtx/avi/KEAVICodec.h"
#include "sdk/AVICtx/codec/SaveJPEG.h"
#include "sdk/AVICtx/fileio/MovieLockState.h"
#include "sdk/AVICtx/mov/KETCodec.h"
#include "sdk/AVICtx/play/MediaPlayCtrl.h"
#include "sdk/KECtrl.h"
#include "sdk/AVICtx/card/QDiskSystem.h"
#include "sdk/AudioCtx/AudioOutCtx.h"
#include "sdk/SourceCtx/CardJobAccess.h"
#include "sdk/SourceCtx/ExportJob.h"
#include "sdk/SourceCtx/JobHost.h"
#include "sdk/SourceCtx/KmlExport.h"
#include "platform/kit.h"
#include "platform/textconv.h"

namespace {

std::atomic<KECtrl*> g_ctrl{nullptr};
std::atomic<MediaPlayCtrl*> g_player{nullptr};

std::mutex g_passwordMutex;
bool g_passwordSet = false;
std::string g_password;
std::u16string g_passwordText;

// The owner check, as the last KE_SetOwnerCode gave it.
std::mutex g_ownerMutex;
bool g_ownerSet = false;
uint32_t g_ownerCode = 0, g_ownerFlags = 0;

// The jobs' view of the player's play list and side data.
class PlayerJobList final : public JobPlayList {
public:
    explicit PlayerJobList(MediaPlayCtrl* p) : m_player(p) {}

    int SourceType() override { return m_player->GetSourceType(); }
    bool GetEntry(int32_t index, JobEntry* out) override {
        if (index < 0 || !out) return false;
        const KEFileInfo* e = m_player->GetFileInfo(static_cast<size_t>(index));
        if (!e) return false;
        out->dirIndex = e->header[12];
        out->fps = e->FrameRate();
        out->path = e->path;
        return true;
    }
    std::vector<std::u16string> FileList() override { return m_player->GetFileList(); }
    void CloseOpenFiles() override { m_player->Close(); }
    bool EntryGpsRecords(int32_t index, std::vector<uint8_t>* records) override {
        CloseEntryCodec();
        if (!records) return false;
        records->clear();
        m_codec = m_player->OpenEntryCodec(index);
        if (!m_codec) return false;
        uint32_t length = 0;
        uint8_t* data = m_codec->ReadGPSData(&length);
        if (data) {
            records->assign(data, data + length);
            m_codec->FreeData(data);
        }
        return true;
    }
    void CloseEntryCodec() override {
        if (m_codec) m_player->CloseEntryCodec(m_codec);
        m_codec = nullptr;
    }
    bool OpenEntryDecoder(int32_t index, MediaDecoderInstance** decoder, KECodecInstance** sideData) override {
        CloseEntryCodec();
        MediaEncoderInstance* writer = nullptr;
        if (!m_player->OpenEntryDecoder(index, decoder, &writer, sideData) || !*sideData) return false;
        m_codec = *sideData;
        return true;
    }

private:
    MediaPlayCtrl* m_player;
    KECodecInstance* m_codec = nullptr;
};

std::unique_ptr<PlayerJobList> g_jobList;
std::unique_ptr<CardJobAccess> g_jobCard;

MediaDecoderInstance* MakeDecoder(int32_t type) {
    if (type == KE_SOURCE_MOV) return new (std::nothrow) KETCodec();
    if (type == KE_SOURCE_CARD) return new (std::nothrow) KECardAVICodec();
    return new (std::nothrow) KEAVICodec();
}
void DestroyDecoder(MediaDecoderInstance* d) {
    if (auto* m = dynamic_cast<KETCodec*>(d)) delete m;
    else if (auto* c = dynamic_cast<KECardAVICodec*>(d)) delete c;
    else if (auto* a = dynamic_cast<KEAVICodec*>(d)) delete a;
}
KECodecInstance* SideDataOfDecoder(MediaDecoderInstance* d) { return dynamic_cast<KECodecInstance*>(d); }
MediaEncoderInstance* WriterOfDecoder(MediaDecoderInstance* d) {
    if (auto* m = dynamic_cast<KETCodec*>(d)) return &m->Writer();
    if (auto* c = dynamic_cast<KECardAVICodec*>(d)) return &c->Writer();
    if (auto* a = dynamic_cast<KEAVICodec*>(d)) return &a->Writer();
    return nullptr;
}
int32_t ReadDecoderUserData(MediaDecoderInstance* d, UserDataRecord** recs, uint32_t* recBytes, uint8_t** blob,
                            uint32_t* blobLen) {
    if (auto* m = dynamic_cast<KETCodec*>(d)) return m->ReadUserData(recs, recBytes, blob, blobLen);
    if (auto* c = dynamic_cast<KECardAVICodec*>(d)) return c->ReadUserData(recs, recBytes, blob, blobLen);
    if (auto* a = dynamic_cast<KEAVICodec*>(d)) return a->ReadUserData(recs, recBytes, blob, blobLen);
    return -1;
}

KECtrl* Ctrl() { return g_ctrl.load(std::memory_order_acquire); }

bool StartGroupJob(const JobGroupItem* items, int32_t count, int32_t kind, int32_t value) {
    KECtrl* c = Ctrl();
    if (!c || !items) return false;
    return c->BackupFATByGroup(items, count, kind, value);
}

}  // namespace

KECtrl* KE_ControllerSingleton() { return Ctrl(); }
MediaPlayCtrl* KE_PlayerSingleton() { return g_player.load(std::memory_order_acquire); }

// ---- lifetime ----------------------------------------------------------------

KECtrl* KE_CreateCtrl() { return new (std::nothrow) KECtrl(); }

void KE_DestroyCtrl(KECtrl* ctrl) {
    if (!ctrl) return;
    // The player reaches its outputs through this controller: it goes first,
    // never left pointing at a deleted controller.
    if (g_ctrl.load() == ctrl) KE_ReleasePlayer(KE_PlayerSingleton());
    ctrl->Stop();
    delete ctrl;
}

void KE_SetNotifyWindow(KECtrl* ctrl, platform::Window* notify, platform::Window* second) {
    if (ctrl) ctrl->SetNotifyWindow(notify, second);
}

void KE_SetVideoWindows(KECtrl* ctrl, platform::Window* ch0, platform::Window* ch1) {
    if (ctrl) ctrl->SetVideoWindows(ch0, ch1);
}

MediaPlayCtrl* KE_CreatePlayer(KECtrl* ctrl) {
    if (MediaPlayCtrl* p = KE_PlayerSingleton()) return p;
    // Without a controller the player has no outputs: it builds lists and
    // opens recordings, shows, plays and reports nothing.
    g_ctrl.store(ctrl, std::memory_order_release);
    if (ctrl) ctrl->Init();
    auto* player = new (std::nothrow)
        MediaPlayCtrl(ctrl ? ctrl->PlayHost() : nullptr, MakeDecoder, DestroyDecoder, SideDataOfDecoder);
    if (!player) {
        g_ctrl.store(nullptr);
        return nullptr;
    }
    player->SetWriterOf(WriterOfDecoder);
    player->SetUserDataOf(ReadDecoderUserData);
    {
        // An owner code given while there was no player.
        std::lock_guard<std::mutex> lk(g_ownerMutex);
        if (g_ownerSet) player->SetOwnerCode(g_ownerCode, g_ownerFlags);
    }
    g_jobList = std::make_unique<PlayerJobList>(player);
    g_jobCard = std::make_unique<CardJobAccess>(QDiskSystem::Instance());
    if (ctrl) {
        // The sound output is bound to the channel-0 window once; without a
        // sound device playback goes on silent.
        audio_inst.Init(ctrl->VideoWindow(0));
        audio_inst.SetVolume(ctrl->Volume(0));
        ctrl->SetJobSources(g_jobList.get(), g_jobCard.get());
    }
    QDiskSystem::Instance().SetChangeCallback(KE_OnCardLost);
    g_player.store(player, std::memory_order_release);
    return player;
}

void KE_ReleasePlayer(MediaPlayCtrl* player) {
    KECtrl* c = Ctrl();
    // A job reads the play list: it is cancelled and joined before the
    // player goes.
    if (c) {
        c->JobWorker().Cancel();
        c->SetJobSources(nullptr, nullptr);
    }
    g_ctrl.store(nullptr, std::memory_order_release);
    g_player.store(nullptr, std::memory_order_release);
    if (g_jobList) g_jobList->CloseEntryCodec();
    g_jobList.reset();
    g_jobCard.reset();
    delete player;
}

void KE_Stop(KECtrl* ctrl) {
    if (ctrl) ctrl->Stop();
}

int32_t KE_RegisterEventCallback(KECtrl*, int32_t eventId, KEEventCallback fn, void* owner) {
    RegisterEventCallback(eventId, fn, owner);
    return 0;
}

void KE_SetOwnerCode(KECtrl*, uint32_t ownerCode, uint32_t flags) {
    // Kept by the interface, so that a player made later checks it too.
    std::lock_guard<std::mutex> lk(g_ownerMutex);
    g_ownerSet = true;
    g_ownerCode = ownerCode;
    g_ownerFlags = flags;
    SetAviOwnerCode(ownerCode);
    if (MediaPlayCtrl* p = KE_PlayerSingleton()) p->SetOwnerCode(ownerCode, flags);
}

void KE_ForgetOwnerCode() {
    std::lock_guard<std::mutex> lk(g_ownerMutex);
    g_ownerSet = false;
    g_ownerCode = g_ownerFlags = 0;
    SetAviOwnerCode(0);
}

int32_t KE_SetExportPassword(KECtrl*, const char* password, const char16_t* text) {
    if (!password) return -1;
    size_t n = strnlen(password, 64);
    if (n >= 64) return -1;
    std::lock_guard<std::mutex> lk(g_passwordMutex);
    g_passwordSet = true;
    g_password.assign(password, n);
    g_passwordText = text ? std::u16string(text) : std::u16string();
    if (g_passwordText.size() > 127) g_passwordText.resize(127);
    return 0;
}

void ClearExportPasswordFlag() {
    std::lock_guard<std::mutex> lk(g_passwordMutex);
    g_passwordSet = false;
}

bool KE_GetExportPassword(std::string* password, std::u16string* text) {
    std::lock_guard<std::mutex> lk(g_passwordMutex);
    if (password) *password = g_password;
    if (text) *text = g_passwordText;
    return g_passwordSet;
}

// ---- play list and playback --------------------------------------------------

int32_t KE_SetSourceType(MediaPlayCtrl* p, int32_t type) { return p ? p->SetSourceType(type) : -1; }
// A listing only reads: a lock or an unlock cut short is ended by the next
// lock, unlock, backup or re-lock the user starts, never by a look (its
// evidence could be made on purpose, and a listing must not write).
int32_t KE_LoadFile(MediaPlayCtrl* p, const std::u16string& path) { return p ? p->LoadFile(path) : 0; }
int32_t KE_LoadFolder(MediaPlayCtrl* p, const std::u16string& folder) { return p ? p->LoadFileList(folder) : 0; }
int32_t KE_LoadFileList(MediaPlayCtrl* p, std::vector<std::u16string> paths) {
    return p ? p->LoadFileList(paths) : 0;
}
std::vector<std::u16string> KE_GetFileList(MediaPlayCtrl* p) { return p ? p->GetFileList() : std::vector<std::u16string>{}; }
const KEFileInfo* KE_GetFirstFileInfo(MediaPlayCtrl* p, int32_t* index) { return p ? p->GetFirstFileInfo(index) : nullptr; }
const KEFileInfo* KE_GetNextFileInfo(MediaPlayCtrl* p, const KEFileInfo* e) { return p ? p->GetNextFileInfo(e) : nullptr; }
int32_t KE_OpenFile(MediaPlayCtrl* p, const std::u16string& path) { return p ? p->OpenFile(path.c_str()) : -1; }
int32_t KE_SelectFile(MediaPlayCtrl* p, int32_t index) { return p ? p->SelectFile(index) : -1; }
int32_t KE_Close(MediaPlayCtrl* p) { return p ? p->Close() : -1; }
bool KE_IsOpen(MediaPlayCtrl* p) { return p && p->IsOpen(); }
bool KE_IsPlaying(MediaPlayCtrl* p) { return p && p->IsPlaying(); }

bool KE_Play(MediaPlayCtrl* p) {
    if (KECtrl* c = Ctrl()) c->SetDisplayPlayState(1);
    return p ? p->Play() != 0 : true;
}

int32_t KE_Pause(MediaPlayCtrl* p) {
    if (KECtrl* c = Ctrl()) c->SetDisplayPlayState(2);
    return p ? p->Pause() : 1;
}

int32_t KE_StopPlay(MediaPlayCtrl* p) {
    if (KECtrl* c = Ctrl()) c->SetDisplayPlayState(0);
    return p ? p->Stop() : 1;
}

int32_t KE_Seek(MediaPlayCtrl* p, int32_t frame) { return p ? p->Seek(frame) : -1; }
int32_t KE_SetRepeatRange(MediaPlayCtrl* p, int32_t first, int32_t last) {
    return p ? p->SetRepeatRange(first, last) : -1;
}

void KE_SetSpeed(MediaPlayCtrl* p, int32_t index) {
    if (index < 0 || index > 8) return;
    if (KECtrl* c = Ctrl()) c->SetSpeedCode(SpeedCodeTable[index]);
    if (p) p->SetSpeed(index);
}

int32_t KE_SetPlayMode(MediaPlayCtrl* p, int32_t mode) { return p ? p->SetPlayMode(mode) : -1; }

int32_t KE_GetUserData(MediaPlayCtrl* p, int32_t index, std::vector<uint8_t>* records, std::vector<uint8_t>* data) {
    if (records) records->clear();
    if (data) data->clear();
    return p ? p->GetUserData(index, records, data) : -1;
}

bool KE_GetGPSData(MediaPlayCtrl* p, std::vector<_GpsValEntry>* samples, int32_t first, int32_t count) {
    if (!samples) return false;
    samples->clear();
    if (!p) return false;
    *samples = p->GetGPSData(first, count);
    return !samples->empty();
}

bool KE_DumpIspData(MediaPlayCtrl* p, const std::u16string& path) { return p && p->DumpIspData(path); }

// ---- display, sound and snapshot ---------------------------------------------

void KE_SetVolume(KECtrl*, int32_t level) {
    KECtrl* c = Ctrl();
    if (!c) return;
    int32_t v = level == 0 ? -10000 : level >= 10 ? 0 : level * 200 - 2000;
    c->SetVolume(0, v);
    c->SetVolume(1, v);
}

void KE_SetFrameHalf(KECtrl*, int32_t mode) {
    if (KECtrl* c = Ctrl()) c->SetFrameHalf(mode);
}
void KE_SetRotate180(KECtrl*, bool on) {
    if (KECtrl* c = Ctrl()) c->SetRotate180(on);
}
void KE_SetStretch(KECtrl*, bool on) {
    if (KECtrl* c = Ctrl()) c->SetStretch(on);
}
void KE_SetColorAdjust(KECtrl*, int32_t b, int32_t ct, int32_t s) {
    if (KECtrl* c = Ctrl()) c->SetColorAdjust(b, ct, s);
}
void KE_EnableRender(KECtrl*, bool on) {
    if (KECtrl* c = Ctrl()) c->EnableRender(on);
}
void KE_Redraw(KECtrl*) {
    if (KECtrl* c = Ctrl()) c->Redraw();
}
int32_t KE_SnapShot(KECtrl*, bool autoName, int32_t a, int32_t b, const std::u16string& name) {
    KECtrl* c = Ctrl();
    return c ? c->RequestSnapshot(autoName, a, b, name) : 0;
}
void KE_SetChannelFlags(KECtrl*, int32_t ch0, int32_t ch1) {
    if (KECtrl* c = Ctrl()) c->SetChannelFlags(ch0, ch1);
}
int32_t KE_WriteJpegWithExif(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& exif, const std::u16string& path) {
    return WriteJpegWithExif(jpeg.data(), jpeg.size(), exif.data(), exif.size(), path);
}
int32_t KE_ReplaceJpegExif(const std::u16string& path, const std::vector<uint8_t>& exif) {
    return ReplaceJpegExif(path, exif.data(), exif.size());
}
std::vector<uint8_t> KE_BuildPositionExif(int64_t time, double latitude, double longitude, double altitude,
                                          double speedKmh, double course, bool mph) {
    return BuildPositionExif(time, latitude, longitude, altitude, speedKmh, course, mph);
}
std::string KE_KmlHead(const std::string& titleUtf8) { return kml::HeadLines(titleUtf8); }
std::string KE_KmlPosition(double longitude, double latitude) { return kml::FormatPosition(longitude, latitude) + "\r\n"; }
std::string KE_KmlTail() { return kml::TailLines(); }

// ---- jobs ------------------------------------------------------------------------

bool KE_StartJob(KECtrl* ctrl, const JobGroupItem* items, int32_t count, int32_t kind) {
    return ctrl && items && ctrl->BackupFATByGroup(items, count, kind, 0);
}

bool KE_StartJobByTime(KECtrl* ctrl, const std::u16string& target, const int32_t values[5], int32_t kind) {
    return ctrl && ctrl->BackupFATByTime(target, values, kind);
}

bool KE_ExportByGroup(KECtrl*, const JobGroupItem* items, int32_t count, int32_t half) {
    return StartGroupJob(items, count, AVI_EVENT_RECORD_BY_GROUP, half);
}
bool KE_DeleteByGroup(KECtrl*, const JobGroupItem* items, int32_t count, int32_t value) {
    return StartGroupJob(items, count, AVI_EVENT_DELETE_BY_GROUP, value);
}
bool KE_UnlockByGroup(KECtrl*, const JobGroupItem* items, int32_t count, int32_t value) {
    return StartGroupJob(items, count, AVI_EVENT_UNLOCK_BY_GROUP, value);
}
bool KE_RepairByGroup(KECtrl*, const JobGroupItem* items, int32_t count, int32_t value) {
    return StartGroupJob(items, count, AVI_EVENT_REPAIR_BY_GROUP, value);
}
bool KE_ExportKmlByGroup(KECtrl*, const JobGroupItem* items, int32_t count, int32_t value) {
    return StartGroupJob(items, count, AVI_EVENT_KML_BY_GROUP, value);
}

bool KE_ExportKmlByGpsLog(const std::u16string& outputName, std::vector<GPSLOG_LIST> days) {
    KECtrl* c = Ctrl();
    if (!c) return false;
    JobGroupItem item = MakeJobGroupItem();
    if (!SetJobOutputPath(item, outputName)) return false;
    std::vector<kml::LogDay> list;
    list.reserve(days.size());
    for (const auto& d : days) {
        PackedDateTime t = d.time;
        list.push_back({PackedDateTimeToSeconds(t), d.offset, d.length});
    }
    // Only while no job runs: the running job reads the day list.
    if (c->JobWorker().IsJobActive()) return false;
    c->SetGpsLogDays(std::move(list));
    return c->BackupFATByGroup(&item, 0, AVI_EVENT_KML_BY_GPSLOG, 0);
}

void KE_SetCardVolumePath(KECtrl* ctrl, const std::u16string& path) {
    if (ctrl) ctrl->SetCardVolumePath(path);
}

// ---- card ------------------------------------------------------------------------

int32_t KE_OpenCard(const std::u16string& drive, const std::u16string& devicePassword) {
    KECtrl* c = Ctrl();
    if (!c) return -1;
    if (c->CardTool().CheckDevicePassword(drive, devicePassword) != 0) return -1;
    QDiskSystem::Instance().SetChangeCallback(KE_OnCardLost);
    return QDiskSystem::Instance().Init(drive, 1);
}

void KE_OnCardLost(uint32_t) {
    if (KECtrl* c = Ctrl()) c->PostNotify(WM_KE_CARD_LOST, 0);
}

bool KE_IsCardOpen() { return QDiskSystem::Instance().IsOpen() != 0; }
int32_t KE_CloseCard() { return QDiskSystem::Instance().CloseDisk(); }
int32_t KE_LoadCardFileEntries() { return QDiskSystem::Instance().LoadFileEntry(); }
std::vector<GPSLOG_LIST> KE_GetGpsLogDates() { return QDiskSystem::Instance().GetGPSLogDates(); }

int32_t KE_CheckCardPassword(KECtrl* ctrl, std::u16string drive, const std::u16string& password) {
    return ctrl ? ctrl->CardTool().CheckDevicePassword(drive, password) : -1;
}

int32_t KE_ChangeCardPassword(KECtrl* ctrl, std::u16string drive, const std::u16string& oldPassword,
                              const std::u16string& newPassword) {
    return ctrl ? ctrl->CardTool().ChangeDevicePassword(drive, oldPassword, newPassword) : -1;
}

bool KE_FormatCard(KECtrl* ctrl, std::u16string drive, const uint8_t* firstArea, uint32_t size, KEProgressFn progress,
                   void* owner, int32_t* error) {
    bool ok = ctrl && ctrl->CardTool().FormatCard(drive, firstArea, size, progress, owner);
    if (error) *error = ok ? 0 : -1;
    return ok;
}

int32_t KE_RemoveCardFormat(KECtrl* ctrl, std::u16string drive, KEProgressFn progress, void* owner) {
    return ctrl ? ctrl->CardTool().RemoveFormat(drive, progress, owner) : -1;
}

int32_t KE_WriteFirmware(KECtrl* ctrl, std::u16string drive, const uint8_t* image, uint32_t length, uint32_t wordSum,
                         uint32_t partialSum, uint32_t targetMiB) {
    return ctrl ? ctrl->CardTool().WriteFirmware(drive, image, length, wordSum, partialSum, targetMiB) : -1;
}

int32_t KE_WriteDeviceSettings(KECtrl* ctrl, std::u16string drive, const uint8_t s[7]) {
    if (!ctrl || !s) return -1;
    return ctrl->CardTool().WriteDeviceSettings(drive, s[0], s[1], s[2], s[3], s[4], s[5], s[6]);
}

int32_t KE_SetCardTimeZone(KECtrl* ctrl, std::u16string drive, int32_t hours) {
    return ctrl ? ctrl->CardTool().SetTimeZone(drive, hours) : -1;
}

int32_t KE_TestCardSpeed(KECtrl* ctrl, std::u16string drive, KEProgressFn progress, void* owner) {
    return ctrl ? ctrl->CardTool().SpeedTest(drive, progress, owner) : -1;
}

void KE_SetCardMessageSink(std::function<void(const std::u16string& text)> sink) {
    CDiskSystem::SetMessageSink(std::move(sink));
}

// ---- live source ---------------------------------------------------------------------

bool KE_SetSourceUrl(KECtrl* ctrl, const std::u16string& url) { return ctrl && ctrl->SetSourceUrl(url); }
std::u16string KE_GetSourceUrl(KECtrl* ctrl) { return ctrl ? ctrl->SourceUrl() : std::u16string(); }
