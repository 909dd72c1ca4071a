// The device-setting list filled from the built-in table (offscreen): rows
// found by setting id, the record its fresh rows build against the
// window-less defaults, the level's raw value (rounded, locale-free), the
// range checks of the raw edit, the language switch of the sound choices,
// and the midnight time kept by the picker's own "has a value".
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFocusEvent>
#include <QLineEdit>
#include <QLocale>
#include <QTest>
#include <QScrollBar>
#include <QTimeEdit>
#include <QWheelEvent>

#include "platform/langstring.h"
#include "tools/BtnListCtrl.h"
#include "fixtures/default_setting_rows.h"
#include "tools/DeviceSettingRecord.h"
#include "tools/DeviceSettingTable.h"
#include "tools/SettingCtrl.h"
#include "tools/ToolMessages.h"
#include "ui/QtTestApp.h"

KE_QT_TEST_APP();

using namespace devset;

namespace {

class SettingList : public ::testing::Test {
protected:
    std::vector<DeviceSettingRow> table = BuiltInDeviceSettingTable();
    CSettingCtrl list;
    std::vector<uint32_t> messages;
    void SetUp() override {
        platform::SetUiLangId(1033);
        SetToolMessageHook([this](uint32_t id, const QString&) {
            messages.push_back(id);
            return QMessageBox::Ok;
        });
        list.FillSettings(table, [](const std::u16string& t) { return TranslateSettingText(t, 1033); });
        list.show();
    }
    void TearDown() override { SetToolMessageHook(nullptr); }
    int Row(int id) {
        const int r = list.FindRowById(id);
        EXPECT_GE(r, 0) << id;
        return r;
    }
};

TEST_F(SettingList, RowsBySettingId) {
    // Every setting with a list row, and its row found by id.
    size_t withRow = 0;
    for (const SettingSlot& s : DeviceSettingLayout(table)) {
        if (table[s.firstRow].flagA == 0) {
            EXPECT_EQ(list.FindRowById(s.id), -1) << s.id;
            continue;
        }
        ++withRow;
        const int r = list.FindRowById(s.id);
        ASSERT_GE(r, 0) << s.id;
        SettingRowValue v;
        ASSERT_TRUE(list.GetRowValue(r, v));
        EXPECT_EQ(v.id, s.id);
        EXPECT_EQ(v.type, s.type);
        EXPECT_EQ(size_t(v.offset), s.offset);
    }
    EXPECT_EQ(size_t(list.rowCount()), withRow);
    // The vehicle type has no row: the rows after it are not their id.
    EXPECT_EQ(list.FindRowById(17), 16);
    EXPECT_EQ(list.FindRowById(11), 10);
    EXPECT_EQ(list.columnWidth(0), 220);
    EXPECT_EQ(list.horizontalHeaderItem(2)->text(), QStringLiteral("detail"));
}

TEST_F(SettingList, FreshRowsBuildTheDefaultRecord) {
    std::vector<uint8_t> ours, theirs;
    ASSERT_TRUE(BuildDeviceSettingRecord(table, list.RowValues(), std::nullopt, ours));
    ASSERT_TRUE(BuildDeviceSettingRecord(table, testfix::DefaultSettingRows(table, LocalNow()), std::nullopt, theirs));
    ASSERT_EQ(ours.size(), 48u);
    ASSERT_EQ(ours.size(), theirs.size());
    // The clock may tick between the two: the date and time bytes aside.
    for (const SettingSlot& s : DeviceSettingLayout(table)) {
        if (s.type == kTypeDate || s.type == kTypeTime) continue;
        const size_t end = s.type == kTypeLevel ? s.offset + 1 : s.offset + s.size;
        for (size_t i = s.offset; i < end; ++i) EXPECT_EQ(ours[i], theirs[i]) << "setting " << s.id << " byte " << i;
    }
}

TEST_F(SettingList, LevelRawValueIsRoundedAndShownOnlyForItsEntry) {
    const int r = Row(2);
    QComboBox* c = list.RowCombo(r);
    QLineEdit* raw = list.RowEdit(r);
    ASSERT_TRUE(c && raw);
    EXPECT_FALSE(raw->isVisible());
    c->setCurrentIndex(c->findData(int(kRawLevel)));
    EXPECT_TRUE(raw->isVisible());
    struct Case {
        const char* text;
        const char16_t* want;
    } cases[] = {{"1.25", u"125"}, {"0.57", u"57"}, {"1.15", u"115"}, {"2.00", u"200"}, {"0.50", u"50"}};
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const auto& k : cases) {
        raw->setText(QString::fromLatin1(k.text));
        SettingRowValue v;
        ASSERT_TRUE(list.GetRowValue(r, v));
        EXPECT_EQ(v.text, std::u16string(k.want)) << k.text;
        EXPECT_EQ(v.value, c->currentIndex());
    }
    QLocale::setDefault(QLocale::c());
    c->setCurrentIndex(0);
    EXPECT_FALSE(raw->isVisible());
    SettingRowValue v;
    list.GetRowValue(r, v);
    EXPECT_TRUE(v.text.empty());
}

TEST_F(SettingList, RawEditRangeOnFocusLoss) {
    const int r = Row(3);
    QComboBox* c = list.RowCombo(r);
    c->setCurrentIndex(c->findData(int(kRawLevel)));
    QLineEdit* raw = list.RowEdit(r);
    struct Case {
        const char* text;
        const char* after;
        uint32_t message;
    } cases[] = {{"", "0.50", 218}, {"2.5", "2.00", 219}, {"0.4", "0.50", 218}, {"2.00", "2.00", 0}, {"0.50", "0.50", 0}};
    for (const auto& k : cases) {
        raw->setText(QString::fromLatin1(k.text));
        messages.clear();
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(raw, &out);
        EXPECT_EQ(raw->text(), QString::fromLatin1(k.after)) << k.text;
        if (k.message) EXPECT_EQ(messages, std::vector<uint32_t>{k.message}) << k.text;
        else EXPECT_TRUE(messages.empty()) << k.text;
    }
}

TEST_F(SettingList, SecondLanguageNarrowsTheSoundChoices) {
    QComboBox* lang = list.RowCombo(Row(17));
    QComboBox* sound = list.RowCombo(Row(11));
    const int before = sound->count();
    EXPECT_TRUE(list.RowCombo(Row(8))->isEnabled());
    lang->setCurrentIndex(1);
    EXPECT_EQ(list.m_nLanguageSel, 1);
    EXPECT_EQ(sound->count(), before - 1);  // the choice without flag B goes
    EXPECT_EQ(sound->currentData().toInt(), 1);  // the one marked for the start
    EXPECT_FALSE(list.RowCombo(Row(8))->isEnabled());
    EXPECT_FALSE(list.RowCombo(Row(10))->isEnabled());
    lang->setCurrentIndex(0);
    EXPECT_EQ(sound->count(), before);
    EXPECT_TRUE(list.RowCombo(Row(10))->isEnabled());
    // The default again after "set default".
    sound->setCurrentIndex(2);
    list.SetDefaults();
    SettingRowValue v;
    list.GetRowValue(Row(11), v);
    EXPECT_EQ(v.value, 0);
}

TEST_F(SettingList, MidnightIsATimeAndNoValueIsNone) {
    int timeRow = -1, dateRow = -1;
    for (int r = 0; r < list.rowCount(); ++r) {
        if (list.RowTime(r)) timeRow = r;
        if (list.RowDate(r)) dateRow = r;
    }
    ASSERT_GE(timeRow, 0);
    ASSERT_GE(dateRow, 0);
    list.RowTime(timeRow)->setTime(QTime(0, 0, 0));
    SettingRowValue v;
    list.GetRowValue(timeRow, v);
    EXPECT_TRUE(v.hasValue);
    EXPECT_EQ(v.time[0], 0);
    // Clearing the date's "has a value" clears the time's too.
    list.RowCheck(dateRow)->setChecked(false);
    EXPECT_FALSE(list.RowCheck(timeRow)->isChecked());
    list.GetRowValue(timeRow, v);
    EXPECT_FALSE(v.hasValue);
}

// What typing does, key by key, as the range filter sees each key and key-up.
TEST_F(SettingList, RawEditChecksWhatIsTyped) {
    const int r = Row(4);
    QComboBox* c = list.RowCombo(r);
    c->setCurrentIndex(c->findData(int(kRawLevel)));
    QLineEdit* raw = list.RowEdit(r);
    raw->setFocus();
    struct Case {
        const char* what;
        const char* start;
        bool selectAll;
        const char* typed;
        const char* after;
        std::vector<uint32_t> said;
    } cases[] = {
        // An empty box reads as 0: the first key resets it to the least value.
        {"into an empty box", "", false, "1", "0.50", {218}},
        {"a fifth character", "1.25", false, "5", "2.00", {220}},
        {"over the whole text, out of range", "1.00", true, "2.5", "2.00", {219}},
        {"over the whole text, in range", "1.00", true, "1.5", "1.5", {}},
        // A first key that leaves too little is reset at its key-up.
        {"below the range", "1.00", true, "0", "0.50", {218}},
        {"typing on after a reset", "1.00", true, "0.4", "2.00", {218, 220, 220}},
    };
    for (const auto& k : cases) {
        raw->setText(QString::fromLatin1(k.start));
        if (k.selectAll) raw->selectAll();
        else raw->end(false);
        messages.clear();
        QTest::keyClicks(raw, QString::fromLatin1(k.typed));
        EXPECT_EQ(raw->text(), QString::fromLatin1(k.after)) << k.what;
        EXPECT_EQ(messages, k.said) << k.what;
    }
}

TEST_F(SettingList, TextEditStopsAtEightCharacters) {
    const int r = Row(21);
    QLineEdit* text = list.RowEdit(r);
    ASSERT_NE(text, nullptr);
    text->setFocus();
    QTest::keyClicks(text, "abcdefgh");
    EXPECT_TRUE(messages.empty());
    QTest::keyClicks(text, "ij");
    EXPECT_EQ(text->text(), QStringLiteral("abcdefgh"));
    EXPECT_EQ(messages, (std::vector<uint32_t>{220, 220}));
    // Backspace still works, and a selection is typed over.
    messages.clear();
    QTest::keyClick(text, Qt::Key_Backspace);
    EXPECT_EQ(text->text(), QStringLiteral("abcdefg"));
    text->selectAll();
    QTest::keyClicks(text, "z");
    EXPECT_EQ(text->text(), QStringLiteral("z"));
    EXPECT_TRUE(messages.empty());
}

TEST_F(SettingList, ASecondFillKeepsEveryChoice) {
    // The language row on its second entry, then the list filled again (as
    // a language change does): the choices show their defaults still.
    list.RowCombo(Row(17))->setCurrentIndex(1);
    ASSERT_EQ(list.m_nLanguageSel, 1);
    list.FillSettings(table, [](const std::u16string& t) { return TranslateSettingText(t, 1033); });
    for (const SettingSlot& s : DeviceSettingLayout(table)) {
        if (table[s.firstRow].flagA == 0 || (s.type != kTypeChoice && s.type != kTypeLevel)) continue;
        QComboBox* c = list.RowCombo(Row(s.id));
        ASSERT_NE(c, nullptr) << s.id;
        EXPECT_GE(c->currentIndex(), 0) << "setting " << s.id;
    }
    SettingRowValue v;
    list.GetRowValue(Row(0), v);
    EXPECT_EQ(v.value, 0);  // "1280x720(HD)", the default
    // The height the ToolBox places the list's buttons by: the list's own
    // window as its dialog placed it, whatever its rows hold.
    QWidget dialog;
    CSettingCtrl child(&dialog);
    child.setGeometry(25, 80, 430, 300);
    child.FillSettings(table, nullptr);
    EXPECT_EQ(child.GetHeight(), 300);
}

TEST_F(SettingList, ApplySettingsShowsARecord) {
    // A record with values off the defaults, applied to the table as a read
    // device-setting file is, then shown by the existing editors.
    std::vector<uint8_t> rec;
    ASSERT_TRUE(BuildDeviceSettingRecord(table, testfix::DefaultSettingRows(table, LocalNow()), std::nullopt, rec));
    rec[0] = 1;                 // 640x360
    rec[2] = kRawLevel;         // setting 2: a raw value
    rec[2 + kRawValueOffset] = 125;
    rec[3] = 9;                 // setting 3: level 9
    rec[11] = 2;                // sound type: operation sound
    const uint8_t when[7] = {0x07, 0xEE, 5, 6, 12, 34, 56};  // 2030-05-06 12:34:56
    std::copy(when, when + 4, rec.begin() + 19);
    std::copy(when + 4, when + 7, rec.begin() + 23);
    const char16_t info[] = u"ABC";
    for (size_t i = 0; i < 3; ++i) rec[32 + 2 * i] = uint8_t(info[i]);
    ASSERT_TRUE(ApplyDeviceSettingBytes(table, rec.data(), rec.size()));
    list.ApplySettings(table, [](const std::u16string& t) { return TranslateSettingText(t, 1033); });
    EXPECT_EQ(list.RowCombo(Row(0))->currentData().toInt(), 1);
    EXPECT_EQ(list.RowCombo(Row(2))->currentData().toInt(), int(kRawLevel));
    EXPECT_EQ(list.RowEdit(Row(2))->text(), QStringLiteral("1.25"));
    EXPECT_TRUE(list.RowEdit(Row(2))->isVisible());
    EXPECT_EQ(list.RowCombo(Row(3))->currentData().toInt(), 9);
    EXPECT_EQ(list.RowCombo(Row(11))->currentData().toInt(), 2);
    int dateRow = -1, timeRow = -1;
    for (int r = 0; r < list.rowCount(); ++r) {
        if (list.RowDate(r)) dateRow = r;
        if (list.RowTime(r)) timeRow = r;
    }
    EXPECT_EQ(list.RowDate(dateRow)->date(), QDate(2030, 5, 6));
    EXPECT_EQ(list.RowTime(timeRow)->time(), QTime(12, 34, 56));
    EXPECT_EQ(list.RowEdit(Row(21))->text(), QStringLiteral("ABC"));
    // What the list now holds builds the record it showed.
    std::vector<uint8_t> again;
    ASSERT_TRUE(BuildDeviceSettingRecord(table, list.RowValues(), std::nullopt, again));
    EXPECT_EQ(again, rec);
}

// The lists' row rules on a list taller than its page: a row whose cell
// is cut off at the bottom (or lies outside) shows no editor, the wheel
// does not scroll the list, and a scroll shows the rows it brings in whole.
// The editors used to stay visible half out of the list, and one wheel
// notch scrolled it.
template <class List>
void ExpectRowRules(List& l, int column, const std::function<std::vector<QWidget*>(int row)>& editors) {
    ASSERT_GT(l.rowCount(), 4);
    l.viewport()->update();
    QApplication::processEvents();
    auto whole = [&](int row) {
        const QRect r = l.visualRect(l.model()->index(row, column));
        return r.top() >= 0 && r.bottom() < l.viewport()->height();
    };
    auto check = [&](const char* when) {
        int shown = 0, hidden = 0;
        for (int row = 0; row < l.rowCount(); ++row)
            for (QWidget* w : editors(row)) {
                if (!w) continue;
                EXPECT_EQ(w->isVisibleTo(&l), whole(row)) << when << ": row " << row;
                (whole(row) ? shown : hidden)++;
            }
        EXPECT_GT(shown, 0) << when;
        EXPECT_GT(hidden, 0) << when;
    };
    check("at the top");
    // Some row is cut off at the bottom: the page is not a whole number of rows.
    const int cut = l.rowAt(l.viewport()->height() - 1);
    ASSERT_GE(cut, 0);
    EXPECT_FALSE(whole(cut));
    const int before = l.verticalScrollBar()->value();
    QPoint at(l.viewport()->width() / 2, l.viewport()->height() / 2);
    QWheelEvent wheel(at, l.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(l.viewport(), &wheel);
    EXPECT_EQ(l.verticalScrollBar()->value(), before) << "the wheel scrolled the list";
    check("after the wheel");
    l.verticalScrollBar()->setValue(l.verticalScrollBar()->maximum());
    QApplication::processEvents();
    check("scrolled to the end");
}

TEST_F(SettingList, RowRulesOnAListTallerThanItsPage) {
    list.resize(430, 157);  // the header and about six rows
    ExpectRowRules(list, 1, [this](int row) {
        return std::vector<QWidget*>{list.cellWidget(row, 1)};
    });
}

TEST(MarkerList, RowRulesOnAListTallerThanItsPage) {
    CBtnListCtrl l;
    QStringList rows;
    for (int i = 0; i < 12; ++i) rows << QStringLiteral("row %1").arg(i);
    l.InitList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, rows, [](int row) { return row == 5; },
               nullptr);
    l.resize(360, 127);
    l.show();
    ExpectRowRules(l, 0, [&l](int row) {
        return std::vector<QWidget*>{l.cellWidget(row, 0), l.cellWidget(row, 2)};
    });
}

}  // namespace
