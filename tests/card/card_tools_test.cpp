// The card tools on sparse card images: every write is compared sector by
// sector with the image before it, a damaged card is refused unchanged, and
// what the format writes is checked with fsck.fat and mtools.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

#include "sdk/AVICtx/card/CDiskSystem.h"
#include "sdk/AVICtx/card/CardLayout.h"
#include "sdk/AVICtx/card/QDiskSystem.h"
#include "sdk/Md5/Cmd5Capi.h"
#include "platform/crypto_md5.h"
#include "card/card_fixture.h"
#include "platform/langstring.h"

using cardtest::CardTest;
using cardtest::RunTool;
using cardtest::Wide;
using fixture::CardImageBuilder;
using fixture::DifferingSectors;

namespace {

constexpr uint64_t kCard2G = 0x400001;
constexpr uint64_t kCard4G = 0x800000;
constexpr uint64_t V = 0x40000;  // first sector of the recording area

struct Range {
    uint64_t first, count;  // sectors
};

// Every differing sector lies in one of the ranges.
::testing::AssertionResult OnlyIn(const std::vector<uint64_t>& diff, const std::vector<Range>& allowed) {
    for (uint64_t s : diff) {
        bool ok = false;
        for (const Range& r : allowed) ok |= s >= r.first && s < r.first + r.count;
        if (!ok) return ::testing::AssertionFailure() << "sector " << s << " changed outside the intended sectors";
    }
    return ::testing::AssertionSuccess();
}

class ToolsTest : public cardtest::UtcCardTest {
protected:
    void TearDown() override {
        CDiskSystem::SetMessageSink(nullptr);
        UtcCardTest::TearDown();
    }
    // A standard card with recordings and a settings sector whose tail is
    // not zero (writers must keep it).
    std::string Card(uint64_t sectors, const char* name = "card.img") {
        std::string img = dir.file(name);
        CardImageBuilder b(img, sectors);
        EXPECT_TRUE(b.ok());
        fixture::BuildStandardCard(b, 2);
        std::vector<uint8_t> tail(463);
        for (size_t i = 0; i < tail.size(); ++i) tail[i] = uint8_t(i * 3 + 1);
        b.SetSettings(49, tail);
        settings = b.SettingsAddress();
        return img;
    }
    std::string Before(const std::string& img) {
        std::string copy = img + ".before";
        EXPECT_TRUE(fixture::SparseCopy(img, copy));
        return copy;
    }
    std::vector<uint8_t> Sector(const std::string& img, uint64_t address, size_t n = 512) {
        std::vector<uint8_t> v(n);
        int fd = ::open(img.c_str(), O_RDONLY);
        EXPECT_EQ(::pread(fd, v.data(), n, off_t(address)), ssize_t(n));
        ::close(fd);
        return v;
    }
    uint64_t settings = 0;
};

// Damaged recording areas: the boot sector fields that decide addresses.
struct Damage {
    const char* what;
    uint32_t offset;
    std::vector<uint8_t> bytes;
    uint32_t offset2 = 0;
    std::vector<uint8_t> bytes2 = {};
};
const Damage kDamages[] = {
    {"no signature", 510, {0, 0}},
    {"1024 bytes per sector", 11, {0x00, 0x04}},
    {"sectors per FAT above 0xFFFFF", 36, {0x00, 0x00, 0x10, 0x00}},
    {"root beyond the card", 16, {0x40}, 36, {0xFF, 0xFF, 0x0F, 0x00}},
    {"root off the cluster grid", 14, {0x21, 0x00}},
    {"FAT too small for the area", 36, {0x10, 0x00, 0x00, 0x00}},
    {"area larger than the card", 32, {0xFF, 0xFF, 0xFF, 0x7F}},
    {"unknown type", 82, {'N', 'T', 'F', 'S', ' '}},
    {"no sectors per cluster", 13, {0}},
};

}  // namespace

TEST_F(ToolsTest, CardsOfTwoGigabytesOrLessAreRefused) {
    std::string img = dir.file("small.img");
    {
        CardImageBuilder b(img, 0x400000);
        fixture::BuildStandardCard(b, 1);
    }
    std::string before = Before(img);
    CDiskSystem d;
    EXPECT_EQ(d.CheckDevicePassword(Wide(img), u"x"), -8);
    EXPECT_EQ(d.WriteDeviceSettings(Wide(img), 0, 0, 0, 0, 5, 5, 5), -1);
    EXPECT_EQ(d.SetTimeZone(Wide(img), 3), -1);
    EXPECT_EQ(d.SpeedTest(Wide(img), nullptr, nullptr), -1);
    std::vector<uint8_t> fw(8192, 0);
    std::memcpy(fw.data(), "KEBOOT", 6);
    EXPECT_EQ(d.WriteFirmware(Wide(img), fw.data(), 8192, 1, 2, 0), -1);
    EXPECT_TRUE(DifferingSectors(before, img).empty());
    EXPECT_EQ(d.CheckDevicePassword(Wide(dir.file("missing")), u"x"), -1);
}

TEST_F(ToolsTest, DeviceSettingsChangeOnlyTheirBytes) {
    std::string img = Card(kCard2G);
    std::string before = Before(img);
    auto old = Sector(img, settings);
    CDiskSystem d;
    ASSERT_EQ(d.WriteDeviceSettings(Wide(img), 0, 1, 1, 1, 7, 8, 9), 0);
    auto diff = DifferingSectors(before, img);
    ASSERT_EQ(diff.size(), 1u);
    EXPECT_EQ(diff[0], settings / 512);
    auto s = Sector(img, settings);
    EXPECT_EQ(s[42], 1) << "720P";
    EXPECT_EQ(s[43], 0) << "15 fps";
    EXPECT_EQ(s[39], 1) << "PAL";
    EXPECT_EQ(s[44], 1) << "microphone off";
    EXPECT_EQ(s[45], 7);
    EXPECT_EQ(s[46], 8);
    EXPECT_EQ(s[47], 9);
    EXPECT_EQ(s[48], 'U');
    for (int i = 32; i < 39; ++i) EXPECT_EQ(s[i], 0);
    EXPECT_TRUE(std::equal(s.begin(), s.begin() + 32, old.begin())) << "the digest stays";
    EXPECT_TRUE(std::equal(s.begin() + 49, s.end(), old.begin() + 49)) << "the tail is kept as read";
    ASSERT_EQ(d.WriteDeviceSettings(Wide(img), 1, 0, 0, 0, 1, 1, 1), 0);
    s = Sector(img, settings);
    EXPECT_EQ(s[42], 0);
    EXPECT_EQ(s[43], 1);
    EXPECT_EQ(s[39], 0);
    EXPECT_EQ(s[44], 0);
}

TEST_F(ToolsTest, TimeZoneWritesOnlyWhenItChanges) {
    std::string img = Card(kCard2G);
    std::string before = Before(img);
    CDiskSystem d;
    EXPECT_EQ(d.SetTimeZone(Wide(img), -3), 253);
    auto diff = DifferingSectors(before, img);
    ASSERT_EQ(diff.size(), 1u);
    EXPECT_EQ(diff[0], settings / 512);
    auto s = Sector(img, settings);
    EXPECT_EQ(s[40], 'U');
    EXPECT_EQ(int8_t(s[41]), -3);
    uint64_t writes = platform::RawIoStats().writes;
    EXPECT_EQ(d.SetTimeZone(Wide(img), -3), 253);
    EXPECT_EQ(platform::RawIoStats().writes, writes) << "the stored value is not written again";
    EXPECT_EQ(d.SetTimeZone(Wide(img), 9), 9);
    EXPECT_EQ(Sector(img, settings)[41], 9);
}

TEST_F(ToolsTest, TimeZoneOfThePc) {
    struct Case {
        const char* tz;
        int hours;
    };
    // POSIX zone strings: no zone database needed.
    const Case cases[] = {{"UTC0", 0}, {"IST-5:30", 5}, {"NST3:30", -3}, {"JST-9", 9}, {"EST5", -5},
                          {"LINT-14", 12}, {"BIT12", -12}};
    for (const Case& c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        EXPECT_EQ(CDiskSystem::GetTimeZoneHours(), c.hours) << c.tz;
    }
}

TEST_F(ToolsTest, DamagedRecordingAreaIsRefusedUnchanged) {
    for (const Damage& dmg : kDamages) {
        SCOPED_TRACE(dmg.what);
        std::string img = dir.file("damaged.img");
        {
            CardImageBuilder b(img, kCard2G);
            fixture::BuildStandardCard(b, 1);
            b.Write(0x8000000 + dmg.offset, dmg.bytes);
            if (!dmg.bytes2.empty()) b.Write(0x8000000 + dmg.offset2, dmg.bytes2);
            settings = b.SettingsAddress();
        }
        std::string before = Before(img);
        CDiskSystem d;
        EXPECT_EQ(d.WriteDeviceSettings(Wide(img), 0, 0, 0, 0, 1, 1, 1), -1);
        EXPECT_EQ(d.SetTimeZone(Wide(img), 4), -1);
        EXPECT_EQ(d.CheckDevicePassword(Wide(img), u"any"), -1) << "no area, no acceptance";
        EXPECT_EQ(d.ChangeDevicePassword(Wide(img), u"", u"new"), -3);
        EXPECT_TRUE(DifferingSectors(before, img).empty());
        unlink(img.c_str());
        unlink(before.c_str());
    }
}

TEST_F(ToolsTest, DeviceSettingsRefusedWhenTheCardCannotBeUnmounted) {
    std::string img = Card(kCard2G);
    std::string root = dir.path();
    cardtest::FakeMountedCard(root, img);
    std::string before = Before(img);
    std::vector<std::string> asked;
    platform::SetUnmountHook([&](const std::string& m) {
        asked.push_back(m);
        return EBUSY;
    });
    CDiskSystem d;
    EXPECT_EQ(d.WriteDeviceSettings(Wide(root + "/mnt"), 0, 0, 0, 0, 1, 1, 1), -1);
    EXPECT_EQ(d.SetTimeZone(Wide(root + "/mnt"), 1), -1);
    EXPECT_EQ(d.SpeedTest(Wide(root + "/mnt"), nullptr, nullptr), -1);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0], root + "/mnt");
    EXPECT_TRUE(DifferingSectors(before, img).empty());
    // Unmounting works: the card's folder is now an empty folder on the
    // disk below, and must still stand for the card.
    platform::SetUnmountHook([&](const std::string&) {
        std::ofstream(root + "/mounts") << "/dev/root / ext4 rw 0 0\n";
        return 0;
    });
    EXPECT_EQ(d.SetTimeZone(Wide(root + "/mnt"), 1), 1) << "once unmounted it writes";
    EXPECT_EQ(d.SetTimeZone(Wide(root + "/mnt"), 2), 2) << "and the next tool finds the same card";
    platform::DriveInfo info;
    ASSERT_EQ(platform::ResolveDrive(root + "/mnt", info), 0);
    EXPECT_EQ(info.diskPath, img);
    EXPECT_EQ(Sector(img, settings)[41], 2);
}

TEST_F(ToolsTest, DevicePasswordForms) {
    std::string img = Card(kCard2G);
    CDiskSystem d;
    EXPECT_EQ(d.CheckDevicePassword(Wide(img), u"anything"), 0) << "no password set";
    std::string out;
    std::string f = dir.file("pw");
    std::ofstream(f) << "secret";
    ASSERT_EQ(RunTool({"md5sum", f}, out), 0);
    {
        CardImageBuilder b(img, kCard2G);  // re-open truncates: rebuild
        fixture::BuildStandardCard(b, 1);
        b.SetPasswordDigest(out.substr(0, 32));
    }
    std::string before = Before(img);
    EXPECT_EQ(d.CheckDevicePassword(Wide(img), u"secret"), 0);
    EXPECT_EQ(d.CheckDevicePassword(Wide(img), u"Secret"), -4);
    EXPECT_EQ(d.CheckDevicePassword(Wide(img), u""), -4);
    EXPECT_TRUE(DifferingSectors(before, img).empty()) << "checking writes nothing";
    // The raw form of earlier tools: MD5 of the first n bytes of UTF-16 "abcd".
    std::ofstream(f, std::ios::binary).write("a\0b\0", 4);
    ASSERT_EQ(RunTool({"md5sum", f}, out), 0);
    {
        CardImageBuilder b(img, kCard2G);
        fixture::BuildStandardCard(b, 1);
        b.SetPasswordDigest(out.substr(0, 32));
        settings = b.SettingsAddress();
    }
    EXPECT_EQ(d.CheckDevicePassword(Wide(img), u"abcd"), 0);
    EXPECT_EQ(d.CheckDevicePassword(Wide(img), u"abce"), 0) << "the raw form only covers half the text";
    EXPECT_EQ(d.CheckDevicePassword(Wide(img), u"abc"), -4);
    // Changing writes the string form, only into the settings sector.
    before = Before(img);
    EXPECT_EQ(d.ChangeDevicePassword(Wide(img), u"wrong", u"new"), -2);
    EXPECT_TRUE(DifferingSectors(before, img).empty());
    ASSERT_EQ(d.ChangeDevicePassword(Wide(img), u"abcd", u"secret"), 0);
    auto diff = DifferingSectors(before, img);
    ASSERT_EQ(diff.size(), 1u);
    EXPECT_EQ(diff[0], settings / 512);
    std::ofstream(f) << "secret";
    ASSERT_EQ(RunTool({"md5sum", f}, out), 0);
    auto s = Sector(img, settings);
    EXPECT_EQ(std::string(s.begin(), s.begin() + 32), out.substr(0, 32));
    EXPECT_EQ(d.CheckDevicePassword(Wide(img), u"secret"), 0);
    ASSERT_EQ(d.ChangeDevicePassword(Wide(img), u"secret", u""), 0);
    EXPECT_EQ(d.CheckDevicePassword(Wide(img), u"whatever"), 0);
}

TEST_F(ToolsTest, AFailingDigestIsNeverWrittenAsOne) {
    std::string img = Card(kCard2G);
    std::string before = Before(img);
    CDiskSystem d;
    platform::SetMd5Fault(platform::DigestError::Hash);
    Cmd5Capi md5;
    EXPECT_EQ(md5.DigestString(u"new"), u"Error hashing data");
    EXPECT_FALSE(md5.Succeeded());
    EXPECT_EQ(d.ChangeDevicePassword(Wide(img), u"", u"new"), -12);
    platform::SetMd5Fault(platform::DigestError::None);
    EXPECT_TRUE(DifferingSectors(before, img).empty());
    EXPECT_EQ(d.CheckDevicePassword(Wide(img), u"anything"), 0) << "still no password";
}

TEST_F(ToolsTest, PasswordCheckReportsAccessDenied) {
    std::string img = Card(kCard2G);
    platform::SetOpenHook([](const std::string& p, int flags) {
        if ((flags & O_ACCMODE) != O_RDONLY) return -EACCES;
        int fd = ::open(p.c_str(), flags);
        return fd >= 0 ? fd : -errno;
    });
    CDiskSystem d;
    EXPECT_EQ(d.CheckDevicePassword(Wide(img), u"x"), -13);
    EXPECT_EQ(d.WriteDeviceSettings(Wide(img), 0, 0, 0, 0, 1, 1, 1), -1);
}

namespace {
std::vector<uint8_t> FirmwareImage(uint32_t length, uint32_t partialSum, bool slotAMarker) {
    std::vector<uint8_t> img(length);
    for (uint32_t i = 0; i < length; ++i) img[i] = uint8_t((i * 7 + 3) ^ (i >> 9));
    if (length >= 4096) card::PutLe32(&img[4092], partialSum);
    if (length > 0xA81F8 + 3) card::PutLe32(&img[0xA81F8], slotAMarker ? 1 : 0);
    return img;
}
}  // namespace

TEST_F(ToolsTest, FirmwareGoesIntoItsSlotAndNowhereElse) {
    struct Case {
        const char* what;
        uint32_t length;
        bool marker;
        uint32_t target;
        int result;
        uint64_t slot;
    };
    const Case cases[] = {
        {"short image: slot B", 0xA0000, false, 0, 0, 0x7D00000},
        {"slot-A marker", 0xB0000, true, 0, 0, 0x7800000},
        {"long image without marker: slot B", 0xB0000, false, 0, 0, 0x7D00000},
        {"too long for slot B", 0x300000, false, 0, -5, 0},
        {"too long for slot A", 0x500000, true, 0, -5, 0},
        {"target in the recording area", 0x1000, false, 504, -5, 0},
        {"target in the first area", 0x1000, false, 100, -5, 0},
        {"target 121 MiB", 0x1000, false, 121, 0, 121ull << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string img = Card(kCard2G, "fw.img");
        std::string before = Before(img);
        auto fw = FirmwareImage(c.length, 0xABCD1234, c.marker);
        CDiskSystem d;
        ASSERT_EQ(d.WriteFirmware(Wide(img), fw.data(), c.length, 0x11223344, 0xABCD1234, c.target), c.result);
        auto diff = DifferingSectors(before, img);
        if (c.result != 0) {
            EXPECT_TRUE(diff.empty());
            continue;
        }
        const uint64_t blocks = (uint64_t(c.length) + 512 + 102399) / 102400;
        const uint64_t end = c.slot + 512 + blocks * 102400;
        EXPECT_TRUE(OnlyIn(diff, {{c.slot / 512, (end - c.slot) / 512}, {settings / 512, 1}}));
        auto head = Sector(img, c.slot);
        EXPECT_EQ(card::Le32(&head[0]), 0x11223344u);
        EXPECT_EQ(card::Le32(&head[4]), c.length);
        EXPECT_TRUE(std::all_of(head.begin() + 8, head.end(), [](uint8_t b) { return b == 0; }));
        auto body = Sector(img, c.slot + 512, size_t(blocks * 102400));
        EXPECT_TRUE(std::equal(fw.begin(), fw.end(), body.begin()));
        EXPECT_TRUE(std::all_of(body.begin() + c.length, body.end(), [](uint8_t b) { return b == 0; }));
        auto s = Sector(img, settings);
        EXPECT_EQ(s[40], 'U') << "the PC's time zone follows the upload";
        EXPECT_EQ(s[41], 0);
    }
}

TEST_F(ToolsTest, FirmwareImageAndCardChecks) {
    std::string img = Card(kCard2G);
    std::string before = Before(img);
    CDiskSystem d;
    auto fw = FirmwareImage(0x10000, 0x55, false);
    EXPECT_EQ(d.WriteFirmware(Wide(img), fw.data(), 0x10000, 1, 0x56, 0), -5) << "partial sum does not match";
    EXPECT_TRUE(DifferingSectors(before, img).empty());
    std::memcpy(fw.data(), "KEBOOT", 6);
    EXPECT_EQ(d.WriteFirmware(Wide(img), fw.data(), 0x10000, 1, 0x56, 0), 0) << "a boot image needs no sum";

    // Not a camera card: first area without the KEFS label.
    std::string other = dir.file("other.img");
    {
        CardImageBuilder b(other, kCard2G);
        b.FirstAreaFat16("NO NAME    ");
        b.RecordingArea();
    }
    before = Before(other);
    EXPECT_EQ(d.WriteFirmware(Wide(other), fw.data(), 0x10000, 1, 0x56, 0), -7);
    EXPECT_TRUE(DifferingSectors(before, other).empty());
    // A FAT32 first area labelled KEFS is a camera card like the FAT16 one.
    {
        CardImageBuilder b(other, kCard2G);
        b.FirstAreaFat32();
        b.RecordingArea();
    }
    EXPECT_EQ(d.WriteFirmware(Wide(other), fw.data(), 0x10000, 1, 0x56, 0), 0);
}

namespace {
struct Progress {
    std::vector<int> values;
};
void OnProgress(void* owner, int pct) { static_cast<Progress*>(owner)->values.push_back(pct); }

// A clock that never moves: every measurement takes 0 ms.
class FrozenKit : public cardtest::FastKit {
public:
    uint32_t TickMs() override { return 1000; }
    uint64_t MonotonicUs() override { return 1000000; }
};
}  // namespace

TEST_F(ToolsTest, SpeedTestReportsFiguresAndLeavesTheCardAsItWas) {
    std::string img = Card(kCard2G);
    std::string before = Before(img);
    std::u16string shown;
    CDiskSystem::SetMessageSink([&](const std::u16string& t) { shown = t; });
    Progress p;
    CDiskSystem d;
    ASSERT_EQ(d.SpeedTest(Wide(img), OnProgress, &p), 0);
    ASSERT_EQ(p.values.size(), 2000u);
    EXPECT_EQ(p.values.front(), 1);
    EXPECT_EQ(p.values.back(), 100);
    EXPECT_TRUE(std::is_sorted(p.values.begin(), p.values.end()));
    for (int v = 1; v <= 100; ++v) EXPECT_EQ(std::count(p.values.begin(), p.values.end(), v), 20) << v;
    EXPECT_TRUE(DifferingSectors(before, img).empty()) << "every byte written back as read";
    std::string text(shown.begin(), shown.end());
    const std::u16string r16 = LoadLangString(132), w16 = LoadLangString(133);
    std::string read(r16.begin(), r16.end()), write(w16.begin(), w16.end());
    ASSERT_FALSE(read.empty());
    int rs = -1, ws = -1;
    ASSERT_EQ(text.rfind(read, 0), 0u) << text;
    size_t mid = text.find(" kB/sec  " + write);
    ASSERT_NE(mid, std::string::npos) << text;
    rs = std::atoi(text.c_str() + read.size());
    ws = std::atoi(text.c_str() + mid + 9 + write.size());
    EXPECT_GT(rs, 0);
    EXPECT_GT(ws, 0);
    EXPECT_EQ(text.substr(text.size() - 7), " kB/sec");

    // A measurement of 0 ms does not divide by zero.
    FrozenKit frozen;
    platform::SetKit(&frozen);
    shown.clear();
    EXPECT_EQ(d.SpeedTest(Wide(img), nullptr, nullptr), 0);
    platform::SetKit(&m_kit);
    std::string t2(shown.begin(), shown.end());
    // Counted as 1 us: 640 KiB and 128 000 KiB in a microsecond.
    EXPECT_NE(t2.find(read + "640000000 kB/sec  " + write + "128000000000 kB/sec"), std::string::npos) << t2;
}

// A clock that moves by a fixed step at every reading: each measurement
// takes exactly one step.
class SteppingKit : public cardtest::FastKit {
public:
    explicit SteppingKit(uint64_t step) : m_step(step) {}
    uint64_t MonotonicUs() override { return m_now += m_step; }

private:
    uint64_t m_step;
    uint64_t m_now = 0;
};

TEST_F(ToolsTest, SpeedTestFiguresAreMicrosecondTimedAndInOneUnit) {
    std::string img = Card(kCard2G);
    std::u16string shown;
    CDiskSystem::SetMessageSink([&](const std::u16string& t) { shown = t; });
    const std::u16string r16 = LoadLangString(132), w16 = LoadLangString(133);
    const std::string read(r16.begin(), r16.end()), write(w16.begin(), w16.end());
    // Same time for both: the write test moves 200 times the read test's
    // bytes, so in one unit its figure is exactly 200 times the read's.
    const struct {
        uint64_t stepUs;
        const char* readFigure;
        const char* writeFigure;
    } cases[] = {
        {1000, "640000", "128000000"},   // 640 KiB in 1 ms
        {1500, "426666", "85333333"},    // between two ticks of a millisecond clock
        {250, "2560000", "512000000"},   // under one tick
        {2000000, "320", "64000"},       // a slow card: 2 s each
    };
    for (const auto& c : cases) {
        SteppingKit kit(c.stepUs);
        platform::SetKit(&kit);
        shown.clear();
        CDiskSystem d;
        EXPECT_EQ(d.SpeedTest(Wide(img), nullptr, nullptr), 0);
        platform::SetKit(&m_kit);
        const std::string text(shown.begin(), shown.end());
        EXPECT_EQ(text, read + c.readFigure + " kB/sec  " + write + c.writeFigure + " kB/sec") << c.stepUs;
    }
}

TEST(SpeedFigure, KiBPerSecondWithoutDivisionByZero) {
    const struct {
        uint64_t bytes, us, expected;
    } cases[] = {
        {1024, 1000000, 1},          {655360, 1000, 640000},      {655360, 0, 640000000},
        {131072000, 1000000, 128000}, {131072000, 3, 42666666666}, {0, 5, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(SpeedKiBps(c.bytes, c.us), c.expected) << c.bytes << " " << c.us;
}

TEST_F(ToolsTest, LockMapPairsChangeOnlyTheLockMap) {
    std::string img = Card(kCard2G);
    std::string before = Before(img);
    QDiskSystem sys;
    ASSERT_EQ(sys.Init(Wide(img), 1), 0);
    ASSERT_EQ(sys.SetLockPair(1, 1, card::kLockAttrLocked), 0);
    ASSERT_EQ(sys.SetLockPair(13, 0, card::kLockAttrEvent), 0);
    EXPECT_EQ(sys.SetLockPair(14, 1, 1), -1) << "no such entry";
    EXPECT_EQ(sys.GetFileEntries()[1].attribute, card::kLockAttrLocked);
    auto diff = DifferingSectors(before, img);
    ASSERT_EQ(diff.size(), 1u);
    EXPECT_EQ(diff[0], sys.GetLockMapAddress() / 512);
    ASSERT_EQ(sys.LoadFileEntry(), 0);
    EXPECT_EQ(sys.GetFileEntries()[1].LockFlag(), 1);
    EXPECT_EQ(sys.GetFileEntries()[13].attribute, card::kLockAttrEvent);
    sys.CloseDisk();
    // A card whose directory cannot be read is never written.
    EXPECT_EQ(sys.SetLockPair(0, 1, 1), -1);
    {
        CardImageBuilder b(img, kCard2G);
        fixture::BuildStandardCard(b, 0);
        uint8_t bad[2] = {0x00, 0x04};
        b.Write(0x8000000 + 11, bad, 2);
    }
    before = Before(img);
    EXPECT_EQ(sys.Init(Wide(img), 1), -6);
    EXPECT_EQ(sys.SetLockPair(0, 1, 1), -1);
    EXPECT_TRUE(DifferingSectors(before, img).empty());
}

namespace {
// What fsck.fat -n reports beyond its banner, the summary and "Leaving
// filesystem unchanged."; the summary line is returned apart.
std::vector<std::string> FsckReports(const std::string& out, std::string& summary) {
    std::vector<std::string> reports;
    size_t at = 0;
    while (at < out.size()) {
        size_t nl = out.find('\n', at);
        std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? out.size() : nl + 1;
        if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line == "Leaving filesystem unchanged.") continue;
        if (line.find(" files, ") != std::string::npos) {
            summary = line.substr(line.find(": ") + 2);
            continue;
        }
        reports.push_back(line);
    }
    return reports;
}

// Every note is one of the expected ones (the camera's own format choices).
::testing::AssertionResult OnlyReports(const std::vector<std::string>& reports, const std::vector<std::string>& allowed) {
    for (const auto& n : reports) {
        bool ok = false;
        for (const auto& a : allowed) ok |= n.find(a) != std::string::npos;
        if (!ok) return ::testing::AssertionFailure() << "fsck.fat reports: " << n;
    }
    return ::testing::AssertionSuccess();
}

std::string Tool(const std::vector<std::string>& argv, int* rc = nullptr) {
    std::string out;
    int r = RunTool(argv, out, {"MTOOLS_SKIP_CHECK=1", "MTOOLS_NO_VFAT=1"});
    if (rc) *rc = r;
    return out;
}
}  // namespace

TEST_F(ToolsTest, FormatWritesAFirstAreaAndARecordingAreaThatToolsAccept) {
    std::string img = dir.file("fmt.img");
    {
        CardImageBuilder b(img, kCard4G);
        fixture::BuildStandardCard(b, 2);  // an earlier life of the card
    }
    std::string before = Before(img);
    auto tmpl = card::FirstAreaTemplate();
    Progress p;
    CDiskSystem d;
    ASSERT_TRUE(d.FormatCard(Wide(img), tmpl.data(), uint32_t(tmpl.size()), OnProgress, &p));
    EXPECT_EQ(p.values.front(), 5);
    EXPECT_EQ(p.values.back(), 100);
    EXPECT_EQ(d.SlotCount(), 30u);

    fixture::CardGeometry g = fixture::GeometryForCard(kCard4G);
    std::vector<Range> allowed = {{0, 96}, {0x7800000 / 512, 1}, {0x7D00000 / 512, 1},
                                  {V, g.rootSector + 64}};
    for (uint32_t n = 1; n <= 30; ++n) allowed.push_back({(g.RootAddress() + (1 + 4096ull * (n - 1)) * 0x8000) / 512, 1});
    EXPECT_TRUE(OnlyIn(DifferingSectors(before, img), allowed));
    auto slot2 = Sector(img, g.RootAddress() + 4097ull * 0x8000);
    EXPECT_TRUE(std::all_of(slot2.begin(), slot2.end(), [](uint8_t b) { return b == 0; }))
        << "the slot's first sector is cleared";

    // The card reader accepts the new card.
    QDiskSystem sys;
    ASSERT_EQ(sys.Init(Wide(img), 1), 0);
    EXPECT_EQ(sys.GetFileEntries().size(), 30u);
    sys.CloseDisk();
    CDiskSystem d2;
    EXPECT_EQ(d2.CheckDevicePassword(Wide(img), u"any"), 0) << "a new card has no password";

    // mtools on the whole card (its FAT area is smaller than the card, so
    // mtools' size check is off) and on the first 120 MiB as a volume.
    int rc = 0;
    std::string first = dir.file("first.img");
    ASSERT_TRUE(fixture::SparseExtract(img, 0, 0x7800000, first));
    {
        // The volume's own size in place of the card's.
        int fd = ::open(first.c_str(), O_RDWR);
        uint8_t total[4];
        card::PutLe32(total, 0x7800000 / 512);
        ASSERT_EQ(::pwrite(fd, total, 4, 32), 4);
        ::close(fd);
    }
    // The template's boot-sector label ("KEFSFATDISK", which the camera
    // checks) differs from its root-directory label ("DR_DISK", which the PC
    // shows): fsck.fat names that difference and nothing else.
    std::string summary;
    std::string fsck = Tool({"fsck.fat", "-n", first}, &rc);
    auto reports = FsckReports(fsck, summary);
    EXPECT_TRUE(OnlyReports(reports, {"Volume label 'DR_DISK' stored in root directory and label 'KEFSFATDISK' stored in "
                                  "boot sector and different.",
                                  "Auto-copying volume label from root directory to boot sector."}))
        << fsck;
    EXPECT_EQ(summary, "1 files, 0/7677 clusters") << fsck;
    std::string dirList = Tool({"mdir", "-i", first, "::"}, &rc);
    EXPECT_EQ(rc, 0) << dirList;
    EXPECT_NE(dirList.find("Volume in drive : is DR_DISK"), std::string::npos) << dirList;
    std::string info = Tool({"minfo", "-i", first, "::"}, &rc);
    EXPECT_EQ(rc, 0) << info;
    EXPECT_NE(info.find("banner:\"K&E CORP\""), std::string::npos) << info;
    EXPECT_NE(info.find("disk label=\"KEFSFATDISK\""), std::string::npos) << info;
    EXPECT_NE(info.find("disk type=\"FAT16   \""), std::string::npos) << info;
    EXPECT_NE(info.find("big size: 245760 sectors"), std::string::npos) << info;

    // The recording area as a FAT32 volume of its own: 30 slot files of
    // 4096 clusters each plus the directory cluster, every chain and size
    // consistent. The camera's area marker inside the directory cluster
    // (read by fsck as an entry "KE"), its zero-padded label and the
    // unknown free count are its own format.
    std::string area = dir.file("area.img");
    ASSERT_TRUE(fixture::SparseExtract(img, 0x8000000, 0, area));
    fsck = Tool({"fsck.fat", "-n", area}, &rc);
    reports = FsckReports(fsck, summary);
    EXPECT_TRUE(OnlyReports(reports, {"/KE", "Bad short file name (KE).", "Auto-renaming it.", "Renamed to FSCK0000.000",
                                  "Label 'NO NAME' stored in boot sector is not valid.",
                                  "Auto-removing label from boot sector.", "Free cluster summary uninitialized"}))
        << fsck;
    EXPECT_EQ(summary, "31 files, 122881/126932 clusters") << fsck;
    dirList = Tool({"mdir", "-i", area, "::"}, &rc);
    EXPECT_EQ(rc, 0) << dirList;
    EXPECT_NE(dirList.find("PICT0001 AVI  134217728"), std::string::npos) << dirList;
    EXPECT_NE(dirList.find("PICT0030 AVI  134217728"), std::string::npos) << dirList;
    EXPECT_EQ(dirList.find("PICT0031"), std::string::npos) << dirList;
}

// The format ejects the card once, as its last act: the disk the resolver
// found, after every write is done and the drive is closed. A format that
// fails ejects nothing.
TEST_F(ToolsTest, FormatEjectsTheCardWhenDone) {
    struct Ejected {
        std::string disk;
        bool slotHeadersWritten = false;
        bool toolClosed = false;
    };
    std::vector<Ejected> ejected;
    CDiskSystem d;
    std::string img;
    platform::SetEjectHook([&](const platform::DriveInfo& drive) {
        Ejected e;
        e.disk = drive.diskPath;
        auto a = Sector(img, 0x7800000), b = Sector(img, 0x7D00000);
        e.slotHeadersWritten = std::all_of(a.begin(), a.end(), [](uint8_t v) { return v == 0xFF; }) &&
                               std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0xFF; });
        e.toolClosed = !d.IsDeviceOpen();
        ejected.push_back(e);
        return 0;
    });
    auto tmpl = card::FirstAreaTemplate();
    struct Case {
        const char* what;
        uint32_t templateBytes;
        bool formatted;
    } cases[] = {{"whole template", uint32_t(tmpl.size()), true}, {"template of 100 bytes", 100, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ejected.clear();
        img = Card(kCard4G, "eject.img");
        Progress p;
        EXPECT_EQ(d.FormatCard(Wide(img), tmpl.data(), c.templateBytes, OnProgress, &p), c.formatted);
        if (!c.formatted) {
            EXPECT_TRUE(ejected.empty());
            continue;
        }
        ASSERT_EQ(ejected.size(), 1u);
        EXPECT_EQ(ejected[0].disk, img);
        EXPECT_TRUE(ejected[0].slotHeadersWritten);
        EXPECT_TRUE(ejected[0].toolClosed);
        EXPECT_EQ(p.values.back(), 100);
    }
    platform::SetEjectHook(nullptr);
}

TEST_F(ToolsTest, LayoutNeverWritesMoreSlotsThanTheDirectoryHolds) {
    std::string img = dir.file("big.img");
    const uint64_t sectors = 0x803FFFF;  // the largest card the geometry accepts
    {
        CardImageBuilder b(img, sectors);
        ASSERT_TRUE(b.ok());
        b.FirstAreaFat16();
    }
    auto tmpl = card::FirstAreaTemplate();
    CDiskSystem d;
    ASSERT_TRUE(d.FormatCard(Wide(img), tmpl.data(), uint32_t(tmpl.size()), nullptr, nullptr));
    EXPECT_EQ(d.SlotCount(), 256u);
    QDiskSystem sys;
    ASSERT_EQ(sys.Init(Wide(img), 1), 0);
    EXPECT_EQ(sys.GetFileEntries().size(), 256u);
    fixture::CardGeometry g = fixture::GeometryForCard(sectors);
    auto s = Sector(img, g.RootAddress() + 0x2400);
    EXPECT_EQ(s[40], 'U') << "the settings sector was not overwritten by directory entries";
    EXPECT_TRUE(std::all_of(s.begin(), s.begin() + 32, [](uint8_t b) { return b == 0; }));
    auto lock = Sector(img, g.RootAddress() + 0x2000);
    EXPECT_TRUE(std::all_of(lock.begin(), lock.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(ToolsTest, RemoveFormatMakesAPlainFat32Card) {
    std::string img = dir.file("plain.img");
    {
        CardImageBuilder b(img, kCard4G);
        fixture::BuildStandardCard(b, 1);
    }
    Progress p;
    CDiskSystem d;
    ASSERT_EQ(d.RemoveFormat(Wide(img), OnProgress, &p), 1);
    EXPECT_EQ(p.values.back(), 100);
    int rc = 0;
    std::string summary;
    std::string fsck = Tool({"fsck.fat", "-n", img}, &rc);
    EXPECT_TRUE(OnlyReports(FsckReports(fsck, summary), {"Free cluster summary uninitialized"})) << fsck;
    EXPECT_NE(summary.find("0 files, 1/"), std::string::npos) << fsck;
    std::string info = Tool({"minfo", "-i", img, "::"}, &rc);
    EXPECT_EQ(rc, 0) << info;
    QDiskSystem sys;
    EXPECT_EQ(sys.Init(Wide(img), 1), -5) << "no longer a camera card";
}
