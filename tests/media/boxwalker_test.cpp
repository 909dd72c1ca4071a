// The bounded box walker, the camera's metadata box lookup and the "EXTR"
// user-data walk over hand-built byte layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/textconv.h"
#include "sdk/AVICtx/fileio/DiskFileIO.h"
#include "sdk/AVICtx/mov/BoxWalker.h"
#include "sdk/AVICtx/mov/FileIOBoxSource.h"
#include "sdk/AVICtx/media/SideDataRecords.h"
#include "fixtures/mov_builder.h"

using movfix::Box;
using movfix::Bytes;

namespace {

// Joins the parts in order with nothing between them, so a box starts at the byte where the one
// before it ends, as in a file.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Writes the claimed size without checking it against the bytes that follow, so a test can build a
// header that lies. Raw(1000, "moov", 10) is 18 bytes long but claims 1000. The size is
// big-endian, as the box format stores it.
Bytes Raw(uint32_t size, const char* type, size_t payloadBytes) {
    Bytes b = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
    b.insert(b.end(), type, type + 4);
    b.resize(b.size() + payloadBytes, 0xEE);
    return b;
}

// Collects boxes until Next returns false. That happens at a clean end and at a malformed header
// alike, so a case can tell them apart just by how many boxes came before the stop.
std::vector<BoxInfo> Walk(const Bytes& data) {
    MemoryBoxSource src(data.data(), data.size());
    BoxRange r(src, 0, src.Size());
    std::vector<BoxInfo> out;
    BoxInfo b;
    while (r.Next(&b)) out.push_back(b);
    return out;
}

// 16 bytes in all: an 8-byte header and 8 bytes of payload. The size 0 case below relies on the
// box after it starting at this length.
const Bytes kFtyp = Box("ftyp", Bytes{'q', 't', ' ', ' ', 0, 0, 2, 0});

TEST(BoxWalker, SizesOfTheIsoFormat) {
    // Where a broken box is followed by a good one, as "free" behind the size 7 box, the good one
    // must be missing from types: the walk stops and does not search for the next header.
    struct Case {
        const char* name;
        Bytes data;
        std::vector<uint32_t> types;  // boxes the walk returns
    } cases[] = {
        {"plain", Cat({Box("ftyp", Bytes(4)), Box("moov", Bytes(10))}), {BoxType("ftyp"), BoxType("moov")}},
        {"empty box", Cat({Box("free", {}), Box("moov", Bytes(1))}), {BoxType("free"), BoxType("moov")}},
        {"64-bit size", Cat({movfix::LargeBox("mdat", Bytes(20)), Box("free", Bytes(3))}),
         {BoxType("mdat"), BoxType("free")}},
        {"size 0 runs to the end", Cat({Box("ftyp", Bytes(4)), Raw(0, "mdat", 30)}),
         {BoxType("ftyp"), BoxType("mdat")}},
        {"size 7 ends the walk", Cat({Box("ftyp", Bytes(4)), Raw(7, "junk", 8), Box("free", {})}),
         {BoxType("ftyp")}},
        {"size 2 ends the walk", Cat({Raw(2, "junk", 8)}), {}},
        {"claims more than the file", Cat({Box("ftyp", Bytes(4)), Raw(1000, "moov", 10)}), {BoxType("ftyp")}},
        {"truncated header", Cat({Box("ftyp", Bytes(4)), Bytes{0, 0, 0}}), {BoxType("ftyp")}},
        {"64-bit size truncated", Cat({Bytes{0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0}}), {}},
        {"64-bit size below 16", Cat({Bytes{0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 8}}), {}},
        {"64-bit size beyond the file",
         Cat({Bytes{0, 0, 0, 1, 'm', 'd', 'a', 't', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}), {}},
        {"nothing", Bytes{}, {}},
    };
    for (const Case& c : cases) {
        auto got = Walk(c.data);
        // Has to be an ASSERT, since the loop below indexes c.types with positions taken from got.
        ASSERT_EQ(got.size(), c.types.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].type, c.types[i]) << c.name;
            // Holds for a box of size 0 too: its end must come from the end of the range. In that
            // case the 12 bytes of "ftyp" and the 38 of "mdat" make 50, and End() may not exceed
            // that.
            EXPECT_LE(got[i].End(), c.data.size()) << c.name;
        }
    }
}

// A 32-bit size of 1 means that a 64-bit size follows the type, so the header takes 4 + 4 + 8 = 16
// bytes and the three payload bytes start at offset 16.
TEST(BoxWalker, LargeBoxHeaderAndPayload) {
    Bytes d = movfix::LargeBox("mdat", Bytes{1, 2, 3});
    auto got = Walk(d);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].headerSize, 16u);
    EXPECT_EQ(got[0].PayloadSize(), 3u);
    EXPECT_EQ(got[0].PayloadOffset(), 16u);
}

TEST(BoxWalker, ChildClaimingMoreThanItsParentIsNotReturned) {
    // free(8 + 16) holds a child that claims 100 bytes; a box follows the parent.
    Bytes child = Raw(100, "KED1", 8);
    // The sizes are chosen so that the file's end cannot catch the bad child. It starts at 8 and
    // claims to end at 108, which is inside the 232-byte file but outside "free", which ends at
    // 24. Just the parent's bound can refuse it.
    Bytes d = Cat({Box("free", child), Box("moov", Bytes(200))});
    MemoryBoxSource src(d.data(), d.size());
    BoxRange top(src, 0, src.Size());
    BoxInfo free;
    ASSERT_TRUE(top.Next(&free));
    // This range covers bytes 8 to 24, the payload of "free", and has a position of its own, so
    // its failure must not disturb the outer walk.
    BoxRange inner = BoxRange::Payload(src, free);
    BoxInfo b;
    EXPECT_FALSE(inner.Next(&b));  // would step into "moov"
    EXPECT_TRUE(top.Next(&b));
    EXPECT_EQ(b.type, BoxType("moov"));
}

TEST(BoxWalker, PayloadReadIsBounded) {
    Bytes d = Box("GPS1", Bytes(64, 7));
    MemoryBoxSource src(d.data(), d.size());
    BoxRange r(src, 0, src.Size());
    BoxInfo b;
    ASSERT_TRUE(r.Next(&b));
    std::vector<uint8_t> out;
    // The limit is compared with the payload size: 64 bytes do not fit a limit of 63, and the read
    // is refused, not cut short.
    EXPECT_FALSE(ReadBoxPayload(src, b, &out, 63));
    EXPECT_TRUE(ReadBoxPayload(src, b, &out, 64));
    EXPECT_EQ(out.size(), 64u);
    // The last argument is the offset in the payload to start from, so 64 - 60 = 4 bytes remain.
    EXPECT_TRUE(ReadBoxPayload(src, b, &out, 64, 60));
    EXPECT_EQ(out.size(), 4u);
    // A start behind the payload must be refused before the remaining length is worked out,
    // because 64 - 65 would wrap to a huge unsigned number.
    EXPECT_FALSE(ReadBoxPayload(src, b, &out, 64, 65));
}

// The has flags keep a sub-box that was found apart from one that was not, which an empty vector
// alone could not do.
struct Found {
    bool ked1 = false;
    std::vector<uint8_t> gps, gsrh, gsr1, extr;
    bool hasGps = false, hasGsr1 = false;
};

// Runs the two steps a reader needs: find the metadata box, then look up sub-boxes inside it.
// Without the first there is no box to search, so it returns with the other fields empty.
Found Lookup(const Bytes& file) {
    MemoryBoxSource src(file.data(), file.size());
    Found f;
    BoxInfo ked1;
    f.ked1 = FindCameraMetadataBox(src, &ked1);
    if (!f.ked1) return f;
    f.hasGps = ReadCameraSubBox(src, ked1, BoxType("GPS1"), &f.gps);
    f.hasGsr1 = ReadCameraSubBox(src, ked1, BoxType("GSR1"), &f.gsr1);
    // The results of these two lookups are not kept; the tests judge GSRH by its bytes alone.
    ReadCameraSubBox(src, ked1, BoxType("GSRH"), &f.gsrh);
    ReadCameraSubBox(src, ked1, BoxType("EXTR"), &f.extr);
    return f;
}

TEST(CameraBox, FoundBehindTheMovieBoxes) {
    movfix::CameraBoxes c = movfix::TypicalCameraBoxes(3, 30);
    const Bytes file = Cat({kFtyp, Box("wide", {}), Box("mdat", Bytes(100)), Box("moov", Bytes(50)),
                            movfix::FreeKed1Box(c)});
    // The expected sizes follow from the arguments 3 and 30: a GPS1 record takes 32 bytes, giving
    // 96, and a GSR1 record takes 8, giving 240.
    Found f = Lookup(file);
    ASSERT_TRUE(f.ked1);
    EXPECT_EQ(f.gps.size(), 3u * 32u);
    EXPECT_EQ(f.gsr1.size(), 30u * 8u);
    EXPECT_EQ(f.gsrh.size(), 7u);
}

TEST(CameraBox, EdgeCases) {
    movfix::CameraBoxes gpsOnly;
    gpsOnly.gps.resize(2);
    const Bytes ked = movfix::FreeKed1Box(gpsOnly);
    // Read as a header, these bytes give a size of 0x5A5A5A5A, far more than the file holds. The
    // lookup must succeed although the data behind the last box is not a box.
    const Bytes trailer(183, 0x5A);  // movie-lock trailer behind the last box
    struct Case {
        const char* name;
        Bytes file;
        bool found;
    } cases[] = {
        {"no ftyp at the start", Cat({Box("wide", {}), Box("mdat", Bytes(10)), ked}), false},
        {"ftyp not first", Cat({Box("wide", {}), kFtyp, ked}), false},
        {"empty free before the real one", Cat({kFtyp, Box("free", {}), Box("mdat", Bytes(10)), ked}), true},
        {"free without KED1 before it", Cat({kFtyp, Box("free", Box("abcd", Bytes(4))), ked}), true},
        {"64-bit mdat before free", Cat({kFtyp, movfix::LargeBox("mdat", Bytes(40)), ked}), true},
        {"trailer after free", Cat({kFtyp, Box("mdat", Bytes(10)), ked, trailer}), true},
        {"free truncated at the end", [&] {
             // The size fields stay as they were, so "free" now claims 5 bytes more than the file
             // has and is refused as a whole, even though the start of KED1 is still there.
             Bytes f = Cat({kFtyp, ked});
             f.resize(f.size() - 5);
             return f;
         }(), false},
        // The search stops at a box of size 0, whatever follows it.
        {"free with size 0 ends the search", [&] {
             // Only the four size bytes of "free" are cleared; its type and the KED1 box inside
             // stay intact. A plain walk returns such a box as running to the end, but the search
             // must not look into it.
             Bytes f = Cat({kFtyp, ked});
             std::memset(f.data() + kFtyp.size(), 0, 4);
             return f;
         }(), false},
        {"a box of size 0 in front of free", Cat({kFtyp, Raw(0, "mdat", 12), ked}), false},
        {"a box of size 0 in free in front of KED1",
         Cat({kFtyp, Box("free", Cat({Raw(0, "skip", 4), movfix::Ked1Box(gpsOnly)}))}), false},
        {"only ftyp", kFtyp, false},
    };
    for (const Case& c : cases) {
        Found f = Lookup(c.file);
        EXPECT_EQ(f.ked1, c.found) << c.name;
        // Files that are found hold the same two GPS records, 2 x 32 = 64 bytes, whatever
        // surrounds them.
        if (c.found) {
            EXPECT_TRUE(f.hasGps) << c.name;
            EXPECT_EQ(f.gps.size(), 64u) << c.name;
            EXPECT_FALSE(f.hasGsr1) << c.name;  // GPS1 and no GSR1
            EXPECT_TRUE(f.gsrh.empty()) << c.name;
        }
    }
}

TEST(CameraBox, SubBoxBehindSizeZeroIsNotFound) {
    // KED1 { a box of size 0, GPS1 }
    Bytes file = Cat({kFtyp, Box("free", Box("KED1", Cat({Raw(0, "IQV1", 4), Box("GPS1", Bytes(32))})))});
    // KED1 itself is well formed and must be found; the box of size 0 inside it takes up the rest
    // of its payload, so GPS1 is never reached as a box.
    Found f = Lookup(file);
    ASSERT_TRUE(f.ked1);
    EXPECT_FALSE(f.hasGps);
}

TEST(CameraBox, SubBoxClaimingTooMuchIsNotRead) {
    // KED1 { GPS1 that claims 100 bytes but holds 10 }
    Bytes gps = Raw(100, "GPS1", 10);
    // The outer boxes are sized from the 18 bytes really present, so the lie is confined to the
    // GPS1 header.
    Bytes file = Cat({kFtyp, Box("free", Box("KED1", gps))});
    Found f = Lookup(file);
    ASSERT_TRUE(f.ked1);
    EXPECT_FALSE(f.hasGps);
}

// The record table starts empty on each call, while the blob belongs to the caller. Record texts
// are put into the blob one after the other, and a record finds its own by offset and length.
std::vector<UserDataRecord> WalkExtr(const Bytes& p, Bytes* blob, size_t max = 65536) {
    std::vector<UserDataRecord> recs;
    WalkUserDataRecords(p.data(), p.size(), &recs, blob, max);
    return recs;
}

TEST(UserData, Records) {
    using movfix::ExtrRecordBytes;
    Bytes blob;
    // Two records: tags 1 and 7.
    auto r = WalkExtr(Cat({ExtrRecordBytes(1, "GX1.000GY1.000GZ1.000GP2"), ExtrRecordBytes(7, "abc")}), &blob);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].numberOrTag, 1u);
    EXPECT_EQ(r[0].offset, 0u);
    // The length counts the text without the 4-byte record header, and the next offset is the sum
    // of the lengths before it: 0 + 24 = 24.
    EXPECT_EQ(r[0].length, 24u);
    EXPECT_EQ(r[1].numberOrTag, 7u);
    EXPECT_EQ(r[1].offset, 24u);
    EXPECT_EQ(r[1].length, 3u);
    EXPECT_EQ(std::string(blob.begin(), blob.end()), "GX1.000GY1.000GZ1.000GP2abc");

    // A record starts with a big-endian 16-bit size, which includes the 4 header bytes, and a
    // 16-bit tag. So 0x0040 claims 64 bytes where 6 remain, and sizes below 4 cannot even cover
    // the header.
    struct Case {
        const char* name;
        Bytes payload;
        size_t records;
        size_t blobBytes;
    } cases[] = {
        {"second claims more than remains", Cat({ExtrRecordBytes(1, "abcd"), Bytes{0x00, 0x40, 0x00, 0x02, 'x', 'y'}}),
         1, 4},
        {"size 0 ends the walk", Cat({ExtrRecordBytes(1, "abcd"), Bytes{0, 0, 0, 2, 1, 2, 3}}), 1, 4},
        {"size 3 ends the walk", Cat({Bytes{0, 3, 0, 2, 1, 2, 3}}), 0, 0},
        {"size 4 is an empty record", Cat({Bytes{0, 4, 0, 9}, ExtrRecordBytes(2, "z")}), 2, 1},
        {"four bytes are not walked", Bytes{0, 4, 0, 9}, 0, 0},
        {"empty", Bytes{}, 0, 0},
    };
    for (const Case& c : cases) {
        auto got = WalkExtr(c.payload, &blob);
        EXPECT_EQ(got.size(), c.records) << c.name;
        // The blob is shared by all cases and still holds 27 bytes from the walk above, so
        // expecting 0 here also checks that a walk clears it first.
        EXPECT_EQ(blob.size(), c.blobBytes) << c.name;
    }
}

TEST(UserData, TableLimitEndsTheWalk) {
    Bytes p;
    // 70000 records exceed the default limit of 65536. Their tags wrap to 0 at i = 65536, so the
    // limit has to count records, not distinct tags.
    for (int i = 0; i < 70000; ++i) {
        Bytes r = movfix::ExtrRecordBytes(uint16_t(i), "");
        p.insert(p.end(), r.begin(), r.end());
    }
    p.push_back(0);  // more than 4 bytes remain after the last record
    Bytes blob;
    EXPECT_EQ(WalkExtr(p, &blob).size(), 65536u);
    EXPECT_EQ(WalkExtr(p, &blob, 10).size(), 10u);
}

// The file source serves reads from two windows of the file: whatever the
// order of the reads (a walk at the start and at the end of the file, a
// read just past a window, across its end, larger than a window, far from
// both), each gives exactly the file's bytes, and a read past the end
// fails without changing what the next reads give.
TEST(FileSource, EveryReadGivesTheFilesBytes) {
    const std::string dir = movfix::MakeTempDir("file-source");
    const std::string path = dir + "/bytes.bin";
    Bytes file(1 << 20);
    // The fixed seed makes a failure repeatable, and random bytes make a read from the wrong
    // offset show up, which a constant fill would hide.
    std::mt19937 rng(7);
    for (uint8_t& b : file) b = uint8_t(rng());
    ASSERT_TRUE(movfix::WriteFile(path, file));
    // N is a 64-bit value so that offsets such as N - 3000 have the type ReadAt takes. The cases
    // are written in terms of the window sizes and follow them if those change.
    constexpr uint64_t W = FileIOBoxSource::kWindow, S = FileIOBoxSource::kSmallWindow, N = 1 << 20;
    struct Read {
        uint64_t at;
        size_t n;
    };
    const struct {
        const char* name;
        std::vector<Read> reads;
    } cases[] = {
        {"a walk at the start and at the end, in turns", {{0, 8}, {N - 3000, 8}, {20, 8}, {N - 2900, 100}, {40, 16}, {N - 8, 8}}},
        {"on past a window, then across its end", {{0, 8}, {S - 4, 4}, {S, 8}, {S + W - 2, 8}, {S + W + 100, 8}}},
        {"a small window, then a read across its end", {{500000, 8}, {500000 + S - 3, 8}, {500000 + S + 5, 16}}},
        {"far from both windows, then back to each", {{0, 8}, {N / 2, 8}, {N / 4, 8}, {4, 8}, {N / 2 + 4, 8}}},
        {"larger than a window, and one exactly as large", {{100, 8}, {1000, size_t(W) + 10}, {200, size_t(W)}, {104, 8}}},
        {"up to the last byte and past it", {{N - 1, 1}, {N - 4, 4}, {N - 4, 5}, {N, 0}, {N, 1}, {N - 2, 2}}},
    };
    for (const auto& c : cases) {
        // A new file object and source per case, so no window is left over from the case before.
        DiskFileIO io;
        ASSERT_TRUE(io.Open(platform::Utf8ToWide(path).c_str(), u"rb"));
        FileIOBoxSource src(&io);
        MemoryBoxSource want(file.data(), file.size());
        ASSERT_EQ(src.Size(), N);
        for (const Read& r : c.reads) {
            // The spare byte at the end shows a write past n, and it gives a read of 0 bytes a
            // real buffer. Both buffers start with the same fill, so they can be compared after a
            // refused read as well.
            Bytes got(r.n + 1, 0xA5), expected(r.n + 1, 0xA5);
            const bool ok = src.ReadAt(r.at, got.data(), r.n);
            // The memory source decides what is right at the edges, such as 0 bytes at N, so the
            // two sources must agree on success as well as on content.
            EXPECT_EQ(ok, want.ReadAt(r.at, expected.data(), r.n)) << c.name << " at " << r.at << " n " << r.n;
            EXPECT_EQ(got, expected) << c.name << " at " << r.at << " n " << r.n;
        }
        io.Close();
    }
    // Many reads at random, of sizes round the windows'.
    DiskFileIO io;
    ASSERT_TRUE(io.Open(platform::Utf8ToWide(path).c_str(), u"rb"));
    FileIOBoxSource src(&io);
    const size_t sizes[] = {1, 4, 8, 100, size_t(S) - 1, size_t(S), size_t(S) + 1, size_t(W) - 1, size_t(W)};
    for (int i = 0; i < 3000; ++i) {
        // Sizes one below, at and one above a window's length reach the cases where a read just
        // fits, fills or overflows it.
        const size_t n = sizes[rng() % std::size(sizes)];
        // Mostly near the last reads, as a walk reads.
        const uint64_t at = rng() % 4 == 0 ? rng() % N : (i * 997) % (N / 8) + (rng() % 2) * (N - N / 8 - W);
        // Three reads in four advance by 997 bytes a step within an eighth of the file, at its
        // start or shifted towards its end. The shifted ones start at N - W - 1 at most, so even W
        // bytes fit; just the freely placed quarter can run past the end.
        Bytes got(n);
        const bool ok = src.ReadAt(at, got.data(), n);
        // A read succeeds exactly when its last byte lies in the file. The sum cannot overflow, as
        // both terms are far below 64 bits.
        ASSERT_EQ(ok, at + n <= N) << "at " << at << " n " << n;
        if (ok) ASSERT_EQ(0, std::memcmp(got.data(), file.data() + at, n)) << "at " << at << " n " << n;
    }
    io.Close();
    movfix::RemoveTree(dir);
}

}  // namespace
