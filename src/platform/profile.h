// INI files with the semantics of the Windows private-profile functions:
// sections and keys match without regard to case, values are the raw text
// after '=' (surrounding blanks dropped, one pair of enclosing quotes
// removed), a missing file reads as all keys missing, and a write keeps
// every other line of the file as it was.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The text of [section] key, or def when the key (or the file) is missing.
// The result is cut to size - 1 characters, as with a buffer of that size.
std::u16string GetPrivateProfileString(const std::u16string& section, const std::u16string& key,
                                       const std::u16string& def, size_t size,
                                       const std::string& file);
// The leading decimal number of the value (optional sign); 0 when the value
// holds no number; def when the key is missing.
int32_t GetPrivateProfileInt(const std::u16string& section, const std::u16string& key, int32_t def,
                             const std::string& file);
// Sets [section] key=value, creating the file or section when needed. A null
// value removes the key; a null key removes the whole section. The file is
// replaced atomically, so a failed write leaves the old file intact.
bool WritePrivateProfileString(const std::u16string& section, const std::u16string* key,
                               const std::u16string* value, const std::string& file);

// Folder for the program's settings: $XDG_CONFIG_HOME/kestra or
// ~/.config/kestra (created on demand). Empty when there is no home.
std::string ConfigFolder();
// Folder for the program's logs: $XDG_STATE_HOME/kestra or
// ~/.local/state/kestra (created on demand).
std::string StateFolder();

}  // namespace platform
