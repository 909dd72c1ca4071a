// The MOV reader: camera movies (H.264 or JPEG video, sound of any format
// libquicktime has a decoder for) demultiplexed by libquicktime, whose file
// access goes through the file object given at construction
// (LqtFileAccess). Compressed frames are handed out as stored; the H.264
// setup ("avcC") is read by the box walker. Sound is decoded from the
// checked chunk table (MovSound.h) into one-second packets of 16-bit PCM;
// from where the media data no longer lies as the tables say (a picture
// next to a sound chunk, or one read, not framed as its format), it is
// silence.
//
// A frame larger than the frame record's buffer (width x height x 3 bytes)
// is passed over like an empty one: the read gives nothing and the position
// moves behind it. Sound packets are always one second long; behind the
// track's end they are filled with silence.
//
// One lock (m_audioLock) is held around every call into the library: video
// reads, audio decoding and seeks share the library's state and its file
// position, and they run on different threads of the player.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/AVICtx/fileio/FileIOInstance.h"
#include "sdk/AVICtx/media/MediaTypes.h"
#include "sdk/AVICtx/mov/BoxWalker.h"
#include "platform/thread.h"

struct MovTables;
struct FileStretches;

struct quicktime_s;

class QTDec : public MediaDecoderInstance {
public:
    explicit QTDec(FileIOInstance* file);
    virtual ~QTDec();
    QTDec(const QTDec&) = delete;
    QTDec& operator=(const QTDec&) = delete;

    int32_t Open(const char16_t* path, int32_t flag) override;
    int32_t IsOpen() override { return m_state != nullptr; }
    void Close() override;
    const MediaVideoFormat* GetVideoFormat() override;
    const MediaAudioFormat* GetAudioFormat() override;
    const WaveFormat* GetWaveFormat() override;
    MediaChunk* ReadChunkData(MediaChunk*) override { return nullptr; }
    MediaChunk* ReadChunkDataByIndex(MediaChunk*, uint32_t) override { return nullptr; }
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

    // Where the open movie came from (UTF-16 as given to Open).
    const std::u16string& Path() const { return m_path; }
    // The open movie's header as the check read it (its first bytes and its
    // top-level boxes but the media data), or null.
    std::shared_ptr<const FileStretches> HeaderBytes() const;
    // The "avcC" payload (behind its box header); empty unless H.264.
    const std::vector<uint8_t>& DecoderConfig() const { return m_avcc; }
    // True when the H.264 access unit (length-prefixed NAL units) holds an
    // IDR picture before any non-IDR slice.
    static bool IsIdrAccessUnit(const uint8_t* data, size_t size, int lengthSize = 4);

protected:
    struct State;
    State* m_state = nullptr;
    FileIOInstance* m_file;
    WaveFormat m_wave{};
    GinMutex m_audioLock;
    std::vector<uint8_t> m_avcc;
    uint32_t m_gopLength = 0;     // frames between two IDR pictures, 0 unknown
    int64_t m_lastIdr = -1;       // frame number of the last IDR picture read
    uint32_t m_sinceIdr = 0;      // frames read or skipped since it
    std::u16string m_path;

private:
    mutable std::mutex m_headerLock;
    std::shared_ptr<const FileStretches> m_header;
    // All with m_audioLock held.
    uint32_t Fps() const;  // the rounded frame rate, at least 1
    bool ReadOneFrame(MediaVideoFrame* f, bool* keyOut);
    MediaVideoFrame* ReadVideoLocked(MediaVideoFrame* frame, MediaVideoFrame** place, uint32_t skip);
    // A frame record for a read without one: the last one made, when no
    // one else holds it and it is large enough, else a new one.
    MediaVideoFrame* TakeFrameRecord();
    MediaAudioPacket* ReadAudioLocked(MediaAudioPacket* packet, MediaAudioPacket** place);
    // The movie's description to standard error, and to the trace when
    // traced.
    void PrintDescription(const char* path, bool traced);
    // The steps of Open. The file's own tables are checked before the
    // library sees it (false: damaged, traced); the library opens it
    // (null: it could not); then the sound's wave tag, the picture format
    // and the sound format (the sound keeps pace with the picture rate).
    // The file object stays open when they hold, and the header read is
    // kept (m_header).
    bool CheckTables(const char16_t* path, const std::string& utf8, MovTables* tables);
    // Takes the picture and sound tables over from tables.
    State* OpenWithLibrary(const char16_t* path, const std::string& utf8, MovTables& tables);
    void ReadSoundTag(State* st, const char* type);
    void ReadVideoFormat(State* st);
    void ReadSoundFormat(State* st, const char* type);
    // Sample frames from pos on (before end) that the file either holds or
    // does not; *inside says which.
    int64_t AudioRun(int64_t pos, int64_t end, bool* inside) const;
    // The tables' trust in the media data: sound from `at` on is left out;
    // whether the picture behind a sound chunk is framed as its format
    // says; of n sample frames from pos on, those before the first chunk
    // that fails.
    void CutSound(int64_t at, const char* what);
    bool SoundChunkTrusted(const BoxSource& src, size_t index);
    int64_t TrustedFrames(const BoxSource& src, int64_t pos, int64_t n);
    std::vector<uint8_t> m_scratch;
    std::vector<int16_t> m_channelBuf;
    // One reference of ours: a still's record (width x height x 3 bytes,
    // cleared when made) is used again instead of being made anew.
    MediaVideoFrame* m_spareFrame = nullptr;
};
