// The viewer's entry point. For now it opens the top-level window and runs
// until it is closed.
#include <QApplication>
#include <QWidget>

#include "platform/langstring.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(QString::fromStdU16String(LoadLangString(147)));
    w.resize(1024, 720);
    w.show();
    return app.exec();
}
