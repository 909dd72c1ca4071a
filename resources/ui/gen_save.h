// Shared by the picture generators: writes one bitmap as "<dir>/<id>.png".
#pragma once

#include <QImage>
#include <QString>
#include <cstdio>

inline bool SaveBitmap(const QString& dir, int id, const QImage& img) {
    QString path = QString("%1/%2.png").arg(dir).arg(id);
    if (!img.convertToFormat(QImage::Format_RGB888).save(path, "PNG", 9)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}
