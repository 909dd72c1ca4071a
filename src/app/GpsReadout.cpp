#include "app/GpsReadout.h"

#include <QPainter>
#include <QWidget>

#include <cmath>

const QColor CGpsReadout::kGrey(0x40, 0x40, 0x40);
const QColor CGpsReadout::kOrange(0xFF, 0x80, 0x00);

void CPaintedText::SetRect(int x, int y, int width, int height) { m_rect = QRect(x, y, width, height); }

void CPaintedText::Show(bool visible) {
    m_bVisible = visible;
    if (m_pOwner) m_pOwner->update(m_rect);
}

void CPaintedText::SetText(const QString& text) {
    m_text = text;
    if (m_pOwner) m_pOwner->update(m_rect);
}

void CPaintedText::Paint(QPainter& p, const QFont& font) const {
    if (!m_bVisible) return;
    p.fillRect(m_rect, Qt::black);
    p.setFont(font);
    p.setPen(m_colour);
    p.drawText(m_rect, Qt::AlignLeft | Qt::AlignTop, m_text);
}

_GpsValEntry CGpsReadout::NoSample() {
    _GpsValEntry e{};
    e.frame = -1;
    e.valid = 0;
    e.latitude = e.longitude = e.speed = e.course = -1.0;
    return e;
}

namespace {
// C locale, whatever the user's: the labels read like the EXIF and KML.
QString Coordinate(double v, char positive, char negative, int blanks) {
    return QString::number(std::fabs(v), 'f', 4) + QLatin1Char(' ') + QLatin1Char(v < 0 ? negative : positive) +
           QString(blanks, QLatin1Char(' '));
}
}  // namespace

// A coordinate of exactly 0.0 in a fix is a field the receiver left empty,
// not a place: it shows as none, the other values as they are.
QString CGpsReadout::LongitudeText(const _GpsValEntry& s) {
    if (!s.valid || !std::isfinite(s.longitude) || s.longitude == 0.0) return QStringLiteral("-");
    return Coordinate(s.longitude, 'E', 'W', 6);
}

QString CGpsReadout::LatitudeText(const _GpsValEntry& s) {
    if (!s.valid || !std::isfinite(s.latitude) || s.latitude == 0.0) return QStringLiteral("-");
    return Coordinate(s.latitude, 'N', 'S', 8);
}

QString CGpsReadout::SpeedText(const _GpsValEntry& s, bool mph) {
    if (!s.valid) return QStringLiteral("-");
    const double v = mph ? s.speed * 0.6214 : s.speed;
    if (!(v < 1000.0)) return QString();
    QString t = QString::number(v, 'f', 1);
    if (t.size() < 3) t = QString(3 - t.size(), QLatin1Char(' ')) + t;
    return t + QStringLiteral("      ");
}

int CGpsReadout::CompassBitmap(const _GpsValEntry& s) {
    if (!s.valid) return kCompassEmpty;
    // A negative course points nowhere.
    if (!(s.course >= 0)) return kCompassEmpty;
    const double k = s.course > 360.0 ? 16.0 : s.course / 22.5;
    if (k >= 15.0 || k < 1.0) return 248;
    return 249 + static_cast<int>((k - 1.0) / 2.0);
}

void CGpsReadout::Create(QWidget* owner, int g) {
    for (CPaintedText* t : {&m_lng, &m_lat, &m_speed}) {
        t->SetOwner(owner);
        t->SetColor(kGrey);
    }
    m_lng.SetRect(g + 30, 20, 70, 16);
    m_lat.SetRect(g + 110, 20, 70, 16);
    m_speed.SetRect(g + 250, 20, 50, 16);
    m_bMph = false;
    m_bShown = false;
    m_nSignalState = 0;
    ShowGpsReadout(NoSample());
}

void CGpsReadout::ShowGpsReadout(const _GpsValEntry& s) {
    const QString lng = LongitudeText(s), lat = LatitudeText(s);
    if (s.valid) SetSignalPicture(true);
    for (auto [label, text] : {std::pair{&m_lng, lng}, std::pair{&m_lat, lat}}) {
        if (text == QLatin1String("-")) label->SetColor(kGrey);
        label->SetText(text);
    }
    if (!s.valid) {
        m_speed.SetColor(kGrey);
        m_speed.SetText(QStringLiteral("-"));
        SetSignalPicture(false);
        return;
    }
    SetSignalPicture(true);
    const QString sp = SpeedText(s, m_bMph);
    if (!sp.isEmpty()) m_speed.SetText(sp);
}

void CGpsReadout::SetSignalPicture(bool hasFix) {
    if (!m_bShown || !onSignalPicture) return;
    if (hasFix && m_nSignalState == 0) {
        onSignalPicture(true);
        for (CPaintedText* t : {&m_lng, &m_lat, &m_speed}) t->SetColor(kOrange);
        m_nSignalState = 1;
    } else if (!hasFix && m_nSignalState == 1) {
        onSignalPicture(false);
        for (CPaintedText* t : {&m_lng, &m_lat, &m_speed}) t->SetColor(kGrey);
        m_nSignalState = 0;
    }
}
