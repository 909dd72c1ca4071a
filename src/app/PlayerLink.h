// What the main dialog asks of the player library: the play list, the
// transport and the display switches, one call per flat-interface function
// it uses (KE_SetSourceType, KE_LoadFileList, KE_GetFileList,
// KE_GetFirstFileInfo, KE_GetNextFileInfo, KE_SelectFile, KE_Play, ...).
// The dialog holds one link; tests give it a scripted one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/KERecords.h"

namespace platform { class Window; }
struct JobGroupItem;

class CPlayerLink {
public:
    virtual ~CPlayerLink() = default;
    // The controller (KE_CreateCtrl, KE_SetNotifyWindow, KE_SetVideoWindows
    // with the two panes' windows); false when there is no engine.
    virtual bool Create(platform::Window* notify, platform::Window* pane0, platform::Window* pane1) = 0;
    // The player (KE_CreatePlayer, the admission callbacks, channel flags 1/0,
    // rotation off); false when there is no engine.
    virtual bool CreatePlayer() = 0;
    virtual void Release() = 0;  // KE_ReleasePlayer, KE_Stop, 500 ms, KE_DestroyCtrl
    virtual void Stop() = 0;     // KE_Stop: the controller's jobs
    virtual void SetSourceType(int type) = 0;
    virtual int LoadFileList(const std::vector<std::u16string>& paths) = 0;  // entries admitted
    virtual std::vector<std::u16string> GetFileList() = 0;
    virtual bool GetFirstFileInfo(uint8_t* entry44) = 0;
    virtual bool GetNextFileInfo(uint8_t* entry44) = 0;
    virtual int SelectFile(int index) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() = 0;
    virtual bool IsPlaying() = 0;
    virtual bool Play() = 0;  // true when refused
    virtual int Pause() = 0;
    virtual int StopPlay() = 0;
    virtual int Seek(int frame) = 0;
    virtual void SetSpeed(int index) = 0;
    virtual void SetVolume(int level) = 0;
    virtual void SetRepeatRange(int first, int last) = 0;
    virtual void SetRotate180(bool on) = 0;
    virtual void SetFrameHalf(int mode) = 0;
    virtual void SetStretch(bool on) = 0;
    virtual void Redraw() = 0;
    // KE_GetUserData: the 12-byte records and the data of play-list entry
    // index; 0 ok, -1 none. KE_GetGPSData: the samples of entries
    // [first, first + count); false when there are none.
    virtual int GetUserData(int, std::vector<uint8_t>* records, std::vector<uint8_t>* data) {
        if (records) records->clear();
        if (data) data->clear();
        return -1;
    }
    // KE_SnapShot with an explicit name: the shown frame as a JPEG; 1 requested.
    virtual int SnapShot(const std::u16string&) { return 0; }
    virtual bool GetGPSData(std::vector<_GpsValEntry>* samples, int, int) {
        if (samples) samples->clear();
        return false;
    }
    // The library's unlock and repair jobs over groups of play-list entries
    // (KE_UnlockByGroup, KE_RepairByGroup); the items stay valid until the
    // job's done message. False when the job was refused.
    virtual bool UnlockByGroup(const JobGroupItem*, int) { return false; }
    virtual bool RepairByGroup(const JobGroupItem*, int) { return false; }
    // The library's KML job (KE_ExportKmlByGroup): "<output path>.kml" per item.
    virtual bool ExportKmlByGroup(const JobGroupItem*, int) { return false; }
    // KE_LoadFile: a play list of the one movie; its entry count (0: refused).
    virtual int LoadFile(const std::u16string&) { return 0; }
};

// The link the program uses: over the player library's flat interface
// (KE_* functions).
std::unique_ptr<CPlayerLink> CreateDefaultPlayerLink();
std::unique_ptr<CPlayerLink> CreateKEPlayerLink();
