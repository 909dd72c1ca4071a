// The coloured list and header, the transparent static and the text
// progress bar, looked at through their painted pixels.
#include <gtest/gtest.h>

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>

#include <thread>

#include "ui/QtTestApp.h"
#include "controls/ColorListCtrl.h"
#include "controls/LabelHyperLink.h"
#include "controls/TextProgressCtrl.h"
#include "controls/TransStatic.h"

namespace {

// Converting to RGB32 gives every grab the same opaque pixel format, so pixel values compare
// directly with plain colours.
QImage Grab(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

TEST(TextProgress, ThirtySevenPercentSplitsColours) {
    CTextProgressCtrl bar;
    bar.resize(200, 20);
    bar.show();
    bar.SetBarRange(0, 100);
    bar.SetBarPos(37);
    EXPECT_EQ(bar.DisplayText(), "37%");
    // 37 of 100 on a width of 200 is 200 * 37 / 100 = 74 pixels.
    EXPECT_EQ(bar.BarWidth(), 74);
    QImage img = Grab(bar);
    // The bar (128,128,255) up to 37 % of the width, white after it; the
    // corner rows carry no text.
    EXPECT_EQ(QColor(img.pixel(2, 1)), QColor(128, 128, 255));
    // Columns 72 and 75 lie close on either side of the edge at 74, so a bar a few pixels too long
    // or too short fails.
    EXPECT_EQ(QColor(img.pixel(72, 1)), QColor(128, 128, 255));
    EXPECT_EQ(QColor(img.pixel(75, 1)), QColor(255, 255, 255));
    EXPECT_EQ(QColor(img.pixel(198, 18)), QColor(255, 255, 255));
    // The red text is drawn somewhere in the middle.
    bool red = false;
    // Glyph shapes depend on the font, so any one strongly red pixel in the middle is enough; both
    // loops stop at the first.
    for (int x = 60; x < 140 && !red; ++x)
        for (int y = 3; y < 17 && !red; ++y) red = qRed(img.pixel(x, y)) > 200 && qGreen(img.pixel(x, y)) < 80;
    EXPECT_TRUE(red);
}

TEST(TextProgress, RedrawOnlyWhenWidthChanges) {
    CTextProgressCtrl bar;
    bar.resize(100, 20);
    bar.show();
    uitest::Pump(50);
    bar.SetBarPos(10);
    // The count is read straight after each call, with no events pumped between, so a needed
    // repaint has to happen inside SetBarPos itself.
    int n = bar.PaintCount();
    bar.SetBarPos(10);  // same position
    EXPECT_EQ(bar.PaintCount(), n);
    bar.SetBarRange(0, 1000);
    // 100 of 1000 on 100 pixels is 10 pixels, as 10 of 100 was; 101 gives 10.1, still 10 whole
    // pixels. Only 500, at 50 pixels, moves the edge and costs one paint.
    bar.SetBarPos(100);  // 10 % again: same pixel width
    bar.SetBarPos(101);
    EXPECT_EQ(bar.PaintCount(), n);
    bar.SetBarPos(500);
    EXPECT_EQ(bar.PaintCount(), n + 1);
}

TEST(TextProgress, EmptyRangePaintsNothingAndDoesNotDivide) {
    CTextProgressCtrl bar;
    bar.resize(100, 20);
    // Lower and upper limit are equal, so the span a percentage would be divided by is zero.
    bar.SetBarRange(5, 5);
    EXPECT_EQ(bar.SetBarPos(7), 0);
    EXPECT_EQ(bar.BarWidth(), 0);
    EXPECT_TRUE(bar.DisplayText().isEmpty());
    QPixmap pm(100, 20);
    // The green fill shows whether render touched the pixmap: it must still be there afterwards.
    pm.fill(Qt::green);
    bar.render(&pm);
    EXPECT_EQ(pm.toImage().pixelColor(50, 10), QColor(Qt::green));
}

TEST(TextProgress, PositionFromAWorkerRepaintsOnTheUiThread) {
    CTextProgressCtrl bar;
    bar.resize(100, 20);
    bar.show();
    uitest::Pump(30);
    int n = bar.PaintCount();
    std::thread t([&] { bar.SetBarPos(60); });
    // The worker has ended before any event is pumped, so the new paint can only come from the
    // event loop of this thread.
    t.join();
    EXPECT_TRUE(uitest::PumpUntil([&] { return bar.PaintCount() > n; }, 2000));
    EXPECT_EQ(bar.GetBarPos(), 60);
}

TEST(TextProgress, CaptionReplacesPercentage) {
    CTextProgressCtrl bar;
    bar.SetBarPos(50);
    bar.SetCaption("Copying");
    EXPECT_EQ(bar.DisplayText(), "Copying");
}

TEST(ColorList, GradientHeaderIs25HighTopToBottom) {
    CColorListCtrl list;
    list.resize(400, 200);
    list.InsertColumn(0, "Folder Name", 180);
    list.InsertColumn(1, "Start Time", 172);
    // Colours are in COLORREF order, with red in the low byte: 0x0000FF is red and 0xFF0000 is
    // blue.
    list.SetHeaderGradient(0x0000FF, 0xFF0000);  // red at the top, blue at the bottom
    list.show();
    uitest::Pump(30);
    EXPECT_EQ(list.header()->height(), 25);
    QImage img = list.header()->grab().toImage();
    // Rows 1 and 23 of 25 are already a little way into the gradient: about 1/25 of 255 is 10, so
    // the limits leave room for the blend and its rounding.
    QColor top = img.pixelColor(100, 1), bottom = img.pixelColor(100, 23);
    EXPECT_GT(top.red(), 230);
    EXPECT_LT(top.blue(), 25);
    EXPECT_GT(bottom.blue(), 220);
    EXPECT_LT(bottom.red(), 35);
}

TEST(ColorList, OwnerDrawHeaderWhiteOnGrey) {
    CColorListCtrl list;
    list.InsertColumn(0, "A", 100);
    list.SetOwnerDrawHeader();
    EXPECT_EQ(list.Header()->TextColour(), 0xFFFFFFu);
    EXPECT_EQ(list.Header()->BkColour(), 0x808080u);
    list.resize(200, 100);
    list.show();
    uitest::Pump(30);
    EXPECT_EQ(list.header()->grab().toImage().pixelColor(90, 3), QColor(128, 128, 128));
}

TEST(ColorList, RowsColumnsChecks) {
    CColorListCtrl list;
    list.SetCheckBoxes(true);
    list.InsertColumn(0, "Folder Name", 180);
    list.InsertColumn(1, "Start Time", 172);
    list.InsertItem(0, "100MEDIA");
    list.InsertItem(1, "101MEDIA");
    list.SetItemText(1, 1, "12:00:00");
    list.SetItemText(1, 7, "ignored");  // no such column
    EXPECT_EQ(list.GetItemCount(), 2);
    EXPECT_EQ(list.GetItemText(1, 1), "12:00:00");
    EXPECT_EQ(list.GetSelectedRow(), -1);
    list.SelectRow(1);
    EXPECT_EQ(list.GetSelectedRow(), 1);
    list.SetCheck(0, true);
    EXPECT_TRUE(list.GetCheck(0));
    EXPECT_FALSE(list.GetCheck(1));
    // Row 5 does not exist; asking for its check answers false.
    EXPECT_FALSE(list.GetCheck(5));
    list.DeleteAllItems();
    EXPECT_EQ(list.GetItemCount(), 0);
}

TEST(TransStatic, RedIsTransparent) {
    QWidget parent;
    parent.resize(40, 20);
    // The parent paints a known green behind the static, so a see-through pixel can be told from
    // an unpainted one.
    parent.setAutoFillBackground(true);
    QPalette pal;
    pal.setColor(QPalette::Window, QColor(0, 200, 0));
    parent.setPalette(pal);
    // The parent deletes the static as its child, so the test must not.
    auto* st = new CTransStatic(&parent);
    QImage img(20, 20, QImage::Format_RGB32);
    img.fill(QColor(255, 0, 0));
    // One blue column in the red picture checks that only red is dropped, not the whole bitmap.
    for (int y = 0; y < 20; ++y) img.setPixelColor(5, y, QColor(0, 0, 255));
    st->SetBitmap(img);
    st->setGeometry(0, 0, 20, 20);
    parent.show();
    uitest::Pump(30);
    QImage shot = parent.grab().toImage();
    EXPECT_EQ(shot.pixelColor(2, 10), QColor(0, 200, 0));  // the parent shows through
    EXPECT_EQ(shot.pixelColor(5, 10), QColor(0, 0, 255));
}

TEST(HyperLink, WithoutLinkAClickOpensNothing) {
    CLabelHyperLink link;
    int opened = 0;
    QObject::connect(&link, &CLabelHyperLink::linkOpened, [&] { ++opened; });
    link.resize(50, 20);
    // The release goes straight to the label, inside its 50 by 20 area, so a missing link is what
    // keeps linkOpened from firing.
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&link, &up);
    EXPECT_EQ(opened, 0);
}

}  // namespace
