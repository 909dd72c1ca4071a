// The shipped string tables, read from their files and through the
// compiled-in lookup: every language carries the English ids it must, no
// entry is empty, and every translation keeps the English text's printf
// conversions, accelerator, line breaks and edge blanks, so that no caller's
// formatting can go wrong in another language.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/langstring.h"
#include "strings/table_file.h"

namespace {

using strings_test::AllLangs;
using strings_test::Placeholders;
using strings_test::ReadTableFile;
using strings_test::TableFile;

// Only the English, Japanese and Traditional Chinese tables carry the wait
// dialog's text; the other languages leave it out.
constexpr uint32_t kWaitText = 214;
bool FullTable(uint16_t lang) { return lang == 1033 || lang == 1041 || lang == 1028; }

const std::map<uint16_t, TableFile>& Files() {
    static const std::map<uint16_t, TableFile> files = [] {
        std::map<uint16_t, TableFile> m;
        for (uint16_t lang : AllLangs()) m.emplace(lang, ReadTableFile(lang));
        return m;
    }();
    return files;
}
const TableFile& English() { return Files().at(1033); }

int Count(const std::string& s, const std::string& what) {
    int n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size())) ++n;
    return n;
}

TEST(StringTables, FilesAreWellFormedUtf8) {
    for (const auto& [lang, file] : Files()) {
        SCOPED_TRACE(lang);
        EXPECT_TRUE(file.problems.empty()) << file.problems.front();
        EXPECT_FALSE(file.texts.empty());
        for (const auto& [id, text] : file.texts) {
            bool ok = false;
            strings_test::Utf16(text, &ok);
            EXPECT_TRUE(ok) << "id " << id << " is not UTF-8";
        }
    }
}

TEST(StringTables, EveryLanguageIsCompiledIn) {
    for (uint16_t lang : AllLangs()) EXPECT_TRUE(platform::HasStringTable(lang)) << lang;
    for (uint16_t lang : {0, 1040, 2057, 4242}) EXPECT_FALSE(platform::HasStringTable(lang)) << lang;
}

TEST(StringTables, HoldTheEnglishIds) {
    const auto& en = English().texts;
    ASSERT_TRUE(en.count(103) && en.count(147) && en.count(kWaitText));
    for (const auto& [lang, file] : Files()) {
        SCOPED_TRACE(lang);
        for (const auto& [id, text] : en) {
            bool expected = FullTable(lang) || id != kWaitText;
            EXPECT_EQ(file.texts.count(id) != 0, expected) << "id " << id;
        }
        for (const auto& [id, text] : file.texts) EXPECT_TRUE(en.count(id)) << "id " << id << " is not English";
    }
}

TEST(StringTables, NoEmptyEntries) {
    for (const auto& [lang, file] : Files())
        for (const auto& [id, text] : file.texts) {
            EXPECT_FALSE(text.empty()) << lang << "/" << id;
            EXPECT_NE(text.find_first_not_of(" \n"), std::string::npos) << lang << "/" << id;
        }
}

TEST(StringTables, TranslationsKeepFormatting) {
    for (const auto& [lang, file] : Files()) {
        for (const auto& [id, text] : file.texts) {
            SCOPED_TRACE(testing::Message() << lang << "/" << id << " \"" << text << "\"");
            const std::string& en = English().texts.at(id);
            EXPECT_EQ(Placeholders(text), Placeholders(en));
            EXPECT_EQ(Count(text, "&"), Count(en, "&"));
            EXPECT_EQ(Count(text, "\n"), Count(en, "\n"));
            EXPECT_EQ(text.front() == ' ', en.front() == ' ');
            EXPECT_EQ(text.back() == ' ', en.back() == ' ');
        }
    }
}

TEST(StringTables, PlaceholderReaderSeesConversions) {
    struct Case {
        const char* text;
        std::vector<std::string> expect;
    };
    const Case cases[] = {
        {"Please make sure your disk is %c:\\ .", {"%c"}},
        {"%s: %I64u bytes ( %I64u MB )", {"%s", "%I64u", "%I64u"}},
        {"snapshot-%03d-%03d-%06d-%s.jpg", {"%03d", "%03d", "%06d", "%s"}},
        {"%1.2f and 100%% and %ld", {"%1.2f", "%%", "%ld"}},
        {"no conversions", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Placeholders(c.text), c.expect) << c.text;
}

TEST(StringTables, NamesStayAsTheyAre) {
    for (const auto& [lang, file] : Files())
        for (uint32_t id : {101u, 188u, 446u}) EXPECT_EQ(file.texts.at(id), English().texts.at(id)) << lang << "/" << id;
}

TEST(StringTables, OtherLanguagesAreTranslated) {
    // A table that is mostly English was copied, not translated. Words such
    // as "Video", "Audio" or "OK" may rightly stay the same.
    for (const auto& [lang, file] : Files()) {
        if (lang == 1033) continue;
        size_t same = 0;
        for (const auto& [id, text] : file.texts) same += text == English().texts.at(id);
        EXPECT_LT(same * 100, file.texts.size() * 8) << lang << ": " << same << " English texts";
    }
}

TEST(StringTables, LabelsFitTheirControls) {
    // Texts of fixed-width controls (list columns, buttons, radio buttons,
    // tab titles, read-out captions): about the English length, at most
    // twice it (or ten characters more) in alphabetic scripts, and no more
    // characters than English where one character is a whole word or
    // syllable. Messages, tooltips, menus and captions may run longer.
    const uint32_t kLabels[] = {103, 104, 169, 170, 171, 234, 207, 208, 209, 210, 211, 221,
                                433, 122, 452, 129, 201, 155, 159, 179, 160, 204, 401, 402,
                                403, 126, 32798, 223, 422, 423, 424, 425, 426, 427, 140, 141,
                                172, 173, 349, 350, 32797, 444, 445, 242, 243, 130, 190, 164,
                                165, 166, 167, 177, 337, 338, 339, 161, 233, 235};
    for (const auto& [lang, file] : Files()) {
        bool ideographic = lang == 1028 || lang == 1041 || lang == 1042 || lang == 2052;
        for (uint32_t id : kLabels) {
            size_t en = strings_test::Utf16(English().texts.at(id)).size();
            size_t len = strings_test::Utf16(file.texts.at(id)).size();
            size_t limit = ideographic ? en : std::max(2 * en, en + 10);
            EXPECT_LE(len, limit) << lang << "/" << id << " \"" << file.texts.at(id) << "\"";
        }
    }
}

TEST(StringTables, CompiledTextsMatchTheFiles) {
    for (const auto& [lang, file] : Files()) {
        for (const auto& [id, text] : file.texts) {
            std::u16string got = u"unchanged";
            ASSERT_TRUE(LoadStringByLang(got, nullptr, id, lang)) << lang << "/" << id;
            EXPECT_EQ(got, strings_test::Utf16(text)) << lang << "/" << id;
        }
        std::u16string out = u"unchanged";
        if (!FullTable(lang)) {
            EXPECT_FALSE(LoadStringByLang(out, nullptr, kWaitText, lang)) << lang;
            EXPECT_EQ(out, u"unchanged");
        }
    }
}

}  // namespace
