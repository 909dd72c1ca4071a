// A synthetic recording reader for the player's tests: recordings are
// described, not stored. Each read may cost virtual time (to drive the
// reader's rate rules), failures can be injected, and every call checks that
// no two threads use one decoder at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sdk/AVICtx/media/MediaTypes.h"

namespace simtest {

struct SimRecording {
    uint32_t codec = MEDIA_VCODEC_MJPEG;
    uint32_t fps = 30;
    uint32_t frames = 150;
    uint32_t gop = 15;          // H.264: a key frame every gop frames
    uint32_t width = 640, height = 480;
    uint32_t frameBytes = 2000;
    bool audio = true;
    uint32_t audioRate = 8000;  // 16-bit mono: one second = 16,000 bytes
    uint32_t audioBits = 16;
    uint32_t channels = 1;
    uint32_t audioMs = 0;       // length of the sound; 0: as long as the pictures
    bool openFails = false;
    bool firstFrameEmpty = false;
    uint32_t readCostMs = 0;    // virtual time per video read
    // A card that stalls now and then: the read of every stallEvery-th
    // frame takes stallMs more (0: never).
    uint32_t stallEvery = 0;
    uint32_t stallMs = 0;
    uint32_t openCostMs = 0;    // virtual time an open takes
    uint32_t seekCostMs = 0;    // virtual time a seek takes
    // The sound is a chirp (a sine sweeping up and down, never 0), so that
    // every 50 ms of it differs from every other, instead of a count.
    bool chirp = false;
    uint32_t id = 0;            // written into every frame and packet
    // Side data handed out through the side-data interface.
    std::vector<uint8_t> gps;
    std::vector<uint8_t> gsensor;
    GSensorHeader gsensorHeader{};
    std::vector<uint8_t> header;  // the stored recording header (empty: none)
    std::vector<uint8_t> iq;      // image-quality records (empty: none)
};

// Recordings by path.
struct SimLibrary {
    std::map<std::u16string, SimRecording> recordings;
    std::atomic<int> violations{0};  // two threads inside one decoder
    std::atomic<int> opens{0};
    // Called at every open of a recording that is found (test checks).
    std::function<void(const std::u16string& path)> onOpen;
};

class SimDecoder final : public MediaDecoderInstance, public KECodecInstance {
public:
    explicit SimDecoder(SimLibrary* lib) : lib_(lib) {}
    ~SimDecoder() { FreeVideoFrame(still_); }

    int32_t Open(const char16_t* path, int32_t flag) override;
    int32_t IsOpen() override { return open_ ? 1 : 0; }
    void Close() override;
    const MediaVideoFormat* GetVideoFormat() override { return open_ ? &vfmt_ : nullptr; }
    const MediaAudioFormat* GetAudioFormat() override { return open_ && rec_.audio ? &afmt_ : nullptr; }
    const WaveFormat* GetWaveFormat() override { return open_ && rec_.audio ? &wave_ : nullptr; }
    // The chunks in file order: a second's pictures ("00dc"), then its sound ("01wb").
    MediaChunk* ReadChunkData(MediaChunk* chunk) override;
    MediaChunk* ReadChunkDataByIndex(MediaChunk*, uint32_t) override { return nullptr; }
    void FreeChunkData(MediaChunk* chunk) override;
    MediaVideoFrame* ReadVideoFrameInto(MediaVideoFrame* frame, uint32_t skip) override;
    MediaVideoFrame* ReadVideoFrame(MediaVideoFrame** place, uint32_t skip) override;
    void SkipVideoFrames(uint32_t) override {}
    MediaVideoFrame* ReadNextVideoFrame(MediaVideoFrame** place) override { return ReadVideoFrame(place, 0); }
    MediaAudioPacket* ReadAudioInto(MediaAudioPacket* packet) override;
    MediaAudioPacket* ReadAudio(MediaAudioPacket** place) override;
    void SkipAudio() override {}
    void ReleaseVideoFrame(MediaVideoFrame* frame) override { ReleaseFrameRef(frame); }
    void FreeAudioPacket(MediaAudioPacket* packet) override { FreeMediaAudioPacket(packet); }
    int64_t GetFrameDuration() override { return open_ ? 1000000000ll / rec_.fps : 0; }
    uint32_t GetFrameRate() override { return open_ ? rec_.fps : 0; }
    uint32_t GetFrameCount() override { return open_ ? rec_.frames : 0; }
    int32_t SeekVideo(uint32_t frameIndex) override;
    int32_t Seek(uint32_t frameIndex) override { return SeekVideo(frameIndex); }
    int64_t GetCurrentTime() override { return static_cast<int64_t>(pos_) * GetFrameDuration(); }
    uint32_t GetCurrentFrame() override { return pos_; }

    // Side data.
    uint8_t* ReadGPSData(uint32_t* length) override;
    uint8_t* ReadGSensorData(uint32_t* length, GSensorHeader* header) override;
    uint8_t* ReadIQData(uint32_t* length, IQHeader*) override {
        *length = open_ ? static_cast<uint32_t>(rec_.iq.size()) : 0;
        if (*length == 0) return nullptr;
        auto* b = new uint8_t[*length];
        std::copy(rec_.iq.begin(), rec_.iq.end(), b);
        return b;
    }
    uint8_t* ReadFileHeader(uint32_t* length) override {
        *length = open_ ? static_cast<uint32_t>(rec_.header.size()) : 0;
        if (*length == 0) return nullptr;
        auto* h = new uint8_t[*length];
        std::copy(rec_.header.begin(), rec_.header.end(), h);
        return h;
    }
    void FreeData(void* buffer) override { delete[] static_cast<uint8_t*>(buffer); }
    uint32_t ReadSideData(uint8_t**, uint32_t bytesThere, uint32_t, uint32_t) override { return bytesThere; }

    const SimRecording& Recording() const { return rec_; }
    std::u16string Path() const { return path_; }

    // What a frame's data start with, so outputs can check what they got.
    static void Stamp(uint8_t* p, uint32_t n, uint32_t id, uint32_t index);
    static bool ReadStamp(const uint8_t* p, uint32_t n, uint32_t* id, uint32_t* index);
    // Sample n of recording id's sound (every channel): counts 1, 2, ...
    // up to 32,000 and round again, negative for odd ids, so a sample
    // heard tells where it came from; silence is 0.
    static int16_t SoundSample(uint32_t id, uint64_t n);
    // Sample n of a recording's sound: the count above, or its chirp.
    static int16_t SoundSample(const SimRecording& r, uint64_t n);
    // Samples of a recording's sound (per channel).
    static uint64_t SoundSamples(const SimRecording& r);

private:
    struct Use;
    bool FillFrame(MediaVideoFrame* f, uint32_t skip);
    // Packets of one second each, the last one padded with silence, as the
    // MOV reader gives them.
    uint32_t AudioSeconds() const {
        return static_cast<uint32_t>((SoundSamples(rec_) + rec_.audioRate - 1) / rec_.audioRate);
    }

    SimLibrary* lib_;
    std::atomic<int> inside_{0};
    bool open_ = false;
    SimRecording rec_;
    std::u16string path_;
    MediaVideoFormat vfmt_{};
    MediaAudioFormat afmt_{};
    WaveFormat wave_{};
    uint32_t pos_ = 0;
    uint32_t audioSec_ = 0;
    int64_t lastKey_ = -1;  // the last key frame read (H.264 skips land past the next one)
    MediaVideoFrame* still_ = nullptr;
};

}  // namespace simtest
