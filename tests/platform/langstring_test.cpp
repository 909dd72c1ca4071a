// Text lookup: exact language, empty entries count as missing, no fallback.
#include <gtest/gtest.h>

#include "platform/langstring.h"

namespace {

struct LangScope {
    uint16_t saved = platform::UiLangId();
    ~LangScope() { platform::SetUiLangId(saved); }
};

TEST(LangStringTest, Lookups) {
    LangScope keep;
    struct Case {
        uint16_t lang;
        uint32_t id;
        const char16_t* expect;
    };
    const Case cases[] = {
        {1033, 103, u"Start Time"},
        {1033, 147, u"Warning"},
        {1033, 999999, u""},    // an id the table does not hold
        {4242, 103, u""},       // a language with no table at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lang << "/" << c.id);
        platform::SetUiLangId(c.lang);
        EXPECT_EQ(LoadLangString(c.id), std::u16string(c.expect));
    }
}

TEST(LangStringTest, MissingLeavesOutputAndLanguageIsReadPerCall) {
    LangScope keep;
    std::u16string out = u"unchanged";
    EXPECT_FALSE(LoadStringByLang(out, nullptr, 999999, 1033));
    EXPECT_EQ(out, u"unchanged");
    EXPECT_TRUE(LoadStringByLang(out, nullptr, 103, 1033));
    EXPECT_EQ(out, u"Start Time");

    platform::SetUiLangId(1033);
    EXPECT_EQ(LoadLangString(103), u"Start Time");
    platform::SetUiLangId(4242);
    EXPECT_EQ(LoadLangString(103), u"");
}

}  // namespace
