/*
 * Keeps the acceleration samples of a recording, draws them as three curves with a read-out and
 * event markers, and sends the events to a map page. Data arrives in steps: SetSampleHeader
 * announces a length, SetSamples decodes the bytes into the received set, and CommitSamples copies
 * that to the displayed set. Playback calls SetPlayPosition, which moves the cursor and the
 * current index and asks for as small a repaint as it can. Painting goes through a back buffer
 * that Render fills and paintEvent copies. Curves and read-out use the displayed set, SampleAt and
 * the map marks the received one.
 */
#include "app/GSensor.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "controls/SkinBitmaps.h"
#include "platform/bytes.h"
#include "platform/window.h"
#include "sdk/KENotify.h"

const QColor CGSensor::kAxisColour[3] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(128, 128, 255)};

namespace {
// Script and read-out numbers in the C locale, whatever the user's locale:
// a comma in a page call would shift every argument.
std::string Fixed(double v, int decimals) {
    // Infinity and NaN would print as words, which are no numbers to the script that receives
    // them.
    if (!std::isfinite(v)) return "0";
    return QString::number(v, 'f', decimals).toStdString();
}

// The length is tested first, because compare throws when the start lies beyond the end of the
// string. A short or empty record simply has no tag.
bool RecordHas(const std::string& rec, size_t at, const char* tag) {
    const size_t n = std::strlen(tag);
    return rec.size() >= at + n && rec.compare(at, n, tag) == 0;
}
}  // namespace

CGSensor::CGSensor(CGSensorHost* host, QWidget* parent) : QWidget(parent, Qt::Tool), m_pHost(host) {
    setWindowTitle(QStringLiteral("G-SENSOR"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_font = QFont(QStringLiteral("Arial"));
    m_font.setPointSize(8);
    m_font.setWeight(QFont::Normal);
    // Both sets start with zero samples, so element 0 can be read before data has come. The sample
    // counts are kept apart from the vector sizes.
    m_received.assign(kInitialSamples, GraphSample{});
    m_displayed.assign(kInitialSamples, GraphSample{});
    m_back_colour = palette().color(QPalette::Button);
    resize(kDefaultWidth, kDefaultHeight);
    // Comes after resize, since the choice of legend depends on the height.
    ChooseLegend();
}

CGSensor::~CGSensor() = default;

void CGSensor::EnsureBackBuffer() {
    // A window 200 pixels high gets a buffer of 550 rows. Bit 0 of m_nRepaint tells the next
    // Render that the new image has no read-out or graph yet.
    const int h = 2 * height() + 150;
    if (m_back.isNull() || h != m_nOffHeight) {
        m_nOffHeight = h;
        m_back = QImage(kOffscreenWidth, m_nOffHeight, QImage::Format_RGB32);
        m_back.fill(m_back_colour);
        m_nRepaint |= 1;
    }
}

// The back buffer (1280 pixels wide, twice the height) is made at the next
// drawing, for the height the window then has: the layout resizes the
// window several times before it first shows.
void CGSensor::resizeEvent(QResizeEvent*) { update(); }

void CGSensor::SetBackColour(QColor colour) {
    // An invalid colour stands for the palette's button colour.
    m_back_colour = colour.isValid() ? colour : QApplication::palette().color(QPalette::Button);
    m_nRepaint |= 1;
    update();
}

// Also sends the current index back to the start; SetSampleHeaderKeep leaves it where playback
// was.
void CGSensor::SetSampleHeader(uint32_t length, uint8_t gx, uint8_t gy, uint8_t gz) {
    SetSampleHeaderKeep(length, gx, gy, gz);
    m_nCurIndex = 0;
}

void CGSensor::SetSampleHeaderKeep(uint32_t length, uint8_t gx, uint8_t gy, uint8_t gz) {
    m_receivedInfo = BlockInfo{length, gx, gy, gz};
    // A sample takes eight bytes: a length of 804 gives 100 samples, and the 4 bytes left over are
    // dropped. The count is only a claim until SetSamples limits it to the data it gets.
    m_nReceived = static_cast<int>(std::min<uint32_t>(length >> 3, 0x7FFFFFF0u));
    // A zero length clears the curve at once, without a call to SetSamples.
    if (length == 0) {
        CommitSamples();
        update();
    }
}

void CGSensor::SetSamples(const uint8_t* data, size_t bytes) {
    // Never more than the bytes given, whatever the header said.
    const size_t have = data ? bytes / 8 : 0;
    // The smaller of the announced and the delivered count wins. Null data counts as no samples.
    const size_t count = std::min<size_t>(static_cast<size_t>(m_nReceived), have);
    m_nReceived = static_cast<int>(count);
    // One zero sample follows the real ones, so the vector is never empty.
    m_received.assign(count + 1, GraphSample{});
    auto axis = [](const uint8_t* p) {
        const int16_t raw = static_cast<int16_t>(platform::Le16(p));
        // 512 steps make 1 G, so a raw 256 is 0.5 G. The extreme -32768 would be -64 G and is held
        // at -16.
        const double g = raw / 512.0;
        return g > 0 ? std::min(g, 16.0) : std::max(g, -16.0);
    };
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = data + i * 8;
        GraphSample& s = m_received[i];
        s.frame = platform::Le16(p);
        s.x = axis(p + 2);
        s.y = axis(p + 4);
        s.z = axis(p + 6);
    }
    // The read-out falls back on these magnitudes for large values, so those of the previous block
    // must not carry over.
    m_dPrev[0] = m_dPrev[1] = m_dPrev[2] = 0;
    // The record of second 0 brings the device thresholds and the direction of z, which Classify
    // uses for all samples of the block.
    if (m_pHost && m_pHost->userData) ApplyUserDataHeader(m_pHost->userData(0));
    update();
}

void CGSensor::SetSampleHeader(const GSensorBlockInfo& info) {
    // A negative length would turn into a huge unsigned one, so it is passed on as 0, which clears
    // the curve.
    SetSampleHeader(info.length > 0 ? uint32_t(info.length) : 0u, info.gainX, info.gainY, info.gainZ);
}

// Packs the samples into the byte layout that the other overload decodes, low byte first, so that
// scaling and limits exist in one place. 0x0102 becomes the bytes 02 01.
void CGSensor::SetSamples(const GSensorBlock& block) {
    std::vector<uint8_t> bytes;
    bytes.reserve(block.samples.size() * 8);
    for (const GSensorBlockSample& s : block.samples) {
        for (uint16_t w : {s.frame, uint16_t(s.x), uint16_t(s.y), uint16_t(s.z)}) {
            bytes.push_back(uint8_t(w));
            bytes.push_back(uint8_t(w >> 8));
        }
    }
    SetSamples(bytes.data(), bytes.size());
}

// Makes the received set the displayed one. After a header with a length, SetSamples has to run
// first: it brings m_nReceived down to what m_received holds, and the copy below relies on that.
void CGSensor::CommitSamples() {
    m_displayedInfo = m_receivedInfo;
    m_nDisplayed = m_nReceived;
    update();
    if (m_nDisplayed < 1) {
        m_nDisplayed = 0;
        m_displayed.assign(kInitialSamples, GraphSample{});
        return;
    }
    // Pixels for each sample. With a width of 420, 100 samples give 4.0 and the whole file fits;
    // 1000 samples give 0.4. Below 3.0 DrawCurves switches to the scrolling view with fixed steps
    // of 3 pixels.
    m_dHScale = double(width() - 20) / m_nDisplayed;
    m_displayed.assign(m_received.begin(), m_received.begin() + m_nDisplayed);
    // The filler lets DrawSegment read the sample after the last one.
    m_displayed.push_back(GraphSample{});
    // No sample has the index -1, so the next drawing of a scrolling curve takes a new anchor.
    m_nAnchorIndex = -1;
    ShowValues(m_displayed[0].x, m_displayed[0].y, m_displayed[0].z);
}

// Walks from the current index instead of searching from the start, which is short during playback
// and relies on ascending frame numbers. With frames 0, 10, 20, 30 and index 0, frame 25 passes 10
// and 20 and stops at index 2, as 30 is not below 25.
void CGSensor::SearchFrame(int f) {
    const int count = m_nDisplayed;
    int& I = m_nCurIndex;
    auto frame = [&](int i) { return int(m_displayed[size_t(i)].frame); };
    // Indices stay inside the samples: the filler after the last is never
    // shown as a value.
    if (I < count - 1 && f > frame(I + 1)) {
        while (I < count - 1 && f > frame(I + 1)) ++I;
    } else if (I > 1 && f < frame(I - 1)) {
        while (I > 0 && f < frame(I - 1)) --I;
    }
}

void CGSensor::SetPlayPosition(double cursorX, int frame) {
    const int oldX = m_nCursorX, oldIndex = m_nCurIndex;
    m_nCursorX = static_cast<int>(std::trunc(cursorX));
    const int count = m_nDisplayed;
    // Without a curve there is nothing to follow: the cursor shows at the
    // next drawing. This runs for every frame played.
    if (count < 2) return;
    if (frame < int(m_displayed[0].frame)) m_nCurIndex = 0;
    // SetSampleHeaderKeep can leave an index from a longer block, so it is brought into range
    // before it is used.
    m_nCurIndex = std::clamp(m_nCurIndex, 0, count - 1);
    // When the next sample has exactly this frame, the index already stands right and the search
    // is skipped. Near the end the search runs anyway, and the short-circuit keeps index + 1 from
    // being read there.
    if (m_nCurIndex >= count - 2 || frame != int(m_displayed[size_t(m_nCurIndex + 1)].frame)) SearchFrame(frame);
    // The read-out of the sample it already shows would draw the same
    // text again (a repeat leaves the kept magnitudes as they are).
    const int shown = m_nCurIndex;
    if (shown != m_nValuesIndex) {
        const GraphSample& s = m_displayed[size_t(shown)];
        ShowValues(s.x, s.y, s.z);
        // Has to follow ShowValues, which sets m_nValuesIndex to -1.
        m_nValuesIndex = shown;
    }
    // The index is left one past the sample shown, except at the end. mousePressEvent subtracts 1
    // for this reason.
    m_nCurIndex = std::min(m_nCurIndex + 1, count - 1);
    // The graph is drawn from the cursor and the index alone. The whole
    // file's curve stays where it is: only the cursor's old and new columns
    // change. The scrolling curve is anchored afresh at the cursor when the
    // index moved on, and then moves as a whole.
    if (m_nCursorX == oldX && m_nCurIndex == oldIndex) return;
    if (m_dHScale < 3.0 && std::clamp(m_nCurIndex, 0, count - 1) != m_nAnchorIndex) {
        update();
        return;
    }
    if (m_nCursorX != oldX) {
        update(CursorColumn(oldX));
        update(CursorColumn(m_nCursorX));
    }
}

// Starts at row 15, below the read-out, which does not change with the cursor.
QRect CGSensor::CursorColumn(int x) const { return QRect(x, 15, 1, std::max(0, height() - 15)); }

// Maps a fraction of the file to a received sample, halves rounded away from zero. With 101
// samples, 1/8 gives 100/8 = 12.5, worked out as (100 + 4) / 8 = 13. A negative position gives
// null, one past the end the last sample. The pointer holds until the next SetSamples.
const CGSensor::GraphSample* CGSensor::SampleAt(int numerator, int denominator) const {
    if (m_nReceived <= 0 || denominator == 0) return nullptr;
    // MulDiv's rounding, in 64 bits (the product of two ints always fits).
    const long long product = (long long)(m_nReceived - 1) * numerator;
    const long long half = std::llabs((long long)denominator) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    const long long magnitude = (std::llabs(product) + half) / std::llabs((long long)denominator);
    const long long idx = negative ? -magnitude : magnitude;
    if (idx < 0) return nullptr;
    return &m_received[size_t(std::min<long long>(idx, m_nReceived - 1))];
}

// Draws the three values into the top 15 rows of the back buffer. It forgets which sample is
// shown, as a caller may pass values that belong to none; SetPlayPosition notes the index again
// afterwards.
void CGSensor::ShowValues(double x, double y, double z) {
    m_nValuesIndex = -1;
    EnsureBackBuffer();
    QPainter p(&m_back);
    p.fillRect(QRect(0, 0, kOffscreenWidth, 15), m_back_colour);
    p.setFont(m_font);
    const double v[3] = {x, y, z};
    static const char* const kLabel[3] = {"X :", "Y :", "Z :"};
    for (int a = 0; a < 3; ++a) {
        // An axis that is switched off keeps its value in the read-out, but in grey.
        p.setPen(m_bAxis[a] ? kAxisColour[a] : QColor(127, 127, 127));
        const int base = 100 * a;
        const QRect line(0, 0, 200, 15);
        p.drawText(line.translated(20 + base, 0), Qt::AlignLeft | Qt::AlignTop, QString::fromLatin1(kLabel[a]));
        const char* sign = v[a] < 0 ? "-" : (v[a] > 0 ? "+" : "  ");
        p.drawText(line.translated(36 + base, 0), Qt::AlignLeft | Qt::AlignTop, QString::fromLatin1(sign));
        // From 2.0 on the value counts as saturated. After 0.5, a first 3.0 prints 0.500G and a
        // second one 3.000G. The sign is always that of the new value.
        const double mag = std::fabs(v[a]) < 2.0 ? std::fabs(v[a]) : m_dPrev[a];
        p.drawText(line.translated(42 + base, 0), Qt::AlignLeft | Qt::AlignTop,
                   QString::fromStdString(Fixed(mag, 3) + "G"));
        // What was given becomes the previous magnitude, a saturated value
        // too: only the first of a run shows the magnitude before it.
        m_dPrev[a] = std::fabs(v[a]);
    }
    update(QRect(0, 0, width(), 15));
}

void CGSensor::SetDeviceThresholds(const std::string& x, const std::string& y, const std::string& z) {
    // Reads an optional sign and digits up to the first other character. "0256" gives 256 * 16 /
    // 8192 = 0.5 G, the same 1/512 G step as the samples. Text without digits gives 0, which
    // Threshold does not take as a device value.
    auto conv = [](const std::string& t) {
        int n = 0;
        bool neg = false;
        size_t i = 0;
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
        for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) n = n * 10 + (t[i] - '0');
        return (neg ? -n : n) * 16.0 / 8192.0;
    };
    m_dDevice[0] = conv(x);
    m_dDevice[1] = conv(y);
    m_dDevice[2] = conv(z);
}

// Threshold uses a device value only above 0, so -1 leaves the host's own setting in force.
void CGSensor::SetDeviceThresholdsNone() { m_dDevice[0] = m_dDevice[1] = m_dDevice[2] = -1.0; }

// Works on fixed columns: tags at 0, 7 and 14, each followed by four characters of value. The last
// value ends at column 20, hence the least size.
void CGSensor::ApplyUserDataHeader(const std::string& r) {
    // A short or missing record gives no device thresholds.
    if (RecordHas(r, 0, "GX") && RecordHas(r, 7, "GY") && RecordHas(r, 14, "GZ") && r.size() >= 20)
        SetDeviceThresholds(r.substr(2, 4), r.substr(9, 4), r.substr(16, 4));
    else
        SetDeviceThresholdsNone();
    // Column 23 holds the digit after GP: '2' reverses z, anything else does not. Without the tag
    // the present setting stays.
    if (RecordHas(r, 21, "GP") && r.size() >= 24) m_nZFlip = r[23] == '2' ? 1 : 0;
}

double CGSensor::GetScale() const {
    if (m_pHost && m_pHost->viewMode != 0) return 1.0;
    // Scale 1 belongs to a height of 35, so a window 70 pixels high draws at 2.0. Markers, cursor
    // and curves all grow with it.
    return height() / 35.0;
}

void CGSensor::ChooseLegend() {
    const bool small = (m_pHost && m_pHost->viewMode != 0) || height() / 35.0 == 1.0;
    SetLegendBitmap(small ? kLegendSmall : kLegendLarge);
}

void CGSensor::SetLegendBitmap(uint32_t bitmapId) {
    const QImage img = skin::LoadSkinBitmap(bitmapId);
    // A bitmap that cannot be loaded leaves the present legend in place.
    if (!img.isNull()) SetLegend(img);
}

void CGSensor::SetLegend(const QImage& legend) {
    m_legend = legend.convertToFormat(QImage::Format_RGB32);
    update();
}

// Kinds 0 to 4 take the colours of their axes, 5 is the lock mark and 6 to 8 are the drive assist
// marks. Other numbers give an invalid colour.
QColor CGSensor::KindColour(int kind) {
    static const QColor k[9] = {QColor(255, 0, 0),     QColor(0, 255, 0),   QColor(0, 255, 0),
                                QColor(128, 128, 255), QColor(128, 128, 255), QColor(255, 255, 255),
                                QColor(255, 255, 0),   QColor(255, 0, 255), QColor(0, 255, 255)};
    return kind >= 0 && kind < 9 ? k[kind] : QColor();
}

// Takes the kinds 0 to 4 only, as kAxisOf has five entries. A negative setting switches the kind
// off and returns before the device value is looked at, so markAuto cannot switch it on again.
double CGSensor::Threshold(int kind) const {
    double t = m_pHost ? m_pHost->markThreshold[size_t(kind)] : 0.6;
    if (t < 0) return t;
    static const int kAxisOf[5] = {0, 1, 1, 2, 2};
    if (m_pHost && m_pHost->markAuto && m_dDevice[kAxisOf[kind]] > 0) t = m_dDevice[kAxisOf[kind]];
    return t;
}

int CGSensor::Classify(const GraphSample& s) const {
    auto on = [&](int k) { return (!m_pHost || m_pHost->markEnable[size_t(k)]) && Threshold(k) >= 0; };
    const bool zPos = m_nZFlip ? s.z < 0 : s.z > 0;
    const bool zNeg = m_nZFlip ? s.z > 0 : s.z < 0;
    if (on(0) && std::fabs(s.x) >= Threshold(0)) return 0;
    if (on(1) && std::fabs(s.y) >= Threshold(1) && s.y < 0) return 1;
    if (on(2) && std::fabs(s.y) >= Threshold(2) && s.y > 0) return 2;
    if (on(3) && std::fabs(s.z) >= Threshold(3) && zPos) return 3;
    if (on(4) && std::fabs(s.z) >= Threshold(4) && zNeg) return 4;
    return -1;
}

int CGSensor::SecondOf(const GraphSample& s) const {
    if (!m_pHost || m_pHost->fileIndexCur <= 0 || m_pHost->fps <= 0) return -1;
    // Whole seconds: frame 65 at 30 frames a second lies in second 2.
    return s.frame / m_pHost->fps;
}

int CGSensor::UserLockKind(int second) const {
    if (second < 0 || !m_pHost || !m_pHost->userData || !m_pHost->markEnable[5]) return -1;
    return RecordHas(m_pHost->userData(second), 29, "ML1") ? 5 : -1;
}

// A second has at most one assist kind, tested in the order DH, DA, DB. The showDriveAssist
// setting is left to the callers.
int CGSensor::DriveAssistKind(int second) const {
    if (second < 0 || !m_pHost || !m_pHost->userData) return -1;
    const std::string r = m_pHost->userData(second);
    if (RecordHas(r, 37, "DH1")) return 6;
    if (RecordHas(r, 41, "DA1")) return 7;
    if (RecordHas(r, 45, "DB1")) return 8;
    return -1;
}

void CGSensor::DrawMarkerLine(QPainter& p, int x, int kind, double s) {
    // At scale 2.0 a length of 35 becomes 70, and the line runs from row 85 up to row 15.
    const int len = static_cast<int>(std::trunc(m_nMarkerLen * s));
    const int bottom = len + 15;
    p.setPen(QPen(KindColour(kind), 1));
    p.drawLine(x, bottom, x, bottom - len);
}

// Marks only the start of a run: a line is drawn where the kind differs from that of the sample
// before. The neighbour is classified afresh instead of being remembered from the last call, so a
// partial redraw finds the same starts as a whole one.
void CGSensor::DrawMarkers(QPainter& p, int k, int x, double s) {
    if (x < kLeft || k < 0 || k >= m_nDisplayed) return;
    const GraphSample& cur = m_displayed[size_t(k)];
    const int kind = Classify(cur);
    if (kind != -1 && (k == 0 || kind != Classify(m_displayed[size_t(k - 1)]))) DrawMarkerLine(p, x, kind, s);
    const int sec = SecondOf(cur);
    const int prevSec = k > 0 ? SecondOf(m_displayed[size_t(k - 1)]) : -1;
    const int lock = UserLockKind(sec);
    // Compares seconds rather than samples, so several locked seconds in a row get one line here.
    if (lock != -1 && (k == 0 || lock != UserLockKind(prevSec))) DrawMarkerLine(p, x, lock, s);
    if (m_pHost && m_pHost->showDriveAssist) {
        const int da = DriveAssistKind(sec);
        if (da != -1 && (k == 0 || da != DriveAssistKind(prevSec))) DrawMarkerLine(p, x, da, s);
    }
}

void CGSensor::DrawSegment(QPainter& p, int k, int x1, int x2, int y0, int c) {
    DrawSegmentOf(p, m_displayed[size_t(k)], m_displayed[size_t(k + 1)], x1, x2, y0, c);
}

void CGSensor::DrawSegmentOf(QPainter& p, const GraphSample& a, const GraphSample& b, int x1, int x2, int y0, int c) {
    if (x2 <= kLeft) return;
    auto ypos = [&](double v) {
        // c is the height of 1 G in pixels. With c = 28, 0.5 G lies 14 rows above y0 and 3 G is
        // held at 28.
        int d = static_cast<int>(std::trunc(c * v));
        d = std::clamp(d, -c, c);  // the graph spans +-1 G
        return y0 - d;
    };
    const double va[3] = {a.x, a.y, a.z}, vb[3] = {b.x, b.y, b.z};
    const int from = std::max(x1, kLeft);
    for (int ax = 0; ax < 3; ++ax) {
        if (!m_bAxis[ax]) continue;
        p.setPen(QPen(kAxisColour[ax], 1));
        // Start the visible part on the segment's own line.
        double ya = ypos(va[ax]), yb = ypos(vb[ax]);
        // A segment that begins left of kLeft is cut there, and its height is interpolated: cut
        // halfway, it starts at the mean of both ends. Equal x values would divide by zero and
        // take the start height.
        double yf = x2 == x1 ? ya : ya + (yb - ya) * double(from - x1) / double(x2 - x1);
        p.drawLine(QPointF(from, yf), QPointF(x2, yb));
    }
}

// Has two views. From 3 pixels a sample on, the whole file lies still across the window; below
// that, a part of it scrolls around the anchor. A clip only skips segments and never shifts them.
void CGSensor::DrawCurves(QPainter& p, double s, const QRect* clip) {
    const int count = m_nDisplayed;
    if (count < 2) return;
    const int H = height(), W = width();
    const int y0 = (H >> 1) + 6;
    const int c = static_cast<int>(std::trunc(14 * s));
    // Combines the colour bits with those beneath, so crossing curves and the legend stay visible.
    // Markers switch to plain drawing to keep their own colour, and the mode is set back after
    // each.
    p.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
    const double h = m_dHScale;
    if (h >= 3.0) {
        int x2 = kLeft;
        for (int k = 1; k < count; ++k) {
            // Each x is worked out from k, not added up, so rounding does not build up: at 3.5
            // pixels the offsets are 0, 3, 7, 10.
            const int x1 = static_cast<int>(std::trunc((k - 1) * h)) + kLeft;
            x2 = static_cast<int>(std::trunc(k * h)) + kLeft;
            if (!Touches(clip, x1, x2)) continue;
            DrawSegment(p, k - 1, x1, x2, y0, c);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            DrawMarkers(p, k - 1, x1, s);
            p.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
        }
        // The last sample as a flat step; a saturated value is drawn as 0.
        GraphSample last = m_displayed[size_t(count - 1)];
        if (std::fabs(last.x) >= 2.0) last.x = 0;
        if (std::fabs(last.y) >= 2.0) last.y = 0;
        if (std::fabs(last.z) >= 2.0) last.z = 0;
        const int end = x2 + static_cast<int>(std::trunc(h));
        if (Touches(clip, x2, end)) DrawSegmentOf(p, last, last, x2, end, y0, c);
    } else {
        const int I = std::clamp(m_nCurIndex, 0, count - 1);
        // While the index stays the same the old anchor is kept, so a cursor that moves by a few
        // pixels does not drag the curve along.
        int ax = (I == m_nAnchorIndex) ? m_nAnchorX : m_nCursorX;
        m_nAnchorIndex = I;
        m_nAnchorX = ax;
        if (ax + 6 < W) {
            int x1 = ax, x2 = ax + 3;
            // Runs right from the anchor in steps of 3 pixels: with the anchor at 100, sample I +
            // 10 lies at 130. It stops short of the window's edge.
            for (int k = I; k < count - 1 && x2 + 3 < W; ++k, x1 = x2, x2 += 3) {
                if (!Touches(clip, x1, x2)) continue;
                DrawSegment(p, k, x1, x2, y0, c);
                p.setCompositionMode(QPainter::CompositionMode_SourceOver);
                DrawMarkers(p, k, x1, s);
                p.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
            }
        }
        if (ax >= 7) {
            int x2 = ax, x1 = ax - 3;
            // The same towards the start of the file. The segment ends at sample k, so its marker
            // belongs to sample k - 1 at x1.
            for (int k = I; k > 0 && x2 >= 7; --k, x2 = x1, x1 -= 3) {
                if (!Touches(clip, x1, x2)) continue;
                DrawSegment(p, k - 1, x1, x2, y0, c);
                p.setCompositionMode(QPainter::CompositionMode_SourceOver);
                DrawMarkers(p, k - 1, x1, s);
                p.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
            }
        }
    }
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Whether a segment from x1 to x2 (and the marker at x1) can touch a pixel
// of the clip's columns; a line's pixels stay within a pixel of its ends.
bool CGSensor::Touches(const QRect* clip, int x1, int x2) {
    return !clip || (std::max(x1, x2) + 1 >= clip->left() && std::min(x1, x2) - 1 <= clip->right());
}

bool CGSensor::NeedsWholeRender() const {
    // A missing or outdated buffer and a pending background leave nothing that a partial drawing
    // could build on.
    if (m_back.isNull() || 2 * height() + 150 != m_nOffHeight || (m_nRepaint & 1)) return true;
    // The scrolling curve is anchored afresh when the index moved on.
    return m_nDisplayed >= 2 && m_dHScale < 3.0 && std::clamp(m_nCurIndex, 0, m_nDisplayed - 1) != m_nAnchorIndex;
}

// Draws background, legend, cursor and curves in this order, each over the one before. The
// read-out rows are touched only when a repaint is pending.
void CGSensor::Render(const QRect* clip) {
    EnsureBackBuffer();
    if (m_nRepaint & 1) {
        {
            // This painter has to end before ShowValues opens its own, since an image takes one
            // active painter at a time.
            QPainter p(&m_back);
            p.fillRect(QRect(0, 0, kOffscreenWidth, height()), m_back_colour);
        }
        m_nRepaint &= ~1;
        // Clears the read-out to zero and forgets the sample shown, so the next SetPlayPosition
        // writes its values again.
        ShowValues(0, 0, 0);
    }
    QPainter p(&m_back);
    // A part drawn again is drawn as the whole would be, within its bounds.
    if (clip) p.setClipRect(*clip);
    p.fillRect(QRect(0, 15, kOffscreenWidth, m_nOffHeight - 15), m_back_colour);
    if (!m_legend.isNull()) {
        const int w = m_legend.width();
        p.drawImage(0, 15, m_legend);
        // The first 20 columns appear once and the rest is repeated. A legend 120 wide leaves 1160
        // columns, filled by 11 copies of 100. A width of 20 would divide by zero.
        if (w > 20) {
            const int n = (kOffscreenWidth - w) / (w - 20);
            for (int i = 0; i < n; ++i)
                p.drawImage(w + i * (w - 20), 15, m_legend, 20, 0, w - 20, m_legend.height());
        }
    }
    m_nMarkerLen = 35;
    const double s = GetScale();
    if (m_nDisplayed != 0 && m_nCursorX >= kLeft) {
        const int len = static_cast<int>(std::trunc(35 * s));
        p.setPen(QPen(m_cursorColour, 1));
        p.drawLine(m_nCursorX, len + 15, m_nCursorX, 15);
    }
    DrawCurves(p, s, clip);
}

// Draws without a clip, so the buffer is also filled beyond the window's width.
void CGSensor::RenderNow() { Render(nullptr); }

void CGSensor::paintEvent(QPaintEvent* e) {
    // The cursor's moves ask for its two columns only: the rest of the
    // back buffer holds what a whole drawing would put there. Of the back
    // buffer (1280 pixels wide, twice the height and more) only the
    // window's part is ever shown: a whole drawing draws that part, and a
    // larger window asks for all of itself when it grows.
    const QRect area = e->rect() & rect();
    // Asked before Render, which settles the very conditions it tests.
    const bool whole = NeedsWholeRender();
    const QRect shown = rect();
    Render(whole ? &shown : &area);
    // What a whole drawing changed outside the part asked for.
    if (whole && !QRegion(rect()).subtracted(e->region()).isEmpty()) update();
    QPainter p(this);
    p.drawImage(QPoint(0, 0), m_back, QRect(0, 0, width(), m_nOffHeight));
}

void CGSensor::closeEvent(QCloseEvent* e) {
    // The main dialog decides whether the window goes.
    e->ignore();
    if (m_pHost && m_pHost->parent) m_pHost->parent->Send(platform::Message{WM_KESTRA_GSENSOR_CLOSE, 0, 0, {}});
}

// Qt's default handler would pass the double click to mousePressEvent and toggle the axis or jump
// to a mark a second time.
void CGSensor::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }

void CGSensor::mousePressEvent(QMouseEvent* e) {
    const QPoint pt = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
        auto in = [&](int l, int t, int r, int b) { return pt.x() >= l && pt.x() <= r && pt.y() >= t && pt.y() <= b; };
        int axis = -1;
        // The bounds are inclusive, so x = 220 fits two labels and goes to the second axis, which
        // is tested first.
        if (in(20, 0, 100, 10))
            axis = 0;
        else if (in(120, 0, 220, 10))
            axis = 1;
        else if (in(220, 0, 320, 10))
            axis = 2;
        if (axis >= 0) {
            m_bAxis[axis] = !m_bAxis[axis];
            // Steps back to the sample that SetPlayPosition showed. Without samples this is 0,
            // where the filler lies.
            const int i = std::clamp(m_nCurIndex - 1, 0, std::max(0, m_nDisplayed - 1));
            const GraphSample& s = m_displayed[size_t(i)];
            ShowValues(s.x, s.y, s.z);
            update();
            return;
        }
    } else if (e->button() != Qt::RightButton) {
        return;
    }
    // Left: the previous mark on the map, right: the next one.
    if (m_pHost && m_pHost->hasMap && m_pHost->hasMap()) {
        if (m_pHost->clearStillShown) m_pHost->clearStillShown();
        const int pos = m_pHost->sliderPos ? m_pHost->sliderPos() : 0;
        const int dir = e->button() == Qt::LeftButton ? 0 : 1;
        if (m_pHost->runMapScript)
            m_pHost->runMapScript("GetCrashPos(" + std::to_string(pos) + ", " + std::to_string(dir) + ")");
    }
}

// Having no map counts as success, so a caller's loop goes on. False means that a position was
// wanted and none was found for the frame. The index must lie inside the received samples.
bool CGSensor::AddCrashPos(int fileIndex, bool withGps, int index, int kind) {
    if (!m_pHost || !m_pHost->hasMap || !m_pHost->hasMap()) return true;
    const GraphSample& s = m_received[size_t(index)];
    CrashMarkGps g;
    if (withGps) {
        if (!m_pHost->findGpsAtFrame || !m_pHost->findGpsAtFrame(s.frame, &g)) return false;
    }
    // The page takes its arguments by position, so their order is fixed. Without GPS the default
    // values of CrashMarkGps are sent.
    std::string js = "AddCrashPos(" + std::to_string(kind) + "," + Fixed(s.x, 6) + "," + Fixed(s.y, 6) + "," +
                     Fixed(s.z, 6) + "," + std::to_string(m_pHost->listSel) + "," + std::to_string(fileIndex) + "," +
                     std::to_string(s.frame) + "," + Fixed(g.latitude, 6) + "," + Fixed(g.longitude, 6) + "," +
                     std::to_string(g.valid) + "," + Fixed(g.speed, 6) + "," + Fixed(g.course, 6) + ")";
    if (m_pHost->runMapScript) m_pHost->runMapScript(js);
    return true;
}

// Goes through the received samples, so it does not need CommitSamples. The first failure ends it,
// and marks already sent stay on the map.
bool CGSensor::SendCrashPositions(int fileIndex, bool withGps) {
    int prevKind = -1;
    int lastLockSecond = -1;
    int lastAssistSecond = -1;
    for (int i = 0; i < m_nReceived; ++i) {
        const GraphSample& s = m_received[size_t(i)];
        const int kind = Classify(s);
        if (kind != -1 && kind != prevKind && !AddCrashPos(fileIndex, withGps, i, kind)) return false;
        // Updated for samples without an event too: the kinds 0, 0, -1, 0 send two marks, for the
        // first and the fourth sample.
        prevKind = kind;
        const int sec = SecondOf(s);
        // Each locked second sends its own mark, at its first sample, while the graph joins
        // neighbouring seconds under one line.
        if (sec >= 0 && UserLockKind(sec) == 5 && sec != lastLockSecond) {
            lastLockSecond = sec;
            if (!AddCrashPos(fileIndex, withGps, i, 5)) return false;
        }
        if (m_pHost && m_pHost->showDriveAssist && sec >= 0 && sec != lastAssistSecond) {
            // Noted before the kind is known, so the assist record is read once for a run of
            // samples in the same second, even when it holds no event.
            lastAssistSecond = sec;
            const int da = DriveAssistKind(sec);
            if (da != -1 && !AddCrashPos(fileIndex, withGps, i, da)) return false;
        }
    }
    return true;
}
