// The numbers the ToolBox reads from typed text and the grouping of chosen
// recordings: tables of cases, under the C locale and a comma-decimal one.
#include <gtest/gtest.h>

#include <QLocale>

#include <clocale>

#include "tools/ToolBoxValues.h"

namespace {

// The C library and Qt both set to German (a comma as the decimal point)
// where the system has that locale; Qt's default always.
class CommaLocale {
public:
    CommaLocale() {
        m_old = std::setlocale(LC_ALL, nullptr) ? std::setlocale(LC_ALL, nullptr) : "C";
        m_cSet = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr || std::setlocale(LC_ALL, "de_DE") != nullptr;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~CommaLocale() {
        std::setlocale(LC_ALL, m_old.c_str());
        QLocale::setDefault(QLocale::c());
    }
    bool CLibrarySet() const { return m_cSet; }

private:
    std::string m_old;
    bool m_cSet = false;
};

struct MarkerCase {
    const char16_t* text;
    bool accepted;
    double value;
};
const MarkerCase kMarkerCases[] = {
    {u"2.00", true, 2.0}, {u"2.01", false, 0}, {u"0", false, 0},     {u"-1", true, -1.0},
    {u"-0.5", true, -0.5}, {u"-0", false, 0},  {u"-", false, 0},     {u"--1", false, 0},
    {u"1-", false, 0},    {u"-abc", false, 0}, {u"-3.5", true, -3.5},
    {u"abc", false, 0},   {u"1,5", false, 0},  {u"", false, 0},      {u"0.60", true, 0.6},
    {u"0.01", true, 0.01}, {u"1.", true, 1.0}, {u".5", true, 0.5},   {u"1.2.3", false, 0},
    {u".", false, 0},     {u" 1", false, 0},   {u"1e0", false, 0},   {u"2", true, 2.0},
    {u"0.00", false, 0},  {u"２", false, 0},
};

void CheckMarkers(const char* where) {
    for (const auto& c : kMarkerCases) {
        const auto v = ParseMarkerThreshold(c.text);
        EXPECT_EQ(v.has_value(), c.accepted) << where << " " << QString::fromStdU16String(c.text).toStdString();
        if (v && c.accepted) EXPECT_DOUBLE_EQ(*v, c.value) << where;
    }
    EXPECT_EQ(FormatFixed(0.6), u"0.60") << where;
    EXPECT_EQ(FormatFixed(1.255, 3), u"1.255") << where;
    EXPECT_EQ(FormatFixed(2.0), u"2.00") << where;
}

TEST(ToolBoxValues, MarkerTextsInTheCLocale) { CheckMarkers("C"); }

TEST(ToolBoxValues, MarkerTextsUnderACommaLocale) {
    CommaLocale de;
    if (!de.CLibrarySet()) std::fprintf(stderr, "note: no de_DE locale for the C library; Qt's default is German\n");
    CheckMarkers("de_DE");
    // What "%.2f" of the C library would print there is not what is shown.
    EXPECT_EQ(QString::fromStdU16String(FormatFixed(0.6)), QStringLiteral("0.60"));
}

TEST(ToolBoxValues, RawValueTimesHundredIsRounded) {
    struct Case {
        const char16_t* text;
        std::optional<int> want;
    } cases[] = {
        {u"0.57", 57}, {u"1.15", 115}, {u"1.25", 125}, {u"0.50", 50}, {u"2.00", 200}, {u"0.29", 29},
        {u"1.13", 113}, {u"2", 200},   {u"", std::nullopt}, {u"1,5", std::nullopt}, {u"-1", std::nullopt},
        {u"1.2.5", std::nullopt}, {u".", std::nullopt}, {u"\uFF11.25", std::nullopt},  // a full-width digit
    };
    for (const auto& c : cases) EXPECT_EQ(RawValueTimes100(c.text), c.want) << QString::fromStdU16String(c.text).toStdString();
    CommaLocale de;
    EXPECT_EQ(RawValueTimes100(u"0.57"), 57);
    EXPECT_EQ(RawValueTimes100(u"1.15"), 115);
}

TEST(ToolBoxValues, RawValueRangeCheck) {
    struct Case {
        const char16_t* text;
        bool selection;
        bool pass;
        const char16_t* replacement;
        uint32_t message;
    } cases[] = {
        {u"2.00", false, true, u"", 0},     {u"0.50", false, true, u"", 0},     {u"1.25", false, true, u"", 0},
        {u"", false, false, u"0.50", 218},  {u"0.49", false, false, u"0.50", 218}, {u"2.5", false, false, u"2.00", 219},
        {u"2.001", false, false, u"2.00", 220}, {u"1,5", false, false, u"2.00", 189}, {u"1.2.", false, false, u"2.00", 189},
        {u"xyz", true, true, u"", 0},
    };
    for (const auto& c : cases) {
        const auto v = CheckSettingRange(c.text, c.selection);
        const std::string name = QString::fromStdU16String(c.text).toStdString();
        EXPECT_EQ(v.pass, c.pass) << name;
        EXPECT_EQ(v.replacement, std::u16string(c.replacement)) << name;
        EXPECT_EQ(v.message, c.message) << name;
    }
}

// Rows as the dialog lists them (their record indexes) and which are
// checked: the groups list exactly the chosen records.
TEST(ToolBoxValues, GroupingOfChosenRecords) {
    using G = std::vector<RecordGroup>;
    struct Case {
        const char* what;
        std::vector<int> records;
        std::vector<bool> checked;
        G want;
    } cases[] = {
        {"rows 1 2 3 and 5", {0, 1, 2, 3, 4, 5}, {0, 1, 1, 1, 0, 1}, {{1, 3}, {5, 1}}},
        {"nothing checked", {0, 1, 2}, {0, 0, 0}, {}},
        {"all", {0, 1, 2}, {1, 1, 1}, {{0, 3}}},
        {"every other", {0, 1, 2, 3}, {1, 0, 1, 0}, {{0, 1}, {2, 1}}},
        {"last only", {0, 1, 2}, {0, 0, 1}, {{2, 1}}},
        // Unlock mode lists only locked records: adjacent rows, records 3 and 7.
        {"locked rows 3 and 7", {1, 3, 7, 8}, {0, 1, 1, 0}, {{3, 1}, {7, 1}}},
        {"locked rows 7 and 8", {1, 3, 7, 8}, {0, 0, 1, 1}, {{7, 2}}},
        {"locked rows all", {1, 3, 7, 8}, {1, 1, 1, 1}, {{1, 1}, {3, 1}, {7, 2}}},
        {"fewer check marks than rows", {0, 1, 2}, {1, 1}, {{0, 2}}},
    };
    for (const auto& c : cases) {
        const G got = GroupChosenRecords(c.records, c.checked);
        ASSERT_EQ(got.size(), c.want.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, c.want[i].first) << c.what << " item " << i;
            EXPECT_EQ(got[i].count, c.want[i].count) << c.what << " item " << i;
        }
        // Each item's records were all chosen.
        std::vector<int> chosen;
        for (size_t r = 0; r < std::min(c.records.size(), c.checked.size()); ++r)
            if (c.checked[r]) chosen.push_back(c.records[r]);
        std::vector<int> covered;
        for (const auto& g : got)
            for (int k = g.first; k < g.first + g.count; ++k) covered.push_back(k);
        EXPECT_EQ(covered, chosen) << c.what;
    }
}

}  // namespace
