// The GPS read-out above the video: longitude, latitude and speed as
// painted labels (CPaintedText), the fix / no-fix pictures and the compass
// picture of the driving direction. The main dialog owns one CGpsReadout
// and paints its labels in its own paint handler.
//
// Positions are shown as the magnitude with its hemisphere letter
// ("46.6333 W"), never a minus sign before a W; a fix on the equator or the
// prime meridian is a position like any other.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

#include <functional>

#include "sdk/KERecords.h"

class QPainter;
class QWidget;

// A label the owner paints itself (no window of its own).
class CPaintedText {
public:
    void SetOwner(QWidget* owner) { m_pOwner = owner; }
    void SetColor(QColor c) { m_colour = c; }
    void SetRect(int x, int y, int width, int height);
    void Show(bool visible);
    void SetText(const QString& text);
    int Left() const { return m_rect.left(); }
    int Top() const { return m_rect.top(); }
    const QString& Text() const { return m_text; }
    QColor Color() const { return m_colour; }
    bool Visible() const { return m_bVisible; }
    QRect Rect() const { return m_rect; }
    // The owner's paint handler: the text on black at (left, top).
    void Paint(QPainter& p, const QFont& font) const;

private:
    QColor m_colour;
    QString m_text;
    QRect m_rect;
    bool m_bVisible = false;
    QWidget* m_pOwner = nullptr;
};

class CGpsReadout {
public:
    static constexpr int kCompassEmpty = 247;
    static const QColor kGrey;    // 0x404040
    static const QColor kOrange;  // 0x0080FF as COLORREF: RGB(255,128,0)

    // The empty sample: frame -1, no fix, all numbers -1.0.
    static _GpsValEntry NoSample();
    // Label texts with their trailing blanks; "-" without a fix.
    static QString LongitudeText(const _GpsValEntry& s);
    static QString LatitudeText(const _GpsValEntry& s);
    // Speed text for km/h or mph; empty when the label keeps its old text.
    static QString SpeedText(const _GpsValEntry& s, bool mph);
    // Compass bitmap 247..255 for a sample.
    static int CompassBitmap(const _GpsValEntry& s);
    static bool CompassVisible(bool showGpsInfo, const _GpsValEntry& s) { return showGpsInfo && s.speed >= 10.0; }

    // owner: the window whose area the labels invalidate. g: the profile's
    // read-out left + offset - 20.
    void Create(QWidget* owner, int g);
    void ShowGpsReadout(const _GpsValEntry& s);
    void SetSignalPicture(bool hasFix);
    void SetShown(bool shown) { m_bShown = shown; }

    CPaintedText m_lng, m_lat, m_speed;
    bool m_bMph = false;
    bool m_bShown = false;
    int m_nSignalState = 0;  // 1 while the fix picture is shown
    // Shows the fix (true) or no-fix picture; unset: no pictures.
    std::function<void(bool fix)> onSignalPicture;
};
