// A skinned dialog with its buttons, sliders and video pane shown on a real
// X server (Xvfb): the screenshot is saved under the build folder and
// compared with the reviewed reference picture, and the pointer is driven
// with xdotool as a person would.
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <cstdlib>

#include "ui/QtTestApp.h"
#include "controls/BitmapSlider.h"
#include "controls/ColorCStatic.h"
#include "controls/SkinBitmaps.h"
#include "controls/VxSkinButton.h"
#include "controls/VxSkinDialog.h"

namespace {

QString EnvPath(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return QString::fromLocal8Bit(v ? v : fallback);
}

bool HaveX() { return std::getenv("DISPLAY") && QGuiApplication::platformName() == QLatin1String("xcb"); }

bool Xdotool(const QStringList& args) { return QProcess::execute(QStringLiteral("xdotool"), args) == 0; }

// The share of pixels whose colour differs by more than `tolerance` in any
// channel, leaving out the rounded corners.
double DifferingShare(const QImage& a, const QImage& b, int tolerance) {
    if (a.size() != b.size()) return 1.0;
    const int corner = 6;
    long differing = 0, total = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const bool inCorner = (x < corner || x >= a.width() - corner) && (y < corner || y >= a.height() - corner);
            if (inCorner) continue;
            ++total;
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                std::abs(qBlue(p) - qBlue(q)) > tolerance)
                ++differing;
        }
    return total ? static_cast<double>(differing) / total : 1.0;
}

// The dialog of the picture: title band with minimise and close, a video
// pane with the position slider under it, the transport buttons and the
// volume slider in the bottom bar.
struct SkinnedDialog {
    CVxSkinDialog dlg;
    CVxSkinButton* play = nullptr;
    CBitmapSlider* position = nullptr;
    CBitmapSlider* volume = nullptr;

    SkinnedDialog() {
        dlg.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        dlg.SetCornerEllipse(11, 11);
        dlg.SetBackgroundBitmap(148);
        const int W = 820, H = 600;  // the size of the skin's background
        dlg.resize(W, H);
        auto button = [&](uint32_t id, int x, int y) {
            auto* b = new CVxSkinButton(&dlg);
            b->ApplySkin(id);
            b->move(x, y);
            return b;
        };
        button(151, W - 50, 1);  // close
        button(155, W - 75, 1);  // minimise
        auto* pane = new CColorCStatic(&dlg, 1078);
        pane->LoadBackground();
        pane->setGeometry(8, 36, 644, 484);
        position = new CBitmapSlider(&dlg, 1088);
        position->SetChannelBitmap(341, 344, false, CBitmapSlider::kKeyFromPixel, 0, 0);
        position->SetThumbBitmap(347, 348, true, CBitmapSlider::kKeyFromPixel, 0, 0);
        position->SetDrawFocusRect(false);
        position->SetRange(0, 1000);
        position->SetPos(380);
        position->move(8, 520);
        const uint32_t left[] = {162, 1005, 154, 189, 161};  // OPEN SNAPSHOT SAVE Delete TOOLBOX
        for (int i = 0; i < 5; ++i) button(left[i], 16 + 45 * i, H - 32);
        const uint32_t transport[] = {160, 149, 153, 159};  // SLOW STOP PLAY FAST
        for (int i = 0; i < 4; ++i) {
            auto* b = button(transport[i], 270 + 45 * i, H - 32);
            if (transport[i] == 153) play = b;
        }
        auto* disabled = button(149, 270 + 45 * 4 + 10, H - 32);
        disabled->setEnabled(false);
        volume = new CBitmapSlider(&dlg, 1090);
        volume->SetChannelBitmap(190, 191, false, CBitmapSlider::kKeyFromPixel, 0, 0);
        volume->SetThumbBitmap(192, 194, true, CBitmapSlider::kKeyFromPixel, 0, 0);
        volume->SetDrawFocusRect(false);
        volume->SetRange(0, 10);
        volume->SetPos(7);
        volume->move(W - 120, H - 25);
    }
};

}  // namespace

TEST(SkinnedDialogOnX, ScreenshotMatchesTheReviewedPictureAndThePointerWorks) {
    if (!HaveX()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    // Out of the way of other tests' windows, on the right of the screen.
    Xdotool({"mousemove", "0", "0"});
    SkinnedDialog s;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    s.dlg.move(std::max(0, screen.width() - 840), std::max(0, screen.height() - 620));
    s.dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.dlg));

    const QString outDir = EnvPath("KE_BUILD_DIR", ".") + "/ui-screenshots";
    QDir().mkpath(outDir);
    const QImage reference(EnvPath("KE_SOURCE_DIR", ".") + "/tests/ui/reference/skinned_dialog.png");
    // Another test's window may lie over ours for a moment: raise and retry.
    QImage shot;
    double share = 1.0;
    for (int attempt = 0; attempt < 4 && share > 0.005; ++attempt) {
        s.dlg.raise();
        uitest::Pump(attempt == 0 ? 300 : 500);
        shot = s.dlg.screen()->grabWindow(s.dlg.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        share = reference.isNull() ? 1.0 : DifferingShare(shot, reference.convertToFormat(QImage::Format_RGB32), 32);
    }
    ASSERT_TRUE(shot.save(outDir + "/skinned_dialog.png"));
    ASSERT_FALSE(reference.isNull()) << "reference picture missing";
    EXPECT_EQ(shot.size(), QSize(820, 600));
    EXPECT_LE(share, 0.005) << "screenshot differs from the reference; see " << qPrintable(outDir);

    // The pointer over PLAY: the hover frame; a click reports once.
    QSignalSpy clicked(s.play, &QAbstractButton::clicked);
    const QPoint c = s.play->mapToGlobal(s.play->rect().center());
    bool hovered = false;
    for (int attempt = 0; attempt < 3 && !hovered; ++attempt) {
        ASSERT_TRUE(Xdotool({"mousemove", QString::number(c.x()), QString::number(c.y())}));
        hovered = uitest::PumpUntil([&] { return s.play->IsHover(); }, 1500);
    }
    EXPECT_TRUE(hovered);
    EXPECT_EQ(s.play->CurrentFrame(), CVxSkinButton::kFrameHover);
    // On the screen the button shows the strip's hover frame.
    const QImage hoverFrame = skin::LoadSkinBitmap(153).copy(QRect(45, 0, 45, 24));
    QImage hoverShot;
    double hoverDiff = 1.0;
    for (int attempt = 0; attempt < 4 && hoverDiff > 0.01; ++attempt) {
        uitest::Pump(200);
        hoverShot = s.dlg.screen()->grabWindow(s.dlg.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        hoverDiff = DifferingShare(hoverShot.copy(s.play->geometry()), hoverFrame, 16);
    }
    hoverShot.save(outDir + "/skinned_dialog_hover.png");
    EXPECT_LE(hoverDiff, 0.01);
    ASSERT_TRUE(Xdotool({"click", "1"}));
    EXPECT_TRUE(uitest::PumpUntil([&] { return clicked.count() == 1; }, 2000));

    // Dragging the position slider's thumb with the pointer.
    const QPoint from = s.position->mapToGlobal(QPoint(s.position->GetThumbX(s.position->m_nPos), 5));
    const QPoint to = s.position->mapToGlobal(QPoint(s.position->GetThumbX(900), 5));
    ASSERT_TRUE(Xdotool({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"}));
    uitest::Pump(100);
    ASSERT_TRUE(Xdotool({"mousemove", QString::number(to.x()), QString::number(to.y()), "mouseup", "1"}));
    EXPECT_TRUE(uitest::PumpUntil([&] { return !s.position->IsDragging() && s.position->m_nPos >= 890; }, 2000))
        << s.position->m_nPos;
}
