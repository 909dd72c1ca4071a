// The program's bitmaps by resource id, and the skin files that replace them.
//
// The built-ins are compiled into the program. For the button strips and
// the main dialog's background, a file of the same role in the folder "UI"
// of the current directory takes the built-in's place when it exists and can
// be read; the names are matched without regard to case, as on the system
// the skins were made for.
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>

namespace skin {

// Bitmap ids of the main dialog's skin.
constexpr uint32_t kBackground = 148;

// The built-in bitmap of an id (32-bit RGB, no alpha); null when there is none.
QImage ResourceBitmap(uint32_t id);

// The file name ("Stop.bmp") that replaces the bitmap id, or empty when the
// id is loaded from the resources only.
QString ReplacementFileName(uint32_t id);

// The path of the replacement file of id below dir ("UI" of the current
// directory by default), found without case; empty when there is none.
QString FindReplacementFile(uint32_t id, const QString& uiDir = QStringLiteral("UI"));

// The skin bitmap of an id: the replacement file when there is one that
// loads, else the built-in. Null when neither exists. The file found and
// loaded is kept, and searched for and loaded again only after the
// current directory, its "UI" folder or the file changed.
QImage LoadSkinBitmap(uint32_t id);

// How many searches of the "UI" folder for a replacement file were made.
uint64_t ReplacementSearchCount();

// COLORREF (0x00BBGGRR) to and from a Qt colour.
inline QRgb RgbFromColorRef(uint32_t c) { return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
inline uint32_t ColorRefFromRgb(QRgb c) {
    return static_cast<uint32_t>(qRed(c)) | (static_cast<uint32_t>(qGreen(c)) << 8) | (static_cast<uint32_t>(qBlue(c)) << 16);
}

}  // namespace skin
