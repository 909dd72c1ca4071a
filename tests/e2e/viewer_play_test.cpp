// The real main dialog over the real player library (offscreen widgets,
// sound to SDL's dummy driver), driven through its buttons and slider as a
// user would: a folder of camera MOV recordings made by ffmpeg opens, the
// first frame shows in the video pane (compared with ffmpeg's own decode),
// PLAY, pause, STOP, a slider seek, the speed buttons, the end of the list,
// a dropped folder. Screenshots of each step go to the build folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cmath>
#include <ctime>
#include <fstream>

#include "app/dlg_test_access.h"
#include "ui/QtTestApp.h"
#include "app/KESTRADlg.h"
#include "controls/BitmapSlider.h"
#include "controls/ColorCStatic.h"
#include "controls/ColorListCtrl.h"
#include "controls/VxSkinButton.h"
#include "fixtures/mov_builder.h"
#include "platform/drive.h"

KE_QT_TEST_APP();

namespace {

constexpr int kW = 640, kH = 360, kFps = 15;
constexpr double kSeconds = 2.0;
constexpr int kFrames = int(kSeconds * kFps);

std::string ShotDir() {
    const char* b = std::getenv("KE_BUILD_DIR");
    std::string d = std::string(b ? b : ".") + "/screenshots";
    QDir().mkpath(QString::fromStdString(d));
    return d;
}

// ffmpeg's decode of a frame, as the independent reference.
QImage ReferenceFrame(const std::string& mov, int frame, const std::string& tmp) {
    const std::string out = tmp + "/ref.ppm";
    std::remove(out.c_str());
    if (movfix::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", mov, "-vf", "select=eq(n\\," + std::to_string(frame) + ")",
                     "-frames:v", "1", "-f", "image2", "-c:v", "ppm", "-y", out}) != 0)
        return {};
    return QImage(QString::fromStdString(out));
}

// The bounding box of what is not black in the pane's client area.
QRect PictureBox(const QImage& img) {
    int l = img.width(), t = img.height(), r = -1, b = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) > 0x101010) {
                l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
            }
    return r < 0 ? QRect() : QRect(QPoint(l, t), QPoint(r, b));
}

// Mean absolute difference per channel (0..255) of the shown picture
// against the reference scaled to the same box.
double MeanDiff(const QImage& shown, const QImage& ref) {
    QImage s = shown.convertToFormat(QImage::Format_RGB32);
    QImage r = ref.scaled(s.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x) {
            QRgb a = s.pixel(x, y), c = r.pixel(x, y);
            sum += std::abs(qRed(a) - qRed(c)) + std::abs(qGreen(a) - qGreen(c)) + std::abs(qBlue(a) - qBlue(c));
        }
    return sum / (3.0 * s.width() * s.height());
}

class ViewerPlay : public ::testing::Test {
protected:
    std::string tmp;
    QString folder, folder2;
    std::vector<std::string> movs;
    std::unique_ptr<CKESTRADlg> dlg;

    // The card at start: the folder tree as a removable drive's mount.
    virtual bool WithCard() const { return false; }
    void SetUp() override {
        qputenv("KE_NO_MESSAGE_BOXES", "1");
        tmp = movfix::MakeTempDir("viewer_play");
        QDir().mkpath(QString::fromStdString(tmp + "/sys/sdz/sdz1"));
        if (WithCard()) {
            QDir().mkpath(QString::fromStdString(tmp + "/dev"));
            std::ofstream(tmp + "/dev/sdz1") << "";
            std::ofstream(tmp + "/sys/sdz/sdz1/partition") << "1\n";
            std::ofstream(tmp + "/sys/sdz/removable") << "1\n";
            std::ofstream(tmp + "/mounts") << tmp << "/dev/sdz1 " << tmp << " vfat rw 0 0\n";
        } else {
            std::ofstream(tmp + "/mounts") << "";
        }
        platform::SetDriveRoots(tmp + "/mounts", tmp + "/sys");
        folder = QString::fromStdString(tmp + "/DCIM/100MEDIA");
        folder2 = QString::fromStdString(tmp + "/DCIM/101MEDIA");
        QDir().mkpath(folder);
        QDir().mkpath(folder2);
        movfix::MovSpec spec;
        spec.seconds = kSeconds;
        spec.width = kW;
        spec.height = kH;
        spec.rate = std::to_string(kFps);
        spec.gop = kFps;
        spec.audio = movfix::Audio::Sowt;
        spec.sampleRate = 8000;
        // Made one after the other, so that their times order them.
        for (const char* name : {"REC0001.MOV", "REC0002.MOV"}) {
            std::string p = folder.toStdString() + "/" + name;
            std::string err;
            ASSERT_TRUE(movfix::MakeCameraMov(p, spec, movfix::TypicalCameraBoxes(int(kSeconds), kFps), &err)) << err;
            movs.push_back(p);
            // Until the clock's next second: the next file's times differ.
            const std::time_t made = std::time(nullptr);
            while (std::time(nullptr) <= made) QThread::msleep(10);
        }
        std::string err;
        ASSERT_TRUE(movfix::MakeCameraMov(folder2.toStdString() + "/REC0003.MOV", spec,
                                          movfix::TypicalCameraBoxes(int(kSeconds), kFps), &err))
            << err;
        dlg = std::make_unique<CKESTRADlg>(nullptr, nullptr, tmp + "/Default_Folder.ini");
        DlgTest::SetScreenSize(*dlg, {1280, 1024});
        dlg->show();
        uitest::Pump(50);
    }
    void TearDown() override {
        dlg.reset();
        platform::SetDriveRoots("", "");
        movfix::RemoveTree(tmp);
    }
    CColorCStatic* Pane() { return dlg->m_VideoWnd[0]; }
    QImage PaneClient() {
        QImage g = Pane()->grab().toImage();
        return g.copy(Pane()->ClientRect());
    }
    void Shot(const char* name) { dlg->grab().save(QString::fromStdString(ShotDir() + "/" + name)); }
    void Click(int id) {
        ASSERT_TRUE(dlg->Button(id)->isEnabled()) << id;
        QTest::mouseClick(dlg->Button(id), Qt::LeftButton);
        uitest::Pump(20);
    }
    // The shown picture against ffmpeg's frame.
    void ExpectFrameShown(int frame, const char* what) {
        SCOPED_TRACE(what);
        QImage shown = PaneClient();
        QRect box = PictureBox(shown);
        ASSERT_FALSE(box.isEmpty()) << "nothing drawn in the pane";
        // A 16:9 picture fitted into the pane, whole.
        EXPECT_NEAR(double(box.width()) / box.height(), 16.0 / 9.0, 0.05);
        QImage ref = ReferenceFrame(movs[0], frame, tmp);
        ASSERT_FALSE(ref.isNull());
        EXPECT_LT(MeanDiff(shown.copy(box), ref), 12.0);
    }
    int Pos() { return dlg->m_sliderPos->GetPos(); }
};

TEST_F(ViewerPlay, OpenShowPlayPauseStopSeekSpeedAndTheEnd) {
    ASSERT_EQ(dlg->OpenFolder(folder), 1);
    ASSERT_EQ(dlg->m_nFileLast, 1);
    // The first recording's first frame, stopped.
    ASSERT_TRUE(uitest::PumpUntil([&] { return Pane()->HasVideo(); }, 5000));
    uitest::Pump(50);
    Shot("play_1_opened.png");
    ExpectFrameShown(0, "opened");
    EXPECT_EQ(dlg->m_nPlayState, 1);
    EXPECT_EQ(dlg->Button(1002)->toolTip(), "Play");

    // A click on the second recording shows its first frame.
    dlg->OnLButtonDownGrid(2);
    uitest::Pump(100);
    EXPECT_EQ(dlg->m_FileIndx_Cur, 2);
    ExpectFrameShown(0, "second file selected");
    dlg->OnLButtonDownGrid(1);
    uitest::Pump(100);
    EXPECT_EQ(dlg->m_FileIndx_Cur, 1);

    // PLAY: the slider and the picture move.
    const QImage first = PaneClient();
    Click(1002);
    EXPECT_EQ(dlg->m_nPlayState, 0);
    EXPECT_EQ(dlg->Button(1002)->toolTip(), "Pause");
    ASSERT_TRUE(uitest::PumpUntil([&] { return Pos() >= 5; }, 5000)) << Pos();
    EXPECT_EQ(dlg->m_sliderPos->m_nMax, kFrames - 1);
    EXPECT_NE(PaneClient(), first);
    Shot("play_2_playing.png");

    // Pause: the position stays.
    Click(1002);
    EXPECT_EQ(dlg->m_nPlayState, 1);
    EXPECT_FALSE(dlg->Player()->IsPlaying());
    uitest::Pump(100);
    const int paused = Pos();
    uitest::Pump(500);
    EXPECT_EQ(Pos(), paused);
    Shot("play_3_paused.png");

    // A seek with the slider while paused: the picture of that frame.
    CBitmapSlider* slider = dlg->m_sliderPos;
    const int x = slider->GetThumbX(kFrames / 2);
    const QPoint at(x, slider->height() / 2);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, at);
    uitest::Pump(50);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, at);
    uitest::Pump(300);
    const int target = Pos();
    EXPECT_NEAR(target, kFrames / 2, 2);
    EXPECT_EQ(dlg->m_nPlayState, 1);
    ExpectFrameShown(target, "after a seek");
    Shot("play_4_seek.png");

    // STOP: back to the start of the recording, not playing.
    Click(1001);
    EXPECT_EQ(dlg->m_nPlayState, 1);
    EXPECT_EQ(Pos(), 0);
    EXPECT_FALSE(dlg->Player()->IsPlaying());

    // Speed: FAST while playing doubles the pace, SLOW brings it back down.
    Click(1002);
    Click(1096);
    EXPECT_EQ(dlg->m_nSpeed, 5);
    Click(1095);
    Click(1095);
    EXPECT_EQ(dlg->m_nSpeed, 3);
    Click(1096);
    EXPECT_EQ(dlg->m_nSpeed, 4);
    // To the end of the list: the player stops on the last recording's
    // first frame.
    Click(1096);
    Click(1096);
    EXPECT_EQ(dlg->m_nSpeed, 6);
    ASSERT_TRUE(uitest::PumpUntil([&] { return dlg->m_FileIndx_Cur == 2; }, 8000)) << "no next file";
    Shot("play_5_second_file.png");
    ASSERT_TRUE(uitest::PumpUntil([&] { return dlg->m_nPlayState == 1; }, 8000)) << "no end of play";
    uitest::Pump(400);
    EXPECT_EQ(dlg->m_nSpeed, 4);
    EXPECT_EQ(dlg->m_FileIndx_Cur, 2);
    EXPECT_EQ(Pos(), 0);
    EXPECT_EQ(dlg->Button(1002)->toolTip(), "Play");
    ExpectFrameShown(0, "at the end of the list");
    Shot("play_6_end.png");
}

TEST_F(ViewerPlay, ADroppedFolderOpensAndShowsItsFirstFrame) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(folder2)});
    QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.get(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(200, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.get(), &drop);
    ASSERT_TRUE(uitest::PumpUntil([&] { return Pane()->HasVideo(); }, 5000));
    uitest::Pump(50);
    EXPECT_EQ(dlg->m_nFileLast, 0);
    EXPECT_EQ(dlg->m_FileList->GetItemText(0, 0), "101MEDIA ");
    ExpectFrameShown(0, "dropped folder");
    Shot("play_7_dropped.png");
}

class ViewerPlayCard : public ViewerPlay {
protected:
    bool WithCard() const override { return true; }
};

TEST_F(ViewerPlayCard, TheCardAtStartShowsItsFirstRecording) {
    ASSERT_TRUE(uitest::PumpUntil([&] { return Pane()->HasVideo(); }, 5000));
    uitest::Pump(50);
    EXPECT_EQ(dlg->m_FileList->GetItemCount(), 2);
    EXPECT_EQ(dlg->m_nFileLast, 1);
    ExpectFrameShown(0, "card at start");
    Shot("play_0_start.png");
}

}  // namespace
