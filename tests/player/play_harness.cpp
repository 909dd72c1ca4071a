/*
 * Feeds a media player simulated recordings on a virtual clock and records what comes out, so that
 * tests can judge timing, order and content afterwards. World wires the library, two decoders, a
 * sound output and a TestPlayer together. The player's callbacks log each accepted picture and
 * each notification, and pass sound on to the output. Tests add recordings, start play, wait in
 * RunUntilEnd and then read those logs. With a ClockCard, the captured samples can also be
 * compared one by one with what the recordings should have sounded like.
 */
#include "player/play_harness.h"

#include <algorithm>
#include <cstdio>

namespace simtest {

// Builds both the library key and the play list path of a recording, so the two match. Widening
// byte by byte is enough because the text is plain ASCII: 2 gives "/sim/rec2.mov".
std::u16string RecPath(int i) {
    std::string s = "/sim/rec" + std::to_string(i) + ".mov";
    return std::u16string(s.begin(), s.end());
}

// A refusal returns before the cost is slept and before anything is logged, so a refused picture
// shows up only in refusals until it is offered again.
int32_t TestPlayer::OnVideoFrame(const playrules::PlayVideoFrame& f) {
    if (refuseNextFrames > 0) {
        refuseNextFrames--;
        refusals++;
        return 1;
    }
    // Slept before the time and the playing state are read: tMs is when the output finished, and a
    // pause arriving during the sleep leaves the picture marked as not playing.
    if (costMs) platform::Sleep(costMs);
    Shown s{};
    s.tMs = PlayClockNs() / 1000000;
    s.list = f.listIndex;
    s.frame = f.frameIndex;
    s.serial = f.openSerial;
    s.key = f.IsKey();
    uint32_t id = 0, idx = 0;
    // The stamp and, behind it, the fill of the whole frame: a record whose
    // bytes were overwritten or lost anywhere does not pass.
    s.stampOk = SimDecoder::ReadStamp(f.data, f.dataLength, &id, &idx) && idx == f.frameIndex &&
                std::all_of(f.data + 12, f.data + f.dataLength, [](uint8_t b) { return b == 0x5A; });
    s.playing = IsPlaying();
    s.passed = f.show == playrules::Show::Pass;
    s.deferred = f.show == playrules::Show::WhenShown;
    if (sim_) {
        int64_t heard = 0;
        int32_t tag = 0;
        // The tag must match because pts counts within one recording; around a switch the sound
        // heard may still belong to the previous entry, and the difference would mean nothing.
        if (sim_->HeardAt(PlayClockNs(), &heard, &tag) && tag == f.listIndex) {
            s.hasDrift = true;
            // Positive when the sound is ahead: heard at 1040000000 ns against a pts of 1000000000
            // ns gives 40 ms.
            s.driftMs = (heard - f.pts) / 1000000;
        }
    }
    shown.push_back(s);
    return 0;
}

int32_t TestPlayer::OnAudioFrame(const playrules::PlayAudioPacket& p, int64_t* latencyMs) {
    if (latencyMs) *latencyMs = 0;
    if (!p.data) {
        silentOffers++;
        return 0;
    }
    if (GetSpeed() != playrules::kNormalSpeed) offersAtOtherSpeeds++;
    soundOffers++;
    _frame_t fr;
    fr.data = p.data;
    fr.fsize = static_cast<int32_t>(p.length);
    fr.ftype = ft_imaadpcm;
    fr.time = p.pts;
    // Set before Process, so the sound handed over there carries the list index that OnVideoFrame
    // compares later.
    if (sim_) sim_->nextTag = p.listIndex;
    return audio_->Process(fr, latencyMs);
}

// The code decides what data points to, so a new code that carries a value needs its own case
// here; otherwise its note keeps the value 0.
int32_t TestPlayer::OnNotify(int32_t code, const void* data) {
    Note n{PlayClockNs() / 1000000, code, 0};
    switch (code) {
        case PLAY_NOTIFY_SEEK:
        case PLAY_NOTIFY_SPEED:
            n.value = *static_cast<const int32_t*>(data);
            break;
        case PLAY_NOTIFY_FRAME_COUNT:
        case PLAY_NOTIFY_INDEX:
            n.value = *static_cast<const uint32_t*>(data);
            break;
        default:
            break;
    }
    notes.push_back(n);
    // Comes after the note is stored, so a vetoed switch still appears in the log.
    if (code == PLAY_NOTIFY_BEFORE_SWITCH && vetoSwitch) return 1;
    // What the media player does with the sound output.
    if (code == PLAY_NOTIFY_OPENED) {
        auto* d = static_cast<MediaDecoderInstance*>(const_cast<void*>(data));
        if (const WaveFormat* w = d->GetWaveFormat())
            audio_->SetFormat(static_cast<uint32_t>(w->formatTag) | (static_cast<uint32_t>(w->channels) << 16),
                              w->samplesPerSec, w->bitsPerSample);
    }
    if (code == PLAY_NOTIFY_PAUSED || code == PLAY_NOTIFY_STOPPED || code == PLAY_NOTIFY_SEEK) audio_->Stop();
    if (code == PLAY_NOTIFY_SPEED && n.value != playrules::kNormalSpeed) audio_->Stop();
    if (code == PLAY_NOTIFY_END) {
        audio_->Stop();
        ended_ = true;
    }
    return 0;
}

std::vector<Shown> ShownWhilePlaying(const TestPlayer& p) {
    std::vector<Shown> v;
    for (auto& s : p.shown)
        if (s.playing) v.push_back(s);
    return v;
}

// Replays the notes in order to know whether the loop was running at each seek. The seek to the
// first frame that follows an end or a stop is therefore not counted.
int SeeksWhilePlaying(const TestPlayer& p, int64_t afterMs) {
    int n = 0;
    bool playing = false;
    for (auto& x : p.notes) {
        if (x.code == PLAY_NOTIFY_LOOP_START) playing = true;
        if (x.code == PLAY_NOTIFY_END || x.code == PLAY_NOTIFY_STOPPED || x.code == PLAY_NOTIFY_PAUSED) playing = false;
        if (x.code == PLAY_NOTIFY_SEEK && playing && x.tMs >= afterMs) n++;
    }
    return n;
}

int TestPlayer::Count(int32_t code) const {
    return static_cast<int>(std::count_if(notes.begin(), notes.end(), [&](const Note& n) { return n.code == code; }));
}

std::vector<int32_t> TestPlayer::Codes() const {
    std::vector<int32_t> v;
    for (auto& n : notes) v.push_back(n.code);
    return v;
}

World::World(uint64_t startMs, bool withSound) : kit(startMs), scope(&kit), d0(&lib), d1(&lib) {
    kit.SetTimeLimitMs(4ull * 3600 * 1000);  // a hang fails the test instead of running for ever
    player = std::make_unique<TestPlayer>(withSound ? static_cast<IAudioOut*>(&simAudio) : &nullAudio,
                                          withSound ? &simAudio : nullptr);
    player->SetDecoders(&d0, &d1);
}

World::World(uint64_t startMs, const platform::KitClockSoundDriver::Options& options)
    : kit(startMs), scope(&kit), d0(&lib), d1(&lib) {
    kit.SetTimeLimitMs(4ull * 3600 * 1000);
    // Added to a tick count, this gives the play clock in milliseconds, the scale of the logged
    // times.
    playClockOffsetMs = PlayClockNs() / 1000000 - static_cast<int64_t>(platform::GetTickCount());
    // Created before the player, which keeps a pointer to the card's port; the destructor releases
    // them in the opposite order.
    card = std::make_unique<ClockCard>(options);
    player = std::make_unique<TestPlayer>(&card->port);
    player->SetDecoders(&d0, &d1);
}

World::~World() {
    player.reset();
    card.reset();
}

ClockCard::ClockCard(const platform::KitClockSoundDriver::Options& options)
    : driver(options), latencyMs(options.latencyMs) {
    platform::SetSoundDriver(&driver);
    out.Init(nullptr);
}

// The output shuts down while its driver is still registered, the reverse of the constructor.
ClockCard::~ClockCard() {
    out.Shutdown();
    platform::SetSoundDriver(nullptr);
}

// Joins byte pairs, low byte first: 0x34, 0x12 becomes 0x1234. An odd last byte is dropped.
std::vector<int16_t> ClockCard::Samples() const {
    const std::vector<uint8_t> b = driver.Captured();
    std::vector<int16_t> v(b.size() / 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    return v;
}

// At 8000 samples per second, a piece at tick 1100 ending at byte 1600 (800 samples, 100 ms) puts
// the opening at 1000. With 50 ms latency, tick 1150 then hears index 800. Returns -1 before the
// first sample is audible.
int64_t ClockCard::HeardIndexAt(int64_t tickMs) const {
    const auto pieces = driver.Pieces();
    const uint32_t rate = out.SamplesPerSec();
    if (pieces.empty() || rate == 0) return -1;
    // Each pump takes what is due since the opening (in the card's steps):
    // the opening is the earliest of tick - taken / rate.
    double open = 1e300;
    for (const auto& p : pieces)
        open = std::min(open, double(p.tick) - double((p.offset + p.bytes) / 2) * 1000.0 / rate);
    const double heard = (double(tickMs) - open - latencyMs) * rate / 1000.0;
    return heard < 0 ? -1 : static_cast<int64_t>(heard);
}

// Zeros count as silence and do not advance the expected sample, so the recordings' own samples
// must be nonzero. Only silence between heard samples is reported: 0, a, 0, 0, b, 0 gives
// silentInside 2 and silentRuns 1.
SoundReport CheckSound(const std::vector<int16_t>& played, const std::vector<SimRecording>& list,
                       std::vector<int64_t>* at) {
    SoundReport r;
    size_t rec = 0;
    uint64_t n = 0, before = 0;  // samples of the recordings before rec
    if (at) at->assign(played.size(), -1);
    while (rec < list.size() && SimDecoder::SoundSamples(list[rec]) == 0) rec++;
    bool started = false;
    uint64_t zeros = 0;
    for (size_t i = 0; i < played.size(); ++i) {
        const int16_t v = played[i];
        if (v == 0) {
            if (started) zeros++;
            continue;
        }
        if (zeros) {
            r.silentInside += zeros;
            r.silentRuns++;
            zeros = 0;
        }
        started = true;
        // A mismatch leaves n where it is, so later samples are still compared with the one that
        // was due. Only the first fault is described.
        if (rec >= list.size() || v != SimDecoder::SoundSample(list[rec], n)) {
            if (r.firstFault.empty()) {
                char b[200];
                std::snprintf(b, sizeof b, "played sample %zu is %d, where recording %zu's sample %llu (%d) was due", i, v,
                              rec, static_cast<unsigned long long>(n),
                              rec < list.size() ? SimDecoder::SoundSample(list[rec], n) : 0);
                r.firstFault = b;
            }
            continue;
        }
        r.heard++;
        // Counts through the whole list: after a first recording of 8000 samples, sample 5 of the
        // next is 8005.
        if (at) (*at)[i] = static_cast<int64_t>(before + n);
        if (++n == SimDecoder::SoundSamples(list[rec])) {
            before += n;
            n = 0;
            do rec++;
            while (rec < list.size() && SimDecoder::SoundSamples(list[rec]) == 0);
        }
    }
    if (r.firstFault.empty() && rec < list.size()) {
        char b[200];
        std::snprintf(b, sizeof b, "the sound ends at recording %zu's sample %llu of %llu", rec,
                      static_cast<unsigned long long>(n),
                      static_cast<unsigned long long>(SimDecoder::SoundSamples(list[rec])));
        r.firstFault = b;
    }
    r.exact = r.firstFault.empty();
    return r;
}

void World::AddRecordings(int n, const SimRecording& base) {
    std::vector<ListFileInfo> list;
    for (int i = 0; i < n; ++i) {
        SimRecording r = base;
        r.id = static_cast<uint32_t>(i);
        lib.recordings[RecPath(i)] = r;
        list.push_back({RecPath(i), 0, 0});
    }
    player->SetPlayList(list);
}

// Both waits share one deadline. The result tells only whether the end was notified, and that flag
// stays set, so a second run needs ClearEnded first.
bool World::RunUntilEnd(uint64_t limitMs) {
    uint64_t until = Now() + limitMs;
    while (!player->Ended() && Now() < until) platform::Sleep(250);
    // The presenter finishes its exit (seek to the first frame) after the end.
    while (player->AnyThreadAlive() && Now() < until) platform::Sleep(10);
    return player->Ended();
}

}  // namespace simtest
