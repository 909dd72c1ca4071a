// Gradient strips, the grid's fixed-cell look, the memory DC, the dialog
// font changer and the splash window.
#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include "ui/QtTestApp.h"
#include "app/Splash.h"
#include "controls/DialogFontChanger.h"
#include "controls/Gradient.h"
#include "controls/MemDC.h"
#include "controls/SkinBitmaps.h"

namespace {

QImage Canvas(int w, int h, QColor fill = QColor(1, 2, 3)) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(fill);
    return img;
}

// The colour the strip rule gives at distance m from the far end.
QColor Expected(uint32_t first, uint32_t last, int m, int s) {
    auto ch = [&](int shift) {
        int f = (first >> shift) & 0xFF, l = (last >> shift) & 0xFF;
        return l + (f - l) * m / s;
    };
    return QColor(ch(0), ch(8), ch(16));
}

constexpr uint32_t kRed = 0x0000FF, kBlue = 0xFF0000;  // COLORREF

}  // namespace

TEST(Gradient, HundredPixelsGiveHundredOnePixelStrips) {
    QImage img = Canvas(100, 4);
    {
        QPainter p(&img);
        FillGradient(&p, QRect(0, 0, 100, 4), kRed, kBlue, true);
    }
    for (int x = 0; x < 100; ++x) EXPECT_EQ(QColor(img.pixel(x, 2)), Expected(kRed, kBlue, 100 - x, 100)) << x;
    EXPECT_EQ(QColor(img.pixel(0, 0)), QColor(255, 0, 0));  // the first colour at the left
}

TEST(Gradient, SixHundredPixelsGiveTwoPixelStrips) {
    QImage img = Canvas(600, 2);
    {
        QPainter p(&img);
        FillGradient(&p, QRect(0, 0, 600, 2), kRed, kBlue, true);
    }
    for (int x = 0; x < 600; x += 2) {
        EXPECT_EQ(img.pixel(x, 0), img.pixel(x + 1, 0)) << x;
        EXPECT_EQ(QColor(img.pixel(x, 0)), Expected(kRed, kBlue, 600 - x, 600)) << x;
    }
}

TEST(Gradient, EdgesAreMetExactlyWhenTheSizeIsNoMultipleOfTheStrip) {
    // 601 columns in 2-pixel strips: the odd column on the left is painted too.
    QImage h = Canvas(603, 3);
    {
        QPainter p(&h);
        FillGradient(&p, QRect(1, 0, 601, 3), kRed, kBlue, true);
    }
    EXPECT_EQ(QColor(h.pixel(1, 1)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(h.pixel(0, 1)), QColor(1, 2, 3));    // nothing outside
    EXPECT_EQ(QColor(h.pixel(602, 1)), QColor(1, 2, 3));
    // Vertically the top strip is cut at the rectangle's top.
    QImage v = Canvas(3, 620);
    {
        QPainter p(&v);
        FillGradient(&p, QRect(0, 10, 3, 601), kRed, kBlue, false);
    }
    EXPECT_EQ(QColor(v.pixel(1, 9)), QColor(1, 2, 3));
    EXPECT_NE(QColor(v.pixel(1, 10)), QColor(1, 2, 3));
    EXPECT_NE(QColor(v.pixel(1, 610)), QColor(1, 2, 3));
    EXPECT_EQ(QColor(v.pixel(1, 611)), QColor(1, 2, 3));
    EXPECT_EQ(QColor(v.pixel(1, 610)), Expected(kRed, kBlue, 2, 601));
}

TEST(Gradient, EqualColoursFillPlainlyAndEmptyRectsDrawNothing) {
    QImage img = Canvas(333, 40);
    {
        QPainter p(&img);
        FillGradient(&p, QRect(0, 0, 333, 40), 0x00336699, 0x00336699, false);
        FillGradient(&p, QRect(0, 0, 0, 40), kRed, kBlue, true);
        FillGradient(&p, QRect(0, 0, 40, 0), kRed, kBlue, false);
    }
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 333; x += 7) ASSERT_EQ(QColor(img.pixel(x, y)), QColor(0x99, 0x66, 0x33));
}

TEST(Gradient, GridFixedCellHasGradientAndEdges) {
    GridHeaderColours c;
    c.SetHeaderGradient(0x806060, 0x202020);  // the main dialog's values
    c.SetSecondGradient(0x606060, 0);
    EXPECT_EQ(c.gradient, 1);
    QImage img = Canvas(80, 30);
    QRect text;
    {
        QPainter p(&img);
        text = DrawGridFixedCell(&p, QRect(0, 0, 80, 30), c);
    }
    EXPECT_EQ(text, QRect(1, 1, 78, 28));
    EXPECT_EQ(QColor(img.pixel(10, 0)), QColor(0x60, 0x60, 0x60));  // light top
    EXPECT_EQ(QColor(img.pixel(0, 10)), QColor(0x60, 0x60, 0x60));  // light left
    EXPECT_EQ(QColor(img.pixel(79, 10)), QColor(0, 0, 0));           // dark right
    EXPECT_EQ(QColor(img.pixel(10, 29)), QColor(0, 0, 0));           // dark bottom
    EXPECT_EQ(QColor(img.pixel(10, 1)), Expected(0x806060, 0x202020, 29, 30));
    EXPECT_EQ(QColor(img.pixel(10, 28)), Expected(0x806060, 0x202020, 2, 30));
}

TEST(MemDC, DrawingReachesTheTargetInOnePieceAtTheEnd) {
    QImage target = Canvas(50, 50, Qt::white);
    {
        QPainter p(&target);
        p.setBackground(QColor(0, 0, 80));
        const QRect r(10, 10, 20, 20);
        {
            Foo::CMemDC dc(&p, &r, false);
            EXPECT_TRUE(dc.IsMemory());
            dc->fillRect(QRect(15, 15, 5, 5), Qt::red);  // target coordinates
            EXPECT_EQ(QColor(target.pixel(16, 16)), QColor(Qt::white));  // not yet
        }
    }
    EXPECT_EQ(QColor(target.pixel(16, 16)), QColor(Qt::red));
    EXPECT_EQ(QColor(target.pixel(11, 11)), QColor(0, 0, 80));  // rest of the rect: background colour
    EXPECT_EQ(QColor(target.pixel(5, 5)), QColor(Qt::white));   // outside the rect untouched
    // With copyBackground it starts from the target's own pixels.
    {
        QPainter p(&target);
        const QRect r(0, 0, 50, 50);
        Foo::CMemDC dc(&p, &r, true);
        dc->fillRect(QRect(40, 40, 2, 2), Qt::green);
    }
    EXPECT_EQ(QColor(target.pixel(16, 16)), QColor(Qt::red));
    EXPECT_EQ(QColor(target.pixel(5, 5)), QColor(Qt::white));
    EXPECT_EQ(QColor(target.pixel(40, 40)), QColor(Qt::green));
}

TEST(DialogFontChanger, TemplateWithoutFontUsesEightPointSansAtNinetySixDpi) {
    QWidget dlg;
    dlg.move(40, 30);
    auto* a = new QLabel("a", &dlg);
    a->setProperty("ctrlId", 1001);
    auto* b = new QLabel("b", &dlg);
    b->setProperty("ctrlId", 1002);
    DialogTemplate t;
    t.id = 186;
    t.cx = 200;
    t.cy = 100;
    t.items = {{1001, 10, 20, 40, 16}, {4444, 0, 0, 9, 9}, {1002, 60, 8, 100, 40}};  // 4444 has no control
    QString face;
    int pts = 0, weight = 0;
    bool italic = true;
    CDialogFontChanger::GetTemplateFont(t, face, pts, weight, italic);
    EXPECT_EQ(face, QString("Microsoft Sans Serif"));
    EXPECT_EQ(pts, 8);
    EXPECT_EQ(weight, 400);
    EXPECT_FALSE(italic);
    EXPECT_EQ(CDialogFontChanger::DialogFontPixels(8, 96.0), 11);   // h = 10.67
    EXPECT_EQ(CDialogFontChanger::ControlFontPixels(8, 96.0), 12);

    const QFont before = dlg.font();
    {
        CDialogFontChanger changer;
        changer.Apply(&dlg, &t, 96.0);
        EXPECT_EQ(dlg.font().pixelSize(), 11);
        EXPECT_EQ(a->font().pixelSize(), 12);
        EXPECT_EQ(QFontInfo(a->font()).family(), QString("Liberation Sans"));
        const int bx = changer.BaseX(), by = changer.BaseY();
        // The Windows dialog font's base units, whatever the stand-in measures.
        EXPECT_EQ(bx, 6);
        EXPECT_EQ(by, 13);
        int mbx = 0, mby = 0;
        CDialogFontChanger::BaseUnits(a->font(), mbx, mby);  // a measured face stays close
        EXPECT_NEAR(mbx, 6, 1);
        EXPECT_NEAR(mby, 13, 2);
        auto r = [](double v) { return static_cast<int>(v + 0.5); };
        EXPECT_EQ(dlg.size(), QSize(r(200.0 * bx / 4), r(100.0 * by / 8)));
        EXPECT_EQ(dlg.pos(), QPoint(40, 30));
        EXPECT_EQ(a->geometry(), QRect(r(bx * 10 / 4.0), r(by * 20 / 8.0), r(40 * bx / 4.0), r(16 * by / 8.0)));
        // The item after the missing one is laid out all the same.
        EXPECT_EQ(b->geometry(), QRect(r(bx * 60 / 4.0), r(by * 8 / 8.0), r(100 * bx / 4.0), r(40 * by / 8.0)));
    }
    // Restored when the changer goes: the dialog's font back, the controls keep theirs.
    EXPECT_EQ(dlg.font(), before);
    EXPECT_EQ(a->font().pixelSize(), 12);
}

TEST(DialogFontChanger, TemplateFontAndNegativeSizes) {
    DialogTemplate t;
    t.setFont = true;
    t.pointSize = 0xFFF7;  // stored as 16 bits: -9
    t.face = "MS Shell Dlg";
    t.weight = 700;
    QString face;
    int pts = 0, weight = 0;
    bool italic = false;
    CDialogFontChanger::GetTemplateFont(t, face, pts, weight, italic);
    EXPECT_EQ(pts, 9);
    EXPECT_EQ(weight, 700);
    EXPECT_EQ(CDialogFontChanger::SubstituteFace(face), QString("Liberation Sans"));
    // The items: none, then two in order.
    EXPECT_EQ(CDialogFontChanger::CountItems(t), 0);
    EXPECT_EQ(CDialogFontChanger::FirstItem(t), nullptr);
    t.items.resize(2);
    t.items[0].id = 1005;
    t.items[1].id = 1025;
    EXPECT_EQ(CDialogFontChanger::CountItems(t), 2);
    ASSERT_NE(CDialogFontChanger::FirstItem(t), nullptr);
    EXPECT_EQ(CDialogFontChanger::FirstItem(t)->id, 1005);
    QWidget dlg;
    CDialogFontChanger changer;
    changer.Apply(&dlg, nullptr, 96.0);  // no template: unchanged
    EXPECT_FALSE(changer.IsApplied());
}

TEST(Splash, ShowsCentredWithTheKeyCutOutAndHides) {
    CSplash splash;
    EXPECT_FALSE(splash.SetBitmap(QImage()));
    EXPECT_FALSE(splash.Hide());  // no window
    ASSERT_TRUE(splash.SetBitmap(skin::ResourceBitmap(205)));
    splash.SetColourKey(0x808080);  // RGB(128, 128, 128)
    splash.Show();
    QWidget* w = splash.Window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->size(), splash.BitmapSize());
    EXPECT_EQ(w->windowTitle(), QString("Banner"));
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(w->mask().contains(QPoint(0, 0)));  // grey corner of the picture
    EXPECT_TRUE(w->mask().contains(QPoint(200, 120)));
    EXPECT_TRUE(splash.Hide());
    EXPECT_EQ(splash.Window(), nullptr);
    EXPECT_FALSE(splash.Hide());
}

// A skin picture is decoded once; a caller that draws into its copy changes
// nobody else's.
TEST(SkinBitmaps, EachPictureIsDecodedOnceAndCopiesStayApart) {
    const QImage a = skin::ResourceBitmap(152);
    ASSERT_FALSE(a.isNull());
    const QImage b = skin::ResourceBitmap(152);
    EXPECT_EQ(a.constBits(), b.constBits()) << "the second ask shares the first decode";
    QImage mine = skin::ResourceBitmap(152);
    const QRgb before = a.pixel(0, 0);
    mine.fill(before ^ 0x00FFFFFFu);
    EXPECT_EQ(skin::ResourceBitmap(152).pixel(0, 0), before);
    EXPECT_EQ(a.pixel(0, 0), before);
    EXPECT_EQ(skin::ResourceBitmap(152).format(), QImage::Format_RGB32);
    EXPECT_TRUE(skin::ResourceBitmap(999999).isNull()) << "an unknown picture stays empty, asked twice";
    EXPECT_TRUE(skin::ResourceBitmap(999999).isNull());
}
