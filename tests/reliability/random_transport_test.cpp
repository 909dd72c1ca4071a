// Seeded random sequences of transport commands on the virtual clock: play,
// pause, stop, seeks in and out of range, all nine speeds, next and
// previous recording, a new play list (a source change) and close, while
// playing, over synthetic recordings of different lengths and codecs.
// After every command and at the end: every picture shown and every seek
// reached lies inside its recording, no decoder is used by two threads at
// once, and the player's threads end. A hang stops the virtual clock's run
// (every thread waiting, or the time limit) and fails the test.
//
// 100 sequences in every build; KE_TRANSPORT_SEQUENCES=1000 for the full run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#include "player/play_harness.h"

namespace {

using namespace simtest;

// Records what it is handed; the recording is known from each frame's stamp.
class TransportPlayer final : public PlayCtrl {
public:
    explicit TransportPlayer(SimAudioOut* audio) : audio_(audio) {}
    ~TransportPlayer() override {
        Stop();
        Reset();
    }
    int32_t OnVideoFrame(const playrules::PlayVideoFrame& f) override {
        uint32_t id = 0, idx = 0;
        if (!SimDecoder::ReadStamp(f.data, f.dataLength, &id, &idx) || idx != f.frameIndex) ++badStamps;
        else shown.push_back({id, idx});
        return 0;
    }
    int32_t OnAudioFrame(const playrules::PlayAudioPacket& p, int64_t* latencyMs) override {
        if (latencyMs) *latencyMs = 0;
        if (!p.data) return 0;
        _frame_t fr;
        fr.data = p.data;
        fr.fsize = int32_t(p.length);
        fr.ftype = ft_imaadpcm;
        fr.time = p.pts;
        return audio_->Process(fr, latencyMs);
    }
    int32_t OnNotify(int32_t code, const void* data) override {
        if (code == PLAY_NOTIFY_OPENED) {
            auto* d = static_cast<MediaDecoderInstance*>(const_cast<void*>(data));
            if (const WaveFormat* w = d->GetWaveFormat())
                audio_->SetFormat(uint32_t(w->formatTag) | (uint32_t(w->channels) << 16), w->samplesPerSec,
                                  w->bitsPerSample);
        }
        if (code == PLAY_NOTIFY_SEEK) {
            const int32_t at = *static_cast<const int32_t*>(data);
            auto* d = static_cast<SimDecoder*>(GetCurrentDecoder());
            if (at >= 0 && d && d->IsOpen() && uint32_t(at) >= d->Recording().frames) ++seeksOutside;
        }
        if (code == PLAY_NOTIFY_PAUSED || code == PLAY_NOTIFY_STOPPED || code == PLAY_NOTIFY_SEEK ||
            code == PLAY_NOTIFY_END || (code == PLAY_NOTIFY_SPEED && *static_cast<const int32_t*>(data) != playrules::kNormalSpeed))
            audio_->Stop();
        return 0;
    }

    struct Picture {
        uint32_t id, frame;
    };
    std::vector<Picture> shown;
    int badStamps = 0, seeksOutside = 0;

private:
    SimAudioOut* audio_;
};

struct Outcome {
    std::string failure;  // empty when the sequence held
    size_t pictures = 0;
};

Outcome RunSequence(uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return n ? uint32_t(rng() % n) : 0u; };
    std::ostringstream log;
    // Some sequences run across the 32-bit tick's wrap.
    platform::SimKit kit(pick(10) == 0 ? 0xFFFFFFFFull - pick(20000) : uint64_t(pick(1000)) * 1000);
    KitScope scope(&kit);
    kit.SetTimeLimitMs(kit.NowMs() + 3600u * 1000u);
    SimLibrary lib;
    SimDecoder d0(&lib), d1(&lib);
    SimAudioOut audio;
    std::map<uint32_t, uint32_t> frames;  // recording id -> frame count
    auto makeList = [&](uint32_t firstId, uint32_t n) {
        std::vector<ListFileInfo> list;
        for (uint32_t i = 0; i < n; ++i) {
            SimRecording r;
            r.id = firstId + i;
            r.codec = pick(2) ? MEDIA_VCODEC_H264 : MEDIA_VCODEC_MJPEG;
            r.fps = pick(2) ? 30 : 25;
            r.frames = r.fps * (1 + pick(4)) + pick(r.fps);  // 1 to 5 s, often not whole seconds
            r.gop = 5 + pick(26);
            r.audio = pick(4) != 0;
            r.readCostMs = pick(3) == 0 ? pick(20) : 0;
            std::string p = "/sim/seq" + std::to_string(seed) + "_" + std::to_string(r.id) + ".mov";
            const std::u16string path(p.begin(), p.end());
            lib.recordings[path] = r;
            frames[r.id] = r.frames;
            list.push_back({path, 0, 0});
        }
        return list;
    };
    uint32_t nextId = 0;
    const uint32_t firstCount = 1 + pick(4);
    auto player = std::make_unique<TransportPlayer>(&audio);
    player->SetDecoders(&d0, &d1);
    player->SetPlayList(makeList(nextId, firstCount));
    nextId += firstCount;
    player->SelectFile(0);

    Outcome out;
    const int steps = 12 + int(pick(19));
    for (int step = 0; step < steps; ++step) {
        const uint32_t what = pick(12);
        log << what << ' ';
        switch (what) {
            case 0:
            case 1: player->Play(); break;
            case 2: player->Pause(); break;
            case 3: player->Stop(); break;
            case 4: {
                // In range, at the ends, past the end, negative.
                const int32_t targets[] = {int32_t(pick(200)), 0, -1 - int32_t(pick(100)), 10000 + int32_t(pick(10000))};
                player->Seek(targets[pick(4)]);
                break;
            }
            case 5:
            case 6: player->SetSpeed(int32_t(pick(playrules::kSpeedCount))); break;
            case 7: player->SelectNextFile(); break;
            case 8: player->SelectPreviousFile(); break;
            case 9: {
                const uint32_t n = 1 + pick(3);
                player->SetPlayList(makeList(nextId, n));
                nextId += n;
                player->SelectFile(int32_t(pick(n)));
                break;
            }
            case 10: player->Close(); break;
            default: player->SelectFile(int32_t(pick(uint32_t(player->GetPlayListSize()) + 1))); break;
        }
        platform::Sleep(pick(4) == 0 ? 0 : pick(1200));
    }
    platform::Sleep(pick(2000));
    player->Stop();
    player->Close();
    for (int i = 0; i < 1000 && player->AnyThreadAlive(); ++i) platform::Sleep(10);

    std::ostringstream why;
    if (player->AnyThreadAlive()) why << "threads still alive after stop and close; ";
    if (lib.violations.load()) why << lib.violations.load() << " decoder uses by two threads; ";
    if (player->badStamps) why << player->badStamps << " pictures not what they claim; ";
    if (player->seeksOutside) why << player->seeksOutside << " seeks outside the recording; ";
    size_t outside = 0;
    for (const auto& p : player->shown)
        if (!frames.count(p.id) || p.frame >= frames[p.id]) ++outside;
    if (outside) why << outside << " pictures outside their recording; ";
    out.pictures = player->shown.size();
    player.reset();
    if (!why.str().empty()) out.failure = why.str() + "commands: " + log.str();
    return out;
}

TEST(RandomTransport, SeededSequencesHoldTogether) {
    int sequences = 100;
    if (const char* n = std::getenv("KE_TRANSPORT_SEQUENCES")) sequences = std::max(1, std::atoi(n));
    size_t pictures = 0;
    int failed = 0;
    for (int seed = 1; seed <= sequences; ++seed) {
        const Outcome o = RunSequence(uint32_t(seed));
        pictures += o.pictures;
        if (!o.failure.empty()) {
            ++failed;
            ADD_FAILURE() << "seed " << seed << ": " << o.failure;
        }
    }
    EXPECT_EQ(failed, 0);
    EXPECT_GT(pictures, size_t(sequences) * 10) << "the sequences play something";
}

}  // namespace
