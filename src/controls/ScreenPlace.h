// Where a part of a widget lies in its top-level X window and which of its
// pixels the program's own widgets leave uncovered, for pictures put on the
// screen without the toolkit's paint (platform/xscreen.h).
#pragma once

#include <QBasicTimer>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWindow>

#include <functional>
#include <utility>

#include "platform/xscreen.h"

class QWidget;

// area in the widget's coordinates. A place with window 0 when the widget
// is hidden, has no X window yet, is scaled, lies in a window the toolkit
// composes from textures, or the layer is not open.
platform::ScreenPlace ScreenPlaceOf(const QWidget* w, const QRect& area);

// The widget's top-level window is composed from textures (a web view is
// docked in it): the toolkit shows it whole from its buffer at every flush.
bool ComposedFromTextures(const QWidget* w);

// Calls back when the X server asks the widget's top-level window to be
// drawn again. The toolkit then shows what its own buffer holds, which for
// pictures put straight on the screen is an old one; the callback asks for
// a paint instead. Watch again when the widget may have a new top level
// (shown, given another parent).
class ExposeWatch : public QObject {
public:
    explicit ExposeWatch(std::function<void()> exposed) : m_exposed(std::move(exposed)) {}
    ~ExposeWatch() override;
    void Watch(const QWidget* w);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    std::function<void()> m_exposed;
    QPointer<QWindow> m_window;
};

// In a window composed from textures, which is composed whole at every
// flush whatever changed, the window's repaints that come while a video
// pane plays wait for the pane's next picture and go out in its flush: the
// read-outs and the position slider follow each frame, told before its
// picture is drawn. A repaint waits maxHoldMs at most.
class PictureFlushGate : public QObject {
public:
    PictureFlushGate(const QWidget* pane, int maxHoldMs, std::function<bool()> playing)
        : m_pane(pane), m_maxHoldMs(maxHoldMs), m_playing(std::move(playing)) {}
    ~PictureFlushGate() override;
    // The pane's top-level window (again when it may have a new one).
    void Watch(QWidget* top);
    // Right after the pane asked for its repaint with a new picture.
    void PictureAsked();
    // What waits goes out now.
    void Open();
    bool Holding() const { return m_held; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    const QWidget* m_pane;
    int m_maxHoldMs;
    std::function<bool()> m_playing;
    QPointer<QWidget> m_top;
    bool m_held = false;     // the window's repaint request is kept here
    bool m_picture = false;  // the next repaint has the pane's picture
    bool m_releasing = false;
    QBasicTimer m_timer;
};
