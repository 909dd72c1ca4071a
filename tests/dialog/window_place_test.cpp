// Where the main dialog lies and what it keeps in sight: centred at start,
// put back by every relayout exactly where it was (it crept down by the
// window frame on each one), and its file list ending above the bottom
// button rows in every view.
#include <QApplication>
#include <QLabel>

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
// The window has no sizing frame: in every view its least and greatest
// sizes are the size the layout gives it, so a window manager offers no
// resize that no layout would follow.
TEST_F(Dialog, TheWindowHasTheLayoutsSizeOnly) {
    Start();
    Show();
    struct Step {
        const char* what;
        std::function<void()> run;
    };
    const Step steps[] = {
        {"at start", [] {}},
        {"medium view", [&] { dlg->OnViewSizeChange(2); }},
        {"one pane", [&] { dlg->OnViewSizeChange(0); }},
        {"large view", [&] { dlg->OnViewSizeChange(1); }},
        {"G-sensor window", [&] { dlg->ShowGSensorWindow(5); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.run();
        uitest::Pump(20);
        const QSize laid = dlg->m_Layout.Geometry().body.size();
        EXPECT_EQ(dlg->size(), laid);
        EXPECT_EQ(dlg->minimumSize(), laid);
        EXPECT_EQ(dlg->maximumSize(), laid);
        // A resize asked for (as a window manager's drag would) is not taken.
        dlg->resize(laid + QSize(120, 90));
        uitest::Pump(10);
        EXPECT_EQ(dlg->size(), laid);
    }
}

// The dialog's font comes from its template at 96 dpi: the template's face
// (its stand-in here) at 11 pixels, whatever the desktop's font, and the
// controls that take the dialog's font have it.
TEST_F(Dialog, TheDialogsFontIsItsTemplatesAtNinetySixDpi) {
    const QFont desktop = QApplication::font();
    QFont big = desktop;
    big.setPointSize(15);
    QApplication::setFont(big);
    struct Restore {
        QFont f;
        ~Restore() { QApplication::setFont(f); }
    } restore{desktop};
    Start();
    Show();
    EXPECT_EQ(dlg->font().pixelSize(), 11);
    EXPECT_EQ(QFontInfo(dlg->font()).family(), QString("Liberation Sans"));
    for (QWidget* w : {static_cast<QWidget*>(dlg->m_FileList), static_cast<QWidget*>(dlg->m_stcInfo)}) {
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(QFontInfo(w->font()).pixelSize(), 11) << w->objectName().toStdString();
    }
}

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
