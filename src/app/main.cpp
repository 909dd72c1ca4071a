// The viewer's entry point. The program places its top-level windows itself,
// which needs the X11 platform plugin (also under XWayland).
#include <QApplication>

#include "app/KESTRAApp.h"
#include "platform/drive.h"

int main(int argc, char** argv) {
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
