#include "controls/StaticCheck.h"

#include <QAbstractButton>
#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace {
constexpr int kOpenId = 32786, kListId = 1034;
}

void CStaticCheck::Init(QWidget*, Host host, int width, int height) {
    m_host = std::move(host);
    m_nOriginX = m_nOriginY = 0;
    m_nWidth = width;
    m_nHeight = height;
}

QAbstractButton* CStaticCheck::Box() const {
    return m_host.control ? qobject_cast<QAbstractButton*>(m_host.control(kBoxId)) : nullptr;
}

void CStaticCheck::EnableCheckBox(QWidget*, bool on) {
    if (QAbstractButton* b = Box()) b->setEnabled(on);
}

bool CStaticCheck::IsChecked(QWidget*) const {
    QAbstractButton* b = Box();
    return b && b->isChecked();
}

void CStaticCheck::SetChecked(QWidget*, bool on) {
    if (QAbstractButton* b = Box()) b->setChecked(on);
}

int CStaticCheck::NarrowShift() const {
    const QSize s = m_host.screen ? m_host.screen() : QSize(1280, 1024);
    return s.width() <= 1024 ? (1024 - s.width()) / 2 : 0;
}

int CStaticCheck::LowShift() const {
    const QSize s = m_host.screen ? m_host.screen() : QSize(1280, 1024);
    return s.height() <= 768 ? (768 - s.height()) / 3 : 0;
}

int CStaticCheck::CheckBoxRight(int mode) {
    m_nOriginX = 103;
    return mode == 2 ? 547 - (2 * NarrowShift()) / 3 : 547;
}

int CStaticCheck::CheckBoxTop(int mode) {
    // The panel picture's origin follows the OPEN button's distance from the
    // file list's bottom edge, in screen coordinates.
    int gap = 0;
    QWidget* open = m_host.control ? m_host.control(kOpenId) : nullptr;
    QWidget* list = m_host.control ? m_host.control(kListId) : nullptr;
    if (open && list) gap = open->mapToGlobal(QPoint(0, 0)).y() - list->mapToGlobal(QPoint(0, list->height())).y();
    m_nOriginY = gap + (mode == 0 ? 358 : mode == 1 ? 120 : 0);
    int top = 606;
    switch (mode) {
        case 0: top = 955; break;
        case 1: top = 726; break;
        case 2: top = 606 - LowShift(); break;
        default: break;
    }
    // The size caption 20 pixels above the box and the box itself lie below
    // the file list, wherever the layout ends it (in the small view it
    // reaches below these places): over the list the captions would cover
    // its rows and the box would be lost among them. Never below the window.
    if (list && list->isVisible() && list->window()) {
        QWidget* dialog = list->window();
        const int listBottom = list->mapTo(dialog, QPoint(0, list->height())).y();
        top = std::min(std::max(top, listBottom + 20), dialog->height() - 16);
    }
    return top;
}

void CStaticCheck::PlaceCheckBox(QWidget*, int mode) {
    QAbstractButton* box = Box();
    if (!box) return;
    const QSize dpi = m_host.dpi ? m_host.dpi() : QSize(96, 96);
    const int w = int(dpi.width() / 96.0 * 12), h = int(dpi.height() / 96.0 * 12);
    // Called while a caption paints: a box left where it is asks for no
    // repaint, which would paint the caption over it again without end.
    const QRect r(CheckBoxRight(mode) - w, CheckBoxTop(mode), w, h);
    if (box->geometry() != r) box->setGeometry(r);
}

void CStaticCheck::DrawCaption(QWidget* dialog, QPainter& dc, const QString& text, int dx, int dy, int mode) {
    const int x = CheckBoxRight(mode) + dx, y = CheckBoxTop(mode) + dy;
    // The background as the dialog paints it now lies at dialog coordinates,
    // so the patch behind the caption is the same rectangle of it.
    const QImage panel = m_host.background ? m_host.background() : QImage();
    if (!panel.isNull()) dc.drawImage(QPoint(x, y), panel, QRect(x, y, m_nWidth, m_nHeight));
    QAbstractButton* box = Box();
    const bool enabled = box ? box->isEnabled() : true;
    dc.save();
    if (dialog) dc.setFont(dialog->font());
    dc.setPen(enabled ? QColor(255, 255, 255) : QColor(136, 136, 136));
    dc.drawText(QRect(x, y, m_nWidth, m_nHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    dc.restore();
    PlaceCheckBox(dialog, mode);
}

bool CStaticCheck::DrawCaptionOnWindow(QWidget* dialog, const QString& text, int dx, int dy, int mode) {
    if (!dialog) return false;
    const int x = CheckBoxRight(mode) + dx, y = CheckBoxTop(mode) + dy;
    // The dialog's paint draws the text it holds for this place (the same
    // as the caller's).
    (void)text;
    PlaceCheckBox(dialog, mode);
    dialog->repaint(QRect(x, y, m_nWidth, m_nHeight));
    return true;
}

