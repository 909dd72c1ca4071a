// The map's web view: a QWebEngineView with the program's own page and the
// page's window.external bridge. Built as a module of its own so that only
// a viewer that shows the map loads the web engine.
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "app/MapWebView.h"

namespace {

// Navigation stays on the program's own page; links open nothing either:
// scripts can fake a link click, and the page has no links of its own.
class CMapPage : public QWebEnginePage {
public:
    CMapPage(QObject* parent, const MapWebViewSetup& setup) : QWebEnginePage(parent), m_setup(setup) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        return url.scheme() == QLatin1String("qrc") && url.path() == m_setup.ownPath;
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString&) override {
        if (level == ErrorMessageLevel && m_setup.consoleError) m_setup.consoleError(line, message);
    }

private:
    const MapWebViewSetup& m_setup;
};

class CMapWebView final : public IMapWebView {
public:
    CMapWebView(QWidget* parent, const MapWebViewSetup& setup) : m_setup(setup) {
        m_pView = new QWebEngineView(parent);
        m_pPage = new CMapPage(m_pView, m_setup);
        m_pView->setPage(m_pPage);
        m_pPage->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
        m_pPage->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        m_pChannel = new QWebChannel(m_pView);
        if (m_setup.bridge) m_pChannel->registerObject(QStringLiteral("external"), m_setup.bridge);
        m_pPage->setWebChannel(m_pChannel);
        QObject::connect(m_pView, &QWebEngineView::loadFinished, m_pView, [this](bool ok) {
            if (m_setup.loadFinished) m_setup.loadFinished(ok);
        });
    }
    ~CMapWebView() override { delete m_pView; }

    QWidget* Widget() override { return m_pView; }
    void Load(const QUrl& url) override { m_pView->setUrl(url); }
    QUrl Url() const override { return m_pPage->url(); }
    void RunScript(const QString& script, std::function<void(const QVariant&)> done) override {
        if (done)
            m_pPage->runJavaScript(script, [done = std::move(done)](const QVariant& v) { done(v); });
        else
            m_pPage->runJavaScript(script);
    }

private:
    const MapWebViewSetup m_setup;
    QWebEngineView* m_pView = nullptr;
    CMapPage* m_pPage = nullptr;
    QWebChannel* m_pChannel = nullptr;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) IMapWebView* KeCreateMapWebView(QWidget* parent,
                                                                                 const MapWebViewSetup* setup) {
    if (!setup) return nullptr;
    return new CMapWebView(parent, *setup);
}
