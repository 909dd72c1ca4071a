// The snapshot EXIF pass, judged by exiftool and exiv2: the date and GPS
// tags of a record, the picture's bytes left as they were, and failures
// reported instead of a damaged file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "app/ExifWriter.h"
#include "jobs/run_tool.h"

namespace {

// One small JPEG is made with ffmpeg for each test, and the tests work on copies or damaged pieces
// of it. SaveJpegWithExifGdiplus adds the tags in place and returns 1 on success or 0 on failure.
// Its result is then read back by exiftool as JSON, through Field, and by exiv2 as text.
// PictureBytes cuts off the leading metadata segments so that the image data before and after can
// be compared. Each Case row pairs the values put in the record with the readings expected from
// the tools.
struct Case {
    const char* what;
    double lat, lon, speed, course;
    int unit;
    const char *latRef, *lonRef, *speedRef;
    double latOut, lonOut, speedOut;
    int courseOut;
    const char* exivLat;  // exiv2's reading of GPSLatitude
};

// Takes the text after the quoted key up to the first comma, brace or line end, then strips blanks
// and quotes, so it suits only values without a comma. The closing quote in the search keeps
// GPSLatitude from matching GPSLatitudeRef. A missing key gives an empty string.
std::string Field(const std::string& json, const std::string& key) {
    size_t k = json.find("\"" + key + "\":");
    if (k == std::string::npos) return {};
    // The 3 covers the two quotes and the colon around the key.
    size_t v = k + key.size() + 3;
    size_t e = json.find_first_of(",\n}", v);
    std::string s = json.substr(v, e - v);
    while (!s.empty() && (s.front() == ' ' || s.front() == '"')) s.erase(0, 1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '"')) s.pop_back();
    return s;
}

// Bytes from the first segment that is not SOI, APPn or COM to the end.
std::string PictureBytes(const std::string& j) {
    // Starts behind the two SOI bytes.
    size_t p = 2;
    while (p + 4 <= j.size() && uint8_t(j[p]) == 0xFF) {
        uint8_t m = uint8_t(j[p + 1]);
        if (!((m >= 0xE0 && m <= 0xEF) || m == 0xFE)) return j.substr(p);
        // The big-endian length counts its own two bytes but not the marker, so a segment FF E0 00
        // 10 moves p by 2 + 16 = 18.
        p += 2 + ((uint8_t(j[p + 2]) << 8) | uint8_t(j[p + 3]));
    }
    return {};
}

class ExifWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveTool("ffmpeg") || !HaveTool("exiftool") || !HaveTool("exiv2")) GTEST_SKIP() << "reference tools missing";
        // The date is compared as literal text, so the zone is pinned to keep a conversion to
        // local time from shifting the hour.
        setenv("TZ", "UTC", 1);
        tzset();
        jpeg = tmp.file("frame.jpg");
        ASSERT_EQ(RunTool({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1",
                           "-q:v", "2", "-y", jpeg}).status, 0);
        std::tm tm{};
        tm.tm_year = 2025 - 1900;
        tm.tm_mon = 0;
        tm.tm_mday = 5;
        tm.tm_hour = 8;
        tm.tm_min = 9;
        tm.tm_sec = 10;
        // timegm reads the fields as UTC; with months counted from 0 this is 5 January 2025,
        // 08:09:10.
        when = timegm(&tm);
    }
    TempDir tmp;
    std::string jpeg;
    int64_t when = 0;
};

TEST_F(ExifWriterTest, WritesTheRecordsDateAndPosition) {
    // Values are cut, not rounded: 50 km/h is 31.07 mph and is expected as 31.0, 55.56 as 55.5,
    // and course 359.9 as 359. Latitude 48.1258 is 48 deg 7' 32.88", which becomes 32" and reads
    // back as 48.125555.
    const Case cases[] = {
        {"south west, km/h", -33.5, -70.25, 50.0, 213.7, 0, "S", "W", "K", 33.5, 70.25, 50.0, 213, "33deg 30' 0\""},
        {"mph", -33.5, -70.25, 50.0, 0.0, 1, "S", "W", "M", 33.5, 70.25, 31.0, 0, "33deg 30' 0\""},
        {"north east, seconds truncated", 48.1258, 11.5875, 55.56, 359.9, 0, "N", "E", "K", 48.125555555, 11.5875, 55.5,
         359, "48deg 7' 32\""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each row, so no tag from an earlier row can satisfy a check.
        const std::string path = tmp.file("snap-" + std::to_string(++n) + ".jpg");
        std::filesystem::copy_file(jpeg, path, std::filesystem::copy_options::overwrite_existing);
        ExifPositionRecord rec;
        rec.time = when;
        rec.latitude = c.lat;
        rec.longitude = c.lon;
        rec.speedKmh = c.speed;
        rec.course = c.course;
        ASSERT_EQ(SaveJpegWithExifGdiplus(rec, std::u16string(path.begin(), path.end()), c.unit), 1);

        // The GPS group's own tags (not the signed composites).
        ToolResult et = RunTool({"exiftool", "-n", "-j", "-GPS:GPSLatitude", "-GPS:GPSLatitudeRef", "-GPS:GPSLongitude",
                                 "-GPS:GPSLongitudeRef", "-GPS:GPSSpeed", "-GPS:GPSSpeedRef", "-GPS:GPSImgDirection",
                                 "-GPS:GPSImgDirectionRef", "-GPS:GPSAltitude", "-GPS:GPSAltitudeRef",
                                 "-ExifIFD:DateTimeOriginal", path});
        ASSERT_EQ(et.status, 0);
        // One second of arc is about 0.00028 degrees, so this tolerance would catch a second
        // rounded up to 33.
        EXPECT_NEAR(std::stod(Field(et.out, "GPSLatitude")), c.latOut, 1e-6) << et.out;
        EXPECT_NEAR(std::stod(Field(et.out, "GPSLongitude")), c.lonOut, 1e-6) << et.out;
        EXPECT_EQ(Field(et.out, "GPSLatitudeRef"), c.latRef);
        EXPECT_EQ(Field(et.out, "GPSLongitudeRef"), c.lonRef);
        EXPECT_NEAR(std::stod(Field(et.out, "GPSSpeed")), c.speedOut, 1e-9) << et.out;
        EXPECT_EQ(Field(et.out, "GPSSpeedRef"), c.speedRef);
        EXPECT_EQ(std::stoi(Field(et.out, "GPSImgDirection")), c.courseOut);
        EXPECT_EQ(Field(et.out, "GPSImgDirectionRef"), "T");
        // No altitude is set in the record, yet the tag and its reference are both expected, as
        // zero.
        EXPECT_EQ(Field(et.out, "GPSAltitude"), "0");
        EXPECT_EQ(Field(et.out, "GPSAltitudeRef"), "0");
        EXPECT_EQ(Field(et.out, "DateTimeOriginal"), "2025:01:05 08:09:10");

        ToolResult ex = RunTool({"exiv2", "-pa", path});
        EXPECT_NE(ex.out.find(c.exivLat), std::string::npos) << ex.out;
        // The run of spaces is exiv2's column padding; the check is that the reference has the
        // type Byte.
        EXPECT_NE(ex.out.find("Exif.GPSInfo.GPSAltitudeRef                  Byte"), std::string::npos) << ex.out;
        EXPECT_NE(ex.out.find("2025:01:05 08:09:10"), std::string::npos) << ex.out;
        // No complaint about a tag's type or place.
        ToolResult v = RunTool({"exiftool", "-validate", "-warning", "-a", path});
        EXPECT_EQ(v.out.find("GPS"), std::string::npos) << v.out;
        EXPECT_EQ(v.out.find("format"), std::string::npos) << v.out;
        // The picture is the same bytes: not encoded again.
        EXPECT_EQ(PictureBytes(ReadFileBytes(path)), PictureBytes(ReadFileBytes(jpeg)));
        // Two empty results would also compare equal, so the check above means something only if
        // picture data was found.
        EXPECT_FALSE(PictureBytes(ReadFileBytes(jpeg)).empty());
    }
}

TEST_F(ExifWriterTest, ASecondPassReplacesTheFirstsTags) {
    const std::string path = tmp.file("twice.jpg");
    std::filesystem::copy_file(jpeg, path);
    const std::u16string wide(path.begin(), path.end());
    ExifPositionRecord rec;
    rec.time = when;
    rec.latitude = 10;
    rec.longitude = 20;
    ASSERT_EQ(SaveJpegWithExifGdiplus(rec, wide, 0), 1);
    // The sign changes too, so both the value and the reference letter have to be replaced.
    rec.latitude = -45.5;
    ASSERT_EQ(SaveJpegWithExifGdiplus(rec, wide, 0), 1);
    ToolResult et = RunTool({"exiftool", "-n", "-j", "-a", "-GPS:GPSLatitude", "-GPS:GPSLatitudeRef", path});
    EXPECT_EQ(Field(et.out, "GPSLatitudeRef"), "S");
    EXPECT_NEAR(std::stod(Field(et.out, "GPSLatitude")), 45.5, 1e-9);
    // One EXIF block only.
    const std::string bytes = ReadFileBytes(path);
    // The second search starts four bytes after the first hit, so it can find only another block.
    EXPECT_EQ(bytes.find("Exif", bytes.find("Exif") + 4), std::string::npos);
}

TEST_F(ExifWriterTest, FailuresAreReportedAndLeaveTheFileAsItWas) {
    ExifPositionRecord rec;
    rec.time = when;
    const std::string text = tmp.file("notes.jpg");
    WriteFileBytes(text, "not a picture");
    const std::string full = ReadFileBytes(jpeg);
    const std::string cut = tmp.file("cut.jpg");
    // A segment that claims more bytes than the file has.
    WriteFileBytes(cut, full.substr(0, 30));
    const std::string cutBytes = ReadFileBytes(cut);
    for (const std::string& p : {text, cut, tmp.file("missing.jpg"), tmp.file("no/such/folder/x.jpg")}) {
        // A missing file counts as empty here, so the two paths that do not exist go through the
        // same comparison.
        const std::string before = std::filesystem::exists(p) ? ReadFileBytes(p) : std::string();
        EXPECT_EQ(SaveJpegWithExifGdiplus(rec, std::u16string(p.begin(), p.end()), 0), 0) << p;
        EXPECT_EQ(std::filesystem::exists(p) ? ReadFileBytes(p) : std::string(), before) << p;
    }
    // Nothing left beside the files.
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) (void)e, ++n;
    // frame.jpg, notes.jpg and cut.jpg. The count also catches an empty file created at the
    // missing path, which the comparison above would take for no file.
    EXPECT_EQ(n, 3u);
}

}  // namespace
