// CColorCStatic: the main dialog's video pane. Besides being where the
// player's pictures are shown, it paints bars from a background picture
// where the video does not cover it (matching the recording's aspect), tells
// a single click from a double click, goes full screen on a double click and
// back, shows the player's context menu with its items enabled by the main
// dialog's state, and in the photo view forwards clicks to the thumbnail
// page.
//
// The pane has a 2-pixel sunken edge: its client area is the widget less 2
// pixels on every side, so full screen means client size + 4 = screen size,
// which is how the video output recognises it.
#pragma once

#include <QIcon>
#include <QImage>
#include <QMap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "controls/ScreenPlace.h"
#include "platform/ddraw.h"

class QMenu;
class QThread;
class QAction;
class QtMessageWindow;

// What the pane needs of the main dialog (which implements it).
class CVideoPaneHost {
public:
    virtual ~CVideoPaneHost() = default;
    virtual QWidget* DialogWidget() = 0;         // the pane's own parent
    virtual bool IsPasswordBusy() const = 0;     // m_bPasswordBusy
    virtual bool IsStillShown() const = 0;       // m_bStillShown
    virtual bool IsFullScreenWnd() const = 0;    // m_bFullScreenWnd
    virtual bool IsJobRunning() const = 0;       // the main dialog's job flag
    virtual bool IsFullScreen() const = 0;       // m_bFullScreen
    virtual void SetFullScreen(bool on) = 0;
    virtual int PrevViewMode() const = 0;        // m_nPrevViewMode
    virtual void SetNormalRect(const QRect& screenRect) = 0;  // m_rcNormal
    virtual char SourceKind() const = 0;         // 'P' for photos
    virtual int UiState() const = 0;             // m_nUiState
    virtual int PlayState() const = 0;           // m_nPlayState, 0 = playing
    virtual bool IsStretch() const = 0;          // m_bStretch
    virtual bool IsPlaying() const = 0;          // KE_IsPlaying
    virtual double CurrentAspect() const = 0;    // of the current file; 0 = unknown
    virtual int ThumbnailsOnPage() const = 0;    // photos on the page shown
    // A still is shown and the point (pane client coordinates) lies on no
    // cell of the page, or beyond the list's last entry.
    virtual bool IsPointOutsidePage(QPoint client) const = 0;
    virtual void ShowThumbnailPhoto(int cell) = 0;
    virtual void ThumbnailPageForward() = 0;
    virtual void ThumbnailPageBack() = 0;
    virtual void SelectThumbnailCell(int cell) = 0;
    virtual void EnterFullScreenWindow(const QRect& screenRect) = 0;
    virtual void LeaveFullScreenWindow() = 0;
    virtual void ViewCommand(int mode) = 0;      // the view commands of modes 1 and 2
    virtual void CycleFrameHalf() = 0;
    virtual void RedrawPane() = 0;
    // The pane's picture (thumbnail page or current frame) over the client
    // area; the painter is in client coordinates.
    virtual void PaintPanePicture(QPainter& p, const QRect& client) = 0;
    // True when PaintPanePicture fills the whole client area of pane, so
    // that nothing under it needs painting.
    virtual bool PanePictureCovers(const QWidget* pane) const {
        (void)pane;
        return false;
    }
    // True when the pane's picture, once it has one, is what covers its
    // client area (no page, no busy state hides it): then frames may go to
    // the screen without a repaint.
    virtual bool PaneShowsPicture(const QWidget* pane) const {
        (void)pane;
        return false;
    }
    virtual void OnPaneCommand(int commandId) = 0;
};

class CColorCStatic : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBorder = 2;
    // Menu 259: command ids.
    enum Command {
        ID_PAUSE = 32860, ID_STOP = 32861, ID_OPEN = 32862, ID_SNAPSHOT = 32863, ID_FASTPLAY = 32864,
        ID_SLOWPLAY = 32865, ID_TOOLBOX = 32866, ID_GOOGLEMAP = 32815, ID_GSENSOR = 32867,
        ID_FS_PAUSE = 32819, ID_FS_FASTPLAY = 32838, ID_FS_SLOWPLAY = 32839, ID_RATIO = 32822,
    };

    explicit CColorCStatic(QWidget* parent = nullptr, int ctrlId = 0);
    ~CColorCStatic() override;

    void SetMainDialog(CVideoPaneHost* host) { m_pMainDlg = host; }
    void SetMode(int code);  // 1 text, 2 icon, 3 bitmap 199, else none
    void SetIcon(const QIcon& icon) { m_hIcon = icon; update(); }
    void SetTextColour(uint32_t colorRef);
    void SetTextFont(const QFont& f);
    void SetText(const QString& s) { m_strText = s; }
    void SetValue(int v) { m_nValue = v; }
    // The pane shows its window text in text mode.
    void SetWindowText(const QString& s);
    QString WindowText() const { return m_strWindowText; }

    // Bitmap 275; false when it is missing.
    bool LoadBackground();
    void SetBackgroundImage(const QImage& img) { m_bmpBackground = img; }
    // Into a painter in the target's client coordinates.
    void DrawBackground(QPainter& p, QSize client) const;
    void StretchBackground(QPainter& p, QSize client) const;
    void RedrawBackground() { update(); }
    void RedrawStretched();

    QRect ClientRect() const;  // in widget coordinates
    QSize ClientSize() const { return ClientRect().size(); }

    // The pane as the player library sees it: a window and the window image
    // the video output draws into (found through that window). Its geometry
    // follows the client area in screen coordinates.
    platform::Window* PaneWindow() const;
    std::shared_ptr<platform::VideoPane> Pane() const { return m_pane; }
    void UpdatePaneGeometry();
    // True once the video output has drawn into the window image since the
    // last ClearVideo.
    bool HasVideo() const { return m_shared->drawn.load(); }
    // Blackens the window image: the background shows until the next frame.
    void ClearVideo();

    // The double click (the main dialog routes Escape here).
    void OnLButtonDblClk();
    static bool IsOwnFullScreen();  // the process-wide flag

    // Menus as they would be shown now; the caller owns the result.
    QMenu* BuildMenu(bool fullScreen);
    // Runs a built menu; replaceable so that tests need not block in it.
    std::function<QAction*(QMenu*, QPoint)> m_execMenu;
    QPoint ClickPoint() const { return m_ptClick; }
    int ThumbnailCellAt(QPoint client) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void moveEvent(QMoveEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    bool event(QEvent*) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void OnSingleClick();
    void OnRButtonDown(QPoint client);
    void EnableByState(bool fullScreen);
    QPoint ToClient(QPointF widgetPos) const;
    // Where the client area lies on the X screen, less what lies over it.
    void UpdateScreenPlace();
    bool ShowsPictureNow() const;

    QIcon m_hIcon;
    QString m_strText;
    QString m_strWindowText;
    int m_nValue = 0;
    QColor m_clrText = Qt::white;
    QFont m_font;
    bool m_bFont = false;
    bool m_bTextMode = false, m_bIconMode = false, m_bBitmapMode = false;
    CVideoPaneHost* m_pMainDlg = nullptr;
    QRect m_rcSaved;        // geometry in the parent before full screen
    QPoint m_ptClick;       // client coordinates
    QImage m_bmpBackground;
    QImage m_bmpNoVideo;    // bitmap 199
    int m_nClickBusy = 0;
    bool m_bStretchOnce = false;  // the next paint stretches the picture over the pane
    QTimer m_clickTimer;
    QMap<int, bool> m_enabled;  // by command id, kept between menus

    // Shared with the repaint handler, which runs on the drawing thread and
    // may outlive the widget.
    struct Shared {
        std::atomic<bool> queued{false};  // a repaint message is on its way
        std::atomic<bool> drawn{false};
        std::atomic<bool> whole{false};   // the next repaint shows the whole pane
        // Frames drawn on another thread go to the screen without a repaint
        // (what the last paint found).
        std::atomic<bool> direct{false};
        QThread* gui = nullptr;
    };
    void WatchTopLevel();
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::unique_ptr<QtMessageWindow> m_paneWnd;
    std::shared_ptr<platform::VideoPane> m_pane;
    QPointer<QWidget> m_watchedTop;
    // Held for up to about a frame, the window's other repaints while the
    // pane plays go out with its next picture.
    PictureFlushGate m_flushGate{this, 40, [this] { return m_pMainDlg && m_pMainDlg->IsPlaying(); }};
    ExposeWatch m_expose{[this] { update(); }};
};
