// Moves the main dialog's widgets to the rectangles of the placement rules.
#include "app/ObjLayout.h"

#include <QLabel>
#include <QScrollBar>
#include <QWidget>

#include "app/KESTRADlg.h"
#include "controls/BitmapSlider.h"
#include "controls/ColorCStatic.h"
#include "controls/TextProgressCtrl.h"
#include "controls/ColorListCtrl.h"
#include "controls/SkinBitmaps.h"
#include "controls/VxSkinButton.h"
#include "platform/langstring.h"

namespace {
// Applies computed geometry to the main dialog: it gathers the dialog's state, has ComputeLayout
// turn that into rectangles, then moves, shows or hides the widgets to match. Init must come
// first, since it binds the layout items to their widgets and ends with the first layout. Each
// later Relayout repeats the round trip and keeps the result in m_geo, which the button and
// companion placement then read. Besides that geometry, the object remembers the last placed view
// mode and the window position to give back after mode 0.
QString Str(uint32_t id) { return QString::fromStdU16String(LoadLangString(id)); }

// The window has no sizing frame: only the layout gives it a size, so a
// window manager offers no resize (that no layout would follow).
void PlaceBody(QWidget* dlg, const QRect& body) {
    // The fixed size has to change first: setGeometry keeps a widget within its minimum and
    // maximum size, so the previous fixed size would otherwise win over the new one.
    dlg->setFixedSize(body.size());
    dlg->setGeometry(body);
}
}  // namespace

void CObjLayoutBase::SetWindow(QWidget* w) {
    m_pWnd = w;
    // An item that has not been given a rectangle yet leaves its widget where it is.
    if (!m_rect.isEmpty()) MoveToRect();
}

void CObjLayoutBase::MoveToRect() {
    if (m_pWnd) m_pWnd->setGeometry(m_rect);
}

void CObjLayoutBase::Offset(int x, int y) {
    m_rect.translate(x, y);
    // The widget moves from its own current position, not to m_rect, so a widget placed elsewhere
    // keeps its distance from the rectangle.
    if (m_pWnd) m_pWnd->move(m_pWnd->pos() + QPoint(x, y));
}

void CObjLayoutBase::LockUpdate(bool lock) {
    if (!m_pWnd) return;
    m_pWnd->setUpdatesEnabled(!lock);
    if (!lock) m_pWnd->update();
}

bool CObjLayoutBase::IsShownIn(const QWidget* w) { return w && w->width() > 0 && !w->isWindow(); }

void CObjLayoutBase::SetVisible() {
    m_bVisible = 1;
    if (m_pWnd) m_pWnd->show();
}

void CObjLayoutBase::SetHidden() {
    m_bVisible = 0;
    if (m_pWnd) m_pWnd->hide();
}

void CObjLayout::Init(CKESTRADlg* dlg) {
    m_pOwner = dlg;
    m_pProfile = dlg->m_p_ui_set;
    m_view.SetWindow(dlg->m_VideoWnd[0]);
    m_grid.SetWindow(dlg->m_Grid);
    m_list.SetWindow(dlg->m_FileList);
    m_progress.SetWindow(dlg->m_Progress);
    m_slider.SetWindow(dlg->m_sliderPos);
    m_gsensor.SetPresent(m_pProfile->gsensorDefault);
    m_map.SetPresent(0);

    const QSize scr = dlg->ScreenSize();
    dlg->m_nScreenWidth = scr.width();
    dlg->m_nScreenHeight = scr.height();
    dlg->m_bSmallScreen = IsSmallScreen(scr) ? 1 : 0;
    // This writes into the dialog's profile and must precede PlaceBody, which uses the height: a
    // 1366 x 768 screen gives 736, a 1280 x 1024 one 752.
    m_pProfile->start.setHeight(ProfileDialogHeight(scr));
    PlaceBody(dlg, m_pProfile->start);

    using namespace LayoutIds;
    struct { int id; uint32_t bmp; } skins[] = {
        {kOpen, 162}, {kStop, 149}, {kPlay, 152}, {kSlow, 160}, {kFast, 159}, {kSnapshot, 1005},
        {kBackup, 154}, {kToolBox, 161}, {kMinimise, 155}, {kClose, 151}, {kDelete, 189}, {kUnlock, 198},
        {kGSensorBtn, 196}, {kMapBtn, 195}, {kViewLarge, 177}, {kViewMedium, 178}, {kViewSmall, 179},
        {kMph, 202}, {kKmh, 203}, {kCardCheck, 204}, {kDockMap, 224}, {kDockGSensor, 224}, {kKml, 246},
        {kRotate, 256}, {kRepeat, 257},
    };
    // Skins go on before the Relayout at the end, because Input measures the buttons' frames
    // there. Ids without a button are passed over.
    for (const auto& s : skins)
        if (CVxSkinButton* b = dlg->Button(s.id)) b->ApplySkin(s.bmp);

    dlg->setWindowTitle(QStringLiteral("LXRViewer"));
    // The profile's colours: the file list's text, background and selection,
    // and the sliders' background behind their bitmaps.
    auto colour = [](uint32_t ref) { return QColor(skin::RgbFromColorRef(ref)); };
    if (dlg->m_FileList) {
        QPalette lp = dlg->m_FileList->palette();
        // A COLORREF holds red in its lowest byte, so the default listText 0x000080 is a dark red,
        // not a navy blue.
        lp.setColor(QPalette::Text, colour(m_pProfile->listText));
        lp.setColor(QPalette::Base, colour(m_pProfile->listBack));
        lp.setColor(QPalette::Active, QPalette::Highlight, colour(m_pProfile->listSelBack));
        lp.setColor(QPalette::HighlightedText, colour(m_pProfile->listSelText));
        dlg->m_FileList->setPalette(lp);
    }
    for (CBitmapSlider* sl : {dlg->m_sliderPos, dlg->m_sliderVolume}) {
        if (!sl) continue;
        QPalette pp = sl->palette();
        pp.setColor(sl->backgroundRole(), colour(m_pProfile->sliderColour));
        sl->setPalette(pp);
    }
    dlg->m_crListText = m_pProfile->listText;
    SetToolTipTexts();
    m_list.SetVisible();
    m_grid.SetVisible();
    Relayout(true);
}

void CObjLayout::SetToolTipTexts() {
    if (!m_pOwner) return;
    using namespace LayoutIds;
    struct { int id; uint32_t str; } tips[] = {
        {kPlay, 107}, {kStop, 109}, {kOpen, 106}, {kSnapshot, 110}, {kBackup, 111}, {kFast, 112},
        {kSlow, 113}, {kToolBox, 114}, {kDelete, 349}, {kUnlock, 32791}, {kMapBtn, 32793},
        {kGSensorBtn, 32792}, {kKml, 188}, {kRepeat, 150}, {kViewLarge, 32796}, {kViewMedium, 32795},
        // 1121 checks the card's file system; string 450 ("Repair Video")
        // would name a command the button does not run.
        {kViewSmall, 32794}, {kCardCheck, 470},
    };
    // The table gives the map and G-sensor buttons their resting texts; the lines below replace
    // them according to the current state, so they must stay after this loop.
    for (const auto& t : tips)
        if (CVxSkinButton* b = m_pOwner->Button(t.id)) b->SetTooltipText(Str(t.str));
    if (CVxSkinButton* b = m_pOwner->Button(kRotate)) b->SetTooltipText(Str(148) + QString::fromUtf8(" 180°"));
    // The companion buttons say what a press does now.
    if (CVxSkinButton* b = m_pOwner->Button(kMapBtn)) b->SetTooltipText(Str(m_pOwner->m_bShowGpsInfo ? 187 : 32793));
    if (CVxSkinButton* b = m_pOwner->Button(kGSensorBtn)) b->SetTooltipText(Str(m_pOwner->m_pGSensorDlg ? 186 : 32792));
    m_pOwner->UpdatePlayButton();
}

// Needs m_pOwner set, and must run before the body is moved, as it reads the dialog's current
// place.
LayoutInput CObjLayout::Input() const {
    LayoutInput in;
    in.screen = m_pOwner->ScreenSize();
    in.viewMode = m_pOwner->m_nViewMode;
    in.fileListPresent = m_list.IsPresent();
    in.gridPresent = m_grid.IsPresent();
    // The client's place: the body is set with setGeometry, which places the
    // client; pos() is the frame's, and would move the window by the frame
    // on every relayout.
    in.bodyPos = m_pOwner->geometry().topLeft();
    // Presence alone is not enough: without a window ComputeLayout would reserve space beside the
    // pane for nothing.
    in.mapWindow = m_map.IsPresent() && m_map.Window();
    in.gsensorWindow = m_gsensor.IsPresent() && m_gsensor.Window();
    if (m_pOwner->m_FileList) in.scrollBarWidth = m_pOwner->m_FileList->verticalScrollBar()->sizeHint().width();
    for (const auto& row : LayoutButtonRows())
        for (int id : row)
            if (CVxSkinButton* b = m_pOwner->Button(id)) {
                int w = 0, h = 0;
                b->GetFrameSize(w, h);
                // A button that reports no frame size counts as 24 x 24, the same fallback
                // ComputeLayout uses for ids absent from the map.
                in.buttonSizes[id] = (w > 0 && h > 0) ? QSize(w, h) : QSize(24, 24);
            }
    return in;
}

void CObjLayout::Relayout(bool) {
    if (!m_pOwner) return;
    LayoutInput in = Input();
    const int mode = m_pOwner->m_nViewMode;
    // Only the change into mode 0 saves the place; a further relayout within mode 0 must not
    // overwrite it. Example: on a 1920 wide screen a window at x = 900 is moved to 640 to fit the
    // 1280 wide body, and leaving mode 0 starts again from 900.
    if (mode == 0 && m_nPlacedMode != 0) {
        m_ptBeforeMode0 = in.bodyPos;
        m_bHavePosBeforeMode0 = true;
    } else if (mode != 0 && m_nPlacedMode == 0 && m_bHavePosBeforeMode0) {
        in.bodyPos = m_ptBeforeMode0;
        m_bHavePosBeforeMode0 = false;
    }
    m_nPlacedMode = mode;
    m_geo = ComputeLayout(*m_pProfile, in);
    CKESTRADlg* d = m_pOwner;
    // Repaints stay off until everything is placed, so no half-moved state is drawn.
    d->setUpdatesEnabled(false);
    PlaceBody(d, m_geo.body);
    m_view.SetRect(m_geo.view);
    m_view.MoveToRect();
    if (d->m_VideoWnd[1]) d->m_VideoWnd[1]->hide();
    m_list.SetRect(m_geo.list);
    m_list.MoveToRect();
    m_grid.SetRect(m_geo.grid);
    m_grid.MoveToRect();
    if (m_geo.gridShown) {
        // A start in mode 0 shows no grid, so this one-time step waits for the first layout that
        // does.
        if (!m_bGridPlaced) {
            // The first placement turns the grid to files along rows.
            m_bGridPlaced = true;
            d->m_bGridVertical = 1;
            if (d->m_nFileLast >= 0) d->SetGridDate();
        }
        m_grid.SetVisible();
    } else {
        m_grid.SetHidden();
    }
    m_progress.SetRect(m_geo.progress);
    m_progress.MoveToRect();
    m_slider.SetRect(m_geo.slider);
    m_slider.MoveToRect();
    if (d->m_sliderPos) {
        // The bitmaps follow the pane's width: 1280 takes 343 and 346, 853 takes 342 and 345, and
        // 640 takes 341 and 344, or 272 and 273 on screens up to 800 wide.
        d->m_sliderPos->SetChannelBitmap(m_geo.sliderChannel, m_geo.sliderThumb);
        d->m_sliderPos->setVisible(m_pProfile->posSlider != 0);
    }
    // Geometry holds four widths, hence the limit. A 640 wide pane with a 16 wide scroll bar gives
    // 120 + (640 - 480 - 16 - 5) / 4 = 154 each.
    if (d->m_FileList)
        for (int i = 0; i < 4 && i < d->m_FileList->columnCount(); ++i) d->m_FileList->setColumnWidth(i, m_geo.listColumns[i]);
    ApplyButtons();
    PlaceCompanions();
    d->setUpdatesEnabled(true);
    Refresh();
    d->CompanionsAfterRelayout();
    if (d->m_bInitDone) d->QueueTracePlaces();
}

void CObjLayout::ApplyButtons() {
    using namespace LayoutIds;
    CKESTRADlg* d = m_pOwner;
    // Only the position is applied; the rectangles' sizes came from the buttons themselves or from
    // fixed figures.
    for (const auto& [id, r] : m_geo.buttons)
        if (CVxSkinButton* b = d->Button(id)) b->move(r.topLeft());
    for (int id : {kDelete, kUnlock, kCardCheck, kRotate, kRepeat})
        if (auto* b = d->Button(id)) b->show();
    for (int id : {kMapBtn, kKml})
        if (auto* b = d->Button(id)) b->setVisible(m_pProfile->gpsReadout != 0);
    if (auto* b = d->Button(kGSensorBtn)) b->setVisible(m_pProfile->gsensorButton != 0);
    // A 1024 x 768 screen counts as small and hides all three; on larger ones kViewLarge also
    // depends on m_bLargeScreen.
    for (int id : {kViewLarge, kViewMedium, kViewSmall})
        if (auto* b = d->Button(id)) b->setVisible(m_geo.viewSizeButtonsShown && (id != kViewLarge || d->m_bLargeScreen));
    d->UpdatePlayButton();
}

void CObjLayout::Refresh() {
    if (m_pOwner) m_pOwner->update();
}

// Uses the geometry of the last Relayout, so it can be called on its own to put the companions
// back without computing anew.
void CObjLayout::PlaceCompanions() {
    CKESTRADlg* d = m_pOwner;
    if (!d) return;
    if (d->m_speaker) d->m_speaker->setGeometry(m_geo.speaker);
    if (d->m_sliderVolume) d->m_sliderVolume->setGeometry(m_geo.volume);
    if (QWidget* link = d->Control(1136)) link->hide();
    d->PlaceCompanionWindows();
}

// Only kRepeat reacts, other ids are ignored. State 1 selects skin 258; any other value returns to
// 257, the skin Init applied.
void CObjLayout::SetButtonState(int id, int state) {
    if (id == LayoutIds::kRepeat && m_pOwner)
        if (auto* b = m_pOwner->Button(id)) b->ApplySkin(state == 1 ? 258 : 257);
}
