// The numbers the ToolBox and the backup dialog read from what the user
// typed or checked, without any window: marker thresholds, the raw values
// of the device-setting list, and the grouping of chosen recordings into
// job items. Numbers are read and printed in the C locale whatever the
// user's locale is, so "0.60" is "0.60" everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A marker threshold in G: the whole text must be digits with at most one
// '.', after an optional '-', and v <= 2.00 and v != 0 (a negative one
// switches its kind off). Nothing else is a threshold ("1,5", "abc", "",
// "0" and "2.01" are not).
std::optional<double> ParseMarkerThreshold(std::u16string_view text);
// "%.2f" of v, locale-free ("%.3f" with decimals 3).
std::u16string FormatFixed(double v, int decimals = 2);

// What the range check of a raw-value edit decides about its text.
struct SettingRangeVerdict {
    bool pass = true;
    std::u16string replacement;  // the text the box is set to when it fails
    uint32_t message = 0;        // string id shown when it fails
};
// Texts of at most 4 digits and '.', read as 0.50 .. 2.00 (an empty text
// reads as 0). selection: something is selected in the box (always passes).
SettingRangeVerdict CheckSettingRange(std::u16string_view text, bool selection = false);
// The raw value times 100, rounded to the nearest integer (0.57 gives 57,
// 1.15 gives 115); nothing for a text that is no number.
std::optional<int> RawValueTimes100(std::u16string_view text);

// One job item as the backup dialog builds it: consecutive record indexes
// first .. first + count - 1.
struct RecordGroup {
    int first = 0;
    int count = 0;
};
// The checked rows' record indexes (rows in list order) grouped: a new group
// starts wherever the next chosen record is not the one right after the
// previous chosen record, so every group holds exactly chosen records, in
// every mode (also where the list shows only some records).
std::vector<RecordGroup> GroupChosenRecords(const std::vector<int>& rowRecords, const std::vector<bool>& checked);
