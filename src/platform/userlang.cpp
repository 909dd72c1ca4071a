#include "platform/userlang.h"

#include <cstdlib>
#include <string>

#include "platform/langstring.h"

namespace platform {
namespace {

constexpr uint16_t kEnglish = 1033;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

struct LangRow {
    const char* language;
    uint16_t id;
};

// Languages whose one table serves every territory.
constexpr LangRow kLanguages[] = {
    {"ar", 1},    {"es", 10},   {"cs", 1029}, {"de", 1031}, {"en", 1033}, {"fr", 1036},
    {"ja", 1041}, {"ko", 1042}, {"pt", 1046}, {"ru", 1049}, {"tr", 1055},
};

}  // namespace

uint16_t LangIdFromLocale(std::string_view locale) {
    // language[_territory][.codeset][@modifier]
    size_t end = locale.find_first_of(".@");
    std::string_view name = locale.substr(0, end);
    size_t sep = name.find_first_of("_-");
    std::string language, territory;
    for (char c : name.substr(0, sep)) language.push_back(Lower(c));
    if (sep != std::string_view::npos)
        for (char c : name.substr(sep + 1)) territory.push_back(Upper(c));

    uint16_t id = kEnglish;
    if (language == "zh") {
        id = (territory == "TW" || territory == "HK") ? 1028 : 2052;
    } else {
        for (const LangRow& row : kLanguages)
            if (language == row.language) id = row.id;
    }
    return HasStringTable(id) ? id : kEnglish;
}

uint16_t UserDefaultLangId() {
    if (const char* v = std::getenv("LANGUAGE")) {
        std::string_view list(v);
        // The first entry that names anything; "::de" still means German.
        size_t pos = 0;
        while (pos <= list.size()) {
            size_t colon = list.find(':', pos);
            if (colon == std::string_view::npos) colon = list.size();
            if (colon > pos) return LangIdFromLocale(list.substr(pos, colon - pos));
            pos = colon + 1;
        }
    }
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) return LangIdFromLocale(v);
    }
    return kEnglish;
}

}  // namespace platform
