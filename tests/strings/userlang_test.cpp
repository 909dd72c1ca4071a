// The user's default language from the desktop locale.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/langstring.h"
#include "platform/userlang.h"

namespace {

TEST(UserLang, LocaleNames) {
    struct Case {
        const char* locale;
        uint16_t id;
    };
    const Case cases[] = {
        {"ar_EG.UTF-8", 1},     {"ar", 1},
        {"es_ES.UTF-8", 10},    {"es_MX", 10},
        {"zh_TW.UTF-8", 1028},  {"zh_HK.Big5-HKSCS", 1028}, {"zh_tw", 1028},
        {"cs_CZ.UTF-8", 1029},  {"de_DE.UTF-8", 1031},      {"de_AT@euro", 1031},
        {"en_US.UTF-8", 1033},  {"en_GB", 1033},            {"fr_FR.UTF-8", 1036},
        {"fr_CA", 1036},        {"ja_JP.eucJP", 1041},      {"ja", 1041},
        {"ko_KR.UTF-8", 1042},  {"pt_BR.UTF-8", 1046},      {"pt_PT", 1046},
        {"ru_RU.KOI8-R", 1049}, {"tr_TR.UTF-8", 1055},      {"zh_CN.GB18030", 2052},
        {"zh_SG", 2052},        {"zh", 2052},               {"DE_de.utf8", 1031},
        // No table for these: English rather than a window of empty labels.
        {"it_IT.UTF-8", 1033},  {"nl_NL", 1033},            {"C", 1033},
        {"C.UTF-8", 1033},      {"POSIX", 1033},            {"", 1033},
        {"@", 1033},            {"_", 1033},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::LangIdFromLocale(c.locale), c.id) << '"' << c.locale << '"';
        EXPECT_TRUE(platform::HasStringTable(platform::LangIdFromLocale(c.locale))) << c.locale;
    }
}

// Sets the four variables for one case and puts the old values back.
class LocaleEnv {
public:
    LocaleEnv() {
        for (const char* v : kVars) {
            const char* old = std::getenv(v);
            saved_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
            unsetenv(v);
        }
    }
    ~LocaleEnv() {
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i]) setenv(kVars[i], saved_[i]->c_str(), 1);
            else unsetenv(kVars[i]);
        }
    }
    void Set(const char* var, const char* value) {
        if (value) setenv(var, value, 1);
        else unsetenv(var);
    }

    static constexpr const char* kVars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

private:
    std::vector<std::optional<std::string>> saved_;
};

TEST(UserLang, EnvironmentOrder) {
    struct Case {
        const char* language;
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        uint16_t id;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, 1033},
        {nullptr, nullptr, nullptr, "tr_TR.UTF-8", 1055},
        {nullptr, nullptr, "ru_RU.UTF-8", "tr_TR.UTF-8", 1049},
        {nullptr, "ko_KR.UTF-8", "ru_RU.UTF-8", "tr_TR.UTF-8", 1042},
        {"fr:de", "ko_KR.UTF-8", "ru_RU.UTF-8", "tr_TR.UTF-8", 1036},
        {"zh_TW:zh_CN", nullptr, nullptr, "ja_JP.UTF-8", 1028},
        {":cs", nullptr, nullptr, "ja_JP.UTF-8", 1029},     // empty first entry
        {"", nullptr, nullptr, "ja_JP.UTF-8", 1041},        // empty list: next variable
        {":", "de_DE.UTF-8", nullptr, nullptr, 1031},
        {nullptr, "", "", "pt_BR.UTF-8", 1046},             // empty values are unset
        {"it:de", nullptr, nullptr, "ja_JP.UTF-8", 1033},   // the first entry decides
        {nullptr, nullptr, nullptr, "C", 1033},
    };
    for (const auto& c : cases) {
        LocaleEnv env;
        env.Set("LANGUAGE", c.language);
        env.Set("LC_ALL", c.lc_all);
        env.Set("LC_MESSAGES", c.lc_messages);
        env.Set("LANG", c.lang);
        EXPECT_EQ(platform::UserDefaultLangId(), c.id)
            << (c.language ? c.language : "-") << " / " << (c.lc_all ? c.lc_all : "-") << " / "
            << (c.lc_messages ? c.lc_messages : "-") << " / " << (c.lang ? c.lang : "-");
    }
}

}  // namespace
