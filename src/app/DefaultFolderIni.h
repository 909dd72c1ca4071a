// Default_Folder.ini: the settings that outlive a run (backup folder, map
// and G-sensor window switches, map choice, GPS information, UI language).
// Read at start, written back when the main dialog goes; single keys are
// also read and written by other dialogs.
//
// The file lives in the user's config folder: the program's own folder is
// not writable once installed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CDefaultFolderIni {
public:
    // path: the file; empty means Default_Folder.ini in the config folder.
    explicit CDefaultFolderIni(std::string path = {});

    static std::string DefaultPath();
    const std::string& Path() const { return m_strPath; }
    bool FileExists() const;

    // [System] LanguageID, or the user's default when it is missing or
    // "NULL". An id without a string table gives English: any other choice
    // would show every text empty.
    uint16_t ReadLanguageSetting(uint16_t userDefault) const;

    // Profile defaults for the two window switches.
    struct Defaults {
        int mapEnable = 0;
        int gsensorEnable = 1;
    };
    // The start-up read of [GoogleMap] Enable/Select/ShowInfo, [GSensor]
    // Enable and [FolderPath] Path, with the corrections written back.
    void ReadSettings(const Defaults& def);

    bool WriteMapEnable(bool on);
    bool WriteGSensorEnable(bool on);
    bool WriteFolderPath(const std::u16string& path);
    bool WriteShowGpsInfo(bool on);
    // Whether [section] key reads "1" now.
    bool ReadSwitch(const char16_t* section, const char16_t* key) const;
    // [FolderPath] Path as stored now.
    std::u16string ReadFolderPath() const;
    // [FolderPath] LastSource: the folder last chosen as a source, kept
    // apart from the backup folder.
    bool WriteSourceFolder(const std::u16string& path);
    std::u16string ReadSourceFolder() const;

    // The write-back at the main dialog's end: Enable keys from the set of
    // companion windows (bit 0 G-sensor, bit 1 map), Select for 0 and 1
    // only, then the language. Returns the number of failed writes.
    int WriteBack(int savedSideWindows, int mapSelect, uint16_t langId);

    // Called with the string id of the message for every failed write
    // (310 "Setting failed...").
    std::function<void(uint32_t stringId)> onWriteFailed;

    // Values read by ReadSettings.
    int m_bMapEnable = 0;
    int m_nMapSelect = 0;
    int m_bShowGpsInfo = 0;
    int m_bGSensorEnable = 0;
    std::u16string m_strBackupFolder;

private:
    bool Write(const char16_t* section, const char16_t* key, const std::u16string& value);
    std::string m_strPath;
};
