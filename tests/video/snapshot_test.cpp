// Snapshot files: the byte layout up to the encoder's data, the GPS values
// as exiftool and exiv2 read them (north/south, east/west), no complaint
// about the JPEG structure, the picture decoding as the encoder's own, the
// skipping of the encoder's leading segments, and never replacing a file
// unless asked.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/AVICtx/codec/SaveJPEG.h"
#include "fixtures/mov_builder.h"
#include "platform/textconv.h"
#include "video/video_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the snapshot writers by saving real files and comparing them with bytes assembled by hand
// and with what exiftool, exiv2 and ffmpeg read from them. Before each fixture test a fresh folder
// is made and ffmpeg encodes one 64x48 test picture into it, whose bytes stay in enc; the folder
// is removed afterwards. Frames built here point into enc without copying, so enc must not be
// resized while such a frame is in use. The segment and degree helpers are tested on their own,
// without the fixture or the tools.
class Snapshot : public ::testing::Test {
protected:
    // A failed ASSERT in here makes GoogleTest skip the test body, so the tests can rely on a
    // folder and a picture of more than 200 bytes.
    void SetUp() override {
        dir = movfix::MakeTempDir("snapshot");
        ASSERT_FALSE(dir.empty());
        // The encoder's output as the snapshot gets it: JFIF APP0, the
        // "Lavc" comment, tables, frame and scan; standard Huffman tables.
        ASSERT_EQ(movfix::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1",
                               "-c:v", "mjpeg", "-huffman", "default", "-pix_fmt", "yuvj422p", "-f", "image2",
                               dir + "/enc.jpg"}),
                  0);
        ASSERT_TRUE(movfix::ReadFile(dir + "/enc.jpg", &enc));
        ASSERT_GT(enc.size(), 200u);
    }
    void TearDown() override { movfix::RemoveTree(dir); }

    _frame_t Frame(double lat, double lon, double speed) {
        _frame_t f;
        f.data = enc.data();
        f.fsize = static_cast<int32_t>(enc.size());
        f.ftype = FT_MJPEG;
        f.gps_state = FRAME_GPS_FIX;
        f.latitude = lat;
        f.longitude = lon;
        f.speed = speed;
        return f;
    }
    std::u16string Wide(const std::string& p) { return platform::Utf8ToWide(p); }

    std::string dir;
    Bytes enc;
};

// Low byte first, to match the II byte order mark in the TIFF header: the tag 0x8825 is stored as
// 25 88. The JPEG segment lengths around it are high byte first and are therefore written out as
// plain bytes.
void Le16(Bytes& b, uint16_t v) {
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
}
void Le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
// One directory entry takes 12 bytes: tag, type, count and four bytes of value. The last argument
// must hold exactly four bytes, or every offset after it shifts. Values that fit are stored in
// place; longer ones, such as rationals, are replaced by their offset.
void Entry(Bytes& b, uint16_t tag, uint16_t type, uint32_t count, const Bytes& value4) {
    Le16(b, tag);
    Le16(b, type);
    Le32(b, count);
    b.insert(b.end(), value4.begin(), value4.end());
}

// The first 202 bytes of a snapshot, written out from the file layout.
Bytes ExpectedHead(char ns, uint32_t la[3], char ew, uint32_t lo[3], uint32_t speedTenths) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 2, 2, 0, 0, 0, 0, 0, 0};
    // The length 180 covers its own 2 bytes, the 6 bytes of the Exif mark and the 172 bytes of
    // TIFF data, but not the marker.
    Bytes app1 = {0xFF, 0xE1, 0x00, 180, 'E', 'x', 'i', 'f', 0, 0};
    b.insert(b.end(), app1.begin(), app1.end());
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    b.insert(b.end(), tiff.begin(), tiff.end());
    Le16(b, 1);
    Entry(b, 0x8825, 4, 1, {26, 0, 0, 0});
    Le32(b, 0);
    Le16(b, 7);
    // Entries stand in rising tag order, as TIFF requires: 0 to 4, then 12 and 13. A new entry has
    // to go in its place, and adds 12 to each data offset below.
    Entry(b, 0, 1, 4, {2, 2, 0, 0});
    Entry(b, 1, 2, 2, {static_cast<uint8_t>(ns), 0, 0, 0});
    Entry(b, 2, 5, 3, {116, 0, 0, 0});
    Entry(b, 3, 2, 2, {static_cast<uint8_t>(ew), 0, 0, 0});
    Entry(b, 4, 5, 3, {140, 0, 0, 0});
    Entry(b, 12, 2, 2, {'K', 0, 0, 0});
    Entry(b, 13, 5, 1, {164, 0, 0, 0});
    Le32(b, 0);
    for (int i = 0; i < 3; ++i) {
        Le32(b, la[i]);
        Le32(b, 1);
    }
    for (int i = 0; i < 3; ++i) {
        Le32(b, lo[i]);
        Le32(b, 1);
    }
    Le32(b, speedTenths);
    Le32(b, 10);
    return b;
}

// A segment of a JPEG by marker: its bytes from the marker on.
Bytes Segment(const Bytes& jpg, uint8_t marker) {
    size_t p = 2;
    while (p + 4 <= jpg.size()) {
        uint8_t m = jpg[p + 1];
        size_t len = (jpg[p + 2] << 8) | jpg[p + 3];
        if (m == marker) return Bytes(jpg.begin() + p, jpg.begin() + p + 2 + len);
        if (m == 0xDA) break;
        p += 2 + len;
    }
    return {};
}

TEST_F(Snapshot, LayoutExifReadersAndDecoding) {
    struct Case {
        double lat, lon, speed;
        char ns, ew;
        uint32_t la[3], lo[3], tenths;
        double speedRead;
    } cases[] = {
        {-33.5, -70.25, 12.37, 'S', 'W', {33, 30, 0}, {70, 15, 0}, 123, 12.3},
        {35.25, 139.75, 0.0, 'N', 'E', {35, 15, 0}, {139, 45, 0}, 0, 0.0},
        {48.5, -2.75, 100.0, 'N', 'W', {48, 30, 0}, {2, 45, 0}, 1000, 100.0},
        {-12.125, 45.5, 55.55, 'S', 'E', {12, 7, 30}, {45, 30, 0}, 555, 55.5},
        // Exactly 0 is written as south and west.
        {0.0, 0.0, 3.0, 'S', 'W', {0, 0, 0}, {0, 0, 0}, 30, 3.0},
    };
    const Bytes dhtRef = Segment(enc, 0xC4);
    // The four standard tables share one segment: 2 x (17 + 12) for DC, 2 x (17 + 162) for AC, and
    // 4 bytes of marker and length make 420.
    ASSERT_EQ(dhtRef.size(), 420u);
    const size_t encSkip = 2 + Segment(enc, 0xE0).size() + Segment(enc, 0xFE).size();
    int n = 0;
    // Taken by non-const reference because ExpectedHead takes its number arrays as non-const
    // pointers.
    for (Case& c : cases) {
        std::string path = dir + "/snap" + std::to_string(n++) + ".jpg";
        ASSERT_EQ(SaveJPEGWithGPS(Frame(c.lat, c.lon, c.speed), Wide(path)), 0) << path;
        Bytes got;
        ASSERT_TRUE(movfix::ReadFile(path, &got));

        // Bytes 0..201 by the layout, the standard Huffman tables (as
        // ffmpeg writes them with default tables), then the encoder's data
        // from its quantisation tables on.
        Bytes head = ExpectedHead(c.ns, c.la, c.ew, c.lo, c.tenths);
        ASSERT_GE(got.size(), 622u);
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 202), head) << c.lat << "," << c.lon;
        EXPECT_EQ(Bytes(got.begin() + 202, got.begin() + 622), dhtRef);
        // What follows still contains the encoder's own Huffman segment, so the tables appear
        // twice in the file; the JPEG format lets a later definition replace an earlier one.
        EXPECT_EQ(Bytes(got.begin() + 622, got.end()), Bytes(enc.begin() + encSkip, enc.end()));
        EXPECT_EQ(got[622], 0xFF);
        EXPECT_EQ(got[623], 0xDB);

        // exiftool: the values and references, and no warning at all.
        std::string out;
        // With -n the tool prints raw values, so the references read as single letters and not as
        // words such as South.
        ASSERT_EQ(vtest::RunAll({"exiftool", "-j", "-n", "-GPS:all", "-Composite:GPSLatitude", "-Composite:GPSLongitude",
                                 "-Warning", "-Error", path},
                                &out),
                  0)
            << out;
        QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out));
        ASSERT_TRUE(doc.isArray()) << out;
        QJsonObject o = doc.array().at(0).toObject();
        EXPECT_FALSE(o.contains("Warning")) << out;
        EXPECT_FALSE(o.contains("Error")) << out;
        EXPECT_EQ(o.value("GPSLatitudeRef").toString().toStdString(), std::string(1, c.ns));
        EXPECT_EQ(o.value("GPSLongitudeRef").toString().toStdString(), std::string(1, c.ew));
        EXPECT_EQ(o.value("GPSSpeedRef").toString().toStdString(), "K");
        EXPECT_EQ(o.value("GPSVersionID").toString().toStdString(), "2 2 0 0");
        double lat = c.la[0] + c.la[1] / 60.0 + c.la[2] / 3600.0;
        double lon = c.lo[0] + c.lo[1] / 60.0 + c.lo[2] / 3600.0;
        EXPECT_NEAR(o.value("GPSSpeed").toDouble(), c.speedRead, 1e-9);
        // The composite values carry the sign of the references.
        EXPECT_NEAR(o.value("GPSLatitude").toDouble(), c.ns == 'S' ? -lat : lat, 1e-6) << out;
        EXPECT_NEAR(o.value("GPSLongitude").toDouble(), c.ew == 'W' ? -lon : lon, 1e-6) << out;

        // exiv2: the raw rationals and references, no warning.
        ASSERT_EQ(vtest::RunAll({"exiv2", "-pv", "-g", "GPS", path}, &out), 0) << out;
        EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
        auto has = [&](const std::string& s) { return out.find(s) != std::string::npos; };
        char buf[128];
        std::snprintf(buf, sizeof buf, "GPSLatitude                 Rational    3  %u/1 %u/1 %u/1", c.la[0], c.la[1],
                      c.la[2]);
        EXPECT_TRUE(has(buf)) << out;
        std::snprintf(buf, sizeof buf, "GPSLongitude                Rational    3  %u/1 %u/1 %u/1", c.lo[0], c.lo[1],
                      c.lo[2]);
        EXPECT_TRUE(has(buf)) << out;
        std::snprintf(buf, sizeof buf, "GPSSpeed                    Rational    1  %u/10", c.tenths);
        EXPECT_TRUE(has(buf)) << out;
        EXPECT_TRUE(has(std::string("GPSLatitudeRef              Ascii       2  ") + c.ns)) << out;
        EXPECT_TRUE(has(std::string("GPSLongitudeRef             Ascii       2  ") + c.ew)) << out;

        // The picture decodes to the encoder's own picture.
        std::string a, b;
        ASSERT_EQ(vtest::RunAll({"ffmpeg", "-v", "error", "-xerror", "-i", path, "-f", "framemd5", "-"}, &a), 0) << a;
        ASSERT_EQ(vtest::RunAll({"ffmpeg", "-v", "error", "-xerror", "-i", dir + "/enc.jpg", "-f", "framemd5", "-"}, &b), 0);
        // The header lines of the two listings may differ, so the line of the frame itself is
        // compared, which ends in the hash of the decoded picture. When the text has no earlier
        // line break, rfind gives npos and adding 1 wraps to 0, the start of the text.
        auto lastLine = [](const std::string& s) {
            size_t e = s.find_last_not_of('\n');
            size_t st = s.rfind('\n', e);
            return s.substr(st + 1, e - st);
        };
        EXPECT_EQ(lastLine(a), lastLine(b));
        // Guards against two listings without a frame, whose last header lines could match: stream
        // 0 must show a frame at time 0 with duration 1.
        EXPECT_NE(a.find("0,          0,          0,        1,"), std::string::npos) << a;
    }
}

TEST_F(Snapshot, NegativeOrUnknownSpeedIsZero) {
    std::string path = dir + "/neg.jpg";
    ASSERT_EQ(SaveJPEGWithGPS(Frame(10.0, 10.0, -1.0), Wide(path)), 0);
    Bytes got;
    ASSERT_TRUE(movfix::ReadFile(path, &got));
    ASSERT_GE(got.size(), 202u);
    // Byte 194 is the TIFF start at 30 plus the speed offset of 164. The numerator must be 0 while
    // the denominator at 198 stays 10, so the value is a valid 0/10.
    EXPECT_EQ(got[194], 0);
    EXPECT_EQ(got[195], 0);
    EXPECT_EQ(got[198], 10);
}

TEST(SnapshotPieces, LeadingSegmentsBySkippedLength) {
    struct Case {
        const char* name;
        Bytes data;
        size_t skip;
    } cases[] = {
        {"soi then tables", {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 1, 2}, 2},
        // FFmpeg 5.1's 18-byte comment segment: 20 bytes, not 17.
        {"lavc comment",
         {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x10, 'L', 'a', 'v', 'c', '5', '9', '.', '3', '7', '.', '1', '0', '0', 0, 0xFF, 0xDB,
          0x00, 0x04, 1, 2},
         20},
        {"app0 and comment", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 1, 2, 0xFF, 0xFE, 0x00, 0x03, 'x', 0xFF, 0xC4, 0, 2}, 13},
        {"not a jpeg", {0x00, 0xD8, 0xFF, 0xDB, 0x00, 0x04}, 0},
        {"length past the end", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x40, 1, 2}, 0},
        {"length below two", {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x01, 0xFF, 0xDB, 0, 2}, 0},
        {"only segments", {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x02}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(JpegLeadingSegmentsLength(c.data.data(), c.data.size()), c.skip) << c.name;
}

TEST(SnapshotPieces, DegreesMinutesSeconds) {
    struct Case {
        double v;
        uint32_t d, m, s;
    } cases[] = {{-33.5, 33, 30, 0}, {-70.25, 70, 15, 0}, {0.0, 0, 0, 0}, {12.125, 12, 7, 30}, {179.9999, 179, 59, 59}};
    for (const Case& c : cases) {
        Dms r = DegreesToDms(c.v);
        EXPECT_EQ(r.deg, c.d) << c.v;
        EXPECT_EQ(r.min, c.m) << c.v;
        EXPECT_EQ(r.sec, c.s) << c.v;
    }
}

TEST_F(Snapshot, BadEncoderOutputWritesNothing) {
    Bytes junk(100, 0x55);
    _frame_t f = Frame(1, 1, 1);
    f.data = junk.data();
    f.fsize = 100;
    std::string path = dir + "/junk.jpg";
    EXPECT_EQ(SaveJPEGWithGPS(f, Wide(path)), -1);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // The size remains 100, so the null pointer itself has to be refused.
    f.data = nullptr;
    EXPECT_EQ(SaveJPEGWithGPS(f, Wide(path)), -1);
}

TEST_F(Snapshot, ExistingFileIsReplacedOnlyWhenAsked) {
    std::string path = dir + "/exists.jpg";
    Bytes old = {1, 2, 3};
    ASSERT_TRUE(movfix::WriteFile(path, old));
    // Without the last argument both writers refuse an existing file, each in its own way:
    // SaveJPEGWithGPS returns -1 for failure and 0 for success, while SaveJPEG2 returns a bool.
    EXPECT_EQ(SaveJPEGWithGPS(Frame(1, 1, 1), Wide(path)), -1);
    EXPECT_FALSE(SaveJPEG2(enc.data(), static_cast<int32_t>(enc.size()), Wide(path)));
    Bytes got;
    ASSERT_TRUE(movfix::ReadFile(path, &got));
    EXPECT_EQ(got, old);

    EXPECT_EQ(SaveJPEGWithGPS(Frame(1, 1, 1), Wide(path), true), 0);
    ASSERT_TRUE(movfix::ReadFile(path, &got));
    EXPECT_GT(got.size(), 622u);
    EXPECT_TRUE(SaveJPEG2(enc.data(), static_cast<int32_t>(enc.size()), Wide(path), true));
    ASSERT_TRUE(movfix::ReadFile(path, &got));
    EXPECT_EQ(got, enc);
    // No temporary files are left beside it.
    std::string ls;
    movfix::Run({"ls", "-A", dir}, &ls);
    EXPECT_EQ(ls, "enc.jpg\nexists.jpg\n");
}

TEST_F(Snapshot, UnwritableFolderFails) {
    // The parent folders do not exist, and the writers must report failure and not create them.
    std::string path = dir + "/no/such/folder/x.jpg";
    EXPECT_EQ(SaveJPEGWithGPS(Frame(1, 1, 1), Wide(path)), -1);
    EXPECT_FALSE(SaveJPEG2(enc.data(), 10, Wide(path)));
    EXPECT_FALSE(SaveJPEG(enc.data(), 10, Wide(path)));
}

TEST_F(Snapshot, SaveJpeg2AndPlainJfif) {
    std::string p2 = dir + "/plain2.jpg";
    ASSERT_TRUE(SaveJPEG2(enc.data(), static_cast<int32_t>(enc.size()), Wide(p2)));
    Bytes got;
    ASSERT_TRUE(movfix::ReadFile(p2, &got));
    EXPECT_EQ(got, enc);

    // SaveJPEG: a 440-byte head, then the data from its 21st byte.
    Bytes fake = {0xFF, 0xD8};
    fake.resize(20, 0);
    Bytes body = {0xFF, 0xDB, 0x00, 0x02, 0xFF, 0xD9};
    fake.insert(fake.end(), body.begin(), body.end());
    std::string p = dir + "/plain.jpg";
    // The size passed is that of the body alone, 6 bytes, although the pointer is to the start of
    // the 20 bytes before it. A caller's buffer must therefore hold 20 bytes more than the size it
    // states. The written head is 20 bytes of JFIF and 420 of Huffman tables.
    ASSERT_TRUE(SaveJPEG(fake.data(), static_cast<int32_t>(body.size()), Wide(p)));
    ASSERT_TRUE(movfix::ReadFile(p, &got));
    ASSERT_EQ(got.size(), 440u + body.size());
    Bytes jfif = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 20), jfif);
    EXPECT_EQ(Bytes(got.begin() + 20, got.begin() + 440), StandardHuffmanSegment());
    EXPECT_EQ(Bytes(got.begin() + 440, got.end()), body);
}

}  // namespace
