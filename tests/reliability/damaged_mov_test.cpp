// The MOV reader over damaged copies of a recording whose sound is a known
// tone: a file whose tables do not hold together is refused before
// libquicktime sees it; a cut-off file plays what it holds, and no sample
// that is not the tone's (or silence) ever comes out.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fixtures/damaged_mov_builder.h"
#include "fixtures/mov_builder.h"
#include "sdk/AVICtx/mov/KETCodec.h"
#include "sdk/AVICtx/mov/MovSampleCheck.h"
#include "platform/textconv.h"

namespace {

struct World {
    std::string dir, good;
    movfix::Bytes movie;
    std::set<int16_t> tone;  // every sample value of the recording's sound
    int frames = 0;
    std::string error;
};
World g;

class Env : public ::testing::Environment {
public:
    void SetUp() override {
        g.dir = movfix::MakeTempDir("damaged");
        movfix::MovSpec s;
        s.seconds = 3;
        s.audio = movfix::Audio::Sowt;
        const std::string plain = g.dir + "/plain.mov";
        g.good = g.dir + "/good.mov";
        if (!movfix::MakeMov(plain, s, &g.error)) return;
        if (!movfix::MakeIndexFirst(plain, g.good) || !movfix::ReadFile(g.good, &g.movie)) {
            g.error = "index-first copy failed";
            return;
        }
        std::vector<int16_t> pcm;
        if (!movfix::DecodeAudioS16(g.good, &pcm) || pcm.empty()) {
            g.error = "ffmpeg decode failed";
            return;
        }
        g.tone.insert(pcm.begin(), pcm.end());
        g.tone.insert(0);
        g.frames = std::stoi(movfix::ProbeStream(g.good, "v:0", "nb_frames"));
    }
    void TearDown() override { movfix::RemoveTree(g.dir); }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Env);

struct Played {
    int frames = 0;
    int soundSeconds = 0;
    size_t foreign = 0;  // samples that are neither the tone's nor silence
    size_t heard = 0;    // non-zero samples
};

Played PlayAll(KETCodec& codec) {
    Played p;
    MediaVideoFrame* frame = nullptr;
    while (codec.ReadVideoFrame(&frame, 0)) ++p.frames;
    if (frame) codec.ReleaseVideoFrame(frame);
    MediaAudioPacket* packet = nullptr;
    while (MediaAudioPacket* a = codec.ReadAudio(&packet)) {
        ++p.soundSeconds;
        const int16_t* s = reinterpret_cast<const int16_t*>(a->data);
        for (uint32_t i = 0; i < a->length / 2; ++i) {
            if (!g.tone.count(s[i])) ++p.foreign;
            if (s[i]) ++p.heard;
        }
        if (p.soundSeconds > 100) break;
    }
    if (packet) codec.FreeAudioPacket(packet);
    return p;
}

class DamagedMov : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(g.error.empty()) << g.error; }
};

TEST_F(DamagedMov, TheUndamagedRecordingPassesAndPlaysWhole) {
    MemoryBoxSource src(g.movie.data(), g.movie.size());
    MovTables tables;
    std::string why;
    ASSERT_TRUE(CheckMovSampleTables(src, &tables, &why)) << why;
    const MovTrackTable* v = tables.Track(BoxType("vide"));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->sampleCount, uint64_t(g.frames));
    EXPECT_TRUE(v->AllInside());
    ASSERT_NE(tables.Track(BoxType("soun")), nullptr);
    EXPECT_TRUE(tables.Track(BoxType("soun"))->AllInside());

    KETCodec codec;
    ASSERT_EQ(codec.Open(platform::Utf8ToWide(g.good).c_str(), 1), 0);
    const Played p = PlayAll(codec);
    EXPECT_EQ(p.frames, g.frames);
    EXPECT_EQ(p.soundSeconds, 3);
    EXPECT_EQ(p.foreign, 0u);
    EXPECT_GT(p.heard, 20000u);
}

TEST_F(DamagedMov, RefusedOrPlayedWithoutForeignSound) {
    for (const movfix::DamageCase& c : movfix::DamageCases()) {
        SCOPED_TRACE(c.name);
        const movfix::Bytes bytes = movfix::Damaged(g.movie, c.damage);
        ASSERT_FALSE(bytes.empty());
        const std::string path = g.dir + "/" + c.name + ".mov";
        ASSERT_TRUE(movfix::WriteFile(path, bytes));

        MemoryBoxSource src(bytes.data(), bytes.size());
        std::string why;
        EXPECT_EQ(CheckMovSampleTables(src, nullptr, &why), !c.refused) << why;

        KETCodec codec;
        const int32_t opened = codec.Open(platform::Utf8ToWide(path).c_str(), 1);
        EXPECT_EQ(opened, c.refused ? 1 : 0);
        if (opened != 0) continue;
        const Played p = PlayAll(codec);
        EXPECT_EQ(p.foreign, 0u) << "samples that are not the recording's";
        EXPECT_LE(p.frames, g.frames);
        EXPECT_LE(p.soundSeconds, 3);
        switch (c.damage) {
            case movfix::Damage::CutAt25:
                EXPECT_GT(p.frames, 0);
                EXPECT_LT(p.frames, g.frames / 2);
                break;
            case movfix::Damage::CutAt90:
                EXPECT_GT(p.frames, g.frames / 2);
                EXPECT_LT(p.frames, g.frames);
                break;
            case movfix::Damage::OffsetsPastEnd:
                // The first half of the chunks is still there.
                EXPECT_GT(p.frames, g.frames / 4);
                EXPECT_LT(p.frames, g.frames);
                EXPECT_GT(p.heard, 0u);
                break;
            case movfix::Damage::NoVideoSamples:
                EXPECT_EQ(p.frames, 0);
                EXPECT_EQ(codec.GetFrameCount(), 0u);
                break;
            case movfix::Damage::NoSoundSamples:
                EXPECT_EQ(p.frames, g.frames);
                EXPECT_EQ(p.heard, 0u);
                break;
            default:
                break;
        }
    }
}

}  // namespace
