// Window services of the main dialog that other dialogs call: keeping the
// window on the screen, centring a window over another, the ToolBox's
// password character test and list clearing.
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTableView>

#include "app/KESTRADlg.h"
#include "app/WindowPlacement.h"
#include "app/GSensor.h"
#include "app/GoogleMapDlg.h"
#include "controls/ColorCStatic.h"
#include "controls/ColorListCtrl.h"
#include "controls/TextProgressCtrl.h"
#include "platform/langstring.h"
#include "platform/trace.h"

namespace {
QString Str(uint32_t id) { return QString::fromStdU16String(LoadLangString(id)); }
}  // namespace

QRect KeepOnScreenRect(const QRect& w, QSize full) {
    QRect r = w;
    if (r.left() < 0) r.moveLeft(0);
    if (r.top() < 0) r.moveTop(0);
    if (w.left() + w.width() > full.width()) r.moveLeft(full.width() - w.width());
    if (w.top() + w.height() > full.height()) r.moveTop(full.height() - w.height());
    // A window larger than the screen keeps its caption on it, where it can
    // be taken and moved.
    if (r.left() < 0) r.moveLeft(0);
    if (r.top() < 0) r.moveTop(0);
    return r;
}

QRect CenterOverRect(const QRect& parent, QSize size) {
    // Centred on the final size, not on the size the window had before.
    return QRect(parent.x() + (parent.width() - size.width()) / 2, parent.y() + (parent.height() - size.height()) / 2,
                 size.width(), size.height());
}

void CKESTRADlg::KeepOnScreen() {
    // The screen the window was laid out for (a test sets it), else the
    // work area of the screen it is on.
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    const QSize full = m_screenOverride.isValid() || !s ? ScreenSize() : s->availableGeometry().size();
    const QRect now = frameGeometry();
    const QRect to = KeepOnScreenRect(now, full);
    if (to == now) return;
    move(to.topLeft());
    update();
}

void CKESTRADlg::CenterOver(QWidget* parent, QWidget* window) {
    if (!parent || !window) return;
    const QRect r = CenterOverRect(parent->frameGeometry(), QSize(450, 200));
    window->setGeometry(r);
    window->repaint();
}

bool CKESTRADlg::CheckPasswordChars(const std::u16string& password) {
    for (char16_t c : password) {
        // ASCII letters and digits and four marks; nothing else, whatever the
        // C library would say of a wide character.
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
                        c == u'.' || c == u'@' || c == u'_';
        if (!ok) {
            platform::Trace("CKESTRADlg::CheckPasswordChars: refused\n");
            if (!qEnvironmentVariableIsSet("KE_NO_MESSAGE_BOXES"))
                QMessageBox(QMessageBox::Information, QString(), Str(185), QMessageBox::Ok, this).exec();
            return false;
        }
    }
    return true;
}

void CKESTRADlg::ClearFileList() {
    m_strDrive.clear();
    m_bStillShown = 0;
    m_FileList->DeleteAllItems();
    m_FileList->setFocus();
    m_bFileChoice = 0;
}

void CKESTRADlg::HideCompanionsForPage() {
    if (m_pGoogleMapDlg && m_nViewMode == 0 && m_pGoogleMapDlg->m_bMapOn) {
        m_pGoogleMapDlg->m_bNoMap = 1;
        m_pGoogleMapDlg->hide();
    }
    if (m_pGSensorDlg) m_pGSensorDlg->hide();
    if (m_VideoWnd[0]) m_VideoWnd[0]->raise();
}

void CKESTRADlg::ShowCompanionsAfterPage() {
    if (m_pGoogleMapDlg && m_nViewMode == 0 && m_pGoogleMapDlg->m_bMapOn) {
        m_pGoogleMapDlg->m_bNoMap = 0;
        m_pGoogleMapDlg->show();
        m_pGoogleMapDlg->raise();
    }
    if (m_pGSensorDlg) {
        m_pGSensorDlg->show();
        m_pGSensorDlg->raise();
    }
    // The pane no longer on top: the progress bar lies over its bottom.
    if (m_Progress) m_Progress->raise();
}

void CKESTRADlg::PumpMessages() {
    // The messages and paints waiting now; the user's clicks and keys wait
    // for the command that pumps to end, so that no command starts inside
    // another.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void CKESTRADlg::SelectGridRow(int row) {
    if (!m_Grid || row < 0 || row + 1 >= m_pGridModel->rowCount()) return;
    // Rows of 24 pixels below a 23-pixel header.
    const int visible = (m_Grid->height() - 23) / 24;
    const QModelIndex at = m_pGridModel->index(row + 1, 0);
    m_Grid->scrollTo(at, row < visible ? QAbstractItemView::EnsureVisible : QAbstractItemView::PositionAtCenter);
    m_Grid->setCurrentIndex(m_pGridModel->index(row + 1, 1));
    m_Grid->selectRow(row + 1);
    m_Grid->viewport()->update();
}

// The window moved: while playing, the read-out's strip is drawn anew and
// the pane shows the last frame again at its new place on the screen.
void CKESTRADlg::moveEvent(QMoveEvent* e) {
    CVxSkinDialog::moveEvent(e);
    if (!m_bInitDone) return;
    if (m_nPlayState == 0) update(QRect(0, 0, width(), 40));
    CColorCStatic* pane = m_VideoWnd[0];
    if (m_bStillShown || !pane || !pane->isVisible() || !m_pPlayer->IsPlaying()) return;
    pane->RedrawBackground();
    m_pPlayer->Redraw();
}

QImage CKESTRADlg::CaptureWindowBitmap(QWidget* w) {
    if (!w) return {};
    return w->grab().toImage();
}
