// Texts of the string tables by (language, id). One language is shown at a
// time; a text missing from that language's table is empty: no other
// language is tried.
#pragma once

#include <cstdint>
#include <string>

namespace platform {
// The UI language id of the whole program (CKESTRAApp::m_wLangID reads and
// writes this). Read from any thread while the UI thread may change it.
uint16_t UiLangId();
void SetUiLangId(uint16_t lang);
// The language ids that have a table compiled in.
bool HasStringTable(uint16_t lang);
}  // namespace platform

// The text of a string id in the current UI language, or the empty text.
std::u16string LoadLangString(uint32_t id);
// The text in exactly the given language. FALSE (out unchanged) when that
// table has no entry for the id or the entry is empty. The module argument
// stands for the program's own resources and is ignored.
bool LoadStringByLang(std::u16string& out, const void* module, uint32_t id, uint16_t lang);
