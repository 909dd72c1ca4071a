// The main dialog's file-list double-click and the job-UI-done message.
#include <QTimer>

#include "app/KESTRADlg.h"
#include "controls/ColorListCtrl.h"
#include "platform/trace.h"
#include "sdk/KENotify.h"

using namespace LayoutIds;

// A double-click on a folder row plays its current recording (the click
// before it has loaded the row). The list stays disabled for half a second,
// so the click's echo does not reload the row.
void CKESTRADlg::OnListDoubleClick(int row) {
    platform::Trace("CKESTRADlg::OnListDoubleClick\n");
    if (SourceChangeRefused("the list's double-click") || m_nFileLast < 0) return;
    if (row < 0 || row >= m_FileList->GetItemCount()) return;
    m_FileList->setEnabled(false);
    if (m_FileIndx_Cur < 1) m_FileIndx_Cur = 1;
    m_Grid->setCurrentIndex(m_pGridModel->index(m_FileIndx_Cur, 1));
    m_Grid->selectRow(m_FileIndx_Cur);
    m_Grid->scrollTo(m_pGridModel->index(m_FileIndx_Cur, 0));
    if (!m_pPlayer->IsOpen()) Muted([&] { m_pPlayer->SelectFile(m_FileIndx_Cur - 1); });
    m_nPlayState = 1;
    OnPlayPause();
    MapStatusReady();
    m_FileList->SelectRow(row);
    m_nListSel = row;
    QTimer::singleShot(500, this, [this] { m_FileList->setEnabled(true); });
}

intptr_t CKESTRADlg::OnJobUiDone(const platform::Message& m) {
    if (m.lParam == 1) {
        if (m_nPlayState != 1) OnPlayPause();
    } else if (m_nSavedPlayState == 0 && m_nPlayState == 1) {
        OnPlayPause();
    }
    m_FileList->setEnabled(true);
    m_Grid->setEnabled(true);
    update();
    return 0;
}
