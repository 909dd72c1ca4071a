#include "app/InetConnectionAsync.h"

#include <algorithm>

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "app/MapServiceSettings.h"
#include "app/WaitDialog.h"
#include "platform/langstring.h"

CInetConnectionAsync::CInetConnectionAsync(std::string homeUrl, uint32_t periodMs, uint32_t timeoutMs)
    : m_strHomeUrl(std::move(homeUrl)), m_nPeriodMs(periodMs), m_nTimeoutMs(timeoutMs) {
    if (m_strHomeUrl.empty()) m_strHomeUrl = MapServiceSettings::Read().homeUrl;
    m_hThread = platform::Kit().StartThread([this] { CheckThread(); });
}

CInetConnectionAsync::~CInetConnectionAsync() {
    if (m_hThread) {
        m_nStop.store(1);
        m_hThread->WaitFor(platform::kInfinite);
        m_hThread.reset();
    }
}

bool CInetConnectionAsync::ProbeUrl(const std::string& url, uint32_t timeoutMs, const std::atomic<int>* stop) {
    QUrl u(QString::fromStdString(url));
    if (!u.isValid() || (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https"))) return false;
    // A manager of its own: this runs on the checking thread as well as on
    // the UI thread, and a manager belongs to the thread that made it.
    QNetworkAccessManager nam;
    QNetworkRequest req(u);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setTransferTimeout(static_cast<int>(timeoutMs));
    QNetworkReply* reply = nam.head(req);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline.start(static_cast<int>(timeoutMs));
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, reply, [reply, stop] {
        if (stop && stop->load()) reply->abort();
    });
    poll.start(50);
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool answered = status.isValid() && status.toInt() > 0;
    delete reply;
    return answered;
}

bool CInetConnectionAsync::Check() const {
    if (!m_nEnabled.load()) return false;
    return ProbeUrl(m_strHomeUrl, m_nTimeoutMs, &m_nStop);
}

void CInetConnectionAsync::SleepCycle() {
    uint32_t slept = 0;
    while (slept < m_nPeriodMs && !m_nStop.load()) {
        const uint32_t step = std::min<uint32_t>(50, m_nPeriodMs - slept);
        platform::Sleep(step);
        slept += step;
    }
}

void CInetConnectionAsync::CheckThread() {
    while (!m_nStop.load()) {
        if (Check()) {
            SleepCycle();
            // Switched off meanwhile: the success is stale.
            if (!m_nStop.load() && m_nEnabled.load()) m_nConnected.store(1);
        } else {
            m_nConnected.store(0);
            SleepCycle();
        }
    }
}

void CInetConnectionAsync::SetEnabled(bool enable) {
    m_nEnabled.store(enable ? 1 : 0);
    m_nConnected.store(Check() ? 1 : 0);
}

int CInetConnectionAsync::CheckWithWaitDialog(QWidget* owner) {
    CWaitDialog dlg(owner);
    dlg.m_strMessage = QString::fromStdU16String(LoadLangString(214));
    dlg.RunJob([this](CWaitDialog* d) {
        m_nConnected.store(Check() ? 1 : 0);
        d->m_nResult = 1;
    });
    return m_nConnected.load();
}
