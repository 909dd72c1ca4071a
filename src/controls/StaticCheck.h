// CStaticCheck: the "Sel All" check box of the main dialog (control 1032)
// placed on the dialog's bottom panel, and the captions drawn beside it over
// the panel picture. The picture behind a caption is taken from the
// dialog's current background, so a replaced skin shows no patch of the
// built-in one.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

class QAbstractButton;
class QPainter;
class QWidget;

class CStaticCheck {
public:
    virtual ~CStaticCheck() = default;

    // How the check box finds its dialog's pieces: a control by id (1032 the
    // box, 32786 OPEN, 1034 the file list), the current background as
    // painted, the screen size and the dots per inch.
    struct Host {
        std::function<QWidget*(int id)> control;
        std::function<QImage()> background;
        std::function<QSize()> screen;
        std::function<QSize()> dpi;  // LOGPIXELSX, LOGPIXELSY
    };

    void Init(QWidget* dialog, Host host, int width, int height);
    int CheckBoxRight(int mode);
    int CheckBoxTop(int mode);
    void PlaceCheckBox(QWidget* dialog, int mode);
    // The caption at (CheckBoxRight + dx, CheckBoxTop + dy), over the panel.
    void DrawCaption(QWidget* dialog, QPainter& dc, const QString& text, int dx, int dy, int mode);
    // The same outside a paint: a widget is drawn only by its own paint, so
    // the box is placed and the caption's area of the dialog painted at once
    // (the dialog's paint draws its captions through DrawCaption).
    bool DrawCaptionOnWindow(QWidget* dialog, const QString& text, int dx, int dy, int mode);
    // The box itself (control 1032 of the dialog).
    void EnableCheckBox(QWidget* dialog, bool on);
    bool IsChecked(QWidget* dialog) const;
    void SetChecked(QWidget* dialog, bool on);

    static constexpr int kBoxId = 1032;
    int m_nOriginX = 0, m_nOriginY = 0;
    int m_nWidth = 0, m_nHeight = 0;

private:
    QAbstractButton* Box() const;
    int NarrowShift() const;
    int LowShift() const;
    Host m_host;
};
