// Skinned buttons: the frame each state shows, check and radio behaviour,
// and strips replaced from the "UI" folder.
#include "controls/VxSkinButton.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <memory>

#include "ui/QtTestApp.h"
#include "ui/SkinFixtures.h"
#include "controls/SkinBitmaps.h"

using uitest::kFrameColours;

namespace {

// The pointer entering and leaving the button. Sent directly: where the
// window system puts the shared test pointer depends on earlier tests.
void Enter(QWidget* w, QPoint p) {
    QEnterEvent e(p, w->mapTo(w->window(), p), w->mapToGlobal(p));
    QApplication::sendEvent(w, &e);
}
void Leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

QColor Shown(CVxSkinButton& b) { return QColor(b.grab().toImage().pixel(b.width() / 2, b.height() / 2)); }

struct Host {
    QWidget top;
    Host() {
        top.resize(400, 200);
        top.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
    }
};

}  // namespace

TEST(SkinButton, EachStatePicksItsFrameOfTheStrip) {
    Host h;
    CVxSkinButton b(&h.top);
    b.ApplySkinImage(uitest::ColourStrip(30, 20));
    b.move(50, 50);
    b.show();
    EXPECT_EQ(b.size(), QSize(30, 20));
    Leave(&b);
    EXPECT_FALSE(b.IsHover());

    EXPECT_EQ(b.CurrentFrame(), CVxSkinButton::kFrameNormal);
    EXPECT_EQ(Shown(b), kFrameColours[0]);

    Enter(&b, QPoint(10, 10));
    QTest::mouseMove(&b, QPoint(11, 10));
    ASSERT_TRUE(b.IsHover());
    EXPECT_EQ(b.CurrentFrame(), CVxSkinButton::kFrameHover);
    EXPECT_EQ(Shown(b), kFrameColours[1]);

    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(b.isDown());
    EXPECT_EQ(b.CurrentFrame(), CVxSkinButton::kFramePressed);
    EXPECT_EQ(Shown(b), kFrameColours[2]);
    // Dragged off while held: no longer pushed, and no hover.
    QTest::mouseMove(&b, QPoint(100, 100));
    EXPECT_FALSE(b.isDown());
    EXPECT_EQ(b.CurrentFrame(), CVxSkinButton::kFrameNormal);
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(100, 100));
    Leave(&b);
    QTest::mouseMove(&b, QPoint(12, 12));  // a plain move over it is hover too
    EXPECT_EQ(b.CurrentFrame(), CVxSkinButton::kFrameHover);
    Leave(&b);  // leaving clears it
    EXPECT_EQ(b.CurrentFrame(), CVxSkinButton::kFrameNormal);

    b.setEnabled(false);
    EXPECT_EQ(b.CurrentFrame(), CVxSkinButton::kFrameDisabled);
    EXPECT_EQ(Shown(b), kFrameColours[3]);
}

TEST(SkinButton, CheckedShowsThePressedFrame) {
    Host h;
    CVxSkinButton box(&h.top, CVxSkinButton::kCheckBox);
    box.ApplySkinImage(uitest::ColourStrip(30, 20));
    box.show();
    Leave(&box);
    box.SetCheck(true);
    EXPECT_TRUE(box.GetCheck());
    EXPECT_EQ(box.CurrentFrame(), CVxSkinButton::kFramePressed);
    EXPECT_EQ(Shown(box), kFrameColours[2]);
    // A push button never keeps a check.
    CVxSkinButton push(&h.top);
    push.ApplySkinImage(uitest::ColourStrip(30, 20));
    push.SetCheck(true);
    EXPECT_FALSE(push.GetCheck());
}

TEST(SkinButton, CheckBoxTogglesOnlyOnAReleaseOverIt) {
    Host h;
    CVxSkinButton box(&h.top, CVxSkinButton::kCheckBox);
    box.ApplySkinImage(uitest::ColourStrip(30, 20));
    box.show();
    QSignalSpy clicked(&box, &QAbstractButton::clicked);
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(box.GetCheck());
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(clicked.at(0).at(0).toBool());  // the owner sees the new state
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(box.GetCheck());
    // Pressed over it, released outside: nothing.
    QTest::mousePress(&box, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(&box, QPoint(200, 5));
    QTest::mouseRelease(&box, Qt::LeftButton, {}, QPoint(200, 5));
    EXPECT_FALSE(box.GetCheck());
    EXPECT_EQ(clicked.count(), 2);
    // The space key acts as a release over it.
    box.setFocus();
    QTest::keyClick(&box, Qt::Key_Space);
    EXPECT_TRUE(box.GetCheck());
}

TEST(SkinButton, RadioUnchecksOnlyTheOthersOfItsGroup) {
    Host h;
    QWidget groupA(&h.top), groupB(&h.top);
    CVxSkinButton a1(&groupA, CVxSkinButton::kRadio), a2(&groupA, CVxSkinButton::kRadio),
        a3(&groupA, CVxSkinButton::kRadio), b1(&groupB, CVxSkinButton::kRadio);
    for (auto* b : {&a1, &a2, &a3, &b1}) b->ApplySkinImage(uitest::ColourStrip(30, 20));
    a2.move(40, 0);
    a3.move(80, 0);
    groupB.move(0, 50);
    groupA.show();
    groupB.show();
    b1.SetCheck(true);
    QTest::mouseClick(&a1, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(a1.GetCheck());
    QTest::mouseClick(&a3, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(a1.GetCheck());
    EXPECT_FALSE(a2.GetCheck());
    EXPECT_TRUE(a3.GetCheck());
    EXPECT_TRUE(b1.GetCheck());  // another group
    // A click on the checked radio keeps it checked.
    QTest::mouseClick(&a3, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(a3.GetCheck());
}

TEST(SkinButton, BuiltInStripsHaveTheirTableSizes) {
    uitest::TempCwd cwd;  // no "UI" folder here
    struct Case { uint32_t id; int w, h; };
    const Case cases[] = {{149, 45, 24}, {151, 46, 18}, {152, 45, 24}, {153, 45, 24}, {154, 45, 24}, {155, 26, 18},
                          {159, 45, 24}, {160, 45, 24}, {161, 45, 24}, {162, 45, 24}, {189, 45, 24}, {1005, 45, 24}};
    for (const auto& c : cases) {
        CVxSkinButton b;
        ASSERT_TRUE(b.ApplySkin(c.id)) << c.id;
        int w = 0, hgt = 0;
        b.GetFrameSize(w, hgt);
        EXPECT_EQ(QSize(w, hgt), QSize(c.w, c.h)) << c.id;
        EXPECT_EQ(b.size(), QSize(c.w, c.h)) << c.id;
    }
    CVxSkinButton none;
    EXPECT_FALSE(none.ApplySkin(4242));  // no such bitmap: nothing to draw
    EXPECT_EQ(none.sizeHint(), QSize(0, 0));
}

TEST(SkinButton, FileInUiFolderReplacesTheBuiltIn) {
    uitest::TempCwd cwd;
    ASSERT_TRUE(cwd.ok());
    ASSERT_TRUE(cwd.MakeDir("UI"));
    // Another size, and the name in other letter case, as copied from elsewhere.
    ASSERT_TRUE(uitest::ColourStrip(50, 30).convertToFormat(QImage::Format_RGB888).save(cwd.Path("UI/STOP.BMP"), "BMP"));
    {
        Host h;
        CVxSkinButton b(&h.top);
        ASSERT_TRUE(b.ApplySkin(149));
        EXPECT_EQ(b.size(), QSize(50, 30));
        b.show();
        Leave(&b);
        EXPECT_EQ(Shown(b), kFrameColours[0]);
    }
    // An unreadable file falls back to the built-in without a word.
    {
        QFile bad(cwd.Path("UI/Play.bmp"));
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        bad.write("BM not really a bitmap");
    }
    CVxSkinButton play;
    ASSERT_TRUE(play.ApplySkin(153));
    EXPECT_EQ(play.size(), QSize(45, 24));
    // Ids outside the table never look at the folder.
    EXPECT_TRUE(skin::ReplacementFileName(341).isEmpty());
    EXPECT_EQ(skin::ReplacementFileName(1005), QString("Snapshot.bmp"));
    EXPECT_EQ(skin::ReplacementFileName(148), QString("bg.bmp"));
}

TEST(SkinButton, MaskedStripShowsWhatLiesBelowWhereTheMaskIsWhite) {
    Host h;
    QPalette pal = h.top.palette();
    pal.setColor(QPalette::Window, QColor(10, 250, 10));
    h.top.setPalette(pal);
    h.top.setAutoFillBackground(true);
    QImage strip = uitest::ColourStrip(20, 10, 5);
    // Mask frame: left half black (frame shows), right half white (see through).
    QPainter(&strip).fillRect(QRect(4 * 20 + 10, 0, 10, 10), Qt::white);
    CVxSkinButton b(&h.top);
    b.ApplySkinImage(strip, 0, 0, 0, true);
    b.move(10, 10);
    b.show();
    EXPECT_EQ(b.size(), QSize(20, 10));
    Leave(&b);
    QImage shot = h.top.grab(QRect(10, 10, 20, 10)).toImage();
    EXPECT_EQ(QColor(shot.pixel(3, 5)), kFrameColours[0]);
    EXPECT_EQ(QColor(shot.pixel(16, 5)), QColor(10, 250, 10));
}
