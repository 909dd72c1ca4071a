// Firmware upload from an image file to a sparse card image: which slot an
// image goes to, what is refused before the card is touched, and that a
// written image changes nothing outside its slot (the PC's time zone in the
// settings sector follows every upload). Word sums are checked against
// Python's own arithmetic over the file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "card/card_fixture.h"
#include "periphery/periphery_util.h"
#include "tools/FirmwareUpload.h"

using cardtest::RunTool;
using cardtest::Wide;
using fixture::CardImageBuilder;
using fixture::DifferingSectors;

namespace {

constexpr uint64_t kCardSectors = 0x400001;  // just over 2 GiB
// Byte offsets on the card, 120 and 125 MiB, which leaves 5 MiB from slot A to slot B.
constexpr uint64_t kSlotA = 0x7800000, kSlotB = 0x7D00000;
constexpr uint32_t kBlock = 102400;
// Beyond 0xA0000, so the shortest accepted image does not reach this word, and outside the partial
// range, so setting it leaves the partial sum alone.
constexpr uint32_t kMarkerAt = 0xA81F8;
// The partial range holds this word throughout: its sum is known without
// summing (0x4F800 words).
constexpr uint16_t kFillWord = 0x0102;
// The range from 4096 to 0xA0000 has 0x9F000 bytes; its words add up to 84013056, which fits 32
// bits.
constexpr uint32_t kPartialOfFill = uint32_t(0x4F800u * kFillWord);

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}
uint32_t Get32(const std::vector<uint8_t>& v, size_t at) {
    // Each byte is widened before the shift, since as an int a top byte of 0x80 or more would
    // overflow when shifted by 24.
    return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
}

// A camera-like image: varied bytes, the partial range filled with
// kFillWord, its sum at 4092, and the word at the slot-A position set or
// cleared when the image reaches it.
std::vector<uint8_t> Image(uint64_t length, bool slotAMarker, bool sumOk = true) {
    std::vector<uint8_t> v(length);
    // Mixing in i >> 11 changes the pattern every 2048 bytes. Without it the bytes would repeat
    // every 256, and a sector written to the wrong place could go unnoticed.
    for (uint64_t i = 0; i < length; ++i) v[i] = uint8_t((i * 13 + 5) ^ (i >> 11));
    for (uint64_t i = 4096; i + 1 < 0xA0000 && i + 1 < length; i += 2) {
        v[i] = uint8_t(kFillWord & 0xFF);
        v[i + 1] = uint8_t(kFillWord >> 8);
    }
    // The stored sum lies just before the range it covers, so writing it does not alter that sum.
    // With sumOk false the stored value is one too high.
    if (length >= 4096) Put32(v, 4092, sumOk ? kPartialOfFill : kPartialOfFill + 1);
    if (length >= kMarkerAt + 4) Put32(v, kMarkerAt, slotAMarker ? 0x00C0FFEE : 0);
    return v;
}

// The word sums of files as Python computes them (odd length: zero byte),
// in one run for all of them.
std::map<std::string, uint32_t> PythonWordSums(const std::vector<std::string>& paths) {
    // With -c the paths start at sys.argv[1]. The array reads words in the machine's own byte
    // order, so a big-endian host swaps them to get little-endian words; Python's integers do not
    // overflow and are cut to 32 bits at the end.
    std::vector<std::string> argv = {"python3", "-c",
                                     "import sys,array\n"
                                     "for p in sys.argv[1:]:\n"
                                     "  d=open(p,'rb').read()\n"
                                     "  d+=b'\\0'*(len(d)%2)\n"
                                     "  a=array.array('H')\n"
                                     "  a.frombytes(d)\n"
                                     "  sys.byteorder=='big' and a.byteswap()\n"
                                     "  print(sum(a)&0xffffffff)"};
    argv.insert(argv.end(), paths.begin(), paths.end());
    std::string out;
    EXPECT_EQ(RunTool(argv, out), 0) << out;
    std::map<std::string, uint32_t> sums;
    std::istringstream lines(out);
    // One sum per line, in the order of the arguments. The result is keyed by path, so files
    // summed together need different names; the tests use the case titles for that.
    for (const std::string& p : paths) {
        unsigned long v = 0;
        lines >> v;
        sums[p] = uint32_t(v);
    }
    return sums;
}

class FirmwareTest : public periphery::CardImageTest {
protected:
    std::string File(const std::vector<uint8_t>& bytes, const char* name = "fw.bin") {
        std::string p = dir.file(name);
        EXPECT_TRUE(cardtest::WriteAll(p, bytes));
        return p;
    }
};

}  // namespace

TEST_F(FirmwareTest, SumsOverTheFileAndItsPartialRange) {
    struct Case {
        const char* what;
        uint64_t length;
    };
    // Both ends of the accepted range and, between them, an odd length, whose last byte counts as
    // the low half of a word with zero above it.
    const Case cases[] = {{"shortest accepted", 0xA0000}, {"odd length", 0xA0001}, {"whole sectors", 0xA0200},
                          {"longest accepted", 0x7FFE00}};
    std::vector<std::string> files;
    for (const Case& c : cases) files.push_back(File(Image(c.length, true), c.what));
    const auto reference = PythonWordSums(files);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string& p = files[i];
        EXPECT_EQ(firmware::SumFirmwareWords(Wide(p), firmware::kSumFull), reference.at(p));
        EXPECT_EQ(firmware::SumFirmwareWords(Wide(p), firmware::kSumPartial), kPartialOfFill);
        firmware::FirmwareImage img;
        ASSERT_EQ(firmware::LoadFirmwareImage(Wide(p), img), 0);
        EXPECT_EQ(img.fileLength, c.length);
        // Rounded up to whole sectors: 0xA0001 becomes 0xA0200, with 511 zero bytes checked below,
        // while 0xA0000 stays as it is.
        EXPECT_EQ(img.paddedLength, (c.length + 511) / 512 * 512);
        EXPECT_EQ(img.fullSum, reference.at(p));
        EXPECT_EQ(img.partialSum, kPartialOfFill);
        EXPECT_EQ(std::memcmp(img.padded.get(), cardtest::ReadAll(p).data(), c.length), 0);
        for (uint64_t i = c.length; i < img.paddedLength; ++i) ASSERT_EQ(img.padded[i], 0) << i;
    }
    // Lengths outside the accepted range sum to 0, whatever they hold.
    for (uint64_t length : {uint64_t(0x9FFFF), uint64_t(0x7FFE01)}) {
        // One byte below the range and one above it. The missing file further down gives the same
        // 0.
        std::string p = File(Image(length, true), "out.bin");
        EXPECT_EQ(firmware::SumFirmwareWords(Wide(p), firmware::kSumFull), 0u) << length;
        EXPECT_EQ(firmware::SumFirmwareWords(Wide(p), firmware::kSumPartial), 0u) << length;
    }
    EXPECT_EQ(firmware::SumFirmwareWords(Wide(dir.file("missing.bin")), firmware::kSumFull), 0u);
}

TEST_F(FirmwareTest, EachImageGoesToItsSlotOrIsRefusedUntouched) {
    struct Case {
        const char* what;
        uint64_t length;
        bool marker;  // non-zero word at the slot-A position
        uint32_t target;
        int32_t result;
        uint64_t slot;
    };
    // With kTargetAuto the word at kMarkerAt decides: non-zero means slot A, while zero, or an
    // image too short to hold the word, means slot B. A named target overrides it, so the 0xB0000
    // image with its marker set still goes to slot B under kTarget125M. By the block formula
    // below, 0x2E0000 fills 30 blocks and is taken in slot B, whereas 0x300000 would need 31 and
    // gets -5.
    const Case cases[] = {
        {"shortest image: slot B", 0xA0000, false, firmware::kTargetAuto, 0, kSlotB},
        {"odd length, sent padded", 0xA0001, false, firmware::kTargetAuto, 0, kSlotB},
        {"marker set: slot A", 0xB0000, true, firmware::kTargetAuto, 0, kSlotA},
        {"marker zero: slot B", 0xB0000, false, firmware::kTargetAuto, 0, kSlotB},
        {"largest that fits slot B", 0x2E0000, false, firmware::kTargetAuto, 0, kSlotB},
        {"too long for slot B", 0x300000, false, firmware::kTargetAuto, -5, 0},
        {"largest that fits slot A", 0x4E0000, true, firmware::kTargetAuto, 0, kSlotA},
        {"longest accepted image overflows slot A", 0x7FFE00, true, firmware::kTargetAuto, -5, 0},
        {"Upload to 120M", 0xA0000, false, firmware::kTarget120M, 0, kSlotA},
        {"Upload to 125M", 0xB0000, true, firmware::kTarget125M, 0, kSlotB},
        {"Upload to 120M, too long", 0x7FFE00, false, firmware::kTarget120M, -5, 0},
    };
    std::vector<std::string> files;
    for (const Case& c : cases) files.push_back(File(Image(c.length, c.marker), c.what));
    const auto sums = PythonWordSums(files);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // A fresh card for each case, so that diff shows the work of this upload alone.
        std::string img = Card();
        std::string before = Keep(img);
        const std::string& fw = files[i];
        ToolBoxReport r = firmware::UploadFirmware(card.ctrl, Wide(img), Wide(fw), c.target);
        EXPECT_EQ(r.result, c.result);
        EXPECT_TRUE(r.closeToolBox) << "every card result ends the ToolBox";
        auto diff = DifferingSectors(before, img);
        if (c.result != 0) {
            EXPECT_EQ(r.stringId, 313u);
            EXPECT_TRUE(diff.empty()) << "refused before anything is written";
            continue;
        }
        EXPECT_EQ(r.stringId, 312u);
        EXPECT_EQ(r.icon, ReportIcon::Information);
        const uint64_t padded = (c.length + 511) / 512 * 512;
        // One header sector, then the padded image plus 512 bytes, rounded up to whole blocks. For
        // 0xA0000 that is 655872 bytes or 6.4 blocks, so 7 blocks, 716800 bytes, may change after
        // the header.
        const uint64_t end = c.slot + 512 + (padded + 512 + kBlock - 1) / kBlock * kBlock;
        for (uint64_t s : diff) {
            const bool inSlot = s >= c.slot / 512 && s < end / 512;
            ASSERT_TRUE(inSlot || s == settings / 512) << "sector " << s << " changed outside the slot";
        }
        // In the settings sector only the time zone changed.
        auto newSettings = periphery::Bytes(img, settings, 512);
        for (size_t i = 0; i < 512; ++i)
            if (i != 40 && i != 41) {
                ASSERT_EQ(newSettings[i], oldSettings[i]) << "settings byte " << i;
            }
        EXPECT_EQ(newSettings[40], 'U');
        EXPECT_EQ(newSettings[41], 0);
        auto head = periphery::Bytes(img, c.slot, 512);
        // The header starts with the full sum and the padded length, both little-endian. The sum
        // over the file also holds for the padded data, because added zeros do not change it.
        EXPECT_EQ(Get32(head, 0), sums.at(fw));
        EXPECT_EQ(Get32(head, 4), padded);
        auto body = periphery::Bytes(img, c.slot + 512, size_t(end - c.slot - 512));
        auto file = cardtest::ReadAll(fw);
        EXPECT_TRUE(std::equal(file.begin(), file.end(), body.begin()));
        // Covers the padding of the last sector and the rest of the last block: old card contents
        // must not remain there.
        EXPECT_TRUE(std::all_of(body.begin() + long(file.size()), body.end(), [](uint8_t b) { return b == 0; }));
    }
}

TEST_F(FirmwareTest, InvalidFilesNeverReachTheCard) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> zeroPartial = Image(0xA0000, false);
    // The image ends where the partial range ends, so everything summed there becomes 0, while the
    // sum stored at 4092 stays non-zero.
    std::fill(zeroPartial.begin() + 4096, zeroPartial.end(), 0);
    const Case cases[] = {
        {"one byte short", Image(0x9FFFF, false)},
        {"one byte long", Image(0x7FFE01, true)},
        {"partial sum 0", zeroPartial},
        {"partial sum not stored", Image(0xA0000, false, false)},
    };
    std::string img = Card();
    std::string before = Keep(img);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string fw = File(c.bytes);
        ToolBoxReport r = firmware::UploadFirmware(card.ctrl, Wide(img), Wide(fw), firmware::kTargetAuto);
        EXPECT_EQ(r.stringId, 313u);
        EXPECT_EQ(r.icon, ReportIcon::Exclamation);
        EXPECT_EQ(r.Text(), u"This is not a valid file !!");
        EXPECT_TRUE(DifferingSectors(before, img).empty());
    }
    // The card tools refuse the stored-sum mismatch; the checks of the file
    // keep the ToolBox open.
    std::string fw = File(Image(0x9FFFF, false));
    EXPECT_FALSE(firmware::UploadFirmware(card.ctrl, Wide(img), Wide(fw), 0).closeToolBox);

    // 4 GiB more than an accepted length: the low 32 bits alone would pass.
    std::string huge = dir.file("huge.bin");
    {
        std::vector<uint8_t> head = Image(0xA0000, false);
        ASSERT_TRUE(cardtest::WriteAll(huge, head));
        // truncate extends the file with a hole that reads as zeros, so it needs little space
        // where sparse files are supported. The head is an accepted image with a matching partial
        // sum, which leaves the full 64-bit length as the reason to refuse it.
        ASSERT_EQ(::truncate(huge.c_str(), off_t(0x100000000ull + 0xA0000)), 0);
    }
    ToolBoxReport r = firmware::UploadFirmware(card.ctrl, Wide(img), Wide(huge), 0);
    EXPECT_EQ(r.stringId, 313u);
    EXPECT_EQ(firmware::SumFirmwareWords(Wide(huge), firmware::kSumPartial), 0u);
    EXPECT_TRUE(DifferingSectors(before, img).empty());

    // A missing file, a folder and a pipe are reported the same way.
    EXPECT_EQ(firmware::UploadFirmware(card.ctrl, Wide(img), Wide(dir.file("none.bin")), 0).stringId, 313u);
    EXPECT_EQ(firmware::UploadFirmware(card.ctrl, Wide(img), Wide(dir.path()), 0).stringId, 313u);
    // An ordinary open of a pipe for reading waits for a writer, and there is none, so the upload
    // has to recognise the pipe without waiting.
    ASSERT_EQ(mkfifo(dir.file("pipe.bin").c_str(), 0600), 0);
    EXPECT_EQ(firmware::UploadFirmware(card.ctrl, Wide(img), Wide(dir.file("pipe.bin")), 0).stringId, 313u);
    EXPECT_TRUE(DifferingSectors(before, img).empty());
}

TEST_F(FirmwareTest, AnImageThatCannotBeOpenedForWritingIsUploaded) {
    std::string img = Card();
    std::string fw = File(Image(0xB0000, true));
    periphery::ReadOnlyGuard ro(fw);
    if (!ro.ok()) GTEST_SKIP() << "the file cannot be made read-only here";
    // Proves the premise: only where a read-write open fails does the upload below show that read
    // access is enough.
    ASSERT_LT(::open(fw.c_str(), O_RDWR), 0) << "the image must refuse a read-write open";
    ToolBoxReport r = firmware::UploadFirmware(card.ctrl, Wide(img), Wide(fw), 0);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.stringId, 312u);
    // The marker sends the image to slot A, and 0xB0000 is already a multiple of 512, so the
    // header holds it unchanged.
    EXPECT_EQ(Get32(periphery::Bytes(img, kSlotA, 512), 4), 0xB0000u);
}

TEST_F(FirmwareTest, CardResultsBecomeTheirMessages) {
    std::string fw = File(Image(0xA0000, false));
    // No card behind the drive.
    ToolBoxReport r = firmware::UploadFirmware(card.ctrl, Wide(dir.file("nocard.img")), Wide(fw), 0);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.stringId, 314u);
    EXPECT_EQ(r.Text(), u"Please make sure your disk is " + Wide(dir.file("nocard.img")) + u" .");
    EXPECT_TRUE(r.closeToolBox);

    // Not a camera card: the first area has no KEFS label.
    std::string other = dir.file("other.img");
    {
        CardImageBuilder b(other, kCardSectors);
        // The label is padded to the eleven characters of a FAT volume label.
        b.FirstAreaFat16("NO NAME    ");
        b.RecordingArea();
    }
    std::string before = other + ".before";
    ASSERT_TRUE(fixture::SparseCopy(other, before));
    // The same kind of image is accepted in the slot test, so this refusal has to come from the
    // card and not from the file.
    r = firmware::UploadFirmware(card.ctrl, Wide(other), Wide(fw), 0);
    EXPECT_EQ(r.result, -7);
    EXPECT_EQ(r.stringId, 301u);
    EXPECT_EQ(r.icon, ReportIcon::Error);
    EXPECT_TRUE(DifferingSectors(before, other).empty());
}
