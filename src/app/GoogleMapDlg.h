// CGoogleMapDlg: the companion window with the GPS track of the current
// recording and the current position on a web map, with the G-sensor event
// pins. It shows the program's own page (resources/map) in a web view; the
// page draws with Leaflet and calls back through window.external, a
// QWebChannel object (CMapPageBridge) that answers only that page.
//
// The web view is made when the map is first needed (MakeView: the main
// dialog asks once its window is on the screen, a first show asks too), not
// with the window: until then the values pushed to the page wait in the
// members and go to the page when it has loaded; scripts run meanwhile are
// dropped, as they would be on a page still loading. A view that cannot be
// made leaves the panel picture in place of the map.
//
// Calls into the page are asynchronous (runJavaScript); the page's calls
// arrive later on the UI thread. Values pushed to the page are formatted in
// the C locale. Navigation away from the page is refused, so the bridge is
// never offered to anything else.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/KERecords.h"
#include "app/MapServiceSettings.h"

class CInetConnectionAsync;
class CMapPageBridge;
class IMapWebView;
namespace platform {
class Window;
}

// The main dialog as the map window sees it. Unset functions mean "none".
struct CGoogleMapHost {
    int fileIndexCur = 0;  // 1-based play-list index of the current file, 0 none
    std::function<int()> fileCount;                        // file-table records
    std::function<uint32_t(int record)> frameCount;        // frames of a record
    uint32_t tableGeneration = 0;                          // moves on whenever the file table changes
    std::function<std::vector<_GpsValEntry>(int first, int count)> getGpsData;  // KE_GetGPSData
    std::function<bool(int file, int grid, int pos)> seekTo;  // a crash mark's place
    std::function<void(const _GpsValEntry&)> showGpsSample;   // the read-out
    std::function<void(const _GpsValEntry&)> setGpsCur;       // m_GpsCur
    std::function<void(bool start, bool freePos)> refreshCrashMarks;
    std::function<void()> hideMap;              // Escape: ShowMapWindow(0)
    std::function<void()> noMapPictureChanged;  // repaint the panel in the map area
    std::function<bool()> viewAllowed;          // false holds the web view back (start-up)
    std::function<void()> pageLoaded;           // the web view's page has loaded
    platform::Window* parent = nullptr;         // WM_KESTRA_MAP_CLOSE, WM_KESTRA_DOCK_TOGGLE
};

class CGoogleMapDlg : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 165;
    static constexpr double kStartLat = 35.581048;
    static constexpr double kStartLng = 139.409399;
    static constexpr int kWidth = 474;   // 316 x 185 dialog units
    static constexpr int kHeight = 300;

    // settings: the tile and home addresses (default: read from the INI).
    // showPeriodMs: the page's redraw period (2000; tests go faster).
    CGoogleMapDlg(CGoogleMapHost* host, int mapSelect, QWidget* parent = nullptr,
                  const MapServiceSettings* settings = nullptr, int showPeriodMs = 2000,
                  CInetConnectionAsync* checker = nullptr);
    ~CGoogleMapDlg() override;

    // Operations of the main dialog and the G-sensor window.
    void ResetPosition();
    void SetStatusPause();
    void SetStatusStop();
    void SetPosition(int frame, const _GpsValEntry& sample, int showInfo);
    void UpdateGridLine(bool start, bool freePos);
    void RunScript(const QString& text);
    void CallPageFunction(const QString& name);
    bool LoadTrack(int gridIndex);
    bool HasTrack() const { return m_pTrack && !m_pTrack->empty(); }
    bool FindGpsAtFrame(uint32_t frame, _GpsValEntry* out) const;
    // A track's first fix at or past frame, else its last fix (carrying frame).
    static bool FindGpsAtFrame(const std::vector<_GpsValEntry>& track, uint32_t frame, _GpsValEntry* out);
    // The checker's switch; with check, one check at once decides its flag
    // (without, the flag waits for the next check).
    void SetCheckEnabled(bool enable, bool check = true);
    // The map choice (0 first, 1 second tile address); a map already made
    // takes the new tiles at once.
    void SetMapSelect(int index);
    void UpdateNoMapPicture();
    // True while the panel picture stands in place of the map.
    bool PanelShown() const { return m_bPanelShown; }

    // Page entries, in the page's order (also called by the main dialog).
    QString JS2C_GetData() const;
    QStringList JS2C_GetDataList() const;
    QVariantList JS2C_GetGPSData();
    QString JS2C_GetJpgNum() const;
    QString JS2C_GetrecMidindx();
    void DebugView(const QString& text) const;
    void JS2C_OnClickCrashPoint(int file, int grid, int pos, int valid, double lat, double lng, double speed,
                                double direction);
    QVariantList JS2C_GetGridData(const QString& gridIndex);
    void JS2C_OnInitHtml();
    void JS2C_OnInitConnect() {}
    QString JS2C_GetRelJpgNum() const;
    void JS2C_OnInvalidPos(bool show);
    bool JS2C_ConnectTest() const;
    bool JS2C_IsShow() const { return m_bShown != 0; }
    QString JS2C_GetMarkName(int kind) const;
    QString JS2C_GetMapURL() const;

    // The bound values as the page receives them (name, text), in order.
    std::vector<std::pair<QString, QString>> BoundValues() const;
    // The program's own page (the bridge answers nothing else).
    bool IsOwnPage() const;
    QUrl PageUrl() const;
    // The web view's widget, null until it is made.
    QWidget* View() const;
    // Makes the web view and loads the page (once); false when the view
    // cannot be made (then the panel picture stands in place of the map).
    bool MakeView();
    bool ViewFailed() const { return m_bViewFailed; }
    CInetConnectionAsync* Checker() const { return m_pInetCheck; }
    // Runs script in the page and hands the result to done (tests, snapshot).
    void EvaluateScript(const QString& script, std::function<void(const QVariant&)> done);
    bool PageLoaded() const { return m_bLoaded; }

    // Members that the main dialog reads and writes directly.
    int map_showInfo = 0;
    int map_valid = 1;
    double map_x = kStartLng, map_y = kStartLat;
    double map_speed = 0, map_direction = 0;
    uint32_t map_jpg_num = 0;
    uint32_t map_rel_jpg_num = 0;
    QString map_status = QStringLiteral("init");
    uint32_t m_language = 1033;
    int m_map_number = 0;
    int flag_draw = 1;
    double start_lat = kStartLat, start_lng = kStartLng;
    int m_nFirstFile = -1;
    // The frames of the recordings before the current one, summed once per
    // current file (and file table), not on every GPS frame.
    uint64_t FramesBefore(int cur);
    int m_nSumFirst = -1, m_nSumCur = -1;
    uint32_t m_nSumGeneration = 0;
    uint64_t m_nFramesBefore = 0;
    int m_nGridCount = 0;
    int m_recMidindx = 0;
    std::unique_ptr<std::vector<_GpsValEntry>> m_pTrack;
    int m_bPageReady = 0;
    int m_bMapOn = 0;
    int m_bShown = 0;
    int m_bNoMap = 1;

protected:
    bool event(QEvent*) override;
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

private:
    void Push();
    void OnLoadFinished(bool ok);

    CGoogleMapHost* m_pHost;
    MapServiceSettings m_settings;
    int m_nMapSelect;
    int m_nShowPeriod;
    CInetConnectionAsync* m_pInetCheck = nullptr;
    bool m_bOwnChecker = false;
    bool m_bPanelShown = false;
    bool m_bLoaded = false;
    bool m_bReloadedOnce = false;
    bool m_bViewFailed = false;
    std::unique_ptr<IMapWebView> m_pWeb;
    CMapPageBridge* m_pBridge = nullptr;
};
