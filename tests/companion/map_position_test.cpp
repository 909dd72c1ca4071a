// The map window's position numbers: the frame of the play list (every
// earlier recording's frames plus this one's) travels with each GPS frame.
// The earlier recordings' frames are summed when the current recording or
// the file table changes, not on every frame.
#include <gtest/gtest.h>

#include "app/GoogleMapDlg.h"
#include "app/InetConnectionAsync.h"
#include "app/MapServiceSettings.h"

namespace {

_GpsValEntry Fix(int frame) {
    _GpsValEntry s{};
    s.frame = frame;
    s.valid = 1;
    s.latitude = 35.5;
    s.longitude = 139.5;
    return s;
}

TEST(MapPosition, PlayListFrameSumsTheEarlierRecordingsOncePerRecording) {
    CGoogleMapHost host;
    int calls = 0;
    uint32_t perRecord = 100;
    host.frameCount = [&](int record) {
        ++calls;
        return perRecord * uint32_t(record + 1);
    };
    MapServiceSettings settings;
    settings.homeUrl = "http://127.0.0.1:1/";
    CInetConnectionAsync checker(settings.homeUrl);
    CGoogleMapDlg map(&host, 0, nullptr, &settings, 150, &checker);
    map.m_nFirstFile = 0;  // as a snapshot leaves it
    struct Step {
        const char* what;
        std::function<void()> change;
        int cur, first, frames;
        uint32_t before;  // the frames of the recordings before the current one
        int sums;         // frame counts asked for by this step
    };
    const Step steps[] = {
        {"fourth recording", [] {}, 4, 0, 30, 100 + 200 + 300, 3},
        {"next frames of it", [] {}, 4, 0, 30, 100 + 200 + 300, 0},
        {"second recording", [] {}, 2, 0, 10, 100, 1},
        {"first recording", [] {}, 1, 0, 10, 0, 0},
        {"a new file table", [&] { perRecord = 50, ++host.tableGeneration; }, 4, 0, 5, 50 + 100 + 150, 3},
        {"a later first file", [&] { map.m_nFirstFile = 1; }, 4, 1, 5, 100 + 150, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        host.fileIndexCur = s.cur;
        calls = 0;
        for (int f = 0; f < s.frames; ++f) {
            map.SetPosition(f, Fix(f), 1);
            EXPECT_EQ(map.map_jpg_num, s.before + uint32_t(f));
            EXPECT_EQ(map.map_rel_jpg_num, uint32_t(f));
        }
        EXPECT_EQ(calls, s.sums);
        EXPECT_EQ(map.m_nFirstFile, s.first);
    }
}

}  // namespace
