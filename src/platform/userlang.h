// The user's default UI language id, taken from the desktop locale.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {
// The language id for one locale name such as "de_DE.UTF-8", "zh_TW" or
// "ja": ar 1, es 10, zh_TW/zh_HK 1028, cs 1029, de 1031, en 1033, fr 1036,
// ja 1041, ko 1042, pt 1046, ru 1049, tr 1055, other zh 2052. A locale
// whose language has no string table gives 1033, so that the window never
// comes up with every label empty.
uint16_t LangIdFromLocale(std::string_view locale);

// The id for the first set one of LANGUAGE (a colon list: its first entry),
// LC_ALL, LC_MESSAGES and LANG; 1033 when none is set.
uint16_t UserDefaultLangId();
}  // namespace platform
