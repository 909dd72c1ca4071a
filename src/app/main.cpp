// The viewer's entry point. The program places its top-level windows itself,
// which needs the X11 platform plugin (also under XWayland).
#include <QApplication>

#include "app/KESTRAApp.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestra"));
    theApp.InitInstance();
    return theApp.ExitInstance();
}
