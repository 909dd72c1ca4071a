// The viewer's entry point. The program places its top-level windows itself,
// which needs the X11 platform plugin (also under XWayland).
#include <unistd.h>

#include <QApplication>

#include "app/KESTRAApp.h"
#include "platform/drive.h"
#include "platform/trace.h"

int main(int argc, char** argv) {
    // The trace lines go to debug.txt in the state folder once the player
    // opens it; a terminal gets them too only when KE_TRACE asks (output sent
    // elsewhere, to a file or a pipe, keeps them). Without the log they stay
    // on stderr.
    if (isatty(STDERR_FILENO) && !qEnvironmentVariableIsSet("KE_TRACE")) platform::SetTraceToStderrBesideSink(false);
    BuildProcessObjects();
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Where the drive resolver reads the mount table and the block devices;
    // tests point these at a fake tree so that a folder plays the card.
    const QByteArray mounts = qgetenv("KE_MOUNTS_FILE"), sysBlock = qgetenv("KE_SYS_BLOCK");
    if (!mounts.isEmpty() || !sysBlock.isEmpty()) platform::SetDriveRoots(mounts.toStdString(), sysBlock.toStdString());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestra"));
    // The desktop entry the windows belong to (kestra.desktop).
    QApplication::setDesktopFileName(QStringLiteral("kestra"));
    theApp.InitInstance();
    return theApp.ExitInstance();
}
