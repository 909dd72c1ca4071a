// Firmware upload: the image file's checks and sums, and the hand-over to
// the card tools, which write it with its header sector into a firmware
// slot. Refused images never reach the card.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/ToolBoxReport.h"

class KECtrl;

namespace firmware {

// Accepted file lengths.
constexpr uint64_t kMinImageBytes = 0xA0000;
constexpr uint64_t kMaxImageBytes = 0x7FFE00;
// The partial sum covers these bytes (ending at kMinImageBytes).
constexpr uint64_t kPartialSumOffset = 4096;
constexpr uint64_t kPartialSumBytes = 0x9F000;

enum SumMode { kSumFull = 0, kSumPartial = 1 };

// Targets of the three upload buttons: the slot the image asks for, and
// the two slots by their position in MiB (slot A at 120, slot B at 125).
constexpr uint32_t kTargetAuto = 0;
constexpr uint32_t kTarget120M = 120;
constexpr uint32_t kTarget125M = 125;

// The file dialog of the upload.
constexpr char16_t kDefaultExtension[] = u"BIN";
constexpr char16_t kFileFilter[] = u"BIN files(*.bin) (*.bin);;(*)";

struct FirmwareImage {
    std::unique_ptr<uint8_t[]> padded;  // the file, zero-filled to whole sectors
    uint64_t fileLength = 0;
    uint32_t paddedLength = 0;
    uint32_t fullSum = 0;
    uint32_t partialSum = 0;
};

// The sum, modulo 2^32, of the little-endian 16-bit words of the file's
// bytes (an odd length gets a zero byte); mode kSumPartial sums only the
// kPartialSumBytes from kPartialSumOffset. 0 when the length lies outside
// the accepted range.
uint32_t SumFirmwareWords(const uint8_t* bytes, uint64_t length, int mode);
// The same over a file; 0 also when it cannot be opened or read.
uint32_t SumFirmwareWords(const std::u16string& path, int mode);

// Reads an image file (opened read-only) whole: 0; -5 its length is not
// accepted or its partial sum is 0; -1 it cannot be opened or read;
// -6 out of memory.
int32_t LoadFirmwareImage(const std::u16string& path, FirmwareImage& out);

// The upload after the user confirmed and chose the file: the image read
// and checked, then written through the card controller. An image that is
// refused before the card is touched keeps the ToolBox open (313); every
// card result closes it, with 312, 314, 313, 315 or 301 as its message.
ToolBoxReport UploadFirmware(KECtrl* card, const std::u16string& drive, const std::u16string& imagePath,
                             uint32_t targetMiB);

}  // namespace firmware
