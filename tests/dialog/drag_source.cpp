// A file manager's drag, for the window tests: a small window titled
// "drag source" at (0, 0) that starts a drag of the paths given as
// arguments when the mouse is pressed on it; xdotool then moves the pointer
// onto the viewer and lets go, so the viewer gets a real X drop. It prints
// "drag_source: ready" once on the screen, "drag_source: pressed" when the
// drag starts, "drag_source: over" when a target takes it and
// "drag_source: <action>" when the
// drag ends on its side (the target may still be asking for the data: it
// stays until it is ended).
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class Source final : public QWidget {
public:
    explicit Source(QList<QUrl> urls) : m_urls(std::move(urls)) {
        setWindowTitle(QStringLiteral("drag source"));
        setGeometry(0, 0, 160, 120);
    }

protected:
    // Ready once it is on the screen (its first paint), not when asked to show.
    void paintEvent(QPaintEvent*) override {
        if (m_painted) return;
        m_painted = true;
        std::printf("drag_source: ready\n");
        std::fflush(stdout);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton || m_started) return;
        m_started = true;
        std::printf("drag_source: pressed\n");
        std::fflush(stdout);
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setUrls(m_urls);
        drag->setMimeData(mime);
        // The target's answer while the drag is over it: the test lets go
        // only once a target has taken the drag.
        QObject::connect(drag, &QDrag::actionChanged, [](Qt::DropAction a) {
            if (a == Qt::IgnoreAction) return;
            std::printf("drag_source: over, action %d\n", int(a));
            std::fflush(stdout);
        });
        const Qt::DropAction a = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        const char* name = a == Qt::CopyAction ? "copy" : a == Qt::MoveAction ? "move" : a == Qt::LinkAction ? "link" : "ignored";
        std::printf("drag_source: %s\n", name);
        std::fflush(stdout);
    }

private:
    QList<QUrl> m_urls;
    bool m_started = false;
    bool m_painted = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QList<QUrl> urls;
    for (int i = 1; i < argc; ++i) urls << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
    Source w(urls);
    w.show();
    return app.exec();
}
