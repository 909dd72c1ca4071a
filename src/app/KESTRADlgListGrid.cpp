// The main dialog's file list and time grid around the current file: the
// grid scrolled so the current file stays in view, the slider's preview of
// a dragged position, the lists' small images, and the "Sel All" box with
// the checked rows' size beside it.
#include <QCheckBox>
#include <QFileInfo>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

#include "app/KESTRADlg.h"
#include "app/ListImages.h"
#include "controls/BitmapSlider.h"
#include "controls/ColorListCtrl.h"
#include "controls/TransStatic.h"
#include "platform/langstring.h"
#include "platform/trace.h"

namespace {
QString Str(uint32_t id) { return QString::fromStdU16String(LoadLangString(id)); }
constexpr int kRowHeight = 24, kHeaderHeight = 23;
}  // namespace

// ---- current file in view ----------------------------------------------------

void CKESTRADlg::UpdateGridScroll(int pos, bool select) {
    platform::Trace("CKESTRADlg::UpdateGridScroll\n");
    if (!m_Grid || m_nFileLast < 0) return;
    const int row = std::clamp(pos + 1, 1, m_nFileLast + 1);
    const QModelIndex at = m_pGridModel->index(row, 1);
    if (select) {
        m_Grid->setCurrentIndex(at);
        m_Grid->selectRow(row);
    }
    if (pos <= 0) {
        m_Grid->scrollToTop();
    } else {
        const int visible = std::max(1, (m_Grid->viewport()->height() - kHeaderHeight) / kRowHeight);
        // Past the first page the file sits at the bottom with one row under
        // it; on the first page it only has to be seen.
        if (pos - visible > 0) {
            const int below = std::min(row + 1, m_nFileLast + 1);
            m_Grid->scrollTo(m_pGridModel->index(below, 0), QAbstractItemView::PositionAtBottom);
        }
        m_Grid->scrollTo(m_pGridModel->index(row, 0), QAbstractItemView::EnsureVisible);
    }
    m_Grid->viewport()->update();
}

void CKESTRADlg::UpdateFileFocus(bool next) {
    platform::Trace("CKESTRADlg::UpdateFileFocus\n");
    if (m_FileIndx_Cur < 1 || m_nFileLast < 0) return;
    m_FileList->setFocus();
    const int sel = m_FileList->GetSelectedRow();
    if (sel >= 0) m_FileList->scrollToItem(m_FileList->topLevelItem(sel));
    if (next) ++m_FileIndx_Cur;
    const int rows = m_nFileLast + 2;  // header row included
    if (m_FileIndx_Cur >= rows) m_FileIndx_Cur %= (rows - 1);
    if (m_FileIndx_Cur == 0) {
        platform::Trace("UpdateFileFocus:m_FileIndx_Cur == 0\n");
        return;
    }
    UpdateGridScroll(m_FileIndx_Cur - 1, true);
}

// ---- position preview ----------------------------------------------------------

void CKESTRADlg::PreviewPosition(int pos) {
    MoveGSensorCursor(pos);
    update();
    _GpsValEntry s{};
    bool found = false;
    CGoogleMapDlg* map = m_pGoogleMapDlg;
    if (map) found = map->FindGpsAtFrame(uint32_t(std::max(0, pos)), &s);
    if (!found) found = FindPreviewSample(pos, &s);
    if (found) {
        m_GpsCur = s;
        ShowGpsSample(s);
        if (s.valid && map && map->m_bPageReady) map->RunScript(QStringLiteral("CreateMaker(false)"));
    }
    SetSliderPos(pos);
    // After the cursor's move, whose read-out follows the frame.
    ShowGSensorSampleAt(pos);
}

// Without a map window's track the read-out still follows the drag: the
// current file's samples are asked of the player once per file.
bool CKESTRADlg::FindPreviewSample(int pos, _GpsValEntry* out) {
    if (!out || m_FileIndx_Cur < 1 || m_nFileLast < 0) return false;
    if (m_nPreviewTrackFile != m_FileIndx_Cur) {
        m_PreviewTrack.clear();
        if (!m_pPlayer->GetGPSData(&m_PreviewTrack, m_FileIndx_Cur - 1, 1)) m_PreviewTrack.clear();
        m_nPreviewTrackFile = m_FileIndx_Cur;
    }
    return CGoogleMapDlg::FindGpsAtFrame(m_PreviewTrack, uint32_t(std::max(0, pos)), out);
}

// ---- list images ---------------------------------------------------------------

void CKESTRADlg::InitListImages() {
    m_FileList->SetImageList(ListImages());
    m_FileList->setIconSize(QSize(16, 16));
    m_Grid->setIconSize(QSize(16, 16));
}

// ---- "Sel All" -----------------------------------------------------------------

void CKESTRADlg::InitSelAll() {
    auto* box = new QCheckBox(this);
    box->setObjectName(QStringLiteral("SelAll1032"));
    box->setEnabled(false);  // until a source is loaded
    m_controls[CStaticCheck::kBoxId] = box;
    m_chkSelAll = box;
    CStaticCheck::Host host;
    host.control = [this](int id) { return Control(id); };
    host.screen = [this] { return ScreenSize(); };
    host.dpi = [this] { return QSize(logicalDpiX(), logicalDpiY()); };
    // The panel as the dialog paints it, taken again when the captions move.
    host.background = [this] { return m_imgSelAllBack; };
    m_StaticCheck.Init(this, host, 65, 20);
    connect(box, &QCheckBox::clicked, this, [this] { OnSelAll(); });
    // A row's check box changed: the caption and the size are drawn again.
    connect(m_FileList, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int col) {
        if (col == 0 && m_pSelAllCaption) m_pSelAllCaption->update();
    });
}

void CKESTRADlg::OnSelAll() {
    if (!m_chkSelAll) return;
    const bool on = m_StaticCheck.IsChecked(this);
    for (int r = 0; r < m_FileList->GetItemCount(); ++r) m_FileList->SetCheck(r, on);
    if (m_pSelAllCaption) m_pSelAllCaption->update();
}

void CKESTRADlg::SetSelAll(bool on) {
    m_StaticCheck.SetChecked(this, on);
    if (m_pSelAllCaption) m_pSelAllCaption->update();
}

QString CKESTRADlg::GetCheckedSizeText() {
    QString t;
    GetCheckedSizeText(t);
    return t;
}

namespace {
// The two captions lie where the file list may reach under the button row:
// they are drawn by a child above it that lets the mouse through.
class CSelAllCaption : public QWidget {
public:
    CSelAllCaption(CKESTRADlg* dlg) : QWidget(dlg), m_pDlg(dlg) {
        setObjectName(QStringLiteral("SelAllCaption"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.translate(-pos());  // the captions are placed in the dialog's coordinates
        m_pDlg->PaintSelAllCaption(p);
    }

private:
    CKESTRADlg* m_pDlg;
};
}  // namespace

void CKESTRADlg::PaintSelAllCaption(QPainter& p) {
    if (!m_chkSelAll) return;
    m_StaticCheck.DrawCaption(this, p, Str(161), 2, -2, m_nViewMode);
    m_StaticCheck.DrawCaption(this, p, GetCheckedSizeText(), -12, -20, m_nViewMode);
}

void CKESTRADlg::PlaceSelAllCaption() {
    if (!m_chkSelAll) return;
    if (!m_pSelAllCaption) m_pSelAllCaption = new CSelAllCaption(this);
    const int right = m_StaticCheck.CheckBoxRight(m_nViewMode), top = m_StaticCheck.CheckBoxTop(m_nViewMode);
    const int w = m_StaticCheck.m_nWidth, h = m_StaticCheck.m_nHeight;
    const QRect r = QRect(right + 2, top - 2, w, h).united(QRect(right - 12, top - 20, w, h));
    // Only a change moves anything: this runs in every paint of the dialog.
    if (m_pSelAllCaption->geometry() == r && m_pSelAllCaption->isVisible() && m_imgSelAllBack.size() == size()) return;
    m_imgSelAllBack = ComposeBackground(size());
    m_pSelAllCaption->setGeometry(r);
    m_pSelAllCaption->show();
    m_pSelAllCaption->raise();
    m_StaticCheck.PlaceCheckBox(this, m_nViewMode);
    m_chkSelAll->raise();
    const QRect b = m_chkSelAll->geometry();
    platform::Trace("CKESTRADlg Sel All box at %d,%d %dx%d\n", b.x(), b.y(), b.width(), b.height());
}

void CKESTRADlg::paintEvent(QPaintEvent* e) {
    CVxSkinDialog::paintEvent(e);
    // Placed here: the layout of every view mode ends in a repaint.
    PlaceSelAllCaption();
}

void CKESTRADlg::QueueTracePlaces() {
    if (m_bPlacesTraceQueued) return;
    m_bPlacesTraceQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        m_bPlacesTraceQueued = false;
        TraceControlPlaces();
    }, Qt::QueuedConnection);
}

// Where each shown control lies in the window, for the log (window tests
// find the run-time buttons by it).
void CKESTRADlg::TraceControlPlaces() const {
    for (const auto& [id, w] : m_controls) {
        if (!w || !w->isVisible()) continue;
        const QRect r = w->geometry();
        platform::Trace("CKESTRADlg control %d at %d,%d %dx%d\n", id, r.x(), r.y(), r.width(), r.height());
    }
    // The first folder rows, in the window's coordinates.
    if (m_FileList && m_FileList->isVisible())
        for (int row = 0; row < std::min(4, m_FileList->GetItemCount()); ++row) {
            const QRect v = m_FileList->visualItemRect(m_FileList->topLevelItem(row));
            const QPoint at = m_FileList->viewport()->mapTo(this, v.topLeft());
            platform::Trace("CKESTRADlg list row %d at %d,%d %dx%d\n", row, at.x(), at.y(), v.width(), v.height());
        }
    for (const QWidget* w : {static_cast<const QWidget*>(m_picLogo), static_cast<const QWidget*>(m_pGSensorDlg),
                             static_cast<const QWidget*>(m_pGoogleMapDlg)}) {
        if (!w || !w->isVisible()) continue;
        const QRect r = w->geometry();
        platform::Trace("CKESTRADlg window %s at %d,%d %dx%d\n", w->objectName().toUtf8().constData(), r.x(), r.y(),
                        r.width(), r.height());
    }
}
