// CGSensor: the companion window with the three-axis G-sensor curve of the
// recording being played, a cursor at the play position, vertical event
// markers (threshold crossings, the camera's user-lock and drive-assist
// seconds) and a one-line read-out of the current X, Y and Z. Every event
// of the file also goes to the map page as a crash mark, and a click in the
// graph asks the map for the next or previous mark.
//
// Everything is drawn into an off-screen image that paintEvent copies out.
// What the window needs from the main dialog (marker switches and
// thresholds, current file, user data, the map) comes through CGSensorHost,
// so that the window can be tested on its own.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QWidget>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sdk/KERecords.h"

namespace platform {
class Window;
}

// The GPS values a crash mark carries to the map.
struct CrashMarkGps {
    int valid = 0;
    double latitude = -1.0, longitude = -1.0, speed = -1.0, course = -1.0;
};

// The main dialog as the graph sees it. Unset functions mean "none".
struct CGSensorHost {
    std::array<int, 6> markEnable{1, 1, 1, 1, 1, 1};
    std::array<double, 6> markThreshold{0.6, 0.6, 0.6, 0.6, 0.6, 0.6};
    int markAuto = 0;
    int showDriveAssist = 0;
    int viewMode = 0;
    int fileIndexCur = 0;   // 1-based play-list index, 0 none
    int listSel = 0;        // selected file-list row
    int fps = 0;            // frame-rate byte of the current file's record
    // The user-data record of a second of the current file (empty: none).
    std::function<std::string(int second)> userData;
    // The map window: exists, runs a page script, looks up GPS at a frame.
    std::function<bool()> hasMap;
    std::function<void(const std::string& script)> runMapScript;
    std::function<bool(uint32_t frame, CrashMarkGps* out)> findGpsAtFrame;
    std::function<int()> sliderPos;
    std::function<void()> clearStillShown;
    platform::Window* parent = nullptr;  // receives WM_KESTRA_GSENSOR_CLOSE
};

class CGSensor : public QWidget {
    Q_OBJECT
public:
    struct GraphSample {
        double x = 0, y = 0, z = 0;
        uint16_t frame = 0;
    };
    struct BlockInfo {
        uint32_t length = 0;
        uint8_t gainX = 0, gainY = 0, gainZ = 0;
    };

    static constexpr int kInitialSamples = 17000;
    static constexpr int kOffscreenWidth = 1280;
    static constexpr int kLeft = 20;
    static constexpr int kDefaultWidth = 474;   // 316 x 182 dialog units
    static constexpr int kDefaultHeight = 296;
    static constexpr uint32_t kLegendSmall = 223;  // 160 x 35, docked under the pane
    static constexpr uint32_t kLegendLarge = 276;  // 160 x 700, the one-pane view

    // host: read on every use (the main dialog changes it in place).
    explicit CGSensor(CGSensorHost* host, QWidget* parent = nullptr);
    ~CGSensor() override;

    void SetBackColour(QColor colour);  // invalid: the system's button face

    // The header of the file's samples (byte length, gains). Length 0
    // commits an empty graph at once.
    void SetSampleHeader(uint32_t length, uint8_t gainX, uint8_t gainY, uint8_t gainZ);
    void SetSampleHeaderKeep(uint32_t length, uint8_t gainX, uint8_t gainY, uint8_t gainZ);
    // 8-byte samples {u16 frame, i16 x, y, z}, little-endian, as the player
    // delivers them; at most the header's count is taken.
    void SetSamples(const uint8_t* data, size_t bytes);
    void CommitSamples();
    // The same from the player's messages (WM_KE_SENSOR_HEADER / _DATA).
    void SetSampleHeader(const GSensorBlockInfo& info);
    void SetSamples(const GSensorBlock& block);

    void SetPlayPosition(double cursorX, int frame);
    // The received sample at index (count - 1) x numerator / denominator,
    // rounded to the nearest (halves away from zero); null without samples,
    // for a denominator of 0 or a negative index. An index past the last
    // sample gives the last.
    const GraphSample* SampleAt(int numerator, int denominator) const;
    void ShowValues(double x, double y, double z);
    // Every event of the file to the map page; false when a mark that
    // needed GPS found none (the rest is not sent).
    bool SendCrashPositions(int fileIndex, bool withGps);
    // Four-character decimal texts of the recording's first user-data record.
    void SetDeviceThresholds(const std::string& x, const std::string& y, const std::string& z);
    void SetDeviceThresholdsNone();
    void SetZFlip(bool on) { m_nZFlip = on ? 1 : 0; }
    // The recording's first user-data record: thresholds and Z flip.
    void ApplyUserDataHeader(const std::string& record);

    double GetScale() const;
    void ChooseLegend();
    void SetLegend(const QImage& legend);
    // The legend from the skin's bitmap of that id; an id the skin lacks
    // keeps the legend shown.
    void SetLegendBitmap(uint32_t bitmapId);
    const QImage& Legend() const { return m_legend; }

    // Kind of a sample (0..4), -1 none; kind of a second (5 user lock,
    // 6..8 drive assist), -1 none.
    int Classify(const GraphSample& s) const;
    int UserLockKind(int second) const;
    int DriveAssistKind(int second) const;
    int SecondOf(const GraphSample& s) const;  // -1 when unknown

    // For tests and the snapshot: the back buffer and the model.
    const QImage& BackBuffer() const { return m_back; }
    int DisplayedCount() const { return m_nDisplayed; }
    int ReceivedCount() const { return m_nReceived; }
    int CurrentIndex() const { return m_nCurIndex; }
    int CursorX() const { return m_nCursorX; }
    double HorizontalScale() const { return m_dHScale; }
    bool AxisVisible(int axis) const { return m_bAxis[axis] != 0; }
    double DeviceThreshold(int axis) const { return m_dDevice[axis]; }
    void RenderNow();  // draws the back buffer as a paint would

    static QColor KindColour(int kind);
    static const QColor kAxisColour[3];

protected:
    void paintEvent(QPaintEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    // clip: only that part of the window (back buffer) is drawn again; null
    // draws the whole back buffer.
    void Render(const QRect* clip);
    bool NeedsWholeRender() const;
    static bool Touches(const QRect* clip, int x1, int x2);
    QRect CursorColumn(int x) const;
    void DrawCurves(QPainter& p, double s, const QRect* clip);
    void DrawSegment(QPainter& p, int k, int x1, int x2, int y0, int c);
    void DrawSegmentOf(QPainter& p, const GraphSample& a, const GraphSample& b, int x1, int x2, int y0, int c);
    void DrawMarkers(QPainter& p, int k, int x, double s);
    void DrawMarkerLine(QPainter& p, int x, int kind, double s);
    bool AddCrashPos(int fileIndex, bool withGps, int index, int kind);
    double Threshold(int kind) const;
    void SearchFrame(int frame);
    void EnsureBackBuffer();

    CGSensorHost* m_pHost;
    std::vector<GraphSample> m_received;
    std::vector<GraphSample> m_displayed;
    int m_nDisplayed = 0;
    int m_nReceived = 0;
    BlockInfo m_displayedInfo, m_receivedInfo;
    int m_bAxis[3] = {1, 1, 1};
    QFont m_font;
    QImage m_back;
    int m_nOffHeight = 0;
    double m_dHScale = 65535.0;
    int m_nRepaint = 1;
    QColor m_cursorColour{255, 255, 0};
    int m_nCursorX = 20;
    int m_nMarkerLen = 35;
    QColor m_back_colour;
    QImage m_legend;
    double m_dDevice[3] = {0.6, 0.6, 0.6};
    int m_nZFlip = 0;
    double m_dPrev[3] = {0, 0, 0};
    int m_nCurIndex = 0;
    int m_nValuesIndex = -1;  // sample whose values the read-out shows, -1 = other values
    int m_nAnchorIndex = -1;
    int m_nAnchorX = 0;
};
