// The device-setting record: built from what the device-setting list holds,
// applied back to the table from a record, and kept on the card as the file
// "lxr5300.qmt" (the 48 record bytes and the file's own 11-byte name).
//
// The list control hands over one SettingRowValue per list row; nothing
// here needs a window, so the ToolBox only passes those values through.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/DeviceSettingTable.h"
#include "tools/ToolBoxReport.h"

namespace devset {

constexpr size_t kRecordBytes = 48;
constexpr char kFileName[] = "lxr5300.qmt";
constexpr size_t kFileNameBytes = 11;
constexpr size_t kFileBytes = kRecordBytes + kFileNameBytes;
constexpr size_t kDateOffset = 19;
constexpr size_t kTimeOffset = 23;

using Record = std::array<uint8_t, kRecordBytes>;

// Local wall-clock time, month 1..12.
struct LocalDateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalDateTime LocalNow();
bool operator<(const LocalDateTime& a, const LocalDateTime& b);

// One row of the device-setting list as the list control reads it back.
struct SettingRowValue {
    int32_t offset = 0;  // the setting's first record byte (the list's index column)
    int32_t id = -1;
    int32_t type = -1;
    int32_t checked = 0;  // on/off: the box is checked
    // Choice: the value byte of the selected entry; level: the selected
    // entry's index; -1 when nothing is selected.
    int32_t value = -1;
    // Number and text: the edit's text. Level with the raw entry selected:
    // the raw value in hundredths as decimal text (RawValueTimes100).
    std::u16string text;
    uint8_t date[4] = {};  // year high, year low, month, day
    uint8_t time[3] = {};  // hour, minute, second
    bool hasValue = false;  // date and time: the picker holds a value
};

// The date and time the pickers show for the table's seven date and time
// parts: the parts themselves when their year is set and lies ahead of now,
// else now.
LocalDateTime PickerDateTime(const uint8_t parts[7], const LocalDateTime& now);

// The record for the list's rows. A setting without a row (the vehicle
// type), a choice without a selection or with a value the setting does not
// offer takes the table's default; a date or time picker without a value
// takes the bytes of fileRecord, or zeros. False when a row names a setting
// the table lacks, or its type or offset differ from the table's.
bool BuildDeviceSettingRecord(const std::vector<DeviceSettingRow>& table, const std::vector<SettingRowValue>& rows,
                              const std::optional<Record>& fileRecord, std::vector<uint8_t>& out);

// Marks, date and time parts, raw values and the text of the table from a
// record (the vehicle type's byte is not applied). False, table unchanged,
// when the record is shorter than the table's layout needs.
bool ApplyDeviceSettingBytes(std::vector<DeviceSettingRow>& table, const uint8_t* record, size_t length);

// File results.
enum FileResult : int32_t {
    kFileOk = 0,
    kFileCannotOpen = -1,
    kFileWrongLength = -2,   // not the 59 bytes of a device-setting file
    kFileNotSettings = -3,   // its name is not at the end
    kFileReadFailed = -4,
    kFileWriteFailed = -5,   // a write, fsync or close failed
    kFileBadRecord = -6,     // the record is not 48 bytes
};

// "<root>/lxr5300.qmt"; empty for an empty root.
std::string DeviceSettingFilePath(const std::u16string& root);
// The record of the file at path, exactly 59 bytes ending in its name.
int32_t ReadDeviceSettingFileAt(const std::string& path, Record& out);
// Writes the record and the name as path: into a new file beside it, which
// replaces path only when every write, the fsync and the close succeeded
// (otherwise it is removed and path stays as it was).
int32_t WriteDeviceSettingFileAt(const std::string& path, const std::vector<uint8_t>& record);

// The device-setting state the ToolBox keeps: its writable copy of the
// table, the record built last and the record of the file read last.
class DeviceSettingModel {
public:
    DeviceSettingModel();

    std::vector<DeviceSettingRow>& Table() { return m_table; }
    const std::vector<uint8_t>& SettingRecord() const { return m_settingRecord; }
    const std::optional<Record>& FileRecord() const { return m_fileRecord; }
    size_t FileRecordLength() const { return m_nFileRecordLen; }

    // Each switch to the first two pages: the record from the list's rows.
    bool BuildDeviceSettingRecord(const std::vector<SettingRowValue>& rows);
    // A switch to the list's page: the record built last applied to the
    // table (the list is then refilled from it).
    bool ApplySettingRecord();
    // lxr5300.qmt in the card root read and applied (a FileResult).
    int32_t ReadDeviceSettingFile(const std::u16string& root);
    // The "Apply" button: the record from the rows written to the card
    // root. Reports 304 (no drive), 315 (no record), 184 (not written) or
    // 309 (written).
    ToolBoxReport WriteDeviceSettingFile(const std::u16string& root, const std::vector<SettingRowValue>& rows);

private:
    std::vector<DeviceSettingRow> m_table;
    std::vector<uint8_t> m_settingRecord;
    std::optional<Record> m_fileRecord;
    size_t m_nFileRecordLen = 0;
};

}  // namespace devset
