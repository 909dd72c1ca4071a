#include "app/Splash.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "controls/SkinBitmaps.h"

namespace {

class SplashWindow final : public QWidget {
public:
    explicit SplashWindow(const QImage& img)
        : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool), m_img(img) {
        setWindowTitle(QStringLiteral("Banner"));
        setCursor(Qt::WaitCursor);
        setAttribute(Qt::WA_DeleteOnClose, false);
        setFixedSize(img.size());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(QPoint(0, 0), m_img);
    }

private:
    QImage m_img;
};

}  // namespace

bool CSplash::SetBitmap(const QImage& bitmap) {
    m_bitmap = QImage();
    if (bitmap.isNull() || bitmap.width() <= 0 || bitmap.height() <= 0) return false;
    m_bitmap = bitmap.convertToFormat(QImage::Format_RGB32);
    return true;
}

bool CSplash::SetBitmapFile(const QString& file) { return SetBitmap(QImage(file)); }

void CSplash::Show() {
    Hide();
    if (m_bitmap.isNull()) return;
    auto* w = new SplashWindow(m_bitmap);
    if (m_crKey != 0) {
        // The key colour's pixels are cut out of the window.
        const QImage mask = m_bitmap.createMaskFromColor(skin::RgbFromColorRef(m_crKey), Qt::MaskInColor);
        w->setMask(QBitmap::fromImage(mask));
    }
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect area = s->availableGeometry();
        w->move(area.left() + ((area.width() - m_bitmap.width()) >> 1), area.top() + ((area.height() - m_bitmap.height()) >> 1));
    }
    w->show();
    w->update();
    m_hWnd = w;
}

bool CSplash::Hide() {
    if (!m_hWnd) return false;
    delete m_hWnd.data();
    m_hWnd = nullptr;
    return true;
}
