// CDialogFontChanger: lays a dialog out again from its template at a fixed
// resolution, so that it has the same pixel layout whatever the desktop's
// font settings. Templates are carried as data (there are no resource
// templates here): the dialog's size and font, and each control's id and
// rectangle in dialog units. A child widget is matched to its item by the
// integer property "ctrlId".
#pragma once

#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

struct DialogTemplateItem {
    int id = 0;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
};

struct DialogTemplate {
    uint32_t id = 0;
    bool setFont = false;  // DS_SETFONT: the font fields below are valid
    uint16_t pointSize = 8;
    int weight = 400;
    bool italic = false;
    QString face;
    int cx = 0, cy = 0;  // dialog units
    std::vector<DialogTemplateItem> items;
};

// A template that gives only the dialog font, "MS Shell Dlg" 8 points, for
// a dialog that places its controls in pixels itself.
DialogTemplate DialogFontTemplate(uint32_t id);

class CDialogFontChanger {
public:
    CDialogFontChanger() = default;
    ~CDialogFontChanger() { Restore(); }
    CDialogFontChanger(const CDialogFontChanger&) = delete;
    CDialogFontChanger& operator=(const CDialogFontChanger&) = delete;

    // A null template leaves the dialog as it is.
    void Apply(QWidget* dialog, const DialogTemplate* tmpl, double dpi);
    void Restore();

    // The template's font, or "Microsoft Sans Serif" 8 points, weight 400.
    static void GetTemplateFont(const DialogTemplate& t, QString& face, int& pointSize, int& weight, bool& italic);
    static int CountItems(const DialogTemplate& t) { return static_cast<int>(t.items.size()); }
    // The template's first item; null when it has none.
    static const DialogTemplateItem* FirstItem(const DialogTemplate& t) { return t.items.empty() ? nullptr : &t.items.front(); }
    // The font family that stands in for a Windows dialog face here.
    static QString SubstituteFace(const QString& face);
    // Pixel heights of the dialog's font and of its controls' font.
    static int DialogFontPixels(int pointSize, double dpi);
    static int ControlFontPixels(int pointSize, double dpi);
    // Dialog base units of a font (average letter width, height), measured.
    // Stand-in faces use the Windows dialog font's units instead.
    static void BaseUnits(const QFont& f, int& bx, int& by);

    bool IsApplied() const { return m_bApplied; }
    int BaseX() const { return m_nBaseX; }
    int BaseY() const { return m_nBaseY; }

private:
    uint32_t m_nTemplateId = 0;
    QPointer<QWidget> m_pDialog;
    QFont m_font;
    QFont m_oldFont;
    bool m_bApplied = false;
    int m_nBaseX = 0, m_nBaseY = 0;
};
