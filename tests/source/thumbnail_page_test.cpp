// The thumbnail page of the main dialog over a scripted player and real
// recordings: each cell's picture against ffmpeg's own decode of that
// recording's first frame, the captions, the page turns, the cell a click
// chooses, and photos drawn as stored.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest/QTest>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>

#include "app/dlg_test_access.h"
#include "app/KESTRADlg.h"
#include "app/ThumbnailWorker.h"
#include "app/dlg_fake_player.h"
#include "controls/ColorCStatic.h"
#include "controls/ColorListCtrl.h"
#include "controls/VxSkinButton.h"
#include "fixtures/mov_builder.h"
#include "platform/drive.h"
#include "platform/trace.h"
#include "ui/QtTestApp.h"

namespace {

bool HaveTool(const char* t) { return movfix::Run({"sh", "-c", std::string("command -v ") + t}) == 0; }

// A recording of its own look: the test pattern turned by a hue.
bool MakeRecording(const std::string& path, int hue, const char* size = "480x270", const char* codec = "libx264") {
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
    return movfix::Run({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", std::string("testsrc=size=") + size + ":rate=15",
                        "-frames:v", "3", "-vf", "hue=h=" + std::to_string(hue), "-c:v", codec, "-pix_fmt",
                        std::string(codec) == "mjpeg" ? "yuvj420p" : "yuv420p", "-an", "-f", "mov", "-y", path}) == 0;
}

// ffmpeg's first frame of a file, scaled by area averaging, as an image.
QImage FfmpegFirstFrame(const std::string& path, QSize size, const std::string& work) {
    const std::string raw = work + "/ref.bgra";
    // As stored: no turn by a photo's orientation tag.
    if (movfix::Run({"ffmpeg", "-loglevel", "error", "-noautorotate", "-i", path, "-frames:v", "1", "-vf",
                     "scale=" + std::to_string(size.width()) + ":" + std::to_string(size.height()) + ":flags=area",
                     "-f", "rawvideo", "-pix_fmt", "bgra", "-y", raw}) != 0)
        return {};
    std::ifstream f(raw, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() != size_t(size.width()) * size_t(size.height()) * 4) return {};
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) std::memcpy(img.scanLine(y), b.data() + size_t(y) * size.width() * 4, size_t(size.width()) * 4);
    return img;
}

double Psnr(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 0;
    double se = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const double d[3] = {double(qRed(p) - qRed(q)), double(qGreen(p) - qGreen(q)), double(qBlue(p) - qBlue(q))};
            se += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        }
    const double mse = se / (3.0 * a.width() * a.height());
    return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

class ThumbnailPage : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    FakePlayerLink* fake = nullptr;
    std::unique_ptr<CKESTRADlg> dlg;
    std::mutex traceLock;
    std::vector<std::string> traced;

    void SetUp() override {
        if (!HaveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
        qputenv("KE_NO_MESSAGE_BOXES", "1");
        std::ofstream(tmp.filePath("mounts").toStdString()) << "";
        QDir().mkpath(tmp.filePath("sys"));
        platform::SetDriveRoots(tmp.filePath("mounts").toStdString(), tmp.filePath("sys").toStdString());
        platform::SetTraceSink([this](std::string_view l) {
            std::lock_guard<std::mutex> g(traceLock);
            traced.emplace_back(l);
        });
        auto link = std::make_unique<FakePlayerLink>();
        fake = link.get();
        dlg = std::make_unique<CKESTRADlg>(nullptr, std::move(link), tmp.filePath("Default_Folder.ini").toStdString());
        DlgTest::SetScreenSize(*dlg, {1280, 1024});
        dlg->show();
        uitest::Pump(20);
    }
    void TearDown() override {
        dlg.reset();
        platform::SetTraceSink(nullptr);
        platform::SetDriveRoots("", "");
    }
    std::string Last(const std::string& what) {
        std::lock_guard<std::mutex> g(traceLock);
        for (auto it = traced.rbegin(); it != traced.rend(); ++it)
            if (it->find(what) != std::string::npos) return *it;
        return {};
    }
    // A folder of n recordings, admitted by the player, opened as a source.
    std::vector<std::string> OpenFolderOf(int n, const std::string& name) {
        std::vector<std::string> paths;
        for (int i = 0; i < n; ++i) {
            const std::string p = tmp.filePath(QString::fromStdString(name)).toStdString() + "/REC" + std::to_string(1000 + i) + ".MOV";
            EXPECT_TRUE(MakeRecording(p, i * 36));
            paths.push_back(p);
            fake->all.push_back(FakePlayerLink::Make(QString::fromStdString(p).toStdU16String(), 2024, 5, 1, 10, i, 0, 15, 15));
        }
        EXPECT_EQ(dlg->OpenFolder(tmp.filePath(QString::fromStdString(name))), 1);
        return paths;
    }
    // The pane at a client size of w x h, and the folder row's click.
    void RowClickAtPaneSize(int w, int h) {
        dlg->m_VideoWnd[0]->resize(w + 2 * CColorCStatic::kBorder, h + 2 * CColorCStatic::kBorder);
        dlg->m_bStillShown = 1;
        dlg->ReloadFolderRow(0, true);
    }
    bool WaitForPictures() {
        return uitest::PumpUntil([&] { return dlg->m_pThumbs && dlg->m_pThumbs->Waiting() == 0 && Last("waiting 0") != ""; }, 30000);
    }
};

TEST_F(ThumbnailPage, EachCellShowsItsRecordingsFirstFrameAsFfmpegDecodesIt) {
    const auto paths = OpenFolderOf(10, "DCIM/100MEDIA");
    RowClickAtPaneSize(1280, 720);
    ASSERT_EQ(dlg->m_bStillShown, 1);
    // Drawn at once, before any picture was made; completed as they arrive.
    EXPECT_NE(Last("cells 8 waiting 8").find("[Page 1 / 2]"), std::string::npos) << Last("CKESTRADlg page");
    EXPECT_NE(Last("CKESTRADlg page").find("[Place " + tmp.filePath("DCIM/100MEDIA").toStdString() + "]"), std::string::npos);
    ASSERT_TRUE(WaitForPictures());
    const thumbs::PageGeometry g = thumbs::PageGeometry::Of(1280, 720);
    const int h = thumbs::VideoPictureHeight(g.cell, 1);
    std::vector<QImage> refs;
    for (int k = 0; k < 8; ++k) refs.push_back(FfmpegFirstFrame(paths[size_t(k)], g.PictureRect(k, h).size(), tmp.path().toStdString()));
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        const QRect pic = g.PictureRect(k, h);
        ASSERT_FALSE(refs[size_t(k)].isNull());
        // The caption's first line lies over the picture's last rows.
        const QRect top(0, 0, pic.width(), pic.height() - 8);
        const QImage cell = dlg->m_imgPage.copy(pic).copy(top);
        const double own = Psnr(cell, refs[size_t(k)].copy(top));
        EXPECT_GT(own, 35.0);
        // And not the neighbour's.
        EXPECT_LT(Psnr(cell, refs[size_t((k + 1) % 8)].copy(top)), own - 5);
    }
}

TEST_F(ThumbnailPage, PagesTurnAndWrapAndACellClickPlaysItsRecording) {
    OpenFolderOf(10, "DCIM/100MEDIA");
    RowClickAtPaneSize(1280, 720);
    CColorCStatic* pane = dlg->m_VideoWnd[0];
    EXPECT_EQ(dlg->ThumbnailsOnPage(), 8);
    // A click off the cells turns the page: 2, then back to 1.
    struct Turn {
        std::function<void()> go;
        int page;
    } turns[] = {
        {[&] { dlg->NextThumbnailPage(); }, 1},
        {[&] { dlg->NextThumbnailPage(); }, 0},
        {[&] { dlg->PrevThumbnailPage(); }, 1},
        {[&] { dlg->PrevThumbnailPage(); }, 0},
    };
    for (const Turn& t : turns) {
        t.go();
        EXPECT_EQ(dlg->m_nThumbPage, t.page);
        EXPECT_NE(Last("CKESTRADlg page").find("[Page " + std::to_string(t.page + 1) + " / 2]"), std::string::npos);
    }
    dlg->NextThumbnailPage();
    EXPECT_EQ(dlg->ThumbnailsOnPage(), 2);
    // On the second page, a click in an empty cell turns to the first.
    QTest::mouseClick(pane, Qt::LeftButton, {}, QPoint(330, 350) + QPoint(CColorCStatic::kBorder, CColorCStatic::kBorder));
    ASSERT_TRUE(uitest::PumpUntil([&] { return dlg->m_nThumbPage == 0; }, 3000));
    EXPECT_EQ(dlg->m_bStillShown, 1);
    // At 1280 x 720 the click at (330, 350) is cell 5: the sixth recording.
    fake->calls.clear();
    QTest::mouseClick(pane, Qt::LeftButton, {}, QPoint(330, 350) + QPoint(CColorCStatic::kBorder, CColorCStatic::kBorder));
    ASSERT_TRUE(uitest::PumpUntil([&] { return dlg->m_bStillShown == 0; }, 3000));
    EXPECT_EQ(dlg->m_FileIndx_Cur, 6);
    EXPECT_EQ(fake->selected, 5);
    EXPECT_EQ(dlg->m_Grid->currentIndex().row(), 6);
    dlg->OnPlayPause();
    EXPECT_TRUE(fake->playing);
    EXPECT_EQ(fake->selected, 5);
}

// Right clicks as Qt hands them over: a quick second one arrives only as a
// double click, which must still turn the page (or open the menu) again.
TEST_F(ThumbnailPage, QuickRightClicksEachTurnThePageBack) {
    OpenFolderOf(5, "DCIM/100MEDIA");
    RowClickAtPaneSize(1280, 400);  // one row of four cells: two pages
    CColorCStatic* pane = dlg->m_VideoWnd[0];
    ASSERT_EQ(dlg->ThumbnailsOnPage(), 4);
    int menus = 0;
    pane->m_execMenu = [&](QMenu*, QPoint) -> QAction* {
        ++menus;
        return nullptr;
    };
    const QPoint border(CColorCStatic::kBorder, CColorCStatic::kBorder);
    const QPoint offCells = QPoint(100, 380) + border, onCell = QPoint(100, 100) + border;
    const QPoint secondCell = QPoint(420, 100) + border;  // the last page holds one recording only
    struct Case {
        const char* what;
        bool twice;
        QPoint at;
        int start, page, turns, menus;
    } cases[] = {
        {"one click off the cells", false, offCells, 0, 1, 1, 0},
        {"a quick second click off the cells", true, offCells, 0, 0, 2, 0},
        {"one click on a cell", false, onCell, 0, 0, 0, 1},
        {"a quick second click on a cell", true, onCell, 0, 0, 0, 2},
        {"a cell beyond the last recording", false, secondCell, 1, 0, 1, 0},
    };
    // Pages shown by a turn (a picture that arrives redraws without this line).
    const auto turns = [&] {
        std::lock_guard<std::mutex> g(traceLock);
        return int(std::count_if(traced.begin(), traced.end(),
                                 [](const std::string& l) { return l.find("ShowThumbnailPage page") != std::string::npos; }));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dlg->m_nThumbPage = c.start;
        dlg->ShowThumbnailPage(true, false);
        menus = 0;
        const int before = turns();
        // Through the dialog's window, where Qt tells double clicks apart.
        QWindow* win = dlg->windowHandle();
        const QPoint at = pane->mapTo(dlg.get(), c.at);
        if (c.twice)
            QTest::mouseDClick(win, Qt::RightButton, {}, at);
        else
            QTest::mouseClick(win, Qt::RightButton, {}, at);
        uitest::Pump(20);
        EXPECT_EQ(dlg->m_nThumbPage, c.page);
        EXPECT_EQ(turns() - before, c.turns);
        EXPECT_EQ(menus, c.menus);
        EXPECT_EQ(dlg->m_bStillShown, c.menus == 0 ? 1 : 0);  // a cell's click chose its recording
    }
}

TEST_F(ThumbnailPage, PanesWithoutAPageDrawNothingAndChooseNothing) {
    OpenFolderOf(3, "DCIM/100MEDIA");
    struct Size {
        int w, h;
    } sizes[] = {{3, 300}, {1200, 200}, {0, 0}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        RowClickAtPaneSize(s.w, s.h);
        EXPECT_EQ(dlg->ThumbnailsOnPage(), 0);
        dlg->NextThumbnailPage();
        dlg->PrevThumbnailPage();
        dlg->SelectThumbnailCell(0, true);
        EXPECT_EQ(dlg->m_nThumbPage, 0);
        EXPECT_TRUE(dlg->IsPointOutsidePage({1, 1}));
    }
}

TEST_F(ThumbnailPage, PicturesAreMadeOncePerSource) {
    const auto paths = OpenFolderOf(2, "DCIM/100MEDIA");
    RowClickAtPaneSize(640, 480);
    ASSERT_TRUE(WaitForPictures());
    dlg->m_bStillShown = 1;
    dlg->ShowThumbnailPage(true, false);
    EXPECT_NE(Last("CKESTRADlg page").find("waiting 0"), std::string::npos) << "kept pictures made again";
    // A new source starts afresh.
    dlg->OpenFolder(tmp.filePath("DCIM/100MEDIA"));
    RowClickAtPaneSize(640, 480);
    EXPECT_NE(Last("CKESTRADlg page").find("waiting 2"), std::string::npos);
}

TEST(FirstFrame, CodecsAndSizesAgainstFfmpeg) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    QTemporaryDir tmp;
    struct Case {
        const char* size;
        const char* codec;
        QSize cell;
    } cases[] = {
        {"640x360", "libx264", {312, 175}},
        {"1280x720", "libx264", {152, 83}},
        {"320x240", "mjpeg", {312, 232}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.size) + " " + c.codec);
        const std::string p = tmp.filePath(QString("f%1.MOV").arg(n++)).toStdString();
        ASSERT_TRUE(MakeRecording(p, 90, c.size, c.codec));
        CThumbnailCache::Request r{QString::fromStdString(p).toStdU16String(), false, 4, c.cell};
        const QImage own = CThumbnailCache::Make(r);
        ASSERT_EQ(own.size(), c.cell);
        EXPECT_GT(Psnr(own, FfmpegFirstFrame(p, c.cell, tmp.path().toStdString())), 35.0);
    }
    // Damaged or missing files give no picture, and no crash.
    const std::string cut = tmp.filePath("cut.MOV").toStdString();
    {
        std::ifstream in(tmp.filePath("f0.MOV").toStdString(), std::ios::binary);
        std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(cut, std::ios::binary).write(b.data(), std::streamsize(b.size() / 3));
    }
    for (const std::string& bad : {cut, tmp.filePath("none.MOV").toStdString(), tmp.path().toStdString()}) {
        CThumbnailCache::Request r{QString::fromStdString(bad).toStdU16String(), false, 4, {100, 60}};
        EXPECT_TRUE(CThumbnailCache::Make(r).isNull()) << bad;
    }
}

TEST(FirstFrame, PhotoDrawnAsStoredWhateverItsOrientationTag) {
    if (!HaveTool("ffmpeg") || !HaveTool("exiftool")) GTEST_SKIP() << "no ffmpeg or exiftool";
    QTemporaryDir tmp;
    const std::string jpg = tmp.filePath("p.jpg").toStdString();
    ASSERT_EQ(movfix::Run({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1",
                           "-q:v", "2", "-y", jpg}),
              0);
    ASSERT_EQ(movfix::Run({"exiftool", "-q", "-overwrite_original", "-Orientation=6", "-n", jpg}), 0);
    std::string o;
    movfix::Run({"exiftool", "-s3", "-n", "-Orientation", jpg}, &o);
    ASSERT_EQ(o.substr(0, 1), "6");
    const QSize cell(312, thumbs::PhotoPictureHeight(320, 320, 240));
    CThumbnailCache::Request r{QString::fromStdString(jpg).toStdU16String(), true, 4, cell};
    const QImage own = CThumbnailCache::Make(r);
    ASSERT_EQ(own.size(), QSize(312, 234));  // landscape as stored, not turned to portrait
    EXPECT_GT(Psnr(own, FfmpegFirstFrame(jpg, cell, tmp.path().toStdString())), 30.0);
}

TEST_F(ThumbnailPage, PhotoSourceShowsItsJpegsAndACellShowsThePhotoStretched) {
    if (!HaveTool("exiftool")) GTEST_SKIP() << "no exiftool";
    const QString folder = tmp.filePath("photos");
    QDir().mkpath(folder + "/sub");
    const char* names[] = {"b.JPG", "a.jpg", "sub/c.jpeg"};
    for (const char* n : names)
        ASSERT_EQ(movfix::Run({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v",
                               "1", "-y", (folder + "/" + n).toStdString()}),
                  0);
    std::ofstream((folder + "/notes.txt").toStdString()) << "x";
    dlg->m_vecSourceFolders = {folder.toStdU16String()};
    dlg->m_cSourceKind = SOURCE_PHOTO;
    dlg->FillFolderRows();
    dlg->m_VideoWnd[0]->resize(644, 484);
    fake->calls.clear();
    dlg->ReloadFolderRow(0, true);
    EXPECT_EQ(dlg->CountPhotos(), 3);
    ASSERT_EQ(dlg->m_nFileLast, 2);
    ASSERT_EQ(dlg->m_vecPhotos.size(), 3u);
    EXPECT_EQ(QFileInfo(QString::fromStdU16String(dlg->m_vecPhotos[0])).fileName(), "a.jpg");
    EXPECT_TRUE(fake->calls.empty() || std::find(fake->calls.begin(), fake->calls.end(), "Play") == fake->calls.end());
    // Opened as the card type of the player, with the TOOLBOX at hand and
    // no SNAPSHOT; the first photo is the one drawn.
    EXPECT_NE(std::find(fake->calls.begin(), fake->calls.end(), "SetSourceType 2"), fake->calls.end());
    EXPECT_TRUE(dlg->Button(1014)->isEnabled());
    EXPECT_FALSE(dlg->Button(1004)->isEnabled());
    EXPECT_EQ(dlg->m_bStillShown, 0);
    EXPECT_EQ(QFileInfo(QString::fromStdU16String(dlg->m_strPhotoShown)).fileName(), "a.jpg");
    EXPECT_EQ(dlg->m_imgPhoto.size(), QSize(320, 240));
    // Photos of one day share a segment.
    for (const auto& r : dlg->m_FileTable) EXPECT_EQ(r.segment, dlg->m_FileTable.front().segment);
    // A grid click draws its photo.
    dlg->OnLButtonDownGrid(3);
    EXPECT_EQ(QFileInfo(QString::fromStdU16String(dlg->m_strPhotoShown)).fileName(), "c.jpeg");
    EXPECT_EQ(dlg->m_imgPhoto.size(), QSize(320, 240));
    // The page of the photos.
    dlg->ShowThumbnailPage(true, false);
    EXPECT_EQ(dlg->m_bStillShown, 1);
    ASSERT_TRUE(WaitForPictures());
    dlg->SelectThumbnailCell(1, true);
    EXPECT_EQ(dlg->m_bStillShown, 0);
    EXPECT_EQ(QFileInfo(QString::fromStdU16String(dlg->m_strPhotoShown)).fileName(), "b.JPG");
    EXPECT_EQ(dlg->m_imgPhoto.size(), QSize(320, 240));
    // PLAY does nothing for photos.
    dlg->OnPlayPause();
    EXPECT_FALSE(fake->playing);
    // A folder without photos says so.
    const QString empty = tmp.filePath("nophotos");
    QDir().mkpath(empty);
    dlg->m_vecSourceFolders = {empty.toStdU16String()};
    dlg->FillFolderRows();
    dlg->ReloadFolderRow(0, true);
    EXPECT_NE(Last("CKESTRADlg message"), "");
    EXPECT_NE(Last("CKESTRADlg message").find("355"), std::string::npos);
}

}  // namespace

namespace {

// A delete that takes the last folder row leaves no source: the page of its
// thumbnails goes with it (it stayed on the pane until something else was
// drawn).
TEST_F(ThumbnailPage, ADeleteThatEmptiesTheListTakesThePageAway) {
    OpenFolderOf(2, "DCIM/100MEDIA");
    // The card's "DCIM" as the source: its folder rows may be deleted.
    ASSERT_EQ(dlg->OpenFolder(tmp.filePath("DCIM")), 1);
    RowClickAtPaneSize(640, 360);
    ASSERT_EQ(dlg->m_bStillShown, 1);
    ASSERT_TRUE(WaitForPictures());
    CColorCStatic* pane = dlg->m_VideoWnd[0];
    const QRect cell = thumbs::PageGeometry::Of(640, 360).PictureRect(0, thumbs::VideoPictureHeight(160, 1));
    const QImage page = pane->grab(cell.translated(pane->ClientRect().topLeft())).toImage();
    DlgTest::Confirm(*dlg) = [](const QString&, const QString&) { return true; };
    dlg->m_FileList->SetCheck(0, true);
    dlg->Button(1112)->click();
    ASSERT_TRUE(uitest::PumpUntil([&] { return Last("OnFolderDeleteDone") != ""; }, 20000));
    uitest::Pump(20);
    EXPECT_FALSE(QDir(tmp.filePath("DCIM/100MEDIA")).exists());
    EXPECT_EQ(dlg->m_nFileLast, -1);
    EXPECT_EQ(dlg->m_bStillShown, 0);
    EXPECT_TRUE(dlg->m_imgPage.isNull());
    const QImage after = pane->grab(cell.translated(pane->ClientRect().topLeft())).toImage();
    EXPECT_NE(after, page) << "the deleted recording's thumbnail is still on the pane";
}

}  // namespace
