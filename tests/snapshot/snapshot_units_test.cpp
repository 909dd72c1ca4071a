// The snapshot name rules, the KML export thread of the main dialog over a
// scripted player, the user-data spans, the "Sel All" caption and the card
// tools' questions and answers as a user meets them (offscreen).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>

#include "app/dlg_test_access.h"
#include "app/CardFormat.h"
#include "app/KESTRADlg.h"
#include "app/UserData.h"
#include "app/dlg_fake_player.h"
#include "controls/ColorListCtrl.h"
#include "controls/StaticCheck.h"
#include "fixtures/scoped_trace_sink.h"
#include "jobs/kml_expect.h"
#include "jobs/run_tool.h"
#include "platform/drive.h"
#include "sdk/KENotify.h"
#include "ui/QtTestApp.h"

// Most dialog tests run a real CKESTRADlg on a GpsFakePlayer, which hands out scripted GPS samples
// and counts the requests. The export tests start the KML thread, pump the event loop so that its
// messages arrive, and compare the written file byte for byte with ExpectedKml. The user-data and
// check-box tests need no main dialog and call their classes directly. The card tests run the real
// format and check on an image file while a timer answers the message boxes. Since they all share
// one process, environment and drive settings made by one test matter to the next.
KE_QT_TEST_APP();

namespace {

using FP = FakePlayerLink;

// A scripted player that also hands out GPS samples and user data.
class GpsFakePlayer : public FakePlayerLink {
public:
    std::vector<std::vector<_GpsValEntry>> gps;  // per play-list index
    std::vector<uint8_t> records, blob;
    int gpsCalls = 0;
    // Called before any sample is copied, so a test can change the dialog's state in the middle of
    // a read.
    std::function<void(int)> onGps;
    // Joins the samples of count recordings from first on. An index outside gps ends the loop, and
    // the result is false when nothing was collected. The call is counted even then.
    bool GetGPSData(std::vector<_GpsValEntry>* out, int first, int count) override {
        out->clear();
        ++gpsCalls;
        if (onGps) onGps(first);
        for (int i = first; i < first + count && i >= 0 && size_t(i) < gps.size(); ++i)
            out->insert(out->end(), gps[size_t(i)].begin(), gps[size_t(i)].end());
        return !out->empty();
    }
    // The index is ignored: the same two buffers are given for any recording. Empty records stand
    // for a failed read and return -1.
    int GetUserData(int, std::vector<uint8_t>* r, std::vector<uint8_t>* d) override {
        *r = records;
        *d = blob;
        return records.empty() ? -1 : 0;
    }
};

_GpsValEntry Sample(uint8_t valid, double lat, double lon) {
    // Value-initialised, so the fields not set below are zero.
    _GpsValEntry e{};
    e.valid = valid;
    e.latitude = lat;
    e.longitude = lon;
    return e;
}

class SnapshotDlg : public ::testing::Test {
protected:
    TempDir tmp;
    // Points into the link that the dialog is given in SetUp, so it must not be used after dlg is
    // reset.
    GpsFakePlayer* fake = nullptr;
    std::unique_ptr<CKESTRADlg> dlg;
    void SetUp() override {
        // No modal box may open here, as nobody would close it and the test would hang. Messages
        // are read from the trace instead.
        qputenv("KE_NO_MESSAGE_BOXES", "1");
        // An empty mount table and an empty device tree keep the drives of the machine out of the
        // tests.
        std::ofstream(tmp.file("mounts")) << "";
        std::filesystem::create_directories(tmp.file("sys"));
        platform::SetDriveRoots(tmp.file("mounts"), tmp.file("sys"));
        auto link = std::make_unique<GpsFakePlayer>();
        fake = link.get();
        dlg = std::make_unique<CKESTRADlg>(nullptr, std::move(link), tmp.file("Default_Folder.ini"));
        DlgTest::SetScreenSize(*dlg, {1280, 1024});
        dlg->show();
        uitest::Pump(20);
    }
    void TearDown() override {
        // The dialog goes first, while the fake drive roots and the temporary folder are still in
        // place.
        dlg.reset();
        platform::SetDriveRoots("", "");
    }
    // The path is given without an extension; the export adds .kml to it. A helper that returns a
    // value cannot use ASSERT, hence EXPECT.
    JobGroupItem Item(const std::string& out, int first, int count) {
        JobGroupItem it = MakeJobGroupItem();
        it.firstIndex = first;
        it.count = count;
        EXPECT_TRUE(SetJobOutputPath(it, std::u16string(out.begin(), out.end())));
        return it;
    }
    void RunExport(const std::vector<JobGroupItem>& items) {
        // Has to be set before the start, because the export takes zero as STOP.
        dlg->m_nJobActive = 1;
        ASSERT_TRUE(dlg->StartKmlExport(items.data(), int(items.size())));
        // The end of the job is reported through this thread's event loop, so the wait has to pump
        // events; a plain sleep would never see the count drop to zero.
        ASSERT_TRUE(uitest::PumpUntil([&] { return dlg->m_nJobActive == 0; }, 5000)) << "no job-done message";
    }
};

TEST(SnapshotName, CompletedAsTheSaveDialogWants) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"/x/Trip.JPG", u"/x/Trip.JPG.jpg"},  // case-sensitive
        {u".jpg", u".jpg.jpg"},                // found at index 0 only
        {u"/x/a.jpg", u"/x/a.jpg"},
        {u"/x/a.jpg.png", u"/x/a.jpg.png"},
        {u"/x/shot", u"/x/shot.jpg"},
    };
    // The ending is added unless a lower-case .jpg occurs somewhere after index 0. That is why
    // a.jpg.png stays as it is, while a name that is nothing but .jpg gets a second one.
    for (const auto& [in, out] : cases) EXPECT_EQ(CKESTRADlg::CompleteSnapshotName(in), out);
}

TEST_F(SnapshotDlg, ProposedNameFollowsRowFileFrameAndView) {
    dlg->m_FileList->InsertItem(0, "a");
    dlg->m_FileList->InsertItem(1, "b");
    dlg->m_FileList->InsertItem(2, "c");
    // Row 2 counts from zero, so every expected name begins with 003.
    dlg->m_FileList->SelectRow(2);
    struct Case {
        int file, pos, mode, side;
        const char16_t* name;
    } cases[] = {
        {12, 345, 2, 0, u"snapshot-003-012-000345-.jpg"},
        {1, -5, 1, 2, u"snapshot-003-001-000000-.jpg"},
        {4, 7, 0, 1, u"snapshot-003-004-000007-sensor.jpg"},
        {4, 7, 0, 2, u"snapshot-003-004-000007-map.jpg"},
        {4, 7, 0, 0, u"snapshot-003-004-000007-.jpg"},
    };
    // The parts are row, file number in three digits and frame in six, with a negative frame shown
    // as zero. The last part is filled only in view mode 0, by side window 1 or 2; in the second
    // row side window 2 adds nothing because the mode is 1.
    for (const Case& c : cases) {
        dlg->m_FileIndx_Cur = c.file;
        dlg->m_nCurPos = c.pos;
        dlg->m_nViewMode = c.mode;
        dlg->m_nSideWindows = c.side;
        EXPECT_EQ(dlg->MakeSnapshotName(), c.name);
    }
}

TEST_F(SnapshotDlg, KmlExportWritesTheLibrarysBytesInAnyLocale) {
    // The middle sample has valid 0 and must leave no line, although its coordinates look usable.
    fake->gps = {{Sample(1, -33.873333, -70.67), Sample(0, 1, 1), Sample(1, 48.125, 11.5875)},
                 {},  // no fix at all: no line, still a step
                 {Sample(1, 51.5, -0.125)}};
    // A comma-decimal locale where the system has one.
    const char* de = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const std::string a = tmp.file("a"), empty = tmp.file("empty");
    // The first item covers all three recordings in one file. The second has a count of 0 and must
    // still give a complete file with no positions.
    RunExport({Item(a, 0, 3), Item(empty, 1, 0)});
    // Put back before the comparison, so the expected text is built with a decimal point.
    std::setlocale(LC_NUMERIC, "C");
    const std::string href = "http://maps.google.com/mapfiles/kml/shapes/track.png";
    // Longitude comes before latitude in each line, the reverse of the argument order of Sample.
    EXPECT_EQ(ReadFileBytes(a + ".kml"),
              ExpectedKml("", href, {"-70.670000,-33.873333,30", "11.587500,48.125000,30", "-0.125000,51.500000,30"}))
        << (de ? "de_DE" : "C");
    EXPECT_EQ(ReadFileBytes(empty + ".kml"), ExpectedKml("", href, {}));
    // One read for each recording of the first item and none for the empty item.
    EXPECT_EQ(fake->gpsCalls, 3);
    if (HaveTool("xmllint")) EXPECT_EQ(RunTool({"xmllint", "--noout", a + ".kml"}).status, 0);
}

TEST_F(SnapshotDlg, KmlExportStopsAfterTheCurrentRecordingOnStop) {
    fake->gps = {{Sample(1, 1, 2)}, {Sample(1, 3, 4)}, {Sample(1, 5, 6)}};
    fake->onGps = [this](int i) {
        if (i == 0) dlg->m_nJobActive = 0;  // STOP while the first recording is read
    };
    const std::string a = tmp.file("stopped");
    // RunExport will not do here: it waits for this value to become zero, which the hook causes
    // while the file is still being written.
    dlg->m_nJobActive = 1;
    // The vector is gone at the end of this statement, so the export may use the pointer only
    // during the call.
    ASSERT_TRUE(dlg->StartKmlExport(std::vector<JobGroupItem>{Item(a, 0, 3)}.data(), 1));
    uitest::Pump(300);
    // Recordings two and three are never asked for, yet the first one's position is still written.
    EXPECT_EQ(fake->gpsCalls, 1);
    // Closed as a whole file.
    EXPECT_EQ(ReadFileBytes(a + ".kml"), ExpectedKml("", "http://maps.google.com/mapfiles/kml/shapes/track.png",
                                                     {"2.000000,1.000000,30"}));
}

TEST_F(SnapshotDlg, AKmlFileThatCannotBeCreatedIsAFailureNotSilence) {
    // Trace lines can come from the export thread while the test runs on this one, so the list is
    // guarded.
    std::mutex lock;
    std::vector<std::string> messages;
    testfix::ScopedTraceSink sink([&](std::string_view line) {
        const size_t at = line.find("CKESTRADlg message ");
        if (at == std::string_view::npos) return;
        std::string m(line.substr(at));
        while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
        std::lock_guard<std::mutex> g(lock);
        messages.push_back(m);
    });
    fake->gps = {{Sample(1, 1, 2)}};
    RunExport({Item(tmp.file("no/such/folder/x"), 0, 1)});
    // The output file is opened before any GPS data is read, so a bad path costs no read.
    EXPECT_EQ(fake->gpsCalls, 0);
    std::lock_guard<std::mutex> g(lock);
    // "Save file error!!", once, as the export ends.
    EXPECT_EQ(messages, std::vector<std::string>{"CKESTRADlg message 305"});
    EXPECT_FALSE(dlg->m_bKmlFailed) << "the failure was not taken by the done handler";
}

TEST_F(SnapshotDlg, ACompanionWindowInThePaneIsCapturedWithThePosition) {
    if (!dlg->m_pGSensorDlg || !HaveTool("exiftool")) GTEST_SKIP() << "no G-sensor window or exiftool";
    QWidget* g = dlg->m_pGSensorDlg;
    g->show();
    uitest::Pump(50);
    dlg->m_nViewMode = 0;
    // In view mode 0, side window 1 selects the G-sensor window as the picture to save.
    dlg->m_nSideWindows = 1;
    dlg->m_GpsCur = Sample(1, -33.5, -70.25);
    const std::string path = tmp.file("sensor.jpg");
    dlg->m_strSnapshotPath = std::u16string(path.begin(), path.end());
    // The handler is called directly, so no timer has to run out first.
    dlg->OnSnapshotTimer();
    ToolResult size = RunTool({"exiftool", "-n", "-s3", "-ImageWidth", "-ImageHeight", "-GPS:GPSLatitudeRef",
                               "-GPS:GPSLongitudeRef", "-GPS:GPSLatitude", path});
    // The picture has exactly the window's size. Latitude -33.5 is stored as 33.5 with the letter
    // S, and -s3 prints bare values, one on each line.
    EXPECT_EQ(size.out, std::to_string(g->width()) + "\n" + std::to_string(g->height()) + "\nS\nW\n33.5\n");
    // Without the window there is nothing to capture: no file.
    dlg->m_nSideWindows = 2;
    const std::string none = tmp.file("none.jpg");
    dlg->m_strSnapshotPath = std::u16string(none.begin(), none.end());
    if (!dlg->m_pGoogleMapDlg) {
        dlg->OnSnapshotTimer();
        EXPECT_FALSE(std::filesystem::exists(none));
    }
}

// ---- user data -----------------------------------------------------------------

void Rec(std::vector<uint8_t>& r, uint32_t chunk, uint32_t off, uint32_t len) {
    // A record is 12 bytes: three 32-bit numbers in the machine's byte order, for chunk, offset
    // and length.
    uint32_t v[3] = {chunk, off, len};
    const uint8_t* p = reinterpret_cast<const uint8_t*>(v);
    r.insert(r.end(), p, p + 12);
}

TEST(UserData, SpansLieInsideTheData) {
    GpsFakePlayer p;
    // With 48 bytes of data, the first two records fill it exactly. Offset 40 plus 24 ends at 64,
    // and 0xFFFFFFF0 plus 32 would wrap to 16 in 32 bits, which looks like a valid end unless the
    // sum is guarded.
    p.blob = std::vector<uint8_t>(48, 7);
    Rec(p.records, 0, 0, 24);
    Rec(p.records, 1, 24, 24);
    Rec(p.records, 2, 40, 24);          // runs past the end
    Rec(p.records, 3, 49, 0);           // starts past the end
    Rec(p.records, 4, 0xFFFFFFF0u, 32); // would wrap around
    p.records.resize(p.records.size() + 5);  // a cut record
    CUserData u;
    ASSERT_TRUE(u.Query(&p, 0));
    // 65 bytes hold five whole records and the 5 spare bytes are dropped. Records with bad spans
    // still count, so the indexes of the others do not shift.
    EXPECT_EQ(u.GetCount(), 5);
    struct {
        int i;
        size_t size;
    } cases[] = {{0, 24}, {1, 24}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {-1, 0}};
    for (const auto& c : cases) {
        // A bad record and an index out of range give the same answer, an empty span that tests
        // false.
        CUserData::Span s = u.GetRecordData(c.i);
        EXPECT_EQ(s.size, c.size) << c.i;
        EXPECT_EQ(bool(s), c.size > 0) << c.i;
    }
    // Spans point into one shared buffer, so neighbouring records lie 24 bytes apart in it.
    EXPECT_EQ(u.GetRecordData(1).data, u.GetRecordData(0).data + 24);
    p.records.clear();
    // A failed query also has to drop the records of the earlier one.
    EXPECT_FALSE(u.Query(&p, 0));
    EXPECT_EQ(u.GetCount(), 0);
    EXPECT_FALSE(u.GetRecordData(0));
}

// ---- the "Sel All" check box ----------------------------------------------------

TEST(StaticCheck, PlacesTheBoxAndDrawsTheCaptionOverTheCurrentBackground) {
    QWidget dialog;
    dialog.resize(900, 700);
    auto* box = new QCheckBox(&dialog);
    QImage background(900, 700, QImage::Format_RGB32);
    background.fill(QColor(10, 40, 200));
    QSize screen(800, 600);
    CStaticCheck c;
    // The hooks are asked anew when a value is needed, so the later changes to screen take effect
    // without another Init. The last two numbers are the caption's width and height.
    c.Init(&dialog,
           {[&](int id) -> QWidget* { return id == 1032 ? box : nullptr; }, [&] { return background; },
            [&] { return screen; }, [] { return QSize(96, 96); }},
           65, 20);
    // Right edges and tops by view mode and screen.
    EXPECT_EQ(c.CheckBoxRight(2), 547 - 74);
    EXPECT_EQ(c.CheckBoxRight(1), 547);
    // The 56 is taken off on the 800x600 screen only; at 1280x1024 the same view mode gives the
    // full 606.
    EXPECT_EQ(c.CheckBoxTop(2), 606 - 56);
    EXPECT_EQ(c.CheckBoxTop(0), 955);
    EXPECT_EQ(c.CheckBoxTop(1), 726);
    screen = QSize(1280, 1024);
    EXPECT_EQ(c.CheckBoxTop(2), 606);
    screen = QSize(800, 600);
    c.PlaceCheckBox(&dialog, 2);
    // The right edge is 547 - 74 = 473, so a box 12 wide starts at 461; the top is 606 - 56 = 550.
    EXPECT_EQ(box->geometry(), QRect(461, 550, 12, 12));

    // The caption: white while the box is enabled, grey while disabled, on
    // the background's own colour (not a built-in picture).
    for (bool enabled : {true, false}) {
        box->setEnabled(enabled);
        QImage canvas(900, 700, QImage::Format_RGB32);
        // Black is neither a text colour nor the background colour, so unpainted pixels can be
        // told apart.
        canvas.fill(Qt::black);
        QPainter p(&canvas);
        QFont f = p.font();
        // Large bold letters have pixels that are wholly covered, and only those keep the exact
        // text colour after smoothing.
        f.setPixelSize(16);
        f.setBold(true);
        dialog.setFont(f);
        c.DrawCaption(&dialog, p, QStringLiteral("Sel All"), 2, -2, 2);
        p.end();
        // The caption starts at the box's right edge and top, moved by the offsets 2 and -2, which
        // gives 475 and 548.
        const QRect area(473 + 2, 550 - 2, 65, 20);
        int text = 0, back = 0, other = 0;
        const QColor want = enabled ? QColor(255, 255, 255) : QColor(136, 136, 136);
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                QColor px = canvas.pixelColor(x, y);
                if (px == want) ++text;
                else if (px == QColor(10, 40, 200)) ++back;
                else ++other;
            }
        EXPECT_GT(text, 20) << enabled;
        // The area has 65 x 20 = 1300 pixels, so nearly half of them must show the background
        // through the letters.
        EXPECT_GT(back, 600) << enabled;
        // QRect's right() is the last column inside, here 539, so this looks at column 541.
        EXPECT_EQ(canvas.pixelColor(area.right() + 2, area.top()), QColor(Qt::black)) << "painted outside the area";
    }
}

// Outside a paint the caption's area is painted at once (the dialog's paint
// draws it), with the box placed.
TEST(StaticCheck, DrawsTheCaptionOnTheWindowAtOnce) {
    struct Dialog : QWidget {
        QRegion painted;
        void paintEvent(QPaintEvent* e) override { painted += e->region(); }
    } dialog;
    dialog.resize(900, 700);
    auto* box = new QCheckBox(&dialog);
    CStaticCheck c;
    c.Init(&dialog,
           {[&](int id) -> QWidget* { return id == 1032 ? box : nullptr; }, [] { return QImage(); },
            [] { return QSize(800, 600); }, [] { return QSize(96, 96); }},
           65, 20);
    // Without a window there is nothing to paint on, and the call says so.
    EXPECT_FALSE(c.DrawCaptionOnWindow(nullptr, QStringLiteral("Sel All"), 2, -2, 2));
    dialog.show();
    // Lets the first full paint of the shown window pass, so that it is not taken for the
    // caption's.
    QCoreApplication::processEvents();
    for (const auto& [dx, dy] : {std::pair{2, -2}, std::pair{-12, -20}}) {
        dialog.painted = QRegion();
        // A wrong place on purpose, so the geometry check below proves that the call moved the
        // box.
        box->setGeometry(0, 0, 1, 1);
        ASSERT_TRUE(c.DrawCaptionOnWindow(&dialog, QStringLiteral("Sel All"), dx, dy, 2));
        // No events are processed since the call, so a paint that was merely queued would not be
        // recorded yet.
        EXPECT_TRUE(dialog.painted.contains(QRect(473 + dx, 550 + dy, 65, 20))) << dx;
        EXPECT_EQ(box->geometry(), QRect(461, 550, 12, 12));
    }
}

// ---- the card tools as the user meets them ---------------------------------------

// Answers every box that appears: OK to questions, and keeps their texts.
struct BoxAnswerer {
    std::vector<QString> texts;
    QTimer timer;
    bool cancel = false;
    BoxAnswerer() {
        timer.setInterval(30);
        // A message box runs its own event loop while the card function waits for it, and this
        // timer keeps firing inside that loop.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* b = qobject_cast<QMessageBox*>(w);
                if (!b || !b->isVisible()) continue;
                // Kept before the click, because the click closes the box.
                texts.push_back(b->text());
                QAbstractButton* ok = b->button(QMessageBox::Ok);
                // Null when the box offers no Cancel, as a plain report does; OK is then pressed
                // even if cancel is set.
                QAbstractButton* no = b->button(QMessageBox::Cancel);
                (cancel && no ? no : ok)->click();
            }
        });
        timer.start();
    }
};

TEST(CardTools, FormatAndCheckAnImageAskFirstAndReport) {
    if (!HaveTool("minfo")) GTEST_SKIP() << "no mtools";
    // The dialog tests set this variable for the whole process, and with it set no question would
    // appear to be answered.
    qunsetenv("KE_NO_MESSAGE_BOXES");
    TempDir tmp;
    const std::string img = tmp.file("card.img");
    std::ofstream(img).close();
    // FAT32 needs at least 65525 clusters, which at 32 KiB each is about 2048 MiB, so 2100 MiB is
    // just enough. The file is only extended, so it takes hardly any disk space.
    std::filesystem::resize_file(img, 2100ull << 20);
    const std::u16string wide(img.begin(), img.end());
    {
        // Each block has its own answerer, so its texts start empty and the previous timer is
        // gone.
        BoxAnswerer a;
        a.cancel = true;
        EXPECT_EQ(FormatCardByBatch(nullptr, wide), 0);
        ASSERT_EQ(a.texts.size(), 1u);
        EXPECT_TRUE(a.texts[0].startsWith("Are you sure to format")) << a.texts[0].toStdString();
        EXPECT_EQ(std::filesystem::file_size(img), 2100ull << 20);
        // The image is still all zeros, which mtools cannot read as a file system.
        EXPECT_NE(RunTool({"minfo", "-i", img, "::"}).status, 0) << "formatted although cancelled";
    }
    {
        BoxAnswerer a;
        EXPECT_EQ(FormatCardByBatch(nullptr, wide), 1);
        // First the question, then the report.
        ASSERT_EQ(a.texts.size(), 2u);
        // Done, and the card has to be put in again to be seen.
        EXPECT_EQ(a.texts[1], "Formatting SD card is completed.\n\nPlease remove the SD card, and then re-plug in.");
        EXPECT_NE(RunTool({"mdir", "-i", img, "::"}).out.find("DCIM"), std::string::npos);
    }
    {
        BoxAnswerer a;
        // The card was formatted just before and has no damage; a check that finds nothing to
        // repair also counts as success.
        EXPECT_EQ(CheckCardByBatch(nullptr, wide), 1);
        ASSERT_EQ(a.texts.size(), 2u);
        EXPECT_TRUE(a.texts[0].startsWith("Are you sure to repair SD card?"));
        EXPECT_EQ(a.texts[1], "Repairing SD card is completed.");
    }
    {
        // No card at all: told so, and never asked.
        BoxAnswerer a;
        EXPECT_EQ(CheckCardByBatch(nullptr, u"/nonexistent/card"), 0);
        ASSERT_EQ(a.texts.size(), 1u);
        EXPECT_TRUE(a.texts[0].startsWith("Failed to repair disk.")) << a.texts[0].toStdString();
    }
}

}  // namespace
