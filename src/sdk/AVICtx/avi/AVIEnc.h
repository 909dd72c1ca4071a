// The AVI writer: a camera recording in the KE AVI layout (Motion JPEG or
// H.264 video in "00db" chunks, PCM sound in one-second "01wb" chunks with
// their user-data blocks, "idx1", OpenDML "AVIX" continuation forms for very
// long files), optionally enciphered (shifted tag, RC5 region at 8..327 and
// a "cryp" trailer), through the file object given at construction.
//
// The header is written at open as a fixed image and written again at
// close with the real sizes; the trailing side-data chunks are appended
// between Finish and Close (AppendTrailingChunk), so that the "cryp" trailer
// of an enciphered file ends up last.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/AVICtx/avi/KEAviFormat.h"
#include "sdk/AVICtx/fileio/FileIOInstance.h"
#include "sdk/AVICtx/media/MediaTypes.h"

#pragma pack(push, 1)
// The protection block of AVIEnc::Open.
struct AviProtection {
    uint32_t cipherType;   // 0 none, 1 RC5
    char password[64];     // zero-terminated key text
    char16_t hint[128];    // zero-terminated, stored in the "cryp" trailer
};
// The video codec record of AVIEnc::Open.
struct AviVideoCodec {
    char handler[4];       // stream handler, e.g. "MJPG"
    char compression[4];   // bitmap compression
    uint32_t bytesPerPixel;
};
#pragma pack(pop)
static_assert(sizeof(AviProtection) == 324, "protection block");
static_assert(sizeof(AviVideoCodec) == 12, "video codec record");

class AVIEnc : public MediaEncoderInstance {
public:
    explicit AVIEnc(FileIOInstance* file);
    virtual ~AVIEnc();
    AVIEnc(const AVIEnc&) = delete;
    AVIEnc& operator=(const AVIEnc&) = delete;

    // frameRate in whole frames per second; video or audio null (or codec
    // id / format id 0) leaves that stream out; protection null: none.
    int32_t Open(const char16_t* path, uint32_t reserved, const MediaVideoFormat* video, const void* videoCodec,
                 uint32_t frameRate, const MediaAudioFormat* audio, const void* reserved2,
                 const void* protection) override;
    int32_t WriteVideo(const MediaVideoFrame* frame) override;
    int32_t WriteAudio(const MediaAudioPacket* packet) override;
    int32_t Finish() override;
    int32_t Close() override;
    int32_t IsOpen() override { return m_state != nullptr; }

    // Shows the last picture again for one more frame (an index entry only,
    // in the first form); -1 before any picture was written.
    int32_t WriteDummyVideo();
    // A top-level chunk behind the form (tag, payload as given, no padding);
    // 0, or -1 on a write error or while closed.
    int32_t AppendTrailingChunk(uint32_t tag, const void* data, uint32_t length);

    // Movie bytes after which a form is closed and an "AVIX" form begun
    // (for tests; the default is keavi::kSegmentLimit).
    void SetSegmentLimit(uint32_t bytes) { m_segmentLimit = bytes; }
    // Seed of the "cryp" check bytes (0: from the clock).
    void SetCheckSeed(uint32_t seed) { m_seed = seed; }
    // True once a write failed since Open.
    bool WriteFailed() const;

private:
    struct State;
    bool WriteBytes(const void* data, uint32_t n);
    bool WriteChunk(uint32_t tag, const void* data, uint32_t n, uint32_t padTo4);
    bool StartSegment();
    bool CompleteSegment();
    bool RewriteHeader();
    std::vector<uint8_t> HeaderImage() const;
    // A protected file reaches the end of the enciphered region.
    bool FillCipherRegion();
    bool WriteCrypTrailer();

    State* m_state = nullptr;
    FileIOInstance* m_file;
    AviProtection m_protection{};
    uint32_t m_segmentLimit = keavi::kSegmentLimit;
    uint32_t m_seed = 0;
};

// The user data of a sound packet in its stored form ("USR1", u16 length,
// data), from the reader's record form {u32 chunk, u32 12, u32 length, data}
// or from a block already in the stored form. Empty when the packet holds
// none; false when it holds something that cannot be stored.
bool StoredUserDataBlock(const uint8_t* userData, uint32_t length, std::vector<uint8_t>* block);
