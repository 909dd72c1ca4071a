// The main dialog's thumbnail page and photo source: a page of the current
// list's first frames (or photos) with captions, turned by clicks, whose
// cells select their recording; and the photos of a folder as entries of the
// file table. The pictures come from the thumbnail cache's workers: the
// page is drawn at once with what is ready and completed as they arrive.
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QTimer>

#include <algorithm>

#include "app/KESTRADlg.h"
#include "app/ObjLayout.h"
#include "app/WaitDialog.h"
#include "controls/ColorListCtrl.h"
#include "platform/langstring.h"
#include "platform/trace.h"

namespace {
QString Str(uint32_t id) { return QString::fromStdU16String(LoadLangString(id)); }
constexpr QRgb kCellWaiting = 0xFF202428;  // a cell whose picture is still being made
}  // namespace

thumbs::PageGeometry CKESTRADlg::PaneGeometry() const {
    const QSize cs = m_VideoWnd[0] ? m_VideoWnd[0]->ClientSize() : QSize();
    return thumbs::PageGeometry::Of(cs.width(), cs.height());
}

std::vector<std::u16string> CKESTRADlg::PageEntries() const {
    std::vector<std::u16string> out;
    const auto& list = m_cSourceKind == SOURCE_PHOTO ? m_vecPhotos : m_vecSourcePaths;
    const size_t files = m_nFileLast >= 0 ? size_t(m_nFileLast + 1) : 0;
    for (const auto& p : list) {
        if (out.size() >= files) break;
        if (!p.empty()) out.push_back(p);
    }
    return out;
}

std::u16string CKESTRADlg::EntryPath(int n) const {
    const auto& list = m_cSourceKind == SOURCE_PHOTO ? m_vecPhotos : m_vecSourcePaths;
    if (n < 1 || size_t(n) > list.size()) return {};
    return list[size_t(n - 1)];
}

int CKESTRADlg::ThumbnailsOnPage() const {
    if (!m_bStillShown) return 0;
    const thumbs::PageGeometry g = PaneGeometry();
    if (!g.HasPage()) return 0;
    const int n = int(PageEntries().size());
    return std::clamp(n - m_nThumbPage * g.perPage, 0, g.perPage);
}

bool CKESTRADlg::IsPointOutsidePage(QPoint client) const {
    if (!m_bStillShown) return false;
    return PaneGeometry().CellFromPoint(client) < 0 || PaneGeometry().CellFromPoint(client) >= ThumbnailsOnPage();
}

void CKESTRADlg::PageOfCurrentFile() {
    if (m_nListSel < -1) return;
    int page = 0, cell = 0;
    if (!PaneGeometry().PageOfFile(m_FileIndx_Cur, &page, &cell)) return;
    m_nThumbPage = page;
    m_nThumbCell = cell;
}

void CKESTRADlg::ShowThumbnailPage(bool force, bool fullScreen) {
    if (m_bStillShown && !force) return;
    {
        const QRect c = m_VideoWnd[0]->ClientRect();
        const QPoint at = m_VideoWnd[0]->mapToGlobal(c.topLeft());
        platform::Trace("CKESTRADlg::ShowThumbnailPage page %d pane %d,%d %dx%d\n", m_nThumbPage, at.x(), at.y(),
                        c.width(), c.height());
    }
    const std::vector<std::u16string> entries = PageEntries();
    StopForStill();
    m_bStillShown = 1;
    // The page needs the pane seen: the one-pane view's map and the graph
    // step aside while it is drawn.
    HideCompanionsForPage();
    const thumbs::PageGeometry g = PaneGeometry();
    if (g.HasPage() && !entries.empty()) {
        m_GpsCur = CGpsReadout::NoSample();
        ShowGpsSample(m_GpsCur);
        m_nSpeed = 4;
        m_pPlayer->SetSpeed(4);
    }
    DrawThumbnailPage();
    // The current recording stays open behind the page, so that PLAY plays it.
    if (m_cSourceKind != SOURCE_PHOTO && force && m_FileIndx_Cur >= 1 && m_FileIndx_Cur <= m_nFileLast + 1) {
        Muted([&] { m_pPlayer->SelectFile(m_FileIndx_Cur - 1); });
        // What the selection posted (its length, its first position) is
        // handled before the page shows.
        PumpMessages();
    }
    (void)fullScreen;  // the pane is drawn at the size it has, in the window or on the screen
    ShowCompanionsAfterPage();
    m_VideoWnd[0]->update();
}

void CKESTRADlg::DrawThumbnailPage() {
    const QSize cs = m_VideoWnd[0]->ClientSize();
    m_imgPage = QImage(cs.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    m_imgPage.fill(Qt::black);
    const thumbs::PageGeometry g = PaneGeometry();
    const std::vector<std::u16string> entries = PageEntries();
    const int n = int(entries.size());
    if (!g.HasPage() || n == 0) return;
    const int pages = g.PageCount(n);
    m_nThumbPage = std::clamp(m_nThumbPage, 0, pages - 1);
    const int first = m_nThumbPage * g.perPage;
    if (!m_pThumbs) {
        m_pThumbs = std::make_unique<CThumbnailCache>(2);
        m_pThumbs->SetReceiver(this, [this](const CThumbnailCache::Request&, const QImage&) {
            // Several pictures arrive together: one redraw for them.
            if (m_bPageRedrawQueued) return;
            m_bPageRedrawQueued = true;
            QTimer::singleShot(0, this, [this] {
                m_bPageRedrawQueued = false;
                if (!m_bStillShown) return;
                DrawThumbnailPage();
                m_VideoWnd[0]->update();
            });
        });
    }
    QPainter p(&m_imgPage);
    p.setFont(font());
    p.setPen(Qt::white);
    std::vector<CThumbnailCache::Request> wanted;
    for (int k = 0; k < g.perPage && first + k < n; ++k) {
        const int index = first + k;
        CThumbnailCache::Request r;
        r.path = entries[size_t(index)];
        r.photo = m_cSourceKind == SOURCE_PHOTO;
        int h = 0;
        if (r.photo) {
            QImageReader reader(QString::fromStdU16String(r.path));
            reader.setAutoTransform(false);
            const QSize full = reader.size();
            h = thumbs::PhotoPictureHeight(g.cell, full.width(), full.height());
        } else {
            const int code = size_t(index) < m_FileTable.size() ? m_FileTable[size_t(index)].resolution : 1;
            h = thumbs::VideoPictureHeight(g.cell, code);
        }
        const QRect pic = g.PictureRect(k, h);
        if (h > 0 && pic.width() > 0) {
            r.size = pic.size();
            QImage img;
            if (m_pThumbs->Find(r, &img)) {
                if (!img.isNull()) p.drawImage(pic.topLeft(), img);
            } else {
                p.fillRect(pic, QColor::fromRgb(kCellWaiting));
                wanted.push_back(r);
            }
        }
        // Three caption lines under the picture: start time, file name, resolution.
        const QRect cap = g.CaptionRect(k, h);
        const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip;
        p.drawText(cap, flags, m_pGridModel->index(index + 1, 0).data().toString());
        p.drawText(cap.adjusted(20, 13, 25, 13), flags, QFileInfo(QString::fromStdU16String(r.path)).fileName());
        p.drawText(cap.translated(0, 26), flags, m_pGridModel->index(index + 1, 1).data().toString().remove(' '));
    }
    const QString captions = DrawPageCaptions(p, QRect(QPoint(0, 0), cs), entries, pages);
    p.end();
    platform::Trace("CKESTRADlg page %s cells %d waiting %d\n", captions.toUtf8().constData(),
                    std::min(g.perPage, n - first), int(wanted.size()));
    m_pThumbs->Ask(wanted);
}

void CKESTRADlg::StopForStill() {
    if (m_nPlayState == 1 || !m_pPlayer->IsOpen()) return;
    Muted([&] { m_pPlayer->StopPlay(); });
    m_nPlayState = 1;
    UpdatePlayButton();
}

QString CKESTRADlg::DrawPageCaptions(QPainter& p, const QRect& rc, const std::vector<std::u16string>& list,
                                     int pages) {
    if (list.empty()) return {};
    const QString place = QStringLiteral("%1 %2").arg(Str(233), thumbs::FolderOf(QString::fromStdU16String(list[0])));
    p.drawText(QRect(QPoint(rc.left() + 20, rc.bottom() - 19), rc.bottomRight()),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, place);
    const QString pageText = QStringLiteral("%1 %2 / %3").arg(Str(235)).arg(m_nThumbPage + 1).arg(pages);
    p.drawText(QRect(QPoint(rc.right() - 99, rc.bottom() - 19), rc.bottomRight()),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, pageText);
    return QStringLiteral("[%1] [%2]").arg(place, pageText);
}

void CKESTRADlg::NextThumbnailPage() {
    const thumbs::PageGeometry g = PaneGeometry();
    const int n = int(PageEntries().size());
    if (!g.HasPage() || n <= g.perPage) return;
    m_nThumbPage += 1;
    if (m_nThumbPage * g.perPage >= n) m_nThumbPage = 0;
    ShowThumbnailPage(true, m_bFullScreen != 0);
}

void CKESTRADlg::PrevThumbnailPage() {
    if (!m_bStillShown) return;
    const thumbs::PageGeometry g = PaneGeometry();
    const int n = int(PageEntries().size());
    if (!g.HasPage() || n == 0) return;
    int page = m_nThumbPage - 1;
    if (page < 0) {
        page = n / g.perPage;
        if (n % g.perPage == 0 && page >= 1) --page;
    }
    if (page == m_nThumbPage) return;
    m_nThumbPage = page;
    ShowThumbnailPage(true, m_bFullScreen != 0);
}

void CKESTRADlg::SelectThumbnailCell(int cell, bool redraw) {
    const thumbs::PageGeometry g = PaneGeometry();
    const std::vector<std::u16string> entries = PageEntries();
    const int index = m_nThumbPage * g.perPage + cell;
    if (g.HasPage() && cell >= 0 && cell < g.perPage && index < int(entries.size())) {
        platform::Trace("CKESTRADlg::SelectThumbnailCell %d file %d\n", cell, index + 1);
        m_nThumbCell = cell;
        m_bStillShown = 0;
        if (m_cSourceKind == SOURCE_PHOTO) {
            m_strPhotoShown = entries[size_t(index)];
            m_FileIndx_Cur = index + 1;
            DrawPhoto();
            return;
        }
        const int file = index + 1;
        if (file == m_FileIndx_Cur && m_pPlayer->IsOpen()) {
            m_pPlayer->Redraw();
            if (redraw) m_VideoWnd[0]->repaint();
        } else {
            Muted([&] { m_pPlayer->SelectFile(file - 1); });
            m_FileIndx_Cur = file;
            m_VideoWnd[0]->repaint();
            m_pPlayer->Redraw();
        }
        m_nGridLastIndex = file;
        SelectGridRow(file - 1);  // the grid's cursor on the cell's file
        FollowSourceOnMap();
        return;
    }
    if (m_bStillShown) NextThumbnailPage();
}

void CKESTRADlg::DrawPhoto() {
    if (m_bStillShown) return;
    if (m_cSourceKind != SOURCE_PHOTO) {
        if (m_nThumbCell >= 0) SelectThumbnailCell(m_nThumbCell, true);
        return;
    }
    QImageReader reader(QString::fromStdU16String(m_strPhotoShown));
    reader.setAutoTransform(false);  // as stored, whatever its orientation tag says
    m_imgPhoto = reader.read();
    m_VideoWnd[0]->update();
}

// ---- the photo source -------------------------------------------------------

int CKESTRADlg::CountPhotos() const {
    return int(thumbs::ExpandSourcePaths(m_vecSourcePaths, true).size());
}

bool CKESTRADlg::FirstPhotoEntry(uint8_t* e) {
    m_nPhotoCursor = 0;
    m_vecPhotos = thumbs::ExpandSourcePaths(m_vecSourcePaths, true);
    return NextPhotoEntry(e);
}

bool CKESTRADlg::NextPhotoEntry(uint8_t* e) {
    while (m_nPhotoCursor < m_vecPhotos.size()) {
        const std::u16string& p = m_vecPhotos[m_nPhotoCursor++];
        if (thumbs::IsJpegName(p) && thumbs::MakePhotoEntry(p, e)) return true;
    }
    m_nPhotoCursor = 0;
    return false;
}

bool CKESTRADlg::LoadPhotoList() {
    platform::Trace("CKESTRADlg::LoadPhotoList start\n");
    const int keptStill = m_bStillShown;
    m_bStillShown = 1;
    ClearSource();
    m_bStillShown = keptStill;
    m_imgPhoto = QImage();
    // A photo source is no movie list: the player's card type, and the
    // TOOLBOX stays at hand.
    EnableButton(LayoutIds::kToolBox, true);
    m_pPlayer->SetSourceType(2);
    // The folder walk and the files' times on the wait dialog's worker: the
    // photos are counted, then each becomes an entry of the table. The
    // photo list is the worker's meanwhile (the pane does not paint while
    // a source loads, and the wait takes every click).
    std::vector<FileTableRecord> table;
    std::vector<std::u16string> photos;
    const int keptBusy = m_bPasswordBusy;
    m_bPasswordBusy = 1;
    {
        CWaitDialog wait(this);
        wait.m_strMessage = Str(214);
        wait.RunJob([&](CWaitDialog*) {
            if (CountPhotos() == 0) return;
            uint8_t e[kFileInfoSize];
            for (bool more = FirstPhotoEntry(e); more; more = NextPhotoEntry(e)) {
                photos.push_back(m_vecPhotos[m_nPhotoCursor - 1]);  // the entry's own photo
                table.push_back(RecordFromEntry(e));
            }
        });
    }
    m_bPasswordBusy = keptBusy;
    platform::Trace("CKESTRADlg::LoadPhotoList photos %d\n", int(photos.size()));
    if (photos.empty()) {
        ShowMessage(355, false);
        OnCardLost();
        return false;
    }
    m_vecPhotos = photos;
    m_nPhotoCursor = 0;
    LinkSegments(table, true);
    m_FileTable = table;
    FileTableChanged();
    m_nFileLast = int(m_FileTable.size()) - 1;
    m_FileIndx_Cur = 1;
    m_nThumbCell = 0;
    m_bSourceLoaded = 1;
    m_strStatus = u"Working";
    // No frame to take a snapshot of.
    EnableButton(LayoutIds::kSnapshot, false);
    m_FileList->setEnabled(true);
    m_Grid->setEnabled(true);
    SetGridDate();
    // The first photo is the one shown.
    m_strPhotoShown = m_vecPhotos.front();
    if (!m_bStillShown) DrawPhoto();
    platform::Trace("CKESTRADlg photo shown %s\n", QString::fromStdU16String(m_strPhotoShown).toUtf8().constData());
    return true;
}

void CKESTRADlg::SetSingleFileSource(const std::u16string& path) {
    m_vecSourcePaths = {path};
    QString folder = thumbs::FolderOf(QString::fromStdU16String(path));
    while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
    m_vecSourceFolders = {folder.toStdU16String()};
    m_strMovieFolder = folder.toStdU16String();
    FillFolderRows();
}

// The pane's picture while a page or a photo is shown; false otherwise.
bool CKESTRADlg::PaintStill(QPainter& p, const QRect& client) {
    if (m_bStillShown) {
        // A pane that changed size (full screen and back) gets its page
        // laid out again.
        if (m_imgPage.size() != client.size()) DrawThumbnailPage();
        p.drawImage(client.topLeft(), m_imgPage);
        return true;
    }
    if (m_cSourceKind == SOURCE_PHOTO) {
        if (!m_imgPhoto.isNull()) p.drawImage(client, m_imgPhoto);  // stretched over the pane
        return true;
    }
    return false;
}

// ---- the checked rows' size -------------------------------------------------

// Painted with every paint of the caption: each folder is walked once per
// source (the rows are filled again when the source changes or a job ends).
void CKESTRADlg::GetCheckedSizeText(QString& out) {
    if (m_FileList->GetItemCount() == 0) {
        out = QStringLiteral("?MB");
        return;
    }
    double mib = 0;
    for (int row = 0; row < m_FileList->GetItemCount() && size_t(row) < m_vecSourceFolders.size(); ++row) {
        if (!m_FileList->GetCheck(row)) continue;
        const std::u16string& f = m_vecSourceFolders[size_t(row)];
        auto it = m_mapFolderBytes.find(f);
        if (it == m_mapFolderBytes.end()) {
            platform::Trace("CKESTRADlg checked size walks %s\n", QString::fromStdU16String(f).toUtf8().constData());
            it = m_mapFolderBytes.emplace(f, thumbs::BytesBelow(f)).first;
        }
        mib += double(it->second) / double(1 << 20);
    }
    out = QStringLiteral("%1MB").arg(qint64(mib));
}
