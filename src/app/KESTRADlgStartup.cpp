// The last steps of the main dialog's start: the window centred on the
// screen once its size is known, and the card found at start opened once
// the window is on the screen. Opening a card lists every recording of its
// first folder, which takes seconds on a full card; it runs in its wait
// dialog over the shown window instead of holding the window back.
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <functional>

#include "app/GoogleMapDlg.h"
#include "app/KESTRADlg.h"
#include "app/SourceFolders.h"
#include "controls/SkinBitmaps.h"
#include "platform/textconv.h"
#include "platform/trace.h"

void CKESTRADlg::CloseSplash() {
    if (m_Splash.BitmapSize().isEmpty()) {
        m_Splash.SetBitmap(skin::ResourceBitmap(205));
        m_Splash.SetColourKey(0x808080);
    }
    if (m_bSplash) m_Splash.Hide();
    m_bSplash = 0;
}

void CKESTRADlg::CenterWindow() {
    QRect area(QPoint(0, 0), ScreenSize());
    if (!m_screenOverride.isValid())
        if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) area = s->availableGeometry();
    // The frame is known only once the window is mapped; before that the
    // client stands for it.
    const QRect frame = frameGeometry();
    const QPoint client = geometry().topLeft() - frame.topLeft();
    QPoint at(area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 2);
    at.setX(std::max(area.x(), at.x()));
    at.setY(std::max(area.y(), at.y()));
    setGeometry(QRect(at + client, size()));
}

namespace {

// Runs the start-up open once the dialog first paints (it is on the screen
// then), or after kLatestMs when no paint comes (a window started
// minimised), whichever is first.
class StartupTrigger final : public QObject {
public:
    static constexpr int kLatestMs = 500;
    StartupTrigger(CKESTRADlg* dlg, std::function<void()> run) : QObject(dlg), m_run(std::move(run)) {
        dlg->installEventFilter(this);
        QTimer::singleShot(kLatestMs, this, [this] { Fire("no paint came"); });
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) Fire("the window is on the screen");
        return false;
    }

private:
    void Fire(const char* why) {
        if (m_fired) return;
        m_fired = true;
        platform::Trace("CKESTRADlg: start-up open queued, %s\n", why);
        // Not inside the paint: the open runs wait dialogs of its own.
        QMetaObject::invokeMethod(parent(), m_run, Qt::QueuedConnection);
        deleteLater();
    }
    std::function<void()> m_run;
    bool m_fired = false;
};

}  // namespace

void CKESTRADlg::QueueStartupOpen() {
    m_bStartupOpenPending = true;
    new StartupTrigger(this, [this] {
        m_bWindowUp = true;
        // A map switched on at start is checked, and gets its page, once
        // the window shows.
        if (m_bMapCheckPending) FinishStartupMapCheck();
        else if (m_pGoogleMapDlg && m_pGoogleMapDlg->m_bMapOn) m_pGoogleMapDlg->MakeView();
        RunStartupOpen();
    });
}

void CKESTRADlg::RunStartupOpen() {
    if (!m_bStartupOpenPending || m_bShutDown || m_bExitPending || m_bExitDone) return;
    m_bStartupOpenPending = false;
    // A source the user gave meanwhile (a drop) stays.
    if (WorkRuns() || m_nFileLast >= 0 || !m_vecSourceFolders.empty()) {
        platform::Trace("CKESTRADlg: start-up card open skipped, a source is open\n");
        return;
    }
    platform::Trace("CKESTRADlg: start-up card open\n");
    const std::string card = sources::FirstCardWithDcim();
    if (card.empty()) return;
    m_strDrive = platform::Utf8ToWide(card);
    StartupFolderOpen(card);
}
