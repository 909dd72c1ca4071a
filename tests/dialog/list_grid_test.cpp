// The main dialog around its current file: the grid keeps it in view, the
// lists mark locked and repairable recordings with images, the slider's
// drag previews the position, "Sel All" and the checked size, the header
// row's click, and sleep and resume.
#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>

#include <sys/inotify.h>
#include <unistd.h>

#include "controls/BitmapSlider.h"
#include "controls/ColorListCtrl.h"
#include "dialog_fixture.h"
#include "sdk/KENotify.h"

namespace {

// A folder of n recordings, a minute apart; flags and no-frames per index.
QString MakeFolder(Dialog* t, QTemporaryDir& dir, SlowPlayer* fake, const QString& name, int n,
                   const std::function<std::pair<uint8_t, uint8_t>(int)>& marks = {}) {
    for (int i = 0; i < n; ++i) {
        QString p = dir.filePath("card/DCIM/" + name + QString("/REC%1.MOV").arg(i, 4, 10, QChar('0')));
        Touch(p);
        const auto [flags, noFrames] = marks ? marks(i) : std::pair<uint8_t, uint8_t>{0, 0};
        fake->all.push_back(FP::Make(p.toStdU16String(), 2024, 5, 1, 10 + i / 60, i % 60, 0, 30, 300, flags, noFrames));
    }
    (void)t;
    return dir.filePath("card/DCIM/" + name);
}

bool RowInView(CKESTRADlg* d, int row) {
    const QRect r = d->m_Grid->visualRect(d->m_pGridModel->index(row, 0));
    return r.isValid() && d->m_Grid->viewport()->rect().contains(r);
}

// The grid follows the playing file: each next file of a long list is
// scrolled into view, at any view size, and the index wraps at the end.
TEST_F(Dialog, GridKeepsTheCurrentFileInView) {
    Start();
    Show();
    const int n = 60;
    ASSERT_EQ(dlg->OpenFolder(MakeFolder(this, dir, fake, "100MEDIA", n)), 1);
    ASSERT_EQ(dlg->m_nFileLast, n - 1);
    ASSERT_FALSE(RowInView(dlg.get(), n)) << "the grid shows every row: the test shows nothing";
    for (int index : {1, 20, 35, n - 1, 0}) {
        SCOPED_TRACE(index);
        dlg->MessageWindow()->Post({WM_KE_PLAY_NEXT, 0, index, nullptr});
        uitest::Pump(30);
        EXPECT_EQ(dlg->m_FileIndx_Cur, index + 1);
        EXPECT_TRUE(RowInView(dlg.get(), index + 1));
        EXPECT_EQ(dlg->m_Grid->currentIndex().row(), index + 1);
    }
    // A view change keeps it in view too.
    dlg->MessageWindow()->Post({WM_KE_PLAY_NEXT, 0, n - 2, nullptr});
    uitest::Pump(30);
    dlg->m_Grid->scrollToTop();
    for (int mode : {2, 1}) {
        dlg->OnViewSizeChange(mode);
        uitest::Pump(30);
        EXPECT_TRUE(RowInView(dlg.get(), n - 1)) << mode;
    }
    // The next file after the last is the first.
    dlg->m_FileIndx_Cur = n;
    dlg->UpdateFileFocus(true);
    EXPECT_EQ(dlg->m_FileIndx_Cur, 1);
    EXPECT_TRUE(RowInView(dlg.get(), 1));
}

// Locked and repairable recordings carry their image in the grid's
// start-time cell and in the folder's row.
TEST_F(Dialog, ListAndGridImages) {
    struct Case {
        const char* what;
        uint8_t flags, noFrames;
        int gridImage, listImage;
    };
    const Case cases[] = {
        {"plain", 0x00, 0, -1, -1},      {"event lock", 0x02, 0, 3, 1}, {"user lock", 0x08, 0, 4, 1},
        {"both locks", 0x0A, 0, 5, 1},   {"repairable", 0x00, 1, 2, 2},
    };
    Start();
    Show();
    int i = 0;
    for (const Case& c : cases) MakeFolder(this, dir, fake, QString("1%1MEDIA").arg(i++, 2, 10, QChar('0')), 2,
                                           [&](int k) { return k == 1 ? std::pair{c.flags, c.noFrames} : std::pair<uint8_t, uint8_t>{0, 0}; });
    ASSERT_EQ(dlg->OpenFolder(dir.filePath("card")), 1);
    ASSERT_EQ(dlg->m_FileList->GetItemCount(), int(std::size(cases)));
    std::vector<QImage> seen;
    for (int row = 0; row < int(std::size(cases)); ++row) {
        const Case& c = cases[row];
        SCOPED_TRACE(c.what);
        dlg->OnListClick(row);
        const QModelIndex cell = dlg->m_pGridModel->index(2, 0);
        EXPECT_EQ(cell.data(Qt::UserRole).toInt(), c.gridImage);
        const QVariant deco = cell.data(Qt::DecorationRole);
        EXPECT_EQ(deco.isValid(), c.gridImage >= 0);
        EXPECT_FALSE(dlg->m_pGridModel->index(1, 0).data(Qt::DecorationRole).isValid());
        QTreeWidgetItem* item = dlg->m_FileList->topLevelItem(row);
        EXPECT_EQ(item->data(0, Qt::UserRole).toInt(), c.listImage);
        EXPECT_EQ(item->icon(0).isNull(), c.listImage < 0);
        if (c.gridImage >= 0) {
            const QImage img = deco.value<QIcon>().pixmap(16, 16).toImage();
            EXPECT_FALSE(img.isNull());
            for (const QImage& other : seen) EXPECT_NE(img, other) << "two kinds share one image";
            seen.push_back(img);
        }
    }
}

// Dragging the position slider moves the read-out with it; the drag ends in
// the state it began in, and a click that moves the slider while playing
// seeks there and plays on.
TEST_F(Dialog, SliderDragPreviewsThePosition) {
    Start();
    Show();
    for (int f = 0; f < 300; f += 50) {
        _GpsValEntry g{};
        g.frame = f;
        g.valid = 1;
        g.latitude = 35.0 + f / 1000.0;
        g.longitude = 139.0;
        g.speed = 40;
        fake->track.push_back(g);
    }
    ASSERT_EQ(dlg->OpenFolder(MakeFolder(this, dir, fake, "100MEDIA", 2)), 1);
    dlg->MessageWindow()->Post({WM_KE_FILE_LENGTH, 0, 300, nullptr});
    dlg->MessageWindow()->Post({WM_KE_PLAY_POSITION, 0, 0, nullptr});
    uitest::Pump(30);
    ASSERT_TRUE(fake->open);
    struct Case {
        const char* what;
        bool playing;
        std::vector<int> drag;  // positions reported while the button is down
        int release;
        double lat;             // read-out at the end while paused
    };
    const Case cases[] = {
        {"paused drag", false, {40, 120, 149}, 150, 35.15},
        {"drag while playing", true, {60, 200}, 210, 0},
        {"thumb click while playing", true, {}, 90, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.playing != fake->playing) dlg->OnPlayPause();
        ASSERT_EQ(fake->playing, c.playing);
        for (int pos : c.drag) {
            dlg->m_sliderPos->SetPos(pos);
            dlg->MessageWindow()->Post({WM_SLIDER_TRACKING, 1088, pos, nullptr});
            uitest::Pump(10);
            EXPECT_FALSE(fake->playing);
            EXPECT_EQ(fake->seekTo, pos);
            _GpsValEntry want{};
            ASSERT_TRUE(CGoogleMapDlg::FindGpsAtFrame(fake->track, uint32_t(pos), &want));
            const double lat = dlg->m_GpsCur.latitude, wantLat = want.latitude;
            EXPECT_DOUBLE_EQ(lat, wantLat);
            EXPECT_TRUE(dlg->m_GpsReadout.m_lat.Text().contains(QString::number(wantLat, 'f', 2).left(5)))
                << dlg->m_GpsReadout.m_lat.Text().toStdString();
        }
        dlg->m_sliderPos->SetPos(c.release);
        dlg->MessageWindow()->Post({WM_SLIDER_MOVED, 1088, c.release, nullptr});
        uitest::Pump(10);
        EXPECT_EQ(fake->seekTo, c.release);
        EXPECT_EQ(fake->playing, c.playing);
        EXPECT_EQ(dlg->m_nPlayState, c.playing ? 0 : 1);
        EXPECT_EQ(dlg->m_bSliderDrag, 0);
        if (!c.playing) {
            const double lat = dlg->m_GpsCur.latitude;
            EXPECT_DOUBLE_EQ(lat, c.lat);
        }
    }
}

// Opens of the watched folders, as the kernel saw them: each listing of a
// folder opens it once.
class FolderOpens {
public:
    explicit FolderOpens(const std::vector<QString>& folders) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const QString& f : folders) inotify_add_watch(m_fd, f.toLocal8Bit().constData(), IN_OPEN);
    }
    ~FolderOpens() { ::close(m_fd); }
    // The opens of a folder itself since the last call (the kernel queued
    // them while the call that opened it ran).
    int Take() {
        int n = 0;
        alignas(inotify_event) char buf[4096];
        for (ssize_t got; (got = ::read(m_fd, buf, sizeof buf)) > 0;)
            for (char* p = buf; p < buf + got; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
                const auto* e = reinterpret_cast<inotify_event*>(p);
                n += (e->mask & IN_ISDIR) && e->len == 0;
            }
        return n;
    }

private:
    int m_fd;
};

// The shown folder's check box reloads that row from the play list and
// table it has: its folder is not listed again nor its recordings loaded
// anew, and the row's page is shown as after any row's load; with its page
// shown already the box only checks. Another folder's box loads that
// folder, as a click on its row does; a click on the shown row itself
// still lists it again while video is shown.
TEST_F(Dialog, ShownFolderCheckBoxListsNothing) {
    Start();
    Show();
    const QString folders[] = {MakeFolder(this, dir, fake, "100MEDIA", 3), MakeFolder(this, dir, fake, "101MEDIA", 2)};
    ASSERT_EQ(dlg->OpenFolder(dir.filePath("card")), 1);
    ASSERT_EQ(dlg->m_FileList->GetItemCount(), 2);
    CColorListCtrl* list = dlg->m_FileList;
    auto boxAt = [&](int row) {
        QStyleOptionViewItem opt;
        opt.initFrom(list);
        opt.rect = list->visualRect(list->model()->index(row, 0));
        opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        return list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, list).center();
    };
    auto textAt = [&](int row) { return list->visualRect(list->model()->index(row, 1)).center(); };
    FolderOpens opens({folders[0], folders[1]});
    // The checked size walks each folder once per source; taken first, so
    // that what follows counts the listings alone.
    list->SetCheck(0, true);
    list->SetCheck(1, true);
    EXPECT_EQ(dlg->GetCheckedSizeText(), "0MB");
    list->SetCheck(0, false);
    list->SetCheck(1, false);
    struct Case {
        const char* what;
        int row;
        bool onBox;
        bool videoShown;  // video is shown before the click (as after PLAY)
        bool checkedAfter;
        int loads, walks, shownRow;
        int reloads;  // the shown row reloaded from its table
    };
    const Case cases[] = {
        {"the shown folder's box, video shown", 0, true, true, true, 0, 0, 0, 1},
        {"the shown row itself, video shown", 0, false, true, true, 1, 1, 0, 0},
        {"the shown folder's box, its page shown", 0, true, false, false, 0, 0, 0, 0},
        {"another folder's box", 1, true, false, true, 1, 1, 1, 0},
        {"that folder's box, now shown", 1, true, false, false, 0, 0, 1, 0},
        {"another row itself", 0, false, false, false, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uitest::Pump(10);
        opens.Take();
        if (c.videoShown) dlg->m_bStillShown = 0;
        const int loadsBefore = fake->loads;
        const int reloadsBefore = Traced("CKESTRADlg::ReloadShownRow");
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, c.onBox ? boxAt(c.row) : textAt(c.row));
        uitest::Pump(10);
        EXPECT_EQ(list->GetCheck(c.row), c.checkedAfter);
        dlg->GetCheckedSizeText();  // what the caption paints
        EXPECT_EQ(fake->loads - loadsBefore, c.loads);
        EXPECT_EQ(opens.Take(), c.walks);
        EXPECT_EQ(Traced("CKESTRADlg::ReloadShownRow") - reloadsBefore, c.reloads);
        // Whatever the road, the row's page is shown after it.
        EXPECT_EQ(dlg->m_bStillShown, 1);
        EXPECT_EQ(dlg->m_FileIndx_Cur, 1);
        EXPECT_EQ(list->GetSelectedRow(), c.shownRow);
        EXPECT_EQ(dlg->m_nListSel, c.shownRow);
        EXPECT_EQ(dlg->m_nFileLast, c.shownRow == 0 ? 2 : 1);
    }
}

// "Sel All" checks every folder row; the size beside it sums the checked
// folders' files; a job of the dialog switches the box off and its end on.
TEST_F(Dialog, SelAllAndTheCheckedSize) {
    Start();
    Show();
    ASSERT_NE(dlg->m_chkSelAll, nullptr);
    EXPECT_EQ(dlg->GetCheckedSizeText(), "?MB");
    auto sized = [&](const QString& rel, qint64 bytes) {
        QFile f(dir.filePath("card/DCIM/" + rel));
        QDir().mkpath(QFileInfo(f).path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(bytes));
    };
    MakeFolder(this, dir, fake, "100MEDIA", 1);
    MakeFolder(this, dir, fake, "101MEDIA", 1);
    sized("100MEDIA/BIG.MOV", (3 << 20) + (1 << 19));   // 3.5 MiB
    sized("101MEDIA/sub/MORE.BIN", (1 << 20) + 5);       // below the folder
    ASSERT_EQ(dlg->OpenFolder(dir.filePath("card")), 1);
    ASSERT_EQ(dlg->m_FileList->GetItemCount(), 2);
    EXPECT_TRUE(dlg->m_chkSelAll->isEnabled());
    struct Case {
        bool row0, row1;
        const char* text;
    };
    for (const Case c : {Case{false, false, "0MB"}, Case{true, false, "3MB"}, Case{false, true, "1MB"},
                         Case{true, true, "4MB"}}) {
        dlg->m_FileList->SetCheck(0, c.row0);
        dlg->m_FileList->SetCheck(1, c.row1);
        EXPECT_EQ(dlg->GetCheckedSizeText(), c.text);
    }
    dlg->m_FileList->SetCheck(0, false);
    dlg->m_FileList->SetCheck(1, false);
    dlg->m_chkSelAll->click();
    EXPECT_TRUE(dlg->m_FileList->GetCheck(0));
    EXPECT_TRUE(dlg->m_FileList->GetCheck(1));
    dlg->m_chkSelAll->click();
    EXPECT_FALSE(dlg->m_FileList->GetCheck(0));
    EXPECT_FALSE(dlg->m_FileList->GetCheck(1));
    dlg->SetUIState(11);
    EXPECT_FALSE(dlg->m_chkSelAll->isEnabled());
    dlg->SetUIState(12);
    EXPECT_TRUE(dlg->m_chkSelAll->isEnabled());
    // The box lies on the dialog, in view.
    uitest::Pump(30);
    EXPECT_TRUE(dlg->m_chkSelAll->isVisible());
    EXPECT_TRUE(dlg->rect().contains(dlg->m_chkSelAll->geometry()));
}

// Once drawn, the captions and the box stay at rest: drawing a caption must
// not ask for another paint of the box under it (an endless repaint starves
// the event loop, and the map page's calls with it).
TEST_F(Dialog, SelAllCaptionsComeToRest) {
    Start();
    Show();
    MakeFolder(this, dir, fake, "100MEDIA", 2);
    ASSERT_EQ(dlg->OpenFolder(dir.filePath("card")), 1);
    dlg->update();
    ASSERT_TRUE(uitest::PumpUntil([&] { return dlg->m_pSelAllCaption && dlg->m_pSelAllCaption->isVisible(); }, 5000));
    struct Counter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    dlg->m_pSelAllCaption->installEventFilter(&counter);
    dlg->m_chkSelAll->installEventFilter(&counter);
    dlg->m_pSelAllCaption->update();
    ASSERT_TRUE(uitest::PumpUntil([&] { return counter.paints > 0; }, 5000)) << "the captions are drawn";
    // Quiet for a while: a few late paints may come, then none.
    int settled = -1;
    for (int i = 0; i < 20 && settled != counter.paints; ++i) {
        settled = counter.paints;
        uitest::Pump(100);
    }
    EXPECT_EQ(settled, counter.paints) << "the box and the captions keep repainting each other";
}

// A click that put the selection on the header row does nothing; the next
// click on a file row selects that file.
TEST_F(Dialog, HeaderRowClickDoesNothing) {
    Start();
    Show();
    ASSERT_EQ(dlg->OpenFolder(MakeFolder(this, dir, fake, "100MEDIA", 3)), 1);
    dlg->m_Grid->setCurrentIndex(dlg->m_pGridModel->index(0, 0));
    EXPECT_EQ(dlg->m_bGridSelChanging, 1);
    fake->calls.clear();
    dlg->OnLButtonDownGrid(0);
    EXPECT_TRUE(fake->calls.empty());
    dlg->m_Grid->setCurrentIndex(dlg->m_pGridModel->index(3, 0));
    EXPECT_EQ(dlg->m_bGridSelChanging, 0);
    dlg->OnLButtonDownGrid(3);
    EXPECT_EQ(dlg->m_FileIndx_Cur, 3);
    EXPECT_EQ(fake->selected, 2);
    EXPECT_TRUE(dlg->m_Grid->isEnabled());
    EXPECT_TRUE(dlg->m_FileList->isEnabled());
}

// Before the machine sleeps the card is let go; after resume its folders
// are opened again, when they are still there.
TEST_F(Dialog, SleepClosesTheCardAndResumeReopensIt) {
    for (bool goneMeanwhile : {false, true}) {
        SCOPED_TRACE(goneMeanwhile);
        Start();
        Show();
        MakeFolder(this, dir, fake, "100MEDIA", 2);
        MakeFolder(this, dir, fake, "101MEDIA", 3);
        ASSERT_EQ(dlg->OpenFolder(dir.filePath("card")), 1);
        dlg->OnPlayPause();
        ASSERT_TRUE(fake->playing);
        dlg->OnPrepareForSleep(true);
        EXPECT_FALSE(fake->playing);
        EXPECT_FALSE(fake->open);
        EXPECT_EQ(dlg->m_nFileLast, -1);
        EXPECT_EQ(dlg->m_FileList->GetItemCount(), 0);
        if (goneMeanwhile) QDir(dir.filePath("card")).removeRecursively();
        dlg->OnPrepareForSleep(false);
        EXPECT_EQ(dlg->m_FileList->GetItemCount(), goneMeanwhile ? 0 : 2);
        EXPECT_EQ(dlg->m_nFileLast, goneMeanwhile ? -1 : 1);
        EXPECT_FALSE(fake->playing);
        dlg.reset();
    }
}

// The folder rows come in the folders' order, each folder once, each
// name followed by a blank; a row's index is its folder's in that order.
TEST_F(Dialog, FolderRowsAreSortedAndEndInABlank) {
    Start();
    Show();
    const QString b = MakeFolder(this, dir, fake, "B", 2), a = MakeFolder(this, dir, fake, "A", 3);
    const QString c = MakeFolder(this, dir, fake, "C", 1);
    dlg->m_cSourceKind = SOURCE_FOLDER;
    dlg->m_vecSourceFolders = {c.toStdU16String(), a.toStdU16String(), b.toStdU16String(), a.toStdU16String()};
    dlg->FillFolderRows();
    ASSERT_EQ(dlg->m_FileList->GetItemCount(), 3);
    const char* rows[] = {"A ", "B ", "C "};
    for (int r = 0; r < 3; ++r) EXPECT_EQ(dlg->m_FileList->GetItemText(r, 0), rows[r]) << r;
    EXPECT_EQ(dlg->m_vecSourceFolders,
              (std::vector<std::u16string>{a.toStdU16String(), b.toStdU16String(), c.toStdU16String()}));
    // Row 1 loads B's recordings.
    dlg->ReloadFolderRow(1, true);
    ASSERT_EQ(dlg->m_vecSourcePaths.size(), 2u);
    for (const auto& p : dlg->m_vecSourcePaths) EXPECT_TRUE(QString::fromStdU16String(p).startsWith(b + "/")) << p.size();
    EXPECT_EQ(dlg->m_FileList->GetItemText(1, 0), "B ");
    // A dropped file's row has no folder name: the blank alone.
    dlg->m_vecSourceFolders = {u""};
    dlg->FillFolderRows();
    ASSERT_EQ(dlg->m_FileList->GetItemCount(), 1);
    EXPECT_EQ(dlg->m_FileList->GetItemText(0, 0), " ");
}

// A switch between mains and battery closes the source, as the power
// status broadcast does; other power news (the charge) leaves it open.
TEST_F(Dialog, PowerStatusChangeClosesTheSource) {
    struct Case {
        const char* what;
        QString iface;
        QVariantMap changed;
        QStringList invalidated;
        bool closes;
    };
    const Case cases[] = {
        {"to battery", "org.freedesktop.UPower", {{"OnBattery", true}}, {}, true},
        {"back to mains", "org.freedesktop.UPower", {{"OnBattery", false}, {"LidIsClosed", false}}, {}, true},
        {"on battery, told as invalidated", "org.freedesktop.UPower", {}, {"OnBattery"}, true},
        {"the charge only", "org.freedesktop.UPower", {{"Percentage", 41.0}}, {}, false},
        {"a device's properties", "org.freedesktop.UPower.Device", {{"OnBattery", true}}, {}, false},
    };
    Start();
    Show();
    MakeFolder(this, dir, fake, "100MEDIA", 2);
    MakeFolder(this, dir, fake, "101MEDIA", 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(dlg->OpenFolder(dir.filePath("card")), 1);
        dlg->OnPlayPause();
        ASSERT_TRUE(fake->playing);
        dlg->OnPowerPropertiesChanged(c.iface, c.changed, c.invalidated);
        EXPECT_EQ(fake->open, !c.closes);
        EXPECT_EQ(dlg->m_nFileLast, c.closes ? -1 : 1);
        EXPECT_EQ(dlg->m_FileList->GetItemCount(), c.closes ? 0 : 2);
        EXPECT_EQ(dlg->m_vecSourceFolders.empty(), c.closes);
        EXPECT_TRUE(dlg->m_strDrive.empty());
        EXPECT_EQ(dlg->m_bFileChoice, 0);
        if (!c.closes) dlg->OnPlayPause();
    }
}

}  // namespace
