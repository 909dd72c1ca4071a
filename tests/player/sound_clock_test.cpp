// The player's sound clock against a sound output whose position the test
// sets: which sample a resume goes on at (the card's hold, a mute), what a
// switch of recordings does to it, and a pause made again before the
// resume's sound went out. 8 kHz 16-bit mono: 16,000 bytes a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sdk/AVICtx/play/SoundClock.h"

namespace {

using playrules::PlayAudioPacket;
using playrules::SoundPosition;

constexpr int64_t kMs = 1000000;
constexpr uint32_t kBytesPerSec = 16000;

struct Output {
    SoundPosition pos;
    bool tells = true;
    SoundClock clock{[this](SoundPosition* p) {
        *p = pos;
        return tells;
    }};
    std::vector<uint8_t> data = std::vector<uint8_t>(64000);

    Output() {
        pos.run = 1;
        pos.bytesPerSec = kBytesPerSec;
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 251);
    }
    static PlayAudioPacket Packet(uint32_t serial, int64_t ptsMs, uint32_t bytes, uint8_t* data) {
        PlayAudioPacket p;
        p.formatId = MEDIA_AFMT_S16_HOST_MONO;
        p.sampleRate = 8000;
        p.length = bytes;
        p.data = data;
        p.pts = ptsMs * kMs;
        p.openSerial = serial;
        return p;
    }
    // The output takes a packet: its bytes follow what it was given before
    // (from data at byte from; every byte there says where it is).
    void Write(uint32_t serial, int64_t ptsMs, uint32_t bytes, size_t from = 0) {
        pos.written += bytes;
        clock.Written(Packet(serial, ptsMs, bytes, data.data() + from));
    }
    void At(uint64_t heard, uint64_t taken, uint64_t audible = UINT64_MAX) {
        pos.heard = heard;
        pos.taken = taken;
        pos.audible = audible;
    }
};

TEST(SoundClockTest, AResumeGoesOnAtTheSampleAfterTheLastOneTaken) {
    struct Case {
        const char* what;
        uint64_t heard, taken, audible;
        int64_t resumeMs;
    };
    const Case cases[] = {
        {"inside the first block", 4000, 8000, UINT64_MAX, 2500},
        {"what the card holds is still heard", 4000, 24000, UINT64_MAX, 3500},
        {"at the second block's first sample", 16000, 16000, UINT64_MAX, 3000},
        {"taken while muted is not heard", 16000, 20000, 18000, 3125},
        {"muted before the last block went out", 0, 32000, 16000, 3000},
        {"everything taken", 32000, 32000, UINT64_MAX, 4000},
        {"nothing heard yet", 0, 0, UINT64_MAX, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Output o;
        o.Write(1, 2000, 16000);
        o.Write(1, 3000, 16000);
        o.At(c.heard, c.taken, c.audible);
        EXPECT_EQ(o.clock.ResumeAt(1), c.resumeMs * kMs);
        EXPECT_EQ(o.clock.ResumeAt(2), -1);  // another recording's place is not told
    }
}

TEST(SoundClockTest, WhatTheOutputCannotTellGivesNoPlace) {
    Output o;
    o.Write(1, 0, 16000);
    o.At(8000, 8000);
    ASSERT_EQ(o.clock.ResumeAt(1), 500 * kMs);
    o.pos.run = 2;  // the output started again: its bytes are not ours
    EXPECT_EQ(o.clock.ResumeAt(1), -1);
    o.pos.run = 1;
    o.tells = false;
    EXPECT_EQ(o.clock.ResumeAt(1), -1);
    uint64_t ms = 0, heard = 0;
    EXPECT_FALSE(o.clock.QueuedMs(&ms));
    EXPECT_FALSE(o.clock.LeftToHear(&heard, &ms));
}

// The presenter switched from recording 1 (8.5 s of pictures, its last
// half second of sound written) to recording 2, whose sound follows.
TEST(SoundClockTest, ASwitchPlacesTheSoundHeardOnTheNewRecordingsClock) {
    struct Case {
        const char* what;
        uint64_t heard;
        int64_t onClockMs;  // recording 2's clock
        int64_t resumeMs;   // a pause now
    };
    const Case cases[] = {
        {"the last one's end still heard", 4000, -250, 0},
        {"the new one's sound heard", 12000, 250, 250},
        {"at the new one's first sample", 8000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Output o;
        o.Write(1, 8000, 8000);
        // Before the switch, the next recording's sound is placed behind
        // the current one's pictures.
        o.Write(2, 0, 16000);
        o.At(c.heard, c.heard);
        int64_t before = 0;
        ASSERT_TRUE(o.clock.HeardOnClock(1, 2, 8500 * kMs, &before));
        EXPECT_EQ(before, (c.onClockMs + 8500) * kMs);

        o.clock.Switched(1, 8500 * kMs);
        EXPECT_TRUE(o.clock.IsPrevious(1));
        EXPECT_FALSE(o.clock.IsPrevious(2));
        int64_t after = 0;
        ASSERT_TRUE(o.clock.HeardOnClock(2, 0, 9000 * kMs, &after));
        EXPECT_EQ(after, c.onClockMs * kMs);
        EXPECT_EQ(o.clock.ResumeAt(2), c.resumeMs * kMs);
    }
    // All of it heard: the clock is not followed any more.
    Output o;
    o.Write(2, 0, 16000);
    o.At(16000, 16000);
    int64_t ns = 0;
    EXPECT_FALSE(o.clock.HeardOnClock(2, 0, 9000 * kMs, &ns));
}

// A pause before the switch from recording 1 (its last 0.5 s written),
// while the card was already playing recording 2's sound: all of 1's sound
// was heard, and 2 (opened anew at the resume, serial 7) goes on at the
// sample after the last one taken, also when paused again before any sound
// went out, right after the switch to it.
TEST(SoundClockTest, APauseWhileTheNextRecordingsSoundPlaysKeepsBothPlaces) {
    struct Case {
        const char* what;
        uint64_t taken;
        int64_t resumeMs, nextMs;  // -1: none
        uint32_t nextOffered;      // bytes of 2's first block offered again
    };
    const Case cases[] = {
        {"still in this one's sound", 4000, 8250, -1, 16000},
        {"at the next one's first sample", 8000, 8500, 0, 16000},
        {"inside the next one's sound", 12000, 8500, 250, 12000},
        {"past the next one's first block", 24000, 8500, 1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Output o;
        o.Write(1, 8000, 8000);
        o.Write(2, 0, 16000, 8000);
        o.At(0, c.taken);
        const int64_t resume = o.clock.ResumeAt(1, 2, 8500 * kMs);
        const int64_t next = o.clock.NextResumeAt(1, 2);
        EXPECT_EQ(resume, c.resumeMs * kMs);
        EXPECT_EQ(next, c.nextMs < 0 ? -1 : c.nextMs * kMs);

        Output again;
        again.clock.Start(1, resume, next);
        PlayAudioPacket last = Output::Packet(1, 8000, 8000, again.data.data());
        EXPECT_EQ(again.clock.Trim(&last), c.resumeMs < 8500);
        PlayAudioPacket first = Output::Packet(7, 0, 16000, again.data.data());
        ASSERT_EQ(again.clock.Trim(&first), c.nextOffered > 0);
        if (c.nextOffered > 0) {
            EXPECT_EQ(first.length, c.nextOffered);
            EXPECT_EQ(first.data, again.data.data() + (16000 - c.nextOffered));
        }
        PlayAudioPacket second = Output::Packet(7, 1000, 16000, again.data.data());
        ASSERT_TRUE(again.clock.Trim(&second));
        EXPECT_EQ(second.length, 16000u);
        // Paused again before any sound went out: the places stay.
        EXPECT_EQ(again.clock.ResumeAt(1, 7, 8500 * kMs), resume);
        EXPECT_EQ(again.clock.NextResumeAt(1, 7), next);
        again.clock.Switched(1, 8500 * kMs);
        if (c.nextMs >= 0) EXPECT_EQ(again.clock.ResumeAt(7), next);
    }
}

// A pause right after the switch from recording 1 (its last 1.5 s written
// in two blocks) while its end was still to be heard: its decoder is
// closed, so the clock gives the bytes written of it after the last sample
// taken, to go out again at the resume.
TEST(SoundClockTest, APauseRightAfterASwitchKeepsTheUnheardEndOfTheLastRecording) {
    struct Case {
        const char* what;
        uint64_t taken;
        bool kept;
        int64_t fromMs;
        size_t fromByte, bytes;
    };
    const Case cases[] = {
        {"inside its last block", 20000, true, 8250, 20000, 4000},
        {"inside the block before", 8000, true, 7500, 8000, 16000},
        {"at its last block's start", 16000, true, 8000, 16000, 8000},
        {"all of it taken", 24000, false, 0, 0, 0},
        {"the new one's sound taken", 26000, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Output o;
        o.Write(1, 7000, 16000, 0);
        o.Write(1, 8000, 8000, 16000);
        o.Write(2, 0, 16000, 24000);
        PlayAudioPacket p;
        std::vector<uint8_t> bytes;
        EXPECT_FALSE(o.clock.UnheardOfPrevious(&p, &bytes));  // no switch yet
        o.clock.Switched(1, 8500 * kMs);
        o.At(0, c.taken);
        ASSERT_EQ(o.clock.UnheardOfPrevious(&p, &bytes), c.kept);
        if (!c.kept) continue;
        EXPECT_EQ(p.openSerial, 1u);
        EXPECT_EQ(p.pts, c.fromMs * kMs);
        EXPECT_EQ(p.length, c.bytes);
        ASSERT_EQ(bytes.size(), c.bytes);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), o.data.begin() + long(c.fromByte)));
    }
}

// A resume of recording 1 at 3.5 s, paused again before any of its sound
// went out: the place stays; the blocks offered lose what was heard.
TEST(SoundClockTest, APauseBeforeTheResumesSoundKeepsThePlace) {
    Output o;
    o.clock.Start(1, 3500 * kMs);
    EXPECT_EQ(o.clock.ResumeAt(1), 3500 * kMs);
    EXPECT_EQ(o.clock.ResumeAt(2), -1);

    struct Case {
        const char* what;
        uint32_t serial;
        int64_t ptsMs;
        bool offered;
        int64_t offeredPtsMs;
        uint32_t offeredBytes;
    };
    const Case cases[] = {
        {"heard before the pause", 1, 2000, false, 0, 0},
        {"ends where the pause was", 1, 2500, false, 0, 0},
        {"cut at the place", 1, 3000, true, 3500, 8000},
        {"after the place", 1, 4000, true, 4000, 16000},
        {"another recording", 2, 3000, true, 3000, 16000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayAudioPacket p = Output::Packet(c.serial, c.ptsMs, 16000, o.data.data());
        p.userData = o.data.data() + 16000;
        p.userDataLength = 8;
        ASSERT_EQ(o.clock.Trim(&p), c.offered);
        if (!c.offered) continue;
        EXPECT_EQ(p.pts, c.offeredPtsMs * kMs);
        EXPECT_EQ(p.length, c.offeredBytes);
        EXPECT_EQ(p.data, o.data.data() + (16000 - c.offeredBytes));
        // A block's mark goes with its first sample.
        EXPECT_EQ(p.userData != nullptr, c.offeredBytes == 16000);
    }

    // The cut block goes out: a pause now keeps the sample after the last
    // one taken of it.
    PlayAudioPacket p = Output::Packet(1, 3000, 16000, o.data.data());
    ASSERT_TRUE(o.clock.Trim(&p));
    o.pos.written += p.length;
    o.clock.Written(p);
    o.At(0, 2000);
    EXPECT_EQ(o.clock.ResumeAt(1), 3625 * kMs);
    // Once the sound went on, nothing more is left out.
    o.clock.Forget();
    PlayAudioPacket q = Output::Packet(1, 3000, 16000, o.data.data());
    ASSERT_TRUE(o.clock.Trim(&q));
    EXPECT_EQ(q.pts, 3000 * kMs);
}

TEST(SoundClockTest, BlocksThatCannotBeCutArePlayedWhole) {
    Output o;
    o.clock.Start(1, 3500 * kMs);
    PlayAudioPacket p = Output::Packet(1, 3000, 2048, o.data.data());
    p.formatId = MEDIA_AFMT_UNKNOWN;  // ADPCM blocks and the like
    ASSERT_TRUE(o.clock.Trim(&p));
    EXPECT_EQ(p.pts, 3000 * kMs);
    EXPECT_EQ(p.length, 2048u);
    // and the sound goes on from there, not from the old place
    PlayAudioPacket q = Output::Packet(1, 3000, 16000, o.data.data());
    ASSERT_TRUE(o.clock.Trim(&q));
    EXPECT_EQ(q.pts, 3000 * kMs);
}

// The card goes on taking sound while the presenter leaves a pause: the
// place moves on with it, never back.
TEST(SoundClockTest, ThePlaceMovesOnWithWhatTheCardTookBeforeItStopped) {
    Output o;
    o.Write(1, 0, 16000);
    o.At(0, 4000);
    const int64_t first = o.clock.ResumeAt(1);
    ASSERT_EQ(first, 250 * kMs);
    o.At(4000, 8000);
    EXPECT_EQ(o.clock.ResumeLater(1, first), 500 * kMs);
    EXPECT_EQ(o.clock.ResumeLater(1, 750 * kMs), 750 * kMs);
    EXPECT_EQ(o.clock.ResumeLater(2, first), first);
    EXPECT_EQ(o.clock.ResumeLater(1, -1), -1);  // no place kept: none made
    // and muted at 6000 it is the muted sample
    o.At(4000, 8000, 6000);
    EXPECT_EQ(o.clock.ResumeLater(1, first), 375 * kMs);
}

TEST(SoundClockTest, WhatIsLeftToHear) {
    Output o;
    uint64_t ms = 0, heard = 0;
    EXPECT_FALSE(o.clock.LeftToHear(&heard, &ms));  // nothing written in this run
    o.Write(1, 0, 16000);
    o.At(4000, 8000);
    ASSERT_TRUE(o.clock.QueuedMs(&ms));
    EXPECT_EQ(ms, 750u);
    ASSERT_TRUE(o.clock.LeftToHear(&heard, &ms));
    EXPECT_EQ(heard, 4000u);
    EXPECT_EQ(ms, 750u);
    o.At(16000, 16000);
    EXPECT_FALSE(o.clock.LeftToHear(&heard, &ms));
}

}  // namespace
