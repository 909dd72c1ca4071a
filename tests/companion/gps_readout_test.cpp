// The GPS read-out: label texts and colours, units, compass pictures.
#include <QWidget>

#include <gtest/gtest.h>

#include "app/GpsReadout.h"

namespace {
// The braces zero every field first, and the frame is the same for all samples, so cases differ
// only in what they pass. Speed and course default to 0 for the position cases, which do not look
// at them.
_GpsValEntry S(uint8_t valid, double lat, double lng, double speed = 0, double course = 0) {
    _GpsValEntry e{};
    e.frame = 1;
    e.valid = valid;
    e.latitude = lat;
    e.longitude = lng;
    e.speed = speed;
    e.course = course;
    return e;
}
}  // namespace

TEST(GpsReadout, PositionTextsCarryTheHemisphereLetter) {
    struct Case {
        _GpsValEntry s;
        const char *lng, *lat;
    } cases[] = {
        {S(1, 35.581048, 139.409399), "139.4094 E      ", "35.5810 N        "},
        {S(1, -23.5505, -46.6333), "46.6333 W      ", "23.5505 S        "},
        // Exactly 0.0 in a fix is an empty field: that coordinate shows none.
        {S(1, 51.4779, 0.0), "-", "51.4779 N        "},
        {S(1, 0.0, 8.25), "8.2500 E      ", "-"},
        {S(1, 51.4779, 0.0001), "0.0001 E      ", "51.4779 N        "},
        {S(1, 51.4779, -0.0001), "0.0001 W      ", "51.4779 N        "},
        {S(0, 35.5, 139.4), "-", "-"},
        {CGpsReadout::NoSample(), "-", "-"},
    };
    // Both texts are taken from each sample, so a zero in one coordinate is seen not to blank the
    // other.
    for (const Case& c : cases) {
        EXPECT_EQ(CGpsReadout::LongitudeText(c.s).toStdString(), c.lng);
        EXPECT_EQ(CGpsReadout::LatitudeText(c.s).toStdString(), c.lat);
    }
}

// Speeds come in as km/h: 100 gives 62.1 mph. Two results must stay apart: "-" means no fix, while
// an empty text means a speed too high to show.
TEST(GpsReadout, SpeedInKmhAndMphAndTheUpperLimit) {
    EXPECT_EQ(CGpsReadout::SpeedText(S(1, 1, 1, 100), false).toStdString(), "100.0      ");
    EXPECT_EQ(CGpsReadout::SpeedText(S(1, 1, 1, 100), true).toStdString(), "62.1      ");
    EXPECT_EQ(CGpsReadout::SpeedText(S(1, 1, 1, 5), false).toStdString(), "5.0      ");
    EXPECT_EQ(CGpsReadout::SpeedText(S(1, 1, 1, 999.9), false).toStdString(), "999.9      ");
    EXPECT_TRUE(CGpsReadout::SpeedText(S(1, 1, 1, 1000), false).isEmpty()) << "the label keeps its old text";
    // 1700 km/h is about 1056 mph, so this one is over the limit in either unit.
    EXPECT_TRUE(CGpsReadout::SpeedText(S(1, 1, 1, 1700), true).isEmpty());
    EXPECT_EQ(CGpsReadout::SpeedText(S(0, 1, 1, 50), false).toStdString(), "-");
}

// Eight pictures from 248 cover 45 degrees each, the first centred on 0. A sector's lower edge
// belongs to it: 22.4 is still 248, 22.5 is 249, and from 337.5 the count wraps back to 248. A
// negative course gives 247, the same as no fix.
TEST(GpsReadout, CompassPictures) {
    struct Case {
        double course;
        int bitmap;
    } cases[] = {{0, 248},     {22.4, 248},  {22.5, 249}, {67.5, 250}, {180, 252},  {337.4, 255},
                 {337.5, 248}, {360, 248},   {361, 248},  {-5, 247}};
    for (const Case& c : cases) EXPECT_EQ(CGpsReadout::CompassBitmap(S(1, 1, 1, 50, c.course)), c.bitmap) << c.course;
    EXPECT_EQ(CGpsReadout::CompassBitmap(S(0, 1, 1, 50, 90)), 247);
    // The speed threshold is inclusive: 9.9 hides the compass, 10.0 shows it.
    EXPECT_FALSE(CGpsReadout::CompassVisible(true, S(1, 1, 1, 9.9)));
    EXPECT_TRUE(CGpsReadout::CompassVisible(true, S(1, 1, 1, 10.0)));
    EXPECT_FALSE(CGpsReadout::CompassVisible(false, S(1, 1, 1, 50)));
}

TEST(GpsReadout, LabelsTurnOrangeWithAFixAndGreyWithout) {
    QWidget owner;
    CGpsReadout r;
    std::vector<bool> pictures;
    r.onSignalPicture = [&](bool fix) { pictures.push_back(fix); };
    r.Create(&owner, 216);
    // The labels start 30, 110 and 250 to the right of the 216 given to Create.
    EXPECT_EQ(r.m_lng.Rect(), QRect(246, 20, 70, 16));
    EXPECT_EQ(r.m_lat.Rect(), QRect(326, 20, 70, 16));
    EXPECT_EQ(r.m_speed.Rect(), QRect(466, 20, 50, 16));
    EXPECT_EQ(r.m_lng.Text(), QStringLiteral("-"));
    EXPECT_EQ(r.m_speed.Color(), CGpsReadout::kGrey);
    r.SetShown(true);
    r.ShowGpsReadout(S(1, -23.5505, -46.6333, 100, 90));
    EXPECT_EQ(r.m_lng.Text(), QStringLiteral("46.6333 W      "));
    EXPECT_EQ(r.m_speed.Text(), QStringLiteral("100.0      "));
    EXPECT_EQ(r.m_lng.Color(), CGpsReadout::kOrange);
    r.m_bMph = true;  // the unit button: the label changes at once
    r.ShowGpsReadout(S(1, -23.5505, -46.6333, 100, 90));
    EXPECT_EQ(r.m_speed.Text(), QStringLiteral("62.1      "));
    r.ShowGpsReadout(S(1, -23.5505, -46.6333, 2000, 90));
    EXPECT_EQ(r.m_speed.Text(), QStringLiteral("62.1      ")) << "too fast: unchanged";
    r.ShowGpsReadout(CGpsReadout::NoSample());
    EXPECT_EQ(r.m_speed.Text(), QStringLiteral("-"));
    EXPECT_EQ(r.m_lat.Color(), CGpsReadout::kGrey);
    // Four samples were shown but the callback ran twice: it reports a change of fix, not each
    // sample, and the too-fast sample still counted as a fix.
    EXPECT_EQ(pictures, (std::vector<bool>{true, false}));
}

// A fix whose longitude is exactly 0.0: no longitude, but the latitude and
// the speed of the fix, with the fix picture.
TEST(GpsReadout, ZeroLongitudeShowsNoneButTheRestOfTheFix) {
    QWidget owner;
    CGpsReadout r;
    std::vector<bool> pictures;
    r.onSignalPicture = [&](bool fix) { pictures.push_back(fix); };
    r.Create(&owner, 216);
    r.SetShown(true);
    r.ShowGpsReadout(S(1, 51.4779, 0.0, 36.0, 90));
    EXPECT_EQ(r.m_lng.Text(), QStringLiteral("-"));
    EXPECT_EQ(r.m_lng.Color(), CGpsReadout::kGrey);
    EXPECT_EQ(r.m_lat.Text(), QStringLiteral("51.4779 N        "));
    EXPECT_EQ(r.m_lat.Color(), CGpsReadout::kOrange);
    EXPECT_EQ(r.m_speed.Text(), QStringLiteral("36.0      "));
    // The picture follows the valid flag, not the coordinates, while each label takes its own
    // colour.
    EXPECT_EQ(pictures, (std::vector<bool>{true}));
}
