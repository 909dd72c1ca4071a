// Window 1159, the full-screen backdrop: while the video pane is full screen
// by its double click, this window lies under it over the whole screen,
// showing the pane's background picture stretched. Escape in full screen is
// the double click that leaves it, wherever the key arrives (the dialog, or
// the pane while it is a window of its own).
#include <QKeyEvent>
#include <QPainter>

#include "app/KESTRADlg.h"
#include "controls/ColorCStatic.h"
#include "platform/trace.h"

namespace {

class CFullScreenWnd : public QWidget {
public:
    CFullScreenWnd(QWidget* parent, const CColorCStatic* const* pane) : QWidget(parent), m_pane(pane) {
        setProperty("ctrlId", 1159);
        setObjectName(QStringLiteral("FullScreenWnd"));
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        if (*m_pane) (*m_pane)->StretchBackground(p, size());
    }

private:
    const CColorCStatic* const* m_pane;
};

// Escape on the pane while it is a window of its own.
class CEscapeFilter : public QObject {
public:
    CEscapeFilter(CKESTRADlg* dlg) : QObject(dlg), m_dlg(dlg) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape)
            return m_dlg->OnEscapeKey();
        return false;
    }

private:
    CKESTRADlg* m_dlg;
};

}  // namespace

void CKESTRADlg::EnterFullScreenWindow(const QRect& rc) {
    m_bFullScreenWnd = 1;
    if (!m_wndFullScreen) {
        m_wndFullScreen = new CFullScreenWnd(this, &m_VideoWnd[0]);
        if (m_VideoWnd[0]) m_VideoWnd[0]->installEventFilter(new CEscapeFilter(this));
    }
    QWidget* w = m_wndFullScreen;
    // Owned by the dialog, which runs modal (a parentless window is blocked).
    if (!w->isWindow()) w->setParent(this, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    w->setEnabled(true);
    w->setGeometry(rc);
    w->show();
    w->update();
    platform::Trace("CKESTRADlg::EnterFullScreenWindow %d,%d %dx%d\n", rc.x(), rc.y(), rc.width(), rc.height());
}

void CKESTRADlg::LeaveFullScreenWindow() {
    if (QWidget* w = m_wndFullScreen) {
        w->setParent(this, Qt::Widget);
        if (m_rcNormal.isValid()) w->setGeometry(QRect(mapFromGlobal(m_rcNormal.topLeft()), m_rcNormal.size()));
        w->hide();
        w->setEnabled(false);
    }
    m_bFullScreenWnd = 0;
    platform::Trace("CKESTRADlg::LeaveFullScreenWindow\n");
}

bool CKESTRADlg::OnEscapeKey() {
    if (!m_bFullScreen || !m_VideoWnd[0]) return false;
    m_VideoWnd[0]->OnLButtonDblClk();
    return true;
}
