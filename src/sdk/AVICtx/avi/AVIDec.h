// The AVI reader: the camera's recordings (and any other RIFF AVI with H.264,
// Motion JPEG, PCM or IMA ADPCM streams) read through the file object given
// at construction. It parses the first RIFF form and its index, hands out
// frames and one-second sound packets with their times, reads chunks by
// index, and seeks to a key frame with the sound realigned to whole seconds.
// Enciphered recordings are opened with a password from the process-wide
// list or from the application (KE_EVENT_PROTECTED_FILE).
//
// Nothing read from the file is trusted: sizes, offsets and counts are
// checked against the file and the movie data before use, and a chunk that
// does not fit the record it is read into is passed over.
//
// Dating: frame f is dated f x frame duration and audio chunk n at n
// seconds, also after a seek, so that picture and sound keep their true
// times whatever order the file interleaves them in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/AVICtx/avi/KEAviFormat.h"
#include "sdk/AVICtx/fileio/FileIOInstance.h"
#include "sdk/AVICtx/media/MediaTypes.h"

class AVIDec : public MediaDecoderInstance {
public:
    explicit AVIDec(FileIOInstance* file);
    virtual ~AVIDec();
    AVIDec(const AVIDec&) = delete;
    AVIDec& operator=(const AVIDec&) = delete;

    int32_t Open(const char16_t* path, int32_t flag) override;
    int32_t IsOpen() override { return m_state != nullptr; }
    void Close() override;
    const MediaVideoFormat* GetVideoFormat() override;
    const MediaAudioFormat* GetAudioFormat() override;
    const WaveFormat* GetWaveFormat() override;
    MediaChunk* ReadChunkData(MediaChunk* chunk) override;
    MediaChunk* ReadChunkDataByIndex(MediaChunk* chunk, uint32_t index) override;
    void FreeChunkData(MediaChunk* chunk) override;
    MediaVideoFrame* ReadVideoFrameInto(MediaVideoFrame* frame, uint32_t skip) override;
    MediaVideoFrame* ReadVideoFrame(MediaVideoFrame** place, uint32_t skip) override;
    void SkipVideoFrames(uint32_t skip) override;
    MediaVideoFrame* ReadNextVideoFrame(MediaVideoFrame** place) override { return ReadVideoFrame(place, 0); }
    MediaAudioPacket* ReadAudioInto(MediaAudioPacket* packet) override;
    MediaAudioPacket* ReadAudio(MediaAudioPacket** place) override;
    void SkipAudio() override;
    void ReleaseVideoFrame(MediaVideoFrame* frame) override { ReleaseFrameRef(frame); }
    void FreeAudioPacket(MediaAudioPacket* packet) override { FreeMediaAudioPacket(packet); }
    int64_t GetFrameDuration() override;
    uint32_t GetFrameRate() override;
    uint32_t GetFrameCount() override;
    int32_t SeekVideo(uint32_t frameIndex) override;
    int32_t Seek(uint32_t frameIndex) override { return SeekVideo(frameIndex); }
    int64_t GetCurrentTime() override;
    uint32_t GetCurrentFrame() override;

    // The first four bytes as presented ("RIFF" or "QIFF"; an enciphered
    // recording presents "RIFF"); 0 while closed.
    uint32_t PresentedTag() const;
    // Where the index's offsets count from: the first "movi" text, or the
    // file's start for the writers that count from there; 0 closed.
    int64_t IndexBase() const;
    // The index as read (empty without one).
    const std::vector<keavi::AviIndexEntry>& Index() const;
    // Counters of the reading state, for the owner and for tests.
    uint32_t AudioChunkNumber() const;
    uint32_t DummyFrames() const;
    FileIOInstance* File() const { return m_file; }

protected:
    struct State;
    State* m_state = nullptr;
    FileIOInstance* m_file;

private:
    bool OpenEnciphered(const char16_t* path, int shift, uint32_t formSize);
    bool Parse();
    bool WalkList(int64_t from, int64_t end, int depth);
    void SetFormats();
    int64_t NextChunk(int64_t pos, uint32_t size, int64_t end);
    bool FindByIndex(uint32_t* cursor, uint32_t tagA, uint32_t tagB, int64_t* dataAt, uint32_t* size,
                     uint32_t* entry);
    bool FindByScan(int64_t* position, uint32_t tagA, uint32_t tagB, uint32_t tagC, int64_t* dataAt,
                    uint32_t* size, uint32_t* tag);
    bool NextVideoChunk(int64_t* dataAt, uint32_t* size, uint32_t* flags);
    bool NextAudioChunk(int64_t* dataAt, uint32_t* size);
    bool IsKeyFrameAt(int64_t dataAt, uint32_t size);
    MediaVideoFrame* ReadVideo(MediaVideoFrame* frame, MediaVideoFrame** place, uint32_t skip);
    MediaAudioPacket* ReadAudioPacket(MediaAudioPacket* packet, MediaAudioPacket** place);
    uint32_t Fps() const;
    bool UseIndex() const;
};
