/*
 * Settles where the program's settings live, reads them, and chooses the language its texts are
 * loaded in. Init fixes the paths first, then LoadConfig reads the values, and
 * ApplyLanguageSetting turns them into a language id for SetLanguage. That method scans the module
 * folder once, which fills m_available, and then tries ids through SelectLanguage until one holds.
 * The outcome is m_wModuleLang, which LoadResString consults on every call, with 0 standing for
 * the program's own texts. The free functions at the top wrap the platform's profile calls and
 * share no state with the class.
 */
#include "app/Preferences.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/textconv.h"
#include "platform/langstring.h"
#include "platform/profile.h"
#include "platform/trace.h"
#include "platform/userlang.h"

namespace prefs {

// The locale text is what a module's file name is compared with, so its spelling must follow the
// files, even where it looks unusual. m_available runs parallel to these rows by index: a row
// added here needs kLanguageRows raised too. The loops in this unit stop at kLanguageRows and do
// not look for the terminator.
const UiLanguageModuleRow kUiLanguageTable[kLanguageRows + 1] = {
    {14337, 22780, 0, u"ar_AE", 1256, 22350}, {1069, 22781, 0, u"ba_BA", 1252, 22351},
    {1026, 22782, 0, u"bg_BG", 1251, 22352},  {1027, 22783, 0, u"ca_ES", 1252, 22353},
    {1029, 22784, 0, u"cz_CZ", 1250, 22354},  {1030, 22785, 0, u"da_DK", 1252, 22355},
    {1031, 22786, 0, u"de_DE", 1252, 22356},  {1032, 22787, 0, u"el_GR", 1253, 22357},
    {1033, 22788, 1, u"en_US", 1252, 22358},  {1034, 22789, 0, u"es_ES_T", 1252, 22359},
    {2305, 22790, 0, u"es_AS", 1252, 22360},  {1061, 22791, 0, u"et_EE", 1257, 22361},
    {1035, 22792, 0, u"fi_FI", 1252, 22362},  {1036, 22793, 0, u"fr_FR", 1252, 22363},
    {2304, 22794, 0, u"fr_BR", 1252, 22364},  {1110, 22795, 0, u"gl_ES", 1252, 22365},
    {1037, 22796, 0, u"he_IL", 1255, 22366},  {1038, 22797, 0, u"hu_HU", 1250, 22367},
    {1040, 22798, 0, u"it_IT", 1252, 22368},  {1041, 22799, 0, u"jp_JP", 932, 22369},
    {1042, 22800, 0, u"ko_KR", 949, 22370},   {1063, 22801, 0, u"lt_LT", 1257, 22371},
    {1062, 22802, 0, u"lv_LV", 1257, 22372},  {1082, 22803, 0, u"mt_MT", 1254, 22373},
    {1044, 22804, 0, u"nb_NO", 1252, 22374},  {2068, 22805, 0, u"nn_NO", 1252, 22375},
    {1043, 22806, 0, u"nl_NL", 1252, 22376},  {1045, 22807, 0, u"pl_PL", 1250, 22377},
    {1046, 22808, 0, u"pt_BR", 1252, 22378},  {2070, 22809, 0, u"pt_PT", 1252, 22379},
    {1048, 22810, 0, u"ro_RO", 1250, 22380},  {1049, 22811, 0, u"ru_RU", 1251, 22381},
    {1060, 22812, 0, u"sl_SI", 1250, 22382},  {1052, 22813, 0, u"sq_AL", 1252, 22383},
    {1053, 22814, 0, u"sv_SE", 1252, 22384},  {1055, 22815, 0, u"tr_TR", 1254, 22385},
    {1058, 22816, 0, u"ua_UA", 1251, 22386},  {2052, 22817, 0, u"zh_CN", 936, 22387},
    {1028, 22818, 0, u"zh_TW", 950, 22388},   {1066, 22819, 0, u"vi_VN", 1258, 22389},
    {0, 0, 0, nullptr, 0, 0},
};

namespace {

// The last resort of every fallback: its row is marked by each scan, and SelectLanguage accepts it
// without asking for a string table.
constexpr uint16_t kEnglish = 1033;

// Folds A to Z alone, independent of the system locale, which is enough for the plain ASCII names
// in the table.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

// The lengths must match before the loop, since it indexes both views by the length of the first.
bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// An empty string stays empty; a slash added to it would name the root folder, and Init could no
// longer detect a missing folder.
std::string WithSlash(std::string s) {
    if (!s.empty() && s.back() != '/') s += '/';
    return s;
}

// readlink writes no terminating zero, so the string is built from the returned length. A path cut
// off at PATH_MAX comes back with exactly that length, which Init refuses.
std::string RunningProgram() {
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return {};
    return std::string(buf, size_t(n));
}

}  // namespace

std::u16string ReadProfileString(const std::u16string& section, const std::u16string& key, const std::string& file,
                                 const std::u16string& def) {
    return platform::GetPrivateProfileString(section, key, def, 260, file);
}

int32_t ReadProfileInt(const std::u16string& section, const std::u16string& key, const std::string& file,
                       int32_t def) {
    return platform::GetPrivateProfileInt(section, key, def, file);
}

// The default is widened on the way in and the result narrowed on the way out, so the limit of 260
// passed by ReadProfileString applies here as well.
std::string ReadProfileStringA(const std::u16string& section, const std::u16string& key, const std::string& file,
                               const std::string& def) {
    return platform::WideToUtf8(ReadProfileString(section, key, file, platform::Utf8ToWide(def)));
}

// Key and value go down as pointers that are never null here: an empty value is passed as an empty
// string.
bool WriteProfileString(const std::u16string& section, const std::u16string& key, const std::u16string& value,
                        const std::string& file) {
    return platform::WritePrivateProfileString(section, &key, &value, file);
}

bool WriteProfileStringA(const std::u16string& section, const std::u16string& key, const std::string& value,
                         const std::string& file) {
    return WriteProfileString(section, key, platform::Utf8ToWide(value), file);
}

// Stored as decimal text, so -5 becomes "-5", by way of the two string writers above.
bool WriteProfileInt(const std::u16string& section, const std::u16string& key, int32_t value,
                     const std::string& file) {
    return WriteProfileStringA(section, key, std::to_string(value), file);
}

// "/x" and "/x/" both lead to "/x/config.ini".
bool WriteUpdateRun(const std::string& folder) {
    return WriteProfileString(kSection, u"UpdateRun", u"YES", WithSlash(folder) + kConfigFileName);
}

// Until the first scan the table's own flags apply, so IsAvailable can already be asked.
Preferences::Preferences() {
    for (size_t i = 0; i < kLanguageRows; ++i) m_available[i] = kUiLanguageTable[i].available != 0;
}

// The order matters: LoadConfig builds the snapshot path from the config folder, and the language
// step needs both the module folder and the values just read. On false, neither of those steps has
// run.
bool Preferences::Init(const std::string& programPath, const std::string& configFolder) {
    m_strProgramPath = programPath.empty() ? RunningProgram() : programPath;
    // A path too long for the system is refused rather than cut.
    if (m_strProgramPath.empty() || m_strProgramPath.size() >= PATH_MAX) return false;
    size_t slash = m_strProgramPath.rfind('/');
    // "/opt/app/viewer" gives "/opt/app/"; a bare "viewer" gives "./".
    m_strProgramFolder = slash == std::string::npos ? std::string("./") : m_strProgramPath.substr(0, slash + 1);
    m_strModuleFolder = m_strProgramFolder;
    m_strConfigFolder = WithSlash(configFolder.empty() ? platform::ConfigFolder() : configFolder);
    if (m_strConfigFolder.empty()) return false;
    LoadConfig(m_strConfigFolder + kConfigFileName);
    ApplyLanguageSetting();
    return true;
}

void Preferences::LoadConfig(const std::string& configFile) {
    // A snapshot folder set earlier is kept.
    if (m_strSnapshotFolder.empty() && !m_strConfigFolder.empty())
        m_strSnapshotFolder = m_strConfigFolder + kSnapshotFolderName + "/";
    if (!m_strSnapshotFolder.empty()) {
        struct stat st {};
        // mkdir makes one level only, so the config folder must already exist. A failure is traced
        // and the settings are read all the same.
        if (::stat(m_strSnapshotFolder.c_str(), &st) != 0 && ::mkdir(m_strSnapshotFolder.c_str(), 0777) != 0)
            platform::Trace("Preferences::LoadConfig - mkdir errno=%d\n", errno);
    }
    // The current value serves as the default, so a key missing from the file leaves its member as
    // it was.
    m_nImageSaveType = ReadProfileInt(kSection, u"ImageSaveType", configFile, m_nImageSaveType);
    m_nLangs = ReadProfileInt(kSection, u"Langs", configFile, m_nLangs);
    m_nLanguage = ReadProfileInt(kSection, u"Language", configFile, m_nLanguage);
}

void Preferences::ApplyLanguageSetting() {
    uint16_t id = kEnglish;
    if (m_nLangs) {
        switch (m_nLanguage) {
            case 0: id = kEnglish; break;
            case 1: id = 2052; break;
            case 2: id = 1028; break;
            case 3: id = 1049; break;
            default: return;  // an index of no language changes nothing
        }
    } else {
        // Only the two Chinese ids are matched here. A system set to 1049 ends at index 0 and
        // English, although index 3 exists for an explicit choice. The index changes in memory;
        // nothing is written to config.ini.
        uint16_t system = platform::UserDefaultLangId();
        if (system == 1028) {
            m_nLanguage = 2;
            id = 1028;
        } else if (system == 2052) {
            m_nLanguage = 1;
            id = 2052;
        } else {
            m_nLanguage = 0;
        }
    }
    SetLanguage(id);
}

// With id 2052 but no zh_CN.dll, the first selection fails and the user's locale is tried, say
// 1031, which needs de_DE.dll and a compiled-in table; failing that, English. An id of 0 keeps the
// earlier choice. The scan has to come first because SelectLanguage consults its marks.
void Preferences::SetLanguage(uint16_t id) {
    if (id) m_wLangId = id;
    if (!m_bScanned) ScanLanguageModules(m_strModuleFolder, false);
    if (m_wLangId == 0 || !SelectLanguage(m_strModuleFolder, m_wLangId)) {
        const uint16_t locale = platform::UserDefaultLangId();
        if (SelectLanguage(m_strModuleFolder, locale)) {
            m_wLangId = locale;
        } else {
            SelectLanguage(m_strModuleFolder, kEnglish);
            m_wLangId = kEnglish;
        }
    }
    std::u16string probe;
    // LoadResString already falls back to the program's own text, so this fails only when both
    // sources have nothing for 101.
    if (!LoadResString(probe, 101)) {
        SelectLanguage(m_strModuleFolder, kEnglish);
        m_wLangId = kEnglish;
    }
}

void Preferences::ScanLanguageModules(const std::string& folder, bool force) {
    if (m_bScanned && !force) return;
    // Set before the folder is opened: a folder that cannot be read is not tried again unless
    // force is given.
    m_bScanned = true;
    // All marks are rebuilt, so a forced scan also drops languages whose file has gone.
    for (size_t i = 0; i < kLanguageRows; ++i) m_available[i] = kUiLanguageTable[i].id == kEnglish;
    if (folder.empty()) return;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    // Names only: the files themselves are never opened.
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.size() <= 4) continue;
        std::u16string wide = platform::Utf8ToWide(name);
        if (!SameIgnoringCase(std::u16string_view(wide).substr(wide.size() - 4), u".dll")) continue;
        struct stat st {};
        // Looked up relative to the open folder and through links: a link to a file counts, while
        // a dangling link or a folder with such a name is skipped.
        if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0 || S_ISDIR(st.st_mode)) continue;
        std::u16string_view base = std::u16string_view(wide).substr(0, wide.size() - 4);
        for (size_t i = 0; i < kLanguageRows; ++i)
            if (SameIgnoringCase(base, kUiLanguageTable[i].locale)) m_available[i] = true;
    }
    ::closedir(d);
}

// The folder is not used; availability comes from the last scan. When no available row matches,
// the language selected before stays in force.
bool Preferences::SelectLanguage(const std::string& /*folder*/, uint16_t id) {
    size_t row = kLanguageRows;
    for (size_t i = 0; i < kLanguageRows; ++i)
        if (kUiLanguageTable[i].id == id && m_available[i]) {
            row = i;
            break;
        }
    if (row == kLanguageRows) return false;
    // From here on the old selection is gone: if the program lacks a table for id, the result is
    // false and its own texts are in use. English needs nothing more than this reset.
    FreeLanguageModule();
    if (id == kEnglish) return true;
    if (!platform::HasStringTable(id)) return false;
    m_wModuleLang = id;
    return true;
}

void Preferences::FreeLanguageModule() { m_wModuleLang = 0; }

// An empty text in the selected table counts as missing and leads to the program's own. On false,
// out is empty.
bool Preferences::LoadResString(std::u16string& out, uint32_t id) const {
    out.clear();
    if (m_wModuleLang != 0 && LoadStringByLang(out, nullptr, id, m_wModuleLang) && !out.empty()) return true;
    out = LoadLangString(id);
    return !out.empty();
}

// Independent of the selected language, and unlike LoadResString it goes by the call's result
// alone, without testing for empty text.
bool Preferences::LoadResStringLang(std::u16string& out, uint32_t id, uint16_t language) {
    if (LoadStringByLang(out, nullptr, id, language)) return true;
    return LoadStringByLang(out, nullptr, id, kEnglish);
}

// True means that the row is marked, not that its texts exist: SelectLanguage can still refuse the
// id. An id outside the table gives false.
bool Preferences::IsAvailable(uint16_t id) const {
    for (size_t i = 0; i < kLanguageRows; ++i)
        if (kUiLanguageTable[i].id == id) return m_available[i];
    return false;
}

}  // namespace prefs
