// CBitmapSlider: a horizontal slider drawn from bitmaps: a channel (and
// optionally an active channel for the part left of the thumb) and a thumb
// (and optionally an active thumb while dragged), either of them with a
// colour-keyed transparency. It tells its owner about drags and finished
// moves by posting WM_SLIDER_TRACKING and WM_SLIDER_MOVED (wParam the
// control id, lParam the new position).
#pragma once

#include <QBasicTimer>
#include <QBitmap>
#include <QImage>
#include <QPixmap>
#include <QRegion>
#include <QWidget>

#include <cstdint>

#include "controls/ScreenPlace.h"
#include "platform/window.h"

constexpr uint32_t WM_SLIDER_TRACKING = platform::WM_USER + 9425;
constexpr uint32_t WM_SLIDER_MOVED = platform::WM_USER + 9426;

class CBitmapSlider : public QWidget {
    Q_OBJECT
public:
    // Key colour meaning "the colour of the bitmap's pixel at (x, y)".
    static constexpr uint32_t kKeyFromPixel = 0xFF000000u;

    explicit CBitmapSlider(QWidget* parent = nullptr, int ctrlId = 0);
    ~CBitmapSlider() override;

    // Where the two messages go (the owner dialog's message window).
    void SetNotifyWindow(platform::Window* w) { m_pNotify = w; }
    int CtrlId() const { return m_nCtrlId; }

    // Bitmap ids from the resources; 0 as channel id removes the channel.
    bool SetChannelBitmap(uint32_t channelId, uint32_t activeId = 0, bool transparent = false,
                          uint32_t keyColour = kKeyFromPixel, int keyX = 0, int keyY = 0);
    bool SetThumbBitmap(uint32_t thumbId, uint32_t activeId = 0, bool transparent = false,
                        uint32_t keyColour = kKeyFromPixel, int keyX = 0, int keyY = 0);
    // The same from images at hand; a null active image means none.
    bool SetChannelImages(const QImage& channel, const QImage& active, bool transparent, uint32_t keyColour, int keyX, int keyY);
    bool SetThumbImages(const QImage& thumb, const QImage& active, bool transparent, uint32_t keyColour, int keyX, int keyY);

    void SetRange(int minimum, int maximum, bool redraw = false);
    int SetPageSize(int size);
    int SetPos(int pos);
    int GetPos() const { return m_nPos; }
    int GetThumbX(int pos) const;
    int PosFromX(int x) const;
    void Enable(bool enable = true);
    void SetDrawFocusRect(bool draw = true, bool redraw = false);

    bool IsDragging() const { return m_bLButtonDown; }
    // Moves of the thumb put straight on the X screen, without a paint.
    uint64_t ScreenPuts() const { return m_nScreenPuts; }
    QSize ChannelSize() const { return QSize(m_nWidth, m_nHeight); }
    QSize ThumbSize() const { return QSize(m_nThumbWidth, m_nThumbHeight); }

    // Read by the owner directly.
    int m_nMax = 100;
    int m_nMin = 0;
    int m_nPos = 0;
    int m_nPage = 20;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void moveEvent(QMoveEvent*) override;
    void showEvent(QShowEvent*) override;
    bool event(QEvent*) override;

private:
    void Notify(uint32_t msg);
    // A move by the owner (the player, at every frame) goes to the X server
    // with the frame's picture; one by the user at once.
    int MoveTo(int pos, bool byOwner);
    void DragTo(int cursorX);
    bool Degenerate() const;
    QRect ThumbRect(int centreX) const;
    // What a move of the thumb's centre from oldX to newX changes on screen.
    QRegion MovedRegion(int oldX, int newX) const;
    // The channel, thumb and focus rectangle, in the widget's coordinates.
    void DrawFace(QPainter& p);
    // What lies under the control, from the window's buffer during a paint.
    void KeepWhatLiesUnder(const QRegion& painted);
    // A move's changed part, put on the screen from the event loop (or
    // left to a paint where that cannot be done).
    void QueuePut(const QRegion& changed, bool byOwner);
    // The changed part drawn here and put on the screen; false when it must
    // be left to a paint.
    bool PutOnScreen(const QRegion& changed, bool byOwner);
    void timerEvent(QTimerEvent*) override;

    int m_nCtrlId = 0;
    platform::Window* m_pNotify = nullptr;
    int m_nWidth = 0, m_nHeight = 0;
    int m_nThumbWidth = 0, m_nThumbHeight = 0;
    int m_nMouseOffset = 0;
    bool m_bChannelActive = false, m_bThumbActive = false;
    bool m_bTransparentChannel = false, m_bTransparentThumb = false;
    bool m_bThumb = false, m_bChannel = false;
    bool m_bLButtonDown = false;
    bool m_bFocus = false, m_bDrawFocusRect = true;
    bool m_bEnable = true;
    // Ready to draw: a transparent bitmap carries its key as a mask.
    QPixmap m_bmChannel, m_bmChannelActive, m_bmThumb, m_bmThumbActive;
    // The player moves the thumb at every frame; a paint through the window
    // costs several times what the move itself does. So a move is drawn
    // over a copy of the window's pixels under the control and put on the
    // screen directly, where the layer is open.
    QImage m_under;
    QRegion m_underKnown;
    QImage m_face;
    bool m_bPutSinceWait = false;
    QRegion m_pendingPut;
    bool m_bPutQueued = false;
    bool m_bPendingByUser = false;
    // Each wake of the X server costs more than the thumb's pixels: a move
    // put by the owner waits for the picture's sending, which follows it,
    // and is sent by itself only when none comes.
    uint64_t m_nSendsAtPut = 0;
    QBasicTimer m_sendTimer;
    uint64_t m_nScreenPuts = 0;
    ExposeWatch m_expose{[this] { update(); }};
};
