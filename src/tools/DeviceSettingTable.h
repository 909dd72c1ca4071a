// The camera's device settings as data: the built-in table of choices the
// device-setting list shows (one or more rows per setting), the pairs that
// turn its stored Japanese texts into English ones, and the byte layout of
// the 48-byte record that the settings come to on the card.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devset {

// Setting types of the table (the list control also knows 0 and 4).
enum SettingType : int32_t {
    kTypeOnOff = 0,
    kTypeChoice = 1,
    kTypeDate = 2,
    kTypeTime = 3,
    kTypeNumber = 4,
    kTypeText = 5,
    kTypeLevel = 6,
};

// Value byte of a level setting's "raw value" row.
constexpr uint8_t kRawLevel = 17;
// Settings whose level may take a raw value, and where those values go.
constexpr int32_t kFirstLevelSetting = 2;
constexpr int32_t kLastLevelSetting = 7;
constexpr size_t kRawValueOffset = 24;  // from the level's own byte
constexpr size_t kTextUnits = 8;        // UTF-16 code units of the text setting

// One row. Field order is the table's; the table is writable: applying a
// device-setting file sets the file marks, raw values and the edit text.
struct DeviceSettingRow {
    int32_t id;           // 0..21; -1 ends the table
    int32_t type;         // SettingType
    int32_t defaultMark;  // 1: restored by "set default"
    int32_t initialMark;  // 1: chosen at start (second language selection)
    int32_t fileMark;     // 1: matches the device-setting file read last
    const char16_t* label;      // first row of a setting only, else empty
    const char16_t* valueText;  // this row's choice or date/time part
    uint8_t valueByte;
    uint8_t flagA;  // 0: the setting has no list row
    uint16_t reserved16;
    uint8_t reserved8;
    uint8_t rawValue;  // hundredths; 200 on the raw rows of level settings
    std::optional<std::u16string> editText;  // text setting: the file's text
    int32_t flagB;  // 0: not offered with the second language selection
};

// The 169 rows and the terminator, as built in.
const std::vector<DeviceSettingRow>& BuiltInDeviceSettingTable();
// Rows before the terminator (or the end of the vector).
size_t DeviceSettingRowCount(const std::vector<DeviceSettingRow>& table);

// Where a setting's bytes lie in the record.
struct SettingSlot {
    int32_t id = -1;
    int32_t type = -1;
    size_t offset = 0;    // first byte
    size_t size = 0;      // bytes at offset
    size_t firstRow = 0;  // table index of its first row
    size_t rowCount = 0;
};
// One slot per setting, in table order; empty when the table's rows of one
// setting do not follow each other.
std::vector<SettingSlot> DeviceSettingLayout(const std::vector<DeviceSettingRow>& table);
// Bytes of the record for this table: 16 for a text, 2 for a level, one
// per row for date and time, else 1 (48 for the built-in table).
size_t GetDeviceSettingRecordSize(const std::vector<DeviceSettingRow>& table);

// The stored text shown for UI languages other than Japanese (1041): its
// English pair, or the text itself when it has none.
std::u16string TranslateSettingText(const std::u16string& text, uint16_t uiLanguage);

struct SettingTextPair {
    const char16_t* stored;
    const char16_t* english;
};
extern const SettingTextPair kDeviceSettingLabelTable[40];

}  // namespace devset
