// The first picture of a JPEG track against its description, as
// libquicktime's JPEG codec lays out the buffers it decodes that picture
// into while it opens the file. Picture headers are made here from the
// JPEG layout (start, frame header, scan header, a few bytes of data).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/AVICtx/mov/MovJpegCheck.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v >> 16);
    Put16(b, v & 0xFFFF);
}

// One picture: each component's sampling byte (horizontal in the high
// nibble), and, when field2 is not negative, the "mjpg" marker ("FF E1")
// that places the second field field2 bytes from the start.
Bytes Picture(uint16_t w, uint16_t h, const Bytes& sampling, uint8_t frameMarker = 0xC0, int64_t field2 = -1) {
    Bytes p = {0xFF, 0xD8};
    if (field2 >= 0) {
        // Length, 0, "mjpg", field size, padded size, next field, then the
        // offsets of the tables, the frame, the scan and the data.
        p.insert(p.end(), {0xFF, 0xE1});
        Put16(p, 2 + 10 * 4);
        Put32(p, 0);
        p.insert(p.end(), {'m', 'j', 'p', 'g'});
        Put32(p, 0);
        Put32(p, 0);
        Put32(p, uint32_t(field2));
        for (int i = 0; i < 5; ++i) Put32(p, 0);
    }
    p.insert(p.end(), {0xFF, frameMarker});
    Put16(p, 8 + 3 * sampling.size());
    p.push_back(8);
    Put16(p, h);
    Put16(p, w);
    p.push_back(uint8_t(sampling.size()));
    for (size_t i = 0; i < sampling.size(); ++i) p.insert(p.end(), {uint8_t(i + 1), sampling[i], 0});
    p.insert(p.end(), {0xFF, 0xDA});
    Put16(p, 6 + 2 * sampling.size());
    p.push_back(uint8_t(sampling.size()));
    for (size_t i = 0; i < sampling.size(); ++i) p.insert(p.end(), {uint8_t(i + 1), 0});
    p.insert(p.end(), {0, 63, 0});
    p.insert(p.end(), 16, 0x55);
    p.insert(p.end(), {0xFF, 0xD9});
    return p;
}

const Bytes k420 = {0x22, 0x11, 0x11}, k422 = {0x21, 0x11, 0x11}, k444 = {0x11, 0x11, 0x11};

struct Case {
    const char* name;
    uint32_t width, height, fields;  // the description's
    Bytes picture;
    bool fits;
};

TEST(JpegFirstPicture, FitsTheCodecsBuffersOrIsRefused) {
    const Bytes field = Picture(320, 240, k420);
    Bytes twoFields = Picture(320, 240, k420, 0xC0, 0);
    // The marker's field offset, now that the first field's size is known.
    const uint32_t first = uint32_t(twoFields.size());
    twoFields = Picture(320, 240, k420, 0xC0, first);
    Bytes mixed = twoFields;
    twoFields.insert(twoFields.end(), field.begin(), field.end());
    const Bytes other = Picture(320, 240, k444);
    mixed.insert(mixed.end(), other.begin(), other.end());
    Bytes outside = Picture(320, 240, k420, 0xC0, 1u << 20);

    const Case cases[] = {
        {"4:2:0 as described", 320, 240, 1, Picture(320, 240, k420), true},
        {"1080 lines in 1088", 1920, 1080, 1, Picture(1920, 1080, k420), true},
        {"a width of no multiple of 16", 330, 240, 1, Picture(330, 240, k420), true},
        {"one column past the rounded width", 320, 240, 1, Picture(321, 240, k420), false},
        {"a picture 184 wide in 16", 16, 16, 1, Picture(184, 16, {0x12, 0x12, 0x12}), false},
        {"4:2:0 one block row taller", 320, 224, 1, Picture(320, 240, k420), false},
        {"4:2:2 taller: the codec repeats its last line", 320, 224, 1, Picture(320, 240, k422), true},
        {"every component 1x2", 16, 16, 1, Picture(16, 16, {0x12, 0x12, 0x12}), true},
        {"grey", 320, 240, 1, Picture(320, 240, {0x11}), true},
        {"chroma sampled 2x2 in 4:2:0", 320, 240, 1, Picture(320, 240, {0x22, 0x22, 0x11}), false},
        {"luma of 4 block rows", 320, 240, 1, Picture(320, 240, {0x24, 0x11, 0x11}), false},
        {"four components", 320, 240, 1, Picture(320, 240, {0x22, 0x11, 0x11, 0x11}), false},
        {"progressive, as described", 320, 240, 1, Picture(320, 240, k420, 0xC2), true},
        {"progressive, wider", 160, 240, 1, Picture(320, 240, k420, 0xC2), false},
        {"no fields", 320, 240, 0, Picture(320, 240, k420), false},
        {"three fields: nothing decoded", 16, 16, 3, Picture(320, 240, k420), true},
        {"two fields, no marker: nothing decoded", 16, 16, 2, Picture(320, 240, k420), true},
        {"two fields of half the height", 320, 480, 2, twoFields, true},
        {"two fields in half the lines each holds", 320, 240, 2, twoFields, false},
        {"two fields sampled differently", 320, 480, 2, mixed, false},
        {"the second field past the picture", 320, 480, 2, outside, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryBoxSource src(c.picture.data(), c.picture.size());
        std::string why;
        EXPECT_EQ(MovJpegFirstPictureFits(src, 0, c.picture.size(), c.width, c.height, c.fields, &why), c.fits)
            << why;
        if (!c.fits) {
            EXPECT_FALSE(why.empty());
        }
    }
}

TEST(JpegFirstPicture, NoFrameHeaderBeforeTheScanIsRefused) {
    Bytes p = Picture(320, 240, k420);
    p[3] = 0xC4;  // the frame header becomes a table segment
    MemoryBoxSource src(p.data(), p.size());
    std::string why;
    EXPECT_FALSE(MovJpegFirstPictureFits(src, 0, p.size(), 320, 240, 1, &why));
}

// A picture description: its 8-byte header, 78 fixed bytes (depth and
// colour table id at 74), then the boxes given.
Bytes Description(uint16_t depth, uint16_t ctabId, const Bytes& behind) {
    Bytes d;
    Put32(d, uint32_t(8 + 78 + behind.size()));
    d.insert(d.end(), {'j', 'p', 'e', 'g'});
    d.insert(d.end(), 74, 0);
    Put16(d, depth);
    Put16(d, ctabId);
    d.insert(d.end(), behind.begin(), behind.end());
    return d;
}
Bytes Box(const char* type, const Bytes& payload) {
    Bytes b;
    Put32(b, uint32_t(8 + payload.size()));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(JpegFirstPicture, FieldCountAsTheLibraryReadsIt) {
    const Bytes pasp = Box("pasp", Bytes(8, 1));
    // An inline colour table of one colour (seed, flags, count - 1, then 8
    // bytes a colour): the boxes begin behind it.
    Bytes ctab = {0, 0, 0, 0, 0, 0, 0, 0};
    ctab.insert(ctab.end(), 8, 0);
    const struct {
        const char* name;
        Bytes desc;
        uint64_t boxesAt;
        bool ok;
        uint32_t fields;
    } cases[] = {
        {"no field box", Description(24, 0xFFFF, pasp), 78, true, 1},
        {"one field", Description(24, 0xFFFF, Join({Box("fiel", {1, 0}), pasp})), 78, true, 1},
        {"two fields", Description(24, 0xFFFF, Join({pasp, Box("fiel", {2, 6})})), 78, true, 2},
        {"the last of two field boxes", Description(24, 0xFFFF, Join({Box("fiel", {1, 0}), Box("fiel", {0, 0})})),
         78, true, 0},
        {"a field box without its count", Description(24, 0xFFFF, Join({Box("fiel", {}), pasp})), 78, false, 1},
        {"behind a colour table", Description(8, 0, Join({ctab, Box("fiel", {2, 0})})), 78 + 16, true, 2},
        {"a last box of its header only is not read", Description(24, 0xFFFF, Join({pasp, Box("fiel", {})})), 78,
         true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryBoxSource src(c.desc.data(), c.desc.size());
        BoxInfo desc;
        desc.type = BoxType("jpeg");
        desc.size = c.desc.size();
        desc.headerSize = 8;
        uint32_t fields = 99;
        std::string why;
        EXPECT_EQ(MovPictureFields(src, desc, c.boxesAt, &fields, &why), c.ok) << why;
        if (c.ok) {
            EXPECT_EQ(fields, c.fields);
        }
    }
}

}  // namespace
