// One camera AVI recording as the player sees it: the reader (AVIDec) and
// the camera's side data. KEAVICodec reads AVI files on disk (side data in
// the top-level chunks behind the RIFF form); KECardAVICodec reads a
// recording in its 128 MiB slot on the card (header from fixed offsets,
// side data from the areas at the slot's end).
//
// Side data are read through a file object of their own, opened per query,
// so that they never move the reader's file position. Every length read
// from the recording is checked against the file (and, on the card,
// against the slot) before anything is allocated or copied.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/AVICtx/avi/AVIDec.h"
#include "sdk/AVICtx/avi/AVIEnc.h"
#include "sdk/AVICtx/fileio/DiskFileIO.h"
#include "sdk/AVICtx/fileio/QDiskFileIO.h"
#include "sdk/AVICtx/media/MediaTypes.h"

// The owner code whose header tag a disk recording may carry instead of
// "keh1" (set with the library's owner check; 0 when none).
void SetAviOwnerCode(uint32_t code);

// Side-data kinds of ReadSideData.
constexpr uint32_t KE_SIDE_GPS = 'g';
constexpr uint32_t KE_SIDE_GSENSOR = 'r';
constexpr uint32_t KE_SIDE_IQ = 'q';

// The user data of a recording, shared by both classes: walks the index for
// audio chunks with a "USR1" block (at most 65535 records) and returns them
// as {audio entry number, offset in the blob, length} with one blob. 0, or
// -1 when an out place is missing or a read fails; null and 0 without data.
int32_t ReadAviUserData(AVIDec* reader, FileIOInstance* file, UserDataRecord** records, uint32_t* recordBytes,
                        uint8_t** blob, uint32_t* blobLength);

// The card slot's side data and header over a file object that holds one
// slot (offsets from the slot's first byte); KECardAVICodec reads through
// these. The area start of a kind from the offset table (0 selects the
// default), the records of an area appended to *buffer, and the 72-byte
// header built from the fixed offsets (null when a read fails).
bool CardAreaStart(FileIOInstance* slot, uint32_t kind, uint32_t* start);
uint32_t ReadCardSideArea(FileIOInstance* slot, uint8_t** buffer, uint32_t bytesThere, uint32_t kind,
                          uint32_t frameOffset);
uint8_t* BuildCardFileHeader(FileIOInstance* slot, uint32_t presentedTag, uint32_t* length);

class KEAVICodec : public AVIDec, public KECodecInstance {
public:
    KEAVICodec();
    ~KEAVICodec() override;

    int32_t Open(const char16_t* path, int32_t flag) override;

    uint8_t* ReadGPSData(uint32_t* length) override;
    uint8_t* ReadGSensorData(uint32_t* length, GSensorHeader* header) override;
    uint8_t* ReadIQData(uint32_t* length, IQHeader* header) override;
    uint8_t* ReadFileHeader(uint32_t* length) override;
    void FreeData(void* buffer) override;
    uint32_t ReadSideData(uint8_t** buffer, uint32_t bytesThere, uint32_t kind, uint32_t frameOffset) override;

    // The payload of the first trailing chunk with the tag, or null.
    uint8_t* FindTrailingChunk(uint32_t tag, uint32_t* length);
    int32_t ReadUserData(UserDataRecord** records, uint32_t* recordBytes, uint8_t** blob, uint32_t* blobLength);
    const std::u16string& Path() const { return m_path; }

    // The writer part, over its own disk file object.
    AVIEnc& Writer() { return m_writer; }
    // The side-data chunks behind the form of the file being written, in
    // this order after the writer's Finish and before its Close: "gps1";
    // "gsrh" (7 bytes, when given) and "gsr1"; "iqdh" (12 bytes, when given)
    // and "iqd1"; the header chunk (72 or 36 bytes, tagged by the owner
    // code). Each 0, or -1 on a write error or a wrong length.
    int32_t WriteGPSData(const uint8_t* records, uint32_t length);
    int32_t WriteGSensorData(const uint8_t* samples, uint32_t length, const uint8_t* header7);
    int32_t WriteIQData(const uint8_t* records, uint32_t length, const uint8_t* header12);
    int32_t WriteFileHeader(const uint8_t* header, uint32_t length, uint32_t ownerCode);

private:
    DiskFileIO m_readFile;
    std::u16string m_path;
    DiskFileIO m_writeFile;
    AVIEnc m_writer{&m_writeFile};
};

class KECardAVICodec : public AVIDec, public KECodecInstance {
public:
    KECardAVICodec();
    ~KECardAVICodec() override;

    int32_t Open(const char16_t* path, int32_t flag) override;

    uint8_t* ReadGPSData(uint32_t* length) override;
    uint8_t* ReadGSensorData(uint32_t* length, GSensorHeader* header) override;
    uint8_t* ReadIQData(uint32_t* length, IQHeader* header) override;
    // Built from the slot's fixed offsets; always 72 bytes.
    uint8_t* ReadFileHeader(uint32_t* length) override;
    void FreeData(void* buffer) override;
    // Appends the records of one side-data area (kind 'g', 'r' or 'q') to
    // *buffer (bytesThere bytes already there), adding frameOffset to every
    // record's frame number; the new length. An area whose tag, length or
    // place is wrong adds nothing.
    uint32_t ReadSideData(uint8_t** buffer, uint32_t bytesThere, uint32_t kind, uint32_t frameOffset) override;

    int32_t ReadUserData(UserDataRecord** records, uint32_t* recordBytes, uint8_t** blob, uint32_t* blobLength);
    const std::u16string& Path() const { return m_path; }

    // The writer part, over a card file object of its own: what it writes
    // goes into a card file by name and stays inside that file's slot.
    AVIEnc& Writer() { return m_writer; }

private:
    QDiskFileIO m_readFile;
    std::u16string m_path;
    QDiskFileIO m_writeFile;
    AVIEnc m_writer{&m_writeFile};
};
