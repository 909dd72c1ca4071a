// Wide (UTF-16) paths and drive ids as the engine passes them, to and from the
// UTF-8 that Linux file calls take. Unpaired surrogates become U+FFFD.
#pragma once

#include <string>

namespace platform {
std::string WideToUtf8(const char16_t* text);
std::string WideToUtf8(const std::u16string& text);
std::u16string Utf8ToWide(const std::string& text);
}  // namespace platform
