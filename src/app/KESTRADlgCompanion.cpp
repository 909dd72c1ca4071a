// The main dialog's side of the companion windows and of the GPS read-out:
// switching the map and G-sensor windows on and off, placing them beside and
// under the video pane, answering their close and dock messages, and
// handing the player's GPS and G-sensor notifications on to the read-out
// above the pane, the map page and the graph.
//
// The map window is made the first time the map is switched on (its web
// engine is heavy and most runs never show a map); from then on it lives as
// long as the dialog, hidden while the map is off. Both windows are children
// of the dialog, placed by the layout.
#include <QHash>
#include <QCoreApplication>
#include <QHostAddress>
#include <QLabel>
#include <QNetworkInterface>
#include <QPainter>
#include <QUrl>

#include <algorithm>
#include <cstring>

#include "app/KESTRAApp.h"
#include "app/InetConnectionAsync.h"
#include "app/KESTRADlg.h"
#include "app/MapServiceSettings.h"
#include "controls/BitmapSlider.h"
#include "controls/ColorCStatic.h"
#include "controls/ColorListCtrl.h"
#include "controls/SkinBitmaps.h"
#include "controls/VxSkinButton.h"
#include "platform/kit.h"
#include "platform/langstring.h"
#include "platform/trace.h"
#include "sdk/KENotify.h"

using namespace LayoutIds;

namespace {
constexpr int kSwHide = 0, kSwShow = 5;
constexpr int kMapTemplate = CGoogleMapDlg::kTemplateId;  // 165
constexpr int kGSensorTemplate = 183;

QString Str(uint32_t id) { return QString::fromStdU16String(LoadLangString(id)); }

QPixmap Bitmap(int id) { return QPixmap::fromImage(skin::LoadSkinBitmap(uint32_t(id))); }

// The compass changes with every GPS sample: its pictures are loaded once.
const QPixmap& CompassPixmap(int id) {
    static QHash<int, QPixmap> cache;
    auto it = cache.find(id);
    if (it == cache.end()) it = cache.insert(id, Bitmap(id));
    return *it;
}

// Paints the three read-out labels; it lies over the dialog's top strip at
// the dialog's origin (so the labels' rectangles are its own) and lets every
// click through.
class CReadoutPainter : public QWidget {
public:
    CReadoutPainter(QWidget* parent, const CGpsReadout* readout, const QFont* font, const int* busy)
        : QWidget(parent), m_pReadout(readout), m_pFont(font), m_pBusy(busy) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("GpsReadout"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // While a source is closed or opened the labels may describe the
        // source that is going: the dialog's background is left showing.
        if (m_pBusy && *m_pBusy) return;
        QPainter p(this);
        for (const CPaintedText* t : {&m_pReadout->m_lng, &m_pReadout->m_lat, &m_pReadout->m_speed}) t->Paint(p, *m_pFont);
    }

private:
    const CGpsReadout* m_pReadout;
    const QFont* m_pFont;
    const int* m_pBusy;
};

bool IsLoopbackHost(const std::string& url) {
    const QString host = QUrl(QString::fromStdString(url)).host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress a;
    return a.setAddress(host) && a.isLoopback();
}

// The PC has a network when an interface other than loopback is up with an
// address. Asked for every GPS sample, so the answer is kept for a second.
bool InterfacesUp() {
    static uint32_t last = 0;
    static bool known = false, up = false;
    const uint32_t now = platform::GetTickCount();
    if (known && now - last < 1000) return up;
    up = false;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        const auto f = i.flags();
        if (!(f & QNetworkInterface::IsUp) || !(f & QNetworkInterface::IsRunning) || (f & QNetworkInterface::IsLoopBack))
            continue;
        if (!i.addressEntries().isEmpty()) {
            up = true;
            break;
        }
    }
    known = true;
    last = now;
    return up;
}
}  // namespace

// ---- set-up ------------------------------------------------------------------

void CKESTRADlg::InitCompanions() {
    m_MapHost.fileCount = [this] { return m_nFileLast + 1; };
    m_MapHost.frameCount = [this](int r) -> uint32_t {
        return r >= 0 && size_t(r) < m_FileTable.size() ? m_FileTable[size_t(r)].frames : 0u;
    };
    m_MapHost.getGpsData = [this](int first, int count) {
        std::vector<_GpsValEntry> v;
        if (!m_pPlayer->GetGPSData(&v, first, count)) v.clear();
        return v;
    };
    m_MapHost.seekTo = [this](int file, int grid, int pos) { return GoToFilePosition(file, grid, pos); };
    m_MapHost.showGpsSample = [this](const _GpsValEntry& s) { ShowGpsSample(s); };
    m_MapHost.setGpsCur = [this](const _GpsValEntry& s) { m_GpsCur = s; };
    m_MapHost.refreshCrashMarks = [this](bool start, bool freePos) { RefreshCrashMarks(start, freePos); };
    m_MapHost.hideMap = [this] { ShowMapWindow(0); };
    m_MapHost.noMapPictureChanged = [this] { UpdateMapPanel(); };
    // The window paints before the web engine starts (QueueStartupOpen).
    m_MapHost.viewAllowed = [this] { return m_bWindowUp; };
    // The web engine's start (its OpenGL set-up) leaves what the window
    // showed undrawn where nothing paints again, the video pane's picture
    // above all: the window is painted again whole once the page is in.
    m_MapHost.pageLoaded = [this] {
        update();
        for (CColorCStatic* pane : m_VideoWnd)
            if (pane) pane->update();
    };
    m_MapHost.parent = &m_msgWindow;

    m_GSensorHost.userData = [this](int second) { return UserDataText(second); };
    m_GSensorHost.hasMap = [this] { return m_pGoogleMapDlg != nullptr; };
    m_GSensorHost.runMapScript = [this](const std::string& js) {
        if (m_pGoogleMapDlg) m_pGoogleMapDlg->RunScript(QString::fromStdString(js));
    };
    m_GSensorHost.findGpsAtFrame = [this](uint32_t frame, CrashMarkGps* out) {
        _GpsValEntry g{};
        if (!m_pGoogleMapDlg || !out || !m_pGoogleMapDlg->FindGpsAtFrame(frame, &g)) return false;
        out->valid = g.valid;
        out->latitude = g.latitude;
        out->longitude = g.longitude;
        out->speed = g.speed;
        out->course = g.course;
        return true;
    };
    m_GSensorHost.sliderPos = [this] { return m_sliderPos ? m_sliderPos->GetPos() : 0; };
    m_GSensorHost.clearStillShown = [this] { m_bStillShown = 0; };
    m_GSensorHost.parent = &m_msgWindow;
    SyncCompanionHosts();

    // Their buttons are dispatched by OnSkinButton.
    if (m_p_ui_set->gpsReadout == 1) {
        CreateGpsReadout();
        CreateCompass();
    }
    m_GSensorInfo = GSensorBlockInfo{};
    m_pGSensorBlock.reset();
    if (m_p_ui_set->gsensorDefault == 1 && m_bGSensorEnable) {
        m_nSideWindows += 1;
        if (m_nViewMode != 0) m_nSavedSideWindows = m_nSideWindows;
        ShowGSensorWindow(kSwShow);
    }
    if (m_bMapEnable) {
        m_nSideWindows += 2;
        if (m_nViewMode != 0) m_nSavedSideWindows = m_nSideWindows;
        // The map is switched on as such, with its read-out as Map ON
        // shows it; the flag that drives both stays true to what shows.
        MapOn(true);
        if (m_pGoogleMapDlg) {
            m_pGoogleMapDlg->m_bNoMap = 1;
            m_pGoogleMapDlg->UpdateNoMapPicture();
        }
    } else if (m_bShowGpsInfo) {
        // Nothing shows the read-out at start without the map, and the flag
        // that the map toggle reads says what shows.
        m_bShowGpsInfo = 0;
    }
    m_nSavedSideWindows = m_nSideWindows;
    m_Layout.Relayout(true);
}

void CKESTRADlg::DestroyCompanions() {
    m_Layout.m_map.SetWindow(nullptr);
    m_Layout.m_gsensor.SetWindow(nullptr);
    delete m_pGSensorDlg;
    m_pGSensorDlg = nullptr;
    delete m_pGoogleMapDlg;
    m_pGoogleMapDlg = nullptr;
    m_pGSensorBlock.reset();
}

void CKESTRADlg::SyncCompanionHosts() {
    m_GSensorHost.markEnable = m_bMarkEnable;
    m_GSensorHost.markThreshold = m_dMarkThreshold;
    m_GSensorHost.markAuto = m_bMarkAuto;
    m_GSensorHost.showDriveAssist = m_bShowDriveAssist;
    m_GSensorHost.viewMode = m_nViewMode;
    m_GSensorHost.fileIndexCur = m_FileIndx_Cur;
    m_GSensorHost.listSel = m_nListSel;
    m_GSensorHost.fps = (m_FileIndx_Cur >= 1 && size_t(m_FileIndx_Cur) <= m_FileTable.size())
                            ? m_FileTable[size_t(m_FileIndx_Cur - 1)].fps
                            : 0;
    m_MapHost.fileIndexCur = m_FileIndx_Cur;
}

void CKESTRADlg::SetButtonTip(int id, uint32_t str) {
    if (CVxSkinButton* b = Button(id)) b->SetTooltipText(Str(str));
}

// ---- the read-out ------------------------------------------------------------

void CKESTRADlg::CreateGpsReadout() {
    m_fontReadout = QFont(QStringLiteral("Arial"));
    m_fontReadout.setPointSize(8);
    m_fontReadout.setWeight(QFont::Normal);
    // The profile's offset plus the read-out's own 30 (kept out of the
    // shared profile, so a second dialog does not add it again).
    const int g = m_p_ui_set->readoutLeft + m_p_ui_set->readoutOffset + 30 - 20;

    auto picture = [this](int bmp, const QRect& r) {
        auto* l = new QLabel(this);
        l->setPixmap(Bitmap(bmp));
        l->setAlignment(Qt::AlignCenter);
        l->setGeometry(r);
        l->hide();
        return l;
    };
    m_picFix = picture(200, QRect(g - 24, 18, 20, 20));
    m_picNoFix = picture(201, QRect(g - 24, 18, 20, 20));
    m_picFix->setObjectName(QStringLiteral("GpsFix"));
    m_picNoFix->setObjectName(QStringLiteral("GpsNoFix"));

    const QRect caps[3] = {{g, 20, 30, 16}, {g + 100, 20, 30, 16}, {g + 190, 20, 60, 16}};
    const uint32_t texts[3] = {337, 338, 339};
    for (int i = 0; i < 3; ++i) {
        auto* c = new QLabel(Str(texts[i]), this);
        c->setFont(m_fontReadout);
        QPalette pal = c->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        c->setPalette(pal);
        c->setGeometry(caps[i]);
        c->hide();
        m_stcCaption[i] = c;
    }
    auto* painter = new CReadoutPainter(this, &m_GpsReadout, &m_fontReadout, &m_bPasswordBusy);
    painter->setGeometry(0, 0, 1920, 40);
    painter->show();
    painter->raise();
    m_pReadoutPainter = painter;
    m_GpsReadout.Create(painter, g);
    m_GpsReadout.onSignalPicture = [this](bool fix) {
        if (m_picFix) m_picFix->setVisible(fix);
        if (m_picNoFix) m_picNoFix->setVisible(!fix);
    };
    // The unit buttons sit right of the speed.
    m_p_ui_set->unitButtons.setX(g + 300);
    for (int id : {kMph, kKmh})
        if (CVxSkinButton* b = Button(id)) b->move(m_p_ui_set->unitButtons);
}

void CKESTRADlg::CreateCompass() {
    m_picCompass = new QLabel(this);
    m_picCompass->setObjectName(QStringLiteral("Compass"));
    m_picCompass->setAlignment(Qt::AlignCenter);
    m_picCompass->setPixmap(CompassPixmap(CGpsReadout::kCompassEmpty));
    m_picCompass->setProperty("bitmap", int(CGpsReadout::kCompassEmpty));
    const QRect r = m_p_ui_set->compass;
    m_picCompass->setGeometry(r.x(), r.y() - 1, r.width(), r.height());
    m_picCompass->hide();
}

void CKESTRADlg::DrawCompass(const _GpsValEntry& s) {
    if (!m_picCompass) return;
    m_picCompass->setVisible(CGpsReadout::CompassVisible(m_bShowGpsInfo != 0, s));
    const int id = CGpsReadout::CompassBitmap(s);
    // The same picture again would only repaint the dialog under it.
    const QVariant shown = m_picCompass->property("bitmap");
    if (shown.isValid() && shown.toInt() == id) return;
    m_picCompass->setPixmap(CompassPixmap(id));
    m_picCompass->setProperty("bitmap", id);
}

void CKESTRADlg::ShowGpsInfo(int nCmdShow) {
    const bool show = nCmdShow != kSwHide;
    if (!m_pReadoutPainter) {
        m_bShowGpsInfo = show ? kSwShow : kSwHide;
        return;
    }
    if (show != m_GpsReadout.m_bShown) {
        if (m_stcCaption[2]) m_stcCaption[2]->setVisible(show);
        for (CPaintedText* t : {&m_GpsReadout.m_lng, &m_GpsReadout.m_lat, &m_GpsReadout.m_speed}) t->Show(show);
        const bool mph = m_GpsReadout.m_bMph;
        if (CVxSkinButton* b = Button(kMph)) b->setVisible(show && !mph);
        if (CVxSkinButton* b = Button(kKmh)) b->setVisible(show && mph);
        m_GpsReadout.SetShown(show);
        m_bShowGpsInfo = show ? kSwShow : kSwHide;
    }
    if (show) {
        m_GpsReadout.SetSignalPicture(false);
        if (m_picFix) m_picFix->hide();
        if (m_picNoFix) m_picNoFix->show();
    } else {
        if (m_picFix) m_picFix->hide();
        if (m_picNoFix) m_picNoFix->hide();
        for (int id : {kMph, kKmh})
            if (CVxSkinButton* b = Button(id)) b->hide();
        // A hidden read-out leaves no compass behind.
        if (m_picCompass) m_picCompass->hide();
    }
}

void CKESTRADlg::ShowGpsSample(_GpsValEntry s) {
    if (!s.valid) {
        s = CGpsReadout::NoSample();
        DrawCompass(s);
    }
    m_GpsReadout.ShowGpsReadout(s);
    SyncCompanionHosts();
    if (m_pGoogleMapDlg && s.valid) {
        m_pGoogleMapDlg->SetPosition(s.frame, s, m_bShowGpsInfo ? 1 : 0);
    } else {
        DrawCompass(CGpsReadout::NoSample());
    }
    // Asked for, not painted here: a child's repaint paints and flushes all
    // that waits in the whole window (grid, list, pane), and a select calls
    // this before it opens the recording. The graph is drawn with the rest
    // when the handler returns.
    if (m_pGSensorDlg) m_pGSensorDlg->update();
}

void CKESTRADlg::OnSpeedUnit(bool mph) {
    m_GpsReadout.m_bMph = mph;
    if (m_GpsReadout.m_bShown) {
        if (CVxSkinButton* b = Button(kMph)) b->setVisible(!mph);
        if (CVxSkinButton* b = Button(kKmh)) b->setVisible(mph);
    }
    ShowGpsSample(m_GpsCur);
}

// ---- network -----------------------------------------------------------------

bool CKESTRADlg::NetworkUp() {
    if (m_fnNetworkUp) return m_fnNetworkUp();
    // A map service on this machine needs no network.
    if (m_pGoogleMapDlg && m_pGoogleMapDlg->Checker() && IsLoopbackHost(m_pGoogleMapDlg->Checker()->HomeUrl())) return true;
    return InterfacesUp();
}

// ---- the map window ----------------------------------------------------------

bool CKESTRADlg::CreateMapWindow() {
    if (m_pGoogleMapDlg) return true;
    const MapServiceSettings settings = MapServiceSettings::Read(m_ini.Path());
    SyncCompanionHosts();
    m_pGoogleMapDlg = new CGoogleMapDlg(&m_MapHost, m_nMapSelect, nullptr, &settings, m_nMapShowPeriodMs);
    m_pGoogleMapDlg->setObjectName(QStringLiteral("GoogleMap"));
    m_pGoogleMapDlg->hide();
    // Made as its own window; it lives docked in the dialog.
    DockWindow(m_pGoogleMapDlg);
    m_pGoogleMapDlg->hide();
    return true;
}

bool CKESTRADlg::MapOn(bool atStart) {
    m_bMapNoNetwork = 0;
    m_bShowGpsInfo = kSwShow;
    ShowGpsInfo(kSwShow);
    m_GpsReadout.ShowGpsReadout(m_GpsCur);
    DrawCompass(m_GpsCur);
    if (!m_fnNetworkUp && !m_pGoogleMapDlg) {
        // The first time: the service's address decides whether a network is needed.
        const MapServiceSettings s = MapServiceSettings::Read(m_ini.Path());
        if (!IsLoopbackHost(s.homeUrl) && !InterfacesUp()) {
            m_bMapNoNetwork = 1;
            return false;
        }
    } else if (!NetworkUp()) {
        m_bMapNoNetwork = 1;
        return false;
    }
    if (!CreateMapWindow()) return false;
    CGoogleMapDlg* map = m_pGoogleMapDlg;
    if (atStart) {
        // The start's check waits for the window to be on the screen and
        // runs in a wait dialog (FinishStartupMapCheck); until it answers
        // the panel picture stands in the map's place.
        map->SetCheckEnabled(true, false);
        m_bMapCheckPending = 1;
    } else {
        // One bounded check of the service's home address.
        map->SetCheckEnabled(true);
        if (!map->Checker() || !map->Checker()->IsConnected()) {
            map->SetCheckEnabled(false);
            platform::Trace("CKESTRADlg::ShowMapWindow - the map service does not answer\n");
            return false;
        }
    }
    map->m_bMapOn = 1;
    map->m_bShown = 1;
    map->m_bNoMap = 0;
    m_bMapEnable = 1;
    m_Layout.m_map.SetWindow(map);
    m_Layout.m_map.SetPresent(1);
    m_Layout.Relayout(true);
    // At start the page waits for the window to show (QueueStartupOpen).
    if (m_bWindowUp) map->MakeView();
    map->UpdateNoMapPicture();
    SetButtonTip(kMapBtn, 187);
    AddSideWindow(m_pGSensorDlg, [this] { ShowGSensorWindow(0); }, 2);
    return true;
}

void CKESTRADlg::FinishStartupMapCheck() {
    if (!m_bMapCheckPending) return;
    m_bMapCheckPending = 0;
    CGoogleMapDlg* map = m_pGoogleMapDlg;
    if (!map || !map->m_bMapOn || !map->Checker()) return;
    platform::Trace("CKESTRADlg: start-up map check\n");
    if (!map->Checker()->CheckWithWaitDialog(this)) {
        platform::Trace("CKESTRADlg::ShowMapWindow - the map service does not answer\n");
        // Off again as a failed Map ON leaves it: the read-out stays.
        ShowMapWindow(0);
        m_bShowGpsInfo = kSwShow;
        ShowGpsInfo(kSwShow);
        return;
    }
    platform::Trace("CKESTRADlg: start-up map check answered\n");
    map->MakeView();
    map->UpdateNoMapPicture();
}

int CKESTRADlg::ShowMapWindow(int command) {
    if (command == kSwShow) {
        if (m_bShowGpsInfo) {
            m_bShowGpsInfo = 0;
            ShowGpsInfo(kSwHide);
            m_GpsCur = CGpsReadout::NoSample();
            DrawCompass(m_GpsCur);
        } else if (!MapOn() && m_bMapNoNetwork) {
            // The read-out shows; the map cannot: say why.
            platform::Trace("CKESTRADlg::ShowMapWindow - no network\n");
            ShowMessage(329, true);
        }
        return m_pGoogleMapDlg ? 1 : 0;
    }
    m_bShowGpsInfo = 0;
    m_bMapEnable = 0;
    CGoogleMapDlg* map = m_pGoogleMapDlg;
    if (map) {
        map->hide();
        map->SetCheckEnabled(false);
    }
    RemoveSideWindow(m_pGSensorDlg, 2);
    ShowGpsInfo(kSwHide);
    m_Layout.m_map.SetPresent(0);
    if (map) {
        map->m_bShown = 0;
        map->m_bMapOn = 0;
        map->UpdateNoMapPicture();
        map->m_bNoMap = 1;
    }
    m_Layout.Relayout(true);
    UpdateMapPanel();
    SetButtonTip(kMapBtn, 32793);
    return map ? 1 : 0;
}

void CKESTRADlg::OnGoogleMapCommand() {
    bool resume = false;
    if (m_nViewMode == 0 && m_pPlayer->IsPlaying()) {
        Muted([&] { m_pPlayer->Pause(); });
        resume = true;
    }
    if (m_pGoogleMapDlg && m_pGoogleMapDlg->m_bMapOn) {
        ShowMapWindow(0);
    } else {
        ShowMapWindow(kSwShow);
        if (CGoogleMapDlg* map = m_pGoogleMapDlg) {
            if (!(map->HasTrack() && map->m_bPageReady)) map->m_bNoMap = 1;
            map->UpdateNoMapPicture();
        }
    }
    RefreshCrashMarks(false, false);
    UpdateFileFocus(false);
    if (resume) {
        Muted([&] { m_pPlayer->Play(); });
        m_nPlayState = 0;
    }
}

void CKESTRADlg::SetMapSelect(int index) {
    if (index == m_nMapSelect) return;
    m_nMapSelect = index;
    if (m_pGoogleMapDlg) {
        m_pGoogleMapDlg->SetMapSelect(index);
        OnGoogleMapCommand();
        OnGoogleMapCommand();
    }
}

void CKESTRADlg::UpdateMapPanel() {
    const bool panel = m_pGoogleMapDlg && m_pGoogleMapDlg->PanelShown();
    QPixmap pic;
    QRect r = m_Layout.Geometry().map;
    if (panel && !r.isEmpty()) {
        if (m_nViewMode != 0) pic = Bitmap(277);
        else if (m_nSideWindows == 2) pic = Bitmap(275).scaled(r.size());
    }
    if (pic.isNull()) {
        if (m_picMapPanel) m_picMapPanel->hide();
        return;
    }
    if (!m_picMapPanel) {
        m_picMapPanel = new QLabel(this);
        m_picMapPanel->setObjectName(QStringLiteral("MapPanel"));
        m_picMapPanel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    m_picMapPanel->setPixmap(pic);
    m_picMapPanel->setGeometry(r);
    m_picMapPanel->show();
    m_picMapPanel->raise();
}

// ---- the G-sensor window -----------------------------------------------------

void CKESTRADlg::ShowGSensorWindow(int nCmd) {
    if (nCmd == kSwShow) {
        if (m_pGSensorDlg) return;
        SyncCompanionHosts();
        m_pGSensorDlg = new CGSensor(&m_GSensorHost, nullptr);
        m_pGSensorDlg->setObjectName(QStringLiteral("GSensor"));
        DockWindow(m_pGSensorDlg);
        m_pGSensorDlg->SetBackColour(QColor(skin::RgbFromColorRef(m_p_ui_set->gsensorColour)));
        m_pGSensorDlg->ChooseLegend();
        m_Layout.m_gsensor.SetPresent(1);
        m_Layout.m_gsensor.SetWindow(m_pGSensorDlg);
        m_Layout.Relayout(true);
        m_pGSensorDlg->show();
        AddSideWindow(m_pGoogleMapDlg && m_pGoogleMapDlg->m_bMapOn ? m_pGoogleMapDlg : nullptr,
                      [this] { ShowMapWindow(0); }, 1);
        SetButtonTip(kGSensorBtn, 186);
        if (m_pGSensorBlock && m_pGSensorDlg) {
            const GSensorBlock& b = *m_pGSensorBlock;
            m_pGSensorDlg->SetSampleHeaderKeep(uint32_t(std::max(0, b.info.length)), b.info.gainX, b.info.gainY,
                                               b.info.gainZ);
            m_pGSensorDlg->SetSamples(b);
            m_pGSensorDlg->CommitSamples();
            m_pGSensorDlg->update();
            RefreshCrashMarks(true, false);
        }
        return;
    }
    if (!m_pGSensorDlg) return;
    m_pGSensorDlg->hide();
    RemoveSideWindow(m_pGoogleMapDlg && m_pGoogleMapDlg->m_bMapOn ? m_pGoogleMapDlg : nullptr, 1);
    m_Layout.m_gsensor.SetWindow(nullptr);
    m_Layout.m_gsensor.SetPresent(0);
    delete m_pGSensorDlg;
    m_pGSensorDlg = nullptr;
    m_Layout.Relayout(true);
    SetButtonTip(kGSensorBtn, 32792);
}

void CKESTRADlg::OnGSensorCommand() {
    if (m_pGSensorDlg) {
        ShowGSensorWindow(0);
        m_Layout.PlaceCompanions();
        if (m_pGoogleMapDlg && m_pGoogleMapDlg->m_bPageReady) m_pGoogleMapDlg->RunScript(QStringLiteral("ClearCrashPos()"));
    } else {
        ShowGSensorWindow(kSwShow);
        m_Layout.PlaceCompanions();
        if (m_pGSensorDlg) {
            m_GSensorHost.viewMode = m_nViewMode;
            m_pGSensorDlg->ChooseLegend();
        }
    }
    // The layout changed under the lists: the current file stays in view.
    UpdateFileFocus(false);
}

void CKESTRADlg::MoveGSensorCursor(int pos) {
    if (!m_pGSensorDlg || !m_sliderPos) return;
    const double pixel = m_sliderPos->GetThumbX(pos);
    double x = pixel + 10;  // under the pane the graph lies exactly as the slider does
    // Under the docked map the graph is the map's width: the slider's
    // pixel is carried over in proportion.
    const LayoutGeometry& geo = m_Layout.Geometry();
    const double graph = geo.gsensor.width(), slider = m_sliderPos->width();
    if (m_nViewMode != 0 && m_Layout.m_map.IsPresent() && m_pGoogleMapDlg && geo.gsensor.x() != geo.view.x() + 1 &&
        slider > 16.1 && graph > 16.1)
        x = std::min((graph - 16.1) / (slider - 16.1) * pixel + 16.1, graph - 1);  // the rule overshoots by a few pixels at the end
    m_pGSensorDlg->SetPlayPosition(x, pos);
}

// While the position slider is dragged or a position is chosen, the read-out
// shows the sample at the same share of the recording's samples.
void CKESTRADlg::ShowGSensorSampleAt(int pos) {
    if (!m_pGSensorDlg) return;
    if (const CGSensor::GraphSample* s = m_pGSensorDlg->SampleAt(pos, m_nSliderMax))
        m_pGSensorDlg->ShowValues(s->x, s->y, s->z);
}

std::string CKESTRADlg::UserDataText(int record) const {
    CUserData::Span d = m_UserData.GetRecordData(record);
    return d ? std::string(reinterpret_cast<const char*>(d.data), d.size) : std::string();
}

void CKESTRADlg::GSensorUserData() {
    m_UserData.Clear();
    if (m_FileIndx_Cur >= 1) m_UserData.Query(m_pPlayer.get(), m_FileIndx_Cur - 1, &m_hJobMutex);
    SyncCompanionHosts();
    if (m_pGSensorDlg) m_pGSensorDlg->ApplyUserDataHeader(UserDataText(0));
}

void CKESTRADlg::CompanionFileChanged() {
    GSensorUserData();
    RefreshCrashMarks(true, false);
}

void CKESTRADlg::RefreshCrashMarks(bool bStart, bool bFreePos) {
    SyncCompanionHosts();
    CGoogleMapDlg* map = m_pGoogleMapDlg;
    const bool ready = map && map->m_bPageReady;
    bool track = false;
    if (ready) {
        map->RunScript(QStringLiteral("ClearCrashPos()"));
        m_nListSel = m_FileList ? m_FileList->GetSelectedRow() : m_nListSel;
        SyncCompanionHosts();
        if (m_FileIndx_Cur != 0) {
            track = map->LoadTrack(m_FileIndx_Cur);
            if (track && map->m_pTrack) {
                // The marks start from the first fix, not from an entry before it.
                auto fix = std::find_if(map->m_pTrack->begin(), map->m_pTrack->end(),
                                        [](const _GpsValEntry& g) { return g.valid != 0; });
                if (fix != map->m_pTrack->end()) {
                    m_GpsCur = *fix;
                    ShowGpsSample(m_GpsCur);
                }
            }
        }
    }
    if (m_pGSensorDlg && (!map || ready) && m_FileIndx_Cur != 0) m_pGSensorDlg->SendCrashPositions(m_FileIndx_Cur, track);
    if (ready) map->UpdateGridLine(bStart, bFreePos);
}

// ---- side windows and docking ------------------------------------------------

void CKESTRADlg::AddSideWindow(QWidget* other, const std::function<void()>& closeOther, int bit) {
    if (m_nViewMode == 0 && m_nSideWindows == 0 && m_VideoWnd[0]) m_VideoWnd[0]->hide();
    if (m_nSideWindows == 0 || m_nSideWindows == 3 - bit) {
        m_nSideWindows += bit;
        if (m_nViewMode != 0) m_nSavedSideWindows = m_nSideWindows;
    }
    // The single pane shows one window at a time.
    if (m_nViewMode == 0 && other && closeOther) closeOther();
}

void CKESTRADlg::RemoveSideWindow(QWidget* other, int bit) {
    if (m_nSideWindows == bit || m_nSideWindows == 3) {
        m_nSideWindows -= bit;
        if (m_nViewMode != 0) m_nSavedSideWindows = m_nSideWindows;
    }
    if (m_nViewMode != 0) return;
    if (m_nSideWindows == 0) {
        if (m_VideoWnd[0]) m_VideoWnd[0]->show();
    } else if (m_nSideWindows == 3 - bit && other) {
        other->show();
    }
}

void CKESTRADlg::DockWindow(QWidget* w) {
    if (!w || !w->isWindow()) return;
    // Where it floated, relative to the dialog, less its frame and caption.
    const QPoint at = w->mapToGlobal(QPoint(0, 0)) - mapToGlobal(QPoint(0, 0)) - QPoint(4, 30);
    const bool visible = w->isVisible();
    w->setParent(this, Qt::Widget);
    w->move(at);
    if (visible) w->show();
}

void CKESTRADlg::DockSideWindow(int id) {
    if (m_nViewMode == 0) return;
    QWidget* w = id == kMapTemplate ? static_cast<QWidget*>(m_pGoogleMapDlg)
                 : id == kGSensorTemplate ? static_cast<QWidget*>(m_pGSensorDlg)
                                          : nullptr;
    if (!w) return;
    DockWindow(w);
    m_Layout.Relayout(true);
}

void CKESTRADlg::PlaceCompanionWindows() {
    const LayoutGeometry& geo = m_Layout.Geometry();
    if (m_pGoogleMapDlg && m_Layout.m_map.IsPresent()) {
        DockWindow(m_pGoogleMapDlg);
        m_Layout.m_map.SetRect(geo.map);
        m_Layout.m_map.MoveToRect();
    }
    if (m_pGSensorDlg && m_Layout.m_gsensor.IsPresent()) {
        DockWindow(m_pGSensorDlg);
        m_Layout.m_gsensor.SetRect(geo.gsensor);
        m_Layout.m_gsensor.MoveToRect();
    }
    UpdateMapPanel();
    if (m_bInitDone) {
        const QRect m = m_Layout.m_map.IsPresent() ? geo.map : QRect(), g = m_pGSensorDlg ? geo.gsensor : QRect();
        platform::Trace("CKESTRADlg companions: map %d,%d %dx%d, G-sensor %d,%d %dx%d\n", m.x(), m.y(), m.width(),
                        m.height(), g.x(), g.y(), g.width(), g.height());
    }
}

void CKESTRADlg::CompanionViewModeChanged() {
    SyncCompanionHosts();
    if (m_nViewMode == 0) {
        if (m_pGoogleMapDlg && m_pGoogleMapDlg->m_bMapOn) ShowMapWindow(0);
        if (m_pGSensorDlg) ShowGSensorWindow(0);
        if (m_VideoWnd[0]) m_VideoWnd[0]->show();
    } else if (m_nPrevViewMode == 0) {
        const int saved = m_nSavedSideWindows;
        if ((saved & 1) && !m_pGSensorDlg) ShowGSensorWindow(kSwShow);
        if ((saved & 2) && !(m_pGoogleMapDlg && m_pGoogleMapDlg->m_bMapOn)) {
            if (MapOn() && saved == 3 && !m_pGoogleMapDlg->HasTrack()) {
                m_pGoogleMapDlg->m_bNoMap = 1;
                m_pGoogleMapDlg->UpdateNoMapPicture();
            }
        }
    }
    if (m_pGSensorDlg) {
        m_GSensorHost.viewMode = m_nViewMode;
        m_pGSensorDlg->ChooseLegend();
        m_pGSensorDlg->update();
    }
    m_Layout.Relayout(true);
}

// ---- crash-mark clicks -------------------------------------------------------

bool CKESTRADlg::GoToFilePosition(int row, int fileIndex, int pos) {
    const bool playing = m_pPlayer->IsPlaying();
    // The page's numbers pick a recording only when they name one of the
    // play list shown: its row, a file of it and a frame inside that file.
    if (!m_FileList || row < 0 || row >= m_FileList->GetItemCount() || (m_nListSel >= 0 && row != m_nListSel)) {
        platform::Trace("CKESTRADlg::GoToFilePosition - row %d refused\n", row);
        return false;
    }
    if (m_nFileLast < 0 || m_nJobActive || fileIndex < 1 || fileIndex > m_nFileLast + 1 ||
        size_t(fileIndex) > m_FileTable.size()) {
        platform::Trace("CKESTRADlg::GoToFilePosition - file %d refused\n", fileIndex);
        return false;
    }
    const uint32_t frames = m_FileTable[size_t(fileIndex - 1)].frames;
    if (pos >= 0 && frames > 0 && uint32_t(pos) >= frames) {
        platform::Trace("CKESTRADlg::GoToFilePosition - position %d refused\n", pos);
        return false;
    }
    if (m_bRepeat) {
        m_Layout.SetButtonState(kRepeat, 0);
        m_bRepeat = 0;
        SetButtonTip(kRepeat, 150);
        m_pPlayer->SetRepeatRange(-1, -1);
    }
    if (row != m_FileList->GetSelectedRow()) m_FileList->SelectRow(row);
    if (fileIndex != m_FileIndx_Cur) {
        m_Grid->setCurrentIndex(m_pGridModel->index(fileIndex, 1));
        m_Grid->selectRow(fileIndex);
        m_Grid->scrollTo(m_pGridModel->index(fileIndex, 0));
        CheckGridFileIndx(fileIndex);
        // The recording's own picture, not the thumbnail page.
        m_bStillShown = 0;
        m_VideoWnd[0]->ClearVideo();
        Muted([&] { m_pPlayer->SelectFile(fileIndex - 1); });
    }
    if (pos >= 0) {
        m_VideoWnd[0]->ClearVideo();
        Muted([&] { m_pPlayer->Seek(pos); });
        SetSliderPos(pos);
        ShowGSensorSampleAt(pos);
    }
    if (playing) {
        Muted([&] { m_pPlayer->Play(); });
        m_nPlayState = 0;
        MapStatusReady();
    } else {
        Muted([&] { m_pPlayer->Pause(); });
        MapStatusPause();
        m_nPlayState = 1;
    }
    UpdatePlayButton();
    return true;
}

// ---- notifications -----------------------------------------------------------

intptr_t CKESTRADlg::OnGpsSample(const platform::Message& m) {
    // The sample travels in the message and goes with it, whatever happens here.
    auto p = std::static_pointer_cast<const _GpsValEntry>(m.payload);
    if (!p) return 0;
    _GpsValEntry s;
    std::memcpy(&s, p.get(), sizeof s);
    if (m_bPasswordBusy) return 0;
    m_GpsCur = s;
    if (m_bShowGpsInfo) {
        // A sample without fix shows as such ("-", the no-fix picture), never
        // as the last position.
        m_GpsReadout.ShowGpsReadout(s);
        DrawCompass(s);
    } else if (m_picCompass) {
        m_picCompass->setPixmap(CompassPixmap(CGpsReadout::kCompassEmpty));
        m_picCompass->setProperty("bitmap", int(CGpsReadout::kCompassEmpty));
    }
    if (CGoogleMapDlg* map = m_pGoogleMapDlg) {
        SyncCompanionHosts();
        if (!NetworkUp()) {
            if (map->m_bMapOn) {
                ShowMapWindow(0);
                ShowMessage(329, true);
            }
        } else {
            map->SetPosition(s.frame, s, m_bShowGpsInfo ? 1 : 0);
        }
    }
    return 0;
}

intptr_t CKESTRADlg::OnGpsLost(const platform::Message&) {
    if (m_pGoogleMapDlg) m_pGoogleMapDlg->ResetPosition();
    return 0;
}

intptr_t CKESTRADlg::OnSensorHeader(const platform::Message& m) {
    auto block = std::static_pointer_cast<const GSensorBlock>(m.payload);
    if (!block) return 0;
    m_GSensorInfo = block->info;
    // A new file's header: the samples kept so far belong to the previous one.
    if (m_pGSensorBlock != block) m_pGSensorBlock.reset();
    if (m_pGSensorDlg) m_pGSensorDlg->SetSampleHeader(m_GSensorInfo);
    return 0;
}

intptr_t CKESTRADlg::OnSensorData(const platform::Message& m) {
    if (m_bThumbPass) return 0;
    auto block = std::static_pointer_cast<const GSensorBlock>(m.payload);
    if (!block) return 0;
    m_pGSensorBlock = block;
    m_GSensorInfo = block->info;
    if (m_pGSensorDlg) {
        SyncCompanionHosts();
        m_pGSensorDlg->SetSampleHeaderKeep(uint32_t(std::max(0, block->info.length)), block->info.gainX,
                                           block->info.gainY, block->info.gainZ);
        m_pGSensorDlg->SetSamples(*block);
        m_pGSensorDlg->CommitSamples();
        m_pGSensorDlg->update();
    }
    RefreshCrashMarks(true, false);
    return 0;
}

// Hidden and shown again, so that its page is drawn anew after a job or a
// dialog covered it: only a map that is on (with a track when asked) and
// whose service answers.
void CKESTRADlg::RepaintMapWindow(bool needTrack) {
    CGoogleMapDlg* map = m_pGoogleMapDlg;
    if (!map || !map->m_bMapOn || (needTrack && !map->HasTrack()) || !map->JS2C_ConnectTest()) return;
    platform::Trace("CKESTRADlg: the map window is shown again\n");
    map->hide();
    map->UpdateNoMapPicture();  // shows it again unless the panel stands in its place
}

intptr_t CKESTRADlg::OnExportStart(const platform::Message&) {
    RepaintMapWindow(false);
    return 0;
}

intptr_t CKESTRADlg::OnGSensorCloseMsg(const platform::Message&) {
    OnGSensorCommand();
    return 0;
}

intptr_t CKESTRADlg::OnMapCloseMsg(const platform::Message&) {
    if (m_pGoogleMapDlg) {
        ShowMapWindow(0);
        m_Layout.Relayout(true);
    }
    return 0;
}

intptr_t CKESTRADlg::OnDockToggleMsg(const platform::Message& m) {
    DockSideWindow(int(m.wParam));
    return 0;
}
