// CTransStatic: a label or picture on the skinned background that lets the
// background show through; in a picture, pure red is transparent. The
// parent's pixels under it are copied at its first paint and shown from
// then on, whatever the parent draws there later.
#pragma once

#include <QImage>
#include <QLabel>

#include <cstdint>

class CTransStatic : public QLabel {
    Q_OBJECT
public:
    explicit CTransStatic(QWidget* parent = nullptr);
    void SetTextColour(uint32_t colorRef);
    uint32_t TextColour() const { return m_crText; }
    // A picture whose red (255,0,0) pixels are not drawn.
    void SetBitmap(const QImage& img);
    bool HasBitmap() const { return !m_bmp.isNull(); }
    bool HasBackgroundCopy() const { return !m_background.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void TakeBackgroundCopy();
    QImage m_background;  // the parent under the control, taken once
    QImage m_bmp;
    uint32_t m_crText = 0;
};
