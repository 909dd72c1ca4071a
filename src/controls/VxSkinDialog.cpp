#include "controls/VxSkinDialog.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QWindow>

#include "controls/SkinBitmaps.h"

namespace {
CSkinDialogHost* g_host = nullptr;
QSize g_screenOverride;

QSize ScreenSize(const QWidget* w) {
    if (g_screenOverride.isValid()) return g_screenOverride;
    QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return s ? s->geometry().size() : QSize(0, 0);
}
}  // namespace

CVxSkinDialog::CVxSkinDialog(QWidget* parent, uint32_t templateId) : QDialog(parent), m_nTemplateId(templateId) {}

CVxSkinDialog::~CVxSkinDialog() = default;

void CVxSkinDialog::SetMainDialogHost(CSkinDialogHost* host) { g_host = host; }
CSkinDialogHost* CVxSkinDialog::MainDialogHost() { return g_host; }
void CVxSkinDialog::SetScreenSizeOverride(QSize size) { g_screenOverride = size; }

int CVxSkinDialog::SetBackgroundBitmap(uint32_t bitmapId) {
    // The file is tried first whatever the id.
    QImage img;
    const QString file = skin::FindReplacementFile(skin::kBackground);
    if (!file.isEmpty()) img = QImage(file);
    if (img.isNull()) img = skin::ResourceBitmap(bitmapId);
    SetBackgroundImage(img);
    return 1;
}

void CVxSkinDialog::SetBackgroundImage(const QImage& img) {
    m_bmpBackground = img.isNull() ? QImage() : img.convertToFormat(QImage::Format_RGB32);
    m_nBgWidth = m_bmpBackground.isNull() ? 0 : static_cast<unsigned>(m_bmpBackground.width());
    m_nBgHeight = m_bmpBackground.isNull() ? 0 : static_cast<unsigned>(m_bmpBackground.height());
    m_composed = QImage();
    ApplyShape();
    update();
}

void CVxSkinDialog::SetCornerEllipse(int width, int height) {
    m_nCornerWidth = width;
    m_nCornerHeight = height;
}

QImage CVxSkinDialog::ComposeBackground(QSize client) const {
    QImage out(client, QImage::Format_RGB32);
    out.fill(Qt::black);
    if (m_bmpBackground.isNull() || client.isEmpty()) return out;
    const int W = client.width(), H = client.height();
    const int w = static_cast<int>(m_nBgWidth), h = static_cast<int>(m_nBgHeight);
    QPainter p(&out);
    auto blt = [&](int dx, int dy, int cw, int ch, int sx, int sy) {
        if (cw > 0 && ch > 0) p.drawImage(QPoint(dx, dy), m_bmpBackground, QRect(sx, sy, cw, ch));
    };
    // The five pieces leave holes (between the upper left quarter and the
    // right half, and on the right between the right half and the corner
    // piece) that would stay black. Fill them first from the bitmap's middle
    // columns, which the bottom strip stretches too; the pieces then lie
    // over this exactly as before.
    if (w / 10 > 0 && h / 2 > 0) {
        // Like the pieces, it stops short of the last column and row.
        const QRect column(w / 2, 0, w / 10, h / 2);
        p.drawImage(QRect(0, 0, W - 1, h / 2), m_bmpBackground, column);
        const int lowerTop = H - h / 2 - 1;
        if (lowerTop > h / 2)
            p.drawImage(QRect(0, h / 2, W - 1, lowerTop - h / 2), m_bmpBackground, QRect(w / 2, h / 2 - 1, w / 10, 1));
        p.drawImage(QRect(0, lowerTop, W - 1, h / 2), m_bmpBackground, QRect(w / 2, h / 2, w / 10, h / 2));
    }
    // Later pieces cover earlier ones.
    blt(W - w / 2 - 1, H - h / 9 - 2, w / 2, h / 9, w / 2, 8 * h / 9);  // lower right corner
    blt(0, 0, w / 2, h / 2, 0, 0);                                      // upper left quarter
    blt(W - w / 2 - 1, 0, w / 2, 7 * h / 8, w / 2, 0);                  // right half
    blt(0, H - h / 2 - 1, w / 2, h / 2, 0, h / 2);                      // lower left quarter
    // A strip of the lower half stretched along the bottom. A client
    // narrower than the bitmap would give it a negative width (a mirrored
    // strip over the left pieces), so it is left out then.
    if (W > w && w / 10 > 0 && h / 2 > 0)
        p.drawImage(QRect(w / 2, H - h / 2 - 1, W - w, h / 2), m_bmpBackground, QRect(w / 2, h / 2, w / 10, h / 2));
    return out;
}

void CVxSkinDialog::paintEvent(QPaintEvent* e) {
    if (m_bmpBackground.isNull()) {
        QDialog::paintEvent(e);
        return;
    }
    if (m_composed.size() != size()) m_composed = ComposeBackground(size());
    QPainter p(this);
    // Only the part that needs it; the rest of the window stays on screen.
    const QRect r = e->rect();
    p.drawImage(r.topLeft(), m_composed, r);
}

void CVxSkinDialog::ApplyShape() {
    if (m_bmpBackground.isNull()) {
        clearMask();
        return;
    }
    // A rounded rectangle over the client area, corners cut by the ellipse.
    QBitmap shape(size());
    shape.fill(Qt::color0);
    QPainter p(&shape);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::color1);
    if (m_nCornerWidth > 0 && m_nCornerHeight > 0)
        p.drawRoundedRect(QRect(QPoint(0, 0), size()), m_nCornerWidth / 2.0, m_nCornerHeight / 2.0);
    else
        p.drawRect(QRect(QPoint(0, 0), size()));
    p.end();
    setMask(shape);
}

void CVxSkinDialog::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    if (!m_bmpBackground.isNull()) {
        update();
        ApplyShape();
    }
}

void CVxSkinDialog::mousePressEvent(QMouseEvent* e) {
    if (m_bDrag && e->button() == Qt::LeftButton && isWindow()) {
        // Let the window system move the window as if its caption were
        // dragged; without one that does, move it here.
        QWindow* wh = windowHandle();
        if (!wh || !wh->startSystemMove()) {
            m_bManualDrag = true;
            m_ptDragStart = e->globalPosition().toPoint();
            m_ptWindowStart = pos();
        }
    }
    QDialog::mousePressEvent(e);
}

void CVxSkinDialog::mouseMoveEvent(QMouseEvent* e) {
    if (m_bManualDrag && (e->buttons() & Qt::LeftButton))
        move(m_ptWindowStart + (e->globalPosition().toPoint() - m_ptDragStart));
    QDialog::mouseMoveEvent(e);
}

void CVxSkinDialog::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) m_bManualDrag = false;
    QDialog::mouseReleaseEvent(e);
}

void CVxSkinDialog::mouseDoubleClickEvent(QMouseEvent* e) {
    CSkinDialogHost* host = g_host;
    if (e->button() == Qt::LeftButton && host && !host->IsJobActive()) {
        const QSize screen = ScreenSize(this);
        // Small screens have no room for the other view: swallowed.
        if (screen.width() <= 1024 || screen.height() < 768) {
            e->accept();
            return;
        }
        if (host->ViewMode() == 0)
            host->SwitchViewMode(1);
        else if (host->IsLargeScreen())
            host->SwitchViewMode(0);
    }
    // Not the base handling: it would treat the second click as a press and
    // start a window move.
    e->accept();
}
