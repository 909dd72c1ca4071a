#include "controls/TextProgressCtrl.h"

#include <QMetaObject>
#include <QPainter>
#include <QThread>

#include <cmath>

#include "controls/MemDC.h"
#include "controls/SkinBitmaps.h"

CTextProgressCtrl::CTextProgressCtrl(QWidget* parent, int) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int CTextProgressCtrl::BarWidth() const {
    if (m_nMax <= m_nMin) return 0;  // an empty range leaves the bar empty
    double f = double(m_nPos.load() - m_nMin) / double(m_nMax - m_nMin);
    return int(std::trunc(width() * f));
}

int CTextProgressCtrl::SetBarPos(int position) {
    int prev = m_nPos.exchange(position);
    int w = BarWidth();
    if (w != m_nBarWidth.exchange(w)) Redraw();
    return prev;
}

void CTextProgressCtrl::Redraw() {
    if (QThread::currentThread() == thread()) repaint();
    else QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

void CTextProgressCtrl::SetBarRange(int minimum, int maximum) {
    m_nMin = minimum;
    m_nMax = maximum;
}

void CTextProgressCtrl::SetShowText(bool show) {
    if (show == m_bShowText) return;
    m_bShowText = show;
    update();
}

void CTextProgressCtrl::SetCaption(const QString& text) {
    if (text == m_strCaption) return;
    m_strCaption = text;
    update();
}

QString CTextProgressCtrl::DisplayText() const {
    if (!m_strCaption.isEmpty()) return m_strCaption;
    if (m_nMax <= m_nMin) return QString();
    double f = double(m_nPos.load() - m_nMin) / double(m_nMax - m_nMin);
    return QStringLiteral("%1%").arg(int(std::trunc(f * 100)));
}

void CTextProgressCtrl::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    m_nBarWidth = -1;
}

void CTextProgressCtrl::paintEvent(QPaintEvent*) {
    ++m_nPaints;
    if (m_nMin >= m_nMax) return;  // nothing to show
    QPainter target(this);
    Foo::CMemDC dc(&target);  // shown in one piece
    QPainter& p = dc.Painter();
    const QRect client = rect();
    const int w = BarWidth();
    QRect bar(0, 0, w, client.height());
    QRect rest(w, 0, client.width() - w, client.height());
    p.fillRect(bar, QColor(skin::RgbFromColorRef(m_crBar)));
    p.fillRect(rest, QColor(skin::RgbFromColorRef(m_crBarBk)));
    if (!m_bShowText) return;
    const QString text = DisplayText();
    const int flags = Qt::AlignCenter | Qt::TextSingleLine;
    p.setClipRect(bar);
    p.setPen(QColor(skin::RgbFromColorRef(m_crTextBar)));
    p.drawText(client, flags, text);
    p.setClipRect(rest);
    p.setPen(QColor(skin::RgbFromColorRef(m_crText)));
    p.drawText(client, flags, text);
}
