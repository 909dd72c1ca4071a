// The recording classes' side data: the trailing chunks of disk AVI files
// (odd sizes unpadded, the owner-code header tag, a zero-sized chunk that
// ends the search, none for a protected file), the user data behind the
// sound, and the card slot's areas and fixed header over one slot's bytes
// (default and moved areas, frame offsets, lengths that run past the slot,
// the image-quality head, a missing index, the protection bit).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "avi/avi_test_util.h"
#include "sdk/AVICtx/avi/KEAVICodec.h"

using namespace avitest;
using avifix::Video;

namespace {

class AviCodec : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        s_dir = movfix::MakeTempDir("avicodec");
        avifix::StreamSpec s;
        s.seconds = 2;
        s.audio = avifix::Audio::IMA;
        s_streams = CachedStreams(s);
    }
    static void TearDownTestSuite() { movfix::RemoveTree(s_dir); }

protected:
    static std::string s_dir;
    static const avifix::Streams* s_streams;
};
std::string AviCodec::s_dir;
const avifix::Streams* AviCodec::s_streams = nullptr;

// The user data of a file laid out with {24, 498}: two records behind the
// first two sound chunks, in one blob.
void ExpectTwoUserDataRecords(KEAVICodec& c) {
    UserDataRecord* recs = nullptr;
    uint8_t* blob = nullptr;
    uint32_t rb = 0, bl = 0;
    ASSERT_EQ(c.ReadUserData(&recs, &rb, &blob, &bl), 0);
    ASSERT_EQ(rb, 2 * sizeof(UserDataRecord));
    EXPECT_EQ(recs[0].numberOrTag, 0u);
    EXPECT_EQ(recs[0].length, 24u);
    EXPECT_EQ(recs[1].numberOrTag, 1u);
    EXPECT_EQ(recs[1].offset, 24u);
    EXPECT_EQ(recs[1].length, 498u);
    EXPECT_EQ(Bytes(blob, blob + 24), avifix::UserText(24, 0));
    EXPECT_EQ(Bytes(blob + 24, blob + bl), avifix::UserText(498, 1));
    std::free(recs);
    std::free(blob);
}

Bytes Taken(uint8_t* p, uint32_t n) {
    Bytes b;
    if (p) b.assign(p, p + n);
    std::free(p);
    return b;
}

TEST_F(AviCodec, TrailingChunksOfADiskRecording) {
    ASSERT_NE(s_streams, nullptr);
    const Bytes gps(64, 0x11), gsrh = {0x40, 0x01, 0, 0, 0, 0, 0x0A}, gsr1(16, 0x22), iqdh(12, 0x33), iqd1(48, 0x44);
    Bytes keh1(72, 0);
    std::memcpy(keh1.data(), "0500", 4);
    keh1[17] = 30;
    struct Row {
        const char* name;
        const char* tag;
        uint32_t headerTag;   // 0: keh1
        uint32_t ownerCode;   // set for the reader
        bool zeroBefore;      // a zero-sized chunk before the header chunk
        bool headerFound, sideFound;
    };
    const Row rows[] = {
        {"plain", "RIFF", 0, 0, false, true, true},
        {"owner_tag", "RIFF", keavi::OwnerHeaderTag(0x0102), 0x0102, false, true, true},
        {"owner_tag_unknown_owner", "RIFF", keavi::OwnerHeaderTag(0x0102), 0, false, false, true},
        {"zero_sized_stops", "RIFF", 0, 0, true, false, true},
        {"protected", "QIFF", 0, 0, false, false, false},
    };
    EXPECT_EQ(keavi::OwnerHeaderTag(0x0102), keavi::Tag("kei3"));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        avifix::Layout l;
        l.tag = r.tag;
        l.gps1 = gps, l.gsrh = gsrh, l.gsr1 = gsr1, l.iqdh = iqdh, l.iqd1 = iqd1, l.keh1 = keh1;
        l.headerTag = r.headerTag;
        if (r.zeroBefore) l.zeroSizedBefore = {'J', 'U', 'N', 'K'};
        l.userData = {24, 498};
        const std::string p = s_dir + "/" + r.name + ".avi";
        ASSERT_TRUE(movfix::WriteFile(p, avifix::LayOut(*s_streams, 320, 240, 30, Video::MJPEG, l)));
        // ffprobe still reads the file with its chunks behind the form.
        if (std::string(r.tag) == "RIFF") EXPECT_EQ(movfix::ProbeStream(p, "v:0", "codec_name"), "mjpeg");

        SetAviOwnerCode(r.ownerCode);
        KEAVICodec c;
        ASSERT_EQ(c.Open(U16(p).c_str(), 1), 0);
        uint32_t n = 0;
        uint8_t* raw = c.ReadFileHeader(&n);
        Bytes h = Taken(raw, n);
        EXPECT_EQ(!h.empty(), r.headerFound);
        if (r.headerFound) EXPECT_EQ(h, keh1);
        raw = c.ReadGPSData(&n);
        Bytes g = Taken(raw, n);
        GSensorHeader gh;
        std::memset(&gh, 0xEE, sizeof gh);
        raw = c.ReadGSensorData(&n, &gh);
        Bytes s = Taken(raw, n);
        IQHeader ih;
        raw = c.ReadIQData(&n, &ih);
        Bytes q = Taken(raw, n);
        if (r.sideFound) {
            EXPECT_EQ(g, gps);
            EXPECT_EQ(s, gsr1);  // behind the 7-byte "gsrh", at an odd offset
            EXPECT_EQ(gh.Length(), 320u);
            EXPECT_EQ(gh.gainZ, 10);
            EXPECT_EQ(q, iqd1);
            EXPECT_EQ(Bytes(ih.bytes, ih.bytes + 12), iqdh);
        } else {
            EXPECT_TRUE(g.empty());
            EXPECT_TRUE(s.empty());
            EXPECT_EQ(gh.Length(), 0u) << "header zeroed";
        }
        uint8_t* none = nullptr;
        EXPECT_EQ(c.ReadSideData(&none, 7, 'g', 0), 7u);

        // The user data behind the sound chunks.
        ExpectTwoUserDataRecords(c);
        uint8_t* blob = nullptr;
        uint32_t rb = 0, bl = 0;
        EXPECT_EQ(c.ReadUserData(nullptr, &rb, &blob, &bl), -1);
    }
    SetAviOwnerCode(0);
}

// The user data used to be looked for only where the index counts from
// "movi": an index that counts from the file's start (which the reader
// accepts) gave none.
TEST_F(AviCodec, UserDataBehindTheSoundWithEitherIndexBase) {
    ASSERT_NE(s_streams, nullptr);
    for (bool fromFileStart : {false, true}) {
        SCOPED_TRACE(fromFileStart ? "from the file's start" : "from movi");
        avifix::Layout l;
        l.indexFromFileStart = fromFileStart;
        l.userData = {24, 498};
        const std::string p = s_dir + (fromFileStart ? "/idx_file.avi" : "/idx_movi.avi");
        ASSERT_TRUE(movfix::WriteFile(p, avifix::LayOut(*s_streams, 320, 240, 30, Video::MJPEG, l)));
        EXPECT_EQ(movfix::ProbeStream(p, "v:0", "codec_name"), "mjpeg");
        KEAVICodec c;
        ASSERT_EQ(c.Open(U16(p).c_str(), 1), 0);
        ExpectTwoUserDataRecords(c);
    }
}

// ---- card slots over their bytes ------------------------------------------------

// One slot as a sparse file of its own (128 MiB costs only its pieces).
struct SlotFile {
    std::string path;
    SlotFile(const std::string& dir, const char* name, const std::vector<avifix::Piece>& pieces,
             uint64_t size = 0x8000000) {
        path = dir + "/" + name + ".slot";
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        uint64_t end = size;
        for (auto& p : pieces) {
            end = std::max<uint64_t>(end, p.offset + p.bytes.size());
            EXPECT_EQ(::pwrite(fd, p.bytes.data(), p.bytes.size(), off_t(p.offset)), ssize_t(p.bytes.size()));
        }
        EXPECT_EQ(::ftruncate(fd, off_t(end)), 0);
        ::close(fd);
    }
};

Bytes Gps(uint16_t frame) {
    movfix::Gps g;
    g.frame = frame;
    return movfix::GpsRecordBytes(g);
}

TEST_F(AviCodec, CardSideDataAreas) {
    ASSERT_NE(s_streams, nullptr);
    Bytes gps = Gps(1);
    Bytes two = Gps(7);
    gps.insert(gps.end(), two.begin(), two.end());
    Bytes iq;
    for (uint16_t f : {5, 6, 0, 9}) {  // a record after the first with frame 0 ends the list
        Bytes r(24, 0xAB);
        r[0] = uint8_t(f >> 8), r[1] = uint8_t(f);
        iq.insert(iq.end(), r.begin(), r.end());
    }
    Bytes iq21;  // 504 bytes: the 12-byte head makes the area one sector and 4 bytes
    for (int i = 0; i < 21; ++i) {
        Bytes r(24, uint8_t(i + 1));
        r[0] = 0, r[1] = uint8_t(i + 1);
        iq21.insert(iq21.end(), r.begin(), r.end());
    }
    struct Row {
        const char* name;
        uint32_t gpsArea, iqArea;
        Bytes gpsRec, iqRec, gsRec;
        uint32_t gpsLengthOverride;
        uint32_t frameOffset;
        Bytes wantGps, wantIq;
        uint32_t wantGsLength;
    };
    Bytes gps300 = gps;
    gps300[0] = 0x01, gps300[1] = 0x2D;  // 1 + 300
    gps300[32] = 0x01, gps300[33] = 0x33;  // 7 + 300
    Bytes iq300 = iq;
    iq300[1] = 5 + 44, iq300[0] = 1;  // 5 + 300 = 0x0131
    iq300[25] = 6 + 44, iq300[24] = 1;
    const Row rows[] = {
        {"defaults", 0, 0, gps, iq, {}, 0, 0, gps, iq, 0},
        {"moved_areas", 0x100000, 0x200000, gps, iq, {}, 0, 0, gps, iq, 0},
        {"frame_offset_300", 0, 0, gps, iq, {}, 0, 300, gps300, iq300, 0},
        {"gps_length_past_slot", 0, 0, gps, iq21, {}, 0x8000, 0, {}, iq21, 0},
        {"gps_length_huge", 0, 0, gps, iq21, {}, 0xFFFFFFF0u, 0, {}, iq21, 0},
        {"area_past_slot", 0x7FFFF00, 0, gps, iq, {}, 0, 0, {}, iq, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        avifix::SlotSpec sp;
        sp.gpsArea = r.gpsArea;
        sp.iqArea = r.iqArea;
        sp.gps = r.gpsRec;
        sp.iq = r.iqRec;
        sp.iqHead4 = {1, 2, 3, 4};
        sp.gpsLengthOverride = r.gpsLengthOverride;
        SlotFile slot(s_dir, r.name, avifix::SlotPieces(*s_streams, 320, 240, 30, Video::MJPEG, sp));
        DiskFileIO f;
        ASSERT_TRUE(f.Open(U16(slot.path).c_str(), u"rb"));
        uint8_t* buf = nullptr;
        uint32_t n = ReadCardSideArea(&f, &buf, 0, KE_SIDE_GPS, r.frameOffset);
        EXPECT_EQ(Taken(buf, n), r.wantGps);
        buf = nullptr;
        n = ReadCardSideArea(&f, &buf, 0, KE_SIDE_IQ, r.frameOffset);
        EXPECT_EQ(Taken(buf, n), r.wantIq);
        // Appending behind bytes already there.
        buf = static_cast<uint8_t*>(std::malloc(3));
        std::memset(buf, 0x77, 3);
        n = ReadCardSideArea(&f, &buf, 3, KE_SIDE_IQ, 0);
        ASSERT_EQ(n, 3 + r.iqRec.size());
        EXPECT_EQ(buf[0], 0x77);
        EXPECT_EQ(0, std::memcmp(buf + 3, r.iqRec.data(), r.iqRec.size()));
        std::free(buf);
        buf = nullptr;
        // No G-sensor area: nothing; an unknown kind: nothing.
        EXPECT_EQ(ReadCardSideArea(&f, &buf, 0, KE_SIDE_GSENSOR, 0), 0u);
        EXPECT_EQ(ReadCardSideArea(&f, &buf, 5, 'x', 0), 5u);
        EXPECT_EQ(buf, nullptr);
    }
}

// The index entry's offset field in a slot's bytes: entry e of the idx1
// chunk that stands at the 512-byte block behind the movie list.
size_t IndexEntryField(const Bytes& form, uint32_t e, uint32_t field) {
    const uint32_t movieList = uint32_t(form[504]) | uint32_t(form[505]) << 8 | uint32_t(form[506]) << 16 |
                               uint32_t(form[507]) << 24;
    const size_t idx1 = size_t(movieList) + 508;
    return idx1 + 8 + 16 * size_t(e) + field;
}

TEST_F(AviCodec, CardHeaderFromTheFixedOffsets) {
    ASSERT_NE(s_streams, nullptr);
    struct Row {
        const char* name;
        int width, height;
        const char* tag;
        bool index;
        uint32_t frames;
        uint8_t code;
        uint32_t protection;
        uint32_t pictureBytes;  // pictures padded to this size (0: as made)
        uint32_t lastOffset;    // the next-to-last index entry's offset set to this (0: as built)
    };
    const uint32_t n = uint32_t(s_streams->frames.size());
    const Row rows[] = {
        {"vga", 640, 480, "RIFF", true, n, 2, 0, 0, 0},
        {"hd_protected", 1280, 720, "QIFF", true, n, 1, 1, 0, 0},
        {"no_index", 1920, 1080, "RIFF", false, 0, 8, 0, 0, 0},
        {"other_size", 320, 240, "RIFF", true, n, 0, 0, 0, 0},
        // Pictures of 48 KiB: the last one ends near 2.9 MiB, so the rule
        // gives a size that is not 0.
        {"mib_sized", 640, 480, "RIFF", true, n, 2, 0, 48 * 1024, 0},
        // An index entry far out: the size is held at 128 MiB.
        {"held_at_128", 640, 480, "RIFF", true, n, 2, 0, 0, 0x7F000000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        avifix::SlotSpec sp;
        sp.tag = r.tag;
        sp.index = r.index;
        sp.groupKey = 7;
        sp.ownerCode = 0x1234;
        sp.start[0] = 24, sp.start[1] = 3, sp.start[2] = 15, sp.start[3] = 10, sp.start[4] = 30;
        avifix::Streams streams = *s_streams;
        // Bytes behind a picture's end marker are never decoded.
        if (r.pictureBytes)
            for (Bytes& f : streams.frames) f.resize(std::max<size_t>(f.size(), r.pictureBytes), 0);
        avifix::Placed placed;
        std::vector<avifix::Piece> pieces =
            avifix::SlotPieces(streams, r.width, r.height, 30, Video::MJPEG, sp, &placed);
        uint64_t off = placed.videoAt.back() - placed.moviText, sz = placed.videoSize.back();
        if (r.lastOffset) {
            // Entries: a second's pictures, then its sound; entry n is the
            // last picture, the next-to-last entry.
            avifix::Put32At(pieces[0].bytes, IndexEntryField(pieces[0].bytes, n, 8), r.lastOffset);
            off = r.lastOffset;
        }
        // Sectors behind the form, as in a slot: the index is read in whole sectors.
        SlotFile slot(s_dir, r.name, pieces, 0x400000);
        DiskFileIO f;
        ASSERT_TRUE(f.Open(U16(slot.path).c_str(), u"rb"));
        uint32_t len = 0;
        uint8_t* h = BuildCardFileHeader(&f, std::memcmp(r.tag, "QIFF", 4) == 0 ? keavi::kQIFF : keavi::kRIFF, &len);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(len, 72u);
        KEFileHeader fh;
        std::memcpy(&fh, h, 72);
        std::free(h);
        EXPECT_EQ(std::string(fh.version, 4), "0500");
        EXPECT_EQ(fh.resolution, r.code);
        EXPECT_EQ(fh.fps, 30);
        EXPECT_EQ(fh.start.minute, 30);
        EXPECT_EQ(fh.start.day, 15);
        EXPECT_EQ(fh.frameCount, r.frames);
        EXPECT_EQ(fh.noFrames, r.frames == 0 ? 1 : 0);
        EXPECT_EQ(fh.groupKey[0], 7);
        EXPECT_EQ(fh.groupKey[1], 0);
        EXPECT_EQ(fh.ownerCode, 0x1234u);
        EXPECT_EQ(fh.protection, r.protection);
        // The size from the next-to-last index entry (the last picture):
        // (offset + size + 0x10200) >> 20, at most 128.
        const uint16_t rule = uint16_t(std::min<uint64_t>((off + sz + 0x10200) >> 20, 128));
        EXPECT_EQ(fh.sizeMiB, r.index ? rule : 0);
        if (r.pictureBytes) EXPECT_EQ(fh.sizeMiB, 2);
        if (r.lastOffset) EXPECT_EQ(fh.sizeMiB, 128);
        // Nothing else is set.
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&fh);
        for (int i : {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 26, 30, 31}) EXPECT_EQ(raw[i], 0) << i;
        for (int i = 44; i < 72; ++i) EXPECT_EQ(raw[i], 0) << i;
    }
}

}  // namespace
