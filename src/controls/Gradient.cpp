#include "controls/Gradient.h"

#include <algorithm>

#include "controls/SkinBitmaps.h"

namespace {

int Channel(uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

// last + (first - last) x m / s per channel, integer arithmetic.
QColor Mix(uint32_t first, uint32_t last, int m, int s) {
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        const int f = Channel(first, 8 * i), l = Channel(last, 8 * i);
        rgb[i] = std::clamp(l + (f - l) * m / s, 0, 255);
    }
    return QColor(rgb[0], rgb[1], rgb[2]);
}

}  // namespace

void FillGradient(QPainter* dc, const QRect& rect, uint32_t first, uint32_t last, bool horizontal) {
    if (!dc) return;
    const int s = horizontal ? rect.width() : rect.height();
    const int t = std::max(1, s / 255);
    if (s <= 0 || (horizontal && s < t)) return;
    // Strips from the far end towards the near one. Unlike a plain strip
    // walk, the edge is met exactly: the leftmost columns that are fewer
    // than a strip get the first colour, and the topmost strip is cut at
    // the rectangle's top rather than painting above it.
    for (int k = 1;; ++k) {
        const int m = k * t;
        const int off = s - m;  // strip start, from the near edge
        const QColor c = Mix(first, last, std::min(m, s), s);
        if (horizontal) {
            dc->fillRect(QRect(rect.left() + off, rect.top(), t, rect.height()), c);
            if (off < t) {
                if (off > 0) dc->fillRect(QRect(rect.left(), rect.top(), off, rect.height()), Mix(first, last, s, s));
                break;
            }
        } else {
            const int top = std::max(off, 0);
            dc->fillRect(QRect(rect.left(), rect.top() + top, rect.width(), off + t - top), c);
            if (off <= 0) break;
        }
    }
}

QRect DrawGridFixedCell(QPainter* dc, const QRect& cell, const GridHeaderColours& c) {
    if (!dc || cell.isEmpty()) return cell;
    FillGradient(dc, cell, c.top, c.bottom, false);
    const QColor light = QColor(skin::RgbFromColorRef(c.light)), dark = QColor(skin::RgbFromColorRef(c.dark));
    dc->fillRect(QRect(cell.left(), cell.top(), cell.width(), 1), light);
    dc->fillRect(QRect(cell.left(), cell.top(), 1, cell.height()), light);
    dc->fillRect(QRect(cell.right(), cell.top(), 1, cell.height()), dark);
    dc->fillRect(QRect(cell.left(), cell.bottom(), cell.width(), 1), dark);
    return cell.adjusted(1, 1, -1, -1);
}
