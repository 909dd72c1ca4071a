// One plain map tile as PNG bytes, for the tile servers of the companion
// tests and benchmarks.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <string>

namespace companiontest {

inline std::string TilePng(QColor colour = QColor(0xEE, 0xEE, 0xEE)) {
    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(colour);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    tile.save(&buf, "PNG");
    return bytes.toStdString();
}

}  // namespace companiontest
