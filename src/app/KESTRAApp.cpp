// Single instance: a lock file in the user's runtime folder (per user, so no
// other user can keep the viewer from starting) plus a local socket on which
// the first instance accepts a request to come to the front.
#include "app/KESTRAApp.h"
#include "app/SignalExit.h"

#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QWidget>

#include "tools/BackUpDlg.h"
#include "tools/FormatDlg.h"
#include "app/KESTRADlg.h"
#include "app/LanguageFont.h"
#include "app/Preferences.h"
#include "platform/file_replace.h"
#include "platform/trash.h"
#include "platform/langstring.h"
#include "platform/trace.h"
#include "platform/userlang.h"

const UiLanguageEntry g_UiLanguages[2] = {
    {u"English", 1033, 1},
    {u"日本語", 1041, 1},
};

CKESTRAApp theApp;

namespace {
struct ProcessObjects {
    std::u16string emptyText;
    prefs::Preferences preferences;
    int32_t gsensorPoint[2] = {0, 0};
};
ProcessObjects& Objects() {
    static ProcessObjects objects;
    return objects;
}
}  // namespace

void BuildProcessObjects() { (void)Objects(); }
prefs::Preferences& ProcessPreferences() { return Objects().preferences; }

namespace {

QString RuntimeFolder() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    return dir;
}

// Beside the lock, so the socket belongs to the instance that holds it (a
// bare name lives in the shared temporary folder, where another session's
// instance would answer, or lose its socket to our removeServer).
QString SocketName() { return RuntimeFolder() + "/" + kInstanceName + ".socket"; }

void RaiseMainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->windowTitle() == QLatin1String(kMainWindowTitle) && w->isVisible()) {
            if (w->isMinimized()) w->showNormal();
            w->raise();
            w->activateWindow();
            return;
        }
    }
}

}  // namespace

CKESTRAApp::CKESTRAApp() = default;
CKESTRAApp::~CKESTRAApp() = default;

bool CheckSingleInstance() {
    CKESTRAApp& app = theApp;
    auto lock = std::make_unique<QLockFile>(RuntimeFolder() + "/" + kInstanceName + ".lock");
    lock->setStaleLockTime(0);  // a lock of a process that died is taken over
    if (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::LockFailedError) {
            // Another instance runs: ask it to come to the front. When it is
            // still starting and not listening yet, end without a word.
            QLocalSocket sock;
            sock.connectToServer(SocketName());
            if (sock.waitForConnected(1000)) {
                sock.write("raise\n");
                sock.waitForBytesWritten(1000);
                sock.disconnectFromServer();
            }
            return false;
        }
        return true;  // no lock could be made: run as the first instance
    }
    app.m_lock = std::move(lock);
    QLocalServer::removeServer(SocketName());
    app.m_server = std::make_unique<QLocalServer>();
    app.m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(app.m_server.get(), &QLocalServer::newConnection, [] {
        while (QLocalSocket* s = theApp.m_server->nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::readyRead, s, [s] {
                if (s->readAll().startsWith("raise")) RaiseMainWindow();
                s->disconnectFromServer();
            });
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    app.m_server->listen(SocketName());
    return true;
}

void CKESTRAApp::ReleaseInstance() {
    if (m_server) {
        m_server->close();
        m_server.reset();
    }
    if (m_lock) {
        m_lock->unlock();
        m_lock.reset();
    }
}

bool CKESTRAApp::InitInstance() {
    if (!CheckSingleInstance()) return false;
    // What writes killed before their rename left behind goes first.
    if (const int n = platform::RemoveAbandonedTemporaries())
        platform::Trace("CKESTRAApp::InitInstance removed %d temporaries of killed writes\n", n);
    if (const int n = platform::RemoveAbandonedTrashRecords())
        platform::Trace("CKESTRAApp::InitInstance removed %d trash records of killed deletes\n", n);
    // A language without a table would show every text empty; English then.
    uint16_t lang = platform::UserDefaultLangId();
    m_wLangID = platform::HasStringTable(lang) ? lang : uint16_t{1033};
    ApplyLanguageFont(m_wLangID);
    {
        CKESTRADlg dlg;
        m_pMainDlg = &dlg;
        dlg.m_fnRunBackupDialog = [&dlg] { RunBackupDialog(dlg); };
        dlg.m_fnRunToolBox = [&dlg] {
            CFormatDlg box(&dlg);
            box.DoModal();
        };
        // A termination signal closes what is open above the main window,
        // then leaves as the close button does.
        SignalExit onSignal([&dlg] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w); d && d != &dlg && d->isVisible()) d->reject();
            dlg.OnExit();
        });
        dlg.exec();
        // The dialog's destructor writes the settings; the instance lock is
        // released only after that, so a quick restart reads fresh settings.
    }
    ReleaseInstance();
    return false;
}

int CKESTRAApp::ExitInstance() { return 0; }
