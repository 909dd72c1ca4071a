// The placement rules of the main dialog, as plain geometry.
#include <algorithm>

#include "app/ObjLayout.h"

LayoutProfile& DefaultLayoutProfile() {
    static LayoutProfile profile;
    return profile;
}

QSize ViewModeSize(int mode) {
    static const QSize sizes[6] = {{1280, 720}, {853, 480}, {640, 360}, {1280, 480}, {853, 320}, {640, 240}};
    if (mode < 0 || mode > 5) mode = 2;
    return sizes[mode];
}

bool IsSmallScreen(QSize s) { return s.width() < 1025 || s.height() < 769; }

int ProfileDialogHeight(QSize s) {
    if (s.height() == 768) return 736;
    if (s.height() >= 600 && s.height() <= 767) return 568;
    return 752;
}

int NarrowShift(QSize s) { return s.width() <= 1024 ? (1024 - s.width()) / 2 : 0; }

const std::array<std::vector<int>, 5>& LayoutButtonRows() {
    using namespace LayoutIds;
    static const std::array<std::vector<int>, 5> rows = {{
        {kClose, kMinimise},
        {kViewLarge, kViewMedium, kViewSmall},
        {kSlow, kStop, kPlay, kFast},
        {kOpen, kSnapshot, kBackup, kDelete, kToolBox},
        {kRepeat, kRotate, kKml, kMapBtn, kGSensorBtn, kCardCheck, kUnlock},
    }};
    return rows;
}

namespace {
constexpr int kListGapAboveButtons = 4;
}  // namespace

LayoutGeometry ComputeLayout(const LayoutProfile& p, const LayoutInput& in) {
    LayoutGeometry g;
    const int mode = (in.viewMode >= 0 && in.viewMode <= 5) ? in.viewMode : 2;
    const QSize scr = in.screen;
    const bool small = IsSmallScreen(scr);
    const int shift = NarrowShift(scr);

    // The video pane.
    QSize pane = ViewModeSize(mode);
    if (mode == 0) {
        g.view = QRect(0, 36, 1280, 720);
    } else {
        if (mode == 2 && scr.width() <= 1024) pane.setWidth(pane.width() - shift);
        QPoint at = in.fileListPresent ? p.viewOffset : QPoint(1, 36);
        g.view = QRect(at, pane);
    }
    const int paneRight = g.view.x() + g.view.width();
    const int paneBottom = g.view.y() + g.view.height();
    // With the map docked beside the pane the G-sensor window goes under the
    // map (placed with it below); otherwise under the pane, where it pushes
    // the slider and the list down.
    const bool mapBeside = in.mapWindow && mode != 0;
    const bool gsUnderPane = in.gsensorWindow && !mapBeside;
    const int gsH = gsUnderPane ? p.gsensorHeight : 0;

    // G-sensor window docked under the pane.
    if (gsUnderPane) {
        if (mode == 0) g.gsensor = g.view;
        else g.gsensor = QRect(g.view.x() + 1, paneBottom, std::max(0, g.view.width() - 3), p.gsensorHeight);
    }

    // Position slider.
    g.slider = QRect(g.view.x(), paneBottom + gsH, g.view.width() + 4, p.sliderHeight);
    const int pw = g.view.width();
    if (pw >= 1280) { g.sliderChannel = 343; g.sliderThumb = 346; }
    else if (pw >= 848) { g.sliderChannel = 342; g.sliderThumb = 345; }
    else if (scr.width() <= 800) { g.sliderChannel = 272; g.sliderThumb = 273; }
    else { g.sliderChannel = 341; g.sliderThumb = 344; }

    // File list.
    if (in.fileListPresent) {
        int top = paneBottom + (p.posSlider ? p.sliderHeight : 0) + gsH;
        int h = int(0.25f * 640);
        if (scr.height() < 768) h -= (768 - scr.height()) / 3;
        // The graph under the pane takes its height from the list: the
        // list's bottom, and so the window's size, stay where they are
        // whether the graph is open or not.
        if (mode != 0 && gsUnderPane) h -= p.gsensorHeight;
        g.list = QRect(g.view.x(), top, pw, std::max(0, h));
        int col = 120 + std::max(0, pw - 480 - in.scrollBarWidth - 5) / 4;
        g.listColumns = {col, col, col, col};
    }
    const int listBottom = in.fileListPresent ? g.list.y() + g.list.height() : paneBottom + p.sliderHeight;

    // Body.
    int bw = 936, bh = 752;
    const int gridW = 932 - 640 - (g.view.x() + 4);
    g.gridShown = in.gridPresent && mode != 0;
    switch (mode) {
        case 0:
            bw = pw;
            bh = p.sliderHeight + (in.fileListPresent ? g.list.height() : 0) + g.view.height() + 84;
            break;
        case 1:
            if (in.fileListPresent) { bw = 936 + 212; bh = listBottom + 7; }
            else { bw = pw + 4 + (g.gridShown ? gridW : 0); bh = listBottom + 7; }
            break;
        case 2:
            if (in.fileListPresent) { bw = 936 - shift; bh = std::min(752, listBottom + 56); }
            else { bw = 936; bh = std::min(752, listBottom + 56); }
            break;
        default:
            bw = pw + (g.gridShown ? gridW : 0) + 16;
            bh = listBottom + 7;
            break;
    }
    QRect body(in.bodyPos, QSize(bw, bh));
    if (scr.width() > 640 && scr.width() < 2000) {
        if (body.x() + bw > scr.width()) body.moveLeft(std::max(1, scr.width() - bw));
        if (body.y() + bh + 32 > scr.height()) body.moveTop(std::max(0, body.y() - (body.y() + bh + 32 - scr.height())));
    }
    g.body = body;

    // The bottom button rows lie 32 pixels above the body's bottom; where the
    // body rule puts the list's lower edge under them (it ends 7 pixels
    // above the bottom in the view modes 1 and 3 to 5), the list stops short
    // of them so that its last rows stay in sight.
    if (in.fileListPresent) {
        const int limit = bh - 32 - kListGapAboveButtons;
        if (g.list.y() + g.list.height() > limit) g.list.setHeight(std::max(0, limit - g.list.y()));
    }

    // Grid beside the pane.
    if (g.gridShown) {
        int h;
        if (in.fileListPresent) h = g.view.height() + gsH + g.list.height() + (p.posSlider ? p.sliderHeight : 0);
        else h = bh - 84 + gsH;
        int w = in.fileListPresent ? gridW : std::max(0, bw - paneRight - 8);
        g.grid = QRect(paneRight, g.view.y(), std::max(0, w), std::max(0, h));
    }

    // Map window beside the pane (or in its place in mode 0). The width
    // rule subtracts the pane's left offset; the map's start x would make
    // it negative.
    if (in.mapWindow) {
        if (mode == 0) g.map = g.view;
        else {
            int w = in.fileListPresent ? 928 - p.viewOffset.x() - 640 : bw - paneRight - 2;
            g.map = QRect(paneRight, g.view.y(), std::max(0, w), g.view.height());
        }
    }

    // The G-sensor window under the docked map, at the map's width.
    if (mapBeside && in.gsensorWindow)
        g.gsensor = QRect(g.map.x(), g.map.y() + g.map.height(), g.map.width(), p.gsensorHeight);

    // A docked map (and the graph under it) takes the top of the grid's
    // column; the grid goes on below.
    if (mapBeside && g.gridShown && !g.grid.isEmpty()) {
        const int top = in.gsensorWindow ? g.gsensor.y() + g.gsensor.height() : g.map.y() + g.map.height();
        g.grid = QRect(g.grid.x(), top, g.grid.width(), std::max(0, g.grid.y() + g.grid.height() - top));
    }

    // Progress bar over the bottom of the pane.
    g.progress = QRect(g.view.x(), paneBottom - 20, mode == 0 ? bw - 2 : pw, 20);

    // Speaker icon and volume slider at the bottom.
    g.speaker = QRect(614 - shift * 5 / 8, bh - 26, 16, 16);
    g.volume = QRect(634 - shift * 5 / 8, bh - 25, 100, 13);

    // Buttons.
    g.viewSizeButtonsShown = !small;
    const int t = bh - 752;
    auto size = [&](int id) {
        auto it = in.buttonSizes.find(id);
        return it == in.buttonSizes.end() ? QSize(24, 24) : it->second;
    };
    const auto& rows = LayoutButtonRows();
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t i = 0; i < rows[r].size(); ++i) {
            int id = rows[r][i];
            int n = int(i);
            QPoint at;
            switch (r) {
                case 0: at = QPoint(n == 0 ? bw - 50 : bw - 75, 1); break;
                case 1: at = QPoint(paneRight - (mode == 0 ? 253 : 33) - 25 * n, g.view.y() - 16); break;
                case 2: at = QPoint(270 + 45 * n, t + 720); break;
                case 3: at = QPoint(16 + 45 * n, t + 720); break;
                default: at = QPoint(bw - 7 * 24 - 16 + 24 * n, t + p.bottomRowTop); break;
            }
            g.buttons[id] = QRect(at, size(id));
        }
    }
    g.buttons[LayoutIds::kMph] = QRect(p.unitButtons, QSize(120, 14));
    g.buttons[LayoutIds::kKmh] = QRect(p.unitButtons, QSize(120, 14));
    return g;
}
