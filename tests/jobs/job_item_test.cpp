// The job item's bytes and its guarded field access (its layout is fixed
// at compile time in the header).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/JobGroupItem.h"

namespace {

TEST(JobGroupItem, BytesOnTheWire) {
    JobGroupItem it = MakeJobGroupItem();
    it.fileByte = 0x0A;
    it.firstIndex = 3;
    it.count = 2;
    ASSERT_TRUE(SetJobOutputPath(it, u"/b/20240506_101112"));
    ASSERT_TRUE(SetJobTrackName(it, "trip"));
    unsigned char raw[624];
    std::memcpy(raw, &it, sizeof raw);
    // The texts as the writers read them: UTF-16 little-endian, 8-bit.
    EXPECT_EQ(raw[16], '/');
    EXPECT_EQ(raw[17], 0);  // UTF-16 little-endian
    EXPECT_EQ(raw[18], 'b');
    EXPECT_EQ(raw[524], 't');
    EXPECT_EQ(raw[528], 0);
    EXPECT_EQ(JobOutputPath(it), u"/b/20240506_101112");
    EXPECT_EQ(JobTrackName(it), "trip");
}

TEST(JobGroupItem, OverlongTextIsRefusedNotCut) {
    JobGroupItem it = MakeJobGroupItem();
    EXPECT_TRUE(SetJobOutputPath(it, std::u16string(253, u'a')));
    EXPECT_EQ(JobOutputPath(it).size(), 253u);
    EXPECT_FALSE(SetJobOutputPath(it, std::u16string(254, u'a')));
    EXPECT_TRUE(JobOutputPath(it).empty());
    EXPECT_FALSE(SetJobTrackName(it, std::string(100, 'x')));
    EXPECT_TRUE(JobTrackName(it).empty());
    // A field filled to its end without NUL is read up to its end only.
    std::memset(it.trackName, 'y', sizeof it.trackName);
    EXPECT_EQ(JobTrackName(it), std::string(100, 'y'));
}

}  // namespace
