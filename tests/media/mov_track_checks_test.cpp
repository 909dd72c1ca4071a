// The table check's named steps over one track of a recording made by
// ffmpeg: a whole track passes every step; a track damaged in one place
// (edited here from the byte layout) is rejected by the step that owns
// that rule, with its reason, and by no step before it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sdk/AVICtx/mov/MovSampleCheck.h"
#include "fixtures/mov_builder.h"

namespace {

using movfix::Bytes;
using namespace movtrack;

// Assembles a most-significant-byte-first number, so bytes 00 00 01 00 give 256. It does no range
// check; the caller must leave four bytes from at inside the buffer.
uint32_t Be32At(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The offset of the first box of the type inside the sound track, found by
// a byte search there (the fixture's boxes are unique in it); 0 if none.
size_t SoundBox(const Bytes& b, const char* type) {
    // at and end bound the current search range. It starts as the whole file, narrows to the
    // payload of moov, then to the payload of the trak that holds the sound.
    size_t at = 0, end = b.size();
    for (const char* parent : {"moov", "trak"})
        for (size_t p = at; p + 8 <= end;) {
            // Only the plain 32-bit size is understood. A size of 0 would leave p where it is and
            // loop forever, and one past end would carry the search out of the parent.
            const size_t size = Be32At(b, p);
            if (size < 8 || p + size > end) return 0;
            const bool match = std::memcmp(&b[p + 4], parent, 4) == 0;
            // A track says what it carries in its handler box, deep inside trak, so the whole box
            // is searched for the bytes "soun". For moov the result is ignored.
            const bool sound = std::search(b.begin() + long(p), b.begin() + long(p + size), "soun", "soun" + 4) !=
                               b.begin() + long(p + size);
            if (match && (parent[0] == 'm' || sound)) {
                at = p + 8;
                end = p + size;
                break;
            }
            p += size;
        }
    // The match lands on the type field, which follows the four size bytes. Stepping back 4 gives
    // the box's start: a type found at 104 means a box at 100.
    auto f = std::search(b.begin() + long(at), b.begin() + long(end), type, type + 4);
    return f == b.begin() + long(end) ? 0 : size_t(f - b.begin()) - 4;
}
// Overwrites four bytes in place, highest byte first. The file keeps its length, so the box sizes
// and chunk offsets around the edit still hold.
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// The sound track's box ("trak" holding "soun").
bool SoundTrack(const BoxSource& src, BoxInfo* out) {
    BoxRange top(src, 0, src.Size());
    BoxInfo moov, trak;
    if (!top.Find(BoxType("moov"), &moov)) return false;
    BoxRange traks = BoxRange::Payload(src, moov);
    // Relies on Find resuming behind the last match, so each turn looks at the next trak until one
    // contains "soun".
    while (traks.Find(BoxType("trak"), &trak)) {
        std::vector<uint8_t> bytes(size_t(trak.size));
        if (!src.ReadAt(trak.offset, bytes.data(), bytes.size())) return false;
        if (std::search(bytes.begin(), bytes.end(), "soun", "soun" + 4) != bytes.end()) {
            *out = trak;
            return true;
        }
    }
    return false;
}

// Listed in the order the steps run. Chunks stands for both the chunk placement and the first
// picture's check.
enum Step { Boxes, Descriptions, Tables, Chunks, Passes };
// The first step that rejects the sound track, and its reason.
Step FirstRejecting(const Bytes& file, std::string* why, MovTrackTable* t) {
    // Every step feeds the later ones: boxes, then descs and count, then tables, while t is filled
    // along the way. The order therefore cannot change.
    MemoryBoxSource src(file.data(), file.size());
    BoxInfo trak;
    // No reason is written here, so a damage case that lost the whole track would fail on its
    // text.
    if (!SoundTrack(src, &trak)) return Boxes;
    TrackBoxes boxes;
    if (!CheckTrackBoxes(src, trak, t, &boxes, why)) return Boxes;
    std::vector<BoxInfo> descs;
    uint32_t count = 0;
    if (!CheckTrackDescriptions(src, boxes, t, &descs, &count, why)) return Descriptions;
    TrackTables tables;
    if (!CheckTrackTables(src, boxes, count, &tables, why)) return Tables;
    // A track with empty tables has no chunks to place, so it skips both remaining checks and
    // passes.
    if (!tables.empty && !PlaceTrackChunks(src, tables, t, why)) return Chunks;
    if (!tables.empty && !CheckFirstJpegPicture(src, descs, tables, *t, why)) return Chunks;
    return Passes;
}

class TrackChecks : public ::testing::Test {
protected:
    void SetUp() override {
        dir = movfix::MakeTempDir("trackchecks");
        const std::string path = dir + "/ulaw.mov";
        // The picture is mapped first, so the sound is not the file's first track and has to be
        // picked by its handler. A failed assertion here also keeps the test body from running.
        ASSERT_EQ(movfix::Run({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                               "sine=frequency=440:sample_rate=8000:duration=2", "-f", "lavfi", "-i",
                               "testsrc=size=64x48:rate=30:duration=2", "-map", "1:v", "-map", "0:a", "-c:v", "mjpeg",
                               "-c:a", "pcm_mulaw", "-f", "mov", path}),
                  0);
        ASSERT_TRUE(movfix::ReadFile(path, &movie));
    }
    void TearDown() override { movfix::RemoveTree(dir); }
    std::string dir;
    // The undamaged recording; each damage case edits a copy.
    Bytes movie;
};

TEST_F(TrackChecks, WholeTrackPassesAndIsSizedByItsDescription) {
    std::string why;
    MovTrackTable t;
    ASSERT_EQ(FirstRejecting(movie, &why, &t), Passes) << why;
    EXPECT_EQ(t.handler, BoxType("soun"));
    EXPECT_EQ(t.descriptionType, BoxType("ulaw"));
    // 2 seconds at 8000 samples a second.
    EXPECT_EQ(t.sampleCount, 16000u);
    ASSERT_FALSE(t.chunks.empty());
    // one byte per sample frame, whatever the description's 16 bits say
    for (const MovChunk& c : t.chunks) EXPECT_EQ(c.bytes, c.duration);
}

TEST_F(TrackChecks, EachRuleBelongsToItsStep) {
    const struct {
        const char* name;
        // Edits one field at a fixed offset from its box's start, counting the 8-byte box header
        // and, in most tables, 4 bytes of version and flags. In stsd the entry count is thus at
        // 12; in stts and stsc a further 4-byte count puts the first entry at 16. Renaming hdlr
        // leaves "soun" in place, so the track is still found.
        std::function<void(Bytes&)> damage;
        Step step;
        const char* why;
    } cases[] = {
        {"handler renamed", [](Bytes& b) { std::memcpy(&b[SoundBox(b, "hdlr") + 4], "hdlX", 4); }, Boxes,
         "a track's media lacks its header, handler or information"},
        {"time scale 0", [](Bytes& b) { Put32(b, SoundBox(b, "mdhd") + 8 + 12, 0); }, Boxes,
         "a media time scale of 0"},
        {"no chunk offsets", [](Bytes& b) { std::memcpy(&b[SoundBox(b, "stco") + 4], "stcX", 4); }, Boxes,
         "a sample table lacks one of its tables"},
        {"no descriptions", [](Bytes& b) { Put32(b, SoundBox(b, "stsd") + 12, 0); }, Descriptions,
         "the sample descriptions do not match their count"},
        {"no channels", [](Bytes& b) { b[SoundBox(b, "ulaw") + 8 + 16] = 0, b[SoundBox(b, "ulaw") + 8 + 17] = 0; },
         Descriptions, "a sound description with nonsense channels or bits"},
        {"a time table one short",
         [](Bytes& b) {
             const size_t stts = SoundBox(b, "stts");
             // Lowers the first run's sample count by one: the time table then adds up to 15999
             // while the size table still has 16000.
             Put32(b, stts + 16, Be32At(b, stts + 16) - 1);
         },
         Tables, "the time table and the size table count different samples"},
        {"a chunk run naming description 2", [](Bytes& b) { Put32(b, SoundBox(b, "stsc") + 16 + 8, 2); }, Tables,
         "a chunk names a sample description that does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = movie;
        c.damage(b);
        std::string why;
        MovTrackTable t;
        EXPECT_EQ(FirstRejecting(b, &why, &t), c.step);
        EXPECT_EQ(why, c.why);
        // The whole check says the same.
        MemoryBoxSource src(b.data(), b.size());
        std::string all;
        EXPECT_FALSE(CheckMovSampleTables(src, nullptr, &all));
        EXPECT_EQ(all, c.why);
    }
}

}  // namespace
