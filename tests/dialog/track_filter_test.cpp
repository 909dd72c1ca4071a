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

}  // namespace
