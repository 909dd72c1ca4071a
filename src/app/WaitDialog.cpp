#include "app/WaitDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <vector>

#include "platform/langstring.h"

namespace {

QPointer<QWidget> g_mainWindow;
std::function<void(QWidget*, QWidget*)> g_placement;
int g_runningJobs = 0;

// While jobs run, closing the main window or a job's owner is refused:
// the close event is ignored and Escape (which closes a dialog without one)
// is swallowed. Installed on the application for the length of the jobs.
class CloseGuard final : public QObject {
public:
    std::vector<QPointer<QWidget>> owners;

    bool Guarded(QObject* o) const {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w) return false;
        QWidget* top = w->window();
        if (g_mainWindow && top == g_mainWindow->window()) return true;
        for (const auto& p : owners)
            if (p && top == p->window()) return true;
        return false;
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Close && o->isWidgetType() && static_cast<QWidget*>(o)->isWindow() && Guarded(o)) {
            e->ignore();
            return true;
        }
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape && Guarded(o)) {
            auto* w = static_cast<QWidget*>(o)->window();
            if (qobject_cast<QDialog*>(w)) return true;
        }
        return false;
    }
};

CloseGuard* g_guard = nullptr;

void GuardBegin(QWidget* owner) {
    if (!g_guard) {
        g_guard = new CloseGuard;
        qApp->installEventFilter(g_guard);
    }
    g_guard->owners.emplace_back(owner);
}

void GuardEnd(QWidget* owner) {
    if (!g_guard) return;
    auto& v = g_guard->owners;
    for (auto it = v.begin(); it != v.end(); ++it)
        if (it->data() == owner) {
            v.erase(it);
            break;
        }
    if (g_runningJobs == 0) {
        delete g_guard;  // removes itself from the application
        g_guard = nullptr;
    }
}

QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

constexpr uint32_t kRunOnUi = platform::WM_USER + 2;

}  // namespace

const MessageMap<CWaitDialog>& CWaitDialog::Messages() {
    static const MessageMap<CWaitDialog> map{
        {WM_WAITDLG_DONE, &CWaitDialog::OnJobDone},
        {kRunOnUi, &CWaitDialog::OnRunOnUi},
    };
    return map;
}

CWaitDialog::CWaitDialog(QWidget* parent)
    : QDialog(nullptr), m_pOwner(parent), m_bHadOwner(parent != nullptr), m_msgWindow(this, Messages()) {
    // Template 274: a hidden OK, Cancel, the bar (1152) and the text (1153).
    m_pCancel = new QPushButton(this);
    m_pCancel->setText(QStringLiteral("Cancel"));
    m_pProgress = new QProgressBar(this);
    m_pProgress->setTextVisible(false);
    m_pText = new QLabel(this);
    connect(m_pCancel, &QPushButton::clicked, this, &CWaitDialog::reject);
    m_timer.setInterval(kShowDelayMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { showNormal(); });
}

CWaitDialog::~CWaitDialog() {
    m_timer.stop();
    m_hThread.reset();  // joins; the worker has posted its message already
    m_msgWindow.Close();
}

void CWaitDialog::SetMainWindow(QWidget* w) { g_mainWindow = w; }
void CWaitDialog::SetPlacement(std::function<void(QWidget*, QWidget*)> place) { g_placement = std::move(place); }
QWidget* CWaitDialog::MainWindow() { return g_mainWindow.data(); }
int CWaitDialog::RunningJobs() { return g_runningJobs; }

int CWaitDialog::RunJob(WaitJobProc job, void* context, int maximum, bool counted) {
    m_pContext = context;
    std::function<void(CWaitDialog*)> fn;
    if (job) fn = job;
    return RunJob(std::move(fn), maximum, counted);
}

int CWaitDialog::RunJob(std::function<void(CWaitDialog*)> job, int maximum, bool counted) {
    m_bCounted = counted;
    m_nMaximum = maximum;
    m_job = std::move(job);

    ++g_runningJobs;
    QWidget* owner = m_pOwner.data();
    GuardBegin(owner);

    InitDialog();  // hidden; starts the worker
    bool started = m_hThread != nullptr;
    if (started) {
        m_timer.start();
        m_loop.exec();
        m_timer.stop();
    }
    hide();

    --g_runningJobs;
    GuardEnd(owner);
    if (!started) return kStartFailed;
    if (!OwnerAlive()) return kOwnerGone;
    return m_nResult.load();
}

void CWaitDialog::InitDialog() {
    if (m_bCounted) {
        setWindowFlags(Qt::Dialog | Qt::WindowTitleHint);
        m_pProgress->setRange(0, std::min(m_nMaximum, 0xFFFF));
        m_pProgress->setValue(0);
        m_pProgress->show();
        resize(334, 128);  // the template's 223 x 79 units
        m_pCancel->setGeometry(122, 96, 90, 24);
        m_pProgress->setGeometry(20, 56, 294, 20);
        m_pText->setGeometry(20, 20, 294, 24);
    } else {
        // Busy mode: no caption, a running bar, the caller's text, centred on
        // the main window.
        setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        setFixedSize(450, 200);
        m_pCancel->setGeometry(60, 160, 90, 20);
        m_pCancel->hide();
        m_pText->setGeometry(180, 40, 120, 20);
        m_pProgress->setRange(0, 0);  // marquee
        m_pProgress->setGeometry(60, 80, 300, 20);
        m_pText->setText(m_strMessage);
        QRect area;
        if (g_mainWindow && g_placement)
            g_placement(g_mainWindow, this);
        else if (g_mainWindow)
            area = g_mainWindow->frameGeometry();
        else if (QScreen* s = QGuiApplication::primaryScreen())
            area = s->availableGeometry();
        if (area.isValid()) move((area.left() + area.right() + 1 - width()) / 2, (area.top() + area.bottom() + 1 - height()) / 2);
    }
    setModal(false);
    // Created hidden: keep it above the main window once it shows.
    winId();
    if (g_mainWindow && g_mainWindow->window()->windowHandle() && windowHandle())
        windowHandle()->setTransientParent(g_mainWindow->window()->windowHandle());
    hide();
    m_hThread = platform::Kit().StartThread([this] { WaitJobThreadProc(); });
}

void CWaitDialog::WaitJobThreadProc() {
    if (m_job) m_job(this);
    if (!m_bCancelled.load()) {
        const int max = m_nMaximum;
        RunOnUiThread([this, max] {
            SetBarPos(max);
            return intptr_t(0);
        });
    }
    m_msgWindow.Post({WM_WAITDLG_DONE, 0, 0, nullptr});
}

intptr_t CWaitDialog::OnJobDone(const platform::Message&) {
    m_loop.quit();
    return 0;
}

intptr_t CWaitDialog::OnRunOnUi(const platform::Message& m) {
    auto* fn = static_cast<const std::function<intptr_t()>*>(m.payload.get());
    return fn ? (*fn)() : 0;
}

intptr_t CWaitDialog::RunOnUiThread(const std::function<intptr_t()>& fn) {
    // The pointer travels in the payload; the sender waits, so fn outlives it.
    std::shared_ptr<const void> p(&fn, [](const void*) {});
    return m_msgWindow.Send({kRunOnUi, 0, 0, p});
}

void CWaitDialog::SetBarPos(int pos) {
    if (m_pProgress->maximum() > m_pProgress->minimum()) m_pProgress->setValue(pos);
}

bool CWaitDialog::ReportProgress(int position) {
    if (position < 0 || position > m_nMaximum) return !m_bCancelled.load();
    RunOnUiThread([this, position] {
        SetBarPos(position);
        if (m_bCounted) {
            m_pText->setText(QStringLiteral("%1 %2 / %3").arg(Q(LoadLangString(214))).arg(position).arg(m_nMaximum));
            setWindowTitle(QStringLiteral("%1 %2 / %3").arg(Q(LoadLangString(215))).arg(position).arg(m_nMaximum));
        }
        return intptr_t(0);
    });
    return !m_bCancelled.load();
}

void CWaitDialog::reject() { m_bCancelled = true; }

void CWaitDialog::showEvent(QShowEvent* e) {
    m_bWasShown = true;
    QDialog::showEvent(e);
}

void CWaitDialog::paintEvent(QPaintEvent* e) {
    QDialog::paintEvent(e);
    if (m_bCounted) return;
    // Without a caption the edge keeps the box apart from what lies behind.
    QPainter p(this);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}
