// The main dialog's layout: a constant profile, the view modes, and the
// rules that give every part of the window its rectangle for a view mode
// and a screen size. The rules are plain geometry (ComputeLayout) so they
// can be checked without a window; CObjLayout moves the dialog's widgets to
// the rectangles they give.
#pragma once

#include <QRect>
#include <QSize>

#include <array>
#include <cstdint>
#include <map>
#include <vector>

class QWidget;
class CKESTRADlg;

struct LayoutProfile {
    uint8_t gpsReadout = 1;       // byte 0: GPS read-out present
    uint8_t mapDefault = 0;       // byte 1: map window on by default
    uint8_t gsensorButton = 1;    // byte 2: G-sensor button present
    uint8_t gsensorDefault = 1;   // byte 3: G-sensor window by default
    uint8_t posSlider = 1;        // byte 4: position slider shown
    QRect start{0, 0, 936, 752};  // the dialog's start rectangle
    QPoint viewOffset{8, 38};     // pane offset while the file list shows
    int sliderHeight = 11;
    QRect grid{8, 526, 200, 100};
    QRect map{800, 8, 300, 300};
    int gsensorHeight = 54;
    int readoutOffset = 170;
    int readoutLeft = 36;
    QRect compass{658, 10, 27, 27};
    uint32_t listText = 0x000080;  // COLORREF values
    uint32_t listBack = 0xFFFFFF;
    uint32_t listSelText = 0xFFFFFF;
    uint32_t listSelBack = 0x646060;
    uint32_t sliderColour = 0x3F4142;
    uint32_t gsensorColour = 0x000000;
    QPoint minimise{850, 1};
    QPoint close{876, 1};
    QPoint unitButtons{710, 19};
    int bottomRowTop = 720;
};

// The build's profile (a few fields change once at start).
LayoutProfile& DefaultLayoutProfile();

// Pane sizes of the view modes 0..5.
QSize ViewModeSize(int mode);

// Screen rules.
bool IsSmallScreen(QSize screen);            // narrower than 1025 or lower than 769
int ProfileDialogHeight(QSize screen);       // 752, 568 (600..767 high), 736 (768 high)
int NarrowShift(QSize screen);               // (1024 - width) / 2 up to 1024 wide, else 0

// Button ids the layout places.
namespace LayoutIds {
constexpr int kClose = 1011, kMinimise = 1015;
constexpr int kOpen = 32786, kStop = 1001, kPlay = 1002, kFast = 1096, kSlow = 1095;
constexpr int kBackup = 1003, kSnapshot = 1004, kToolBox = 1014;
constexpr int kDelete = 1112, kUnlock = 1113, kGSensorBtn = 1114, kMapBtn = 1115;
constexpr int kViewLarge = 1116, kViewMedium = 1117, kViewSmall = 1118;
constexpr int kMph = 1119, kKmh = 1120, kCardCheck = 1121, kDockMap = 1122, kDockGSensor = 1123;
constexpr int kKml = 1124, kRotate = 1125, kRepeat = 1126;
}  // namespace LayoutIds

// The five button rows in slot order.
const std::array<std::vector<int>, 5>& LayoutButtonRows();

struct LayoutInput {
    QSize screen{1280, 1024};
    int viewMode = 1;
    bool fileListPresent = true;
    bool gridPresent = true;
    bool mapWindow = false;       // the map window exists and its item is present
    bool gsensorWindow = false;   // the G-sensor window exists and is docked (under the pane, or under a docked map)
    QPoint bodyPos{0, 0};         // the dialog's current screen position
    int scrollBarWidth = 16;
    std::map<int, QSize> buttonSizes;  // frame size of each button
};

struct LayoutGeometry {
    QRect body;      // screen rectangle of the dialog
    QRect view;      // client rectangles from here on
    QRect grid;
    QRect list;
    QRect map;
    QRect gsensor;
    QRect progress;
    QRect slider;
    int sliderChannel = 341, sliderThumb = 344;  // skin of the position slider
    QRect speaker;
    QRect volume;
    std::array<int, 4> listColumns{};
    bool gridShown = true;
    bool viewSizeButtonsShown = true;
    std::map<int, QRect> buttons;
};

LayoutGeometry ComputeLayout(const LayoutProfile& profile, const LayoutInput& in);

// One placed part of the window.
class CObjLayoutBase {
public:
    virtual ~CObjLayoutBase() = default;
    void SetWindow(QWidget* w);
    QWidget* Window() const { return m_pWnd; }
    void MoveToRect();
    void SetRect(const QRect& r) { m_rect = r; }
    const QRect& Rect() const { return m_rect; }
    void SetVisible();
    void SetHidden();
    void SetPresent(uint8_t p) { m_bPresent = p; }
    uint8_t IsPresent() const { return m_bPresent; }
    bool IsVisible() const { return m_bVisible; }
    // Moves the rectangle and the window by (x, y).
    void Offset(int x, int y);
    // Holds the window's repaints back until unlocked (then one repaint).
    void LockUpdate(bool lock);
    // A window laid in its owner: some width, and no frame of its own.
    static bool IsShownIn(const QWidget* w);
    float m_fRatio = 1.0f;
    int m_nExtra = 0;

protected:
    QWidget* m_pWnd = nullptr;
    uint8_t m_bFloating = 0;
    uint8_t m_bVisible = 0;
    uint8_t m_bPresent = 1;
    QRect m_rect;
};

class CiBody : public CObjLayoutBase {};
class CiView : public CObjLayoutBase {};
class CiFileGrid : public CObjLayoutBase {};
class CiFileList : public CObjLayoutBase {
public:
    CiFileList() { m_fRatio = 0.25f; }
};
class CiGoogleMap : public CObjLayoutBase {};
class CiGSensor : public CObjLayoutBase {};
class CiProgressBar : public CObjLayoutBase {};
class CiSliderBar : public CObjLayoutBase {};

class CObjLayout {
public:
    // Binds the items to the dialog's windows, skins the fixed buttons,
    // sets the title, colours and tooltips, and lays everything out.
    void Init(CKESTRADlg* dlg);
    void Relayout(bool redock);
    void PlaceCompanions();
    // The owner painted again whole.
    void Refresh();
    void SetToolTipTexts();
    void SetButtonState(int id, int state);

    const LayoutGeometry& Geometry() const { return m_geo; }
    LayoutProfile* Profile() const { return m_pProfile; }

    CiBody m_body;
    CiView m_view;
    CiFileGrid m_grid;
    CiFileList m_list;
    CiGoogleMap m_map;
    CiGSensor m_gsensor;
    CiProgressBar m_progress;
    CiSliderBar m_slider;

private:
    LayoutInput Input() const;
    void ApplyButtons();

    LayoutProfile* m_pProfile = nullptr;
    CKESTRADlg* m_pOwner = nullptr;
    LayoutGeometry m_geo;
    int m_nLastViewWidth = -1;
    bool m_bGridPlaced = false;
    // The dialog's place before the one-pane view, given back when it ends.
    int m_nPlacedMode = -1;
    QPoint m_ptBeforeMode0;
    bool m_bHavePosBeforeMode0 = false;
};
