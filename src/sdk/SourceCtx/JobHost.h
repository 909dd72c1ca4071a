// What the job worker needs of the rest of the library, behind two small
// interfaces: the media player's play list and side-data readers, and the
// raw card (physical drive, volume, directory files). The controller hands
// the worker adapters over the real player and card file system; tests hand
// it adapters over fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class MediaDecoderInstance;
class KECodecInstance;

// One play-list entry as the jobs see it.
struct JobEntry {
    int32_t dirIndex = 0;  // card directory index (lock-map pair)
    int32_t fps = 0;       // frames per second
    std::u16string path;
};

class JobPlayList {
public:
    virtual ~JobPlayList() = default;
    // 1 disk AVI, 2 raw card, 4 MOV files.
    virtual int SourceType() = 0;
    // False for an index beyond the list.
    virtual bool GetEntry(int32_t index, JobEntry* out) = 0;
    virtual std::vector<std::u16string> FileList() = 0;
    // Closes the player's open recording files (before files are deleted).
    virtual void CloseOpenFiles() = 0;
    // The stored GPS records of an entry (32 bytes each); false when the
    // entry has no side-data reader.
    virtual bool EntryGpsRecords(int32_t index, std::vector<uint8_t>* records) = 0;
    // Gives back the side-data reader the last call opened.
    virtual void CloseEntryCodec() = 0;
    // The entry's reader with its side data (for the export), given back
    // with CloseEntryCodec; false when it cannot be opened.
    virtual bool OpenEntryDecoder(int32_t, MediaDecoderInstance** decoder, KECodecInstance** sideData) {
        *decoder = nullptr;
        *sideData = nullptr;
        return false;
    }
};

class JobCard {
public:
    virtual ~JobCard() = default;
    // The card file system is open.
    virtual bool IsOpen() = 0;
    // The card's physical drive, read-write.
    virtual bool OpenDevice() = 0;
    virtual bool IsDeviceOpen() = 0;
    virtual void CloseDevice() = 0;
    virtual uint64_t DeviceSize() = 0;
    // 512 bytes at pos rounded down to a sector.
    virtual bool ReadSector(uint64_t pos, uint8_t* buf) = 0;
    virtual bool WriteSector(uint64_t pos, const uint8_t* buf) = 0;
    // The sector writes so far reach the medium before any later write.
    virtual bool FlushSectors() { return true; }
    // Byte address of the lock map on the card.
    virtual uint64_t LockMapAddress() = 0;
    // Opens the card volume and takes it from the system's file cache
    // before raw writes; CloseVolume gives it back.
    virtual bool OpenVolume(const std::u16string& volumePath) = 0;
    virtual void CloseVolume() = 0;
    // Start address on the card of a directory file; false when it cannot
    // be opened.
    virtual bool FileAddress(const std::u16string& path, uint64_t* start) = 0;
    // Opens a directory file for writing and zeroes its first 512 bytes.
    virtual bool WipeFileHead(const std::u16string& path) = 0;
    // The directory's files, and reads inside one of them.
    virtual std::vector<std::u16string> CardFiles() = 0;
    virtual bool ReadFile(const std::u16string& path, uint64_t offset, uint8_t* buf, uint32_t n) = 0;
};
