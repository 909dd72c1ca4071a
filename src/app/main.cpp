// The viewer's entry point. The program places its top-level windows itself,
// which needs the X11 platform plugin (also under XWayland).
#include <QApplication>

#include "AudioCtx/AudioOutCtx.h"
#include "app/KESTRAApp.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestra"));
    theApp.InitInstance();
    const int rc = theApp.ExitInstance();
    // The sound device goes before the process does, not in the static
    // destructors, whose order is not ours.
    audio_inst.Shutdown();
    return rc;
}
