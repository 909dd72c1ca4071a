// Test-side reader of the string table files in resources/strings, written
// from the file format alone so that the compiled-in tables can be checked
// against what the files say.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace strings_test {

struct TableFile {
    uint16_t lang = 0;
    std::map<uint32_t, std::string> texts;  // unescaped UTF-8
    std::vector<std::string> problems;      // malformed lines, duplicates, bad escapes
};

// The thirteen languages that ship a table.
const std::vector<uint16_t>& AllLangs();

// Reads <source>/resources/strings/<lang>.txt; problems name the line.
TableFile ReadTableFile(uint16_t lang);

// The printf conversions of a text, in order ("%s", "%02d", "%%", ...).
std::vector<std::string> Placeholders(const std::string& text);

// The text as UTF-16; empty and ok=false when it is not valid UTF-8.
std::u16string Utf16(const std::string& text, bool* ok = nullptr);

}  // namespace strings_test
