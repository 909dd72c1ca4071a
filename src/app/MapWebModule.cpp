#include "app/MapWebModule.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/trace.h"

// Exported by QtGui; the web engine shares its textures through this context.
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

void PrepareWebEngineEnvironment() {
    static bool done = false;
    if (done) return;
    done = true;
    if (::geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) {
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        std::fprintf(stderr, "kestra: running as root, the web engine's sandbox is switched off "
                             "(QTWEBENGINE_DISABLE_SANDBOX=1)\n");
    }
}

namespace mapweb {
namespace {

struct Loaded {
    void* handle = nullptr;
    KeCreateMapWebViewFn create = nullptr;
    QStringList paths;
    bool pathsSet = false;
    int loads = 0;
};

Loaded& State() {
    static Loaded s;
    return s;
}

QStringList DefaultPaths() {
    QStringList out;
    if (QCoreApplication::instance()) {
        const QString dir = QCoreApplication::applicationDirPath();
        out << dir + QStringLiteral("/" KE_MAP_MODULE_FILE);
#ifdef KE_MAP_MODULE_INSTALL_REL
        // Installed: the module's folder as seen from the program's.
        out << dir + QStringLiteral("/" KE_MAP_MODULE_INSTALL_REL "/" KE_MAP_MODULE_FILE);
#endif
    }
#ifdef KE_MAP_MODULE_BUILD_PATH
    out << QStringLiteral(KE_MAP_MODULE_BUILD_PATH);
#endif
    return out;
}

// What the web engine sets up itself when it is linked into the program
// (before the application exists): the context its pictures are shared
// through. Made here, the engine loaded later finds it and takes it. (The
// application attribute that would make Qt create it at start would load
// OpenGL into every start, map or not.)
void PrepareSharedGl() {
    if (qt_gl_global_share_context() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    auto* ctx = new QOpenGLContext(QCoreApplication::instance());
    ctx->setFormat(QSurfaceFormat::defaultFormat());
    ctx->create();
    qt_gl_set_global_share_context(ctx);
}

bool Load(QString* error) {
    Loaded& s = State();
    if (s.create) return true;
    PrepareWebEngineEnvironment();
    PrepareSharedGl();
    QStringList tried;
    for (const QString& p : SearchPaths()) {
        if (p.isEmpty() || !QFileInfo::exists(p)) {
            tried << p + QStringLiteral(" (missing)");
            continue;
        }
        void* h = ::dlopen(QFile::encodeName(p).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char* why = ::dlerror();
            tried << p + QStringLiteral(" (") + QString::fromLocal8Bit(why ? why : "cannot load") + QStringLiteral(")");
            continue;
        }
        auto fn = reinterpret_cast<KeCreateMapWebViewFn>(::dlsym(h, KE_MAP_WEB_VIEW_ENTRY));
        if (!fn) {
            tried << p + QStringLiteral(" (no " KE_MAP_WEB_VIEW_ENTRY ")");
            ::dlclose(h);
            continue;
        }
        s.handle = h;
        s.create = fn;
        ++s.loads;
        platform::Trace("CGoogleMapDlg: map view module %s loaded\n", QFile::encodeName(p).constData());
        return true;
    }
    if (error) *error = tried.join(QStringLiteral("; "));
    return false;
}

}  // namespace

std::unique_ptr<IMapWebView> CreateView(QWidget* parent, const MapWebViewSetup& setup, QString* error) {
    if (!Load(error)) return nullptr;
    std::unique_ptr<IMapWebView> v(State().create(parent, &setup));
    if (!v && error) *error = QStringLiteral("the module made no view");
    return v;
}

void SetSearchPaths(const QStringList& paths) {
    State().paths = paths;
    State().pathsSet = !paths.isEmpty();
}

QStringList SearchPaths() { return State().pathsSet ? State().paths : DefaultPaths(); }

int LoadCount() { return State().loads; }

}  // namespace mapweb
