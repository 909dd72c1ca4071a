// The map's web view as the map window uses it. The web engine is large
// (its library alone costs a start of the viewer a tenth of a second and an
// OpenGL context), so the view lives in a module of its own that the viewer
// loads when the map is first needed (MapWebModule.h); this header is all
// that the two share.
#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>

class QObject;
class QWidget;

class IMapWebView {
public:
    virtual ~IMapWebView() = default;
    // The view's widget (owned by the view; deleting the view deletes it).
    virtual QWidget* Widget() = 0;
    virtual void Load(const QUrl& url) = 0;
    virtual QUrl Url() const = 0;
    // Runs script in the page; done, when set, gets its result later.
    virtual void RunScript(const QString& script, std::function<void(const QVariant&)> done) = 0;
};

struct MapWebViewSetup {
    QObject* bridge = nullptr;  // window.external of the page
    QString ownPath;            // the only qrc path the page may navigate to
    std::function<void(bool ok)> loadFinished;
    std::function<void(int line, const QString& message)> consoleError;
};

// The module's one entry (C linkage, found with dlsym).
extern "C" {
using KeCreateMapWebViewFn = IMapWebView* (*)(QWidget* parent, const MapWebViewSetup* setup);
}
#define KE_MAP_WEB_VIEW_ENTRY "KeCreateMapWebView"
