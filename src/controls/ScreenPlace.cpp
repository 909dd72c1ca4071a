#include "controls/ScreenPlace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QRegion>
#include <QTimerEvent>
#include <QWidget>
#include <QWindow>

#include <utility>

#include "platform/ddraw.h"

platform::ScreenPlace ScreenPlaceOf(const QWidget* w, const QRect& area) {
    platform::ScreenPlace place;
    const QWidget* top = w ? w->window() : nullptr;
    if (!w || !platform::XScreenOpen() || !w->isVisible() || !top || !top->internalWinId() || w->devicePixelRatioF() != 1.0)
        return place;
    // A window that the toolkit composes from textures (a web view docked
    // in it) is shown whole from the toolkit's buffer at every flush of any
    // of its widgets: a picture put beside the toolkit would be painted over
    // by the older one that buffer holds. Such a window gets its pictures
    // through the toolkit's paint only, so that its buffer is always the
    // latest.
    if (!top->windowHandle() || ComposedFromTextures(w)) return place;
    const QPoint origin = w->mapTo(top, area.topLeft());
    place.window = static_cast<uint32_t>(top->internalWinId());
    place.x = origin.x();
    place.y = origin.y();
    // Widgets over the area (later siblings, at every level up to the
    // window) keep their pixels, and so do the ancestors' edges.
    QRegion visible(QRect(QPoint(0, 0), area.size()));
    for (const QWidget* c = w; c != top && c->parentWidget(); c = c->parentWidget()) {
        const QWidget* parent = c->parentWidget();
        const QPoint at = w->mapTo(parent, area.topLeft());
        visible &= QRegion(QRect(-at, parent->size()));
        const QObjectList& kids = parent->children();
        for (qsizetype i = kids.indexOf(const_cast<QWidget*>(c)) + 1; i < kids.size(); ++i) {
            const auto* s = qobject_cast<const QWidget*>(kids[i]);
            if (s && s->isVisible() && !s->isWindow()) visible -= QRegion(s->geometry().translated(-at));
        }
    }
    for (const QRect& r : visible) place.visible.push_back(platform::DDRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1});
    return place;
}

bool ComposedFromTextures(const QWidget* w) {
    const QWidget* top = w ? w->window() : nullptr;
    const QWindow* handle = top ? top->windowHandle() : nullptr;
    return handle && handle->surfaceType() != QSurface::RasterSurface;
}

ExposeWatch::~ExposeWatch() {
    if (m_window) m_window->removeEventFilter(this);
}

void ExposeWatch::Watch(const QWidget* w) {
    const QWidget* top = w ? w->window() : nullptr;
    QWindow* handle = top ? top->windowHandle() : nullptr;
    if (handle == m_window) return;
    if (m_window) m_window->removeEventFilter(this);
    m_window = handle;
    if (handle) handle->installEventFilter(this);
}

bool ExposeWatch::eventFilter(QObject* watched, QEvent* e) {
    // Before the toolkit handles it: a paint asked for now is made at once.
    if (watched == m_window && e->type() == QEvent::Expose && platform::XScreenOpen() && m_exposed) m_exposed();
    return QObject::eventFilter(watched, e);
}

PictureFlushGate::~PictureFlushGate() {
    if (!m_top) return;
    m_top->removeEventFilter(this);
    // The toolkit asks for a window's repaint once until it has had it.
    if (m_held) QCoreApplication::postEvent(m_top, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

void PictureFlushGate::Watch(QWidget* top) {
    if (top == m_top) return;
    Open();
    if (m_top) m_top->removeEventFilter(this);
    m_top = top;
    if (top) top->installEventFilter(this);
}

void PictureFlushGate::PictureAsked() {
    m_picture = true;
    Open();
}

void PictureFlushGate::Open() {
    m_timer.stop();
    if (!std::exchange(m_held, false) || !m_top) return;
    m_releasing = true;
    QEvent e(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(m_top, &e);
    m_releasing = false;
    // The picture went out with it.
    m_picture = false;
}

bool PictureFlushGate::eventFilter(QObject* watched, QEvent* e) {
    if (watched != m_top || e->type() != QEvent::UpdateRequest || m_releasing) return QObject::eventFilter(watched, e);
    // One held stands for any that come after it.
    if (m_held) return true;
    if (std::exchange(m_picture, false)) return QObject::eventFilter(watched, e);
    if (!m_pane->isVisible() || !ComposedFromTextures(m_pane) || !m_playing || !m_playing())
        return QObject::eventFilter(watched, e);
    m_held = true;
    m_timer.start(m_maxHoldMs, Qt::PreciseTimer, this);
    return true;
}

void PictureFlushGate::timerEvent(QTimerEvent* e) {
    if (e->timerId() == m_timer.timerId()) Open();
    else QObject::timerEvent(e);
}
