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

namespace {

// What the placement steps share: the inputs, the result so far and the
// figures one step hands to the next.
struct LayoutSteps {
    const LayoutProfile& p;
    const LayoutInput& in;
    LayoutGeometry& g;
    int mode = 2;
    QSize scr;
    bool small = false;
    int shift = 0;        // the narrow screen's shift to the left
    int pw = 0;           // the pane's width
    int paneRight = 0, paneBottom = 0;
    bool mapBeside = false, gsUnderPane = false;
    int gsH = 0;          // the height the graph under the pane takes
    int listBottom = 0;
    int gridW = 0;
    int bw = 936, bh = 752;  // the body's size

    // The video pane.
    void Pane() {
        QSize pane = ViewModeSize(mode);
        if (mode == 0) {
            g.view = QRect(0, 36, 1280, 720);
        } else {
            if (mode == 2 && scr.width() <= 1024) pane.setWidth(pane.width() - shift);
            const QPoint at = in.fileListPresent ? p.viewOffset : QPoint(1, 36);
            g.view = QRect(at, pane);
        }
        pw = g.view.width();
        paneRight = g.view.x() + pw;
        paneBottom = g.view.y() + g.view.height();
        // With the map docked beside the pane the G-sensor window goes under
        // the map (placed with it below); otherwise under the pane, where it
        // pushes the slider and the list down.
        mapBeside = in.mapWindow && mode != 0;
        gsUnderPane = in.gsensorWindow && !mapBeside;
        gsH = gsUnderPane ? p.gsensorHeight : 0;
    }

    // The G-sensor window docked under the pane.
    void GSensorUnderPane() {
        if (!gsUnderPane) return;
        if (mode == 0) g.gsensor = g.view;
        else g.gsensor = QRect(g.view.x() + 1, paneBottom, std::max(0, pw - 3), p.gsensorHeight);
    }

    // The position slider and its bitmaps for the pane's width.
    void Slider() {
        g.slider = QRect(g.view.x(), paneBottom + gsH, pw + 4, p.sliderHeight);
        if (pw >= 1280) { g.sliderChannel = 343; g.sliderThumb = 346; }
        else if (pw >= 848) { g.sliderChannel = 342; g.sliderThumb = 345; }
        else if (scr.width() <= 800) { g.sliderChannel = 272; g.sliderThumb = 273; }
        else { g.sliderChannel = 341; g.sliderThumb = 344; }
    }

    // The file list under the slider.
    void FileList() {
        if (in.fileListPresent) {
            const int top = paneBottom + (p.posSlider ? p.sliderHeight : 0) + gsH;
            int h = int(0.25f * 640);
            if (scr.height() < 768) h -= (768 - scr.height()) / 3;
            // The graph under the pane takes its height from the list: the
            // list's bottom, and so the window's size, stay where they are
            // whether the graph is open or not.
            if (mode != 0 && gsUnderPane) h -= p.gsensorHeight;
            g.list = QRect(g.view.x(), top, pw, std::max(0, h));
            const int col = 120 + std::max(0, pw - 480 - in.scrollBarWidth - 5) / 4;
            g.listColumns = {col, col, col, col};
        }
        listBottom = in.fileListPresent ? g.list.y() + g.list.height() : paneBottom + p.sliderHeight;
    }

    // The body's size by view mode, kept on the screen.
    void Body() {
        gridW = 932 - 640 - (g.view.x() + 4);
        g.gridShown = in.gridPresent && mode != 0;
        switch (mode) {
            case 0:
                bw = pw;
                bh = p.sliderHeight + (in.fileListPresent ? g.list.height() : 0) + g.view.height() + 84;
                break;
            case 1:
                bw = in.fileListPresent ? 936 + 212 : pw + 4 + (g.gridShown ? gridW : 0);
                bh = listBottom + 7;
                break;
            case 2:
                bw = in.fileListPresent ? 936 - shift : 936;
                bh = std::min(752, listBottom + 56);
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
    }

    // The bottom button rows lie 32 pixels above the body's bottom; where the
    // body rule puts the list's lower edge under them (it ends 7 pixels
    // above the bottom in the view modes 1 and 3 to 5), the list stops short
    // of them so that its last rows stay in sight.
    void ListAboveButtons() {
        if (!in.fileListPresent) return;
        const int limit = bh - 32 - kListGapAboveButtons;
        if (g.list.y() + g.list.height() > limit) g.list.setHeight(std::max(0, limit - g.list.y()));
    }

    // The grid beside the pane.
    void Grid() {
        if (!g.gridShown) return;
        const int h = in.fileListPresent ? g.view.height() + gsH + g.list.height() + (p.posSlider ? p.sliderHeight : 0)
                                         : bh - 84 + gsH;
        const int w = in.fileListPresent ? gridW : std::max(0, bw - paneRight - 8);
        g.grid = QRect(paneRight, g.view.y(), std::max(0, w), std::max(0, h));
    }

    // The map window beside the pane (or in its place in mode 0), the
    // G-sensor window under a docked map at its width, and the grid below
    // both.
    void MapBeside() {
        if (in.mapWindow) {
            if (mode == 0) {
                g.map = g.view;
            } else {
                // The width rule subtracts the pane's left offset; the map's
                // start x would make it negative.
                const int w = in.fileListPresent ? 928 - p.viewOffset.x() - 640 : bw - paneRight - 2;
                g.map = QRect(paneRight, g.view.y(), std::max(0, w), g.view.height());
            }
        }
        if (mapBeside && in.gsensorWindow)
            g.gsensor = QRect(g.map.x(), g.map.y() + g.map.height(), g.map.width(), p.gsensorHeight);
        if (mapBeside && g.gridShown && !g.grid.isEmpty()) {
            const int top = in.gsensorWindow ? g.gsensor.y() + g.gsensor.height() : g.map.y() + g.map.height();
            g.grid = QRect(g.grid.x(), top, g.grid.width(), std::max(0, g.grid.y() + g.grid.height() - top));
        }
    }

    // The progress bar over the bottom of the pane; the speaker icon and the
    // volume slider at the bottom.
    void BottomControls() {
        g.progress = QRect(g.view.x(), paneBottom - 20, mode == 0 ? bw - 2 : pw, 20);
        g.speaker = QRect(614 - shift * 5 / 8, bh - 26, 16, 16);
        g.volume = QRect(634 - shift * 5 / 8, bh - 25, 100, 13);
    }

    // A button's place by its row and its index in the row.
    QPoint ButtonAt(size_t row, int n) const {
        const int t = bh - 752;
        switch (row) {
            case 0: return QPoint(n == 0 ? bw - 50 : bw - 75, 1);
            case 1: return QPoint(paneRight - (mode == 0 ? 253 : 33) - 25 * n, g.view.y() - 16);
            case 2: return QPoint(270 + 45 * n, t + 720);
            case 3: return QPoint(16 + 45 * n, t + 720);
            default: return QPoint(bw - 7 * 24 - 16 + 24 * n, t + p.bottomRowTop);
        }
    }

    // The button rows and the speed-unit buttons.
    void Buttons() {
        g.viewSizeButtonsShown = !small;
        auto size = [&](int id) {
            auto it = in.buttonSizes.find(id);
            return it == in.buttonSizes.end() ? QSize(24, 24) : it->second;
        };
        const auto& rows = LayoutButtonRows();
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t i = 0; i < rows[r].size(); ++i) g.buttons[rows[r][i]] = QRect(ButtonAt(r, int(i)), size(rows[r][i]));
        g.buttons[LayoutIds::kMph] = QRect(p.unitButtons, QSize(120, 14));
        g.buttons[LayoutIds::kKmh] = QRect(p.unitButtons, QSize(120, 14));
    }
};

}  // namespace

LayoutGeometry ComputeLayout(const LayoutProfile& p, const LayoutInput& in) {
    LayoutGeometry g;
    LayoutSteps s{p, in, g};
    s.mode = (in.viewMode >= 0 && in.viewMode <= 5) ? in.viewMode : 2;
    s.scr = in.screen;
    s.small = IsSmallScreen(s.scr);
    s.shift = NarrowShift(s.scr);
    s.Pane();
    s.GSensorUnderPane();
    s.Slider();
    s.FileList();
    s.Body();
    s.ListAboveButtons();
    s.Grid();
    s.MapBeside();
    s.BottomControls();
    s.Buttons();
    return g;
}
