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
    movfix::Bytes mjpeg;  // an MJPEG recording (4:2:0), index first
    int mjpegFrames = 0;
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
        s.video = movfix::Video::MJPEG;
        s.seconds = 1;
        const std::string plainMjpeg = g.dir + "/plain_mjpeg.mov", mjpeg = g.dir + "/mjpeg.mov";
        if (!movfix::MakeMov(plainMjpeg, s, &g.error)) return;
        if (!movfix::MakeIndexFirst(plainMjpeg, mjpeg) || !movfix::ReadFile(mjpeg, &g.mjpeg)) {
            g.error = "index-first MJPEG copy failed";
            return;
        }
        g.mjpegFrames = std::stoi(movfix::ProbeStream(mjpeg, "v:0", "nb_frames"));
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

// The damaged copy of the movie, written beside the others; the check's
// verdict and the reader's open of it against the case's. The open's
// result (0 opened, 1 refused), -1 when no copy could be made.
int32_t OpenDamaged(const movfix::Bytes& movie, const movfix::DamageCase& c, KETCodec* codec) {
    const movfix::Bytes bytes = movfix::Damaged(movie, c.damage);
    EXPECT_FALSE(bytes.empty());
    const std::string path = g.dir + "/" + c.name + ".mov";
    if (bytes.empty() || !movfix::WriteFile(path, bytes)) return -1;
    MemoryBoxSource src(bytes.data(), bytes.size());
    std::string why;
    EXPECT_EQ(CheckMovSampleTables(src, nullptr, &why), !c.refused) << why;
    const int32_t opened = codec->Open(platform::Utf8ToWide(path).c_str(), 1);
    EXPECT_EQ(opened, c.refused ? 1 : 0);
    return opened;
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
        KETCodec codec;
        const int32_t opened = OpenDamaged(g.movie, c, &codec);
        ASSERT_NE(opened, -1);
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
            case movfix::Damage::SoundChunksOnMovieBox:
            case movfix::Damage::SoundChunksOnPictures:
            case movfix::Damage::SoundEditsWithoutList:
                // The pictures are whole; the sound is left out (of an
                // empty edit box, libquicktime passes over the track's media).
                EXPECT_EQ(p.frames, g.frames);
                EXPECT_EQ(p.soundSeconds, 0);
                EXPECT_EQ(codec.GetAudioFormat(), nullptr);
                break;
            case movfix::Damage::PictureChunkOnMovieBox:
                // The pictures of that chunk are passed over; the tables do
                // not describe the file's layout, so no sound is played.
                EXPECT_GT(p.frames, 0);
                EXPECT_LT(p.frames, g.frames);
                EXPECT_EQ(p.soundSeconds, 0);
                EXPECT_EQ(codec.GetAudioFormat(), nullptr);
                break;
            case movfix::Damage::SoundAsMp4a:
            case movfix::Damage::SoundAsOggS:
            case movfix::Damage::SoundAsOggV:
            case movfix::Damage::SoundAsMp3:
            case movfix::Damage::SoundAsUlaw:
            case movfix::Damage::SoundAsAlaw:
            case movfix::Damage::SoundAsIn24:
            case movfix::Damage::SoundAsIn32:
            case movfix::Damage::SoundAsFl32:
            case movfix::Damage::SoundAsFl64:
            case movfix::Damage::SoundAsLpcm:
                // A format the reader does not decode: the pictures play,
                // the sound is left out.
                EXPECT_EQ(p.frames, g.frames);
                EXPECT_EQ(p.soundSeconds, 0);
                EXPECT_EQ(codec.GetAudioFormat(), nullptr);
                break;
            case movfix::Damage::ShiftedInside1:
            case movfix::Damage::ShiftedInside3:
            case movfix::Damage::ShiftedInside8:
            case movfix::Damage::ShiftedInside64:
            case movfix::Damage::ShiftedInside300:
            case movfix::Damage::ShiftedByBox8:
            case movfix::Damage::ShiftedByBox40:
            case movfix::Damage::ShiftedByBox400:
            case movfix::Damage::ShiftedByMovieBox24:
            case movfix::Damage::IndexLastShiftedInside2:
            case movfix::Damage::IndexLastShiftedInside100:
            case movfix::Damage::IndexLastShiftedByBox16:
            case movfix::Damage::IndexLastShiftedByBox256:
            case movfix::Damage::PictureTrackTwice:
                // The media data is not where the tables say: no sound.
                EXPECT_EQ(p.soundSeconds, 0);
                EXPECT_EQ(codec.GetAudioFormat(), nullptr);
                break;
            case movfix::Damage::StrayLockTail:
                // A plain recording that happens to end so plays whole.
                EXPECT_EQ(p.frames, g.frames);
                EXPECT_EQ(p.soundSeconds, 3);
                EXPECT_GT(p.heard, 20000u);
                break;
            case movfix::Damage::FreeBoxBeforeMovieData:
                // The first chunks lie on the free box: those pictures are
                // passed over, and the sound, shifted onto other data, is
                // left out.
                EXPECT_LT(p.frames, g.frames);
                EXPECT_EQ(p.soundSeconds, 0);
                EXPECT_EQ(codec.GetAudioFormat(), nullptr);
                break;
            case movfix::Damage::SoundEditOfNoMediaTime:
                EXPECT_EQ(p.frames, g.frames);
                EXPECT_EQ(p.soundSeconds, 3);
                EXPECT_GT(p.heard, 20000u);
                break;
            default:
                break;
        }
    }
}

// libquicktime's JPEG codec decodes the first picture while it opens the
// file, into buffers sized by the description and laid out by the luma's
// sampling; libjpeg writes what the picture's own header says. A picture
// that would overrun them, or a field count the codec divides by or a
// second field it would look for outside the picture, is refused before
// the library sees the file; two fields the codec does not decode play.
TEST_F(DamagedMov, JpegFirstPictureThatWouldOverrunTheLibrarysBuffersIsRefused) {
    for (const movfix::DamageCase& c : movfix::JpegDamageCases()) {
        SCOPED_TRACE(c.name);
        KETCodec codec;
        const int32_t opened = OpenDamaged(g.mjpeg, c, &codec);
        ASSERT_NE(opened, -1);
        if (opened == 0 && !c.refused) {
            EXPECT_EQ(PlayAll(codec).frames, g.mjpegFrames);
        }
    }
    // The undamaged recording passes.
    MemoryBoxSource src(g.mjpeg.data(), g.mjpeg.size());
    std::string why;
    EXPECT_TRUE(CheckMovSampleTables(src, nullptr, &why)) << why;
}

}  // namespace
