// One camera MOV file: the reader (QTDec) over its own disk file object, and
// the camera's side data from the metadata box ("free"/"KED1" behind an
// initial "ftyp"): GPS fixes, G-sensor samples and header, image-quality
// records, the variant marker and the user data. The side data are read
// through a file object of their own, so they never move the reader's
// file position; the metadata box is read once per open movie (a select
// reads four of its sub-boxes one after the other) and kept until Close.
// It is looked for first in the header the reader's open read: the same
// movie, and for a listing no second open of each file.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sdk/AVICtx/fileio/DiskFileIO.h"
#include "sdk/AVICtx/mov/BoxWalker.h"
#include "sdk/AVICtx/media/MediaTypes.h"
#include "sdk/AVICtx/mov/QTDec.h"
#include "sdk/AVICtx/mov/QTEnc.h"

class KETCodec : public QTDec, public KECodecInstance {
public:
    KETCodec();
    ~KETCodec() override;

    int32_t Open(const char16_t* path, int32_t flag) override;
    void Close() override;

    uint8_t* ReadGPSData(uint32_t* length) override;
    uint8_t* ReadGSensorData(uint32_t* length, GSensorHeader* header) override;
    uint8_t* ReadIQData(uint32_t* length, IQHeader* header) override;
    // Null: the player builds a MOV recording's header from its properties.
    uint8_t* ReadFileHeader(uint32_t* length) override;
    void FreeData(void* buffer) override;
    uint32_t ReadSideData(uint8_t** buffer, uint32_t bytesThere, uint32_t kind, uint32_t frameOffset) override;

    // The "KEH1" payload (4-byte variant marker) or null.
    uint8_t* ReadHeaderBox(uint32_t* length);
    // The "EXTR" records as {tag, offset in the blob, length} and one blob of
    // their data; both null and 0 when the data are empty. 0, or -1 when an
    // out place is missing. Release both with FreeData.
    int32_t ReadUserData(UserDataRecord** records, uint32_t* recordBytes, uint8_t** blob, uint32_t* blobLength);

    // True with the payload of the sub-box when the open movie's metadata box
    // has it.
    bool ReadCameraBox(uint32_t tag, std::vector<uint8_t>* payload);

    // The writer part, over its own disk file object.
    QTEnc& Writer() { return m_writer; }

    // A metadata box larger than this is read from the file at each sub-box
    // read instead of being kept: a listing, which reads one small sub-box
    // of each recording, never reads a large box whole.
    static constexpr uint64_t kMaxKeptMetadataBox = 1024 * 1024;

private:
    uint8_t* ReadBoxCopy(uint32_t tag, uint32_t* length);
    // The open movie's metadata box: looked for at the first sub-box read,
    // then kept whole ("KED1" header included) when it is not too large.
    struct MetadataBox {
        bool looked = false;
        bool found = false;
        bool kept = false;
        BoxInfo inFile;
        std::vector<uint8_t> bytes;
    };
    void ForgetMetadataBox();
    // With m_metadataLock held.
    bool LookInHeader();
    bool ReadKeptCameraBox(uint32_t tag, std::vector<uint8_t>* payload);
    std::mutex m_metadataLock;
    MetadataBox m_metadata;

    DiskFileIO m_readFile;
    DiskFileIO m_writeFile;  // for the MOV writer, which nothing in the system opens
    QTEnc m_writer{&m_writeFile};
};
