// The MOV writer over libquicktime: one video track (stored frames, frames
// the library encodes from RGB rows, or the "flip" copy) and one sound track
// (raw samples or the library's encoder), all file access through the file
// object given at construction (the project's file-access layer). Movies
// are opened as QuickTime files, so that they begin with an "ftyp" box
// like the camera's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/AVICtx/fileio/FileIOInstance.h"
#include "sdk/AVICtx/media/MediaTypes.h"

#pragma pack(push, 1)
// The video codec record of QTEnc::Open.
struct QtVideoCodec {
    char compressor[5];  // zero-terminated four-character code, e.g. "jpeg"
    uint32_t flip;       // store frames with the top bits of bytes 1 and 3 of every 4 flipped
    uint32_t rows;       // frames are RGB24 rows the library encodes
    uint32_t depth;
};
// The audio codec record of QTEnc::Open.
struct QtAudioCodec {
    char compressor[5];  // e.g. "twos", "sowt", "ima4"
    uint32_t encoder;    // samples go through the library's encoder
};
#pragma pack(pop)
static_assert(sizeof(QtVideoCodec) == 17, "video codec record");
static_assert(sizeof(QtAudioCodec) == 9, "audio codec record");

class QTEnc : public MediaEncoderInstance {
public:
    explicit QTEnc(FileIOInstance* file);
    virtual ~QTEnc();
    QTEnc(const QTEnc&) = delete;
    QTEnc& operator=(const QTEnc&) = delete;

    // frameRate in thousandths of a frame per second; audioCodec is a
    // QtAudioCodec (null: raw "twos" samples).
    int32_t Open(const char16_t* path, uint32_t reserved, const MediaVideoFormat* video, const void* videoCodec,
                 uint32_t frameRate, const MediaAudioFormat* audio, const void* audioCodec,
                 const void* reserved2) override;
    // 0, or non-zero when the library refuses the frame (or a flip frame
    // does not fit the picture's buffer).
    int32_t WriteVideo(const MediaVideoFrame* frame) override;
    int32_t WriteAudio(const MediaAudioPacket* packet) override;
    int32_t Finish() override { return 0; }
    int32_t Close() override;
    int32_t IsOpen() override { return m_state != nullptr; }

private:
    struct State;
    State* m_state = nullptr;
    FileIOInstance* m_file;
};

// Moves the "moov" box of a movie in front of its "mdat" into a new file,
// both files through their objects (the input read "rb", the output
// written "wb"). 0 on success, 1 on failure.
int QTMakeStreamable(const char16_t* inPath, FileIOInstance* inFile, const char16_t* outPath,
                     FileIOInstance* outFile);
