// Text conversions the engine and the application share: UTF-16 (the
// engine's wide text, paths and names) to and from the UTF-8 that Linux
// calls and text files take, and the camera tools' 8-bit code page,
// Windows-1252.
//
// A Linux name is bytes, and not every name on a card is UTF-8. So that a
// path read from the system goes back to it byte for byte, each byte that
// is no part of well-formed UTF-8 becomes the lone low surrogate
// U+DC80..U+DCFF of its value on the way in, and such a surrogate becomes
// that byte again on the way out. The wide records keep their layout;
// well-formed text converts as before; a name that cannot be shown
// exactly is still the file it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// UTF-16 as UTF-8; an unpaired U+DC80..U+DCFF becomes the byte it stands
// for, any other unpaired surrogate U+FFFD.
std::string WideToUtf8(const char16_t* text);
std::string WideToUtf8(std::u16string_view text);
// UTF-8 as UTF-16. Each byte of what is not UTF-8 (a stray byte, an
// overlong form, a surrogate, a sequence cut short) becomes U+DC00 + the
// byte, and the text after it is kept.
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
