// The face that draws the user interface's texts in the chosen language.
// Liberation Sans (Arial's metrics) has no Japanese, Chinese or Korean
// glyphs; for those languages a CJK face from the set-up's font package is
// named after it, so Latin text keeps its metrics and the rest is drawn by
// the CJK face instead of boxes.
#pragma once

#include <QStringList>

#include <cstdint>

// Japanese, Chinese (any region) and Korean language ids.
bool IsCjkLanguage(uint16_t langId);
// The families in the order they are tried.
QStringList UiFontFamilies(uint16_t langId);
// Sets the application font for the language: for CJK languages the
// families are tried after the program's own face (widgets made later
// inherit it); other languages keep the font the program started with.
void ApplyLanguageFont(uint16_t langId);
