// String tables are UTF-8 text files, one per language, compiled into the
// program (resources/strings/<lang>.txt). Each line is "<id><TAB><text>";
// in the text, \n, \t and \\ stand for a line break, a tab and a backslash.
// Lines starting with '#' and blank lines are comments.
#include "platform/langstring.h"

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/textconv.h"

namespace platform {
namespace strings_gen {
struct Table {
    uint16_t lang;
    const char* text;
    size_t size;
};
extern const Table kTables[];
}  // namespace strings_gen

namespace {

std::atomic<uint16_t> g_lang{1033};

std::string Unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char n = s[i + 1];
            if (n == 'n') { out.push_back('\n'); ++i; continue; }
            if (n == 't') { out.push_back('\t'); ++i; continue; }
            if (n == 'r') { out.push_back('\r'); ++i; continue; }
            if (n == '\\') { out.push_back('\\'); ++i; continue; }
        }
        out.push_back(s[i]);
    }
    return out;
}

using LangTable = std::map<uint32_t, std::u16string>;

const std::map<uint16_t, LangTable>& Tables() {
    static const std::map<uint16_t, LangTable> tables = [] {
        std::map<uint16_t, LangTable> all;
        for (const strings_gen::Table* t = strings_gen::kTables; t->text; ++t) {
            LangTable& table = all[t->lang];
            std::string_view text(t->text, t->size);
            size_t pos = 0;
            while (pos < text.size()) {
                size_t eol = text.find('\n', pos);
                if (eol == std::string_view::npos) eol = text.size();
                std::string_view line = text.substr(pos, eol - pos);
                pos = eol + 1;
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                if (line.empty() || line[0] == '#') continue;
                size_t tab = line.find('\t');
                if (tab == std::string_view::npos || tab == 0) continue;
                uint32_t id = 0;
                bool digits = true;
                for (char c : line.substr(0, tab)) {
                    if (c < '0' || c > '9') { digits = false; break; }
                    id = id * 10 + static_cast<uint32_t>(c - '0');
                }
                if (!digits) continue;
                table[id] = Utf8ToWide(Unescape(line.substr(tab + 1)));
            }
        }
        return all;
    }();
    return tables;
}

}  // namespace

uint16_t UiLangId() { return g_lang.load(std::memory_order_acquire); }
void SetUiLangId(uint16_t lang) { g_lang.store(lang, std::memory_order_release); }
bool HasStringTable(uint16_t lang) { return Tables().count(lang) != 0; }

}  // namespace platform

bool LoadStringByLang(std::u16string& out, const void* /*module*/, uint32_t id, uint16_t lang) {
    const auto& tables = platform::Tables();
    auto t = tables.find(lang);
    if (t == tables.end()) return false;
    auto e = t->second.find(id);
    if (e == t->second.end() || e->second.empty()) return false;
    out = e->second;
    return true;
}

std::u16string LoadLangString(uint32_t id) {
    std::u16string text;
    LoadStringByLang(text, nullptr, id, platform::UiLangId());
    return text;
}
