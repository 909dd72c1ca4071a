// What a ToolBox handler asks its dialog to show: a string-table message
// with its icon (none when stringId is 0), and whether the ToolBox closes.
#pragma once

#include <cstdint>
#include <string>

enum class ReportIcon { None, Information, Exclamation, Error };

struct ToolBoxReport {
    int32_t result = 0;        // the code the handler's card or file call gave
    uint32_t stringId = 0;     // 0: no message
    ReportIcon icon = ReportIcon::None;
    // The drive of string 314: a mount point (or a card image) stands where
    // the drive letter and its ":\" stood.
    std::u16string drive;
    bool closeToolBox = false;

    // The message in the current UI language with the drive in it.
    std::u16string Text() const;
};

// String ids of the messages these handlers show.
namespace toolbox_msg {
constexpr uint32_t kUnlockSdCard = 184;       // "Please make sure your SD Card is UNLocked !!"
constexpr uint32_t kDiskNotFormatted = 301;   // "Disk not formatted !!"
constexpr uint32_t kSelectDisk = 304;         // "Please select the disk."
constexpr uint32_t kSettingFinished = 309;    // "Device setting finished !!"
constexpr uint32_t kConfirmFirmware = 311;    // "Are you sure you want to upload the firmware to the SD card?"
constexpr uint32_t kFirmwareFinished = 312;   // "Firmware upload finished !!"
constexpr uint32_t kInvalidFile = 313;        // "This is not a valid file !!"
constexpr uint32_t kCheckDisk = 314;          // "Please make sure your disk is %c:\ ."
constexpr uint32_t kMemoryAlloc = 315;        // "Memory alloc failed !!"
constexpr uint32_t kSelectBinFile = 334;      // "Please select the BIN (.bin) file."
}  // namespace toolbox_msg
