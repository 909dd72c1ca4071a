// The source-opening job of the raw card (source kind 'C'): the movie
// password of the card's folder, the library's card opening (device
// password, partition, volume, root directory, lock map, card watcher),
// the card's play list from its root directory in a nested wait, the PC's
// UTC offset written into the card's settings sector, and the file table.
// No command of the window stores this kind; the job is reached only
// through OpenSourceJob with m_cSourceKind 'C'.
#include <sys/stat.h>

#include <ctime>

#include "app/KESTRADlg.h"
#include "app/WaitDialog.h"
#include "controls/BitmapSlider.h"
#include "controls/ColorCStatic.h"
#include "controls/ColorListCtrl.h"
#include "controls/VxSkinButton.h"
#include "platform/drive.h"
#include "platform/langstring.h"
#include "platform/textconv.h"
#include "platform/trace.h"
#include "sdk/KESDK.h"
#include "tools/FormatDlg.h"
#include "tools/MoviePasswordService.h"

using namespace LayoutIds;

namespace {

QString Str(uint32_t id) { return QString::fromStdU16String(LoadLangString(id)); }

// The folder whose locked movies the card's password opens: the drive when
// it is a folder, the mount point of a card image when it has one; none for
// an image that is not mounted (no movie of it lies in a folder).
std::u16string CardFolder(const std::u16string& drive) {
    const std::string d = platform::WideToUtf8(drive);
    struct stat st {};
    if (::stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return drive;
    platform::DriveInfo info;
    if (platform::ResolveDrive(d, info) != 0) return {};
    if (!info.mountPoint.empty()) return platform::Utf8ToWide(info.mountPoint);
    const std::vector<std::string> mounts = CFormatDlg::CardMounts(info.diskPath);
    return mounts.empty() ? std::u16string() : platform::Utf8ToWide(mounts.front());
}

// The PC's offset from UTC in whole hours: the local time against the UTC
// time read as a local one.
int32_t UtcOffsetHours() {
    const time_t now = time(nullptr);
    struct tm local {};
    if (!localtime_r(&now, &local)) return 0;
    return int32_t((timegm(&local) - now) / 3600);
}

}  // namespace

int CKESTRADlg::OpenSourceJob() {
    switch (m_cSourceKind) {
        case SOURCE_FILE: return OpenFileSource();
        case SOURCE_CARD: return OpenCardSource();
        default: return 0;  // folders and photos open through their rows
    }
}

void CKESTRADlg::WriteCardTimeZone() {
    const std::u16string drive = m_vecCardDrive.empty() ? std::u16string() : m_vecCardDrive.front();
    const int32_t hours = UtcOffsetHours();
    KECtrl* ctrl = KE_ControllerSingleton();
    m_nTimeZoneResult = ctrl && !drive.empty() ? KE_SetCardTimeZone(ctrl, drive, int32_t(int8_t(hours))) : -1;
    platform::Trace("CKESTRADlg card time zone %d: %d\n", hours, m_nTimeZoneResult);
}

// The no-source state after a failed opening; the card it may have opened
// is closed with it.
void CKESTRADlg::CardOpenFailed() {
    OnCardLost();
    if (KE_IsCardOpen()) KE_CloseCard();
    PlaceSelAllCaption();
}

int CKESTRADlg::OpenCardSource() {
    // A source that is open stays (a second opening does nothing).
    if (!m_strStatus.empty()) return 0;
    EnableButton(kToolBox, true);
    m_pPlayer->SetSourceType(2);
    const std::u16string drive = m_vecCardDrive.empty() ? std::u16string() : m_vecCardDrive.front();
    // The movie password of the card's folder; a wrong one has shown its
    // message and ends the job with nothing cleared.
    if (!drive.empty()) {
        const std::u16string folder = CardFolder(drive);
        m_bPasswordOk = folder.empty() || CheckMoviePassword(folder, m_strSourcePass, this) ? 1 : 0;
        if (!m_bPasswordOk) return 0;
    }
    if (drive.empty()) {
        ShowMessage(302, true);
        CardOpenFailed();
        return 0;
    }
    CWaitDialog wait(this);
    wait.m_strMessage = Str(214);
    int32_t r = -1;
    const std::u16string password = m_strSourcePass;
    std::function<int32_t(const std::u16string&, const std::u16string&)> open = m_fnOpenCard;
    if (!open) open = [](const std::u16string& d, const std::u16string& p) { return KE_OpenCard(d, p); };
    m_bPasswordBusy = 1;
    wait.RunJob([&](CWaitDialog*) { r = open(drive, password); });
    m_bPasswordBusy = 0;
    platform::Trace("CKESTRADlg::OpenCardSource open %d\n", r);
    if (r >= -3 && r <= -1) {
        // The drive cannot be opened: said at once, with the drive.
        m_strStatus.clear();
        QString text = Str(314);
        text.replace(QStringLiteral("%c:\\"), QString::fromStdU16String(drive));
        platform::Trace("CKESTRADlg message 314\n");
        ShowText(text, true);
        CardOpenFailed();
        return 0;
    }
    if (r != 0) {
        // Access denied (357), or no card of the camera there (301).
        m_strStatus.clear();
        StartOpenErrorTimer(r == -8 ? 3 : 4);
        CardOpenFailed();
        return 0;
    }
    m_pPlayer->Close();
    // The card's list: the player's card source reads its root directory.
    CWaitDialog list(this);
    list.m_strMessage = Str(214);
    int count = 0;
    std::vector<std::u16string> accepted;
    m_bPasswordBusy = 1;
    list.RunJob([&](CWaitDialog*) {
        count = KE_LoadFolder(KE_PlayerSingleton(), u"");
        if (count > 0) accepted = m_pPlayer->GetFileList();
    });
    m_bPasswordBusy = 0;
    m_nCardListResult = count;
    platform::Trace("CKESTRADlg::OpenCardSource listed %d\n", count);
    if (count <= 0) {
        WriteCardTimeZone();
        CardOpenFailed();
        StartOpenErrorTimer(2);
        return 0;
    }
    m_vecSourcePaths = accepted;
    EnableButton(kSnapshot, true);
    WriteCardTimeZone();
    if (KECtrl* ctrl = KE_ControllerSingleton()) KE_SetCardVolumePath(ctrl, m_strCardVolume);
    if (!TakeLoadedList()) {
        PlaceSelAllCaption();
        return 0;
    }
    m_pPlayer->SelectFile(0);
    m_VideoWnd[0]->RedrawBackground();
    m_pPlayer->Redraw();
    m_nPlayState = 1;
    m_bFirstPlayNext = 0;
    UpdatePlayButton();
    if (QWidget* b = Control(kPlay)) b->repaint();
    SetUIState(3);
    m_FileList->setEnabled(true);
    m_Grid->setEnabled(true);
    if (m_FileList->GetItemCount() > 0) m_FileList->SelectRow(0);
    m_FileList->setFocus();
    m_Grid->setFocus();
    SetGridDate();
    PlaceSelAllCaption();
    return 1;
}
