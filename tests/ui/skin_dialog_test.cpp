// Skinned dialog: the background pieces, the rounded shape, moving by the
// background and the view switch on a background double-click.
#include "controls/VxSkinDialog.h"

#include <QTest>

#include "ui/QtTestApp.h"
#include "ui/SkinFixtures.h"
#include "controls/SkinBitmaps.h"

namespace {

// 800 x 600 with a colour per region, so each piece can be told apart.
QImage RegionBackground() {
    QImage img(800, 600, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, 400, 300, QColor(255, 0, 0));      // upper left
    p.fillRect(400, 0, 400, 300, QColor(0, 255, 0));    // upper right
    p.fillRect(0, 300, 400, 300, QColor(0, 0, 255));    // lower left
    p.fillRect(400, 300, 400, 300, QColor(255, 255, 0));  // lower right
    p.fillRect(400, 0, 80, 300, QColor(128, 0, 128));    // the upper middle columns
    p.fillRect(400, 300, 80, 300, QColor(0, 255, 255));  // the stretched strip's source
    p.fillRect(400, 533, 400, 67, QColor(255, 0, 255));  // the corner piece's source (8h/9 = 533)
    return img;
}

struct FakeHost : CSkinDialogHost {
    bool job = false;
    int mode = 0;
    bool large = false;
    int switches = 0;
    bool IsJobActive() const override { return job; }
    int ViewMode() const override { return mode; }
    bool IsLargeScreen() const override { return large; }
    void SwitchViewMode(int m) override {
        mode = m;
        ++switches;
    }
};

}  // namespace

TEST(SkinDialog, BackgroundPiecesFollowTheClientSize) {
    CVxSkinDialog dlg;
    dlg.SetBackgroundImage(RegionBackground());
    const QImage out = dlg.ComposeBackground(QSize(1000, 700));
    auto at = [&](int x, int y) { return QColor(out.pixel(x, y)); };
    const QColor purple(128, 0, 128);
    EXPECT_EQ(at(10, 10), QColor(255, 0, 0));           // upper left quarter at (0, 0)
    EXPECT_EQ(at(599, 10), purple);                     // right half starts at W - w/2 - 1 = 599
    EXPECT_EQ(at(700, 10), QColor(0, 255, 0));
    EXPECT_EQ(at(10, 698), QColor(0, 0, 255));          // lower left quarter ends at H - 2
    EXPECT_EQ(at(10, 699), QColor(0, 0, 0));            // the last row stays dark
    EXPECT_EQ(at(999, 10), QColor(0, 0, 0));            // and so does the last column
    EXPECT_EQ(at(500, 500), QColor(0, 255, 255));       // the strip stretched across the bottom
    EXPECT_EQ(at(700, 642), QColor(255, 0, 255));       // lower right corner piece
    EXPECT_EQ(at(900, 300), QColor(255, 255, 0));       // right half, 7h/8 = 525 high
    // The holes between the pieces are filled from the middle columns.
    EXPECT_EQ(at(598, 10), purple);                     // between the upper pieces
    EXPECT_EQ(at(500, 350), purple);                    // between upper and lower halves
    EXPECT_EQ(at(900, 560), QColor(0, 255, 255));       // right, under the right half
}

TEST(SkinDialog, NarrowClientGetsNoMirroredStrip) {
    CVxSkinDialog dlg;
    dlg.SetBackgroundImage(RegionBackground());
    const QImage out = dlg.ComposeBackground(QSize(700, 600));
    // W - w < 0: the strip is left out; the lower left quarter stays intact.
    for (int x = 0; x < 300; x += 17) EXPECT_EQ(QColor(out.pixel(x, 450)), QColor(0, 0, 255)) << x;
}

TEST(SkinDialog, RoundedShapeCutsTheCorners) {
    CVxSkinDialog dlg;
    dlg.setWindowFlags(Qt::FramelessWindowHint);
    dlg.SetCornerEllipse(11, 11);
    dlg.SetBackgroundImage(RegionBackground());
    dlg.resize(640, 480);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    const QRegion m = dlg.mask();
    EXPECT_FALSE(m.contains(QPoint(0, 0)));
    EXPECT_FALSE(m.contains(QPoint(639, 0)));
    EXPECT_FALSE(m.contains(QPoint(0, 479)));
    EXPECT_FALSE(m.contains(QPoint(639, 479)));
    EXPECT_TRUE(m.contains(QPoint(5, 5)));
    EXPECT_TRUE(m.contains(QPoint(320, 0)));
    EXPECT_TRUE(m.contains(QPoint(0, 240)));
    // Without a background it is a plain dialog.
    CVxSkinDialog plain;
    plain.resize(200, 100);
    EXPECT_TRUE(plain.mask().isEmpty());
}

TEST(SkinDialog, DraggingTheBackgroundMovesTheWindow) {
    CVxSkinDialog dlg;
    dlg.setWindowFlags(Qt::FramelessWindowHint);
    dlg.SetBackgroundImage(RegionBackground());
    dlg.resize(400, 300);
    dlg.move(100, 100);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    const QPoint start = dlg.pos();
    QTest::mousePress(&dlg, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseMove(&dlg, QPoint(80, 70));
    QTest::mouseRelease(&dlg, Qt::LeftButton, {}, QPoint(80, 70));
    uitest::Pump(20);
    EXPECT_EQ(dlg.pos(), start + QPoint(30, 20));
}

TEST(SkinDialog, BackgroundDoubleClickSwitchesTheViewOnLargeScreensOnly) {
    FakeHost host;
    CVxSkinDialog::SetMainDialogHost(&host);
    CVxSkinDialog dlg;
    dlg.resize(300, 200);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    struct Case { QSize screen; bool job; int mode; bool large; int wantMode; int wantSwitches; };
    const Case cases[] = {
        {{1024, 768}, false, 0, true, 0, 0},   // 1024 is not wider than 1024
        {{1280, 720}, false, 0, true, 0, 0},   // too low
        {{1280, 1024}, false, 0, false, 1, 1}, // mode 0 -> 1
        {{1280, 1024}, false, 1, true, 0, 1},  // back to 0 on a large screen
        {{1280, 1024}, false, 1, false, 1, 0}, // not large: stays
        {{1920, 1080}, true, 0, true, 0, 0},   // a job runs: nothing
    };
    for (const auto& c : cases) {
        CVxSkinDialog::SetScreenSizeOverride(c.screen);
        host.job = c.job;
        host.mode = c.mode;
        host.large = c.large;
        host.switches = 0;
        QTest::mouseDClick(&dlg, Qt::LeftButton, {}, QPoint(20, 20));
        EXPECT_EQ(host.mode, c.wantMode) << c.screen.width() << "x" << c.screen.height();
        EXPECT_EQ(host.switches, c.wantSwitches) << c.screen.width() << "x" << c.screen.height();
    }
    CVxSkinDialog::SetScreenSizeOverride(QSize());
    CVxSkinDialog::SetMainDialogHost(nullptr);
}

TEST(SkinDialog, BackgroundFromUiFolderWhateverTheId) {
    uitest::TempCwd cwd;
    ASSERT_TRUE(cwd.MakeDir("UI"));
    QImage small(320, 240, QImage::Format_RGB32);
    small.fill(QColor(1, 2, 3));
    ASSERT_TRUE(small.convertToFormat(QImage::Format_RGB888).save(cwd.Path("UI/bg.bmp"), "BMP"));
    CVxSkinDialog dlg;
    EXPECT_EQ(dlg.SetBackgroundBitmap(148), 1);
    EXPECT_EQ(dlg.BackgroundSize(), QSize(320, 240));
    CVxSkinDialog other;
    other.SetBackgroundBitmap(4242);  // no such resource, but the file is there
    EXPECT_EQ(other.BackgroundSize(), QSize(320, 240));
    QFile::remove(cwd.Path("UI/bg.bmp"));
    CVxSkinDialog builtIn;
    builtIn.SetBackgroundBitmap(148);
    EXPECT_EQ(builtIn.BackgroundSize(), QSize(800, 600));
    CVxSkinDialog missing;
    missing.SetBackgroundBitmap(4242);
    EXPECT_FALSE(missing.HasBackground());
}

TEST(SkinDialog, PaintShowsTheBackgroundOfTheCurrentSizeAndBitmap) {
    // The background is composed once per size and bitmap; what a paint
    // shows must still follow a resize and a new bitmap.
    CVxSkinDialog dlg;
    dlg.setWindowFlags(Qt::FramelessWindowHint);
    dlg.SetBackgroundImage(RegionBackground());
    const struct {
        QSize size;
        bool newBitmap;
    } steps[] = {{{1000, 700}, false}, {{1000, 700}, false}, {{900, 640}, false}, {{900, 640}, true}, {{1000, 700}, false}};
    QImage other(800, 600, QImage::Format_RGB32);
    other.fill(QColor(10, 200, 30));
    for (const auto& s : steps) {
        if (s.newBitmap) dlg.SetBackgroundImage(other);
        dlg.resize(s.size);
        const QImage shown = dlg.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage expected = dlg.ComposeBackground(s.size);
        ASSERT_EQ(shown.size(), expected.size());
        EXPECT_TRUE(shown == expected) << s.size.width() << "x" << s.size.height() << (s.newBitmap ? " new bitmap" : "");
    }
}
