// The main dialog's player link over the player library's flat interface:
// one controller (notify window = the dialog's message window, the two video
// panes as channel windows) and the one player, in the order the library
// expects: controller, notify window, video windows, then the player.
#include <cstring>

#include "app/FileTable.h"
#include "app/PlayerLink.h"
#include "platform/eventcb.h"
#include "platform/kit.h"
#include "platform/trace.h"
#include "sdk/KESDK.h"

namespace {

// The owner code the program shares with its recordings. The camera's MOV
// recordings carry none (their header's field is 0), so 0 is what admits them.
constexpr uint32_t kOwnerCode = 0;
constexpr size_t kOwnerCodeOffset = 36;

// The library's admission questions. Event 1: a recording is admitted when
// its header carries the program's owner code. Event 0 (a protected file
// asks for its password) is never answered here.
void* EngineEventCallback(int32_t eventId, void* data, void*) {
    if (eventId != KE_EVENT_ACCEPT_FILE || !data) return nullptr;
    uint32_t owner = 0;
    std::memcpy(&owner, static_cast<const uint8_t*>(data) + kOwnerCodeOffset, sizeof owner);
    return owner == kOwnerCode ? data : nullptr;
}

// The 44-byte entry the dialog's file table reads: the 32 header bytes, a
// 4-byte slot where the path reference was (unused here), the size.
void FillEntry(const KEFileInfo& fi, uint8_t* e) {
    std::memset(e, 0, kFileInfoSize);
    std::memcpy(e, fi.header, sizeof fi.header);
    std::memcpy(e + 36, &fi.sizeLow, 4);
    std::memcpy(e + 40, &fi.sizeHigh, 4);
}

class CKEPlayerLink final : public CPlayerLink {
public:
    ~CKEPlayerLink() override { Release(); }

    bool Create(platform::Window* notify, platform::Window* pane0, platform::Window* pane1) override {
        if (m_ctrl) return true;
        m_ctrl = KE_CreateCtrl();
        if (!m_ctrl) return false;
        KE_SetNotifyWindow(m_ctrl, notify, notify);
        KE_SetVideoWindows(m_ctrl, pane0, pane1);
        return true;
    }

    bool CreatePlayer() override {
        if (!m_ctrl) return false;
        if (!m_player) m_player = KE_CreatePlayer(m_ctrl);
        if (!m_player) return false;
        KE_RegisterEventCallback(m_ctrl, KE_EVENT_PROTECTED_FILE, EngineEventCallback, this);
        KE_RegisterEventCallback(m_ctrl, KE_EVENT_ACCEPT_FILE, EngineEventCallback, this);
        KE_SetChannelFlags(m_ctrl, 1, 0);
        KE_SetRotate180(m_ctrl, false);
        return true;
    }

    void Release() override {
        if (!m_ctrl && !m_player) return;
        if (m_player) KE_ReleasePlayer(m_player);
        m_player = nullptr;
        m_cursor = nullptr;
        if (m_ctrl) {
            KE_Stop(m_ctrl);
            // The library's threads get their time to finish before the
            // controller goes.
            platform::Sleep(500);
            KE_DestroyCtrl(m_ctrl);
        }
        m_ctrl = nullptr;
    }

    void Stop() override {
        if (m_ctrl) KE_Stop(m_ctrl);
    }

    bool UnlockByGroup(const JobGroupItem* items, int n) override {
        return m_ctrl && KE_UnlockByGroup(m_ctrl, items, n, 0);
    }

    bool RepairByGroup(const JobGroupItem* items, int n) override {
        return m_ctrl && KE_RepairByGroup(m_ctrl, items, n, 0);
    }

    bool ExportKmlByGroup(const JobGroupItem* items, int n) override {
        return m_ctrl && KE_ExportKmlByGroup(m_ctrl, items, n, 0);
    }

    void SetSourceType(int type) override {
        if (!m_player) return;
        KE_SetSourceType(m_player, type);
        KE_SetCardVolumePath(m_ctrl, std::u16string());
    }

    int LoadFileList(const std::vector<std::u16string>& paths) override {
        if (!m_player) return 0;
        m_cursor = nullptr;
        return KE_LoadFileList(m_player, paths);
    }

    int LoadFile(const std::u16string& path) override {
        if (!m_player) return 0;
        m_cursor = nullptr;
        return KE_LoadFile(m_player, path);
    }

    std::vector<std::u16string> GetFileList() override {
        return m_player ? KE_GetFileList(m_player) : std::vector<std::u16string>{};
    }

    bool GetFirstFileInfo(uint8_t* e) override {
        m_cursor = nullptr;
        if (!m_player) return false;
        int32_t index = 0;
        m_cursor = KE_GetFirstFileInfo(m_player, &index);
        if (!m_cursor) return false;
        FillEntry(*m_cursor, e);
        return true;
    }

    bool GetNextFileInfo(uint8_t* e) override {
        if (!m_player || !m_cursor) return false;
        m_cursor = KE_GetNextFileInfo(m_player, m_cursor);
        if (!m_cursor) return false;
        FillEntry(*m_cursor, e);
        return true;
    }

    int SelectFile(int index) override { return m_player ? KE_SelectFile(m_player, index) : -1; }
    void Close() override {
        if (m_player) KE_Close(m_player);
    }
    bool IsOpen() override { return m_player && KE_IsOpen(m_player); }
    bool IsPlaying() override { return m_player && KE_IsPlaying(m_player); }
    bool Play() override { return m_player ? KE_Play(m_player) : true; }
    int Pause() override { return m_player ? KE_Pause(m_player) : 1; }
    int StopPlay() override { return m_player ? KE_StopPlay(m_player) : 1; }
    int Seek(int frame) override { return m_player ? KE_Seek(m_player, frame) : -1; }
    void SetSpeed(int index) override {
        if (m_player) KE_SetSpeed(m_player, index);
    }
    void SetVolume(int level) override {
        if (m_ctrl) KE_SetVolume(m_ctrl, level);
    }
    void SetRepeatRange(int first, int last) override {
        if (m_player) KE_SetRepeatRange(m_player, first, last);
    }
    void SetRotate180(bool on) override {
        if (m_ctrl) KE_SetRotate180(m_ctrl, on);
    }
    // Both empty their outputs first, also without a player.
    int GetUserData(int index, std::vector<uint8_t>* records, std::vector<uint8_t>* data) override {
        return KE_GetUserData(m_player, index, records, data);
    }
    int SnapShot(const std::u16string& name) override { return m_ctrl ? KE_SnapShot(m_ctrl, false, 0, 255, name) : 0; }
    bool GetGPSData(std::vector<_GpsValEntry>* samples, int first, int count) override {
        return KE_GetGPSData(m_player, samples, first, count);
    }
    void SetFrameHalf(int mode) override {
        if (m_ctrl) KE_SetFrameHalf(m_ctrl, mode);
    }
    void SetStretch(bool on) override {
        if (m_ctrl) KE_SetStretch(m_ctrl, on);
    }
    void Redraw() override {
        if (m_ctrl) KE_Redraw(m_ctrl);
    }

private:
    KECtrl* m_ctrl = nullptr;
    MediaPlayCtrl* m_player = nullptr;
    const KEFileInfo* m_cursor = nullptr;  // the last entry handed out
};

}  // namespace

std::unique_ptr<CPlayerLink> CreateKEPlayerLink() { return std::make_unique<CKEPlayerLink>(); }
std::unique_ptr<CPlayerLink> CreateDefaultPlayerLink() { return CreateKEPlayerLink(); }
