#include "app/LanguageFont.h"

#include <QApplication>
#include <QFont>

namespace {
// Installed by scripts/setup (fonts-wqy-microhei): covers kana, Han and Hangul.
const char* const kCjkFamily = "WenQuanYi Micro Hei";
const char* const kLatinFamily = "Liberation Sans";
constexpr uint16_t kLangChinese = 0x04, kLangJapanese = 0x11, kLangKorean = 0x12;
}  // namespace

bool IsCjkLanguage(uint16_t langId) {
    const uint16_t primary = langId & 0x3FF;
    return primary == kLangChinese || primary == kLangJapanese || primary == kLangKorean;
}

QStringList UiFontFamilies(uint16_t langId) {
    QStringList f{QString::fromLatin1(kLatinFamily)};
    if (IsCjkLanguage(langId)) f << QString::fromLatin1(kCjkFamily);
    return f;
}

void ApplyLanguageFont(uint16_t langId) {
    if (!qApp) return;
    // Other languages keep the font the program started with.
    static const QFont original = QApplication::font();
    QFont f = original;
    if (IsCjkLanguage(langId)) f.setFamilies(QStringList{original.family()} << UiFontFamilies(langId));
    QApplication::setFont(f);
}
