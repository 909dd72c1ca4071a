#include "controls/DialogFontChanger.h"

#include <QApplication>
#include <QFontMetrics>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace {
int Round(double v) { return static_cast<int>(std::trunc(v + 0.5)); }
}  // namespace

DialogTemplate DialogFontTemplate(uint32_t id) {
    DialogTemplate d;
    d.id = id;
    d.setFont = true;
    d.pointSize = 8;
    d.face = QStringLiteral("MS Shell Dlg");
    return d;
}

void CDialogFontChanger::GetTemplateFont(const DialogTemplate& t, QString& face, int& pointSize, int& weight, bool& italic) {
    if (t.setFont) {
        face = t.face;
        // Stored as 16 bits: a value above 0x7FFF is a negative size.
        pointSize = t.pointSize > 0x7FFF ? 0x10000 - t.pointSize : t.pointSize;
        weight = t.weight;
        italic = t.italic;
    } else {
        face = QStringLiteral("Microsoft Sans Serif");
        pointSize = 8;
        weight = 400;
        italic = false;
    }
}

QString CDialogFontChanger::SubstituteFace(const QString& face) {
    // The Windows dialog faces are not here; Liberation Sans has Arial's
    // metrics and keeps the layouts in place.
    static const char* const windowsFaces[] = {"MS Shell Dlg", "MS Shell Dlg 2", "Microsoft Sans Serif", "MS Sans Serif",
                                               "Tahoma", "Arial", "Segoe UI", "System"};
    for (const char* f : windowsFaces)
        if (face.compare(QLatin1String(f), Qt::CaseInsensitive) == 0) return QStringLiteral("Liberation Sans");
    return face.isEmpty() ? QStringLiteral("Liberation Sans") : face;
}

int CDialogFontChanger::DialogFontPixels(int pointSize, double dpi) { return Round(pointSize * dpi / 72.0); }
int CDialogFontChanger::ControlFontPixels(int pointSize, double dpi) {
    return static_cast<int>(std::trunc(pointSize * dpi / 72.0 + 1.5));
}

void CDialogFontChanger::BaseUnits(const QFont& f, int& bx, int& by) {
    QFontMetrics fm(f);
    const int w = fm.horizontalAdvance(QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    bx = (w / 26 + 1) / 2;
    by = fm.height();
}

void CDialogFontChanger::Apply(QWidget* dialog, const DialogTemplate* tmpl, double dpi) {
    if (m_bApplied) Restore();
    if (!dialog || !tmpl) return;
    m_pDialog = dialog;
    m_nTemplateId = tmpl->id;

    QString face;
    int points = 8, weight = 400;
    bool italic = false;
    GetTemplateFont(*tmpl, face, points, weight, italic);
    // The faces the language's texts fall back on (CJK) stay behind the
    // template's face.
    QStringList families = QApplication::font().families();
    if (!families.isEmpty()) families.removeFirst();
    families.prepend(SubstituteFace(face));
    auto makeFont = [&](int pixels) {
        QFont f;
        f.setFamilies(families);
        f.setPixelSize(std::max(1, pixels));
        f.setWeight(QFont::Weight(std::clamp(weight, 1, 1000)));
        f.setItalic(italic);
        return f;
    };
    m_font = makeFont(DialogFontPixels(points, dpi));
    m_oldFont = dialog->font();
    dialog->setFont(m_font);
    m_bApplied = true;

    if (SubstituteFace(face) != face || face.isEmpty()) {
        // A stand-in face: its metrics differ a little from the Windows
        // dialog font's, so use that font's base units (6 x 13 at 11 px),
        // and the layouts keep the pixel sizes they were made with.
        const int px = m_font.pixelSize();
        m_nBaseX = std::max(1, Round(px * 6.0 / 11.0));
        m_nBaseY = std::max(1, Round(px * 13.0 / 11.0));
    } else {
        BaseUnits(m_font, m_nBaseX, m_nBaseY);
    }
    const double bx = m_nBaseX, by = m_nBaseY;
    if (tmpl->cx > 0 && tmpl->cy > 0) {
        const QPoint topLeft = dialog->pos();
        dialog->resize(Round(tmpl->cx * bx / 4), Round(tmpl->cy * by / 8));
        dialog->move(topLeft);
    }

    // Items in template order, each matched among the children from the
    // previous match on. An item without a control is passed over (the rest
    // are still laid out).
    const QFont childFont = makeFont(ControlFontPixels(points, dpi));
    const QList<QWidget*> children = dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    qsizetype from = 0;
    for (const auto& item : tmpl->items) {
        qsizetype found = -1;
        for (qsizetype n = 0; n < children.size() && found < 0; ++n) {
            const qsizetype i = (from + n) % children.size();
            QVariant id = children[i]->property("ctrlId");
            if (id.isValid() && id.toInt() == item.id) found = i;
        }
        if (found < 0) continue;
        QWidget* child = children[found];
        child->setGeometry(Round(bx * item.x / 4), Round(by * item.y / 8), Round(item.cx * bx / 4), Round(item.cy * by / 8));
        // The control keeps this font after Restore: it owns a copy.
        child->setFont(childFont);
        from = found + 1;
    }
}

void CDialogFontChanger::Restore() {
    if (!m_bApplied) return;
    if (m_pDialog) {
        // The children hold fonts of their own and are not touched.
        const QList<QWidget*> children = m_pDialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        std::vector<QFont> kept;
        kept.reserve(children.size());
        for (QWidget* c : children) kept.push_back(c->font());
        m_pDialog->setFont(m_oldFont);
        for (qsizetype i = 0; i < children.size(); ++i) children[i]->setFont(kept[i]);
    }
    m_pDialog = nullptr;
    m_nTemplateId = 0;
    m_bApplied = false;
}
