// Sector-level tools on the camera card behind a drive: finds or lays out
// the recording area, writes the device settings and the time zone into the
// settings sector, uploads firmware into its slot, checks the device
// password, measures the card's speed and formats the card.
//
// Every write goes exactly where the card layout puts it and nowhere else:
// the card is unmounted first (a failed unmount is a failure), every field
// read from the card is checked before it decides an address, and a firmware
// image must fit its slot.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sdk/AVICtx/card/CStoReader.h"
#include "platform/drive.h"

namespace card {
struct Fat32BootSector;
struct FsInfoSector;
}  // namespace card

// Closes the physical drive on every way out of an operation.
struct CloseOnExit {
    CStoReader& r;
    ~CloseOnExit() { r.CloseDevice(); }
};

class CDiskSystem : public CStoReader {
public:
    using ProgressFn = void (*)(void* owner, int percent);
    // Shows the speed test's result (an information box in the viewer);
    // called on the speed test's thread.
    using MessageSink = std::function<void(const std::u16string& text)>;

    CDiskSystem() = default;
    ~CDiskSystem() override;

    int32_t WriteDeviceSettings(const std::u16string& drive, int resolution, int frameRate, int tv, int mic, int x,
                                int y, int z);
    int32_t SetTimeZone(const std::u16string& drive, int hours);
    int32_t WriteFirmware(const std::u16string& drive, const uint8_t* image, uint32_t length, uint32_t wordSum,
                          uint32_t partialSum, uint32_t targetMiB);
    int32_t CheckDevicePassword(const std::u16string& drive, const std::u16string& password);
    int32_t SpeedTest(const std::u16string& drive, ProgressFn progress, void* owner);
    int32_t ChangeDevicePassword(const std::u16string& drive, const std::u16string& oldPassword,
                                 const std::u16string& newPassword);
    bool FormatCard(const std::u16string& drive, const uint8_t* firstArea, uint32_t size, ProgressFn progress,
                    void* owner);
    int RemoveFormat(const std::u16string& drive, ProgressFn progress, void* owner);

    // Root-directory offset from 0x8000000, 0 when no valid area is found.
    // Without layout it only reads; with it the recording slots are laid out
    // (LayOutRecordingSlots), and a layout that fails gives 0.
    uint32_t LocateRecordingArea(uint64_t cardSectors, bool layout = false);
    // Writes the slots' directory, area marker and FAT chains into the area
    // the last LocateRecordingArea found; false when none was found, the
    // area is not as the card tools make it, or a write fails.
    bool LayOutRecordingSlots(uint64_t cardSectors);
    // Type 1: whole-card FAT32 at sector 0; type 2: the recording area.
    bool FormatRecordingArea(uint64_t cardSectors, int type, ProgressFn progress, void* owner);

    // The PC's offset from UTC in whole hours, truncated toward zero and
    // kept within the card's -12..12.
    static int GetTimeZoneHours();
    static void SetMessageSink(MessageSink sink);

    uint32_t SlotCount() const { return m_slots; }
    uint32_t RootSector() const { return m_rootSector; }

private:
    // Identifies the drive, checks the size when asked, opens the physical
    // drive. 0, -8 (2 GiB or less), -13 (access denied) or -1.
    int32_t GetCardGeometry(const std::u16string& drive, bool sizeCheck, bool dismount, bool direct = false);
    bool ReadAt(void* buffer, uint32_t n, uint64_t address);
    bool WriteAt(const void* buffer, uint32_t n, uint64_t address);
    int32_t ReadSettings(uint8_t sector[512], uint64_t& address);
    // The layout's steps, in the order they are written.
    bool CountRecordingSlots(uint64_t cardSectors);
    bool WriteSlotDirectory(uint64_t rootAddress);
    bool WriteAreaMarker(uint64_t cardSectors, uint64_t rootAddress);
    bool WriteSlotChains();
    // The format's steps (FormatRecordingArea).
    bool WriteFormatReservedArea(uint64_t address, uint32_t reservedSectors, const card::Fat32BootSector& unfinished,
                                 const card::Fat32BootSector& full, const card::FsInfoSector& fsi);
    bool WriteEmptyFats(uint64_t address, uint32_t sectorsPerFat, uint32_t fats, ProgressFn progress, void* owner);

    // The recording area's boot sector as LocateRecordingArea checked it.
    struct RecordingArea {
        bool found = false;
        char type = '0';
        uint32_t fats = 0;
        uint32_t reservedSectors = 0;
        uint32_t sectorsPerFat = 0;
        uint64_t totalSectors = 0;  // the u32 at 32
        uint64_t rootSector = 0;
    };
    RecordingArea m_area;

    uint32_t m_slots = 0;
    uint8_t m_heads = 0;
    uint8_t m_sectorsPerTrack = 0;
    uint16_t m_cylinders = 0;
    uint32_t m_rootSector = 0;

    platform::DriveInfo m_drive;
    uint64_t m_cardSectors = 0;
};

// The speed test's figure: KiB per second for bytes moved in us
// microseconds (0 counts as 1).
uint64_t SpeedKiBps(uint64_t bytes, uint64_t us);
