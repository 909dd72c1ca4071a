// The preferences unit: config.ini ([ZaviriZid] ImageSaveType, Langs,
// Language, UpdateRun), the snapshot folder, and the table of UI languages
// whose texts may come from language modules: files "<locale>.dll" beside
// the program.
//
// A language module is never loaded as code. Finding "<locale>.dll" only
// notes that the language exists; its texts come from the string table of
// that language compiled into the program (so a planted file is never even
// opened). config.ini and the snapshot folder live in the user's config
// folder, since the program's own folder is not writable once installed.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace prefs {

struct UiLanguageModuleRow {
    uint16_t id;          // 0 ends the table
    uint32_t resourceId;  // 22780 + row
    uint32_t available;   // as built in: only English
    const char16_t* locale;
    uint32_t codePage;
    uint32_t resourceId2;  // 22350 + row
};
constexpr size_t kLanguageRows = 40;
// The 40 rows and the terminator.
extern const UiLanguageModuleRow kUiLanguageTable[kLanguageRows + 1];

constexpr char16_t kSection[] = u"ZaviriZid";
constexpr char kConfigFileName[] = "config.ini";
constexpr char kSnapshotFolderName[] = "SnapShot";

// The INI functions of the unit (the private-profile rules of platform/profile).
std::u16string ReadProfileString(const std::u16string& section, const std::u16string& key,
                                 const std::string& file, const std::u16string& def);
int32_t ReadProfileInt(const std::u16string& section, const std::u16string& key, const std::string& file,
                       int32_t def);
std::string ReadProfileStringA(const std::u16string& section, const std::u16string& key, const std::string& file,
                               const std::string& def);
bool WriteProfileString(const std::u16string& section, const std::u16string& key, const std::u16string& value,
                        const std::string& file);
bool WriteProfileStringA(const std::u16string& section, const std::u16string& key, const std::string& value,
                         const std::string& file);
bool WriteProfileInt(const std::u16string& section, const std::u16string& key, int32_t value,
                     const std::string& file);
// [ZaviriZid] UpdateRun=YES in folder's config.ini.
bool WriteUpdateRun(const std::string& folder);

class Preferences {
public:
    Preferences();

    // The record from the program's path (default: the running program),
    // modules looked for in the program's folder, config.ini and the
    // snapshot folder in configFolder (default: the user's config folder);
    // then config.ini is read and the language applied. False when no
    // usable path is known.
    bool Init(const std::string& programPath = {}, const std::string& configFolder = {});
    // Makes the snapshot folder (when none is set yet) and reads
    // ImageSaveType, Langs and Language, each defaulting to its value now.
    void LoadConfig(const std::string& configFile);
    // Langs set: Language 0..3 gives 1033, 2052, 1028, 1049 (any other
    // index leaves the language alone); else the user's default language
    // picks the index. Then SetLanguage.
    void ApplyLanguageSetting();
    // Stores a non-zero id; scans the modules once; falls back to the
    // user's locale, then English; English also when string 101 is empty.
    void SetLanguage(uint16_t id);
    // Marks every row that has "<locale>.dll" in folder (case-insensitive)
    // available; English always is. Once, or again with force.
    void ScanLanguageModules(const std::string& folder, bool force);
    // The first available row with id: English uses the program's own
    // texts, another language its compiled-in table. False when the row is
    // not available or the program has no texts for it.
    bool SelectLanguage(const std::string& folder, uint16_t id);
    void FreeLanguageModule();
    // The text of id from the selected language, else the program's own.
    bool LoadResString(std::u16string& out, uint32_t id) const;
    // The text of id in language, else in English.
    static bool LoadResStringLang(std::u16string& out, uint32_t id, uint16_t language);

    bool IsAvailable(uint16_t id) const;

    std::string m_strProgramPath;
    std::string m_strProgramFolder;  // ends in '/'
    std::string m_strConfigFolder;   // ends in '/'
    std::string m_strSnapshotFolder; // ends in '/'
    int32_t m_nImageSaveType = 0;
    int32_t m_nLangs = 0;
    int32_t m_nLanguage = 0;

    // Language state: the selected language's table (0: the program's
    // own texts), the chosen id, the module folder, whether it was scanned.
    uint16_t m_wModuleLang = 0;
    uint16_t m_wLangId = 0;
    std::string m_strModuleFolder;
    bool m_bScanned = false;

private:
    std::array<bool, kLanguageRows> m_available{};
};

}  // namespace prefs
