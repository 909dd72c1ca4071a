// UTF-16 / UTF-8 and Windows-1252 conversions, checked against tables of
// cases and, over whole ranges, against the C library's iconv.
#include <gtest/gtest.h>

#include <iconv.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "platform/textconv.h"

namespace {

// One conversion through iconv; nothing when iconv refuses the input.
std::optional<std::string> Iconv(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) return std::nullopt;
    std::string out(in.size() * 4 + 8, '\0');
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = out.data();
    size_t ol = out.size();
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == size_t(-1) || il != 0) return std::nullopt;
    out.resize(out.size() - ol);
    return out;
}

std::string Utf16Le(std::u16string_view s) {
    std::string b;
    for (char16_t c : s) {
        b += char(c & 0xFF);
        b += char(c >> 8);
    }
    return b;
}

std::u16string FromUtf16Le(const std::string& b) {
    std::u16string s;
    for (size_t i = 0; i + 1 < b.size(); i += 2) s += char16_t(uint8_t(b[i]) | (uint8_t(b[i + 1]) << 8));
    return s;
}

struct WideCase {
    const char* what;
    std::u16string wide;
    std::string utf8;
};

TEST(TextConv, WideToUtf8) {
    const WideCase cases[] = {
        {"empty", u"", ""},
        {"ascii", u"DCIM/REC0001.MOV", "DCIM/REC0001.MOV"},
        {"two bytes", u"Caf\u00e9", "Caf\xC3\xA9"},
        {"three bytes", u"\u20ac\u4e2d", "\xE2\x82\xAC\xE4\xB8\xAD"},
        {"surrogate pair", u"a\U0001F600b", "a\xF0\x9F\x98\x80" "b"},
        {"lone high", std::u16string{u'a', char16_t(0xD83D), u'b'}, "a\xEF\xBF\xBD" "b"},
        {"lone low", std::u16string{char16_t(0xDE00), u'b'}, "\xEF\xBF\xBD" "b"},
        {"high at the end", std::u16string{u'a', char16_t(0xD800)}, "a\xEF\xBF\xBD"},
        {"nul kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::WideToUtf8(c.wide), c.utf8);
    }
    EXPECT_EQ(platform::WideToUtf8(static_cast<const char16_t*>(nullptr)), "");
    EXPECT_EQ(platform::WideToUtf8(u"\u00fc"), "\xC3\xBC");
}

struct Utf8Case {
    const char* what;
    std::string utf8;
    std::u16string wide;
};

// Bytes that are no UTF-8 come in as U+DC00 + the byte, one by one.
std::u16string Raw(std::initializer_list<uint8_t> bytes) {
    std::u16string s;
    for (uint8_t b : bytes) s += char16_t(0xDC00 + b);
    return s;
}

TEST(TextConv, Utf8ToWide) {
    const Utf8Case cases[] = {
        {"ascii", "Default_Folder.ini", u"Default_Folder.ini"},
        {"two and three bytes", "K\xC3\xB6ln \xE2\x82\xAC", u"K\u00f6ln \u20ac"},
        {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"stray continuation", "a\x80" "b", u"a" + Raw({0x80}) + u"b"},
        {"Latin-1 byte, text after it kept", "Caf\xE9 x", u"Caf" + Raw({0xE9}) + u" x"},
        {"overlong slash", "\xC0\xAF", Raw({0xC0, 0xAF})},
        {"overlong three bytes", "\xE0\x80\xAF", Raw({0xE0, 0x80, 0xAF})},
        {"surrogate", "\xED\xA0\x80", Raw({0xED, 0xA0, 0x80})},
        {"above U+10FFFF", "\xF4\x90\x80\x80", Raw({0xF4, 0x90, 0x80, 0x80})},
        {"cut off at the end", "ab\xE2\x82", u"ab" + Raw({0xE2, 0x82})},
        {"cut off before ascii", "\xE2\x82" "A", Raw({0xE2, 0x82}) + u"A"},
        {"bad lead F8", "\xF8" "a", Raw({0xF8}) + u"a"},
        {"a card's name", "REC0004\xFF\xFE.MOV", u"REC0004" + Raw({0xFF, 0xFE}) + u".MOV"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::Utf8ToWide(c.utf8), c.wide);
        // And back, byte for byte.
        EXPECT_EQ(platform::WideToUtf8(platform::Utf8ToWide(c.utf8)), c.utf8);
    }
}

// Any byte string goes through the wide form and back unchanged; a byte
// string that iconv reads as UTF-8 holds no raw byte in its wide form.
TEST(TextConv, EveryByteStringRoundTrips) {
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int n = 0; n < 20000; ++n) {
        std::string bytes(size_t(next() >> 28), '\0');
        for (char& c : bytes) {
            // Mostly high bytes, where UTF-8 can break.
            const uint32_t r = next() >> 16;
            c = char((r & 3) == 0 ? (r >> 8) & 0x7F : 0x80 | ((r >> 8) & 0x7F));
        }
        const std::u16string wide = platform::Utf8ToWide(bytes);
        ASSERT_EQ(platform::WideToUtf8(wide), bytes) << n;
        // A raw byte is a low surrogate that follows no high one.
        bool raw = false;
        for (size_t i = 0; i < wide.size(); ++i) {
            if (wide[i] >= 0xD800 && wide[i] <= 0xDBFF) ++i;
            else raw = raw || (wide[i] >= 0xDC80 && wide[i] <= 0xDCFF);
        }
        const auto ref = Iconv("UTF-16LE", "UTF-8", bytes);
        EXPECT_EQ(raw, !ref.has_value()) << n;
        if (ref) {
            EXPECT_TRUE(FromUtf16Le(*ref) == wide) << n;
        }
    }
}

// Every BMP character and a sample beyond it, both ways, as iconv does it.
TEST(TextConv, UtfAgreesWithIconv) {
    std::u16string all;
    for (uint32_t c = 1; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        all += char16_t(c);
    }
    for (char32_t c : {U'\U00010000', U'\U0001F600', U'\U0010FFFF'}) {
        all += char16_t(0xD800 + ((c - 0x10000) >> 10));
        all += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
    const auto ref = Iconv("UTF-8", "UTF-16LE", Utf16Le(all));
    ASSERT_TRUE(ref.has_value());
    const std::string mine = platform::WideToUtf8(all);
    EXPECT_TRUE(mine == *ref);
    EXPECT_TRUE(platform::Utf8ToWide(*ref) == all);
}

TEST(TextConv, Utf8SequenceLength) {
    struct {
        const char* bytes;
        size_t at, length;
    } cases[] = {
        {"a", 0, 0},   {"\xC3\xA9", 0, 2},         {"\xC3\xA9", 1, 0},     {"\xE2\x82\xAC", 0, 3},
        {"\xE2\x82", 0, 0}, {"\xF0\x9F\x98\x80", 0, 4}, {"\xC1\xBF", 0, 0}, {"\xED\xBF\xBF", 0, 0},
        {"\xE9", 0, 0}, {"x", 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(platform::Utf8SequenceLength(c.bytes, c.at), c.length);
    }
}

// Each byte as iconv reads it; the five it refuses are 0.
TEST(TextConv, Cp1252BytesAgreeWithIconv) {
    int undefined = 0;
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const auto ref = Iconv("UTF-16LE", "WINDOWS-1252", std::string(1, char(b)));
        const char16_t got = platform::Cp1252ToUnicode(uint8_t(b));
        if (!ref) {
            ++undefined;
            EXPECT_EQ(got, 0);
        } else {
            ASSERT_EQ(ref->size(), 2u);
            EXPECT_EQ(got, FromUtf16Le(*ref)[0]);
        }
    }
    EXPECT_EQ(undefined, 5);
}

TEST(TextConv, Cp1252Table) {
    const struct {
        uint8_t byte;
        char16_t ch;
    } cases[] = {
        {0x41, u'A'},     {0x7F, 0x7F},     {0x80, u'\u20ac'}, {0x81, 0},      {0x8A, u'\u0160'},
        {0x8D, 0},        {0x8F, 0},        {0x90, 0},         {0x91, u'\u2018'}, {0x9D, 0},
        {0x9F, u'\u0178'}, {0xA0, u'\u00a0'}, {0xE9, u'\u00e9'}, {0xFF, u'\u00ff'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.byte));
        EXPECT_EQ(platform::Cp1252ToUnicode(c.byte), c.ch);
    }
}

// The password digest's bytes: every BMP character alone gives what iconv
// gives, '?' where iconv has no byte.
TEST(TextConv, ToWindows1252AgreesWithIconv) {
    for (uint32_t c = 0; c < 0x10000; ++c) {
        const std::u16string one(1, char16_t(c));
        const auto ref = Iconv("WINDOWS-1252", "UTF-16LE", Utf16Le(one));
        const std::string want = ref ? *ref : std::string("?");
        const std::string got = platform::ToWindows1252(one, 4);
        if (got != want) {
            ADD_FAILURE() << "U+" << std::hex << c << ": got " << int(uint8_t(got[0]));
            break;
        }
    }
}

TEST(TextConv, ToWindows1252Cases) {
    const struct {
        const char* what;
        std::u16string text;
        size_t max;
        std::string bytes;
    } cases[] = {
        {"ascii", u"1234", 8, "1234"},
        {"e-acute and euro", u"\u00e9\u20ac", 8, "\xE9\x80"},
        {"unmappable", u"a\u4e2db", 8, "a?b"},
        {"C1 control has no byte", u"\u0081", 8, "?"},
        {"pair is one character", u"a\U0001F600b", 8, "a?b"},
        {"lone high takes the next unit", std::u16string{char16_t(0xD800), u'A', u'B'}, 8, "?B"},
        {"lone high at the end", std::u16string{u'A', char16_t(0xD800)}, 8, "A?"},
        {"cut at maxBytes", u"abcdef", 3, "abc"},
        {"zero bytes", u"abc", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::ToWindows1252(c.text, c.max), c.bytes);
    }
}

TEST(TextConv, FromWindows1252KeepsUndefinedBytes) {
    const char bytes[] = "\x80\x81\x8D\xE9" "A";
    EXPECT_EQ(platform::FromWindows1252(bytes, 5), (std::u16string{u'\u20ac', 0x81, 0x8D, u'\u00e9', u'A'}));
    EXPECT_EQ(platform::FromWindows1252("\0x", 2), std::u16string(u"\0x", 2));
}

}  // namespace
