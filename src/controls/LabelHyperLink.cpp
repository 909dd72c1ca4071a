#include "controls/LabelHyperLink.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

#include "controls/SkinBitmaps.h"

CLabelHyperLink::CLabelHyperLink(QWidget* parent) : QLabel(parent) {
    m_crBack = skin::ColorRefFromRgb(palette().color(QPalette::Button).rgb());
    setAutoFillBackground(true);
    ApplyPalette();
}

void CLabelHyperLink::ApplyPalette() {
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, QColor(skin::RgbFromColorRef(m_crText)));
    pal.setColor(QPalette::Window, QColor(skin::RgbFromColorRef(m_crBack)));
    setPalette(pal);
    update();
}

void CLabelHyperLink::SetTextColour(uint32_t c) {
    m_crText = c;
    ApplyPalette();
}

void CLabelHyperLink::SetBkColour(uint32_t c) {
    m_crBack = c;
    ApplyPalette();
}

void CLabelHyperLink::enterEvent(QEnterEvent* e) {
    m_bHover = true;
    setCursor(Qt::PointingHandCursor);
    update();
    QLabel::enterEvent(e);
}

void CLabelHyperLink::leaveEvent(QEvent* e) {
    m_bHover = false;
    unsetCursor();
    update();
    QLabel::leaveEvent(e);
}

void CLabelHyperLink::mouseReleaseEvent(QMouseEvent* e) {
    QLabel::mouseReleaseEvent(e);
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()) || m_strLink.isEmpty()) return;
    QDesktopServices::openUrl(QUrl::fromUserInput(m_strLink));
    emit linkOpened(m_strLink);
}
