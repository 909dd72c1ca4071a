// Test-side skin images: strips whose frames are plain, distinct colours,
// and a background with a colour per region, so that a pixel tells which
// frame or piece was drawn.
#pragma once

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace uitest {

inline const QColor kFrameColours[5] = {QColor(200, 0, 0), QColor(0, 200, 0), QColor(0, 0, 200),
                                        QColor(120, 120, 120), QColor(0, 0, 0)};

inline QImage ColourStrip(int frameW, int frameH, int frames = 4) {
    QImage img(frameW * frames, frameH, QImage::Format_RGB32);
    QPainter p(&img);
    for (int i = 0; i < frames; ++i) p.fillRect(QRect(i * frameW, 0, frameW, frameH), kFrameColours[i]);
    return img;
}

// A private folder under the test temp folder, removed with the object;
// while it lives it is the current directory.
class TempCwd {
public:
    TempCwd() {
        const char* base = std::getenv("KE_TEST_TMP");
        std::string tmpl = std::string(base ? base : "/tmp") + "/uiXXXXXX";
        char* made = mkdtemp(tmpl.data());
        if (made) m_dir = QString::fromLocal8Bit(made);
        m_old = QDir::currentPath();
        if (!m_dir.isEmpty()) QDir::setCurrent(m_dir);
    }
    ~TempCwd() {
        QDir::setCurrent(m_old);
        if (!m_dir.isEmpty()) QDir(m_dir).removeRecursively();
    }
    QString Path(const QString& rel) const { return m_dir + "/" + rel; }
    bool MakeDir(const QString& rel) const { return QDir(m_dir).mkpath(rel); }
    bool ok() const { return !m_dir.isEmpty(); }

private:
    QString m_dir;
    QString m_old;
};

inline QColor PixelAt(const QImage& img, int x, int y) { return QColor(img.pixel(x, y)); }

}  // namespace uitest
