// The source-opening job for one movie file, and the message a failed
// opening leaves for after its wait dialog has closed (timer 101). The
// folder and photo sources open through their folder rows; the raw card's
// job (KESTRADlgCardSource.cpp) is started by no command of the window.
#include <QMessageBox>

#include "app/KESTRADlg.h"
#include "app/WaitDialog.h"
#include "controls/BitmapSlider.h"
#include "controls/ColorCStatic.h"
#include "controls/ColorListCtrl.h"
#include "controls/VxSkinButton.h"
#include "platform/langstring.h"
#include "platform/trace.h"

using namespace LayoutIds;

namespace {
QString Str(uint32_t id) { return QString::fromStdU16String(LoadLangString(id)); }
}  // namespace

int CKESTRADlg::OpenFileSource() {
    // A source that is open stays (a second opening does nothing).
    if (!m_strStatus.empty()) return 0;
    SetUIState(10, 1);
    m_sliderPos->Enable(true);
    m_sliderVolume->Enable(true);
    m_pPlayer->SetSourceType(4);
    CWaitDialog wait(this);
    wait.m_strMessage = Str(214);
    int count = 0;
    const std::u16string file = m_strMovieFile;
    m_bPasswordBusy = 1;
    wait.RunJob([&](CWaitDialog*) { count = m_pPlayer->LoadFile(file); });
    m_bPasswordBusy = 0;
    platform::Trace("CKESTRADlg::OpenFileSource loaded %d\n", count);
    if (count <= 0) {
        OnCardLost();
        StartOpenErrorTimer(0);
        return 0;
    }
    EnableButton(kSnapshot, true);
    m_vecSourcePaths = m_pPlayer->GetFileList();
    // The first entry is fetched; the file is opened by the first PLAY.
    if (!TakeLoadedList()) return 0;
    m_nPlayState = 1;
    m_bFirstPlayNext = 0;
    UpdatePlayButton();
    if (QWidget* b = Control(kPlay)) b->repaint();
    m_FileList->setEnabled(true);
    m_Grid->setEnabled(true);
    if (m_FileList->GetItemCount() > 0) m_FileList->SelectRow(0);
    m_Grid->setFocus();
    SetGridDate();
    return 1;
}

bool CKESTRADlg::TakeLoadedList() {
    if (!BuildFileTable()) return false;
    m_bFirstPlayNext = 1;
    m_bSourceLoaded = 1;
    m_strStatus = u"Working";
    m_nSpeed = 4;
    m_pPlayer->SetSpeed(4);
    uint8_t e[kFileInfoSize];
    m_pPlayer->GetFirstFileInfo(e);
    return true;
}

void CKESTRADlg::StartOpenErrorTimer(int code) {
    m_nOpenErrorMsg = code;
    if (m_timer101) killTimer(m_timer101);
    m_timer101 = startTimer(200);
}

bool CKESTRADlg::OnOpenErrorTimer(int timerId) {
    if (timerId != m_timer101 || !m_timer101) return false;
    killTimer(m_timer101);
    m_timer101 = 0;
    switch (m_nOpenErrorMsg) {
        case 0: ShowMessage(355, false); break;
        case 1: {
            // "%c:\" names a drive letter; here the card's mount point.
            const QString drive = m_vecCardDrive.empty() ? QString() : QString::fromStdU16String(m_vecCardDrive.front());
            QString text = Str(314);
            text.replace(QStringLiteral("%c:\\"), drive);
            platform::Trace("CKESTRADlg message 314\n");
            ShowText(text, true);
            break;
        }
        case 2: ShowMessage(302, true); break;
        case 3: ShowMessage(357, true); break;
        case 4: ShowMessage(301, true); break;
        default: break;
    }
    return true;
}

void CKESTRADlg::ShowText(const QString& text, bool warning) {
    if (qEnvironmentVariableIsSet("KE_NO_MESSAGE_BOXES")) return;
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, warning ? Str(147) : QString(), text,
                    QMessageBox::Ok, this);
    box.exec();
}
