// CSettingCtrl: the device-setting list. One row per setting of the
// device-setting table (settings without a list row only take their record
// bytes), with an editor fitted to the setting's type in the "Value" column
// and, for a level setting, the raw-value edit in "detail" while its raw
// entry is chosen. The row's facts (setting id, type, record offset,
// default) are row data, found by setting id, never by list position.
// Numbers are read and shown in the C locale.
#pragma once

#include "tools/ListRowPlacement.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/DeviceSettingRecord.h"
#include "tools/DeviceSettingTable.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QTimeEdit;

class CSettingCtrl : public RowPlacedList {
    Q_OBJECT
public:
    using Translate = std::function<std::u16string(const std::u16string&)>;
    explicit CSettingCtrl(QWidget* parent = nullptr);

    int FillSettings(std::vector<devset::DeviceSettingRow>& table, const Translate& translate);
    // The existing editors set from the table's file marks and stored
    // values (a device-setting file applied to it).
    void ApplySettings(const std::vector<devset::DeviceSettingRow>& table, const Translate& translate);
    void SetDefaults();
    // The row's value as the record builder reads it; false for a row that
    // does not exist.
    bool GetRowValue(int row, devset::SettingRowValue& out) const;
    std::vector<devset::SettingRowValue> RowValues() const;
    int FindRowById(int settingId) const;
    void RefreshTitles();
    // Shows every row's editors whose cells lie whole in the list (the
    // raw-value edit only for its entry), hides the others; last row first.
    // Runs after every scroll and geometry change and on the mouse wheel,
    // which does not scroll the list; the ToolBox calls it after a fill.
    void Relayout();
    // The height of the control's window in pixels.
    int GetHeight() const { return frameGeometry().height(); }

    // The editors of a row (null where the type has none).
    QComboBox* RowCombo(int row) const;
    QLineEdit* RowEdit(int row) const;      // number, text, or the level's raw value
    QCheckBox* RowCheck(int row) const;     // on/off, or a picker's "has a value"
    QDateEdit* RowDate(int row) const;
    QTimeEdit* RowTime(int row) const;

    int m_nLanguageSel = 0;

protected:
    void PlaceRows() override { Relayout(); }

private:
    struct Facts {
        int32_t id = -1, type = -1, offset = 0;
        int defIndex = -1;        // choice and level: the default entry; on/off: the value byte
        std::u16string defText;   // number: the default text
        QCheckBox* check = nullptr;
        QComboBox* combo = nullptr;
        QLineEdit* edit = nullptr;
        QDateEdit* date = nullptr;
        QTimeEdit* time = nullptr;
    };
    struct SoundChoice {
        QString text;
        uint8_t value;
        bool mark;
    };
    bool IsChosenRow(const devset::DeviceSettingRow& r) const;
    // The fill's steps.
    using TextOf = std::function<QString(const char16_t*)>;
    void ResetList();
    // The date and time the pickers show; the message when the table's
    // date and time parts are incomplete.
    devset::LocalDateTime DateTimeToShow(const std::vector<devset::DeviceSettingRow>& table,
                                         const std::vector<devset::SettingSlot>& layout);
    // Sets the slot's file choice marks; its first chosen row or null.
    const devset::DeviceSettingRow* MarkChosenRows(std::vector<devset::DeviceSettingRow>& table,
                                                   const devset::SettingSlot& s) const;
    void CreateRowEditor(int row, Facts& f, const std::vector<devset::DeviceSettingRow>& table,
                         const devset::SettingSlot& s, const devset::DeviceSettingRow* pick,
                         const devset::LocalDateTime& shown, const TextOf& tr);
    void ChoiceEditor(int row, Facts& f, const std::vector<devset::DeviceSettingRow>& table,
                      const devset::SettingSlot& s, const devset::DeviceSettingRow* pick, const TextOf& tr);
    void AddSoundTypeChoice(const devset::DeviceSettingRow& t, const TextOf& tr);
    void RawValueEdit(int row, Facts& f);
    void TextEditor(int row, Facts& f, const devset::SettingSlot& s, const devset::DeviceSettingRow* pick);
    void LinkDateTimeChecks();
    // One row of ApplySettings; the date and time parts gather in parts.
    void ApplySettingRow(int row, const std::vector<devset::DeviceSettingRow>& table, const devset::SettingSlot& s,
                         const Translate& translate, uint8_t parts[7], size_t& part);
    void ShowRawEdit(int row);
    void RefillSoundTypes(bool selectMarked);
    // The range check of a number or raw-value edit on its text: false (the
    // text reset, the message shown) when it fails.
    bool CheckRange(QLineEdit* e);
    bool eventFilter(QObject* watched, QEvent* e) override;

    std::vector<Facts> m_rows;
    std::vector<SoundChoice> m_sound[2];
};
