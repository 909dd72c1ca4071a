// The device-setting table, the 48-byte record built from the list's rows,
// and the device-setting file on the card's root: its bytes against a file
// built here from the byte map (compared with cmp), a round trip, and the
// failures (short file, full card, read-only card), after which the card's
// files are as they were.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <map>

#include "card/card_test_util.h"
#include "periphery/periphery_util.h"
#include "fixtures/default_setting_rows.h"
#include "tools/DeviceSettingRecord.h"
#include "tools/DeviceSettingTable.h"

using namespace devset;
using cardtest::RunTool;
using cardtest::TempDir;
using cardtest::Wide;

namespace {

// 2026-12-15 00:07:09: the midnight hour must survive.
const LocalDateTime kNow{2026, 12, 15, 0, 7, 9};

// The record of an untouched list, byte by byte from the byte map.
const uint8_t kDefaultRecord[48] = {
    0x00, 0x00, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06,  // quality, frame rate, six levels
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,  // assist, vehicle, direction, sound, rec, auto, secure Off, NTSC
    0x00, 0x00, 0x15,                                // 50 Hz, Japanese, +9:00
    0x07, 0xEA, 0x0C, 0x0F,                          // 2026-12-15
    0x00, 0x07, 0x09,                                // 00:07:09
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00,              // no raw values
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // no text
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

std::vector<uint8_t> FileBytes(const std::vector<uint8_t>& record) {
    std::vector<uint8_t> v = record;
    for (char c : std::string("lxr5300.qmt")) v.push_back(uint8_t(c));
    return v;
}

// The pointer leads into the caller's vector, so edits through it change those rows, until the
// vector reallocates. An id without a row gives nullptr; tests that dereference it directly count
// on DefaultSettingRows supplying that id.
SettingRowValue* Row(std::vector<SettingRowValue>& rows, int id) {
    for (auto& r : rows)
        if (r.id == id) return &r;
    return nullptr;
}

// Every file of a folder with its bytes.
std::map<std::string, std::vector<uint8_t>> Snapshot(const std::string& dir) {
    // Keyed by name, so comparing two snapshots catches added, removed and altered files alike. A
    // folder that cannot be opened gives an empty map, the same as an empty folder.
    std::map<std::string, std::vector<uint8_t>> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") out[n] = cardtest::ReadAll(dir + "/" + n);
        }
        closedir(d);
    }
    return out;
}

}  // namespace

TEST(DeviceSettingTable, BuiltInRowsAndLayout) {
    const auto& t = BuiltInDeviceSettingTable();
    ASSERT_EQ(DeviceSettingRowCount(t), 169u);
    EXPECT_EQ(t[169].id, -1);
    EXPECT_EQ(GetDeviceSettingRecordSize(t), 48u);
    struct Expect {
        int id, type;
        size_t offset, size, rows;
    };
    // The offsets rise with the ids and the row counts add up to 169. A type 6 setting has two
    // bytes although the next setting starts one byte on: the level lies at its offset and the raw
    // value 24 bytes later, so setting 2 uses bytes 2 and 26, setting 7 bytes 7 and 31. The raw
    // bytes fill the gap between the time, which ends at 25, and the text, which starts at 32.
    const Expect expect[] = {
        {0, 1, 0, 1, 2},   {1, 1, 1, 1, 4},   {2, 6, 2, 2, 18},  {3, 6, 3, 2, 18},  {4, 6, 4, 2, 18},
        {5, 6, 5, 2, 18},  {6, 6, 6, 2, 18},  {7, 6, 7, 2, 18},  {8, 1, 8, 1, 2},   {9, 1, 9, 1, 2},
        {10, 1, 10, 1, 2}, {11, 1, 11, 1, 4}, {12, 1, 12, 1, 2}, {13, 1, 13, 1, 2}, {14, 1, 14, 1, 2},
        {15, 1, 15, 1, 2}, {16, 1, 16, 1, 2}, {17, 1, 17, 1, 2}, {18, 1, 18, 1, 25}, {19, 2, 19, 4, 4},
        {20, 3, 23, 3, 3}, {21, 5, 32, 16, 1},
    };
    auto slots = DeviceSettingLayout(t);
    // The loop runs over slots but indexes expect too, so a longer layout has to stop the test
    // here before it reads past the array.
    ASSERT_EQ(slots.size(), std::size(expect));
    for (size_t i = 0; i < slots.size(); ++i) {
        SCOPED_TRACE(expect[i].id);
        EXPECT_EQ(slots[i].id, expect[i].id);
        EXPECT_EQ(slots[i].type, expect[i].type);
        EXPECT_EQ(slots[i].offset, expect[i].offset);
        EXPECT_EQ(slots[i].size, expect[i].size);
        EXPECT_EQ(slots[i].rowCount, expect[i].rows);
        // One label per setting, on its first row.
        EXPECT_NE(std::u16string(t[slots[i].firstRow].label), u"");
        for (size_t r = 1; r < slots[i].rowCount; ++r) EXPECT_EQ(std::u16string(t[slots[i].firstRow + r].label), u"");
    }
    // Rows a reader of the list relies on.
    EXPECT_EQ(std::u16string(t[2 + 4 + 17].valueText), u"値設定");
    // Index 23 skips the 2 rows of setting 0 and the 4 of setting 1 and lands on the last of
    // setting 2's 18 rows. Its value 17 makes the record carry a number of its own beside the
    // level byte.
    EXPECT_EQ(t[2 + 4 + 17].valueByte, 17);
    EXPECT_EQ(t[2 + 4 + 17].rawValue, 200);
    // Indexing slots by id works because the loop above has checked that slot i holds setting i.
    // The entries begin at -12:00, so +9:00 is 21 places on, the 0x15 in kDefaultRecord.
    EXPECT_EQ(std::u16string(t[slots[18].firstRow].valueText), u"-12:00");
    EXPECT_EQ(std::u16string(t[slots[18].firstRow + 21].valueText), u"+9:00");
    EXPECT_EQ(t[slots[18].firstRow + 21].defaultMark, 1);
    for (size_t r = 0; r < 2; ++r) {
        EXPECT_EQ(t[slots[9].firstRow + r].flagA, 0) << "the vehicle type has no list row";
        EXPECT_EQ(t[slots[9].firstRow + r].flagB, 0);
    }
    EXPECT_EQ(t[slots[11].firstRow].flagB, 0) << "voice";
    EXPECT_EQ(t[slots[11].firstRow + 1].initialMark, 1) << "Beep sound";
    int defaults = 0;
    for (size_t r = 0; r < 169; ++r) defaults += t[r].defaultMark;
    EXPECT_EQ(defaults, 20) << "every setting but date and time has one default";
}

// The stored text is the lookup key and has to match exactly: with a trailing space it comes back
// as it went in, as does a text without a pair, such as 30 fps. Language 1041 keeps the stored
// text, and 1031 gets English like 1033.
TEST(DeviceSettingTable, TextsShownByLanguage) {
    struct Case {
        const char16_t* stored;
        uint16_t lang;
        const char16_t* shown;
    };
    const Case cases[] = {
        {u"値設定", 1033, u"raw value"},
        {u"日本語", 1033, u"Japanese"},
        {u"ドライブアシスト感度設定（アクセル）", 1031, u"Drive Assist sensitivity(aceleration)"},
        {u"LOCK値（Z軸）", 1033, u"LOCK raw value(Z)"},
        {u"1280×720(HD)", 1033, u"1280×720(HD)"},
        {u"値設定", 1041, u"値設定"},
        {u"30 fps", 1033, u"30 fps"},
        {u"値設定 ", 1033, u"値設定 "},
    };
    for (const Case& c : cases) EXPECT_EQ(TranslateSettingText(c.stored, c.lang), c.shown);
    std::map<std::u16string, int> seen;
    for (const auto& p : kDeviceSettingLabelTable) EXPECT_EQ(++seen[p.stored], 1) << "stored texts are unique";
    // Every label and every shown value text of the table has its pair.
    const auto& t = BuiltInDeviceSettingTable();
    // A label without a pair comes back unchanged and would equal itself, so inequality proves the
    // pair. Later rows of a setting have empty labels and are passed over.
    for (size_t r = 0; r < 169; ++r) {
        std::u16string label = t[r].label;
        if (!label.empty()) {
            EXPECT_NE(TranslateSettingText(label, 1033), label) << r;
        }
    }
}

TEST(DeviceSettingRecordTest, DefaultsGiveTheKnownBytes) {
    const auto& t = BuiltInDeviceSettingTable();
    std::vector<uint8_t> rec;
    // With no file read, table and kNow alone fix all 48 bytes. The year goes in high byte first,
    // 0x07 * 256 + 0xEA = 2026, unlike the units of the text, which are stored low byte first.
    ASSERT_TRUE(BuildDeviceSettingRecord(t, testfix::DefaultSettingRows(t, kNow), std::nullopt, rec));
    ASSERT_EQ(rec.size(), 48u);
    EXPECT_EQ(rec, std::vector<uint8_t>(kDefaultRecord, kDefaultRecord + 48));
}

// PickerDateTime takes the seven date and time bytes and the present moment and returns the later
// of the two. The year is 256 times the first byte plus the second, so 7, 220 is 2012 and gives
// way to kNow, while 7, 235 is 2027 and is shown. One second more than kNow is enough to count as
// ahead.
TEST(DeviceSettingRecordTest, PickersShowTheTableDateOnlyWhenItLiesAhead) {
    struct Case {
        const char* what;
        uint8_t parts[7];
        LocalDateTime shown;
    };
    const Case cases[] = {
        {"the table's 2012 is past", {7, 220, 1, 1, 0, 0, 0}, kNow},
        {"a date ahead", {7, 235, 3, 4, 5, 6, 7}, {2027, 3, 4, 5, 6, 7}},
        {"later the same day", {7, 234, 12, 15, 0, 7, 10}, {2026, 12, 15, 0, 7, 10}},
        {"the same second is not ahead", {7, 234, 12, 15, 0, 7, 9}, kNow},
        {"no year", {0, 250, 12, 31, 23, 59, 59}, kNow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LocalDateTime got = PickerDateTime(c.parts, kNow);
        EXPECT_FALSE(got < c.shown || c.shown < got);
    }
}

TEST(DeviceSettingRecordTest, RowsBecomeTheirBytes) {
    const auto& t = BuiltInDeviceSettingTable();
    struct Case {
        const char* what;
        int id;
        void (*edit)(SettingRowValue&);
        std::vector<std::pair<size_t, uint8_t>> bytes;
    };
    // A choice of -1, or one the table does not offer, becomes the table's default: 1 for setting
    // 14, 0 for setting 0, level 6 for setting 6. A typed number reaches the raw byte only along
    // with value 17; with level 5 the text 57 is dropped and the raw byte is 0. A text that is no
    // number, such as x, gives the table's 200.
    const Case cases[] = {
        {"frame rate 10 fps", 1, [](SettingRowValue& r) { r.value = 2; }, {{1, 2}}},
        {"no selection: the default", 14, [](SettingRowValue& r) { r.value = -1; }, {{14, 1}}},
        {"a value not offered: the default", 0, [](SettingRowValue& r) { r.value = 9; }, {{0, 0}}},
        {"level 16", 3, [](SettingRowValue& r) { r.value = 16; }, {{3, 16}, {27, 0}}},
        {"raw value 0.57", 2, [](SettingRowValue& r) { r.value = 17; r.text = u"57"; }, {{2, 17}, {26, 57}}},
        {"raw value kept only with the raw entry", 4, [](SettingRowValue& r) { r.value = 5; r.text = u"57"; },
         {{4, 5}, {28, 0}}},
        {"raw entry without a number: the table's raw value", 7,
         [](SettingRowValue& r) { r.value = 17; r.text = u"x"; }, {{7, 17}, {31, 200}}},
        {"level without selection: the default", 6, [](SettingRowValue& r) { r.value = -1; }, {{6, 6}, {30, 0}}},
        {"time zone -12:00", 18, [](SettingRowValue& r) { r.value = 0; }, {{18, 0}}},
        {"midnight kept", 20,
         [](SettingRowValue& r) { r.time[0] = 0; r.time[1] = 0; r.time[2] = 0; r.hasValue = true; },
         {{23, 0}, {24, 0}, {25, 0}}},
        {"text cut to 8 units, little-endian", 21, [](SettingRowValue& r) { r.text = u"AB\u3042DEFGHIJ"; },
         {{32, 'A'}, {34, 'B'}, {36, 0x42}, {37, 0x30}, {38, 'D'}, {40, 'E'}, {42, 'F'}, {44, 'G'}, {46, 'H'}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto rows = testfix::DefaultSettingRows(t, kNow);
        SettingRowValue* r = Row(rows, c.id);
        ASSERT_NE(r, nullptr);
        c.edit(*r);
        std::vector<uint8_t> rec;
        ASSERT_TRUE(BuildDeviceSettingRecord(t, rows, std::nullopt, rec));
        std::vector<uint8_t> expect(kDefaultRecord, kDefaultRecord + 48);
        for (auto [at, v] : c.bytes) expect[at] = v;
        EXPECT_EQ(rec, expect);
    }
}

TEST(DeviceSettingRecordTest, TheVehicleTypeIsTheTableDefault) {
    auto t = BuiltInDeviceSettingTable();
    auto slots = DeviceSettingLayout(t);
    // The mark moves instead of being added, which keeps one default per setting. No list row
    // shows setting 9, so byte 9 has to follow this mark. t is a copy, and the built-in table
    // stays as it is.
    t[slots[9].firstRow].defaultMark = 0;
    t[slots[9].firstRow + 1].defaultMark = 1;  // "large"
    std::vector<uint8_t> rec;
    ASSERT_TRUE(BuildDeviceSettingRecord(t, testfix::DefaultSettingRows(t, kNow), std::nullopt, rec));
    EXPECT_EQ(rec[9], 1);
}

TEST(DeviceSettingRecordTest, DateAndTimeWithoutValueComeFromTheFileReadLast) {
    const auto& t = BuiltInDeviceSettingTable();
    Record file{};
    const uint8_t stored[7] = {7, 0xE8, 2, 29, 11, 22, 33};
    std::copy(stored, stored + 7, file.begin() + 19);
    struct Case {
        const char* what;
        bool hasValue;
        bool fileRead;
        uint8_t expect[7];
    };
    // hasValue decides, not the numbers: when it is set, the pickers win even though a file was
    // read. Without it the file's bytes 19 to 25 are taken over, or zeros if there is no file.
    const Case cases[] = {
        {"pickers with values", true, true, {0x07, 0xEA, 12, 15, 0, 7, 9}},
        {"no values, a file read", false, true, {7, 0xE8, 2, 29, 11, 22, 33}},
        {"no values, no file", false, false, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto rows = testfix::DefaultSettingRows(t, kNow);
        Row(rows, 19)->hasValue = c.hasValue;
        Row(rows, 20)->hasValue = c.hasValue;
        std::vector<uint8_t> rec;
        ASSERT_TRUE(BuildDeviceSettingRecord(t, rows, c.fileRead ? std::optional<Record>(file) : std::nullopt, rec));
        EXPECT_EQ(std::vector<uint8_t>(rec.begin() + 19, rec.begin() + 26), std::vector<uint8_t>(c.expect, c.expect + 7));
    }
}

// A row has to name a known id and carry the offset and type that the table gives this id. Offset
// 40 lies within the 48 bytes but in the middle of the text, so a plain range check would let it
// through.
TEST(DeviceSettingRecordTest, RowsThatDoNotFitTheTableAreRefused) {
    const auto& t = BuiltInDeviceSettingTable();
    struct Case {
        const char* what;
        void (*edit)(std::vector<SettingRowValue>&);
    };
    const Case cases[] = {
        {"unknown setting", [](std::vector<SettingRowValue>& r) { r[0].id = 40; }},
        {"wrong offset", [](std::vector<SettingRowValue>& r) { r[5].offset = 40; }},
        {"negative offset", [](std::vector<SettingRowValue>& r) { r[0].offset = -1; }},
        {"wrong type", [](std::vector<SettingRowValue>& r) { r[1].type = kTypeText; }},
        {"type out of range", [](std::vector<SettingRowValue>& r) { r[1].type = -1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto rows = testfix::DefaultSettingRows(t, kNow);
        c.edit(rows);
        // Filled beforehand, so that an output cleared or partly written before the refusal would
        // show.
        std::vector<uint8_t> rec = {1, 2, 3};
        EXPECT_FALSE(BuildDeviceSettingRecord(t, rows, std::nullopt, rec));
        EXPECT_EQ(rec, (std::vector<uint8_t>{1, 2, 3})) << "nothing handed out";
    }
}

// The reverse of building. For a setting with choices, the row whose valueByte equals the record's
// byte gets fileMark; date, time, raw values and text are written into the rows themselves. The
// table is a copy, so none of this reaches the other tests.
TEST(DeviceSettingRecordTest, ApplyingARecordMarksTheTable) {
    auto t = BuiltInDeviceSettingTable();
    const auto slots = DeviceSettingLayout(t);
    std::vector<uint8_t> rec(kDefaultRecord, kDefaultRecord + 48);
    rec[1] = 3;    // 5 fps
    rec[2] = 17;   // raw
    rec[26] = 57;
    rec[9] = 1;    // not applied: no row shows it
    rec[18] = 0;
    rec[19] = 7, rec[20] = 0xE8, rec[21] = 2, rec[22] = 29;
    rec[23] = 0, rec[24] = 1, rec[25] = 2;
    const char16_t text[] = u"ABCDEFGH";
    for (int i = 0; i < 8; ++i) rec[32 + 2 * i] = uint8_t(text[i]);

    EXPECT_FALSE(ApplyDeviceSettingBytes(t, rec.data(), 47)) << "too short";
    for (size_t r = 0; r < 169; ++r) ASSERT_EQ(t[r].fileMark, 0) << "a refused record changes nothing";

    ASSERT_TRUE(ApplyDeviceSettingBytes(t, rec.data(), rec.size()));
    auto marked = [&](int id) {
        std::vector<uint8_t> v;
        for (size_t r = slots[size_t(id)].firstRow; r < slots[size_t(id)].firstRow + slots[size_t(id)].rowCount; ++r)
            if (t[r].fileMark) v.push_back(t[r].valueByte);
        return v;
    };
    EXPECT_EQ(marked(1), std::vector<uint8_t>{3});
    EXPECT_EQ(marked(2), std::vector<uint8_t>{17});
    EXPECT_EQ(marked(14), std::vector<uint8_t>{1});
    EXPECT_EQ(marked(18), std::vector<uint8_t>{0});
    EXPECT_TRUE(marked(9).empty());
    // The raw value goes to all 18 rows of its setting, not just to the raw entry. Setting 3 has
    // raw byte 0 in this record, and its rows must all hold 0.
    for (size_t r = slots[2].firstRow; r < slots[2].firstRow + 18; ++r) EXPECT_EQ(t[r].rawValue, 57);
    for (size_t r = slots[3].firstRow; r < slots[3].firstRow + 18; ++r) EXPECT_EQ(t[r].rawValue, 0);
    const uint8_t dt[7] = {7, 0xE8, 2, 29, 0, 1, 2};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(t[slots[19].firstRow + i].valueByte, dt[i]);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(t[slots[20].firstRow + i].valueByte, dt[4 + i]);
    ASSERT_TRUE(t[slots[21].firstRow].editText.has_value());
    // All sixteen bytes are in use here, so no zero unit ends the text; reading on until a zero
    // would leave the record.
    EXPECT_EQ(*t[slots[21].firstRow].editText, u"ABCDEFGH") << "eight units, no more";
    // Unit 2 lies at 32 + 2 * 2 = 36. D to H remain behind it and must not show, and the second
    // call has to replace the earlier text.
    rec[36] = 0;
    rec[37] = 0;
    ASSERT_TRUE(ApplyDeviceSettingBytes(t, rec.data(), rec.size()));
    EXPECT_EQ(*t[slots[21].firstRow].editText, u"AB") << "up to the first zero unit";
}

class DeviceSettingFileTest : public ::testing::Test {
protected:
    // Changes a plain choice, a level with a typed raw value, the sound and the text, so that a
    // file written from these rows differs from one holding kDefaultRecord.
    std::vector<SettingRowValue> CustomRows() {
        auto rows = testfix::DefaultSettingRows(BuiltInDeviceSettingTable(), kNow);
        Row(rows, 1)->value = 2;
        Row(rows, 5)->value = 17;
        Row(rows, 5)->text = u"125";
        Row(rows, 11)->value = 3;
        Row(rows, 21)->text = u"KESTRA";
        return rows;
    }
    TempDir dir;
};

TEST_F(DeviceSettingFileTest, WrittenFileHasTheByteMapAndReadsBack) {
    DeviceSettingModel m;
    ToolBoxReport r = m.WriteDeviceSettingFile(Wide(dir.path()), CustomRows());
    EXPECT_EQ(r.result, kFileOk);
    EXPECT_EQ(r.stringId, 309u);
    EXPECT_EQ(r.Text(), u"Device setting finished !!");

    // Put together from the byte map without the code under test. Setting 5 has its raw value at 5
    // + 24 = 29, and KESTRA fills 32 to 43, which leaves the last two units zero.
    std::vector<uint8_t> expect(kDefaultRecord, kDefaultRecord + 48);
    expect[1] = 2;
    expect[5] = 17;
    expect[29] = 125;
    expect[11] = 3;
    const char16_t text[] = u"KESTRA";
    for (int i = 0; i < 6; ++i) expect[32 + 2 * i] = uint8_t(text[i]);
    std::string ref = dir.file("expected.bin");
    ASSERT_TRUE(cardtest::WriteAll(ref, FileBytes(expect)));
    std::string out;
    EXPECT_EQ(RunTool({"cmp", ref, dir.file("lxr5300.qmt")}, out), 0) << out;
    EXPECT_EQ(cardtest::ReadAll(dir.file("lxr5300.qmt")).size(), 59u);
    // The two are lxr5300.qmt and this test's own expected.bin.
    EXPECT_EQ(Snapshot(dir.path()).size(), 2u) << "no work file left behind";

    DeviceSettingModel back;
    // Read with a slash at the end of the path, written without one: both must lead to the same
    // file.
    ASSERT_EQ(back.ReadDeviceSettingFile(Wide(dir.path() + "/")), kFileOk);
    ASSERT_TRUE(back.FileRecord().has_value());
    EXPECT_EQ(std::vector<uint8_t>(back.FileRecord()->begin(), back.FileRecord()->end()), expect);
    // This length counts the whole file, 48 bytes of record and 11 of name, whereas FileRecord
    // holds the record alone.
    EXPECT_EQ(back.FileRecordLength(), 59u);
    const auto& t = back.Table();
    const auto slots = DeviceSettingLayout(t);
    EXPECT_EQ(t[slots[1].firstRow + 2].fileMark, 1);
    EXPECT_EQ(t[slots[5].firstRow + 17].fileMark, 1);
    EXPECT_EQ(t[slots[5].firstRow].rawValue, 125);
    EXPECT_EQ(*t[slots[21].firstRow].editText, u"KESTRA");

    // Rows without date and time values now take the file's bytes; the
    // same list then writes the same file again.
    auto rows = CustomRows();
    Row(rows, 19)->hasValue = false;
    Row(rows, 20)->hasValue = false;
    ASSERT_TRUE(back.BuildDeviceSettingRecord(rows));
    // Equal because the file was written with kNow, which now comes back from the record read
    // before.
    EXPECT_EQ(back.SettingRecord(), expect);
    ASSERT_TRUE(back.ApplySettingRecord());
}

TEST_F(DeviceSettingFileTest, FilesThatAreNotDeviceSettingsAreRefused) {
    std::vector<uint8_t> good = FileBytes(std::vector<uint8_t>(kDefaultRecord, kDefaultRecord + 48));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t result;
    };
    std::vector<uint8_t> renamed = good;
    // Byte 58 is the last letter of the name. The length stays at 59, so only the comparison of
    // the name can refuse this file.
    renamed[58] = 'x';
    const Case cases[] = {
        {"empty", {}, kFileWrongLength},
        {"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1), kFileWrongLength},
        {"the record alone", std::vector<uint8_t>(good.begin(), good.begin() + 48), kFileWrongLength},
        {"one byte long", [&] { auto v = good; v.push_back(0); return v; }(), kFileWrongLength},
        {"another name", renamed, kFileNotSettings},
    };
    DeviceSettingModel m;
    ASSERT_EQ(m.ReadDeviceSettingFile(Wide(dir.path())), kFileCannotOpen) << "no file";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(cardtest::WriteAll(dir.file("lxr5300.qmt"), c.bytes));
        auto table = m.Table();
        EXPECT_EQ(m.ReadDeviceSettingFile(Wide(dir.path())), c.result);
        EXPECT_FALSE(m.FileRecord().has_value());
        EXPECT_EQ(m.FileRecordLength(), 0u);
        for (size_t r = 0; r < table.size(); ++r) ASSERT_EQ(m.Table()[r].fileMark, table[r].fileMark);
    }
    EXPECT_EQ(m.ReadDeviceSettingFile(u""), kFileCannotOpen);
    ASSERT_EQ(unlink(dir.file("lxr5300.qmt").c_str()), 0);
    // The old file had to go first, because mkfifo fails on an existing path. An ordinary open of
    // a pipe for reading waits for a writer, and none comes here, so the model has to recognise
    // the pipe without waiting.
    ASSERT_EQ(mkfifo(dir.file("lxr5300.qmt").c_str(), 0600), 0);
    EXPECT_EQ(m.ReadDeviceSettingFile(Wide(dir.path())), kFileCannotOpen) << "a pipe, not a file";
}

TEST_F(DeviceSettingFileTest, NoDriveAndNoRecordHaveTheirMessages) {
    DeviceSettingModel m;
    ToolBoxReport r = m.WriteDeviceSettingFile(u"", CustomRows());
    EXPECT_EQ(r.stringId, 304u);
    auto rows = CustomRows();
    // No setting starts at 30, so the record cannot be built. That has to be found before a file
    // is created, as the folder must still be empty at the end.
    rows[0].offset = 30;
    r = m.WriteDeviceSettingFile(Wide(dir.path()), rows);
    EXPECT_EQ(r.stringId, 315u);
    EXPECT_TRUE(Snapshot(dir.path()).empty());
}

TEST_F(DeviceSettingFileTest, AFullCardKeepsTheFileItHad) {
    const std::vector<uint8_t> old = FileBytes(std::vector<uint8_t>(kDefaultRecord, kDefaultRecord + 48));
    ASSERT_TRUE(cardtest::WriteAll(dir.file("lxr5300.qmt"), old));
    const auto before = Snapshot(dir.path());
    // A child whose files may not grow beyond 20 bytes: the 59-byte file
    // does not fit, as on a full card.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default SIGXFSZ ends the process at a write past the limit. When it is ignored, the
        // write fails with EFBIG instead, and the model has an error to report.
        signal(SIGXFSZ, SIG_IGN);
        // Set in the child alone: a lowered hard limit cannot be raised again without privileges
        // and would hamper later tests.
        rlimit lim{20, 20};
        setrlimit(RLIMIT_FSIZE, &lim);
        DeviceSettingModel m;
        ToolBoxReport r = m.WriteDeviceSettingFile(Wide(dir.path()), CustomRows());
        // _exit runs no destructors or exit handlers, so the child tears down nothing that the
        // parent still uses. The status carries the message id, which works because 184 fits its
        // eight bits; 1 stands for any other result.
        _exit(r.result == kFileWriteFailed ? int(r.stringId) : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 184) << "\"Please make sure your SD Card is UNLocked !!\"";
    EXPECT_EQ(Snapshot(dir.path()), before) << "the card's files are as they were";
}

TEST_F(DeviceSettingFileTest, AReadOnlyCardIsReportedUnchanged) {
    const std::vector<uint8_t> old = FileBytes(std::vector<uint8_t>(kDefaultRecord, kDefaultRecord + 48));
    ASSERT_TRUE(cardtest::WriteAll(dir.file("lxr5300.qmt"), old));
    const auto before = Snapshot(dir.path());
    DeviceSettingModel m;
    {
        // The inner block ends the guard before the last snapshot is taken. GTEST_SKIP returns
        // from the test, so no write is tried on a folder that stayed writable.
        periphery::ReadOnlyGuard ro(dir.path());
        if (!ro.ok()) GTEST_SKIP() << "the folder cannot be made read-only here";
        ToolBoxReport r = m.WriteDeviceSettingFile(Wide(dir.path()), CustomRows());
        // The same message as on a full card but another result: here the open fails, there the
        // write.
        EXPECT_EQ(r.result, kFileCannotOpen);
        EXPECT_EQ(r.stringId, 184u);
        EXPECT_EQ(r.icon, ReportIcon::Exclamation);
        EXPECT_EQ(r.Text(), u"Please make sure your SD Card is UNLocked !!");
    }
    EXPECT_EQ(Snapshot(dir.path()), before);
}
