// The map's whole track: frame numbers over the list, glitches and points
// without a fix dropped.
#include <gtest/gtest.h>

#include "app/GpsTrackFilter.h"

namespace {

_GpsValEntry P(int frame, double lat, double lng, uint8_t valid = 1) {
    _GpsValEntry e{};
    e.frame = frame;
    e.valid = valid;
    e.latitude = lat;
    e.longitude = lng;
    return e;
}

struct Kept {
    int frame;
    double lat;
};

TEST(TrackFilter, DropsLoneGlitchesAndPointsWithoutAFix) {
    struct Case {
        const char* what;
        std::vector<GpsGrid> grids;
        std::vector<std::vector<Kept>> kept;  // per grid
    };
    const Case cases[] = {
        {"a lone jump between two agreeing points",
         {{{P(0, 35.0, 139.0), P(30, 35.5, 139.0), P(60, 35.0, 139.0)}, 0, 900}},
         {{{0, 35.0}, {60, 35.0}}}},
        {"a jump in longitude only",
         {{{P(0, 35.0, 139.0), P(30, 35.0, 139.3), P(60, 35.0, 139.0)}, 0, 900}},
         {{{0, 35.0}, {60, 35.0}}}},
        {"small moves stay",
         {{{P(0, 35.0, 139.0), P(30, 35.01, 139.01), P(60, 35.02, 139.02)}, 0, 900}},
         {{{0, 35.0}, {30, 35.01}, {60, 35.02}}}},
        {"two points off together agree with each other",
         {{{P(0, 35.0, 139.0), P(30, 35.5, 139.0), P(60, 35.5, 139.0), P(90, 35.0, 139.0)}, 0, 900}},
         {{{0, 35.0}, {30, 35.5}, {60, 35.5}, {90, 35.0}}}},
        {"neighbours 300 frames or more away are not compared",
         {{{P(0, 35.0, 139.0), P(300, 35.5, 139.0), P(600, 35.0, 139.0)}, 0, 900}},
         {{{0, 35.0}, {300, 35.5}, {600, 35.0}}}},
        {"no fix: dropped, the first point of the list excepted",
         {{{P(0, 0, 0, 0), P(30, 35.0, 139.0, 0), P(60, 35.0, 139.0)}, 0, 900}},
         {{{0, 0.0}, {60, 35.0}}}},
        {"frames count on over the list; neighbours across recordings and an empty one",
         {{{P(0, 35.0, 139.0), P(20, 35.0, 139.0)}, 0, 30},
          {{}, 1, 50},
          {{P(0, 36.0, 139.0), P(30, 35.0, 139.0)}, 2, 90}},
         {{{0, 35.0}, {20, 35.0}}, {}, {{110, 35.0}}}},
        // The second glitch is compared with the first point once the first
        // glitch is gone, so it goes too.
        {"after a drop the next point is compared with the list without it",
         {{{P(0, 35.0, 139.0), P(10, 35.5, 139.0), P(20, 35.9, 139.0), P(30, 35.0, 139.0)}, 0, 900}},
         {{{0, 35.0}, {30, 35.0}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = FilterOutliers(c.grids);
        ASSERT_EQ(out.size(), c.kept.size());
        for (size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(out[i].points.size(), c.kept[i].size()) << "grid " << i;
            EXPECT_EQ(out[i].gridIndex, c.grids[i].gridIndex);
            for (size_t j = 0; j < out[i].points.size(); ++j) {
                const int frame = out[i].points[j].frame;
                const double lat = out[i].points[j].latitude;
                EXPECT_EQ(frame, c.kept[i][j].frame) << i << "," << j;
                EXPECT_DOUBLE_EQ(lat, c.kept[i][j].lat) << i << "," << j;
            }
        }
    }
}

// The whole track as the page receives it: every recording of the list has
// its grid however long the list is, frames count on over the list, and the
// last element says where the current recording's points begin.
TEST(TrackFilter, WholeTrackOfTheList) {
    struct Case {
        const char* what;
        int records;
        int current;        // 1-based current recording
        size_t points;      // points in the array
        int64_t begin;      // last element, -1 when there is none
    };
    const Case cases[] = {
        {"no current recording: no start element", 3, 0, 3 * 2, -1},
        {"first recording current", 3, 1, 3 * 2, 0},
        {"third recording current", 3, 3, 3 * 2, 2 * 2},
        {"past 255 recordings", 300, 290, 300 * 2, 289 * 2},
        {"an empty list", 0, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> asked;
        auto gps = [&](int record, int count) {
            asked.push_back(record);
            EXPECT_EQ(count, 1);
            // Two fixes a second apart, each recording a little further north.
            return std::vector<_GpsValEntry>{P(0, 35.0 + record * 0.001, 139.0), P(30, 35.0 + record * 0.001, 139.0)};
        };
        auto frames = [](int) { return uint32_t(900); };
        const std::vector<GpsGrid> grids = LoadGpsGrids(0, c.records, gps, frames);
        ASSERT_EQ(grids.size(), size_t(c.records));
        ASSERT_EQ(asked.size(), size_t(c.records));
        for (int j = 0; j < c.records; ++j) {
            EXPECT_EQ(asked[size_t(j)], j);
            EXPECT_EQ(grids[size_t(j)].gridIndex, uint16_t(j));
            EXPECT_EQ(grids[size_t(j)].frameCount, 900u);
        }
        const QVariantList a = WholeTrackArray(FilterOutliers(grids), c.current);
        ASSERT_EQ(size_t(a.size()), c.points * 3 + (c.begin >= 0 ? 1 : 0));
        for (size_t k = 0; k < c.points; ++k) {
            const int record = int(k / 2);
            EXPECT_DOUBLE_EQ(a[int(3 * k)].toDouble(), 35.0 + record * 0.001) << k;
            EXPECT_DOUBLE_EQ(a[int(3 * k + 1)].toDouble(), 139.0) << k;
            EXPECT_EQ(a[int(3 * k + 2)].toUInt(), uint32_t(record * 900 + (k % 2) * 30)) << k;
        }
        if (c.begin >= 0) EXPECT_EQ(a.last().toUInt(), uint32_t(c.begin));
    }
}

}  // namespace
