// Placement rules of the main dialog, checked as tables of screens and modes.
#include <gtest/gtest.h>

#include <QWidget>

#include "app/ObjLayout.h"

namespace {

struct ScreenCase {
    QSize screen;
    bool small;
    int profileHeight;
    int startMode;  // the mode the dialog starts in
};

TEST(Layout, ScreenRules) {
    const ScreenCase cases[] = {
        {{1024, 768}, true, 736, 2},  {{1366, 700}, true, 568, 2}, {{1280, 1024}, false, 752, 1},
        {{1920, 1080}, false, 752, 1}, {{800, 600}, true, 568, 2},  {{1280, 768}, true, 736, 2},
        {{1025, 769}, false, 752, 1},  {{1024, 1024}, true, 752, 2}, {{1366, 599}, true, 752, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.screen.width() << "x" << c.screen.height());
        EXPECT_EQ(IsSmallScreen(c.screen), c.small);
        EXPECT_EQ(ProfileDialogHeight(c.screen), c.profileHeight);
        LayoutInput in;
        in.screen = c.screen;
        in.viewMode = c.small ? 2 : 1;
        LayoutGeometry g = ComputeLayout(LayoutProfile{}, in);
        EXPECT_EQ(g.viewSizeButtonsShown, !c.small);
    }
}

struct ModeCase {
    int mode;
    QSize screen;
    QRect view;
    QSize body;
    bool grid;
};

TEST(Layout, PaneAndBodyPerMode) {
    const ModeCase cases[] = {
        // mode 1: pane at the profile offset, list (0.25 x 640) under it,
        // grid beside.
        {1, {1280, 1024}, {8, 38, 853, 480}, {1148, 529 + 160 + 7}, true},
        // mode 2: 640 x 360, body 936 wide, height min(752, list bottom + 56).
        {2, {1280, 1024}, {8, 38, 640, 360}, {936, 409 + 160 + 56}, true},
        // mode 2 on a narrow screen: the pane loses (1024 - width) / 2.
        {2, {900, 768}, {8, 38, 640 - 62, 360}, {936 - 62, 409 + 160 + 56}, true},
        // mode 2 on a low screen: the list loses (768 - height) / 3.
        {2, {1366, 700}, {8, 38, 640, 360}, {936, 409 + 160 - 22 + 56}, true},
        // mode 0: one big pane, no grid.
        {0, {1920, 1080}, {0, 36, 1280, 720}, {1280, 11 + 160 + 720 + 84}, false},
        {3, {1920, 1080}, {8, 38, 1280, 480}, {1280 + 280 + 16, 529 + 160 + 7}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << c.screen.width() << "x" << c.screen.height());
        LayoutInput in;
        in.screen = c.screen;
        in.viewMode = c.mode;
        LayoutGeometry g = ComputeLayout(LayoutProfile{}, in);
        EXPECT_EQ(g.view, c.view);
        EXPECT_EQ(g.body.size(), c.body);
        EXPECT_EQ(g.gridShown, c.grid);
        // The list sits under the pane and the slider, as wide as the pane.
        EXPECT_EQ(g.list.top(), c.view.y() + c.view.height() + 11);
        EXPECT_EQ(g.list.width(), c.view.width());
        EXPECT_EQ(g.slider.top(), c.view.y() + c.view.height());
        EXPECT_EQ(g.slider.width(), c.view.width() + 4);
        // The progress bar lies over the bottom of the pane.
        EXPECT_EQ(g.progress.y() + g.progress.height(), c.view.y() + c.view.height());
        EXPECT_EQ(g.progress.height(), 20);
        if (c.grid) {
            EXPECT_EQ(g.grid.left(), c.view.x() + c.view.width());
            EXPECT_EQ(g.grid.top(), c.view.top());
            EXPECT_EQ(g.grid.width(), 280);
            // The grid reaches down to the list's bottom.
            EXPECT_EQ(g.grid.y() + g.grid.height(), g.list.y() + g.list.height());
        }
    }
}

TEST(Layout, ButtonRows) {
    LayoutInput in;
    in.screen = {1280, 1024};
    in.viewMode = 2;
    LayoutGeometry g = ComputeLayout(LayoutProfile{}, in);
    const int W = g.body.width(), H = g.body.height();
    using namespace LayoutIds;
    EXPECT_EQ(g.buttons[kClose].topLeft(), QPoint(W - 50, 1));
    EXPECT_EQ(g.buttons[kMinimise].topLeft(), QPoint(W - 75, 1));
    // Transport rows 32 pixels above the bottom.
    const int rowTop = H - 32;
    const int row2[] = {kSlow, kStop, kPlay, kFast};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g.buttons[row2[i]].topLeft(), QPoint(270 + 45 * i, rowTop));
    const int row3[] = {kOpen, kSnapshot, kBackup, kDelete, kToolBox};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(g.buttons[row3[i]].topLeft(), QPoint(16 + 45 * i, rowTop));
    const int row4[] = {kRepeat, kRotate, kKml, kMapBtn, kGSensorBtn, kCardCheck, kUnlock};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(g.buttons[row4[i]].topLeft(), QPoint(W - 184 + 24 * i, rowTop));
    const int paneRight = g.view.x() + g.view.width();
    EXPECT_EQ(g.buttons[kViewLarge].topLeft(), QPoint(paneRight - 33, 22));
    EXPECT_EQ(g.buttons[kViewSmall].topLeft(), QPoint(paneRight - 83, 22));
    EXPECT_EQ(g.speaker, QRect(614, H - 26, 16, 16));
    EXPECT_EQ(g.volume, QRect(634, H - 25, 100, 13));
}

TEST(Layout, NarrowScreenShiftsVolume) {
    LayoutInput in;
    in.screen = {800, 600};
    in.viewMode = 2;
    LayoutGeometry g = ComputeLayout(LayoutProfile{}, in);
    EXPECT_EQ(g.speaker.x(), 614 - 112 * 5 / 8);
    EXPECT_EQ(g.volume.x(), 634 - 112 * 5 / 8);
    EXPECT_EQ(g.sliderChannel, 272);
    // Too wide for the screen: moved to x 1.
    EXPECT_EQ(g.body.x(), 1);
}

TEST(Layout, SliderSkinFollowsPaneWidth) {
    const struct { int mode; QSize screen; int channel; } cases[] = {
        {0, {1920, 1080}, 343}, {1, {1280, 1024}, 342}, {2, {1280, 1024}, 341}, {2, {800, 600}, 272},
    };
    for (const auto& c : cases) {
        LayoutInput in;
        in.screen = c.screen;
        in.viewMode = c.mode;
        EXPECT_EQ(ComputeLayout(LayoutProfile{}, in).sliderChannel, c.channel) << c.mode;
    }
}

TEST(Layout, ListColumnsShareTheWidth) {
    LayoutInput in;
    in.screen = {1280, 1024};
    in.viewMode = 1;
    in.scrollBarWidth = 16;
    LayoutGeometry g = ComputeLayout(LayoutProfile{}, in);
    for (int w : g.listColumns) EXPECT_EQ(w, 120 + (853 - 480 - 16 - 5) / 4);
}

TEST(Layout, MapWidthNeverNegative) {
    LayoutInput in;
    in.screen = {1280, 1024};
    in.viewMode = 2;
    in.mapWindow = true;
    LayoutGeometry g = ComputeLayout(LayoutProfile{}, in);
    EXPECT_EQ(g.map.width(), 280);
    EXPECT_EQ(g.grid.top(), g.map.bottom() + 1) << "the grid goes on below the map";
    EXPECT_EQ(g.grid.bottom(), ComputeLayout(LayoutProfile{}, LayoutInput{in.screen, 2}).grid.bottom());
    in.viewMode = 0;
    g = ComputeLayout(LayoutProfile{}, in);
    EXPECT_EQ(g.map, g.view);
}

// With the map docked beside the pane the G-sensor graph lies under the
// map at the map's width, and the slider and the list move up under the
// pane; without the map, or in the one-pane view, the graph keeps its place.
TEST(Layout, GraphUnderTheDockedMap) {
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        LayoutInput in;
        in.screen = {1280, 1024};
        in.viewMode = mode;
        in.gsensorWindow = true;
        const LayoutGeometry under = ComputeLayout(LayoutProfile{}, in);
        EXPECT_EQ(under.gsensor.top(), under.view.bottom() + 1);
        EXPECT_EQ(under.gsensor.left(), under.view.left() + 1);
        in.mapWindow = true;
        const LayoutGeometry g = ComputeLayout(LayoutProfile{}, in);
        EXPECT_EQ(g.gsensor, QRect(g.map.left(), g.map.bottom() + 1, g.map.width(), 54));
        EXPECT_EQ(g.slider.top(), g.view.bottom() + 1) << "the slider right under the pane";
        EXPECT_EQ(g.list.top(), under.list.top() - 54);
        EXPECT_EQ(g.list.bottom(), under.list.bottom()) << "the list takes the graph's place";
        if (mode == 2) {
            // 0.25 x 640, less the graph's 54 while the graph lies under
            // the pane (mode 1 stops the list short of the button rows).
            EXPECT_EQ(under.list.height(), 160 - 54);
            EXPECT_EQ(g.list.height(), 160);
        }
        EXPECT_EQ(g.body, under.body) << "the window keeps its size";
        EXPECT_EQ(g.grid.top(), g.gsensor.bottom() + 1) << "the grid goes on below the graph";
        EXPECT_EQ(g.grid.bottom(), g.list.bottom());
        // The graph closed: the list takes its place as well.
        in.mapWindow = false;
        in.gsensorWindow = false;
        const LayoutGeometry none = ComputeLayout(LayoutProfile{}, in);
        EXPECT_EQ(none.list.bottom(), under.list.bottom());
        EXPECT_EQ(none.body, under.body);
    }
    LayoutInput one;
    one.screen = {1920, 1080};
    one.viewMode = 0;
    one.gsensorWindow = true;
    one.mapWindow = true;
    const LayoutGeometry g = ComputeLayout(LayoutProfile{}, one);
    EXPECT_EQ(g.gsensor, g.view);
    EXPECT_EQ(g.map, g.view);
}

TEST(Layout, KeptOnScreen) {
    LayoutInput in;
    in.screen = {1280, 1024};
    in.viewMode = 1;
    in.bodyPos = {900, 600};
    LayoutGeometry g = ComputeLayout(LayoutProfile{}, in);
    EXPECT_EQ(g.body.x(), 1280 - 1148);
    EXPECT_LE(g.body.y() + g.body.height() + 32, 1024);
}

TEST(Layout, ItemOffsetAndDockedTest) {
    QWidget owner;
    owner.resize(400, 300);
    auto* child = new QWidget(&owner);
    CiView item;
    item.SetRect(QRect(10, 20, 100, 50));
    item.SetWindow(child);
    item.Offset(5, -7);
    EXPECT_EQ(item.Rect(), QRect(15, 13, 100, 50));
    EXPECT_EQ(child->geometry(), QRect(15, 13, 100, 50));
    item.LockUpdate(true);
    EXPECT_FALSE(child->updatesEnabled());
    item.LockUpdate(false);
    EXPECT_TRUE(child->updatesEnabled());
    // Laid in the owner with a width: shown in it; a window of its own or
    // one of no width is not.
    EXPECT_TRUE(CObjLayoutBase::IsShownIn(child));
    child->resize(0, 50);
    EXPECT_FALSE(CObjLayoutBase::IsShownIn(child));
    EXPECT_FALSE(CObjLayoutBase::IsShownIn(&owner));
    EXPECT_FALSE(CObjLayoutBase::IsShownIn(nullptr));
}

}  // namespace
