// What travels between the recording readers/writers and the player: the
// stream formats, chunks, frames (reference counted) and sound packets, the
// camera's 72-byte recording header, and the three interfaces the player
// drives (decoder, encoder, side data).
//
// The interfaces are pure tables of operations. Their destructors are
// protected and not virtual: owners destroy the concrete objects, and a
// delete through an interface pointer does not compile.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "sdk/KERecords.h"
#include "sdk/AVICtx/media/SideDataRecords.h"

// Video codec ids of MediaVideoFormat (the system's own numbering, not
// FFmpeg's).
constexpr uint32_t MEDIA_VCODEC_NONE = 0;
constexpr uint32_t MEDIA_VCODEC_RGB15 = 3;
constexpr uint32_t MEDIA_VCODEC_BGR24 = 7;
constexpr uint32_t MEDIA_VCODEC_MJPEG = 16;
constexpr uint32_t MEDIA_VCODEC_H264 = 19;

// Audio format ids of MediaAudioFormat.
constexpr uint32_t MEDIA_AFMT_UNKNOWN = 0;
constexpr uint32_t MEDIA_AFMT_U8_MONO = 1;
constexpr uint32_t MEDIA_AFMT_U8_STEREO = 2;
constexpr uint32_t MEDIA_AFMT_S16LE_MONO = 3;
constexpr uint32_t MEDIA_AFMT_S16LE_STEREO = 4;
// Signed 16-bit samples in the host's byte order: the MOV reader's sound,
// decoded from whatever its track stores.
constexpr uint32_t MEDIA_AFMT_S16_HOST_MONO = 5;
constexpr uint32_t MEDIA_AFMT_S16_HOST_STEREO = 6;

// Channels and bits per sample of an audio format id; false (0, 0) for an
// unknown id.
bool MediaAudioShape(uint32_t formatId, uint16_t* channels, uint16_t* bits);

// Wave format tags.
constexpr uint16_t WAVE_FORMAT_PCM_TAG = 1;
constexpr uint16_t WAVE_FORMAT_MSADPCM_TAG = 2;
constexpr uint16_t WAVE_FORMAT_IMA_ADPCM_TAG = 17;

// MediaVideoFrame::flags
constexpr uint32_t MEDIA_FRAME_KEY = 0x10;

// Largest picture buffer a frame record gets (width x height x 3 bytes).
// Width and height come from files; anything above this is refused.
constexpr uint64_t MEDIA_MAX_FRAME_BYTES = 4096ull * 4096ull * 3ull;

struct MediaVideoFormat {
    uint32_t codecId;
    uint32_t width;
    uint32_t height;
    uint32_t bytesPerLine;  // width x bits per pixel / 8; 0 for H.264 and MJPEG
};

struct MediaAudioFormat {
    uint32_t formatId;
    uint32_t sampleRate;  // Hz
};

// The audio stream's wave format, from which the player sets up its sound
// output (the fields of the platform's wave format header, in its order).
struct WaveFormat {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
};

struct MediaChunk {
    uint32_t tag;     // four characters, e.g. '00dc' as stored (first char in the low byte)
    uint32_t length;  // payload bytes
    uint8_t* data;    // owned
};

struct MediaVideoFrame {
    uint32_t codecId;
    uint32_t width;
    uint32_t height;
    uint32_t bytesPerLine;
    uint32_t dataLength;          // bytes of picture data in data
    uint8_t* data;                // owned, dataCapacity bytes
    uint32_t configLength;        // stream's codec configuration (H.264 "avcC"
    const uint8_t* config;        //   payload); not owned, lives with the reader
    int64_t pts;                  // presentation time, ns
    uint32_t frameIndex;
    uint32_t flags;               // MEDIA_FRAME_KEY
    std::atomic<int32_t> refCount;  // frames cross reader and presenter threads
    void (*release)(MediaVideoFrame*);
    uint64_t dataCapacity;        // width x height x 3 when made by NewVideoFrame
};

// One allocation: this header, then the payload (and any user data behind it).
struct MediaAudioPacket {
    uint32_t formatId;
    uint32_t sampleRate;
    uint32_t length;            // payload bytes
    uint8_t* data;              // points behind the header
    uint8_t* userData;          // AVI: {u32 chunk number, u32 12, u32 length, data}
    uint32_t userDataLength;    // data length + 12, 0 when none
    int64_t pts;                // ns
    uint32_t capacity;          // bytes available behind the header
};

// A frame with every field zero, the format's four fields copied, the data
// length set, a picture buffer of width x height x 3 bytes, count 1 and
// FreeVideoFrame as release function. Null when an allocation fails or the
// picture is larger than MEDIA_MAX_FRAME_BYTES (nothing is left allocated).
MediaVideoFrame* NewVideoFrame(const MediaVideoFormat& fmt, uint32_t dataLength);
// Count - 1; calls the release function when the count was 1. Null is ignored.
void ReleaseFrameRef(MediaVideoFrame* frame);
void AddFrameRef(MediaVideoFrame* frame);
// Frees the buffer and the record; null is ignored.
void FreeVideoFrame(MediaVideoFrame* frame);

// A packet with room for payloadLength bytes (plus extraBytes behind them,
// for a reader that attaches user data); header zeroed, format copied.
MediaAudioPacket* NewAudioPacket(const MediaAudioFormat& fmt, uint32_t payloadLength,
                                 uint32_t extraBytes = 0);
// Frees the one allocation; null is ignored.
void FreeMediaAudioPacket(MediaAudioPacket* packet);
// Makes *place hold room for payloadLength bytes: makes a packet when the
// place is empty, grows it when it is too small (the old one is freed). The
// payload length is set and the format copied. False when out of memory
// (the place then keeps its old packet).
bool EnsureAudioPacket(MediaAudioPacket** place, const MediaAudioFormat& fmt, uint32_t payloadLength);

#pragma pack(push, 1)
// The camera's recording header, 72 bytes, little-endian. An older header
// (version text "0400") is 36 bytes: the first 36 of this layout.
struct KEFileHeader {
    char version[4];          // "0500"
    uint8_t carried4[4];      // card: byte 4 = 0
    uint8_t carried8[7];
    uint8_t resolution;       // resolution code, see KEResolutionCode
    uint8_t byte16;           // card: 0
    uint8_t fps;
    PackedDateTime start;     // local time
    uint16_t sizeMiB;
    uint8_t attributes;       // MOV: 2 read-only, 8 system
    uint8_t noFrames;         // 1 when the frame count is 0
    uint8_t groupKey[2];      // bytes 28, 29: the play list's grouping key
    uint8_t carried30[2];
    uint32_t frameCount;
    uint32_t ownerCode;
    uint32_t protection;      // bit 0: protected recording ("QIFF")
    uint8_t carried44[20];
    uint64_t carried64;
};
#pragma pack(pop)
static_assert(sizeof(KEFileHeader) == 72, "KEFileHeader is 72 bytes on disk");
static_assert(offsetof(KEFileHeader, resolution) == 15 && offsetof(KEFileHeader, fps) == 17 &&
                  offsetof(KEFileHeader, start) == 18 && offsetof(KEFileHeader, sizeMiB) == 24 &&
                  offsetof(KEFileHeader, attributes) == 26 && offsetof(KEFileHeader, noFrames) == 27 &&
                  offsetof(KEFileHeader, groupKey) == 28 && offsetof(KEFileHeader, frameCount) == 32 &&
                  offsetof(KEFileHeader, ownerCode) == 36 && offsetof(KEFileHeader, protection) == 40 &&
                  offsetof(KEFileHeader, carried44) == 44 && offsetof(KEFileHeader, carried64) == 64,
              "KEFileHeader's fields stand where the recordings have them");
constexpr uint32_t KE_FILE_HEADER_SIZE = 72;
constexpr uint32_t KE_FILE_HEADER_OLD_SIZE = 36;

// Resolution code of byte 15 from the picture size; variant1080 is the MOV
// metadata box's 1920 x 1080 marker (code 9 instead of 8).
uint8_t KEResolutionCode(uint32_t width, uint32_t height, bool variant1080 = false);
// The code of a header built for a MOV recording: a shorter table, in which
// the camera's half-height and 2CH sizes (720 x 240, 720 x 288, 1440 x 240)
// are 0.
uint8_t KEMovResolutionCode(uint32_t width, uint32_t height, bool variant1080 = false);
// True when the version text, compared as four big-endian bytes, is below
// "0500".
bool IsOldFileHeader(const KEFileHeader& h);

// Reads a recording frame by frame and packet by packet, and seeks.
// Open: 0 success, 1 failure.
class MediaDecoderInstance {
public:
    virtual int32_t Open(const char16_t* path, int32_t flag) = 0;                 // 0
    virtual int32_t IsOpen() = 0;                                                 // 1
    virtual void Close() = 0;                                                     // 2
    virtual const MediaVideoFormat* GetVideoFormat() = 0;                         // 3
    virtual const MediaAudioFormat* GetAudioFormat() = 0;                         // 4
    virtual const WaveFormat* GetWaveFormat() = 0;                                // 5
    virtual MediaChunk* ReadChunkData(MediaChunk* chunk) = 0;                     // 6
    virtual MediaChunk* ReadChunkDataByIndex(MediaChunk* chunk, uint32_t index) = 0;  // 7
    virtual void FreeChunkData(MediaChunk* chunk) = 0;                            // 8
    virtual MediaVideoFrame* ReadVideoFrameInto(MediaVideoFrame* frame, uint32_t skip) = 0;  // 9
    virtual MediaVideoFrame* ReadVideoFrame(MediaVideoFrame** place, uint32_t skip) = 0;     // 10
    virtual void SkipVideoFrames(uint32_t skip) = 0;                              // 11
    virtual MediaVideoFrame* ReadNextVideoFrame(MediaVideoFrame** place) = 0;     // 12
    virtual MediaAudioPacket* ReadAudioInto(MediaAudioPacket* packet) = 0;        // 13
    virtual MediaAudioPacket* ReadAudio(MediaAudioPacket** place) = 0;            // 14
    virtual void SkipAudio() = 0;                                                 // 15
    virtual void ReleaseVideoFrame(MediaVideoFrame* frame) = 0;                   // 16
    virtual void FreeAudioPacket(MediaAudioPacket* packet) = 0;                   // 17
    virtual int64_t GetFrameDuration() = 0;                                       // 18 ns
    virtual uint32_t GetFrameRate() = 0;                                          // 19
    virtual uint32_t GetFrameCount() = 0;                                         // 20
    virtual int32_t SeekVideo(uint32_t frameIndex) = 0;                           // 21 frame reached, -1
    virtual int32_t Seek(uint32_t frameIndex) = 0;                                // 22
    virtual int64_t GetCurrentTime() = 0;                                         // 23 ns
    virtual uint32_t GetCurrentFrame() = 0;                                       // 24

protected:
    MediaDecoderInstance() = default;
    ~MediaDecoderInstance() = default;
};

// Writes a recording. The frame rate unit of Open is the writer's: whole
// frames per second for AVI, thousandths for MOV; the seventh argument is
// reserved (AVI) or the audio codec record (MOV).
class MediaEncoderInstance {
public:
    virtual int32_t Open(const char16_t* path, uint32_t reserved, const MediaVideoFormat* video,
                         const void* videoCodec, uint32_t frameRate, const MediaAudioFormat* audio,
                         const void* audioCodecOrReserved, const void* protection) = 0;  // 0
    virtual int32_t WriteVideo(const MediaVideoFrame* frame) = 0;                 // 1: 0 or -1
    virtual int32_t WriteAudio(const MediaAudioPacket* packet) = 0;               // 2: 0 or -1
    virtual int32_t Finish() = 0;                                                 // 3
    virtual int32_t Close() = 0;                                                  // 4
    virtual int32_t IsOpen() = 0;                                                 // 5

protected:
    MediaEncoderInstance() = default;
    ~MediaEncoderInstance() = default;
};

// The camera's side data of one recording. Buffers returned by slots 0 to 3
// are released with FreeData.
class KECodecInstance {
public:
    virtual uint8_t* ReadGPSData(uint32_t* length) = 0;                           // 0 GpsRecords
    virtual uint8_t* ReadGSensorData(uint32_t* length, GSensorHeader* header) = 0;  // 1 (header zeroed first)
    virtual uint8_t* ReadIQData(uint32_t* length, IQHeader* header) = 0;          // 2
    virtual uint8_t* ReadFileHeader(uint32_t* length) = 0;                        // 3 KEFileHeader, 72 or 36
    virtual void FreeData(void* buffer) = 0;                                      // 4
    virtual uint32_t ReadSideData(uint8_t** buffer, uint32_t bytesThere, uint32_t kind,
                                  uint32_t frameOffset) = 0;                      // 5 new length

protected:
    KECodecInstance() = default;
    ~KECodecInstance() = default;
};
