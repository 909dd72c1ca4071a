/*
 * Shows a map page in an embedded web view that is made only when the window is first shown. Data
 * goes to the page by changing members and calling Push, which writes them all into page elements
 * of the same name. The page calls back through the bridge into the JS2C_ methods, for tracks,
 * frame numbers and clicks on marks. JS2C_GetGPSData also sets m_nFirstFile, which SetPosition
 * needs to turn a frame of one recording into a frame of the whole list. The window is visible
 * only while the map is switched on, the page has a map and the view could be made; otherwise the
 * host is told to show its substitute panel.
 */
#include "app/GoogleMapDlg.h"
#include "app/GpsTrackFilter.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/InetConnectionAsync.h"
#include "app/MapPageBridge.h"
#include "app/MapWebModule.h"
#include "platform/langstring.h"
#include "platform/trace.h"
#include "platform/userlang.h"
#include "platform/window.h"
#include "sdk/KENotify.h"

// The page lives in this static library's resources: make sure they are in.
static void InitMapResources() { Q_INIT_RESOURCE(map); }

namespace {
const QString kPagePath = QStringLiteral("/map/map.html");

// A NaN or infinity goes out as "0", since its text form would be no number to the page. Fifteen
// digits hide binary rounding noise: 0.1 + 0.2 gives "0.3".
QString Num15(double v) { return std::isfinite(v) ? QString::number(v, 'g', 15) : QStringLiteral("0"); }
}  // namespace

// No web view is made here; showEvent does that. The settings are copied, but the host is kept by
// pointer and must outlive the window or be null. A checker passed in stays the caller's, and only
// one made here is deleted by the destructor.
CGoogleMapDlg::CGoogleMapDlg(CGoogleMapHost* host, int mapSelect, QWidget* parent, const MapServiceSettings* settings,
                             int showPeriodMs, CInetConnectionAsync* checker)
    : QWidget(parent, Qt::Tool), m_pHost(host), m_nMapSelect(mapSelect), m_nShowPeriod(showPeriodMs) {
    m_settings = settings ? *settings : MapServiceSettings::Read();
    setWindowTitle(QStringLiteral("Google Map"));
    resize(kWidth, kHeight);
    map_showInfo = m_settings.showInfo;
    m_language = platform::UserDefaultLangId();  // the system's language, not the UI's
    map_status = QStringLiteral("init");
    if (checker) {
        m_pInetCheck = checker;
    } else {
        m_pInetCheck = new CInetConnectionAsync(m_settings.homeUrl);
        m_bOwnChecker = true;
    }

    InitMapResources();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);  // the frame a double-click docks by
    m_pBridge = new CMapPageBridge(this);
}

// May be called repeatedly: an existing view gives true, and a failure is remembered so that later
// calls give false without another try.
bool CGoogleMapDlg::MakeView() {
    if (m_pWeb) return true;
    if (m_bViewFailed) return false;
    MapWebViewSetup setup;
    setup.bridge = m_pBridge;
    setup.ownPath = kPagePath;
    setup.loadFinished = [this](bool ok) { OnLoadFinished(ok); };
    setup.consoleError = [](int line, const QString& message) {
        platform::Trace("CGoogleMapDlg page error line %d: %s\n", line, message.toUtf8().constData());
    };
    QString why;
    m_pWeb = mapweb::CreateView(this, setup, &why);
    if (!m_pWeb) {
        // Set before UpdateNoMapPicture, which reads the flag to hide the window and tell the
        // host.
        m_bViewFailed = true;
        std::fprintf(stderr, "kestra: the map cannot be shown, its web view did not load: %s\n", why.toUtf8().constData());
        platform::Trace("CGoogleMapDlg: no web view: %s\n", why.toUtf8().constData());
        UpdateNoMapPicture();
        return false;
    }
    layout()->addWidget(m_pWeb->Widget());
    m_pWeb->Load(PageUrl());
    return true;
}

QWidget* CGoogleMapDlg::View() const { return m_pWeb ? m_pWeb->Widget() : nullptr; }

CGoogleMapDlg::~CGoogleMapDlg() {
    // The page goes before the bridge it calls.
    m_pWeb.reset();
    delete m_pBridge;
    if (m_bOwnChecker) delete m_pInetCheck;
}

// The period travels in the query: 500 gives qrc:/map/map.html?period=500. IsOwnPage compares
// scheme and path only, so the query does not disturb it.
QUrl CGoogleMapDlg::PageUrl() const {
    QUrl u(QStringLiteral("qrc:") + kPagePath);
    u.setQuery(QStringLiteral("period=%1").arg(m_nShowPeriod));
    return u;
}

bool CGoogleMapDlg::IsOwnPage() const {
    if (!m_pWeb) return false;
    const QUrl u = m_pWeb->Url();
    return u.scheme() == QLatin1String("qrc") && u.path() == kPagePath;
}

void CGoogleMapDlg::OnLoadFinished(bool ok) {
    // Must come before Push, which does nothing while the flag is false. A failed load clears it
    // again, and the host is told in both cases.
    m_bLoaded = ok;
    // The page's first values before its first pass reads them.
    if (ok) Push();
    if (m_pHost && m_pHost->pageLoaded) m_pHost->pageLoaded();
}

// These names are the contract with the page: Push looks elements up by them, and a name the page
// lacks is skipped there. map_x is the longitude and map_y the latitude.
std::vector<std::pair<QString, QString>> CGoogleMapDlg::BoundValues() const {
    return {
        {QStringLiteral("map_showInfo"), QString::number(map_showInfo)},
        {QStringLiteral("map_valid"), QString::number(map_valid)},
        {QStringLiteral("map_x"), Num15(map_x)},
        {QStringLiteral("map_y"), Num15(map_y)},
        {QStringLiteral("map_speed"), Num15(map_speed)},
        {QStringLiteral("map_direction"), Num15(map_direction)},
        {QStringLiteral("map_jpg_num"), QString::number(map_jpg_num)},
        {QStringLiteral("map_rel_jpg_num"), QString::number(map_rel_jpg_num)},
        {QStringLiteral("map_status"), map_status},
        {QStringLiteral("m_language"), QString::number(m_language)},
        {QStringLiteral("flag_draw"), QString::number(flag_draw)},
        {QStringLiteral("start_lat"), Num15(start_lat)},
        {QStringLiteral("start_lng"), Num15(start_lng)},
        {QStringLiteral("m_recMidindx"), QString::number(m_recMidindx)},
    };
}

void CGoogleMapDlg::Push() {
    // Before the page has loaded the values wait here: its load pushes them.
    if (!m_pWeb || !m_bLoaded) return;
    // Values travel as JSON-quoted text: nothing in them can end the script.
    QString js = QStringLiteral("(function(){var s=function(n,v){var e=document.getElementsByName(n)[0];if(e)e.value=v;};");
    for (const auto& [name, value] : BoundValues()) {
        QString v = value;
        // Backslashes are doubled before quotes are escaped. The other way round, the backslash
        // added for a quote would be doubled too, and the quote would end the string.
        v.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
        js += QStringLiteral("s(\"%1\",\"%2\");").arg(name, v);
    }
    js += QStringLiteral("})();");
    m_pWeb->RunScript(js, {});
}

// Unlike Push this neither waits for the load nor keeps the text: without a view the script is
// dropped.
void CGoogleMapDlg::RunScript(const QString& text) {
    if (m_pWeb) m_pWeb->RunScript(text, {});
}

void CGoogleMapDlg::CallPageFunction(const QString& name) {
    if (!m_pWeb) return;
    // Only a plain name: the page has it or nothing happens.
    for (QChar c : name)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('_'))) return;
    m_pWeb->RunScript(QStringLiteral("if (typeof %1 === 'function') %1();").arg(name), {});
}

// Without a view, done is not called at all, so a caller must not wait for it.
void CGoogleMapDlg::EvaluateScript(const QString& script, std::function<void(const QVariant&)> done) {
    if (!m_pWeb) return;
    m_pWeb->RunScript(script, std::move(done));
}

void CGoogleMapDlg::ResetPosition() {
    map_x = map_y = map_speed = map_direction = 0;
    map_valid = 1;
    map_status = QStringLiteral("ready");
    Push();
}

void CGoogleMapDlg::SetStatusPause() {
    map_status = QStringLiteral("pause");
    Push();
}

void CGoogleMapDlg::SetStatusStop() {
    map_status = QStringLiteral("stop");
    Push();
}

// A sample without a fix changes only the valid flag, the info switch and the status. Coordinates
// and frame numbers keep the last fix, so the page's marker has somewhere to stay.
void CGoogleMapDlg::SetPosition(int frame, const _GpsValEntry& sample, int showInfo) {
    // An empty address means that nothing has loaded yet, not that the page was left, so the
    // values are still taken and wait for the load.
    if (m_pWeb && !m_pWeb->Url().isEmpty() && !IsOwnPage()) {
        // Gone from the page (navigation is refused, so this is rare): bring
        // it back once and drop this update.
        if (!m_bReloadedOnce) {
            m_bReloadedOnce = true;
            m_pWeb->Load(PageUrl());
        }
        return;
    }
    map_showInfo = showInfo;
    map_valid = sample.valid != 0;
    if (sample.valid) {
        map_x = sample.longitude;
        map_y = sample.latitude;
        map_speed = sample.speed;
        map_direction = sample.course;
        // Without a host this is -1, which also keeps FramesBefore from being called; that method
        // uses the host unchecked.
        const int cur = m_pHost ? m_pHost->fileIndexCur : -1;
        if (m_nFirstFile >= 0 && cur >= 0) {
            m_recMidindx = cur - m_nFirstFile;
            // Frame within the whole list. With m_nFirstFile 0, cur 3, frame 100 and 1800 frames
            // in each of rows 0 and 1, the result is 3700. A negative frame counts as 0 here.
            map_jpg_num = static_cast<uint32_t>(uint64_t(frame < 0 ? 0 : frame) + FramesBefore(cur));
        } else {
            map_jpg_num = 0;
        }
        map_rel_jpg_num = static_cast<uint32_t>(frame);
    }
    map_status = QStringLiteral("running");
    Push();
}

// Frames of the recordings ahead of the current one. cur is 1-based and rows are 0-based, so the
// current row is cur - 1 and the sum ends at cur - 2. The sum is kept because SetPosition asks for
// it on every update; the host must change tableGeneration whenever frame counts change, or a
// stale sum is returned.
uint64_t CGoogleMapDlg::FramesBefore(int cur) {
    if (cur != m_nSumCur || m_nFirstFile != m_nSumFirst || m_pHost->tableGeneration != m_nSumGeneration) {
        uint64_t sum = 0;
        for (int r = m_nFirstFile; r <= cur - 2; ++r) sum += m_pHost->frameCount ? m_pHost->frameCount(r) : 0;
        m_nFramesBefore = sum;
        m_nSumCur = cur;
        m_nSumFirst = m_nFirstFile;
        m_nSumGeneration = m_pHost->tableGeneration;
    }
    return m_nFramesBefore;
}

void CGoogleMapDlg::UpdateGridLine(bool start, bool freePos) {
    if (!m_bMapOn) return;
    // Set before the scripts go out; JS2C_GetRelJpgNum hands this value to the page as -1.
    if (start) map_rel_jpg_num = 0xFFFFFFFFu;
    RunScript(QStringLiteral("Createline()"));
    const int cur = m_pHost ? m_pHost->fileIndexCur : 0;
    RunScript(QStringLiteral("CreateGridLine(%1, %2, %3)")
                  .arg(cur)
                  .arg(start ? QStringLiteral("true") : QStringLiteral("false"))
                  .arg(freePos ? QStringLiteral("true") : QStringLiteral("false")));
}

// Replaces the track before anything can fail, so after a false return the track is empty and
// FindGpsAtFrame finds nothing, rather than points of the previous recording. Grid 3 reads row 2.
bool CGoogleMapDlg::LoadTrack(int gridIndex) {
    m_pTrack = std::make_unique<std::vector<_GpsValEntry>>();
    if (!m_pInetCheck || !m_pInetCheck->IsConnected()) return false;
    // Grid indices are 1-based; none below 1 names a recording.
    if (gridIndex < 1 || !m_pHost || !m_pHost->getGpsData) return false;
    *m_pTrack = m_pHost->getGpsData(gridIndex - 1, 1);
    if (m_pTrack->empty()) return false;
    // The first fix, not a no-fix entry whose numbers mean nothing.
    for (const _GpsValEntry& e : *m_pTrack) {
        if (e.valid != 1) continue;
        // These members are only stored; the page's elements get them with the next Push.
        start_lat = map_y = e.latitude;
        start_lng = map_x = e.longitude;
        if (m_pHost->setGpsCur) m_pHost->setGpsCur(e);
        break;
    }
    // Also true for a track without a single fix, in which case the start position keeps its
    // earlier value.
    return true;
}

bool CGoogleMapDlg::FindGpsAtFrame(uint32_t frame, _GpsValEntry* out) const {
    return m_pTrack && FindGpsAtFrame(*m_pTrack, frame, out);
}

// Takes the first fix at or after the frame, or the last fix when the frame lies beyond it;
// entries must be in rising frame order. With fixes at 30 and 60, frame 45 and frame 90 both give
// the fix of 60. False means no fix at all, and then out is untouched.
bool CGoogleMapDlg::FindGpsAtFrame(const std::vector<_GpsValEntry>& track, uint32_t frame, _GpsValEntry* out) {
    if (track.empty() || !out) return false;
    const _GpsValEntry* last = nullptr;
    for (const _GpsValEntry& e : track) {
        if (e.valid != 1) continue;  // no fix: not a position
        last = &e;
        if (static_cast<uint32_t>(e.frame) >= frame) break;
    }
    if (!last) return false;
    *out = *last;
    // The caller gets the frame it asked for, not the frame of the fix that was used.
    out->frame = static_cast<int32_t>(frame);
    return true;
}

void CGoogleMapDlg::SetCheckEnabled(bool enable, bool check) {
    if (!m_pInetCheck) return;
    if (check) m_pInetCheck->SetEnabled(enable);
    else m_pInetCheck->SetEnabledFlag(enable);
}

void CGoogleMapDlg::SetMapSelect(int index) {
    if (index == m_nMapSelect) return;
    // Stored before the script runs, because the page asks back through JS2C_GetMapURL. Without a
    // view the script is lost, but the new choice still holds when a page asks later.
    m_nMapSelect = index;
    RunScript(QStringLiteral("if (ext && tileLayer) ext.JS2C_GetMapURL(function (u) { tileLayer.setUrl(u); });"));
}

// Call after any change of m_bMapOn, m_bNoMap or m_bViewFailed. The panel replaces the window only
// while the map is on; with the map off both are gone. The host is called only when the panel's
// state changes, not on each call.
void CGoogleMapDlg::UpdateNoMapPicture() {
    const bool panel = m_bMapOn && (m_bNoMap || m_bViewFailed);
    if (!m_bMapOn || panel)
        hide();
    else
        show();
    if (panel != m_bPanelShown) {
        m_bPanelShown = panel;
        if (m_pHost && m_pHost->noMapPictureChanged) m_pHost->noMapPictureChanged();
    }
}

QString CGoogleMapDlg::JS2C_GetData() const { return QStringLiteral("Hello from the map window"); }
QStringList CGoogleMapDlg::JS2C_GetDataList() const { return {QStringLiteral("hello"), QStringLiteral("world")}; }

QVariantList CGoogleMapDlg::JS2C_GetGPSData() {
    // The whole track of the list (the page's "Createline" does not ask for
    // it: too heavy for long lists). Each point as latitude, longitude and
    // cumulative frame, then where the current recording's points begin.
    const int count = m_pHost && m_pHost->fileCount ? std::max(0, m_pHost->fileCount()) : 0;
    // -1 marks an empty list, and SetPosition then leaves the list-wide frame at 0.
    m_nFirstFile = count > 0 ? 0 : -1;
    m_nGridCount = count;
    m_recMidindx = (m_pHost ? m_pHost->fileIndexCur : 0) - m_nFirstFile;
    // A grid for every record: a count held in 8 bits would leave the
    // recordings past the 255th out of the route.
    std::vector<GpsGrid> loaded;
    // Without a connection no GPS data is read, but there is still one grid for each recording, so
    // grid positions keep matching the list.
    if (JS2C_ConnectTest() && m_pHost)
        loaded = LoadGpsGrids(m_nFirstFile, count, m_pHost->getGpsData, m_pHost->frameCount);
    else
        loaded.resize(size_t(count));
    return WholeTrackArray(FilterOutliers(loaded), m_recMidindx);
}

QString CGoogleMapDlg::JS2C_GetJpgNum() const { return QString::number(static_cast<int32_t>(map_jpg_num)); }

// Worked out afresh, since the current file may have changed without a SetPosition.
QString CGoogleMapDlg::JS2C_GetrecMidindx() {
    m_recMidindx = (m_pHost ? m_pHost->fileIndexCur : 0) - m_nFirstFile;
    return QString::number(m_recMidindx);
}

void CGoogleMapDlg::DebugView(const QString& text) const { platform::Trace("%s", text.toUtf8().constData()); }

void CGoogleMapDlg::JS2C_OnClickCrashPoint(int file, int grid, int pos, int valid, double lat, double lng,
                                           double speed, double direction) {
    // The page's numbers are checked before they pick a recording.
    const int files = m_pHost && m_pHost->fileCount ? m_pHost->fileCount() : 0;
    // grid is a 1-based recording number and pos a frame in it. Without a host files is 0 and
    // every grid is refused, so the code below can use m_pHost unchecked.
    if (grid < 1 || grid > files || pos < 0 || file < 0) {
        platform::Trace("CGoogleMapDlg::JS2C_OnClickCrashPoint - out of range %d %d %d\n", file, grid, pos);
        return;
    }
    // The sample is shown only after the seek worked; otherwise the read-out would describe a
    // place where playback is not.
    if (!m_pHost->seekTo || !m_pHost->seekTo(file, grid, pos)) return;
    _GpsValEntry s{};
    s.frame = pos;
    s.valid = valid == 1 ? 1 : 0;
    s.latitude = lat;
    s.longitude = lng;
    s.speed = speed;
    s.course = direction;
    if (m_pHost->showGpsSample) m_pHost->showGpsSample(s);
}

// Loads the recording as the current track and returns latitude, longitude and frame for each fix,
// then the entry count. Text that is no number becomes grid 0, which LoadTrack refuses, so the
// answer is a lone 0.
QVariantList CGoogleMapDlg::JS2C_GetGridData(const QString& gridIndex) {
    bool ok = false;
    const int g = gridIndex.trimmed().toInt(&ok);
    LoadTrack(ok ? g : 0);
    QVariantList out;
    const uint32_t n = m_pTrack ? static_cast<uint32_t>(m_pTrack->size()) : 0;
    if (m_pTrack) {
        for (const _GpsValEntry& e : *m_pTrack) {
            if (e.valid != 1) continue;
            out << e.latitude << e.longitude << static_cast<uint32_t>(e.frame);
        }
    }
    // Counts entries without a fix too: three entries with one unfixed give two triples followed
    // by 3.
    out << n;
    return out;
}

// Called by the page once its own scripts are up, so this is the moment to have the host send the
// crash marks.
void CGoogleMapDlg::JS2C_OnInitHtml() {
    platform::Trace("CGoogleMapDlg page ready\n");
    m_bPageReady = 1;
    if (m_pHost && m_pHost->refreshCrashMarks) m_pHost->refreshCrashMarks(true, false);
}

// Signed on purpose: the 0xFFFFFFFF set by UpdateGridLine reaches the page as -1.
QString CGoogleMapDlg::JS2C_GetRelJpgNum() const { return QString::number(static_cast<int32_t>(map_rel_jpg_num)); }

// The page reports whether it has a map to show. While the map is switched off the report is
// ignored and m_bNoMap keeps its last value.
void CGoogleMapDlg::JS2C_OnInvalidPos(bool show) {
    platform::Trace("CGoogleMapDlg::JS2C_OnInvalidPos %d\n", show ? 1 : 0);
    if (!m_bMapOn) return;
    m_bNoMap = show ? 0 : 1;
    UpdateNoMapPicture();
}

bool CGoogleMapDlg::JS2C_ConnectTest() const { return m_pInetCheck && m_pInetCheck->IsConnected(); }

QString CGoogleMapDlg::JS2C_GetMarkName(int kind) const {
    // Indexed by kind and not in rising order: kind 3 takes 195 and kind 4 takes 194, so the id
    // cannot be computed from the kind. Other kinds give an empty name.
    static const uint32_t kIds[9] = {191, 192, 193, 195, 194, 196, 197, 198, 199};
    if (kind < 0 || kind > 8) return QString();
    return QString::fromStdU16String(LoadLangString(kIds[kind]));
}

// Index 0 is the first tile address; every other index gives the second.
QString CGoogleMapDlg::JS2C_GetMapURL() const {
    return QString::fromStdString(m_nMapSelect == 0 ? m_settings.tileUrl : m_settings.tileUrl2);
}

bool CGoogleMapDlg::event(QEvent* e) {
    // A floating map is not resized by its borders: the window manager is
    // given its size as both the least and the most it may take (a border
    // then only moves or docks it). Docked, the layout sizes it freely.
    if (e->type() == QEvent::ParentChange || e->type() == QEvent::Show || e->type() == QEvent::Resize) {
        const bool floating = isWindow();
        // The comparison ends the recursion, since setting limits can raise another Resize event.
        // While floating, a plain resize() is held to the pinned size, so code that wants another
        // size must change the limits.
        if (floating && (minimumSize() != size() || maximumSize() != size())) {
            setFixedSize(size());
        } else if (!floating && (minimumSize() != QSize(0, 0) || maximumSize() != QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX))) {
            setMinimumSize(0, 0);
            setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        }
    }
    return QWidget::event(e);
}

void CGoogleMapDlg::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // After the show: a view that cannot be made hides the window again.
    const auto allowed = [this] { return !m_pHost || !m_pHost->viewAllowed || m_pHost->viewAllowed(); };
    // Permission is asked again when the queued call runs, as it may have changed since the show.
    // Two queued calls do no harm, because MakeView returns at once when the view exists.
    if (!m_pWeb && !m_bViewFailed && allowed())
        QMetaObject::invokeMethod(this, [this, allowed] { if (allowed()) MakeView(); }, Qt::QueuedConnection);
}

void CGoogleMapDlg::closeEvent(QCloseEvent* e) {
    // The window does not close itself: the parent gets the message and decides what happens.
    e->ignore();
    if (m_pHost && m_pHost->parent) m_pHost->parent->Send(platform::Message{WM_KESTRA_MAP_CLOSE, 0, 0, {}});
}

void CGoogleMapDlg::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        if (m_pHost && m_pHost->hideMap) m_pHost->hideMap();
        // Escape ends here and is not passed on to the base class.
        return;
    }
    QWidget::keyPressEvent(e);
}

void CGoogleMapDlg::mouseDoubleClickEvent(QMouseEvent* e) {
    // Reaches the window only on its frame, outside the page.
    if (m_pHost && m_pHost->parent)
        m_pHost->parent->Send(platform::Message{WM_KESTRA_DOCK_TOGGLE, uintptr_t(kTemplateId), 0, {}});
    QWidget::mouseDoubleClickEvent(e);
}
