/*
 * Turns the choices held by the ToolBox's device-setting and time-zone controls into card
 * controller calls, and the controller's answer into a message for the user. Combo positions are
 * the values sent, so the order of each entry array is part of what the card receives. Both
 * handlers end in Outcome, which picks the finished or check-disk message.
 */
#include "tools/CardSettingGroups.h"

#include "sdk/KESDK.h"

namespace cardset {

const char16_t* const kResolutionEntries[2] = {u"720P", u"VGA"};
const char16_t* const kFrameRateEntries[2] = {u"30", u"15"};
const char16_t* const kTvOutEntries[2] = {u"NTSC", u"PAL"};
const char16_t* const kMicEntries[2] = {u"On", u"Off"};

// The position is the encoding: SetCardTimeZoneFromIndex subtracts 12 from it, so index 20 sends
// +8 and index 0 sends -12. Inserting or sorting entries would shift the zones written.
const char16_t* const kTimeZoneEntries[kTimeZoneCount] = {
    u"(GMT-12) International Date Line West",
    u"(GMT-11) American Samoa Time",
    u"(GMT-10) Hawaii Standard Time",
    u"(GMT-9) Yukon Standard Time",
    u"(GMT-8) Pacific Standard Time",
    u"(GMT-7) Mountain Standard Time",
    u"(GMT-6) Central Standard Time",
    u"(GMT-5) Eastern Standard Time ",
    u"(GMT-4) Atlantic Standard Time",
    u"(GMT-3) Newfoundland Time",
    u"(GMT-2) Azores Time",
    u"(GMT-1) West Africa Time",
    u"(GMT+0) Greenwich Mean Time",
    u"(GMT+1) Central European Time",
    u"(GMT+2) Eastern European Time",
    u"(GMT+3) Baghdad Time",
    u"(GMT+4) Caucasus Standard Time",
    u"(GMT+5) Islamabad Standard Time",
    u"(GMT+6) Novosibirsk Standard Time",
    u"(GMT+7) Christmas Island Time",
    u"(GMT+8) China Coast Time",
    u"(GMT+9) Japan Standard Time",
    u"(GMT+10) East Australian Standard Time",
    u"(GMT+11) Solomon Islands Time",
    u"(GMT+12) Wellington Standard Time",
};

namespace {

ToolBoxReport Outcome(int32_t result, bool ok, const std::u16string& drive) {
    ToolBoxReport r;
    r.result = result;
    if (ok) {
        r.stringId = toolbox_msg::kSettingFinished;
        r.icon = ReportIcon::Information;
    } else {
        r.stringId = toolbox_msg::kCheckDisk;
        r.icon = ReportIcon::Exclamation;
        r.drive = drive;
    }
    return r;
}

}  // namespace

ToolBoxReport WriteDeviceSettingsToCard(KECtrl* card, const std::u16string& drive, const DeviceSettingChoices& c) {
    // Positions are sent, not texts: choosing "VGA" sends 1 in the first byte.
    const uint8_t s[7] = {uint8_t(c.resolution), uint8_t(c.frameRate), uint8_t(c.tvOut), uint8_t(c.mic),
                          uint8_t(c.x),          uint8_t(c.y),         uint8_t(c.z)};
    int32_t rc = KE_WriteDeviceSettings(card, drive, s);
    return Outcome(rc, rc == 0, drive);
}

ToolBoxReport SetCardTimeZoneFromIndex(KECtrl* card, const std::u16string& drive, int index) {
    // No selection would otherwise write -13 hours, which no camera knows.
    if (index < 0 || index >= kTimeZoneCount) return Outcome(-1, false, drive);
    int32_t rc = KE_SetCardTimeZone(card, drive, index - 12);
    // Here -1 alone means failure, while the device settings above count as written on 0 alone.
    return Outcome(rc, rc != -1, drive);
}

}  // namespace cardset
