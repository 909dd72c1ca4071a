#include "platform/textconv.h"

namespace platform {

namespace {

// Windows-1252 0x80..0x9F; 0 marks the five bytes it leaves undefined. The
// rest of the code page is Latin-1.
const char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool IsHigh(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }
// A byte of a name that was no UTF-8 (see the header).
bool IsRawByte(char32_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

// For a lead byte: the sequence length and the range its second byte must
// lie in (which rules out overlong forms, surrogates and values above
// U+10FFFF); length 0 for a byte that leads nothing.
struct Lead {
    size_t length;
    uint8_t lo, hi;
};
Lead LeadOf(uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// How many bytes from s[i] on belong to the sequence its lead begins: the
// whole sequence when it is well formed, else the broken piece (at least 1).
size_t SequencePart(std::string_view s, size_t i) {
    const Lead lead = LeadOf(uint8_t(s[i]));
    if (lead.length == 0) return 1;
    if (i + 1 >= s.size()) return 1;
    const uint8_t second = uint8_t(s[i + 1]);
    if (second < lead.lo || second > lead.hi) return 1;
    size_t k = 2;
    while (k < lead.length && i + k < s.size() && IsContinuation(uint8_t(s[i + k]))) ++k;
    return k;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

size_t Utf8SequenceLength(std::string_view s, size_t i) {
    if (i >= s.size()) return 0;
    const size_t want = LeadOf(uint8_t(s[i])).length;
    return want != 0 && SequencePart(s, i) == want ? want : 0;
}

std::string WideToUtf8(const char16_t* text) {
    if (!text) return {};
    return WideToUtf8(std::u16string_view(text));
}

std::string WideToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (IsRawByte(c)) {
            out += char(c - 0xDC00);
            continue;
        } else if (IsHigh(c) || IsLow(c)) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string Utf8ToWide(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t b = uint8_t(text[i]);
        if (b < 0x80) {
            out += char16_t(b);
            ++i;
            continue;
        }
        const size_t len = Utf8SequenceLength(text, i);
        if (len == 0) {
            // Byte by byte, so that each comes back as it was.
            out += char16_t(0xDC00 + b);
            ++i;
            continue;
        }
        char32_t c = b & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) c = (c << 6) | (uint8_t(text[i + k]) & 0x3F);
        i += len;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

char16_t Cp1252ToUnicode(uint8_t byte) {
    if (byte >= 0x80 && byte < 0xA0) return kCp1252High[byte - 0x80];
    return char16_t(byte);
}

std::string ToWindows1252(std::u16string_view text, size_t maxBytes) {
    std::string out;
    for (size_t i = 0; i < text.size() && out.size() < maxBytes; ++i) {
        const char16_t c = text[i];
        if (IsHigh(c)) {
            // Nothing beyond the BMP has a byte; the pair (or the high
            // surrogate with whatever follows) is one '?', as the stored
            // digests were made.
            if (i + 1 < text.size()) ++i;
            out += '?';
            continue;
        }
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += char(c);
            continue;
        }
        char byte = '?';
        for (int k = 0; k < 32; ++k) {
            if (kCp1252High[k] != 0 && kCp1252High[k] == c) {
                byte = char(0x80 + k);
                break;
            }
        }
        out += byte;
    }
    return out;
}

std::u16string FromWindows1252(const char* bytes, size_t n) {
    std::u16string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = uint8_t(bytes[i]);
        const char16_t c = Cp1252ToUnicode(b);
        out += c != 0 || b == 0 ? c : char16_t(b);
    }
    return out;
}

}  // namespace platform
