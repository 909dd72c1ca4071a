// Where a part of a widget lies in its top-level X window and which of its
// pixels the program's own widgets leave uncovered, for pictures put on the
// screen without the toolkit's paint (platform/xscreen.h).
#pragma once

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
