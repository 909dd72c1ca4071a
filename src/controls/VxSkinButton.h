// CVxSkinButton: a button painted from a horizontal strip of equal frames
// (0 normal, 1 hover, 2 pressed or checked, 3 disabled, optional 4 mask),
// acting as a push button, a check box or a radio button.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QImage>

#include <cstdint>

class CVxSkinButton : public QAbstractButton {
    Q_OBJECT
public:
    enum Kind { kPush = 0, kCheckBox = 2, kRadio = 4 };
    enum Frame { kFrameNormal = 0, kFrameHover = 1, kFramePressed = 2, kFrameDisabled = 3, kFrameMask = 4 };

    // The kind is fixed at creation, as the button's style fixed it.
    explicit CVxSkinButton(QWidget* parent = nullptr, Kind kind = kPush);
    ~CVxSkinButton() override;

    Kind GetKind() const { return m_nKind; }

    // Replaces the strip (the "UI" file first for the replaceable ids), keeps
    // the options and resizes the button to one frame. False when neither
    // file nor resource loads: the button then draws nothing of its strip.
    bool ApplySkin(uint32_t bitmapId, short stretchMode = 0, short edge = 0, short focusInset = 0, bool mask = false);
    // The same from an image already at hand.
    void ApplySkinImage(const QImage& strip, short stretchMode = 0, short edge = 0, short focusInset = 0, bool mask = false);
    // One frame's size, by the same rule as ApplySkin.
    void GetFrameSize(int& width, int& height) const;

    // Check state of the check-box and radio kinds (push buttons stay clear).
    void SetCheck(bool checked);
    bool GetCheck() const { return isChecked(); }

    void SetTextColour(const QColor& c);
    void SetTooltipText(const QString& text);

    // The frame the button shows now (what DrawItem would pick).
    int CurrentFrame() const;
    bool IsHover() const { return m_bHover; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

private:
    void BlitFrameMasked(QPainter& p, int frame) const;

    Kind m_nKind;
    bool m_bMask = false;
    bool m_bHover = false;
    bool m_bPressing = false;
    QImage m_strip;
    int m_nFrameWidth = 0;
    int m_nFrameHeight = 0;
    short m_nFocusInset = 0;
    QColor m_clrText;
    int m_nEdge = 0;
    short m_nStretchMode = 1;
};
