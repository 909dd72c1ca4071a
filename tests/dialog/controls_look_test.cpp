// How the main dialog's small controls look on its skin: the slider thumbs
// without their key-coloured corners, the transparent label keeping the
// background it was put on, and the pane's stretched background.
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QPainter>

#include <algorithm>

#include "controls/BitmapSlider.h"
#include "controls/ColorCStatic.h"
#include "controls/ColorListCtrl.h"
#include "controls/SkinBitmaps.h"
#include "controls/TransStatic.h"
#include "dialog_fixture.h"

namespace {

int CountColour(const QImage& img, QRgb colour) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += (img.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return n;
}

// The thumbs' bitmaps have magenta corners, the key colour at (0, 0): they
// used to be drawn as little magenta squares round the thumb.
TEST_F(Dialog, SliderThumbsLeaveTheirKeyColourOut) {
    Start();
    Show();
    struct Case {
        const char* what;
        CBitmapSlider* slider;
        uint32_t thumb;  // the thumb's bitmap while it is not dragged
    };
    const Case cases[] = {{"position", dlg->m_sliderPos, 347}, {"volume", dlg->m_sliderVolume, 192}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.slider, nullptr);
        const QImage shot = c.slider->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(shot.isNull());
        EXPECT_EQ(CountColour(shot, qRgb(255, 0, 255)), 0);
        // The thumb itself is drawn: its bitmap at (thumb centre x - width / 2,
        // 0), every pixel but the key colour (its pixel at (0, 0)) as it is.
        const QImage thumb = skin::ResourceBitmap(c.thumb).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(thumb.isNull());
        const QRgb key = thumb.pixel(0, 0) & 0xFFFFFF;
        const int left = c.slider->GetThumbX(c.slider->GetPos()) - thumb.width() / 2;
        int opaque = 0, same = 0;
        for (int y = 0; y < std::min(thumb.height(), shot.height()); ++y)
            for (int x = 0; x < thumb.width(); ++x) {
                const QRgb t = thumb.pixel(x, y) & 0xFFFFFF;
                if (t == key || left + x < 0 || left + x >= shot.width()) continue;
                ++opaque;
                same += (shot.pixel(left + x, y) & 0xFFFFFF) == t;
            }
        EXPECT_GT(opaque, 20);
        EXPECT_EQ(same, opaque);
    }
}

// The dialog's own colours: the file list's text and selection (0x646060
// with the focus, 0xACA0A0 without), the speaker icon on the panel brush
// 0x42413F, the volume slider without a focus rectangle, and the logo of
// bitmap 271 at (6, 3) in the size of bitmap 199, its red left out.
TEST_F(Dialog, ColoursOfTheListSpeakerSliderAndLogo) {
    Start();
    Show();
    const QPalette lp = dlg->m_FileList->palette();
    EXPECT_EQ(lp.color(QPalette::Active, QPalette::Text), QColor(0x80, 0x00, 0x00));
    EXPECT_EQ(lp.color(QPalette::Active, QPalette::Base), QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(lp.color(QPalette::Active, QPalette::Highlight), QColor(0x60, 0x60, 0x64));
    EXPECT_EQ(lp.color(QPalette::Active, QPalette::HighlightedText), QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(lp.color(QPalette::Inactive, QPalette::Highlight), QColor(0xA0, 0xA0, 0xAC));
    // Below the icon's 13 rows the label shows its own background.
    ASSERT_NE(dlg->m_speaker, nullptr);
    const QImage speaker = dlg->m_speaker->grab().toImage();
    ASSERT_EQ(speaker.size(), QSize(16, 16));
    EXPECT_EQ(speaker.pixelColor(8, 15), QColor(0x3F, 0x41, 0x42));
    // The volume slider with and without the focus looks the same.
    const QImage unfocused = dlg->m_sliderVolume->grab().toImage();
    dlg->activateWindow();
    dlg->m_sliderVolume->setFocus();
    uitest::Pump(20);
    EXPECT_EQ(dlg->m_sliderVolume->grab().toImage(), unfocused);
    ASSERT_NE(dlg->m_picLogo, nullptr);
    const QImage logo = skin::ResourceBitmap(271), size = skin::ResourceBitmap(199);
    ASSERT_FALSE(logo.isNull());
    EXPECT_EQ(dlg->m_picLogo->geometry(), QRect(QPoint(6, 3), size.size()));
    const QImage shot = dlg->grab().toImage();
    int drawn = 0, same = 0, red = 0;
    for (int y = 0; y < logo.height() && y < size.height(); ++y)
        for (int x = 0; x < logo.width() && x < size.width(); ++x) {
            const QRgb want = logo.pixel(x, y) & 0xFFFFFF, got = shot.pixel(6 + x, 3 + y) & 0xFFFFFF;
            red += got == 0xFF0000;
            if (want == 0xFF0000) continue;
            ++drawn;
            same += got == want;
        }
    EXPECT_GT(drawn, 500);
    EXPECT_EQ(same, drawn);
    EXPECT_EQ(red, 0);
}

// A transparent label shows the background that lay under it when it was
// first drawn, even after the parent draws something else there.
TEST(TransStatic, KeepsTheBackgroundOfItsFirstPaint) {
    struct Parent : QWidget {
        QColor colour{0, 160, 0};
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour); }
    } parent;
    parent.resize(80, 40);
    auto* label = new CTransStatic(&parent);
    label->setGeometry(10, 10, 40, 20);
    label->SetTextColour(0xFFFFFF);
    label->setText(QString());
    parent.show();
    uitest::Pump(30);
    ASSERT_TRUE(label->HasBackgroundCopy());
    struct Case {
        const char* what;
        QColor parentNow;
    };
    for (const Case& c : {Case{"as first drawn", QColor(0, 160, 0)}, Case{"after the parent changed", QColor(200, 0, 0)}}) {
        SCOPED_TRACE(c.what);
        parent.colour = c.parentNow;
        parent.update();
        label->update();
        uitest::Pump(30);
        const QImage shot = parent.grab().toImage();
        EXPECT_EQ(shot.pixelColor(30, 20), QColor(0, 160, 0));  // under the label: the first background
        EXPECT_EQ(shot.pixelColor(70, 35), c.parentNow);         // beside it: the parent as it is now
    }
}

// RedrawStretched lays the whole background picture over the pane, not the
// bars of the current recording's aspect ratio.
TEST_F(Dialog, PaneRedrawStretchedCoversThePane) {
    Start();
    Show();
    QString card = MakeCard({{"100MEDIA", 1}});
    fake->all.back().bytes[11] = 2;  // 4:3 in the 16:9 pane: bars left and right
    ASSERT_EQ(dlg->OpenFolder(card), 1);
    dlg->m_bStillShown = 0;
    CColorCStatic* pane = dlg->m_VideoWnd[0];
    pane->ClearVideo();
    QImage bg(64, 36, QImage::Format_RGB32);
    bg.fill(qRgb(40, 90, 200));
    pane->SetBackgroundImage(bg);
    const QRect c = pane->ClientRect();
    const QPoint middle = pane->mapTo(dlg.get(), c.center());
    const QPoint side = pane->mapTo(dlg.get(), c.topLeft() + QPoint(4, c.height() / 2));
    struct Case {
        const char* what;
        std::function<void()> draw;
        QRgb atMiddle;
    };
    const Case cases[] = {
        {"the bars", [&] { pane->repaint(); }, qRgb(0, 0, 0)},
        {"stretched", [&] { pane->RedrawStretched(); }, qRgb(40, 90, 200)},
        {"the next paint: the bars again", [&] { pane->repaint(); }, qRgb(0, 0, 0)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        k.draw();
        // What is on the (offscreen) screen, not a new paint.
        const QImage shot = dlg->screen()->grabWindow(dlg->winId()).toImage();
        ASSERT_FALSE(shot.isNull());
        EXPECT_EQ(shot.pixel(side) & 0xFFFFFF, qRgb(40, 90, 200) & 0xFFFFFF);
        EXPECT_EQ(shot.pixel(middle) & 0xFFFFFF, k.atMiddle & 0xFFFFFF);
    }
}

}  // namespace
