// Text conversions the engine and the application share: UTF-16 (the
// engine's wide text, paths and names) to and from the UTF-8 that Linux
// calls and text files take, and the camera tools' 8-bit code page,
// Windows-1252.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string WideToUtf8(const char16_t* text);
std::string WideToUtf8(std::u16string_view text);
// UTF-8 as UTF-16. What is not UTF-8 (a stray byte, an overlong form, a
// surrogate, a sequence cut short) becomes one U+FFFD per maximal broken
// piece, and the text after it is kept.
std::u16string Utf8ToWide(std::string_view text);

// One code point appended as UTF-8 (up to U+10FFFF).
void AppendUtf8(std::string& out, char32_t cp);
// The length of the well-formed UTF-8 sequence of two to four bytes that
// starts at s[i], 0 when none starts there (ASCII included).
size_t Utf8SequenceLength(std::string_view s, size_t i);

// The character of a Windows-1252 byte; 0 for the five bytes the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D).
char16_t Cp1252ToUnicode(uint8_t byte);
// Text as Windows-1252 (the device-password digest takes these bytes): at
// most maxBytes bytes; each character without a byte becomes '?'. A high
// surrogate and the unit after it count as one character.
std::string ToWindows1252(std::u16string_view text, size_t maxBytes);
// And back; the five undefined bytes keep their value.
std::u16string FromWindows1252(const char* bytes, size_t n);

}  // namespace platform
