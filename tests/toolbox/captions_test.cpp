// Every caption fits its control, in every language of the string tables:
// each text is measured with the font of the control that shows it, against
// the room the control's style leaves for it. Covered: the ToolBox's two
// pages and its drive line, the backup dialog in each of its modes, the
// source dialog, and the main window's captions beside its buttons.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/dlg_test_access.h"
#include "toolbox/format_test_access.h"
#include "app/KESTRADlg.h"
#include "app/LanguageFont.h"
#include "app/SourcegetDlg.h"
#include "app/dlg_fake_player.h"
#include "platform/drive.h"
#include "platform/langstring.h"
#include "tools/BackUpDlg.h"
#include "tools/FormatDlg.h"
#include "tools/ToolMessages.h"
#include "ui/QtTestApp.h"

// Walks the live widgets of each dialog once per language and compares the pixels a text needs
// with the pixels its control offers. Use switches the language, Dialog picks the visible widgets,
// Control chooses the measurement by widget class, and the numbers end in Fits. Fits only records,
// so one run gathers the misfits of all the languages before the final expectation prints them
// through Report. The test calls Use before it builds a round's dialogs, so that their texts,
// their font and the language noted with a misfit agree.
KE_QT_TEST_APP();

namespace {

// The languages of resources/strings.
const uint16_t kLanguages[] = {1, 10, 1028, 1029, 1031, 1033, 1036, 1041, 1042, 1046, 1049, 1055, 2052};

// need and room are pixels: widths for most checks, heights for the "(lines)" entries of wrapped
// labels, right edges for the label on the group's frame.
struct Misfit {
    uint16_t lang;
    QString where, text;
    int need, room;
};

class Captions : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::vector<Misfit> misfits;
    // Counts comparisons, passed or not. The test wants more than 13 * 50 = 650 of them, so an
    // empty misfit list cannot come from dialogs that showed nothing.
    int checks = 0;
    uint16_t lang = 1033;

    // An empty mounts file and an empty sys folder keep the machine's real drives out of the
    // dialogs, and the hook answers each tool message with Ok so that no box waits for a user.
    void SetUp() override {
        qputenv("KE_NO_MESSAGE_BOXES", "1");
        std::ofstream(dir.filePath("mounts").toStdString()) << "";
        QDir().mkpath(dir.filePath("sys"));
        platform::SetDriveRoots(dir.filePath("mounts").toStdString(), dir.filePath("sys").toStdString());
        SetToolMessageHook([](uint32_t, const QString&) { return QMessageBox::Ok; });
    }
    // The hook, the lister, the drive roots and the language are not members of the fixture; left
    // as they are, they would reach the next test in the same process.
    void TearDown() override {
        SetToolMessageHook(nullptr);
        CFormatDlg::TestAccess::SetDriveLister(nullptr);
        platform::SetDriveRoots("", "");
        platform::SetUiLangId(1033);
        ApplyLanguageFont(1033);
    }
    // Text and font change together because a measured width depends on both.
    void Use(uint16_t id) {
        lang = id;
        platform::SetUiLangId(id);
        ApplyLanguageFont(id);
    }
    // An exact fit passes: 80 px of text in 80 px of room is fine, 81 px is recorded.
    void Fits(const QString& where, const QString& text, int need, int room) {
        ++checks;
        if (need > room) misfits.push_back({lang, where, text, need, room});
    }
    // The window's name goes in front so that equal control names in two dialogs can be told apart
    // in the report.
    static QString Name(const QWidget* w) { return w->window()->objectName() + "/" + w->objectName(); }

    // The control's own caption against the room its style gives it.
    void Control(QWidget* w) {
        // Taken from the widget at each call, so a font changed by the language switch or set on
        // one control alone is the one measured.
        const QFontMetrics fm(w->font());
        QStyle* st = w->style();
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            if (b->text().isEmpty()) return;
            QStyleOptionButton opt;
            // initFrom fills in rectangle, state and font metrics but not the caption, which is
            // therefore set by hand.
            opt.initFrom(b);
            opt.text = b->text();
            const QRect c = st->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
            // The style's margin counts on both sides: with a margin of 4, a caption of 60 px
            // needs 68 px.
            Fits(Name(w), b->text(), fm.horizontalAdvance(b->text()) + 2 * st->pixelMetric(QStyle::PM_ButtonMargin, &opt, b),
                 c.width());
        } else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
            auto* b = static_cast<QAbstractButton*>(w);
            if (b->text().isEmpty()) return;
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.text = b->text();
            const bool radio = qobject_cast<QRadioButton*>(w) != nullptr;
            // The contents rectangle leaves out the indicator, so the caption alone is compared
            // with it.
            const QRect c = st->subElementRect(radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &opt, b);
            Fits(Name(w), b->text(), fm.horizontalAdvance(b->text()), c.width());
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            if (l->text().isEmpty()) return;
            const QRect c = l->contentsRect();
            // Wrapping breaks lines between words only. The height check finds too many lines; the
            // word check finds a single word wider than the label, which no line break can cure.
            if (l->wordWrap()) {
                const QRect need = fm.boundingRect(c, int(l->alignment()) | Qt::TextWordWrap, l->text());
                Fits(Name(w) + " (lines)", l->text(), need.height(), c.height());
                for (const QString& word : l->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
                    Fits(Name(w) + " (word)", word, fm.horizontalAdvance(word), c.width());
            } else {
                Fits(Name(w), l->text(), fm.horizontalAdvance(l->text()), c.width());
            }
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            if (g->title().isEmpty()) return;
            // The title has the whole box width less a flat 16 px: a title of 100 px needs a box
            // of at least 116 px.
            Fits(Name(w), g->title(), fm.horizontalAdvance(g->title()) + 16, g->width());
        } else if (auto* t = qobject_cast<QTabWidget*>(w)) {
            // The bar's own width for whole titles, within the tab control.
            QTabBar* bar = t->tabBar();
            Fits(Name(w) + " (tabs)", bar->tabText(0) + " | " + bar->tabText(1), bar->sizeHint().width(), t->width());
        } else if (auto* table = qobject_cast<QTableWidget*>(w)) {
            // The header can have another font than the cells, so it gets metrics of its own.
            const QFontMetrics hm(table->horizontalHeader()->font());
            const int margin = 2 * st->pixelMetric(QStyle::PM_HeaderMargin, nullptr, table->horizontalHeader());
            for (int c = 0; c < table->columnCount(); ++c) {
                // A hidden column reports a width of 0, and each text in it would count as a
                // misfit.
                if (table->isColumnHidden(c)) continue;
                if (QTableWidgetItem* h = table->horizontalHeaderItem(c))
                    Fits(Name(w) + " header " + QString::number(c), h->text(), hm.horizontalAdvance(h->text()) + margin,
                         table->columnWidth(c));
                for (int r = 0; r < table->rowCount(); ++r)
                    if (QTableWidgetItem* it = table->item(r, c); it && !it->text().isEmpty()) {
                        // An icon takes its width plus 4 px, and 8 px are added to each cell: a
                        // text of 50 px beside a 16 px icon needs 50 + 20 + 8 = 78 px.
                        const int icon = it->icon().isNull() ? 0 : table->iconSize().width() + 4;
                        Fits(Name(w) + " cell " + QString::number(c), it->text(),
                             QFontMetrics(table->font()).horizontalAdvance(it->text()) + icon + 8, table->columnWidth(c));
                    }
            }
        } else if (auto* combo = qobject_cast<QComboBox*>(w); combo && combo->objectName() != "combo1049") {
            // (The drive combo holds paths, which no table gives.)
            QStyleOptionComboBox opt;
            opt.initFrom(combo);
            const QRect field = st->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
            // Measures all the entries, not just the current one, since the user may choose any of
            // them; the edit field excludes the arrow.
            for (int i = 0; i < combo->count(); ++i)
                Fits(Name(w), combo->itemText(i), fm.horizontalAdvance(combo->itemText(i)), field.width());
        }
    }
    // Every control of a dialog the user sees.
    void Dialog(QWidget* d) {
        // The search goes through all nested children. isVisibleTo leaves out controls on a tab
        // page that is not current, which is why the test turns the pages itself.
        for (QWidget* w : d->findChildren<QWidget*>())
            if (w->isVisibleTo(d)) Control(w);
    }
    std::string Report() const {
        std::ostringstream os;
        for (const Misfit& m : misfits)
            os << m.lang << " " << m.where.toStdString() << ": \"" << m.text.toStdString() << "\" needs " << m.need
               << " px, has " << m.room << "\n";
        return os.str();
    }
};

TEST_F(Captions, EveryTextFitsItsControlInEveryLanguage) {
    // A card image, so that the capacity line has its text.
    const std::string img = dir.filePath("card.img").toStdString();
    {
        const int fd = ::open(img.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // Sets a length of 31 GiB without writing data, so the file can stay sparse. The cast
        // comes before the shift because 31 << 30 overflows an int.
        ASSERT_EQ(::ftruncate(fd, off_t(31) << 30), 0);
        ::close(fd);
    }
    CFormatDlg::TestAccess::SetDriveLister([img] { return std::vector<std::string>{img}; });
    // Recordings in the main window, for the backup dialog's rows.
    auto link = std::make_unique<FakePlayerLink>();
    // The link is moved into the main window below, so the plain pointer is taken first; the
    // recordings are added while the test still owns the link.
    FakePlayerLink* fake = link.get();
    QDir().mkpath(dir.filePath("src/100MEDIA"));
    for (int i = 0; i < 3; ++i) {
        const QString p = dir.filePath(QString("src/100MEDIA/REC%1.MOV").arg(i));
        std::ofstream(p.toStdString()) << "recording " << i;
        fake->all.push_back(FakePlayerLink::Make(p.toStdU16String(), 2024, 5, 1, 10, i, 0, 30, 60, i == 1 ? 2 : 0));
    }
    CKESTRADlg main(nullptr, std::move(link), dir.filePath("Default_Folder.ini").toStdString());
    DlgTest::SetScreenSize(main, {1280, 1024});
    main.show();
    uitest::Pump(20);
    ASSERT_EQ(main.OpenFolder(dir.filePath("src")), 1);
    // The dialogs are built from a window whose selection index is not negative; an index already
    // set is kept.
    if (main.m_nListSel < 0) main.m_nListSel = 0;

    for (uint16_t id : kLanguages) {
        Use(id);
        // The main window lives through all the languages and has to be told of each change, while
        // the dialogs are built anew in each round.
        main.OnLanguageChanged();
        {
            CFormatDlg box(&main);
            box.show();
            for (int page : {0, 1}) {
                box.m_tab->setCurrentIndex(page);
                Dialog(&box);
            }
            // The language label lies on the group's frame, within the group.
            QWidget* label = box.Control(1164);
            // Compares right edges, not widths, as the label does not start at the group's left
            // edge: in a group ending at 300 the label may end at 296.
            Fits("CFormatDlg/static1164 (in its group)", qobject_cast<QLabel*>(label)->text(), label->geometry().right(),
                 box.Control(1137)->geometry().right() - 4);
        }
        // The null entry is the round that sets no mode flag; each other entry sets one, before
        // the flags object and the dialog are made from the window.
        for (uint8_t* mode : {static_cast<uint8_t*>(nullptr), &main.m_bDeleteMode, &main.m_bUnlockMode, &main.m_bKmlMode,
                              &main.m_bRepairMode}) {
            if (mode) *mode = 1;
            CBackupModeFlags flags(main);
            {
                CBackUpDlg d(&main, flags);
                d.show();
                Dialog(&d);
                // The save button has a second caption that Dialog did not see when the box
                // opened, so both states are set and measured.
                d.SetStopLabel(1);
                Control(d.m_btnSave);
                d.SetStopLabel(0);
                Control(d.m_btnSave);
            }
            // Resets the modes so that one round's mode does not add to the next one's.
            main.m_bRepairMode = 0;
            flags.ClearJobModes();
        }
        {
            CSourcegetDlg src(&main);
            src.InitDialog();
            src.show();
            Dialog(&src);
        }
        // The main window: "Sel All" is drawn beside its check box in the
        // room the check box's caption has.
        const QString selAll = QString::fromStdU16String(LoadLangString(161));
        Fits("CKESTRADlg/SelAll caption", selAll, QFontMetrics(main.font()).horizontalAdvance(selAll),
             main.m_StaticCheck.m_nWidth);
        // The main window is really shown, so isVisible picks the buttons now on screen.
        for (QAbstractButton* b : main.findChildren<QAbstractButton*>())
            if (b->isVisible()) Control(b);
    }
    // About fifty captions a language are measured.
    EXPECT_GT(checks, 13 * 50);
    EXPECT_TRUE(misfits.empty()) << misfits.size() << " captions do not fit:\n" << Report();
}

}  // namespace
