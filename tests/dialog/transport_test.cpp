// The main dialog's transport and job notifications as a user meets them,
// offscreen over a scripted player: a click on the position slider, the
// window buttons while a job steps, G-sensor blocks that arrive while a
// folder loads, and the skin pictures the layout and the graph ask for.
#include <gtest/gtest.h>

#include <QFile>
#include <QScreen>
#include <QPaintEvent>
#include <QTest>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/dlg_test_access.h"
#include "app/GSensor.h"
#include "app/KESTRADlg.h"
#include "app/ObjLayout.h"
#include "controls/BitmapSlider.h"
#include "controls/ColorListCtrl.h"
#include "controls/ColorCStatic.h"
#include "controls/SkinBitmaps.h"
#include "controls/TextProgressCtrl.h"
#include "controls/VxSkinButton.h"
#include "dialog_fixture.h"
#include "sdk/KENotify.h"
#include "ui/QtTestApp.h"
#include "ui/SkinFixtures.h"

namespace {

// A player that, while it loads a list, hands the dialog the G-sensor block
// of the file it closes, as a player thread posts it.
class PostingPlayer : public SlowPlayer {
public:
    platform::Window* notify = nullptr;
    std::shared_ptr<GSensorBlock> block;
    int LoadFileList(const std::vector<std::u16string>& paths) override {
        if (notify && block) {
            notify->Post({WM_KE_SENSOR_HEADER, 0, reinterpret_cast<intptr_t>(&block->info), block});
            notify->Post({WM_KE_SENSOR_DATA, 0, reinterpret_cast<intptr_t>(block->samples.data()), block});
        }
        return SlowPlayer::LoadFileList(paths);
    }
};

std::shared_ptr<GSensorBlock> Block(int n) {
    auto b = std::make_shared<GSensorBlock>();
    for (int i = 0; i < n; ++i) b->samples.push_back(GSensorBlockSample{uint16_t(i * 3), 50, -40, 20});
    b->info.length = int32_t(b->samples.size() * 8);
    return b;
}

class Transport : public Dialog {
protected:
    PostingPlayer* poster = nullptr;
    void StartPosting() {
        auto link = std::make_unique<PostingPlayer>();
        poster = link.get();
        fake = link.get();
        dlg = std::make_unique<CKESTRADlg>(nullptr, std::move(link), dir.filePath("Default_Folder.ini").toStdString());
        DlgTest::SetScreenSize(*dlg, {1280, 1024});
        poster->notify = dlg->MessageWindow();
    }
    void OpenWithLength(int frames) {
        ASSERT_EQ(dlg->OpenFolder(MakeCard({{"100MEDIA", 2}, {"101MEDIA", 1}})), 1);
        dlg->MessageWindow()->Post({WM_KE_FILE_LENGTH, 0, frames, nullptr});
        dlg->MessageWindow()->Post({WM_KE_PLAY_POSITION, 0, 0, nullptr});
        uitest::Pump(30);
        ASSERT_TRUE(fake->open);
    }
};

// A click on the slider's channel seeks to the place under the cursor and
// leaves playback as it was; a click on the thumb seeks to where it stands.
TEST_F(Transport, SliderClickSeeksAndKeepsThePlayState) {
    Start();
    Show();
    OpenWithLength(300);
    CBitmapSlider* s = dlg->m_sliderPos;
    ASSERT_GT(s->width(), 100);
    struct Case {
        const char* what;
        bool playing;
        int x;  // pixel of the click in the slider
    };
    const Case cases[] = {
        {"channel while playing", true, s->width() / 3},
        {"channel further on while playing", true, s->width() * 3 / 4},
        {"channel while paused", false, s->width() / 5},
        {"thumb while playing", true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.playing != fake->playing) dlg->OnPlayPause();
        ASSERT_EQ(fake->playing, c.playing);
        fake->seekTo = -1;
        const int x = c.x < 0 ? s->GetThumbX(s->GetPos()) : c.x;
        const int want = c.x < 0 ? s->GetPos() : s->PosFromX(x);
        QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(x, s->height() / 2));
        uitest::Pump(30);
        EXPECT_EQ(fake->seekTo, want);
        EXPECT_EQ(s->GetPos(), want);
        EXPECT_EQ(dlg->m_nCurPos, want);
        EXPECT_EQ(fake->playing, c.playing);
        EXPECT_EQ(dlg->m_nPlayState, c.playing ? 0 : 1);
        EXPECT_EQ(dlg->m_bSliderDrag, 0);
        EXPECT_EQ(dlg->Button(1002)->toolTip(), c.playing ? "Pause" : "Play");
    }
}

// While a job steps, the window cannot be closed, minimised or resized by
// its buttons; the bar follows the steps up to 100 and stays there.
TEST_F(Transport, JobStepsHoldTheWindowButtonsAndMoveTheBar) {
    Start();
    Show();
    OpenWithLength(300);
    for (int id : {1011, 1015, 1116, 1117, 1118}) ASSERT_TRUE(dlg->Control(id)->isEnabled()) << id;
    dlg->m_dJobDone = 0;
    dlg->m_dJobTotal = 0.4;
    const int bar[] = {40, 80, 80, 80};  // 120 % and more leave it at its last value
    for (int want : bar) {
        dlg->MessageWindow()->Post({WM_KE_JOB_STEP, 0, 0, nullptr});
        uitest::Pump(10);
        EXPECT_EQ(dlg->m_Progress->GetBarPos(), want);
    }
    for (int id : {1011, 1015, 1116, 1117, 1118}) EXPECT_FALSE(dlg->Control(id)->isEnabled()) << id;
}

// G-sensor blocks handed over while a folder row's list is rebuilt belong
// to the file that closed: the graph keeps none of them. The file opened
// after the load gives its block as usual.
TEST_F(Transport, SensorBlocksDuringAFolderLoadAreNotKept) {
    StartPosting();
    Show();
    OpenWithLength(300);
    dlg->ShowGSensorWindow(5);
    ASSERT_NE(dlg->m_pGSensorDlg, nullptr);
    poster->block = Block(40);
    poster->delayMs = 300;  // the wait dialog's loop hands the posts over meanwhile
    std::weak_ptr<GSensorBlock> watch = poster->block;
    dlg->OnListClick(1);
    ASSERT_EQ(dlg->m_nFileLast, 0);
    EXPECT_EQ(dlg->m_pGSensorBlock, nullptr);
    EXPECT_EQ(dlg->m_bThumbPass, 0) << "the hold ends with the load";
    poster->block.reset();
    uitest::Pump(30);
    EXPECT_TRUE(watch.expired()) << "nothing keeps the dropped block";
    // The block of the file now open is kept and reaches the graph.
    auto now = Block(25);
    dlg->MessageWindow()->Post({WM_KE_SENSOR_HEADER, 0, reinterpret_cast<intptr_t>(&now->info), now});
    dlg->MessageWindow()->Post({WM_KE_SENSOR_DATA, 0, reinterpret_cast<intptr_t>(now->samples.data()), now});
    uitest::Pump(30);
    EXPECT_EQ(dlg->m_pGSensorBlock, now);
}

// A double-click on a grid row plays it; the next click on another row
// opens that file (the double-click's guard against its own click swallowed
// it, and the grid then pointed at one file while the other was open).
TEST_F(Transport, GridClickAfterADoubleClickOpensItsFile) {
    Start();
    Show();
    ASSERT_EQ(dlg->OpenFolder(MakeCard({{"100MEDIA", 3}})), 1);
    QWidget* vp = dlg->m_Grid->viewport();
    auto cell = [&](int row) { return dlg->m_Grid->visualRect(dlg->m_pGridModel->index(row, 1)).center(); };
    // As the X server gives a double-click: a click, then the second press.
    QTest::mouseClick(vp, Qt::LeftButton, {}, cell(1));
    QTest::mouseDClick(vp, Qt::LeftButton, {}, cell(1));
    uitest::Pump(30);
    ASSERT_TRUE(fake->playing);
    EXPECT_EQ(dlg->m_nPlayState, 0);
    struct Case {
        int row, selected;
    };
    for (const Case c : {Case{3, 2}, Case{2, 1}}) {
        SCOPED_TRACE(c.row);
        QTest::mouseClick(vp, Qt::LeftButton, {}, cell(c.row));
        uitest::Pump(30);
        EXPECT_EQ(dlg->m_FileIndx_Cur, c.row);
        EXPECT_EQ(fake->selected, c.selected);
        EXPECT_FALSE(fake->playing);
    }
}

// Switching a companion window on or off moves the lists under the pane:
// the grid comes back to the current file.
TEST_F(Transport, CompanionTogglesKeepTheCurrentFileInTheGrid) {
    Start(false);
    Show();
    ASSERT_EQ(dlg->OpenFolder(MakeCard({{"100MEDIA", 4}})), 1);
    dlg->OnLButtonDownGrid(3);
    ASSERT_EQ(dlg->m_FileIndx_Cur, 3);
    struct Case {
        const char* what;
        std::function<void()> toggle;
    };
    const Case cases[] = {
        {"G-sensor off", [&] { dlg->OnGSensorCommand(); }},
        {"G-sensor on", [&] { dlg->OnGSensorCommand(); }},
        {"map on without a network", [&] { dlg->OnGoogleMapCommand(); }},
        {"map off", [&] { dlg->OnGoogleMapCommand(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dlg->m_Grid->setCurrentIndex(dlg->m_pGridModel->index(1, 1));  // the view moved elsewhere
        c.toggle();
        uitest::Pump(10);
        EXPECT_EQ(dlg->m_Grid->currentIndex().row(), 3);
        EXPECT_EQ(dlg->m_FileIndx_Cur, 3);
    }
}

// Every picture the layout and the graph ask for is there, at its size: the
// slider of screens up to 800 wide and the graph's two legends.
TEST(SkinPictures, LayoutAndGraphFindTheirBitmaps) {
    struct Case {
        uint32_t id;
        QSize size;
    };
    const Case cases[] = {{272, {532, 11}}, {273, {532, 11}}, {223, {160, 35}}, {276, {160, 700}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const QImage img = skin::LoadSkinBitmap(c.id);
        ASSERT_FALSE(img.isNull());
        EXPECT_EQ(img.size(), c.size);
    }
    // The 800-wide screen's slider is as wide as its channel picture.
    LayoutInput in;
    in.screen = {800, 600};
    in.viewMode = 2;
    const LayoutGeometry g = ComputeLayout(LayoutProfile{}, in);
    EXPECT_EQ(g.sliderChannel, 272);
    EXPECT_EQ(g.sliderThumb, 273);
    EXPECT_EQ(g.slider.width(), skin::LoadSkinBitmap(272).width());
}

// The graph's legend: the small one docked under the pane, the tall one
// when the graph fills the one-pane view.
TEST_F(Transport, GraphLegendFollowsTheView) {
    Start();
    Show();
    dlg->ShowGSensorWindow(5);
    ASSERT_NE(dlg->m_pGSensorDlg, nullptr);
    EXPECT_EQ(dlg->m_pGSensorDlg->Legend().size(), QSize(160, 35));
    dlg->OnViewSizeChange(0);
    dlg->ShowGSensorWindow(5);
    ASSERT_NE(dlg->m_pGSensorDlg, nullptr);
    EXPECT_EQ(dlg->m_pGSensorDlg->Legend().size(), QSize(160, 700));
    dlg->OnViewSizeChange(1);
    if (!dlg->m_pGSensorDlg) dlg->ShowGSensorWindow(5);
    ASSERT_NE(dlg->m_pGSensorDlg, nullptr);
    EXPECT_EQ(dlg->m_pGSensorDlg->Legend().size(), QSize(160, 35));
}

}  // namespace

namespace {

// The snapshot's name carries the frame the pane shows: the player reports
// the frames it showed before a pause in messages that arrive after it
// (they used to be dropped, and the name lagged two frames behind).
TEST_F(Dialog, SnapshotNameCarriesTheFrameShown) {
    Start();
    Show();
    ASSERT_EQ(dlg->OpenFolder(MakeCard({{"100MEDIA", 2}})), 1);
    dlg->MessageWindow()->Post({WM_KE_FILE_LENGTH, 0, 300, nullptr});
    dlg->MessageWindow()->Post({WM_KE_PLAY_POSITION, 0, 0, nullptr});
    uitest::Pump(20);
    dlg->OnPlayPause();
    ASSERT_EQ(dlg->m_nPlayState, 0);
    auto post = [&](intptr_t frame) { dlg->MessageWindow()->Post({WM_KE_PLAY_TIME, 0, frame, nullptr}); };
    post(65);
    post(66);
    uitest::Pump(20);
    // Paused on frame 68: the reports of 67 and 68 come late.
    dlg->OnPlayPause();
    ASSERT_EQ(dlg->m_nPlayState, 1);
    post(67);
    post(68);
    uitest::Pump(20);
    EXPECT_EQ(QString::fromStdU16String(dlg->MakeSnapshotName()).toStdString(), "snapshot-001-001-000068-.jpg");
    EXPECT_EQ(dlg->m_sliderPos->GetPos(), 66) << "the slider itself stays where the pause found it";
    // STOP shows the start again.
    dlg->OnStop();
    EXPECT_EQ(QString::fromStdU16String(dlg->MakeSnapshotName()).toStdString(), "snapshot-001-001-000000-.jpg");
}

// Back from full screen while paused, the pane is drawn again at its own
// size: the full-size picture is not left behind the normal one.
TEST_F(Dialog, BackFromFullScreenWhilePausedRedrawsAtThePanesSize) {
    Start();
    Show();
    ASSERT_EQ(dlg->OpenFolder(MakeCard({{"100MEDIA", 1}})), 1);
    CColorCStatic* pane = dlg->m_VideoWnd[0];
    auto paint = [&] { pane->Pane()->WithImage([](QImage& img) { img.fill(qRgb(200, 0, 0)); }); };
    auto red = [&] {
        bool any = false;
        pane->Pane()->WithImage([&](QImage& img) { any = !img.isNull() && (img.pixel(img.width() / 2, img.height() / 2) & 0xFFFFFF) == 0xC80000; });
        return any;
    };
    const QRect before = pane->geometry();
    paint();  // the paused frame at the pane's size
    pane->OnLButtonDblClk();
    ASSERT_TRUE(CColorCStatic::IsOwnFullScreen());
    paint();  // drawn again at the screen's size
    ASSERT_TRUE(red());
    pane->OnLButtonDblClk();
    ASSERT_FALSE(CColorCStatic::IsOwnFullScreen());
    EXPECT_EQ(pane->geometry(), before);
    EXPECT_FALSE(red()) << "the full-size picture is still in the pane";
    // While playing too: the frames drawn next cover only the picture, the
    // bars around it would keep the full-size one.
    dlg->OnPlayPause();
    pane->OnLButtonDblClk();
    paint();
    pane->OnLButtonDblClk();
    EXPECT_FALSE(red()) << "the full-size picture is still in the pane while playing";
    dlg->OnPlayPause();
}

}  // namespace

// A click on another row applies the PAUSE/PLAY strip again: the "UI"
// folder is searched once, and again only after something in it changed,
// which then shows at the next click.
TEST_F(Transport, GridClicksSearchTheSkinFolderOnlyAfterItChanged) {
    uitest::TempCwd cwd;
    ASSERT_TRUE(cwd.ok());
    ASSERT_TRUE(cwd.MakeDir("UI"));
    auto strip = [&](int frameW, int h) {
        QImage img(4 * frameW, h, QImage::Format_RGB888);
        img.fill(QColor(30, 140, 60));
        return img.save(cwd.Path("UI/Play.bmp"), "BMP");
    };
    ASSERT_TRUE(strip(50, 26));
    Start();
    Show();
    ASSERT_EQ(dlg->OpenFolder(MakeCard({{"100MEDIA", 3}})), 1);
    QWidget* vp = dlg->m_Grid->viewport();
    auto cell = [&](int row) { return dlg->m_Grid->visualRect(dlg->m_pGridModel->index(row, 1)).center(); };
    auto* play = qobject_cast<CVxSkinButton*>(dlg->Control(LayoutIds::kPlay));
    ASSERT_NE(play, nullptr);
    auto click = [&](int row) {
        QTest::mouseClick(vp, Qt::LeftButton, {}, cell(row));
        ASSERT_TRUE(uitest::PumpUntil([&] { return dlg->m_FileIndx_Cur == row && fake->selected == row - 1; }, 10000));
    };
    click(2);
    EXPECT_EQ(play->size(), QSize(50, 26));
    const uint64_t searches = skin::ReplacementSearchCount();
    for (int row : {3, 1, 2, 3}) click(row);
    EXPECT_EQ(skin::ReplacementSearchCount(), searches) << "nothing changed in UI";
    EXPECT_EQ(play->size(), QSize(50, 26));
    // Another strip, then none: each shows at the next click.
    ASSERT_TRUE(strip(40, 20));
    click(1);
    EXPECT_EQ(play->size(), QSize(40, 20));
    ASSERT_TRUE(QFile::remove(cwd.Path("UI/Play.bmp")));
    click(2);
    EXPECT_EQ(play->size(), QSize(45, 24)) << "the built-in strip";
}

namespace {

// Which widget painted during which repaint of the window (a sync of its
// back buffer, sent or posted as an update request).
struct RepaintLog : QObject {
    QWidget* window = nullptr;
    std::map<QObject*, const char*> names;
    int repaints = 0;
    struct Paint {
        std::string who;
        int repaint;
        QRect rect;
    };
    std::vector<Paint> paints;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == window && e->type() == QEvent::UpdateRequest) ++repaints;
        if (e->type() == QEvent::Paint && names.count(o))
            paints.push_back({names[o], repaints, static_cast<QPaintEvent*>(e)->rect()});
        return false;
    }
    // The first repaint that painted all of who, -1 none.
    int WholeRepaintOf(const std::string& who, QSize size) const {
        for (const auto& p : paints)
            if (p.who == who && p.rect.size() == size) return p.repaint;
        return -1;
    }
    bool PaintedIn(const std::string& who, int repaint) const {
        for (const auto& p : paints)
            if (p.who == who && p.repaint == repaint) return true;
        return false;
    }
};

}  // namespace

// A click on another row shows the recording's first picture before the
// lists, which its disabling and enabling repaint: they come in a later
// repaint of the window, and then show the new row.
TEST_F(Transport, AGridClickShowsThePictureBeforeItRepaintsTheLists) {
    Start();
    Show();
    ASSERT_EQ(dlg->OpenFolder(MakeCard({{"100MEDIA", 3}})), 1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    QWidget* vp = dlg->m_Grid->viewport();
    QWidget* list = dlg->m_FileList->viewport();
    QWidget* pane = dlg->m_VideoWnd[0];
    auto cellOf = [&](int row) { return dlg->m_Grid->visualRect(dlg->m_pGridModel->index(row, 1)).center(); };
    // The window active, and an earlier click took the focus from the list
    // to the grid; nothing is left to paint from it.
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    QTest::mouseClick(vp, Qt::LeftButton, {}, cellOf(3));
    ASSERT_EQ(dlg->m_FileIndx_Cur, 3);
    ASSERT_TRUE(uitest::PumpUntil([&] { return dlg->m_Grid->hasFocus(); }, 10000));
    dlg->repaint();
    RepaintLog log;
    log.window = dlg.get();
    log.names = {{vp, "grid"}, {list, "list"}, {pane, "pane"}};
    for (QObject* o : {static_cast<QObject*>(dlg.get()), static_cast<QObject*>(vp), static_cast<QObject*>(list),
                       static_cast<QObject*>(pane)})
        o->installEventFilter(&log);
    QTest::mouseClick(vp, Qt::LeftButton, {}, cellOf(2));
    ASSERT_EQ(dlg->m_FileIndx_Cur, 2);
    ASSERT_TRUE(uitest::PumpUntil(
        [&] { return log.WholeRepaintOf("grid", vp->size()) >= 0 && log.WholeRepaintOf("list", list->size()) >= 0; },
        10000));
    const int picture = log.WholeRepaintOf("pane", pane->size());
    ASSERT_GE(picture, 1);
    // (The press's own selection marks the grid's two rows before the
    // handler runs; those are painted with the picture.)
    EXPECT_GT(log.WholeRepaintOf("grid", vp->size()), picture);
    EXPECT_GT(log.WholeRepaintOf("list", list->size()), picture);
    EXPECT_FALSE(log.PaintedIn("list", picture));
    EXPECT_TRUE(dlg->m_Grid->isEnabled());
    EXPECT_TRUE(dlg->m_FileList->isEnabled());
    // On the screen the grid is what a whole paint of it gives: the new row.
    const QPoint at = vp->mapTo(dlg.get(), QPoint(0, 0));
    const QImage shown =
        dlg->screen()->grabWindow(dlg->winId(), at.x(), at.y(), vp->width(), vp->height()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage whole = vp->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), whole.size());
    EXPECT_TRUE(shown == whole);
}
