// Foo::CMemDC: double-buffers a paint. Drawing goes to an off-screen image
// of the painted rectangle, in the target's coordinates, and is copied to
// the target in one piece when the object goes away. On a printer it draws
// straight into the target instead.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>

#include <memory>

namespace Foo {

class CMemDC {
public:
    // rect: the part to paint, in the target's coordinates (the target's
    // clip box, or its whole device, when null). copyBackground: start from
    // what the target holds there; otherwise from its background colour.
    // Only a target that paints on an image can be read back; over a
    // widget the buffer starts see-through instead, which shows the same.
    explicit CMemDC(QPainter* target, const QRect* rect = nullptr, bool copyBackground = false);
    ~CMemDC();
    CMemDC(const CMemDC&) = delete;
    CMemDC& operator=(const CMemDC&) = delete;

    QPainter* operator->() { return m_pDC; }
    QPainter& Painter() { return *m_pDC; }
    bool IsMemory() const { return m_bMemDC; }
    QRect Rect() const { return m_rect; }

private:
    QImage m_bitmap;
    std::unique_ptr<QPainter> m_own;
    QPainter* m_pTarget = nullptr;
    QPainter* m_pDC = nullptr;
    QRect m_rect;
    bool m_bMemDC = false;
};

}  // namespace Foo
