#include "controls/VxSkinButton.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <qdrawutil.h>

#include <algorithm>

#include "controls/SkinBitmaps.h"

CVxSkinButton::CVxSkinButton(QWidget* parent, Kind kind) : QAbstractButton(parent), m_nKind(kind) {
    m_clrText = palette().color(QPalette::ButtonText);
    setMouseTracking(true);  // hover follows plain moves, as leave tracking did
    setFocusPolicy(Qt::StrongFocus);
    if (m_nKind == kCheckBox) {
        setCheckable(true);
    } else if (m_nKind == kRadio) {
        setCheckable(true);
        setAutoExclusive(true);  // a checked radio unchecks its group mates
    }
}

CVxSkinButton::~CVxSkinButton() = default;

bool CVxSkinButton::ApplySkin(uint32_t bitmapId, short stretchMode, short edge, short focusInset, bool mask) {
    QImage strip = skin::LoadSkinBitmap(bitmapId);
    ApplySkinImage(strip, stretchMode, edge, focusInset, mask);
    return !strip.isNull();
}

void CVxSkinButton::ApplySkinImage(const QImage& strip, short stretchMode, short edge, short focusInset, bool mask) {
    m_strip = strip.isNull() ? QImage() : strip.convertToFormat(QImage::Format_RGB32);
    m_nStretchMode = std::clamp<short>(stretchMode, 0, 2);
    m_nEdge = edge;
    m_nFocusInset = std::max<short>(focusInset, 0);
    m_bMask = mask;
    GetFrameSize(m_nFrameWidth, m_nFrameHeight);
    if (!m_strip.isNull()) resize(m_nFrameWidth, m_nFrameHeight);
    updateGeometry();
    update();
}

void CVxSkinButton::GetFrameSize(int& width, int& height) const {
    // A masked strip has a fifth frame; its frames are narrower.
    width = m_strip.isNull() ? 0 : m_strip.width() / (m_bMask ? 5 : 4);
    height = m_strip.isNull() ? 0 : m_strip.height();
}

void CVxSkinButton::SetCheck(bool checked) {
    if (m_nKind == kPush) checked = false;
    setChecked(checked);
    update();
}

void CVxSkinButton::SetTextColour(const QColor& c) {
    m_clrText = c;
    update();
}

void CVxSkinButton::SetTooltipText(const QString& text) { setToolTip(text); }

QSize CVxSkinButton::sizeHint() const {
    return QSize(m_nFrameWidth, m_nFrameHeight);
}

int CVxSkinButton::CurrentFrame() const {
    if (!isEnabled()) return kFrameDisabled;
    if (isDown() || isChecked()) return kFramePressed;
    return m_bHover ? kFrameHover : kFrameNormal;
}

void CVxSkinButton::BlitFrameMasked(QPainter& p, int frame) const {
    if (m_strip.isNull() || m_nFrameWidth <= 0) return;
    const QRect src(frame * m_nFrameWidth, 0, m_nFrameWidth, m_nFrameHeight);
    if (!m_bMask) {
        p.drawImage(QPoint(0, 0), m_strip, src);
        return;
    }
    // Where the mask frame is black the frame shows; where it is white what
    // lies under the button stays. The mask becomes the frame's alpha.
    QImage f = m_strip.copy(src).convertToFormat(QImage::Format_ARGB32);
    const QImage m = m_strip.copy(QRect(kFrameMask * m_nFrameWidth, 0, m_nFrameWidth, m_nFrameHeight));
    for (int y = 0; y < f.height(); ++y) {
        auto* fl = reinterpret_cast<QRgb*>(f.scanLine(y));
        auto* ml = reinterpret_cast<const QRgb*>(m.constScanLine(y));
        for (int x = 0; x < f.width(); ++x) fl[x] = (fl[x] & 0x00FFFFFFu) | (static_cast<QRgb>(255 - qGray(ml[x])) << 24);
    }
    p.drawImage(QPoint(0, 0), f);
}

void CVxSkinButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect item = rect();
    QRect textRect = item.adjusted(m_nFocusInset + 2, 0, -(m_nFocusInset + 2), 0);
    const QString label = text();
    const QPalette& pal = palette();
    QColor textColour = m_clrText;

    const int frame = CurrentFrame();
    BlitFrameMasked(p, frame);
    if (frame == kFrameDisabled) {
        if (m_nEdge) qDrawShadePanel(&p, item, pal, false, 1);
        if (!label.isEmpty()) {
            p.setPen(pal.color(QPalette::Light));
            p.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, label);
        }
        textRect.translate(-1, -1);
        textColour = pal.color(QPalette::Disabled, QPalette::Text);
    } else {
        if (frame == kFramePressed) {
            textRect.translate(2, 1);
            if (m_nEdge) qDrawShadePanel(&p, item, pal, true, 1);
        } else if (m_nEdge) {
            qDrawShadePanel(&p, item, pal, false, 1);
        }
        if (hasFocus() && m_nFocusInset > 0) {
            QStyleOptionFocusRect opt;
            opt.initFrom(this);
            opt.rect = item.adjusted(m_nFocusInset, m_nFocusInset, -m_nFocusInset, -m_nFocusInset);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
        }
    }
    if (!label.isEmpty()) {
        p.setPen(textColour);
        p.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, label);
    }
}

void CVxSkinButton::enterEvent(QEnterEvent* e) {
    if (!m_bPressing && !m_bHover) {
        m_bHover = true;
        update();
    }
    QAbstractButton::enterEvent(e);
}

void CVxSkinButton::leaveEvent(QEvent* e) {
    m_bHover = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void CVxSkinButton::mouseMoveEvent(QMouseEvent* e) {
    // While pressed the base class keeps the pushed state following the
    // cursor; otherwise a move over the button means hover.
    if (!m_bPressing && !m_bHover && rect().contains(e->position().toPoint())) {
        m_bHover = true;
        update();
    }
    QAbstractButton::mouseMoveEvent(e);
}

void CVxSkinButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        m_bHover = false;
        m_bPressing = true;
    }
    QAbstractButton::mousePressEvent(e);
    update();
}

void CVxSkinButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) m_bPressing = false;
    // The base class toggles a check box, checks a radio button and reports
    // the click only when the release is over the button.
    QAbstractButton::mouseReleaseEvent(e);
    update();
}

void CVxSkinButton::focusOutEvent(QFocusEvent* e) {
    m_bPressing = false;
    QAbstractButton::focusOutEvent(e);
    update();
}
