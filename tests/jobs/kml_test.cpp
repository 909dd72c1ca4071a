// KML track files: exact bytes against the format's template, checked again
// by xmllint and read back by gpsbabel; numbers stay in the C locale.
#include <gtest/gtest.h>

#include <locale.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/textconv.h"
#include "sdk/SourceCtx/KmlExport.h"
#include "jobs/kml_expect.h"
#include "jobs/run_tool.h"

namespace {

struct GpsCase {
    const char* name;
    std::string record;
    bool gives;             // a position line is written
    const char* lon;        // expected texts, six decimals
    const char* lat;
};

std::vector<GpsCase> Cases() {
    return {
        {"A north east", GpsRec('A', 2232, 5000, 4, 'N', 11355, 2740, 4, 'E'), true, "113.921233", "22.541667"},
        {"A south east negates only the latitude", GpsRec('A', 2232, 5000, 4, 'S', 11355, 2740, 4, 'E'), true, "113.921233",
         "-22.541667"},
        {"A south west", GpsRec('A', 3352, 1234, 4, 'S', 15112, 5, 1, 'W'), true, "-151.208333", "-33.868723"},
        {"A north west", GpsRec('A', 5130, 0, 4, 'N', 7, 5000, 4, 'W'), true, "-0.125000", "51.500000"},
        {"B south west keeps hemisphere", GpsRec('B', 33, 8688, 4, 'S', 151, 2093, 4, 'W'), true, "-151.209300",
         "-33.868800"},
        {"B north east", GpsRec('B', 48, 8566, 4, 'N', 2, 3522, 4, 'E'), true, "2.352200", "48.856600"},
        {"V void", GpsRec('V', 2232, 5000, 4, 'N', 11355, 2740, 4, 'E'), false, "", ""},
        {"zero status", std::string(32, '\0'), false, "", ""},
    };
}

struct LocaleScope {
    explicit LocaleScope(const char* name) {
        const char* cur = setlocale(LC_ALL, nullptr);
        saved = cur ? cur : "C";
        ok = setlocale(LC_ALL, name) != nullptr;
    }
    ~LocaleScope() { setlocale(LC_ALL, saved.c_str()); }
    std::string saved;
    bool ok = false;
};

class KmlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        kml::SetIconHref(kml::kDefaultIconHref);
    }
    TempDir dir;
};

TEST_F(KmlTest, RecordsToPositionsTable) {
    for (const auto& c : Cases()) {
        double lon = 0, lat = 0;
        bool got = kml::GpsRecordPosition(reinterpret_cast<const uint8_t*>(c.record.data()), true, &lon, &lat);
        EXPECT_EQ(got, c.gives) << c.name;
        if (got && c.gives) {
            EXPECT_EQ(kml::FormatPosition(lon, lat), std::string(c.lon) + "," + c.lat + ",30") << c.name;
        }
    }
    // Without decimal records accepted (the GPS log), 'B' gives nothing.
    std::string b = GpsRec('B', 48, 8566, 4, 'N', 2, 3522, 4, 'E');
    double lon, lat;
    EXPECT_FALSE(kml::GpsRecordPosition(reinterpret_cast<const uint8_t*>(b.data()), false, &lon, &lat));
}

TEST_F(KmlTest, ExactBytesXmllintAndGpsbabel) {
    std::string records;
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> latLon;
    for (const auto& c : Cases()) {
        records += c.record;
        if (c.gives) {
            lines.push_back(std::string(c.lon) + "," + c.lat + ",30");
            latLon.emplace_back(c.lat, c.lon);
        }
    }
    records += std::string(20, 'A');  // a cut last record gives no line

    const std::string path = dir.file("track.kml");
    kml::TrackFile f;
    ASSERT_TRUE(f.Create(path, "Trip & <Home>"));
    EXPECT_EQ(f.AddGpsRecords(reinterpret_cast<const uint8_t*>(records.data()), records.size(), true),
              static_cast<long>(lines.size()));
    ASSERT_TRUE(f.Finish());

    EXPECT_EQ(ReadFileBytes(path), ExpectedKml("Trip &amp; &lt;Home&gt;", kml::kDefaultIconHref, lines));

    if (!HaveTool("xmllint")) GTEST_SKIP() << "xmllint missing";
    EXPECT_EQ(RunTool({"xmllint", "--noout", path}).status, 0);
    ToolResult name = RunTool({"xmllint", "--xpath", "string(//*[local-name()='name'])", path});
    EXPECT_EQ(name.out, "Trip & <Home>\n");

    if (!HaveTool("gpsbabel")) GTEST_SKIP() << "gpsbabel missing";
    // -t: the line string is a track; without it gpsbabel reads waypoints only.
    ToolResult gb = RunTool({"gpsbabel", "-t", "-i", "kml", "-f", path, "-o", "unicsv", "-F", "-"});
    ASSERT_EQ(gb.status, 0);
    std::stringstream ss(gb.out);
    std::string row;
    std::getline(ss, row);
    EXPECT_EQ(row.substr(0, 22), "No,Latitude,Longitude,");
    size_t i = 0;
    while (std::getline(ss, row)) {
        if (!row.empty() && row.back() == '\r') row.pop_back();
        if (row.empty()) continue;
        ASSERT_LT(i, latLon.size()) << row;
        std::stringstream rs(row);
        std::string no, la, lo, alt;
        std::getline(rs, no, ',');
        std::getline(rs, la, ',');
        std::getline(rs, lo, ',');
        std::getline(rs, alt, ',');
        EXPECT_EQ(la, latLon[i].first) << row;
        EXPECT_EQ(lo, latLon[i].second) << row;
        EXPECT_EQ(alt, "30.0") << row;
        ++i;
    }
    EXPECT_EQ(i, latLon.size());
}

TEST_F(KmlTest, EmptyTrackIsWellFormed) {
    const std::string path = dir.file("empty.kml");
    kml::TrackFile f;
    ASSERT_TRUE(f.Create(path, ""));
    ASSERT_TRUE(f.Finish());
    EXPECT_EQ(ReadFileBytes(path), ExpectedKml("", kml::kDefaultIconHref, {}));
    if (!HaveTool("xmllint")) GTEST_SKIP() << "xmllint missing";
    EXPECT_EQ(RunTool({"xmllint", "--noout", path}).status, 0);
    EXPECT_EQ(RunTool({"xmllint", "--xpath", "normalize-space(//*[local-name()='coordinates'])", path}).out, "\n");
}

TEST_F(KmlTest, UnfinishedFileIsClosedWellFormed) {
    const std::string path = dir.file("cut.kml");
    {
        kml::TrackFile f;
        ASSERT_TRUE(f.Create(path, "x"));
        ASSERT_TRUE(f.AddPosition(1.5, -2.25));
    }
    EXPECT_EQ(ReadFileBytes(path), ExpectedKml("x", kml::kDefaultIconHref, {"1.500000,-2.250000,30"}));
}

TEST_F(KmlTest, TitleTextIsEscapedUtf8) {
    // Windows-1252 bytes become UTF-8; valid UTF-8 stays; forbidden controls go.
    EXPECT_EQ(kml::TextFrom8Bit("Caf\xE9 \x80"), "Caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(kml::TextFrom8Bit("K\xC3\xB6ln"), "K\xC3\xB6ln");
    EXPECT_EQ(kml::TextFrom8Bit(std::string("a\x01" "b", 3)), "ab");
    EXPECT_EQ(platform::WideToUtf8(u"2024/05/06 \u00e9"), "2024/05/06 \xC3\xA9");
    kml::SetIconHref("http://example.invalid/i.png?a=1&b=2");
    const std::string path = dir.file("href.kml");
    kml::TrackFile f;
    ASSERT_TRUE(f.Create(path, kml::TextFrom8Bit("Caf\xE9")));
    ASSERT_TRUE(f.Finish());
    EXPECT_EQ(ReadFileBytes(path),
              ExpectedKml("Caf\xC3\xA9", "http://example.invalid/i.png?a=1&amp;b=2", {}));
    if (HaveTool("xmllint")) {
        EXPECT_EQ(RunTool({"xmllint", "--noout", path}).status, 0);
    }
}

TEST_F(KmlTest, WriteFailuresAreReported) {
    kml::TrackFile f;
    EXPECT_FALSE(f.Create(dir.file("no/such/folder/x.kml"), ""));
    EXPECT_FALSE(f.AddPosition(1, 2));
    struct stat st;
    if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "/dev/full missing";
    kml::TrackFile full;
    if (full.Create("/dev/full", "")) {
        for (int i = 0; i < 5000; ++i) full.AddPosition(1, 2);
    }
    EXPECT_FALSE(full.Finish());
}

// A re-export that fails part way (the file system full: here a file-size
// limit) leaves the earlier complete file as it was and nothing beside it.
TEST_F(KmlTest, FailedRewriteKeepsTheEarlierFile) {
    const std::string path = dir.file("trip.kml");
    {
        kml::TrackFile f;
        ASSERT_TRUE(f.Create(path, "first"));
        ASSERT_TRUE(f.AddPosition(1.5, -2.25));
        ASSERT_TRUE(f.Finish());
    }
    const std::string before = ReadFileBytes(path);
    ASSERT_FALSE(before.empty());
    bool finished = true;
    {
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        kml::TrackFile f;
        if (f.Create(path, "second"))
            for (int i = 0; i < 2000 && f.AddPosition(3, 4); ++i) {
            }
        finished = f.Finish();
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);
    }
    EXPECT_FALSE(finished);
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_NE(access((path + ".part").c_str(), F_OK), 0);
    // A rewrite that completes replaces it.
    kml::TrackFile f;
    ASSERT_TRUE(f.Create(path, "third"));
    ASSERT_TRUE(f.Finish());
    EXPECT_EQ(ReadFileBytes(path), ExpectedKml("third", kml::kDefaultIconHref, {}));
}

// A comma-decimal locale compiled into a private folder: the numbers must
// still use dots.
TEST_F(KmlTest, NumbersUseDotsUnderCommaLocale) {
    if (!HaveTool("localedef") || access("/usr/share/i18n/locales/de_DE", R_OK) != 0)
        GTEST_SKIP() << "no locale sources";
    const std::string locdir = dir.file("locales");
    mkdir(locdir.c_str(), 0700);
    RunTool({"localedef", "-i", "de_DE", "-f", "UTF-8", locdir + "/de_DE.UTF-8"});
    setenv("LOCPATH", locdir.c_str(), 1);
    {
        LocaleScope de("de_DE.UTF-8");
        if (!de.ok) {
            unsetenv("LOCPATH");
            GTEST_SKIP() << "de_DE could not be compiled";
        }
        char probe[32];
        snprintf(probe, sizeof probe, "%f", 1.5);
        ASSERT_STREQ(probe, "1,500000");  // the locale is really in force
        EXPECT_EQ(kml::FormatPosition(-151.2083333, -33.8687234), "-151.208333,-33.868723,30");
        const std::string path = dir.file("de.kml");
        kml::TrackFile f;
        ASSERT_TRUE(f.Create(path, ""));
        f.AddPosition(113.9212333, 22.5416667);
        ASSERT_TRUE(f.Finish());
        EXPECT_EQ(ReadFileBytes(path), ExpectedKml("", kml::kDefaultIconHref, {"113.921233,22.541667,30"}));
    }
    unsetenv("LOCPATH");
}

// Log days: one file per calendar day, a day that repeats adds to its file.
TEST_F(KmlTest, GpsLogDaysGroupByDayAndNeverOverwrite) {
    setenv("TZ", "UTC", 1);
    tzset();
    // The log: three runs of records at offsets 0, 64 and 128.
    std::string log;
    log += GpsRec('A', 2232, 5000, 4, 'N', 11355, 2740, 4, 'E');
    log += GpsRec('V', 0, 0, 0, 'N', 0, 0, 0, 'E');
    log += GpsRec('A', 5130, 0, 4, 'N', 7, 5000, 4, 'W');
    log += GpsRec('B', 48, 8566, 4, 'N', 2, 3522, 4, 'E');  // decimal: not taken from the log
    log += GpsRec('A', 3352, 1234, 4, 'S', 15112, 5, 1, 'W');
    const int64_t day1 = 1715000000;  // 2024-05-06 12:53:20 UTC
    const int64_t day2 = day1 + 86400;
    std::vector<kml::LogDay> days = {{day1, 0, 64}, {day2, 64, 64}, {day1 + 60, 128, 32 + 7}};
    auto reader = [&log](uint64_t off, uint8_t* out, size_t n) {
        if (off + n > log.size()) return false;
        std::memcpy(out, log.data() + off, n);
        return true;
    };
    const std::string prefix = dir.path() + "/";
    ASSERT_TRUE(kml::WriteGpsLogDays(prefix, days, reader));
    EXPECT_EQ(ReadFileBytes(prefix + "Gps_Log20240506.kml"),
              ExpectedKml("2024/05/06", kml::kDefaultIconHref,
                          {"113.921233,22.541667,30", "-151.208333,-33.868723,30"}));
    EXPECT_EQ(ReadFileBytes(prefix + "Gps_Log20240507.kml"),
              ExpectedKml("2024/05/07", kml::kDefaultIconHref, {"-0.125000,51.500000,30"}));
    // A short read ends the entry; the file is still complete.
    std::vector<kml::LogDay> past = {{day1, 96, 32 * 10}};
    ASSERT_TRUE(kml::WriteGpsLogDays(prefix + "p", past, reader));
    EXPECT_EQ(ReadFileBytes(prefix + "pGps_Log20240506.kml"),
              ExpectedKml("2024/05/06", kml::kDefaultIconHref, {"-151.208333,-33.868723,30"}));
    unsetenv("TZ");
    tzset();
}

}  // namespace
