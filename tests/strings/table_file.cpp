#include "strings/table_file.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace strings_test {

const std::vector<uint16_t>& AllLangs() {
    static const std::vector<uint16_t> langs = {1,    10,   1028, 1029, 1031, 1033, 1036,
                                                1041, 1042, 1046, 1049, 1055, 2052};
    return langs;
}

TableFile ReadTableFile(uint16_t lang) {
    TableFile t;
    t.lang = lang;
    const char* src = std::getenv("KE_SOURCE_DIR");
    std::string path = std::string(src ? src : ".") + "/resources/strings/" + std::to_string(lang) + ".txt";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        t.problems.push_back("cannot open " + path);
        return t;
    }
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        std::string where = path + ":" + std::to_string(n);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0 || line.find_first_not_of("0123456789") != tab) {
            t.problems.push_back(where + ": not <id><TAB><text>");
            continue;
        }
        uint32_t id = static_cast<uint32_t>(std::stoul(line.substr(0, tab)));
        std::string text;
        for (size_t i = tab + 1; i < line.size(); ++i) {
            if (line[i] != '\\') {
                text.push_back(line[i]);
                continue;
            }
            char e = i + 1 < line.size() ? line[i + 1] : '\0';
            if (e == 'n') text.push_back('\n');
            else if (e == 't') text.push_back('\t');
            else if (e == '\\') text.push_back('\\');
            else t.problems.push_back(where + ": lone backslash");
            ++i;
        }
        if (!t.texts.emplace(id, text).second) t.problems.push_back(where + ": duplicate id " + std::to_string(id));
    }
    return t;
}

std::vector<std::string> Placeholders(const std::string& text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        size_t j = i + 1;
        while (j < text.size() && std::string("-+ #0").find(text[j]) != std::string::npos) ++j;
        while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.')) ++j;
        if (text.compare(j, 3, "I64") == 0) j += 3;
        while (j < text.size() && (text[j] == 'l' || text[j] == 'h')) ++j;
        if (j < text.size()) {
            out.push_back(text.substr(i, j - i + 1));
            i = j;
        } else {
            out.push_back(text.substr(i));
        }
    }
    return out;
}

std::u16string Utf16(const std::string& s, bool* ok) {
    std::u16string out;
    if (ok) *ok = true;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) {
            if (ok) *ok = false;
            return {};
        }
        uint32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
        for (size_t k = 1; k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2) {
                if (ok) *ok = false;
                return {};
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

}  // namespace strings_test
