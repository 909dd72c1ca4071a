/*
 * Turns typed text into numbers or a range verdict, and checked rows into runs of records. Text is
 * narrowed to ASCII, its characters are checked, and only then is it converted, with from_chars so
 * the locale plays no part. Unusable text comes back as an empty optional or a failing verdict.
 */
#include "tools/ToolBoxValues.h"

#include <charconv>
#include <cmath>

namespace {

// The text as ASCII, or nothing when it holds anything else.
std::optional<std::string> Ascii(std::u16string_view text) {
    std::string s;
    s.reserve(text.size());
    for (char16_t c : text) {
        if (c > 0x7F) return std::nullopt;
        s.push_back(char(c));
    }
    return s;
}

bool DigitsAndOneDot(const std::string& s) {
    int dots = 0, digits = 0;
    for (char c : s) {
        if (c == '.') ++dots;
        else if (c >= '0' && c <= '9') ++digits;
        else return false;
    }
    return dots <= 1 && digits > 0;
}

// from_chars also takes a minus, "inf" and "nan", so callers run DigitsAndOneDot first. Trailing
// characters make the whole text fail.
std::optional<double> ReadNumber(const std::string& s) {
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

std::optional<double> ParseMarkerThreshold(std::u16string_view text) {
    auto s = Ascii(text);
    if (!s) return std::nullopt;
    // A negative threshold switches its kind off: a leading minus is taken.
    const bool negative = !s->empty() && s->front() == '-';
    // DigitsAndOneDot refuses signs, so the minus goes first; "--1" still fails.
    if (negative) s->erase(0, 1);
    if (!DigitsAndOneDot(*s)) return std::nullopt;
    auto v = ReadNumber(*s);
    if (!v || *v == 0.0) return std::nullopt;
    if (negative) *v = -*v;
    // Only the upper end is limited: -5 passes, 2.01 does not.
    if (*v > 2.0) return std::nullopt;
    return v;
}

std::u16string FormatFixed(double v, int decimals) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return u"";
    return std::u16string(buf, r.ptr);
}

SettingRangeVerdict CheckSettingRange(std::u16string_view text, bool selection) {
    SettingRangeVerdict v;
    if (selection) return v;
    // Length is tested before content, so "abcde" gives message 220, not 189.
    if (text.size() > 4) return {false, u"2.00", 220};
    for (char16_t c : text)
        if (c != u'.' && (c < u'0' || c > u'9')) return {false, u"2.00", 189};
    double x = 0;
    if (!text.empty()) {
        const auto s = Ascii(text);
        const auto n = (s && DigitsAndOneDot(*s)) ? ReadNumber(*s) : std::nullopt;
        // "1.2." and "." are no number: they are refused like any other bad text.
        if (!n) return {false, u"2.00", 189};
        x = *n;
    }
    if (x < 0.5) return {false, u"0.50", 218};
    if (x > 2.0) return {false, u"2.00", 219};
    return v;
}

std::optional<int> RawValueTimes100(std::u16string_view text) {
    const auto s = Ascii(text);
    if (!s || !DigitsAndOneDot(*s)) return std::nullopt;
    const auto v = ReadNumber(*s);
    // The cap keeps the product within int.
    if (!v || *v > 1e6) return std::nullopt;
    // 1.15 * 100 is slightly under 115 in binary; a plain cast would give 114.
    return int(std::lround(*v * 100.0));
}

std::vector<RecordGroup> GroupChosenRecords(const std::vector<int>& rowRecords, const std::vector<bool>& checked) {
    std::vector<RecordGroup> groups;
    const size_t n = std::min(rowRecords.size(), checked.size());
    for (size_t r = 0; r < n; ++r) {
        if (!checked[r]) continue;
        const int k = rowRecords[r];
        // Records 3, 4, 7 give {3, 2} and {7, 1}. A repeated record also opens a new group.
        if (groups.empty() || groups.back().first + groups.back().count != k) groups.push_back({k, 0});
        ++groups.back().count;
    }
    return groups;
}
