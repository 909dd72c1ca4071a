/*
 * Keeps a slider position and shows it along two routes that share DrawFace. A position change
 * goes through MoveTo, which clamps it, works out the changed region and hands it to QueuePut;
 * from the event loop PutOnScreen then draws that region straight to the X screen, or leaves it to
 * paintEvent. The direct route needs the pixels beneath the control, which ordinary paints collect
 * in m_under, with m_underKnown marking the part that is valid. A resize, move or new parent
 * empties m_underKnown, so the next change is painted in the normal way. Mouse and keys post
 * messages to the owner, while SetPos moves the thumb silently.
 */
#include "controls/BitmapSlider.h"

#include <QBackingStore>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <utility>

#include "controls/MemDC.h"
#include "controls/SkinBitmaps.h"
#include "platform/ddraw.h"

namespace {

// The bitmap as drawn: with transparent, the key colour's pixels are left
// out (the key is the given colour, or the pixel at (x, y)).
QPixmap Prepare(const QImage& src, bool transparent, uint32_t key, int x, int y) {
    // Any alpha in the source is dropped here, so the key colour alone decides what is
    // transparent.
    QImage img = src.convertToFormat(QImage::Format_RGB32);
    QPixmap pm = QPixmap::fromImage(img);
    if (transparent) {
        QRgb k = 0;
        // The marker has its top byte set, so plain black (0) can still be given as a key. A key
        // position outside the image falls back to its top left pixel.
        if (key == CBitmapSlider::kKeyFromPixel)
            k = img.valid(x, y) ? img.pixel(x, y) : img.pixel(0, 0);
        else
            k = skin::RgbFromColorRef(key);
        pm.setMask(QBitmap::fromImage(img.createMaskFromColor(k, Qt::MaskInColor)));
    }
    return pm;
}

}  // namespace

CBitmapSlider::CBitmapSlider(QWidget* parent, int ctrlId) : QWidget(parent), m_nCtrlId(ctrlId) {
    // Takes focus by Tab as well as by click; keyPressEvent depends on it.
    setFocusPolicy(Qt::StrongFocus);
}

CBitmapSlider::~CBitmapSlider() = default;

// A channel that cannot be loaded leaves the present one in place; an active one that cannot be
// loaded removes both.
bool CBitmapSlider::SetChannelBitmap(uint32_t channelId, uint32_t activeId, bool transparent, uint32_t keyColour, int keyX, int keyY) {
    if (channelId == 0) {
        // The track size stays as it was, so the thumb keeps its travel without a channel.
        m_bmChannel = m_bmChannelActive = QPixmap();
        m_bChannel = m_bChannelActive = false;
        update();
        return true;
    }
    QImage ch = skin::ResourceBitmap(channelId);
    if (ch.isNull()) return false;
    QImage act;
    if (activeId) {
        act = skin::ResourceBitmap(activeId);
        if (act.isNull()) {
            m_bmChannel = m_bmChannelActive = QPixmap();
            m_bChannel = m_bChannelActive = false;
            return false;
        }
    }
    return SetChannelImages(ch, act, transparent, keyColour, keyX, keyY);
}

bool CBitmapSlider::SetChannelImages(const QImage& channel, const QImage& active, bool transparent, uint32_t keyColour, int keyX, int keyY) {
    if (channel.isNull()) return false;
    // Both channels are drawn over one width: sizes must agree.
    if (!active.isNull() && active.size() != channel.size()) return false;
    // Everything that can fail has been checked by now, so a refused call changes nothing.
    m_bmChannel = Prepare(channel, transparent, keyColour, keyX, keyY);
    m_bmChannelActive = active.isNull() ? QPixmap() : Prepare(active, transparent, keyColour, keyX, keyY);
    m_bChannelActive = !active.isNull();
    m_nWidth = channel.width();
    m_nHeight = channel.height();
    // When this changes the size, resizeEvent also drops the stored pixels under the control. New
    // artwork of the same size keeps them, since they never include the slider itself.
    resize(m_nWidth, m_nHeight);
    m_bTransparentChannel = transparent;
    m_bChannel = true;
    update();
    return true;
}

bool CBitmapSlider::SetThumbBitmap(uint32_t thumbId, uint32_t activeId, bool transparent, uint32_t keyColour, int keyX, int keyY) {
    QImage th = skin::ResourceBitmap(thumbId);
    if (th.isNull()) return false;
    QImage act;
    if (activeId) {
        act = skin::ResourceBitmap(activeId);
        if (act.isNull()) {
            m_bmThumb = m_bmThumbActive = QPixmap();
            m_bThumb = m_bThumbActive = false;
            return false;
        }
    }
    return SetThumbImages(th, act, transparent, keyColour, keyX, keyY);
}

// Set the channel first: the thumb is checked against the track size known at this moment.
bool CBitmapSlider::SetThumbImages(const QImage& thumb, const QImage& active, bool transparent, uint32_t keyColour, int keyX, int keyY) {
    if (thumb.isNull()) return false;
    if (!active.isNull() && active.size() != thumb.size()) return false;
    // Without a channel the widget's present size is the track. It is read only here, so a later
    // resize does not change the travel.
    if (!m_bChannel) {
        m_nWidth = width();
        m_nHeight = height();
    }
    // A thumb wider or taller than the channel has no room to move.
    if (thumb.width() > m_nWidth || thumb.height() > m_nHeight) return false;
    m_bmThumb = Prepare(thumb, transparent, keyColour, keyX, keyY);
    m_bmThumbActive = active.isNull() ? QPixmap() : Prepare(active, transparent, keyColour, keyX, keyY);
    m_bThumbActive = !active.isNull();
    m_nThumbWidth = thumb.width();
    m_nThumbHeight = thumb.height();
    m_bTransparentThumb = transparent;
    m_bThumb = true;
    update();
    return true;
}

void CBitmapSlider::SetRange(int minimum, int maximum, bool redraw) {
    m_nMin = minimum;
    m_nMax = maximum;
    // std::clamp needs ordered bounds, hence the min and max for a reversed range. Such a range
    // then counts as degenerate: with SetRange(10, 5) the position ends at 10.
    m_nPos = std::clamp(m_nPos, std::min(m_nMin, m_nMax), std::max(m_nMin, m_nMax));
    if (Degenerate()) m_nPos = m_nMin;
    if (redraw) update();
}

int CBitmapSlider::SetPageSize(int size) {
    int old = m_nPage;
    m_nPage = size;
    return old;
}

// Guards both divisions, by the range in GetThumbX and by the free width in PosFromX, and gives
// MoveTo ordered clamp bounds. It also holds before any bitmap is set, as both widths are 0, so a
// position set that early becomes m_nMin.
bool CBitmapSlider::Degenerate() const { return m_nMax <= m_nMin || m_nWidth <= m_nThumbWidth; }

// Returns the thumb's new centre x, not the position.
int CBitmapSlider::SetPos(int pos) { return MoveTo(pos, true); }

int CBitmapSlider::MoveTo(int pos, bool byOwner) {
    // A slider without range or room keeps its minimum.
    const int oldX = GetThumbX(m_nPos);
    // The position is stored even when the thumb does not shift by a pixel.
    m_nPos = Degenerate() ? m_nMin : std::clamp(pos, m_nMin, m_nMax);
    // The player moves it at every frame: only what the move changed is
    // drawn again.
    const int x = GetThumbX(m_nPos);
    // With a range of 0 to 1000 and 100 pixels of travel, going from 500 to 509 draws nothing; 510
    // is the next pixel.
    if (x != oldX) {
        const QRegion changed = MovedRegion(oldX, x);
        if (!changed.isEmpty()) QueuePut(changed, byOwner);
    }
    return x;
}

// Must round as DrawFace does, or a move would leave traces. A thumb 11 wide centred at 20 covers
// columns 15 to 25.
QRect CBitmapSlider::ThumbRect(int centreX) const {
    return QRect(centreX - m_nThumbWidth / 2, 0, m_nThumbWidth, m_nThumbHeight);
}

QRegion CBitmapSlider::MovedRegion(int oldX, int newX) const {
    QRegion r;
    if (m_bThumb) r += QRegion(ThumbRect(oldX)) + ThumbRect(newX);
    // The active channel ends at the thumb's centre: the columns between the
    // two centres change sides.
    if (m_bChannel && m_bChannelActive) {
        const int from = std::min(oldX, newX), to = std::max(oldX, newX);
        // From centre 20 to 23 this is columns 20 to 22, because the active channel stops just
        // before the centre column.
        r += QRect(from, 0, to - from, m_nHeight);
    }
    return r & rect();
}

int CBitmapSlider::GetThumbX(int pos) const {
    if (Degenerate()) return m_nThumbWidth / 2;  // the left end
    // Widened before subtracting, so a range spanning nearly all of int does not overflow.
    const double r = static_cast<double>(m_nMax) - m_nMin;
    // Example: channel 110, thumb 10, range 0 to 100. Position 25 gives 100 * 25 / 100 = 25, plus
    // half a thumb, so the centre is at 30.
    const double x = static_cast<double>(m_nWidth - m_nThumbWidth) * (static_cast<double>(pos) - m_nMin) / r;
    return static_cast<int>(std::trunc(x)) + m_nThumbWidth / 2;
}

// The inverse of GetThumbX, with the same whole-number half thumb. It truncates toward zero and
// does not clamp; MoveTo does that. With 100 pixels of travel, thumb 10 and range 0 to 10, x = 39
// gives 3.4, thus 3, and the thumb snaps back to 35.
int CBitmapSlider::PosFromX(int x) const {
    if (Degenerate()) return m_nMin;
    const double r = static_cast<double>(m_nMax) - m_nMin;
    const double p = (static_cast<double>(x) - m_nThumbWidth / 2) / (m_nWidth - m_nThumbWidth) * r + m_nMin;
    return static_cast<int>(std::trunc(p));
}

void CBitmapSlider::Enable(bool enable) {
    // A flag of the slider's own, apart from QWidget's enabled state: events still arrive and each
    // handler checks it.
    m_bEnable = enable;
    if (!m_bEnable && m_bLButtonDown) {
        // The drag ends without a "moved".
        m_bLButtonDown = false;
        // The later button release finds m_bLButtonDown cleared and posts nothing.
        releaseMouse();
    }
    update();
}

void CBitmapSlider::SetDrawFocusRect(bool draw, bool redraw) {
    m_bDrawFocusRect = draw;
    if (redraw) update();
}

void CBitmapSlider::Notify(uint32_t msg) {
    // The message carries the position at posting time. The window is not owned, so it has to
    // outlive the slider or be replaced by null first.
    if (m_pNotify) m_pNotify->Post({msg, static_cast<uintptr_t>(m_nCtrlId), m_nPos, nullptr});
}

void CBitmapSlider::paintEvent(QPaintEvent* e) {
    if (m_bPutSinceWait) {
        // What was put on the screen reaches it before this paint does.
        platform::xscreen::Wait(platform::xscreen::Flush());
        m_bPutSinceWait = false;
    }
    // Has to run before anything is drawn here: afterwards the buffer holds the slider's own
    // pixels instead of those beneath it.
    KeepWhatLiesUnder(e->region());
    QPainter target(this);
    // Drawn off-screen and shown in one piece. An opaque channel sits on the
    // window's background colour; a transparent one shows what lies under
    // the control. Only the part asked for is drawn (a thumb's move asks
    // for its old and new places); the rest of the picture stays as it is.
    target.setBackground(palette().color(backgroundRole()));
    const QRect area = e->rect() & rect();
    if (area.isEmpty()) return;
    // Declared after target, so it is destroyed first, while the painter it was given still
    // exists.
    Foo::CMemDC dc(&target, &area, m_bTransparentChannel && m_bChannel);
    DrawFace(dc.Painter());
}

void CBitmapSlider::DrawFace(QPainter& p) {
    const int cx = GetThumbX(m_nPos);
    if (m_bChannel) {
        if (m_bChannelActive) {
            // With the centre at 30, the active channel fills columns 0 to 29 and the plain one
            // starts at 30.
            p.drawPixmap(QPoint(cx, 0), m_bmChannel, QRect(cx, 0, m_nWidth - cx, m_nHeight));
            p.drawPixmap(QPoint(0, 0), m_bmChannelActive, QRect(0, 0, cx, m_nHeight));
        } else {
            p.drawPixmap(QPoint(0, 0), m_bmChannel);
        }
    }
    if (m_bThumb) {
        const QPixmap& th = (m_bThumbActive && m_bLButtonDown) ? m_bmThumbActive : m_bmThumb;
        p.drawPixmap(QPoint(cx - m_nThumbWidth / 2, 0), th);
    }
    if (m_bDrawFocusRect && m_bFocus && m_bEnable) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        // The whole widget even when only a part is redrawn, so the piece joins the frame already
        // on screen.
        opt.rect = rect();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
    }
}

void CBitmapSlider::KeepWhatLiesUnder(const QRegion& painted) {
    if (!platform::XScreenOpen()) return;
    // Only a paint into the window's own buffer has the window's pixels
    // under the control (a grab or a render has not).
    QPoint offset;
    QPaintDevice* dev = redirected(&offset);
    QBackingStore* store = window()->backingStore();
    // The device type check is what makes the cast to QImage below valid.
    if (!dev || !store || dev != store->paintDevice() || dev->devType() != QInternal::Image) return;
    const auto* img = static_cast<const QImage*>(dev);
    // Widget coordinates are used as buffer pixels unscaled, which holds only at a ratio of 1.
    if (img->devicePixelRatio() != 1.0 || img->depth() != 32) return;
    if (m_under.size() != size()) {
        m_under = QImage(size(), QImage::Format_RGB32);
        // The new image has undefined contents, so nothing in it counts as known yet.
        m_underKnown = QRegion();
    }
    const QPoint at = -offset;  // the control's origin in the buffer
    QPainter copy(&m_under);
    copy.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& r : painted & rect()) {
        const QRect src = r.translated(at);
        // A part outside the buffer is not copied and stays unknown.
        if (!img->rect().contains(src)) continue;
        copy.drawImage(r.topLeft(), *img, src);
        m_underKnown += r;
    }
}

void CBitmapSlider::QueuePut(const QRegion& changed, bool byOwner) {
    if (!platform::XScreenOpen() || m_underKnown.isEmpty()) {
        update(changed);
        return;
    }
    // Put once the handler that moved the thumb is done, as a repaint would
    // be: a select's first frame goes out first.
    m_pendingPut += changed;
    // One move by the user in the batch makes the whole batch a user's, to be sent at once.
    m_bPendingByUser = m_bPendingByUser || !byOwner;
    // Further moves only add to the region. DrawFace reads the position when the call runs, so the
    // region must include every place the thumb passed through since.
    if (m_bPutQueued) return;
    m_bPutQueued = true;
    // With this as context, Qt drops the call if the slider is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Flag and region are reset before drawing, so a move made from then on queues a call
            // of its own.
            m_bPutQueued = false;
            const QRegion r = std::exchange(m_pendingPut, QRegion());
            const bool byUser = std::exchange(m_bPendingByUser, false);
            if (!r.isEmpty() && !PutOnScreen(r, !byUser)) update(r);
        },
        Qt::QueuedConnection);
}

void CBitmapSlider::timerEvent(QTimerEvent* e) {
    if (e->timerId() != m_sendTimer.timerId()) {
        QWidget::timerEvent(e);
        return;
    }
    m_sendTimer.stop();
    // An unchanged count means nothing has been sent since the owner's last put, so it is sent
    // now. Had the count gone from 7 to 8, the move would already have left with that sending.
    if (platform::xscreen::Sends() == m_nSendsAtPut) platform::xscreen::Send();
}

bool CBitmapSlider::PutOnScreen(const QRegion& changed, bool byOwner) {
    const QRect area = changed.boundingRect();
    if (!platform::XScreenOpen() || !updatesEnabled() || m_under.size() != size()) return false;
    const platform::ScreenPlace place = ScreenPlaceOf(this, area);
    if (place.window == 0 || platform::xscreen::WindowFailed(place.window)) return false;
    // What lies under a widget over the control is neither known nor shown.
    QRegion shown;
    for (const platform::DDRect& r : place.visible) shown += QRect(r.left, r.top, r.Width(), r.Height()).translated(area.topLeft());
    // The bounding rectangle can be larger than the change, and every visible pixel of it must be
    // known.
    if (!(shown - m_underKnown).isEmpty()) return false;
    if (m_face.size() != area.size()) m_face = QImage(area.size(), QImage::Format_RGB32);
    {
        // The inner block ends this painter before the image's bits are read for the put.
        QPainter p(&m_face);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        // As the paint composes it: over what lies under a transparent
        // channel, else over the background colour.
        if (m_bTransparentChannel && m_bChannel)
            p.drawImage(0, 0, m_under, area.x(), area.y(), area.width(), area.height());
        else
            p.fillRect(m_face.rect(), palette().color(backgroundRole()));
        // Masked pixels of the channel and thumb must now let the background through, which Source
        // mode would not do.
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // Widget coordinates become those of m_face: an area starting at column 15 lands at column
        // 0.
        p.translate(-area.topLeft());
        DrawFace(p);
    }
    if (!platform::xscreen::PutPixels(place, m_face.constBits(), int32_t(m_face.bytesPerLine()),
                                      platform::DDRect{0, 0, area.width(), area.height()}))
        return false;
    if (byOwner) {
        m_nSendsAtPut = platform::xscreen::Sends();
        // A running timer is not restarted, so moves arriving faster than every 30 ms cannot
        // postpone it for ever.
        if (!m_sendTimer.isActive()) m_sendTimer.start(30, Qt::PreciseTimer, this);
    } else {
        m_sendTimer.stop();
        platform::xscreen::Send();
    }
    // Makes the next paintEvent wait for this put before it draws.
    m_bPutSinceWait = true;
    ++m_nScreenPuts;
    return true;
}

void CBitmapSlider::resizeEvent(QResizeEvent* e) {
    m_underKnown = QRegion();
    QWidget::resizeEvent(e);
}

void CBitmapSlider::moveEvent(QMoveEvent* e) {
    // At another place other pixels lie beneath, so the copy is void until a paint renews it.
    m_underKnown = QRegion();
    QWidget::moveEvent(e);
}

void CBitmapSlider::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    m_expose.Watch(this);
}

bool CBitmapSlider::event(QEvent* e) {
    if (e->type() == QEvent::ParentChange) {
        m_underKnown = QRegion();
        m_expose.Watch(this);
    }
    return QWidget::event(e);
}

void CBitmapSlider::DragTo(int cursorX) {
    const int half = m_nThumbWidth / 2;
    // Keeps the centre between 5 and 105 for a channel of 110 and a thumb of 10. The inner max
    // keeps the bounds ordered when the thumb is wider than the track.
    int x = std::clamp(cursorX - m_nMouseOffset, half, std::max(half, m_nWidth - half));
    // Compares pixels so that a mere click on the thumb keeps the exact position. With range 0 to
    // 1000 and 100 pixels of travel, 509 would otherwise fall to 500.
    if (x != GetThumbX(m_nPos)) {
        MoveTo(PosFromX(x), false);
        Notify(WM_SLIDER_TRACKING);
    }
}

void CBitmapSlider::mousePressEvent(QMouseEvent* e) {
    if (!m_bEnable || e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    m_bLButtonDown = true;
    const int x = e->position().toPoint().x();
    // The grip is kept during the drag: pressed at 33 with the centre at 30, the offset is 3, and
    // a cursor at 50 puts the centre at 47.
    m_nMouseOffset = x - GetThumbX(m_nPos);
    // Grabbed away from the thumb: it jumps to put its centre under the cursor.
    if (std::abs(m_nMouseOffset) > m_nThumbWidth / 2) m_nMouseOffset = 0;
    DragTo(x);
    // Shows the active thumb even when the press moved nothing.
    update();
}

void CBitmapSlider::mouseMoveEvent(QMouseEvent* e) {
    if (m_bLButtonDown && m_bEnable) DragTo(e->position().toPoint().x());
    QWidget::mouseMoveEvent(e);
}

void CBitmapSlider::mouseReleaseEvent(QMouseEvent* e) {
    if (m_bLButtonDown && e->button() == Qt::LeftButton) {
        // Cleared before posting, so IsDragging is already false when the owner handles the
        // message. It is posted even if the drag changed nothing.
        m_bLButtonDown = false;
        update();
        Notify(WM_SLIDER_MOVED);
    }
    QWidget::mouseReleaseEvent(e);
}

void CBitmapSlider::mouseDoubleClickEvent(QMouseEvent* e) {
    // The second press of a double click is a press like the first.
    mousePressEvent(e);
}

void CBitmapSlider::keyPressEvent(QKeyEvent* e) {
    if (!m_bEnable) {
        QWidget::keyPressEvent(e);
        return;
    }
    // The cases below may leave the range; MoveTo brings the result back. Page Up from 10 with a
    // page of 20 gives -10, which becomes 0 in a range from 0.
    int pos = m_nPos;
    switch (e->key()) {
    case Qt::Key_PageUp: pos = m_nPos - m_nPage; break;
    case Qt::Key_PageDown: pos = m_nPos + m_nPage; break;
    case Qt::Key_End: pos = m_nMax; break;
    case Qt::Key_Home: pos = m_nMin; break;
    case Qt::Key_Left:
    case Qt::Key_Up: pos = m_nPos - 1; break;
    case Qt::Key_Right:
    case Qt::Key_Down: pos = m_nPos + 1; break;
    default:
        QWidget::keyPressEvent(e);
        return;
    }
    MoveTo(pos, false);
    // A key posts the finished move only, without tracking, and does so even at the end of the
    // range.
    Notify(WM_SLIDER_MOVED);
}

void CBitmapSlider::focusInEvent(QFocusEvent* e) {
    m_bFocus = true;
    // The focus rectangle spans the whole control, so all of it is repainted.
    update();
    QWidget::focusInEvent(e);
}

void CBitmapSlider::focusOutEvent(QFocusEvent* e) {
    m_bFocus = false;
    update();
    QWidget::focusOutEvent(e);
}
