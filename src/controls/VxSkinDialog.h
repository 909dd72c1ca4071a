// CVxSkinDialog: a dialog that paints itself from a background bitmap in
// pieces that follow its size, is cut to a rounded rectangle, moves when its
// background is dragged, and turns a background double-click into a change
// of the main dialog's video view. Without a background bitmap it looks and
// behaves like a plain dialog.
#pragma once

#include <QDialog>
#include <QImage>
#include <QPoint>

#include <cstdint>

// What a background double-click needs of the main dialog (it implements
// this and registers itself, as CKESTRAApp::m_pMainDlg would be reached).
class CSkinDialogHost {
public:
    virtual ~CSkinDialogHost() = default;
    virtual bool IsJobActive() const = 0;    // m_nJobActive != 0
    virtual int ViewMode() const = 0;        // m_nViewMode
    virtual bool IsLargeScreen() const = 0;  // m_bLargeScreen
    virtual void SwitchViewMode(int mode) = 0;
};

class CVxSkinDialog : public QDialog {
    Q_OBJECT
public:
    explicit CVxSkinDialog(QWidget* parent = nullptr, uint32_t templateId = 0);
    ~CVxSkinDialog() override;

    // Loads "UI/bg.bmp" or, failing that, the bitmap id from the resources;
    // always 1.
    int SetBackgroundBitmap(uint32_t bitmapId);
    // The same from an image at hand (tests, derived dialogs).
    void SetBackgroundImage(const QImage& img);
    bool HasBackground() const { return !m_bmpBackground.isNull(); }
    QSize BackgroundSize() const { return QSize(static_cast<int>(m_nBgWidth), static_cast<int>(m_nBgHeight)); }
    // The rounded region's corner ellipse; used from the next resize on.
    void SetCornerEllipse(int width, int height);

    // The background as painted for a client of size W x H.
    QImage ComposeBackground(QSize client) const;

    static void SetMainDialogHost(CSkinDialogHost* host);
    static CSkinDialogHost* MainDialogHost();
    // Screen size used by the double-click rule; the primary screen's unless
    // a test sets one (an empty size restores that).
    static void SetScreenSizeOverride(QSize size);

    uint32_t TemplateId() const { return m_nTemplateId; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

private:
    void ApplyShape();

    QImage m_bmpBackground;
    // The background last composed, kept for its size: a paint only copies
    // from it.
    QImage m_composed;
    int m_bDrag = 1;
    unsigned m_nBgWidth = 0;
    unsigned m_nBgHeight = 0;
    int m_nCornerWidth = 0;
    int m_nCornerHeight = 0;
    uint32_t m_nTemplateId = 0;
    // Manual move when the window system refuses to move the window itself
    // (no window manager, as under a bare X server).
    bool m_bManualDrag = false;
    QPoint m_ptDragStart;
    QPoint m_ptWindowStart;
};
