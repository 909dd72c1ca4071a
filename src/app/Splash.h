// CSplash: a borderless, topmost splash window showing one bitmap, centred
// on the screen, with an optional colour that is see-through. The main
// dialog holds one but never shows it.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>

class CSplash {
public:
    CSplash() = default;
    explicit CSplash(const QString& file) { SetBitmapFile(file); }
    ~CSplash() { Hide(); }
    CSplash(const CSplash&) = delete;
    CSplash& operator=(const CSplash&) = delete;

    // False (and no bitmap) when the image has no size.
    bool SetBitmap(const QImage& bitmap);
    bool SetBitmapFile(const QString& file);
    // COLORREF; 0 means no key.
    void SetColourKey(uint32_t key) { m_crKey = key; }
    // (Re)creates and shows the window.
    void Show();
    // Destroys the window; false when there is none.
    bool Hide();

    QWidget* Window() const { return m_hWnd.data(); }
    QSize BitmapSize() const { return m_bitmap.size(); }

private:
    QPointer<QWidget> m_hWnd;
    QImage m_bitmap;
    uint32_t m_crKey = 0;
};
