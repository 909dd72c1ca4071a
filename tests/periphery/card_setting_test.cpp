// The ToolBox's device-setting and time-zone groups against a sparse card
// image: exactly the settings-sector bytes they own change, and every
// failure (no card, a card that stays mounted, no zone chosen) reports the
// drive message with the card unchanged.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "card/card_fixture.h"
#include "periphery/periphery_util.h"
#include "tools/CardSettingGroups.h"

using cardtest::Wide;
using fixture::CardImageBuilder;
using fixture::DifferingSectors;

namespace {

// The inherited settings value is the byte offset of the settings sector in the image, so dividing
// it by 512 gives the sector number, while oldSettings holds the bytes that sector had at the
// start.
class CardSettingTest : public periphery::CardImageTest {
protected:
    // The bytes of the settings sector that differ from before, as
    // (offset, new value); the sector must be the only one changed.
    std::vector<std::pair<size_t, uint8_t>> Changes(const std::string& before, const std::string& img) {
        auto diff = DifferingSectors(before, img);
        // The loop also passes when no sector differs, so a caller that needs a change to have
        // happened must look at the returned list.
        for (uint64_t s : diff) EXPECT_EQ(s, settings / 512) << "only the settings sector changes";
        auto now = periphery::Bytes(img, settings, 512);
        std::vector<std::pair<size_t, uint8_t>> out;
        // Offsets are collected in rising order, so an expected list has to be written in that
        // order too. A byte rewritten with its old value does not appear.
        for (size_t i = 0; i < 512; ++i)
            if (now[i] != oldSettings[i]) out.push_back({i, now[i]});
        return out;
    }
};

using Changed = std::vector<std::pair<size_t, uint8_t>>;

}  // namespace

TEST_F(CardSettingTest, TimeZoneEntriesWriteTheirOffset) {
    struct Case {
        int index;
        uint8_t stored;
    };
    // The stored byte is the index minus 12 as a signed 8-bit number: 12 gives 0, 20 gives 8, 0
    // gives -12 or 0xF4, and 9 gives -3 or 0xFD.
    const Case cases[] = {{12, 0x00}, {0, 0xF4}, {20, 0x08}, {24, 0x0C}, {9, 0xFD}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        std::string img = Card();
        std::string before = Keep(img);
        ToolBoxReport r = cardset::SetCardTimeZoneFromIndex(card.ctrl, Wide(img), c.index);
        EXPECT_EQ(r.stringId, 309u);
        EXPECT_EQ(r.icon, ReportIcon::Information);
        // The result is the byte read as unsigned, so index 0 reports 244 and not -12. That keeps
        // zones west of GMT apart from the -1 that means failure.
        EXPECT_EQ(r.result, c.stored);
        // Both bytes must show up as changed, which works only while the fixture's old bytes 40
        // and 41 differ from 'U' and from every stored value in the table.
        EXPECT_EQ(Changes(before, img), (Changed{{40, 'U'}, {41, c.stored}}));
        // The zone already stored: reported the same, nothing written.
        ASSERT_TRUE(fixture::SparseCopy(img, before));
        // Copying the image over the kept one made the state after the first call the new
        // baseline, so the comparison below sees only what this second call does.
        EXPECT_EQ(cardset::SetCardTimeZoneFromIndex(card.ctrl, Wide(img), c.index).stringId, 309u);
        EXPECT_TRUE(DifferingSectors(before, img).empty());
    }
    // Index 7 fits the same rule, 7 - 12 = -5. The text is compared exactly, trailing space
    // included.
    EXPECT_EQ(std::u16string(cardset::kTimeZoneEntries[7]), u"(GMT-5) Eastern Standard Time ");
    EXPECT_EQ(std::u16string(cardset::kTimeZoneEntries[cardset::kTimeZoneInitialIndex]), u"(GMT+8) China Coast Time");
}

TEST_F(CardSettingTest, TimeZoneFailuresLeaveTheCard) {
    std::string img = Card();
    std::string before = Keep(img);
    // These two values lie just outside the range 0 to 24, whose ends the successful cases both
    // use.
    for (int index : {-1, 25}) {
        ToolBoxReport r = cardset::SetCardTimeZoneFromIndex(card.ctrl, Wide(img), index);
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.stringId, 314u);
    }
    // Index 12 is valid, so the missing image is the only cause left for this failure.
    ToolBoxReport r = cardset::SetCardTimeZoneFromIndex(card.ctrl, Wide(dir.file("gone.img")), 12);
    EXPECT_EQ(r.stringId, 314u);
    EXPECT_EQ(r.icon, ReportIcon::Exclamation);
    // The drive stands in the text whole, where the drive letter stood.
    EXPECT_EQ(r.Text(), u"Please make sure your disk is " + Wide(dir.file("gone.img")) + u" .");
    EXPECT_EQ(cardset::SetCardTimeZoneFromIndex(nullptr, Wide(img), 12).stringId, 314u);
    // The image is not restored between the calls above, so this single comparison covers them
    // all.
    EXPECT_TRUE(DifferingSectors(before, img).empty());
}

TEST_F(CardSettingTest, DeviceSettingChoicesBecomeSectorBytes) {
    struct Case {
        const char* what;
        cardset::DeviceSettingChoices c;
        // The number in each name is the offset of the byte in the settings sector. Bytes 42 and
        // 43 are inverted, choice 0 storing 1 and choice 1 storing 0, while 39 and 44 store the
        // choice as it is.
        uint8_t tv39, res42, fps43, mic44;
    };
    // The first entry sets bytes 42 and 43, the second sets 39 and 44.
    const Case cases[] = {
        {"all first entries", {0, 0, 0, 0, 1, 2, 3}, 0, 1, 1, 0},
        {"VGA", {1, 0, 0, 0, 1, 2, 3}, 0, 0, 1, 0},
        {"15 fps", {0, 1, 0, 0, 1, 2, 3}, 0, 1, 0, 0},
        {"PAL", {0, 0, 1, 0, 1, 2, 3}, 1, 1, 1, 0},
        {"microphone off", {0, 0, 0, 1, 20, 20, 20}, 0, 1, 1, 1},
        {"all second entries", {1, 1, 1, 1, 7, 14, 20}, 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string img = Card();
        std::string before = Keep(img);
        ToolBoxReport r = cardset::WriteDeviceSettingsToCard(card.ctrl, Wide(img), c.c);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.stringId, 309u);
        // Called only for its built-in check that no other sector changed. The list is dropped
        // because a written byte that equals the old one would be absent from it, so the values
        // are read back below.
        Changes(before, img);
        auto s = periphery::Bytes(img, settings, 512);
        for (int i = 32; i <= 38; ++i) EXPECT_EQ(s[size_t(i)], 0) << i;
        EXPECT_EQ(s[39], c.tv39);
        EXPECT_EQ(s[42], c.res42);
        EXPECT_EQ(s[43], c.fps43);
        EXPECT_EQ(s[44], c.mic44);
        EXPECT_EQ(s[45], c.c.x);
        EXPECT_EQ(s[46], c.c.y);
        EXPECT_EQ(s[47], c.c.z);
        // This group has its own 'U' at 48, separate from the one at 40 that goes with the time
        // zone.
        EXPECT_EQ(s[48], 'U');
        EXPECT_TRUE(std::equal(s.begin(), s.begin() + 32, oldSettings.begin())) << "the password digest stays";
        EXPECT_EQ(s[40], oldSettings[40]) << "the time zone is not theirs";
        EXPECT_EQ(s[41], oldSettings[41]);
        // With this range the checks account for all 512 bytes: 0 to 31 kept, 32 to 39 written, 40
        // and 41 kept, 42 to 48 written, 49 to the end kept.
        EXPECT_TRUE(std::equal(s.begin() + 49, s.end(), oldSettings.begin() + 49));
    }
}

TEST_F(CardSettingTest, DeviceSettingsOnACardThatStaysMountedAreAFailure) {
    std::string img = Card();
    std::string root = dir.path();
    const std::string mnt = cardtest::FakeMountedCard(root, img);
    // Every unmount attempt now answers EBUSY, whatever path it is given, so the card cannot be
    // released for writing.
    platform::SetUnmountHook([](const std::string&) { return EBUSY; });
    std::string before = Keep(img);
    ToolBoxReport r = cardset::WriteDeviceSettingsToCard(card.ctrl, Wide(mnt), {});
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.stringId, 314u) << "never \"Device setting finished !!\"";
    // The message names the path the caller passed, the mount, and not the image behind it.
    EXPECT_EQ(r.Text(), u"Please make sure your disk is " + Wide(mnt) + u" .");
    r = cardset::SetCardTimeZoneFromIndex(card.ctrl, Wide(mnt), 12);
    EXPECT_EQ(r.stringId, 314u);
    // The comparison is made on the image itself, since a write through either call would land
    // there.
    EXPECT_TRUE(DifferingSectors(before, img).empty());
    // The order runs from the inside out, because rmdir removes only empty directories.
    unlink((root + "/sys/card.img/removable").c_str());
    rmdir((root + "/sys/card.img").c_str());
    rmdir((root + "/sys").c_str());
    rmdir((root + "/mnt").c_str());
}
