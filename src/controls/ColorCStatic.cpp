#include "controls/ColorCStatic.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleHints>
#include <QThread>

#include <cmath>
#include <memory>

#include "controls/QtMessageWindow.h"
#include "controls/ScreenPlace.h"
#include "controls/SkinBitmaps.h"
#include "platform/langstring.h"

namespace {

bool g_ownFullScreen = false;  // a pane is full screen by its own double click

// Posted to the pane's own window by the drawing thread: repaint from the
// window image.
constexpr uint32_t kPaneRepaintMsg = platform::WM_USER + 1;

QString Str(uint32_t id) { return QString::fromStdU16String(LoadLangString(id)); }

QRect ScreenRect(const QWidget* w) {
    QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return s ? s->geometry() : QRect(0, 0, 1024, 768);
}

struct MenuItem {
    int id;
    uint32_t text;  // string id; 0: set by state
};

// Menu 259 without its CHANNEL submenus, which are always taken out before
// the menu shows.
const MenuItem kWindowPopup[] = {
    {CColorCStatic::ID_PAUSE, 0},        {CColorCStatic::ID_STOP, 109},     {CColorCStatic::ID_OPEN, 106},
    {CColorCStatic::ID_SNAPSHOT, 110},   {CColorCStatic::ID_FASTPLAY, 112}, {CColorCStatic::ID_SLOWPLAY, 113},
    {CColorCStatic::ID_TOOLBOX, 114},    {CColorCStatic::ID_GOOGLEMAP, 202}, {CColorCStatic::ID_GSENSOR, 203},
};
const MenuItem kFullScreenPopup[] = {
    {CColorCStatic::ID_FS_PAUSE, 0},
    {CColorCStatic::ID_FS_FASTPLAY, 112},
    {CColorCStatic::ID_FS_SLOWPLAY, 113},
    {CColorCStatic::ID_RATIO, 0},
};

}  // namespace

CColorCStatic::CColorCStatic(QWidget* parent, int ctrlId) : QWidget(parent) {
    setProperty("ctrlId", ctrlId);
    setContentsMargins(kBorder, kBorder, kBorder, kBorder);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_clickTimer.setSingleShot(true);
    connect(&m_clickTimer, &QTimer::timeout, this, &CColorCStatic::OnSingleClick);
    m_execMenu = [](QMenu* m, QPoint global) { return m->exec(global); };
    m_bmpNoVideo = skin::ResourceBitmap(199);

    m_paneWnd = std::make_unique<QtMessageWindow>(this, [this](const platform::Message& m) -> intptr_t {
        if (m.id == kPaneRepaintMsg) {
            m_shared->queued.store(false);
            // Only what was drawn: the rest of the pane is on the screen
            // already. The first picture after the background replaces all
            // of it.
            const platform::DDRect d = m_pane->TakeDirty();
            if (m_shared->whole.exchange(false) || d.Empty())
                update();
            else
                update(QRect(d.left, d.top, d.Width(), d.Height()).translated(ClientRect().topLeft()));
            m_flushGate.PictureAsked();
        }
        return 0;
    });
    m_pane = std::make_shared<platform::VideoPane>(m_paneWnd.get());
    // On an X server the pictures go to the screen from the thread that
    // draws them, while the pane shows its picture.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) platform::OpenXScreen(qEnvironmentVariable("DISPLAY").toStdString());
    m_shared->gui = thread();
    m_pane->SetScreenHooks(
        [this, shared = m_shared]() -> int {
            // The GUI thread asks the dialog now (a select's first frame
            // after a page or a busy state); another thread takes what the
            // last paint found, as it must not touch the widgets.
            const bool show = QThread::currentThread() == shared->gui ? ShowsPictureNow() : shared->direct.load();
            if (!show) return 0;
            // The first picture after the background replaces all of it.
            return shared->drawn.load() ? 1 : 2;
        },
        [shared = m_shared] { shared->drawn.store(true); });
    // One repaint message at a time: frames drawn while one is queued are
    // shown by that repaint.
    m_pane->SetRepaintHandler([shared = m_shared, target = m_paneWnd->Handle()] {
        if (!shared->drawn.exchange(true)) shared->whole.store(true);
        if (!shared->queued.exchange(true)) target->Post(platform::Message{kPaneRepaintMsg, 0, 0, nullptr});
    });
    platform::RegisterVideoPane(m_pane);
}

CColorCStatic::~CColorCStatic() {
    // Once this returns no draw asks this widget anything.
    m_pane->SetScreenHooks(nullptr, nullptr);
    if (isWindow() && g_ownFullScreen) g_ownFullScreen = false;
    platform::UnregisterVideoPane(m_paneWnd.get());
    m_pane->SetRepaintHandler(nullptr);
    m_paneWnd->Close();
    if (m_watchedTop && m_watchedTop != this) m_watchedTop->removeEventFilter(this);
}

platform::Window* CColorCStatic::PaneWindow() const { return m_paneWnd.get(); }

void CColorCStatic::UpdatePaneGeometry() {
    const QRect c = ClientRect();
    const QPoint g = mapToGlobal(c.topLeft());
    m_pane->SetGeometry(platform::PaneGeometry{g.x(), g.y(), c.width(), c.height()});
    UpdateScreenPlace();
}

void CColorCStatic::UpdateScreenPlace() { m_pane->SetScreenPlace(ScreenPlaceOf(this, ClientRect())); }

bool CColorCStatic::ShowsPictureNow() const {
    return m_pMainDlg && isVisible() && m_pMainDlg->PaneShowsPicture(this);  // the host counts its busy states
}

void CColorCStatic::ClearVideo() {
    // Until the next paint finds the background painted, frames wait for it.
    m_shared->direct.store(false);
    m_pane->WithImage([](QImage& img) {
        if (!img.isNull()) img.fill(0xFF000000u);
    });
    m_shared->drawn.store(false);
    update();
}

void CColorCStatic::WatchTopLevel() {
    QWidget* top = window();
    if (top == m_watchedTop) return;
    if (m_watchedTop && m_watchedTop != this) m_watchedTop->removeEventFilter(this);
    m_watchedTop = top;
    if (top && top != this) top->installEventFilter(this);
    m_flushGate.Watch(top);
}

bool CColorCStatic::eventFilter(QObject* watched, QEvent* e) {
    // The client area's screen position changes when the window around the
    // pane moves, which the pane itself is not told.
    // A new X window under the same widget (the toolkit makes one when a
    // web view comes into it) is another place, and may be one that must
    // not be drawn on beside the toolkit: the next frame asks again.
    if (watched == m_watchedTop && (e->type() == QEvent::Move || e->type() == QEvent::Resize ||
                                    e->type() == QEvent::Show || e->type() == QEvent::WinIdChange)) {
        if (e->type() == QEvent::WinIdChange) m_expose.Watch(this);
        UpdatePaneGeometry();
    }
    return QWidget::eventFilter(watched, e);
}

bool CColorCStatic::event(QEvent* e) {
    if (e->type() == QEvent::ParentChange) {
        WatchTopLevel();
        m_expose.Watch(this);
        UpdatePaneGeometry();
    }
    return QWidget::event(e);
}

void CColorCStatic::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    UpdatePaneGeometry();
}

void CColorCStatic::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    WatchTopLevel();
    m_expose.Watch(this);
    UpdatePaneGeometry();
}

void CColorCStatic::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    m_flushGate.Open();
    UpdateScreenPlace();
}

bool CColorCStatic::IsOwnFullScreen() { return g_ownFullScreen; }

void CColorCStatic::SetMode(int code) {
    m_bTextMode = code == 1;
    m_bIconMode = code == 2;
    m_bBitmapMode = code == 3;
    update();
}

void CColorCStatic::SetTextColour(uint32_t colorRef) {
    m_clrText = QColor(skin::RgbFromColorRef(colorRef));
    update();
}

void CColorCStatic::SetTextFont(const QFont& f) {
    m_font = f;
    m_bFont = true;
    update();
}

void CColorCStatic::SetWindowText(const QString& s) {
    m_strWindowText = s;
    // The parent's area under the pane is redrawn with it.
    if (parentWidget() && !isWindow()) parentWidget()->update(geometry());
    update();
}

bool CColorCStatic::LoadBackground() {
    m_bmpBackground = skin::ResourceBitmap(275);
    return !m_bmpBackground.isNull();
}

QRect CColorCStatic::ClientRect() const { return contentsRect(); }

QPoint CColorCStatic::ToClient(QPointF widgetPos) const { return widgetPos.toPoint() - ClientRect().topLeft(); }

void CColorCStatic::StretchBackground(QPainter& p, QSize client) const {
    if (m_bmpBackground.isNull() || client.isEmpty()) return;
    p.drawImage(QRect(QPoint(0, 0), client), m_bmpBackground);
}

void CColorCStatic::RedrawStretched() {
    // The whole picture over the pane, once, at once (not the bars).
    m_bStretchOnce = true;
    repaint();
}

void CColorCStatic::DrawBackground(QPainter& p, QSize client) const {
    if (m_bmpBackground.isNull()) return;
    const int W = client.width(), H = client.height();
    // A pane of no size while the layout changes has no bars to draw.
    if (W <= 0 || H <= 0) return;
    const int bw = m_bmpBackground.width(), bh = m_bmpBackground.height();
    const double a = m_pMainDlg ? m_pMainDlg->CurrentAspect() : 0.0;
    if (!m_pMainDlg || m_pMainDlg->IsStillShown() || !(a > 0)) {
        StretchBackground(p, client);
        return;
    }
    if (a < static_cast<double>(W) / H) {
        // Narrower video: bars left and right.
        const double b = (W - H * a) / 2;
        const int c = static_cast<int>(std::trunc(b));
        if (c + 9 <= 0) return;
        const int bar = c + 9;
        const int s = static_cast<int>(std::trunc(b * bw / W)) + 1;
        p.drawImage(QRect(0, 0, bar, H), m_bmpBackground, QRect(0, 0, s, bh));
        p.drawImage(QRect(W - bar, 0, bar, H), m_bmpBackground, QRect(bw - s, 0, s, bh));
    } else {
        // Wider video: bars above and below.
        const double b = (H - W / a) / 2;
        const int c = static_cast<int>(std::trunc(b));
        if (c + 3 <= 0) return;
        const int bar = c + 3;
        const int s = static_cast<int>(std::trunc(b * bh / H)) + 1;
        p.drawImage(QRect(0, 0, W, bar), m_bmpBackground, QRect(0, 0, bw, s));
        p.drawImage(QRect(0, H - bar, W, bar), m_bmpBackground, QRect(0, bh - s, bw, s));
    }
}

void CColorCStatic::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The sunken edge: only the ring outside the client area, which is
    // filled (or covered by the picture) below.
    const QRect r = rect();
    const QColor edge(0x0b, 0x0c, 0x0e);
    p.fillRect(QRect(0, 0, r.width(), kBorder), edge);
    p.fillRect(QRect(0, r.height() - kBorder, r.width(), kBorder), edge);
    p.fillRect(QRect(0, kBorder, kBorder, r.height() - 2 * kBorder), edge);
    p.fillRect(QRect(r.width() - kBorder, kBorder, kBorder, r.height() - 2 * kBorder), edge);
    p.setPen(QColor(0x05, 0x06, 0x07));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(QColor(0x3a, 0x40, 0x48));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    p.setPen(QColor(0x2a, 0x2f, 0x36));
    p.drawLine(r.left() + 1, r.bottom() - 1, r.right() - 1, r.bottom() - 1);
    p.drawLine(r.right() - 1, r.top() + 1, r.right() - 1, r.bottom() - 1);

    const QRect client = ClientRect();
    p.setClipRect(client);
    p.translate(client.topLeft());
    const QSize cs = client.size();
    if (p.device() == this) {
        // What lies over the pane may have changed with what made it paint.
        UpdateScreenPlace();
        m_shared->direct.store(ShowsPictureNow());
    }
    if (p.device() == this && m_pMainDlg && !m_pMainDlg->IsPasswordBusy() && m_pMainDlg->PanePictureCovers(this)) {
        // A frame on the screen: the picture covers the client area, the
        // background under it would be painted for nothing on every frame.
        m_bStretchOnce = false;
        m_pMainDlg->PaintPanePicture(p, QRect(QPoint(0, 0), cs));
        return;
    }
    p.fillRect(QRect(QPoint(0, 0), cs), Qt::black);
    if (!m_pMainDlg) {
        DrawBackground(p, cs);  // a plain static
        return;
    }
    if (m_bStretchOnce) {
        m_bStretchOnce = false;
        StretchBackground(p, cs);
    } else if (!m_pMainDlg->IsPasswordBusy()) {
        DrawBackground(p, cs);
    }
    if (m_bIconMode && !m_hIcon.isNull()) {
        const int icon = 32;
        m_hIcon.paint(&p, QRect((cs.width() - icon + 1) / 2, (cs.height() - icon + 1) / 2, icon, icon));
    }
    if (m_bTextMode) {
        p.setPen(m_clrText);
        if (m_bFont) p.setFont(m_font);
        p.drawText(QRect(QPoint(0, 0), cs), Qt::AlignLeft | Qt::AlignTop, m_strWindowText);
    }
    if (m_bBitmapMode && !m_bmpNoVideo.isNull()) p.drawImage(QRect(QPoint(0, 0), cs), m_bmpNoVideo);
    if (!m_pMainDlg->IsPasswordBusy()) m_pMainDlg->PaintPanePicture(p, QRect(QPoint(0, 0), cs));
}

void CColorCStatic::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    UpdatePaneGeometry();
    if (!m_pMainDlg || !m_pMainDlg->IsFullScreenWnd()) update();
}

int CColorCStatic::ThumbnailCellAt(QPoint pt) const {
    // Four columns of square cells across the client width.
    const QSize cs = ClientSize();
    const int cell = cs.width() / 4;
    if (cell <= 0 || pt.x() < 0 || pt.y() < 0) return -1;
    const int col = pt.x() / cell, row = pt.y() / cell;
    const int rows = cs.height() / cell;
    if (col >= 4 || row >= rows) return -1;
    const int index = row * 4 + col;
    if (!m_pMainDlg || index >= m_pMainDlg->ThumbnailsOnPage()) return -1;
    return index;
}

void CColorCStatic::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::RightButton) {
        OnRButtonDown(ToClient(e->position()));
        return;
    }
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    if (!m_pMainDlg || m_nClickBusy || m_pMainDlg->IsJobRunning()) return;
    // Wait out the double-click time before treating it as a single click.
    m_ptClick = ToClient(e->position());
    m_clickTimer.start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

void CColorCStatic::OnSingleClick() {
    m_clickTimer.stop();
    if (!m_pMainDlg) return;
    m_nClickBusy = 1;
    if (m_pMainDlg->IsStillShown()) {
        const int cell = ThumbnailCellAt(m_ptClick);
        if (cell >= 0)
            m_pMainDlg->ShowThumbnailPhoto(cell);
        else
            m_pMainDlg->ThumbnailPageForward();
    } else {
        if (m_pMainDlg->IsFullScreen()) m_pMainDlg->EnterFullScreenWindow(ScreenRect(this));
        m_pMainDlg->RedrawPane();
    }
    m_nClickBusy = 0;
}

void CColorCStatic::mouseDoubleClickEvent(QMouseEvent* e) {
    // Not the base handling, which would take the second click for a press
    // and start the single-click wait again.
    if (e->button() == Qt::LeftButton) OnLButtonDblClk();
    // Qt delivers a quick second right click only as this event, never as a
    // press; it has no meaning of its own here, so it is that press (two
    // quick right clicks turn the page back twice).
    if (e->button() == Qt::RightButton) OnRButtonDown(ToClient(e->position()));
}

void CColorCStatic::OnLButtonDblClk() {
    if (m_nClickBusy || !m_pMainDlg || m_pMainDlg->IsJobRunning()) return;
    m_clickTimer.stop();
    QWidget* dlg = m_pMainDlg->DialogWidget();
    if (isWindow() && dlg) {
        // Full screen by its own double click: back into the dialog, exactly
        // where it was.
        setParent(dlg, Qt::Widget);
        setGeometry(m_rcSaved);
        show();
        m_pMainDlg->LeaveFullScreenWindow();
        g_ownFullScreen = false;
        m_pMainDlg->SetFullScreen(false);
        m_pMainDlg->RedrawPane();
    } else if (g_ownFullScreen) {
        m_pMainDlg->SetFullScreen(false);
        g_ownFullScreen = false;
        const int prev = m_pMainDlg->PrevViewMode();
        if (prev == 1 || prev == 2)
            m_pMainDlg->ViewCommand(prev);
        else
            m_pMainDlg->CycleFrameHalf();
    } else {
        m_rcSaved = geometry();
        m_pMainDlg->SetNormalRect(QRect(mapToGlobal(QPoint(0, 0)), size()));
        const QRect screen = ScreenRect(this);
        m_pMainDlg->EnterFullScreenWindow(screen);
        // A window of the dialog's, not a parentless one: the dialog runs
        // modal and would block every click on a stranger.
        setParent(dlg, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setGeometry(screen);
        show();
        raise();
        g_ownFullScreen = true;
        m_pMainDlg->SetFullScreen(true);
        m_pMainDlg->RedrawPane();
    }
}

void CColorCStatic::EnableByState(bool fullScreen) {
    auto set = [&](std::initializer_list<int> ids, bool on) {
        for (int id : ids) m_enabled[id] = on;
    };
    const bool playing = m_pMainDlg->IsPlaying();
    switch (m_pMainDlg->UiState()) {
    case 0:
        set({ID_OPEN}, true);
        set({ID_PAUSE, ID_STOP, ID_SNAPSHOT, ID_FASTPLAY, ID_SLOWPLAY, ID_TOOLBOX}, false);
        break;
    case 2:
        set({ID_PAUSE, ID_STOP, ID_SNAPSHOT, ID_FASTPLAY, ID_SLOWPLAY}, false);
        break;
    case 3:
    case 10:
        if (!fullScreen) {
            set({ID_OPEN, ID_PAUSE, ID_SNAPSHOT, ID_TOOLBOX}, true);
            set({ID_STOP, ID_FASTPLAY, ID_SLOWPLAY}, playing);
        } else {
            set({ID_PAUSE, ID_STOP, ID_OPEN, ID_SNAPSHOT, ID_FASTPLAY, ID_SLOWPLAY, ID_TOOLBOX}, true);
            set({ID_FS_FASTPLAY, ID_FS_SLOWPLAY}, playing);
        }
        break;
    default:
        break;
    }
    // The full-screen PAUSE/PLAY follows the windowed one, so that with no
    // open source neither offers to play.
    m_enabled[ID_FS_PAUSE] = m_enabled.value(ID_PAUSE, true);
}

QMenu* CColorCStatic::BuildMenu(bool fullScreen) {
    auto* menu = new QMenu;
    if (m_pMainDlg) EnableByState(fullScreen);
    const bool playing = m_pMainDlg && m_pMainDlg->PlayState() == 0;
    const bool stretch = m_pMainDlg && m_pMainDlg->IsStretch();
    auto add = [&](const MenuItem& it) {
        uint32_t text = it.text;
        if (it.id == ID_PAUSE || it.id == ID_FS_PAUSE) text = playing ? 107 : 108;
        if (it.id == ID_RATIO) text = stretch ? 152 : 153;
        QAction* a = menu->addAction(Str(text));
        a->setData(it.id);
        a->setProperty("stringId", text);
        a->setEnabled(m_enabled.value(it.id, true));
    };
    if (fullScreen)
        for (const auto& it : kFullScreenPopup) add(it);
    else
        for (const auto& it : kWindowPopup) add(it);
    return menu;
}

void CColorCStatic::OnRButtonDown(QPoint pt) {
    if (!m_pMainDlg) return;
    const bool still = m_pMainDlg->IsStillShown();
    if (m_pMainDlg->SourceKind() == 'P' || m_pMainDlg->IsPointOutsidePage(pt)) {
        m_pMainDlg->ThumbnailPageBack();
        return;
    }
    m_ptClick = pt;
    if (still) m_pMainDlg->SelectThumbnailCell(ThumbnailCellAt(pt));
    std::unique_ptr<QMenu> menu(BuildMenu(isWindow() || m_pMainDlg->IsFullScreen()));
    QAction* chosen = m_execMenu ? m_execMenu(menu.get(), mapToGlobal(pt + ClientRect().topLeft())) : nullptr;
    if (chosen && m_pMainDlg) m_pMainDlg->OnPaneCommand(chosen->data().toInt());
}
