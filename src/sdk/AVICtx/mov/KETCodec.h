// One camera MOV file: the reader (QTDec) over its own disk file object, and
// the camera's side data from the metadata box ("free"/"KED1" behind an
// initial "ftyp"): GPS fixes, G-sensor samples and header, image-quality
// records, the variant marker and the user data. The side data are read
// through a file object of their own, so they never move the reader's
// file position.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/AVICtx/fileio/DiskFileIO.h"
#include "sdk/AVICtx/media/MediaTypes.h"
#include "sdk/AVICtx/mov/QTDec.h"
#include "sdk/AVICtx/mov/QTEnc.h"

class KETCodec : public QTDec, public KECodecInstance {
public:
    KETCodec();
    ~KETCodec() override;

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

private:
    uint8_t* ReadBoxCopy(uint32_t tag, uint32_t* length);

    DiskFileIO m_readFile;
    DiskFileIO m_writeFile;  // for the MOV writer, which nothing in the system opens
    QTEnc m_writer{&m_writeFile};
};
