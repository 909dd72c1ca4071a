// Where the main dialog lies and what it keeps in sight: centred at start,
// put back by every relayout exactly where it was (it crept down by the
// window frame on each one), and its file list ending above the bottom
// button rows in every view.
#include <QApplication>

#include "app/ObjLayout.h"
#include "controls/ColorListCtrl.h"
#include "dialog_fixture.h"

namespace {

TEST_F(Dialog, StartsCentredOnTheScreen) {
    Start();
    Show();
    const QRect f = dlg->frameGeometry();
    // 1280 x 1024 as the fixture gives the screen; within the frame's size.
    EXPECT_LE(std::abs((f.left() + f.right() + 1) / 2 - 640), 4) << f.left() << " " << f.width();
    EXPECT_LE(std::abs((f.top() + f.bottom() + 1) / 2 - 512), 4) << f.top() << " " << f.height();
}

TEST_F(Dialog, RelayoutKeepsTheWindowInPlace) {
    Start();
    Show();
    dlg->move(120, 60);
    uitest::Pump(20);
    const QPoint frame = dlg->pos(), client = dlg->geometry().topLeft();
    struct Step {
        const char* what;
        std::function<void()> run;
    };
    const Step steps[] = {
        {"relayout", [&] { dlg->m_Layout.Relayout(true); }},
        {"relayout again", [&] { dlg->m_Layout.Relayout(false); }},
        {"medium view", [&] { dlg->OnViewSizeChange(2); }},
        {"large view", [&] { dlg->OnViewSizeChange(1); }},
        {"G-sensor window", [&] { dlg->ShowGSensorWindow(5); }},
        {"without it", [&] { dlg->ShowGSensorWindow(0); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.run();
        uitest::Pump(20);
        EXPECT_EQ(dlg->pos(), frame);
        EXPECT_EQ(dlg->geometry().topLeft(), client);
    }
}

// Every view, with and without the docked G-sensor window, on large and
// small screens: the list's lower edge lies above the transport buttons,
// and the grid beside it ends where the list ends.
TEST(WindowPlace, ListEndsAboveTheButtonRows) {
    struct Case {
        int mode;
        QSize screen;
        bool gsensor;
    };
    const Case cases[] = {
        {1, {1280, 1024}, false}, {1, {1280, 1024}, true}, {2, {1280, 1024}, false}, {2, {1280, 1024}, true},
        {2, {1024, 768}, true},   {2, {1366, 700}, true},  {0, {1920, 1080}, false}, {3, {1920, 1080}, true},
        {4, {1920, 1080}, false}, {5, {1920, 1080}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << c.screen.width() << "x" << c.screen.height()
                                        << (c.gsensor ? " with the G-sensor window" : ""));
        LayoutInput in;
        in.screen = c.screen;
        in.viewMode = c.mode;
        in.gsensorWindow = c.gsensor;
        const LayoutGeometry g = ComputeLayout(LayoutProfile{}, in);
        const int listBottom = g.list.y() + g.list.height();
        const int rowTop = g.buttons.at(LayoutIds::kPlay).top();
        EXPECT_LT(listBottom, rowTop);
        EXPECT_LT(listBottom, g.buttons.at(LayoutIds::kOpen).top());
        EXPECT_GT(g.list.height(), 48);  // rows still show
        EXPECT_LE(listBottom, g.body.height());
        if (g.gridShown) {
            EXPECT_EQ(g.grid.y() + g.grid.height(), listBottom);
        }
    }
}

}  // namespace
