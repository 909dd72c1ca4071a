/*
 * Keeps the settings in one INI file. The reading methods go to the file at each call, and the
 * setters share Write, which reports a failure by trace and callback. ReadSettings fills the
 * public members and corrects stored values on the way, so onWriteFailed has to be set before it
 * to hear of those failures. WriteBack takes its values as arguments, not from the members.
 */
#include "app/DefaultFolderIni.h"

#include <sys/stat.h>

#include <charconv>

#include "platform/textconv.h"
#include "platform/langstring.h"
#include "platform/profile.h"
#include "platform/trace.h"

namespace {
constexpr size_t kBuf = 260;
constexpr uint32_t IDS_SETTING_FAILED = 310;


// Accepts whatever stat can reach, a plain file as well as a folder; an empty path counts as
// missing.
bool PathExists(const std::u16string& p) {
    if (p.empty()) return false;
    struct stat st;
    return ::stat(platform::WideToUtf8(p).c_str(), &st) == 0;
}
}  // namespace

CDefaultFolderIni::CDefaultFolderIni(std::string path) : m_strPath(std::move(path)) {
    if (m_strPath.empty()) m_strPath = DefaultPath();
}

std::string CDefaultFolderIni::DefaultPath() {
    std::string dir = platform::ConfigFolder();
    return (dir.empty() ? std::string(".") : dir) + "/Default_Folder.ini";
}

bool CDefaultFolderIni::FileExists() const {
    struct stat st;
    return ::stat(m_strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

uint16_t CDefaultFolderIni::ReadLanguageSetting(uint16_t userDefault) const {
    std::u16string v = platform::GetPrivateProfileString(u"System", u"LanguageID", u"NULL", kBuf, m_strPath);
    uint16_t id = userDefault;
    if (v != u"NULL") {
        // A decimal number as wcstol reads it: leading blanks, a sign, digits.
        std::string s = platform::WideToUtf8(v);
        size_t b = s.find_first_not_of(" \t");
        long n = 0;
        // On text without digits or a number too big for long, from_chars leaves n at 0. Values
        // outside 1 to 65535 also become 0, so "70000" gives id 0 instead of wrapping to 4464.
        if (b != std::string::npos) std::from_chars(s.data() + b, s.data() + s.size(), n);
        id = (n > 0 && n <= 0xFFFF) ? uint16_t(n) : 0;
    }
    // Checks userDefault as well as a stored id, so the caller may pass a system language that has
    // no texts here.
    if (!platform::HasStringTable(id)) id = 1033;
    return id;
}

bool CDefaultFolderIni::Write(const char16_t* section, const char16_t* key, const std::u16string& value) {
    std::u16string k = key;
    bool ok = platform::WritePrivateProfileString(section, &k, &value, m_strPath);
    if (!ok) {
        platform::Trace("CDefaultFolderIni::Write [%s] %s failed\n", platform::WideToUtf8(section).c_str(), platform::WideToUtf8(k).c_str());
        if (onWriteFailed) onWriteFailed(IDS_SETTING_FAILED);
    }
    return ok;
}

bool CDefaultFolderIni::WriteMapEnable(bool on) { return Write(u"GoogleMap", u"Enable", on ? u"1" : u"0"); }
bool CDefaultFolderIni::WriteGSensorEnable(bool on) { return Write(u"GSensor", u"Enable", on ? u"1" : u"0"); }
bool CDefaultFolderIni::WriteFolderPath(const std::u16string& path) { return Write(u"FolderPath", u"Path", path); }
bool CDefaultFolderIni::WriteShowGpsInfo(bool on) { return Write(u"GoogleMap", u"ShowInfo", on ? u"1" : u"0"); }

// Only the exact text "1" is on; a missing key, "01" or "true" reads as off, matching how
// ReadSettings treats the switches.
bool CDefaultFolderIni::ReadSwitch(const char16_t* section, const char16_t* key) const {
    return platform::GetPrivateProfileString(section, key, u"", kBuf, m_strPath) == u"1";
}

std::u16string CDefaultFolderIni::ReadFolderPath() const {
    return platform::GetPrivateProfileString(u"FolderPath", u"Path", u"", kBuf, m_strPath);
}

bool CDefaultFolderIni::WriteSourceFolder(const std::u16string& path) { return Write(u"FolderPath", u"LastSource", path); }

std::u16string CDefaultFolderIni::ReadSourceFolder() const {
    return platform::GetPrivateProfileString(u"FolderPath", u"LastSource", u"", kBuf, m_strPath);
}

void CDefaultFolderIni::ReadSettings(const Defaults& def) {
    std::u16string v = platform::GetPrivateProfileString(u"GoogleMap", u"Enable", u"", kBuf, m_strPath);
    // An empty or missing switch takes the profile default and stores it, so a later change of
    // that default no longer affects this user. Any other text than "1" is rewritten as "0".
    if (v.empty()) {
        m_bMapEnable = def.mapEnable ? 1 : 0;
        WriteMapEnable(m_bMapEnable != 0);
    } else if (v == u"1") {
        m_bMapEnable = 1;
    } else {
        m_bMapEnable = 0;
        WriteMapEnable(false);
    }

    v = platform::GetPrivateProfileString(u"GoogleMap", u"Select", u"", kBuf, m_strPath);
    // Other text leaves the member as it was, and nothing is written back.
    if (v == u"0") m_nMapSelect = 0;
    else if (v == u"1") m_nMapSelect = 1;

    m_bShowGpsInfo = platform::GetPrivateProfileInt(u"GoogleMap", u"ShowInfo", 0, m_strPath);

    v = platform::GetPrivateProfileString(u"GSensor", u"Enable", u"", kBuf, m_strPath);
    if (v.empty()) {
        m_bGSensorEnable = def.gsensorEnable ? 1 : 0;
        WriteGSensorEnable(m_bGSensorEnable != 0);
    } else if (v == u"1") {
        m_bGSensorEnable = 1;
    } else {
        m_bGSensorEnable = 0;
        WriteGSensorEnable(false);
    }

    m_strBackupFolder = ReadFolderPath();
    if (!PathExists(m_strBackupFolder)) {
        bool wasSet = !m_strBackupFolder.empty();
        m_strBackupFolder.clear();
        // A stored path that cannot be reached at start is erased from the file too, so it does
        // not return once the folder does. With nothing stored, the empty key is written only into
        // an existing file.
        if (wasSet || FileExists()) WriteFolderPath(u"");
    }
}

int CDefaultFolderIni::WriteBack(int savedSideWindows, int mapSelect, uint16_t langId) {
    int failed = 0;
    // Whole values are compared, not bits: 2 stores map "1" and G-sensor "0", 3 stores both as
    // "1", and a value outside 1 to 3 stores both as "0". A failed write does not stop the later
    // ones.
    failed += !Write(u"GoogleMap", u"Enable", (savedSideWindows == 2 || savedSideWindows == 3) ? u"1" : u"0");
    if (mapSelect == 0 || mapSelect == 1)
        failed += !Write(u"GoogleMap", u"Select", mapSelect ? u"1" : u"0");
    failed += !Write(u"GSensor", u"Enable", (savedSideWindows == 1 || savedSideWindows == 3) ? u"1" : u"0");
    std::string n = std::to_string(unsigned(langId));
    failed += !Write(u"System", u"LanguageID", std::u16string(n.begin(), n.end()));
    return failed;
}
