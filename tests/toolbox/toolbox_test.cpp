// The ToolBox over a main window with a scripted player (offscreen): the
// marker list's edits, the marker thresholds and switches, the language,
// the close box and the drive memo, the hidden backup-folder, map and
// password controls, and the speed test on a sparse card image.
#include <gtest/gtest.h>

// Before Qt: the builder has a member named like a Qt keyword.
#include "fixtures/card_image_builder.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QSlider>
#include <QDateEdit>
#include <QTimeEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QElapsedTimer>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <charconv>
#include <cstring>
#include <clocale>
#include <fstream>
#include <functional>

#include "app/KESTRAApp.h"
#include "app/KESTRADlg.h"
#include "app/dlg_fake_player.h"
#include "app/SourcegetDlg.h"
#include "app/WaitDialog.h"
#include "fixtures/mov_builder.h"
#include "fixtures/scoped_trace_sink.h"
#include "controls/ColorListCtrl.h"
#include "controls/TextProgressCtrl.h"
#include "platform/card_format.h"
#include "platform/drive.h"
#include "platform/langstring.h"
#include "platform/profile.h"
#include "platform/trace.h"
#include "tools/BtnListCtrl.h"
#include "toolbox/drive_table.h"
#include "toolbox/speed_image.h"
#include "tools/DeviceSettingRecord.h"
#include "tools/DiskDevice.h"
#include "tools/FormatDlg.h"
#include "tools/SettingCtrl.h"
#include "tools/ToolMessages.h"
#include "ui/QtTestApp.h"
#include "app/dlg_test_access.h"
#include "toolbox/format_test_access.h"

// Drives the tool dialog CFormatDlg on top of a real main window whose player is a fake, and
// checks what the dialog changes in that window, in the settings file and on card images. A test
// usually sets members of the main window, picks the drives through a lister, then builds the
// dialog, because the dialog takes its values at construction. Controls are reached by object name
// or id, also the hidden ones. Tool messages go to a hook that records their ids and texts and
// gives the prepared answer. Card jobs run beside the GUI thread, so tests pump events until
// JobRunning() is false. The hooks are process-wide and have to be reset after use.
KE_QT_TEST_APP();

namespace {

// GoogleTest builds a new fixture object for each test, so the recorded messages start empty and
// the answer starts as Ok. dir is declared before main and is therefore destroyed after it: the
// settings file's folder outlasts the window that uses it.
class ToolBox : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<CKESTRADlg> main;
    // messages and texts get one entry each per hooked message. Tests clear messages between steps
    // but leave texts alone, so after a clear the two no longer share indices and texts.back() is
    // the way to the latest text.
    std::vector<uint32_t> messages;
    std::vector<QString> texts;
    // Read by the hook at the moment a message comes, so a test may change it between two clicks.
    // One value answers both the question and the messages that follow it.
    QMessageBox::StandardButton answer = QMessageBox::Ok;

    void SetUp() override {
        qputenv("KE_NO_MESSAGE_BOXES", "1");
        // An empty mount table and an empty sys folder inside the temporary folder take the place
        // of the machine's own. The tests unmount, format and overwrite drives, so the drives of
        // the machine they run on must not be found.
        std::ofstream(dir.filePath("mounts").toStdString()) << "";
        QDir().mkpath(dir.filePath("sys"));
        platform::SetDriveRoots(dir.filePath("mounts").toStdString(), dir.filePath("sys").toStdString());
        // Taking the message here keeps a modal box from opening, which would hold the test until
        // somebody answered it.
        SetToolMessageHook([this](uint32_t id, const QString& text) {
            messages.push_back(id);
            texts.push_back(text);
            return answer;
        });
        // 1033 is the language id of US English, 1041 that of Japanese. It is set before the main
        // window is built because the texts compared later are the English ones.
        platform::SetUiLangId(1033);
        main = std::make_unique<CKESTRADlg>(nullptr, std::make_unique<FakePlayerLink>(),
                                            dir.filePath("Default_Folder.ini").toStdString());
        // A fixed size keeps the window's layout independent of the screen the offscreen platform
        // reports.
        DlgTest::SetScreenSize(*main, {1280, 1024});
        main->show();
        uitest::Pump(20);
        // Cleared after the start-up events have run, so whatever they put into the drive memo is
        // gone. The test of the close box counts the entries from zero.
        main->m_vecCardDrive.clear();
        // No drive is offered by default. A test that needs one sets its own lister before it
        // builds the dialog; passing nullptr brings back the listing from the mount table.
        CFormatDlg::TestAccess::SetDriveLister([] { return std::vector<std::string>{}; });
    }
    // The window goes first, while the hooks it may still call are in place. The message hook
    // holds this fixture's pointer, so it has to be removed before the fixture is destroyed. Roots
    // and language are process-wide and would carry over into the next test.
    void TearDown() override {
        main.reset();
        SetToolMessageHook(nullptr);
        CFormatDlg::TestAccess::SetDriveLister(nullptr);
        platform::SetDriveRoots("", "");
        platform::SetUiLangId(1033);
    }
    bool Said(uint32_t id) const { return std::find(messages.begin(), messages.end(), id) != messages.end(); }
    // A member and not a test of its own, so that the same table can run once under the C locale
    // and once under a comma-decimal one.
    void MarkerApplyCases();
    // A folder of n recordings opened in the main window.
    void OpenSource(int n) {
        // The cast relies on SetUp having passed a FakePlayerLink to the window. A main window
        // built with another player must not be used with this helper.
        auto* link = static_cast<FakePlayerLink*>(main->Player());
        QDir().mkpath(dir.filePath("src/100MEDIA"));
        // The files hold a few words of text and no movie, so what describes a recording is the
        // entry added to the player's list under the same path. The index goes into both the file
        // name and the entry, which keeps the n recordings apart.
        for (int i = 0; i < n; ++i) {
            const QString p = dir.filePath(QString("src/100MEDIA/REC%1.MOV").arg(i));
            std::ofstream(p.toStdString()) << "recording " << i;
            link->all.push_back(FakePlayerLink::Make(p.toStdU16String(), 2024, 5, 1, 10, i, 0, 30, 60));
        }
        // m_nFileLast is the zero-based index of the last file: three recordings give 2, and -1
        // means that no source is open. A failed ASSERT leaves this helper, not the test that
        // called it.
        ASSERT_EQ(main->OpenFolder(dir.filePath("src")), 1);
        ASSERT_EQ(main->m_nFileLast, n - 1);
    }
    // The object name is the control's kind followed by its id, such as edit1143. findChild
    // matches the type as well as the name, so asking for the wrong class finds nothing either.
    // The missing name is reported and null is returned.
    template <class T>
    static T* Child(QWidget* w, const char* name) {
        T* c = w->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
};

// ---- marker list edits --------------------------------------------------------

TEST_F(ToolBox, MarkerListRowsAndFilter) {
    CFormatDlg box(main.get());
    CBtnListCtrl* list = box.m_listMarker;
    // Five rows carry a threshold; the sixth, the user lock point, has a switch and no number. The
    // row index is also the index into m_dMarkThreshold and m_bMarkEnable of the main window.
    ASSERT_EQ(list->rowCount(), 6);
    EXPECT_EQ(list->columnWidth(0), 50);
    EXPECT_EQ(list->columnWidth(1), 200);
    EXPECT_EQ(list->columnWidth(2), 90);
    const char* names[] = {"(X)Steering", "(Y)Acceleration", "(Y)Brake", "(Z)Upforce", "(Z)Downforce", "User Lock Point"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(list->item(i, 1)->text(), QString::fromLatin1(names[i]));
        EXPECT_NE(list->RowCheckBox(i), nullptr);
        EXPECT_EQ(list->HasRowEdit(i), i != 5) << i;
    }
    EXPECT_EQ(list->horizontalHeaderItem(2)->text(), QStringLiteral("Threshold(G)"));
    EXPECT_EQ(list->GetRowValue(0), QStringLiteral("0.60"));
    // Setting a value on the row without an edit has no effect, and reading it gives an empty
    // string. Code that walks over the six rows can therefore call both without a special case for
    // row 5.
    list->SetRowValue(5, QStringLiteral("1.00"));
    EXPECT_EQ(list->GetRowValue(5), QString());
}

// The start text is put in by the list's setter, which the filter does not check; the change
// itself goes through the edit as keys or as a paste, which it does. Message 220 stands for a text
// of more than four characters and 189 for one that is no number. "1.2345" is a number but has six
// characters, so it gets 220.
TEST_F(ToolBox, MarkerEditRefusesTypedAndPastedText) {
    main->m_bMarkAuto = 0;  // "Preserved" would disable the list
    CFormatDlg box(main.get());
    box.show();
    QLineEdit* e = box.m_listMarker->RowEdit(0);
    ASSERT_NE(e, nullptr);
    // A row fills either typed or paste, not both. A message of 0 means that the change is
    // accepted in silence, and want is then the changed text; with a message, want equals start.
    struct Case {
        const char* what;
        QString start;
        bool selectAll;
        QString typed;  // typed key by key
        QString paste;  // or pasted at once
        QString want;
        uint32_t message;
    } cases[] = {
        {"fifth character", "1.25", false, "3", "", "1.25", 220},
        {"all selected, a digit replaces", "1.25", true, "1", "", "1", 0},
        {"a letter", "1.2", false, "x", "", "1.2", 189},
        {"a comma", "1", false, ",", "", "1", 189},
        {"pasted comma", "", false, "", "1,5", "", 189},
        {"pasted long", "", false, "", "1.2345", "", 220},
        {"pasted number", "", false, "", "1.75", "1.75", 0},
        {"pasted negative number", "", false, "", "-1.5", "-1.5", 0},
        {"a minus in the middle", "1", false, "-", "", "1", 189},
        {"backspace", "1.25", false, "\b", "", "1.2", 0},
    };
    for (const auto& c : cases) {
        box.m_listMarker->SetRowValue(0, c.start);
        e->setFocus();
        e->setCursorPosition(int(c.start.size()));
        // Comes after the cursor is placed, because setCursorPosition drops a selection. With
        // "1.25" selected, typing 1 replaces four characters by one and so stays within the length
        // limit, where the same key at the end would be a fifth character.
        if (c.selectAll) e->selectAll();
        messages.clear();
        // The clipboard delivers the text in one piece, so it is taken or refused as a whole:
        // "1,5" leaves the field empty, while typing it would have left the accepted 1.
        if (!c.paste.isEmpty()) {
            QGuiApplication::clipboard()->setText(c.paste);
            e->paste();
        }
        for (QChar ch : c.typed) {
            // The table writes Backspace as \b; it is sent as the key itself so that the edit
            // deletes a character, turning "1.25" into "1.2".
            if (ch == QLatin1Char('\b')) QTest::keyClick(e, Qt::Key_Backspace);
            else QTest::keyClicks(e, QString(ch));
        }
        EXPECT_EQ(e->text(), c.want) << c.what;
        // The whole vector is compared, so a second message for the same refused change fails the
        // test as well.
        if (c.message) EXPECT_EQ(messages, std::vector<uint32_t>{c.message}) << c.what;
        else EXPECT_TRUE(messages.empty()) << c.what;
    }
}

// ---- marker thresholds ----------------------------------------------------------

// The number a threshold text stands for, read as the C locale reads it,
// whatever the locale in force.
double CNumber(const char* text) {
    // from_chars knows no locale and leaves v untouched when it can read nothing, so "abc" would
    // give 0. The caller asks only for rows ahead of the refused one, whose texts are valid
    // numbers.
    double v = 0;
    std::from_chars(text, text + std::strlen(text), v);
    return v;
}

// Checks that Apply goes through the rows from the top, stores each good one and stops at the
// first bad one. The table sits on the limits: 2.00 is taken and 2.01 refused, 0 is refused, and
// negative numbers are stored as they are. The enable flags follow the row's check box and not the
// sign: row 2 with -0.5 keeps its flag at 1.
void ToolBox::MarkerApplyCases() {
    // rejected: the first row refused (-1 none); the rows before it are stored.
    struct Case {
        const char* what;
        std::array<const char*, 5> rows;
        int rejected;
    } cases[] = {
        {"all valid", {"2.00", "0.5", "1.25", "0.1", "1"}, -1},
        {"negative thresholds switch kinds off", {"-1", "1.00", "-0.5", "1.00", "-1"}, -1},
        {"2.01 in row 2", {"1.00", "1.00", "2.01", "1.00", "1.00"}, 2},
        {"0 in row 0", {"0", "1.00", "1.00", "1.00", "1.00"}, 0},
        {"abc in row 3", {"1.00", "1.00", "1.00", "abc", "1.00"}, 3},
        {"1,5 in row 1", {"1.00", "1,5", "1.00", "1.00", "1.00"}, 1},
        {"empty row 1", {"1.00", "", "1.00", "1.00", "1.00"}, 1},
    };
    for (const auto& c : cases) {
        // The old values are chosen so that a stored one can be told from one left alone: no text
        // in the table reads as 0.6, and the switches cleared below start at 1. They have to be
        // set before the dialog is built, which copies them into its controls.
        main->m_dMarkThreshold.fill(0.6);
        main->m_bMarkEnable.fill(1);
        main->m_bMarkAuto = 0;
        main->m_bShowDriveAssist = 1;
        main->m_bShowLockPoint = 1;
        CFormatDlg box(main.get());
        // Shown in the C locale's form.
        EXPECT_EQ(box.m_listMarker->GetRowValue(0), QStringLiteral("0.60")) << c.what;
        // The hidden edit shows its threshold with three decimals, the list with two.
        EXPECT_EQ(Child<QLineEdit>(&box, "edit1143")->text(), QStringLiteral("0.600")) << c.what;
        // Text the edit would refuse to take by typing still reaches Apply
        // through the list's own setter.
        for (int i = 0; i < 5; ++i) box.m_listMarker->SetRowValue(i, QString::fromLatin1(c.rows[size_t(i)]));
        // Row 0 is the first to be stored and row 5 the last. Unchecking both shows how far Apply
        // got: after a refusal in row 2, flag 0 is already cleared and flag 5 still has its old 1.
        box.m_listMarker->SetRowCheck(5, false);
        box.m_listMarker->SetRowCheck(0, false);
        // Box 1147 is the switch behind m_bShowDriveAssist. It is written after the rows, so it
        // tells whether Apply ran to its end.
        Child<QCheckBox>(&box, "check1147")->setChecked(false);
        messages.clear();
        Child<QPushButton>(&box, "button1145")->click();
        // stored is the number of rows Apply got through. For "2.01 in row 2" it is 2: rows 0 and
        // 1 become 1.00, rows 2 to 5 stay 0.6. Without a refusal it is 6, and row 5, which has no
        // edit, is stored as 0.0.
        const int stored = c.rejected < 0 ? 6 : c.rejected;
        for (int i = 0; i < 6; ++i) {
            const double want = i >= stored ? 0.6 : i == 5 ? 0.0 : CNumber(c.rows[size_t(i)]);
            EXPECT_DOUBLE_EQ(main->m_dMarkThreshold[size_t(i)], want) << c.what << " row " << i;
            const int on = i >= stored ? 1 : (i == 0 || i == 5) ? 0 : 1;
            EXPECT_EQ(main->m_bMarkEnable[size_t(i)], on) << c.what << " row " << i;
        }
        if (c.rejected < 0) {
            EXPECT_TRUE(messages.empty()) << c.what;
            EXPECT_EQ(main->m_bShowDriveAssist, 0) << c.what;
            EXPECT_EQ(main->m_bShowLockPoint, 1) << c.what;  // the hidden box is written back unchanged
        } else {
            EXPECT_EQ(messages, std::vector<uint32_t>{189}) << c.what;
            // The switches after row 5 keep their old values.
            EXPECT_EQ(main->m_bShowDriveAssist, 1) << c.what;
            // The bad row shows its old value again.
            EXPECT_EQ(box.m_listMarker->GetRowValue(c.rejected), QStringLiteral("0.60")) << c.what;
        }
    }
}

TEST_F(ToolBox, MarkerApplyStoresRowByRow) { MarkerApplyCases(); }

// The same under a comma-decimal locale compiled into a folder of the
// test's own: the thresholds read and show as in the C locale.
TEST_F(ToolBox, MarkerApplyUnderACommaLocale) {
    // The locale is compiled on the spot instead of relying on an installed one. A machine without
    // the sources or without a working localedef skips the test and does not fail it.
    if (access("/usr/share/i18n/locales/de_DE", R_OK) != 0) GTEST_SKIP() << "no locale sources";
    const QString locales = dir.filePath("locales");
    QDir().mkpath(locales);
    // The folder carries the very name passed to setlocale below, because the C library looks for
    // a folder of that name under LOCPATH.
    const std::string out = (locales + "/de_DE.UTF-8").toStdString();
    movfix::Run({"localedef", "-i", "de_DE", "-f", "UTF-8", out});
    // The output decides, not localedef's exit code, which can be non-zero for mere warnings.
    if (access(out.c_str(), R_OK) != 0) GTEST_SKIP() << "localedef failed";
    const QByteArray oldLocpath = qgetenv("LOCPATH");
    // Has to be in the environment before setlocale is called, since the C library consults it
    // during that call.
    qputenv("LOCPATH", locales.toUtf8());
    // Copied into a string because the text setlocale returns may be overwritten by the next call.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // Qt keeps a default locale of its own, apart from the C library's. Both are switched, so a
    // threshold formatted or read through either of them would show up with a comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.2f", 0.6);
    EXPECT_STREQ(probe, "0,60");  // the locale is really in force
    // strtod stops at the point, which is no decimal sign here. A threshold read that way would be
    // stored as 1 for "1.25" and as 0 for "0.5", which the cases below would notice.
    EXPECT_DOUBLE_EQ(std::strtod("1.25", nullptr), 1.0);  // and the C library reads by it
    MarkerApplyCases();
    std::setlocale(LC_ALL, before.c_str());
    QLocale::setDefault(QLocale::c());
    // A null array means that the variable was not set at all, which differs from set but empty;
    // it is removed in that case and not set to an empty text.
    if (oldLocpath.isNull()) qunsetenv("LOCPATH");
    else qputenv("LOCPATH", oldLocpath);
}

TEST_F(ToolBox, PreservedDisablesTheListButApplyStoresIt) {
    main->m_bMarkAuto = 0;
    CFormatDlg box(main.get());
    QCheckBox* preserved = Child<QCheckBox>(&box, "check1142");
    EXPECT_TRUE(box.m_listMarker->isEnabled());
    preserved->click();
    EXPECT_FALSE(box.m_listMarker->isEnabled());
    // The setter also works on the disabled list, which stands for a value entered before the box
    // was ticked. Apply takes the rows regardless of whether the list can be edited.
    box.m_listMarker->SetRowValue(3, QStringLiteral("1.50"));
    Child<QPushButton>(&box, "button1145")->click();
    EXPECT_EQ(main->m_bMarkAuto, 1);
    EXPECT_DOUBLE_EQ(main->m_dMarkThreshold[3], 1.5);
    // A second dialog is filled from the main window's members, so it shows whether the first
    // one's Apply reached them.
    CFormatDlg again(main.get());
    EXPECT_FALSE(again.m_listMarker->isEnabled());
    EXPECT_EQ(again.m_listMarker->GetRowValue(3), QStringLiteral("1.50"));
}

// A line edit passes Return on to its dialog, and a QDialog answers that key by pressing its
// default button. The test holds that this does not close the ToolBox under a user who ends an
// entry with Enter.
TEST_F(ToolBox, EnterInAThresholdEditDoesNotCloseTheToolBox) {
    CFormatDlg box(main.get());
    box.show();
    QLineEdit* e = box.m_listMarker->RowEdit(2);
    e->setFocus();
    QTest::keyClick(e, Qt::Key_Return);
    uitest::Pump(20);
    EXPECT_TRUE(box.isVisible());
}

// ---- language -------------------------------------------------------------------

TEST_F(ToolBox, LanguageApplySwitchesTheToolBoxAndTheMainWindow) {
    CFormatDlg box(main.get());
    ASSERT_EQ(box.m_cbLanguage->count(), 2);
    EXPECT_EQ(box.m_cbLanguage->currentIndex(), 0);
    // The tool tip of one control of the main window serves as the sign that Apply reaches beyond
    // the dialog.
    const QString tipBefore = main->Control(LayoutIds::kOpen)->toolTip();
    box.m_cbLanguage->setCurrentIndex(1);
    EXPECT_EQ(platform::UiLangId(), 1033);  // nothing changes before Apply
    Child<QPushButton>(&box, "button1139")->click();
    EXPECT_EQ(platform::UiLangId(), 1041);
    std::u16string ja;
    // The expected texts are loaded with the language id given outright, so the comparison does
    // not depend on the current language that the click has just changed.
    ASSERT_TRUE(LoadStringByLang(ja, nullptr, 431, 1041));
    EXPECT_EQ(box.windowTitle(), QString::fromStdU16String(ja));
    ASSERT_TRUE(LoadStringByLang(ja, nullptr, 160, 1041));
    EXPECT_EQ(box.m_tab->tabText(0), QString::fromStdU16String(ja));
    ASSERT_TRUE(LoadStringByLang(ja, nullptr, 190, 1041));
    EXPECT_EQ(box.m_listMarker->item(0, 1)->text(), QString::fromStdU16String(ja));
    EXPECT_NE(main->Control(LayoutIds::kOpen)->toolTip(), tipBefore);
}

TEST_F(ToolBox, ALanguageNotOfferedSelectsEnglish) {
    // 1031 is German, which the combo does not offer. Building the dialog is enough to move the
    // program's language to 1033; the checks before the click show that no Apply is needed for it,
    // and the click afterwards leaves it there.
    platform::SetUiLangId(1031);
    CFormatDlg box(main.get());
    ASSERT_EQ(box.m_cbLanguage->currentIndex(), 0);
    EXPECT_EQ(box.m_cbLanguage->currentText(), QStringLiteral("English"));
    EXPECT_EQ(platform::UiLangId(), 1033);
    EXPECT_EQ(box.windowTitle(), QStringLiteral("ToolBox"));  // its texts in English
    Child<QPushButton>(&box, "button1139")->click();
    EXPECT_EQ(platform::UiLangId(), 1033);
}

// ---- closing and the drive memo ----------------------------------------------------

TEST_F(ToolBox, CloseStoresTheChosenDriveOnly) {
    {
        CFormatDlg box(main.get());
        box.show();
        box.OnClose();
        EXPECT_FALSE(box.isVisible());
        EXPECT_TRUE(main->m_vecCardDrive.empty());  // no drive: no empty entry
    }
    // One-byte files do as drives here: the test is about which path is stored, and the content of
    // the files plays no part in it.
    const std::string a = dir.filePath("a.img").toStdString(), b = dir.filePath("b.img").toStdString();
    std::ofstream(a) << "x";
    std::ofstream(b) << "x";
    CFormatDlg::TestAccess::SetDriveLister([a, b] { return std::vector<std::string>{a, b}; });
    {
        CFormatDlg box(main.get());
        EXPECT_EQ(box.m_cbDrive->currentIndex(), 0);
        // The second entry is chosen because the first is preselected; storing the first would not
        // show that the user's choice is what counts.
        box.m_cbDrive->setCurrentIndex(1);
        box.OnClose();
    }
    ASSERT_EQ(main->m_vecCardDrive.size(), 1u);
    EXPECT_EQ(main->m_vecCardDrive[0], QString::fromStdString(b).toStdU16String());
    // The remembered drive wins over the order of the list: a is listed first, yet the new dialog
    // starts on b.
    CFormatDlg next(main.get());
    EXPECT_EQ(next.m_cbDrive->currentText(), QString::fromStdString(b));
}

TEST_F(ToolBox, SpeedTestWithoutADriveSaysSo) {
    CFormatDlg box(main.get());
    box.show();
    Child<QPushButton>(&box, "button1133")->click();
    // The missing drive is noticed before the question 480 is asked, so 304 stands alone and no
    // job has to be undone.
    EXPECT_EQ(messages, std::vector<uint32_t>{304});
    EXPECT_TRUE(Child<QPushButton>(&box, "button1133")->isEnabled());
    EXPECT_FALSE(box.JobRunning());
}

// Unlike the speed test, which reports 304, the format button stays silent when no drive is
// chosen.
TEST_F(ToolBox, FormatWithoutADriveDoesNothing) {
    CFormatDlg box(main.get());
    Child<QPushButton>(&box, "button1029")->click();
    EXPECT_TRUE(messages.empty());
}

TEST_F(ToolBox, CapacityLineOfAnImage) {
    const std::string img = dir.filePath("card.img").toStdString();
    {
        const int fd = ::open(img.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // Extending the file gives it a size without writing data, so a 3 GiB card costs almost no
        // disk space. 3 << 30 is 3221225472 bytes, and divided by 1048576 that is the 3072 MB of
        // the line below.
        ASSERT_EQ(::ftruncate(fd, off_t(3) << 30), 0);
        ::close(fd);
    }
    CFormatDlg::TestAccess::SetDriveLister([img] { return std::vector<std::string>{img}; });
    CFormatDlg box(main.get());
    EXPECT_EQ(box.m_stcCapacity->text(), QStringLiteral("SD card size: 3221225472 bytes ( 3072 MB )"));
}

// ---- hidden controls ----------------------------------------------------------------

TEST_F(ToolBox, HiddenControlsAreNeverShown) {
    CFormatDlg box(main.get());
    box.show();
    // The controls have to exist although they are not shown: other tests here click them and read
    // them, and the dialog keeps its state in them.
    for (const char* n : {"button1104", "edit1010", "button1004", "button1031", "check1032", "check1034", "combo1126",
                          "button1127", "edit1024", "edit1025", "edit1033", "button1000", "check1146", "combo1135"}) {
        QWidget* w = box.findChild<QWidget*>(QString::fromLatin1(n));
        ASSERT_NE(w, nullptr) << n;
        EXPECT_FALSE(w->isVisible()) << n;
    }
    // Changing the page shows and hides controls by page, so going back to page 0 is where a
    // hidden one could turn up again.
    for (int page : {0, 1, 0}) {
        box.m_tab->setCurrentIndex(page);
        EXPECT_FALSE(box.findChild<QWidget*>(QStringLiteral("button1104"))->isVisible());
    }
    // The counter-check: 1145 belongs to page 0 and 1133 to page 1, so the dialog really shows
    // controls and the checks above do not pass merely because nothing is visible.
    EXPECT_TRUE(Child<QPushButton>(&box, "button1145")->isVisible());
    box.m_tab->setCurrentIndex(1);
    EXPECT_TRUE(Child<QPushButton>(&box, "button1133")->isVisible());
    EXPECT_FALSE(Child<QPushButton>(&box, "button1145")->isVisible());
}

TEST_F(ToolBox, HiddenBackupFolderChoiceIsWhatBackupUses) {
    const QString target = dir.filePath("backups");
    QDir().mkpath(target);
    CFormatDlg box(main.get());
    box.show();
    // The click further down does not return until the file dialog closes, so the answer is queued
    // beforehand and runs inside the dialog's own event loop. It then waits for the dialog to
    // become the active modal window, as the timer may fire earlier.
    QTimer::singleShot(0, [&] {
        uitest::PumpUntil([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; });
        if (auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            fd->setDirectory(target);
            fd->selectFile(target);
            // Called through QDialog because accept() is protected in QFileDialog.
            static_cast<QDialog*>(fd)->accept();
        }
    });
    Child<QPushButton>(&box, "button1104")->click();
    EXPECT_EQ(main->m_bFolderChosen, 1);
    // The chosen folder is kept with a slash at its end, and in the same form in the main window,
    // in the edit and in the settings file, so a file name can be appended directly.
    EXPECT_EQ(QString::fromStdU16String(main->m_strBackupFolder), target + "/");
    EXPECT_EQ(Child<QLineEdit>(&box, "edit1010")->text(), target + "/");
    EXPECT_EQ(QString::fromStdU16String(main->m_ini.ReadFolderPath()), target + "/");
}

TEST_F(ToolBox, HiddenGpsInfoSwitchIsStoredAndShowsTheReadout) {
    CFormatDlg box(main.get());
    QCheckBox* info = Child<QCheckBox>(&box, "check1034");
    EXPECT_FALSE(info->isChecked());
    // This switch takes effect with the click itself: the settings file and the main window's
    // read-out change without an Apply button. The second dialog then reads the state back from
    // the settings.
    info->click();
    EXPECT_TRUE(main->m_ini.ReadSwitch(u"GoogleMap", u"ShowInfo"));
    EXPECT_NE(main->m_bShowGpsInfo, 0);
    CFormatDlg again(main.get());
    EXPECT_TRUE(Child<QCheckBox>(&again, "check1034")->isChecked());
    Child<QCheckBox>(&again, "check1034")->click();
    EXPECT_FALSE(main->m_ini.ReadSwitch(u"GoogleMap", u"ShowInfo"));
}

// A setting of the ToolBox that the settings file cannot take is told once
// per failed write ("Setting failed", 310), by whichever window tells it.
TEST_F(ToolBox, AFailedSettingWriteIsToldOnce) {
    // The settings file's folder is taken by a file: no write gets through
    // (as root too).
    std::ofstream(dir.filePath("taken").toStdString()) << "x";
    CKESTRADlg other(nullptr, std::make_unique<FakePlayerLink>(), dir.filePath("taken/Default_Folder.ini").toStdString());
    DlgTest::SetScreenSize(other, {1280, 1024});
    int told = 0;
    // The main window's own messages do not pass through the tool hook; they are counted by their
    // trace line, while the ToolBox's land in messages. The sum has to be 1: 0 would mean a silent
    // failure and 2 that both windows spoke.
    testfix::ScopedTraceSink sink([&](std::string_view l) { told += l == "CKESTRADlg message 310\n"; });
    struct Case {
        const char* what;
        const char* control;
    };
    for (const Case& c : {Case{"map switch", "check1032"}, Case{"read-out switch", "check1034"}}) {
        SCOPED_TRACE(c.what);
        messages.clear();
        told = 0;
        CFormatDlg box(&other);
        Child<QCheckBox>(&box, c.control)->click();
        const int toolMessages = int(std::count(messages.begin(), messages.end(), 310u));
        EXPECT_EQ(told + toolMessages, 1) << told << " from the main window, " << toolMessages << " from the ToolBox";
    }
}

TEST_F(ToolBox, HiddenPasswordSettingChecksBeforeClearingTheSource) {
    OpenSource(3);
    const int rows = main->m_FileList->GetItemCount();
    ASSERT_GT(rows, 0);
    CFormatDlg box(main.get());
    // The rows show the order of the checks. An empty new password or confirmation gives 317, two
    // that differ give 319, and after that the missing drive gives 304, since the fixture offers
    // none. The last row has an empty old password, which these checks let pass.
    struct Case {
        const char *oldPw, *newPw, *confirm;
        uint32_t message;
    } cases[] = {
        {"", "", "", 317}, {"a", "abc", "", 317}, {"", "abc", "abd", 319}, {"", "abc", "abc", 304},
    };
    for (const auto& c : cases) {
        Child<QLineEdit>(&box, "edit1024")->setText(c.oldPw);
        Child<QLineEdit>(&box, "edit1025")->setText(c.newPw);
        Child<QLineEdit>(&box, "edit1033")->setText(c.confirm);
        messages.clear();
        Child<QPushButton>(&box, "button1000")->click();
        EXPECT_EQ(messages, std::vector<uint32_t>{c.message}) << c.newPw << "/" << c.confirm;
        // Refused before the source is touched: it is still open.
        EXPECT_EQ(main->m_nFileLast, 2) << c.newPw << "/" << c.confirm;
        // Three signs that the source was left alone: the file index, the rows of the list and the
        // open player. A source that had been closed and not reopened would show -1 in the first.
        EXPECT_EQ(main->m_FileList->GetItemCount(), rows) << c.newPw << "/" << c.confirm;
        EXPECT_TRUE(main->Player()->IsOpen()) << c.newPw << "/" << c.confirm;
    }
    // Typing stops at 8 characters, pasting too.
    QLineEdit* e = Child<QLineEdit>(&box, "edit1025");
    e->clear();
    QTest::keyClicks(e, "123456789");
    EXPECT_EQ(e->text(), QStringLiteral("12345678"));
}

// ---- speed test ---------------------------------------------------------------------

TEST_F(ToolBox, SpeedTestOnACardImage) {
    std::vector<uint8_t> tail;
    // tail keeps a copy of the 256 MiB written at the end of the image. Each 4096-byte step in it
    // begins with its own number modulo 256, so blocks written back to a neighbouring place would
    // be noticed: step 257 begins with 1, step 258 with 2.
    const std::string img = speedimg::Make(dir.filePath("speed.img"), &tail);
    ASSERT_FALSE(img.empty());
    CFormatDlg::TestAccess::SetDriveLister([img] { return std::vector<std::string>{img}; });
    CFormatDlg box(main.get());
    box.show();
    // Cancel at the question: nothing runs.
    answer = QMessageBox::Cancel;
    Child<QPushButton>(&box, "button1133")->click();
    EXPECT_EQ(messages, std::vector<uint32_t>{480});
    EXPECT_FALSE(box.JobRunning());
    answer = QMessageBox::Ok;
    messages.clear();
    Child<QPushButton>(&box, "button1133")->click();
    // The click returns while the test goes on in the background. An ASSERT, because the checks on
    // the busy dialog below mean nothing without a running job.
    ASSERT_TRUE(box.JobRunning());
    EXPECT_FALSE(Child<QPushButton>(&box, "button1133")->isEnabled());
    EXPECT_FALSE(box.m_cbDrive->isEnabled());
    EXPECT_TRUE(box.m_progress->isVisible());
    EXPECT_EQ(box.m_progress->geometry(), QRect(20, 390, 525, 20));
    // The close box does nothing while it runs.
    box.OnClose();
    EXPECT_TRUE(box.isVisible());
    // Events are pumped during the wait, because the dialog handles progress and the end of the
    // job on this thread; a plain sleep would keep it from doing so. The limit is two minutes.
    ASSERT_TRUE(uitest::PumpUntil([&] { return !box.JobRunning(); }, 120000));
    EXPECT_EQ(CFormatDlg::TestAccess::ProgressCalls(box), 2000);
    EXPECT_EQ(CFormatDlg::TestAccess::ProgressMax(box), 100);
    ASSERT_EQ(messages, std::vector<uint32_t>({480, 132}));
    // Anchored at both ends, so the whole text is fixed, including the two blanks between the
    // halves. Group 1 is the read speed and group 2 the write speed.
    const QRegularExpression re(QStringLiteral("^Read speed :(\\d+) kB/sec  Write speed :(\\d+) kB/sec$"));
    const auto m = re.match(texts.back());
    ASSERT_TRUE(m.hasMatch()) << texts.back().toStdString();
    EXPECT_GT(m.captured(1).toLongLong(), 0);
    EXPECT_GT(m.captured(2).toLongLong(), 0);
    EXPECT_EQ(CFormatDlg::TestAccess::LastSpeedResult(box), texts.back());
    EXPECT_TRUE(Child<QPushButton>(&box, "button1133")->isEnabled());
    EXPECT_FALSE(box.m_progress->isVisible());
    // Read back and written in place: the card's bytes are what they were.
    EXPECT_TRUE(speedimg::ReadTail(img, tail.size()) == tail);
    box.OnClose();
    EXPECT_FALSE(box.isVisible());
}

// A refused test used to leave the main window without its source, which
// it had cleared before it knew that the card could be unmounted.
TEST_F(ToolBox, SpeedTestRefusedWhileTheCardIsInUse) {
    OpenSource(3);
    const int rows = main->m_FileList->GetItemCount();
    std::vector<uint8_t> tail;
    const std::string img = speedimg::Make(dir.filePath("busy.img"), &tail);
    ASSERT_FALSE(img.empty());
    // The image is mounted, and its files are open: the unmount fails.
    QDir().mkpath(dir.filePath("mnt"));
    // One line in the form of a mount table: device, mount point, file system, options and two
    // numbers. With it the image counts as mounted, and the speed test has to unmount it before it
    // may start.
    std::ofstream(dir.filePath("mounts").toStdString()) << img << " " << dir.filePath("mnt").toStdString()
                                                        << " vfat rw 0 0\n";
    std::vector<std::string> unmounts;
    // The hook returns an errno value, with 0 for success. EBUSY is what the system answers for a
    // volume with open files; the mount points it is asked for are collected to show that the
    // attempt was made.
    platform::SetUnmountHook([&](const std::string& m) {
        unmounts.push_back(m);
        return EBUSY;
    });
    CFormatDlg::TestAccess::SetDriveLister([img] { return std::vector<std::string>{img}; });
    CFormatDlg box(main.get());
    box.show();
    Child<QPushButton>(&box, "button1133")->click();
    // The hook refers to the local vector, so it must be gone before the test ends. It is removed
    // ahead of the checks, which a failure cannot then skip.
    platform::SetUnmountHook(nullptr);
    // 480 is the question, answered with Ok, and 481 the refusal. No 132 follows, and the progress
    // count of 0 shows that the measuring never began.
    EXPECT_EQ(messages, (std::vector<uint32_t>{480, 481}));
    EXPECT_FALSE(unmounts.empty());
    EXPECT_FALSE(box.JobRunning());
    EXPECT_TRUE(Child<QPushButton>(&box, "button1133")->isEnabled());
    EXPECT_EQ(CFormatDlg::TestAccess::ProgressCalls(box), 0);
    EXPECT_TRUE(speedimg::ReadTail(img, tail.size()) == tail);
    // The source is open again, as it was.
    EXPECT_EQ(main->m_nFileLast, 2);
    EXPECT_EQ(main->m_FileList->GetItemCount(), rows);
    EXPECT_TRUE(main->Player()->IsOpen());
}

// The speed test unmounts the card it tests: a source on that card is
// closed and given back afterwards at its row and file, a source elsewhere
// is left open, and the card is mounted again.
TEST_F(ToolBox, SpeedTestGivesTheSourceBack) {
    std::vector<uint8_t> tail;
    const std::string img = speedimg::Make(dir.filePath("card.img"), &tail);
    ASSERT_FALSE(img.empty());
    const QString mnt = dir.filePath("mnt");
    std::ofstream(dir.filePath("mounts").toStdString()) << img << " " << mnt.toStdString() << " vfat rw 0 0\n";
    // The fake player's list grows over the whole test: the recordings of the three folders are
    // added once, and the cases open different parts of them.
    auto* link = static_cast<FakePlayerLink*>(main->Player());
    // Does for a given folder what OpenSource does for its fixed one, without opening it, and
    // returns the paths so that a case can drop one of the files onto the window.
    auto recordings = [&](const QString& folder, int n) {
        QDir().mkpath(folder);
        QStringList files;
        for (int i = 0; i < n; ++i) {
            const QString p = folder + QString("/REC%1.MOV").arg(i);
            std::ofstream(p.toStdString()) << "recording " << i;
            link->all.push_back(FakePlayerLink::Make(p.toStdU16String(), 2024, 5, 1, 10, i, 0, 30, 60));
            files << p;
        }
        return files;
    };
    const QStringList elsewhere = recordings(dir.filePath("other/100MEDIA"), 3);
    recordings(mnt + "/DCIM/100MEDIA", 2);
    const QStringList onCard = recordings(mnt + "/DCIM/101MEDIA", 4);
    std::vector<std::string> unmounts, mounts;
    // Answers 0, so the unmount succeeds without touching the system. The mount hook below does
    // the same and notes the device, which tells whether the card was put back.
    platform::SetUnmountHook([&](const std::string& m) {
        unmounts.push_back(m);
        return 0;
    });
    platform::SetMountHook([&](const platform::CardTarget& t) {
        mounts.push_back(t.device);
        return 0;
    });
    CFormatDlg::TestAccess::SetDriveLister([img] { return std::vector<std::string>{img}; });
    // row is the line of the list and file the recording within it. The last case has to end in
    // row 1, since file 3 exists only in the card folder with four recordings; the other one has
    // two.
    struct Case {
        const char* what;
        std::function<void()> open;
        bool onTheCard;
        int row, file;  // file: 0-based
    } cases[] = {
        {"a folder on another drive", [&] { ASSERT_EQ(main->OpenFolder(dir.filePath("other")), 1); }, false, 0, 2},
        {"a movie file on the card", [&] { main->OnDropPaths({onCard[2]}); }, true, 0, 0},
        {"the card's own folder", [&] { ASSERT_EQ(main->OpenFolder(mnt), 1); main->OnListClick(1); }, true, 1, 3},
    };
    for (const auto& c : cases) {
        c.open();
        ASSERT_GE(main->m_nFileLast, c.file) << c.what;
        // File 0 is what opening a source selects by itself, as the checks below confirm. Another
        // file is chosen by setting the index to keep and then selecting the row with it.
        if (c.file > 0) {
            main->m_nKeepFileIndex = c.file;
            main->SelectKeptFile(c.row);
        }
        // These are copies and not references, because the members themselves are emptied and
        // refilled while a source on the card is closed and given back.
        const auto folders = main->m_vecSourceFolders;
        const auto paths = main->m_vecSourcePaths;
        const int last = main->m_nFileLast, fileChoice = main->m_bFileChoice;
        // The starting position is checked first. If the selection had not worked, coming back to
        // the same place afterwards would prove nothing. m_FileIndx_Cur counts from 1, so file 3
        // reads as 4.
        ASSERT_EQ(main->m_nListSel, c.row) << c.what;
        ASSERT_EQ(main->m_FileIndx_Cur, c.file + 1) << c.what;
        unmounts.clear();
        mounts.clear();
        messages.clear();
        link->calls.clear();
        CFormatDlg box(main.get());
        box.show();
        Child<QPushButton>(&box, "button1133")->click();
        ASSERT_TRUE(box.JobRunning()) << c.what;
        // Closed while the test runs only when it lies on the card.
        EXPECT_EQ(main->m_nFileLast == -1, c.onTheCard) << c.what;
        ASSERT_TRUE(uitest::PumpUntil([&] { return !box.JobRunning(); }, 120000)) << c.what;
        EXPECT_EQ(messages, std::vector<uint32_t>({480, 132})) << c.what;
        EXPECT_FALSE(unmounts.empty()) << c.what;
        // Exactly one mount of exactly this device: neither forgotten nor done twice.
        EXPECT_EQ(mounts, std::vector<std::string>{img}) << c.what;  // mounted again
        // Given back as it was: kind, lists, row and file.
        EXPECT_EQ(main->m_cSourceKind, SOURCE_FOLDER) << c.what;
        EXPECT_EQ(main->m_vecSourceFolders, folders) << c.what;
        EXPECT_EQ(main->m_vecSourcePaths, paths) << c.what;
        EXPECT_EQ(main->m_bFileChoice, fileChoice) << c.what;
        EXPECT_EQ(main->m_nFileLast, last) << c.what;
        EXPECT_EQ(main->m_nListSel, c.row) << c.what;
        EXPECT_EQ(main->m_FileIndx_Cur, c.file + 1) << c.what;
        // The player must have been told as well, not just the window's members. It counts from 0,
        // unlike m_FileIndx_Cur.
        EXPECT_EQ(link->selected, c.file) << c.what;
        EXPECT_TRUE(speedimg::ReadTail(img, tail.size()) == tail) << c.what;
        box.OnClose();
    }
    // Both hooks refer to vectors of this test and would otherwise be called with dead references
    // by a later one.
    platform::SetUnmountHook(nullptr);
    platform::SetMountHook(nullptr);
}

TEST_F(ToolBox, SpeedTestOfACardThatIsGone) {
    OpenSource(2);
    const std::string img = dir.filePath("gone.img").toStdString();
    // The file has to exist while the dialog is built and lists it; it is removed only after that,
    // so the click meets a drive that was there a moment ago.
    std::ofstream(img) << "x";
    CFormatDlg::TestAccess::SetDriveLister([img] { return std::vector<std::string>{img}; });
    CFormatDlg box(main.get());
    box.show();
    ::unlink(img.c_str());
    Child<QPushButton>(&box, "button1133")->click();
    uitest::PumpUntil([&] { return !box.JobRunning(); }, 30000);
    ASSERT_FALSE(messages.empty());
    // Only the last message is fixed. Whether the question came before it is left open; what
    // counts is that the user is told about the missing disk with 314.
    EXPECT_EQ(messages.back(), 314u);
    EXPECT_TRUE(Child<QPushButton>(&box, "button1133")->isEnabled());
    // Refused before the source was touched.
    EXPECT_EQ(main->m_nFileLast, 1);
    EXPECT_TRUE(main->Player()->IsOpen());
}


// ---- drives -------------------------------------------------------------------------

TEST_F(ToolBox, OnlyTheRemovableDiskIsOfferedAndSized) {
    // Install returns the mount points in the order of the devices given to it: the optical drive,
    // the card, the fixed disk and the floppy.
    const auto points = drivetable::Install(dir.path().toStdString(), drivetable::DeskDevices());
    const std::string cd = points[0], card = points[1], fixed = points[2], floppy = points[3];
    // The resolver's own view: every removable volume, and the disks among them.
    EXPECT_EQ(platform::RemovableMountPoints(), (std::vector<std::string>{cd, card, floppy}));
    // Being removable is not enough. The optical drive and the floppy are removable too, but only
    // the card is a disk that may be offered for formatting.
    EXPECT_EQ(platform::RemovableDiskMountPoints(), std::vector<std::string>{card});
    // 7864320 sectors of 512 bytes are 4026531840 bytes, or 3840 MB, the numbers of the capacity
    // line below. A folder on the card leads to the same disk and size, while a volume that is
    // refused has the size 0.
    struct Case {
        std::string volume;
        bool disk;
        uint64_t bytes;
    } cases[] = {{cd, false, 0}, {card, true, uint64_t(7864320) * 512}, {fixed, false, 0}, {card + "/DCIM", true, uint64_t(7864320) * 512}};
    QDir().mkpath(QString::fromStdString(card + "/DCIM"));
    for (const auto& c : cases) {
        DiskDevice d;
        EXPECT_EQ(d.Open(QString::fromStdString(c.volume).toStdU16String(), DiskDevice::kGenericRead), c.disk) << c.volume;
        EXPECT_EQ(d.GetDiskSize(), c.bytes) << c.volume;
    }
    // The fixture's lister offers nothing; without it the dialog asks the mount table just
    // installed.
    CFormatDlg::TestAccess::SetDriveLister(nullptr);
    CFormatDlg box(main.get());
    ASSERT_EQ(box.m_cbDrive->count(), 1);
    EXPECT_EQ(box.m_cbDrive->itemText(0).toStdString(), card);
    EXPECT_EQ(box.m_stcCapacity->text(), QStringLiteral("SD card size: 4026531840 bytes ( 3840 MB )"));
    // The optical volume, were it chosen, has no capacity line.
    box.m_cbDrive->addItem(QString::fromStdString(cd));
    // The optical drive is added by hand because the listing leaves it out. Its capacity line has
    // to become empty and not keep the card's numbers, and choosing the card again fills it.
    box.m_cbDrive->setCurrentIndex(1);
    EXPECT_EQ(box.m_stcCapacity->text(), QString());
    box.m_cbDrive->setCurrentIndex(0);
    EXPECT_FALSE(box.m_stcCapacity->text().isEmpty());
}

TEST_F(ToolBox, AMountTableThatCannotBeReadIsTraced) {
    std::vector<std::string> traced;
    platform::SetTraceSink([&traced](std::string_view line) { traced.emplace_back(line); });
    CFormatDlg::TestAccess::SetDriveLister(nullptr);
    const std::string root = dir.path().toStdString();
    struct Case {
        const char* what;
        std::function<void()> tables;
        int drives;
        bool diskError;
    } cases[] = {
        {"no mounts file", [&] { platform::SetDriveRoots(root + "/no-such-mounts", root + "/sys"); }, 0, true},
        {"a desk's drives", [&] { drivetable::Install(root, drivetable::DeskDevices()); }, 1, false},
    };
    for (const auto& c : cases) {
        c.tables();
        // Cleared after the tables are in place and before the dialog is built, so the lines
        // counted come from the dialog reading them.
        traced.clear();
        CFormatDlg box(main.get());
        EXPECT_EQ(box.m_cbDrive->count(), c.drives) << c.what;
        EXPECT_EQ(std::count(traced.begin(), traced.end(), "Disk Error!!\n"), c.diskError ? 1 : 0) << c.what;
    }
    platform::SetTraceSink(nullptr);
}

TEST_F(ToolBox, FormatOfAFolderThatIsNoDriveRootIsRefused) {
    const auto points = drivetable::Install(dir.path().toStdString(), drivetable::DeskDevices());
    const std::string below = points[1] + "/DCIM";
    QDir().mkpath(QString::fromStdString(below));
    CFormatDlg::TestAccess::SetDriveLister([below] { return std::vector<std::string>{below}; });
    CFormatDlg box(main.get());
    Child<QPushButton>(&box, "button1029")->click();
    // A disk can be opened through a folder on it, as the test of the drives shows with the same
    // path, so the format needs a check of its own. 227 is the sole message: the refusal comes
    // before the user is asked to confirm.
    EXPECT_EQ(messages, std::vector<uint32_t>{227});
}

// ---- layout and texts -------------------------------------------------------------------

TEST_F(ToolBox, LayoutAsTheTemplateHasIt) {
    CFormatDlg box(main.get());
    box.show();
    EXPECT_EQ(box.size(), QSize(575, 480));
    EXPECT_EQ(box.m_tab->geometry(), QRect(10, 50, 550, 395));
    EXPECT_EQ(box.m_stcCapacity->geometry(), QRect(280, 20, 280, 50));
    EXPECT_EQ(box.m_listMarker->size(), QSize(440, 163));
    EXPECT_EQ(box.m_tab->count(), 2);
    struct Case {
        int id;
        int page;  // -1: on no page
    } cases[] = {{1155, 0}, {1142, 0}, {1161, 0}, {1147, 0}, {1162, 0}, {1145, 0}, {1029, 1}, {1133, 1},
                 {1013, 1}, {1137, 1}, {1164, 1}, {1138, 1}, {1139, 1}, {1146, -1}, {1143, -1}, {1103, -1},
                 {1156, -1}, {1157, -1}, {1158, -1}, {1040, -1}, {1000, -1}, {1104, -1}, {1117, -1}};
    // Page 0 comes a second time because the first round only shows the initial state; the return
    // shows that a page's controls are hidden and shown again in both directions. A control marked
    // -1 equals neither page and must stay hidden throughout.
    for (int page : {0, 1, 0}) {
        box.m_tab->setCurrentIndex(page);
        for (const auto& c : cases) {
            QWidget* w = box.Control(c.id);
            ASSERT_NE(w, nullptr) << c.id;
            EXPECT_EQ(w->isVisible(), c.page == page) << c.id << " on page " << page;
            // Every page control lies inside the tab.
            if (c.page >= 0) {
                EXPECT_TRUE(box.m_tab->geometry().contains(w->geometry())) << c.id;
            }
        }
    }
    EXPECT_EQ(box.Control(1103)->pos(), QPoint(40, 340));
    EXPECT_LT(box.Control(1140)->geometry().right(), 0);  // outside the window
}

TEST_F(ToolBox, EveryTemplateTextFollowsTheLanguage) {
    struct Case {
        int id;
        uint32_t text;
    } cases[] = {{1029, 433}, {1103, 434}, {1104, 437}, {1001, 441}, {1118, 441}, {1157, 129}, {1158, 216},
                 {1000, 129}, {1045, 443}, {1163, 442}, {1149, 201}, {1119, 32792}, {1161, 159}, {1162, 179},
                 {1164, 155}, {1148, 180}, {1139, 129}, {1132, 122}};
    // Buttons, labels and group boxes keep their text under different names. A widget of another
    // class, or a missing one, gives an empty string, which fails against the expected text.
    auto text = [](QWidget* w) {
        if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
        if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
        if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
        return QString();
    };
    CFormatDlg box(main.get());
    for (const auto& c : cases) EXPECT_EQ(text(box.Control(c.id)), ToolText(c.text)) << c.id;
    auto* list = box.m_listSetting;
    EXPECT_EQ(list->item(0, 0)->text(), QStringLiteral("recording quality"));
    // The combo alone changes nothing; the click on 1139 applies it. The same controls are then
    // compared again, so a text set once at construction and forgotten on a change of language is
    // found.
    box.m_cbLanguage->setCurrentIndex(1);
    Child<QPushButton>(&box, "button1139")->click();
    ASSERT_EQ(platform::UiLangId(), 1041);
    for (const auto& c : cases) {
        std::u16string ja;
        ASSERT_TRUE(LoadStringByLang(ja, nullptr, c.text, 1041));
        EXPECT_EQ(text(box.Control(c.id)), QString::fromStdU16String(ja)) << c.id;
    }
    // The device-setting list is filled again, in the stored texts.
    EXPECT_EQ(list->item(0, 0)->text(), QString::fromUtf8("録画画素数"));
}

// ---- the third page's setting record, the hidden groups' members ---------------------------

TEST_F(ToolBox, PageSwitchesRebuildTheSettingRecord) {
    CFormatDlg box(main.get());
    box.show();
    // The first record is built at the start.
    ASSERT_EQ(box.m_settingModel->SettingRecord().size(), 48u);
    EXPECT_EQ(box.m_settingModel->SettingRecord()[0], 0);
    // The row is looked up by the setting's id and not by position, so the order of the list may
    // change without breaking the test.
    QComboBox* quality = box.m_listSetting->RowCombo(box.m_listSetting->FindRowById(0));
    ASSERT_NE(quality, nullptr);
    // The new choice sits in the combo until the page is changed, which rebuilds the record from
    // the list: entry 0 goes from 0 to 1.
    quality->setCurrentIndex(1);
    box.m_tab->setCurrentIndex(1);
    EXPECT_EQ(box.m_settingModel->SettingRecord()[0], 1);
    // The page the tab lacks: the list and its buttons alone, the record applied.
    quality->setCurrentIndex(0);
    // The tab has two pages, so the handler is called directly for the third. Here the copy goes
    // the other way, from the record to the list: the record's 1 overwrites the 0 just set in the
    // combo.
    box.OnPageChanged(2);
    for (int id : {1156, 1157, 1158}) EXPECT_TRUE(box.Control(id)->isVisible()) << id;
    for (int id : {1155, 1029, 1000}) EXPECT_FALSE(box.Control(id)->isVisible()) << id;
    EXPECT_EQ(quality->currentIndex(), 1);
    box.OnPageChanged(0);
    EXPECT_TRUE(box.Control(1155)->isVisible());
    EXPECT_FALSE(box.Control(1156)->isVisible());
}

TEST_F(ToolBox, HiddenMembersFollowTheirControls) {
    CFormatDlg box(main.get());
    // Trackbars and the edits that show their positions.
    const int pairs[3][2] = {{1109, 1115}, {1110, 1036}, {1111, 1116}};
    const QString* members[3] = {&box.m_strX, &box.m_strY, &box.m_strZ};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Child<QLineEdit>(&box, QString("edit%1").arg(pairs[i][1]).toLatin1().constData())->text(), QStringLiteral("1"));
        qobject_cast<QSlider*>(box.Control(pairs[i][0]))->setValue(7 + i);
        EXPECT_EQ(*members[i], QString::number(7 + i)) << pairs[i][0];
        EXPECT_EQ(qobject_cast<QLineEdit*>(box.Control(pairs[i][1]))->text(), QString::number(7 + i)) << pairs[i][0];
    }
    // The date and time members start at the construction time.
    const QDateTime now = QDateTime::currentDateTime();
    // A minute of tolerance allows for a slow start. The controls below are compared with the
    // members and not with the clock, so a change of hour or day in between does no harm.
    EXPECT_LE(std::abs(box.m_timeDate.secsTo(now)), 60);
    EXPECT_EQ(qobject_cast<QDateEdit*>(box.Control(1027))->date(), box.m_timeDate.date());
    EXPECT_EQ(qobject_cast<QTimeEdit*>(box.Control(1028))->time().hour(), box.m_timeTime.time().hour());
    // The auto-play combo: "Open" and "Off".
    ASSERT_EQ(box.m_cbAutoPlay->count(), 2);
    EXPECT_EQ(box.m_cbAutoPlay->itemText(0), ToolText(106));
    EXPECT_EQ(box.m_cbAutoPlay->currentIndex(), 0);
}

TEST_F(ToolBox, PreservedAndTheMarkerKindRuleTheHiddenThreshold) {
    main->m_bMarkAuto = 0;
    CFormatDlg box(main.get());
    box.show();
    Child<QCheckBox>(&box, "check1142")->click();
    // 1155 is the marker list and 1143 the hidden threshold edit: ticking the box has to lock both
    // ways of changing a threshold, and unticking it has to release them.
    for (int id : {1155, 1143, 1144}) EXPECT_FALSE(box.Control(id)->isEnabled()) << id;
    Child<QCheckBox>(&box, "check1142")->click();
    for (int id : {1155, 1143, 1144}) EXPECT_TRUE(box.Control(id)->isEnabled()) << id;
    // Clicking its label toggles the caption-less box too.
    QTest::mouseClick(box.Control(1161), Qt::LeftButton);
    EXPECT_TRUE(Child<QCheckBox>(&box, "check1142")->isChecked());
    // Combo 1140 (empty, outside the window): selection 5 hides the four.
    auto* kind = qobject_cast<QComboBox*>(box.Control(1140));
    // The combo has no entries of its own, so six are added to make index 5 selectable. That is
    // also the index of the list's row without a threshold. Going back to 1 shows that hiding can
    // be undone.
    for (int i = 0; i < 6; ++i) kind->addItem(QString::number(i));
    kind->setCurrentIndex(5);
    for (int id : {1142, 1143, 1144, 1161}) EXPECT_FALSE(box.Control(id)->isVisible()) << id;
    kind->setCurrentIndex(1);
    for (int id : {1142, 1143, 1144, 1161}) EXPECT_TRUE(box.Control(id)->isVisible()) << id;
}

TEST_F(ToolBox, OldPasswordProbeDisablesTheOldPasswordForAnOpenCard) {
    struct Case {
        const char* what;
        bool locked;
        bool oldEnabled;
    } cases[] = {{"no locked movie", false, false}, {"a locked movie", true, true}};
    for (const auto& c : cases) {
        QTemporaryDir root;
        // Only the card is installed, in a new folder per case, so a movie of the earlier case
        // cannot be found. The fixture's lister still offers nothing: the probe finds the card
        // through the installed mount table.
        const auto points = drivetable::Install(root.path().toStdString(), {drivetable::DeskDevices()[1]});
        std::string bytes(1000, 'm');
        // A locked movie is told by what follows its data: here the 1000 bytes are followed by the
        // marker and 176 more bytes. The old password must then be typed; without a locked movie
        // no password is needed and its field is switched off.
        if (c.locked) bytes += ".CRYPTO" + std::string(176, '\x5a');
        std::ofstream(points[0] + "/REC0.MOV", std::ios::binary) << bytes;
        // The main window's remembered password is emptied, so the result rests on the movie
        // alone.
        main->m_strSourcePass.clear();
        CFormatDlg box(main.get());
        EXPECT_EQ(box.Control(1024)->isEnabled(), c.oldEnabled) << c.what;
        EXPECT_EQ(box.m_bOldPasswordValid, !c.locked) << c.what;
    }
}

// ---- the format road no control starts, and the job messages -----------------------

// The old-password probe reads every file of every removable drive; it
// used to run on the GUI thread each time the ToolBox opened, so a full
// card froze the window. Here the card's walk is held until the test lets
// it go: meanwhile a click on the main window is handled and the wait
// dialog shows after its second; then the ToolBox opens with the probe's
// answer.
TEST_F(ToolBox, TheOldPasswordProbeWaitsOffTheGuiThread) {
    QTemporaryDir root;
    const auto points = drivetable::Install(root.path().toStdString(), {drivetable::DeskDevices()[1]});
    std::ofstream(points[0] + "/REC0.MOV", std::ios::binary) << std::string(1000, 'm');
    // Atomic because two threads use them: the probe sets held and waits for release, while the
    // timer on the GUI thread does the reverse.
    std::atomic<bool> held{false}, release{false};
    std::atomic<int> probes{0};
    CFormatDlg::TestAccess::SetOldPasswordProbe([&](const std::u16string&, const std::u16string&) {
        probes++;
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    });
    // Resets the probe on the way out, also when the test ends early. It is declared after the
    // flags the probe refers to and is therefore destroyed before them.
    struct Restore {
        ~Restore() { CFormatDlg::TestAccess::SetOldPasswordProbe(nullptr); }
    } restore;
    QPushButton* probeClick = new QPushButton(QStringLiteral("click"), main.get());
    probeClick->setGeometry(0, 0, 60, 20);
    probeClick->show();
    int clicks = 0;
    QObject::connect(probeClick, &QPushButton::clicked, [&] { clicks++; });
    bool waitShown = false, clickedWhileHeld = false;
    // The dialog's constructor does not return while the probe is held, so the test cannot act
    // after it. This timer does its work during the constructor, which it can do only if events
    // are still handled there.
    QTimer poke;
    QObject::connect(&poke, &QTimer::timeout, [&] {
        if (!held) return;
        if (!clickedWhileHeld) {
            QTest::mouseClick(probeClick, Qt::LeftButton);
            clickedWhileHeld = clicks == 1;
        }
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<CWaitDialog*>(w) && w->isVisible()) waitShown = true;
        // The probe is let go once both signs have been seen. If the GUI thread were blocked, the
        // timer would not fire and the constructor would not come back.
        if (clickedWhileHeld && waitShown) release = true;
    });
    poke.start(20);
    main->m_strSourcePass.clear();
    // The wait dialog's own delay is its timer's (which may fire a little
    // early): what counts is that it showed while the probe was held.
    CFormatDlg box(main.get());
    poke.stop();
    EXPECT_EQ(probes.load(), 1);
    EXPECT_TRUE(clickedWhileHeld);
    EXPECT_TRUE(waitShown);
    EXPECT_TRUE(box.m_bOldPasswordValid);
    // The probe answered true, so the old password counts as known and its field is switched off.
    EXPECT_FALSE(box.Control(1024)->isEnabled());
    delete probeClick;
}

TEST_F(ToolBox, TemplateFormatEndsTheProgramWhateverItsResult) {
    std::vector<uint8_t> tail;
    const std::string img = speedimg::Make(dir.filePath("fmt.img"), &tail);
    ASSERT_FALSE(img.empty());
    const std::string bad = dir.filePath("bad.img").toStdString();
    std::ofstream(bad) << "x";
    // The drives are the full image and a one-byte file on which a format has to fail. The case
    // that really formats the image comes last, because the checks after the loop read the volume
    // it leaves behind. ends is true for failures too; only answering No keeps the program going.
    struct Case {
        std::string drive;
        QMessageBox::StandardButton answer;
        std::vector<uint32_t> said;
        bool ends;
        bool remove = false;  // the remove-format worker instead
    } cases[] = {
        {img, QMessageBox::No, {308}, false},
        {bad, QMessageBox::Yes, {308, 328}, true},
        {bad, QMessageBox::Ok, {324}, true, true},
        {img, QMessageBox::Yes, {308, 306}, true},
    };
    for (const auto& c : cases) {
        const std::string d = c.drive;
        CFormatDlg::TestAccess::SetDriveLister([d] { return std::vector<std::string>{d}; });
        main->show();
        // The window ends once; each case ends it anew.
        main->setResult(0);
        // The main window notes that it has ended, and this note outlives a case. Without the
        // reset a later case would find the result of an earlier one or be unable to end the
        // window again.
        main->m_bExitDone = 0;
        CFormatDlg box(main.get());
        box.show();
        answer = c.answer;
        messages.clear();
        if (c.remove) {
            // No control starts this worker, so the test names the drive itself and starts it
            // directly. No question is asked on this road, which is why its case expects 324
            // alone.
            box.m_strCardDrive = QString::fromStdString(d);
            ASSERT_TRUE(box.StartCardWorker(CFormatDlg::CardJob::RemoveFormat));
        } else {
            box.OnTemplateFormat();
        }
        if (c.ends) {
            EXPECT_TRUE(box.JobRunning()) << d;
            EXPECT_FALSE(box.Control(1029)->isEnabled());
            EXPECT_FALSE(box.m_tab->isEnabled());
            EXPECT_TRUE(box.m_progress->isVisible());
            box.OnClose();  // refused while the worker runs
            EXPECT_TRUE(box.isVisible());
        }
        ASSERT_TRUE(uitest::PumpUntil([&] { return !box.JobRunning(); }, 120000)) << d;
        // The end of the job may leave events in the queue that close the dialog and the main
        // window; they are handled before the results are read.
        uitest::Pump(20);
        EXPECT_EQ(messages, c.said) << d;
        EXPECT_EQ(box.m_bFormatDone, c.ends) << d;
        EXPECT_EQ(box.isVisible(), !c.ends) << d;
        EXPECT_EQ(main->result() == QDialog::Accepted, c.ends) << d;  // the program ends
    }
    // The card's first area is the template's FAT16 volume now: its label,
    // the card's sector count, and the volume entry of its root directory.
    std::ifstream f(img, std::ios::binary);
    std::vector<char> boot(512), root(11);
    f.read(boot.data(), 512);
    // The root directory of this volume starts at sector 64. A FAT directory entry begins with its
    // name in 11 characters, eight and three, without a dot.
    f.seekg(64 * 512);
    f.read(root.data(), 11);
    ASSERT_TRUE(f.good());
    EXPECT_EQ(std::string(boot.data() + 43, 11), "KEFSFATDISK");
    EXPECT_EQ(std::string(boot.data() + 54, 8), "FAT16   ");
    uint32_t total = 0;
    std::memcpy(&total, boot.data() + 32, 4);
    // 2 GiB and 256 MiB are 2415919104 bytes, or 4718592 sectors. This shows that the volume was
    // fitted to the card and does not keep a size from the template.
    EXPECT_EQ(uint64_t(total) * 512, (uint64_t(2) << 30) + (uint64_t(256) << 20));
    EXPECT_EQ(std::string(root.data(), 11), "DR_DISK    ");
}

// The GUI thread used to join the format worker while the worker waited for
// it to show its message: the job message of another job and the
// destructor hung for good. Both go on while the worker asks.
TEST_F(ToolBox, AFormatWorkerThatAsksTheGuiThreadIsNotWaitedFor) {
    const std::string bad = dir.filePath("bad.img").toStdString();
    std::ofstream(bad) << "x";
    CFormatDlg::TestAccess::SetDriveLister([bad] { return std::vector<std::string>{bad}; });
    answer = QMessageBox::Ok;
    {
        CFormatDlg box(main.get());
        box.show();
        box.m_strCardDrive = QString::fromStdString(bad);
        ASSERT_TRUE(box.StartCardWorker(CFormatDlg::CardJob::RemoveFormat));
        // Plays the end of another job while the worker is still busy. The dialog must neither
        // wait for the worker here nor take it for finished.
        box.OnToolboxJobDone();  // returns while the worker goes on
        EXPECT_TRUE(box.JobRunning());
        ASSERT_TRUE(uitest::PumpUntil([&] { return !box.JobRunning(); }, 120000));
        EXPECT_EQ(messages, std::vector<uint32_t>{324});
        EXPECT_TRUE(box.m_bFormatDone);
    }
    messages.clear();
    main->show();
    // The first half may have ended the main window, so its result is reset before the check that
    // the second half does not end it.
    main->setResult(0);
    {
        // Held by pointer so that the test picks the moment of destruction, right after the worker
        // has started and with its message still to come.
        auto box = std::make_unique<CFormatDlg>(main.get());
        box->m_strCardDrive = QString::fromStdString(bad);
        ASSERT_TRUE(box->StartCardWorker(CFormatDlg::CardJob::RemoveFormat));
        box.reset();  // shows the worker's message, then joins it
    }
    EXPECT_EQ(messages, std::vector<uint32_t>{324});
    uitest::Pump(20);
    EXPECT_NE(main->result(), QDialog::Accepted);  // a ToolBox that went ends nothing
}

TEST_F(ToolBox, JobDoneGivesTheCardButtonsBack) {
    CFormatDlg box(main.get());
    // The buttons are disabled by hand, without a job, so the handler alone has to bring them
    // back.
    for (int id : {1029, 1104, 1000, 1001}) box.Control(id)->setEnabled(false);
    box.OnToolboxJobDone();
    for (int id : {1029, 1104, 1000, 1001}) EXPECT_TRUE(box.Control(id)->isEnabled()) << id;
}

// ---- the card password ---------------------------------------------------------------

TEST_F(ToolBox, CardPasswordChangeOpensTheCardAgain) {
    const std::string img = dir.filePath("pw.img").toStdString();
    uint64_t settings = 0;
    {
        // The builder lives in a block of its own and is gone before the ToolBox opens the image.
        // The address of the settings sector is kept for reading the stored digest later.
        fixture::CardImageBuilder b(img, 0x400001);
        ASSERT_TRUE(b.ok());
        fixture::BuildStandardCard(b, 2);
        settings = b.SettingsAddress();
    }
    CFormatDlg::TestAccess::SetDriveLister([img] { return std::vector<std::string>{img}; });
    OpenSource(2);
    // The OPEN the change posts brings up the source dialog: it is closed.
    bool sourceDialog = false;
    // The source dialog is modal and would hold the test once events are pumped. The timer keeps
    // running inside its event loop, notes that it appeared and closes it.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<CSourcegetDlg*>(QApplication::activeModalWidget())) {
            sourceDialog = true;
            d->close();
        }
    });
    watch.start(20);
    // Returns the dialog so that the caller can look at it after the click. On a later assignment
    // to box the new dialog is built and used first, and the previous one is destroyed after that.
    auto change = [&](const char* oldPw, const char* newPw) {
        auto box = std::make_unique<CFormatDlg>(main.get());
        box->show();
        Child<QLineEdit>(box.get(), "edit1024")->setText(oldPw);
        Child<QLineEdit>(box.get(), "edit1025")->setText(newPw);
        Child<QLineEdit>(box.get(), "edit1033")->setText(newPw);
        messages.clear();
        Child<QPushButton>(box.get(), "button1000")->click();
        return box;
    };
    auto box = change("", "abc1");
    EXPECT_EQ(messages, std::vector<uint32_t>{316});
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(box->result(), QDialog::Accepted);
    EXPECT_EQ(main->m_strPwdDrive, QString::fromStdString(img).toStdU16String());
    for (const char* e : {"edit1024", "edit1025", "edit1033"}) EXPECT_TRUE(Child<QLineEdit>(box.get(), e)->text().isEmpty());
    ASSERT_TRUE(uitest::PumpUntil([&] { return sourceDialog; }, 10000));
    // The settings sector holds the new password's digest as lower-case hex.
    std::string md5;
    const std::string pwFile = dir.filePath("pw.txt").toStdString();
    // Written without a line end, since md5sum digests the file as it is and a newline would
    // change the result. Its output begins with the 32 hex digits that are compared below.
    std::ofstream(pwFile) << "abc1";
    ASSERT_EQ(movfix::Run({"md5sum", pwFile}, &md5), 0);
    std::vector<char> digest(32);
    {
        std::ifstream f(img, std::ios::binary);
        f.seekg(std::streamoff(settings));
        f.read(digest.data(), 32);
    }
    EXPECT_EQ(std::string(digest.begin(), digest.end()), md5.substr(0, 32));
    // Then the old password is asked for, and must be right.
    box = change("", "xyz");
    // The card has a password now, so an empty old one gives 318 and a wrong one 320. The dialog
    // stays open after the first, and the second empties the new password's field.
    EXPECT_EQ(messages, std::vector<uint32_t>{318});
    EXPECT_TRUE(box->isVisible());
    box = change("nope", "xyz");
    EXPECT_EQ(messages, std::vector<uint32_t>{320});
    EXPECT_TRUE(Child<QLineEdit>(box.get(), "edit1025")->text().isEmpty());
    // A drive that is no card.
    const std::string none = dir.filePath("none.img").toStdString();
    std::ofstream(none) << "x";
    CFormatDlg::TestAccess::SetDriveLister([none] { return std::vector<std::string>{none}; });
    box = change("abc1", "xyz");
    EXPECT_EQ(messages, std::vector<uint32_t>{314});
    EXPECT_EQ(texts.back(), QString::fromStdString("Please make sure your disk is " + none + " ."));
}

// ---- default buttons of the questions ------------------------------------------------

TEST_F(ToolBox, QuestionsThatWriteTheCardDefaultToNo) {
    std::vector<uint8_t> tail;
    const std::string img = speedimg::Make(dir.filePath("q.img"), &tail);
    ASSERT_FALSE(img.empty());
    CFormatDlg::TestAccess::SetDriveLister([img] { return std::vector<std::string>{img}; });
    // safe is the button that has to be the default, so that a careless Enter leaves the card as
    // it is. The speed test's question offers Cancel where the other two offer No.
    struct Case {
        uint32_t id;
        QMessageBox::StandardButton safe;
        std::function<void(CFormatDlg&)> ask;
    } cases[] = {
        {311, QMessageBox::No, [](CFormatDlg& b) { b.OnFirmwareUpload(0); }},
        {308, QMessageBox::No, [](CFormatDlg& b) { b.OnTemplateFormat(); }},
        {480, QMessageBox::Cancel, [](CFormatDlg& b) { b.OnSpeedTest(); }},
    };
    for (const auto& c : cases) {
        // This one box is real: Enter answers it.
        const uint32_t real = c.id;
        // Takes the place of the fixture's hook until TearDown. For the question under test it
        // returns NoButton, which lets the real box open; other messages are answered with Ok as
        // usual. The id is recorded in both cases.
        SetToolMessageHook([this, real](uint32_t id, const QString&) {
            messages.push_back(id);
            return id == real ? QMessageBox::NoButton : QMessageBox::Ok;
        });
        QMessageBox::StandardButton seenDefault = QMessageBox::NoButton;
        // Queued before the question is asked, because ask() does not return while the box is
        // open. The default button is read first, since the key press closes the box.
        QTimer::singleShot(0, [&] {
            uitest::PumpUntil([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; });
            if (auto* q = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seenDefault = q->standardButton(q->defaultButton());
                QTest::keyClick(q, Qt::Key_Return);
            }
        });
        CFormatDlg box(main.get());
        box.show();
        messages.clear();
        c.ask(box);
        EXPECT_EQ(seenDefault, c.safe) << c.id;
        // The question is the only message: after Enter no job starts, and the dialog stays open.
        EXPECT_EQ(messages, std::vector<uint32_t>{c.id}) << c.id;
        EXPECT_FALSE(box.JobRunning()) << c.id;
        EXPECT_TRUE(box.isVisible()) << c.id;
    }
    EXPECT_TRUE(speedimg::ReadTail(img, tail.size()) == tail);
}

}  // namespace
