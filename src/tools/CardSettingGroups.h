// The ToolBox's device-setting and time-zone groups: their entries as data
// and the two "Setting to card" handlers, which take the values the
// controls hold and write the card's settings sector through the card
// controller.
#pragma once

#include <cstdint>
#include <string>

#include "tools/ToolBoxReport.h"

class KECtrl;

namespace cardset {

// Entries of the device-setting group's combos (index: text); each starts
// at index 0. The three sensitivity trackbars run from 1 to 20.
extern const char16_t* const kResolutionEntries[2];  // "720P", "VGA"
extern const char16_t* const kFrameRateEntries[2];   // "30", "15"
extern const char16_t* const kTvOutEntries[2];       // "NTSC", "PAL"
extern const char16_t* const kMicEntries[2];         // "On", "Off"
constexpr int kSensitivityMin = 1;
constexpr int kSensitivityMax = 20;

// What the group's controls hold: combo selections and trackbar positions.
struct DeviceSettingChoices {
    int resolution = 0;
    int frameRate = 0;
    int tvOut = 0;
    int mic = 0;
    int x = kSensitivityMin, y = kSensitivityMin, z = kSensitivityMin;
};

// Entry i stands for UTC offset i - 12 hours.
constexpr int kTimeZoneCount = 25;
constexpr int kTimeZoneInitialIndex = 20;
extern const char16_t* const kTimeZoneEntries[kTimeZoneCount];

// "Setting to card" of the device-setting group: 309 when written, else
// 314 with the drive.
ToolBoxReport WriteDeviceSettingsToCard(KECtrl* card, const std::u16string& drive, const DeviceSettingChoices& c);

// "Setting to card" of the time-zone group with the combo's selection: 309
// when the card holds the zone, else 314. A selection outside the 25
// entries is refused before the card is touched.
ToolBoxReport SetCardTimeZoneFromIndex(KECtrl* card, const std::u16string& drive, int index);

}  // namespace cardset
