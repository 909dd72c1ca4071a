// Power events. A switch between mains and battery closes the source, as
// the power-status broadcast does: UPower's OnBattery property, announced
// on the system bus. (Only that switch: a battery's charge moving by a few
// per cent would otherwise close the source again and again.)
// Sleep and resume: the desktop's login manager announces both with its
// PrepareForSleep signal on the system bus. Before the machine sleeps the
// card is let go (playback paused, the movies locked again, the source
// closed and the list emptied), since it may be pulled or changed meanwhile;
// after resume the folder that was open is opened again when it is there.
#include <sys/stat.h>

#include <utility>

#ifdef KE_HAVE_DBUS
#include <QDBusConnection>
#endif

#include "app/KESTRADlg.h"
#include "app/SourceFolders.h"
#include "controls/ColorListCtrl.h"
#include "platform/textconv.h"
#include "platform/trace.h"

void CKESTRADlg::InitPowerWatch() {
#ifdef KE_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        platform::Trace("CKESTRADlg: no system bus, sleep is not watched\n");
        return;
    }
    const bool ok = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                                this, SLOT(OnPrepareForSleep(bool)));
    platform::Trace("CKESTRADlg: sleep watch %s\n", ok ? "on" : "refused");
    const bool power = bus.connect(QStringLiteral("org.freedesktop.UPower"), QStringLiteral("/org/freedesktop/UPower"),
                                   QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
                                   this, SLOT(OnPowerPropertiesChanged(QString,QVariantMap,QStringList)));
    platform::Trace("CKESTRADlg: power status watch %s\n", power ? "on" : "refused");
#endif
}

void CKESTRADlg::OnPowerPropertiesChanged(const QString& iface, const QVariantMap& changed, const QStringList& invalidated) {
    if (iface != QLatin1String("org.freedesktop.UPower")) return;
    const QString onBattery = QStringLiteral("OnBattery");
    if (changed.contains(onBattery) || invalidated.contains(onBattery)) OnPowerBroadcast(kPowerStatusChange);
}

void CKESTRADlg::OnPowerBroadcast(int event) {
    platform::Trace("CKESTRADlg::OnPowerBroadcast %d\n", event);
    if (event != kPowerStatusChange || SourceChangeRefused("a power status change")) return;
    ReleaseSource();
    m_bStillShown = 0;
    m_FileList->setFocus();
    m_bFileChoice = 0;
}

// The movies locked again, the source closed, its rows and folders gone.
void CKESTRADlg::ReleaseSource() {
    RelockSource();
    ClearSource();
    m_strDrive.clear();
    m_FileList->DeleteAllItems();
    m_vecSourceFolders.clear();
    m_vecSourcePaths.clear();
}

void CKESTRADlg::OnPrepareForSleep(bool sleeping) {
    platform::Trace("CKESTRADlg::OnPrepareForSleep %d\n", sleeping ? 1 : 0);
    if (sleeping) {
        // A load or a job in its wait dialog keeps the source; it ends on its own.
        if (SourceChangeRefused("sleep")) return;
        m_strResumeFolder.clear();
        if (m_nFileLast >= 0 && m_cSourceKind == SOURCE_FOLDER && !m_bFileChoice)
            m_strResumeFolder = m_strDrive.empty() ? m_strMovieFolder : m_strDrive;
        m_strDriveBeforeSleep = m_strDrive;
        if (m_pPlayer->IsPlaying()) OnPlayPause();
        ReleaseSource();
        return;
    }
    if (m_strResumeFolder.empty() || SourceChangeRefused("resume")) return;
    const std::u16string folder = std::exchange(m_strResumeFolder, {});
    struct stat st {};
    if (::stat(platform::WideToUtf8(folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        platform::Trace("CKESTRADlg: the folder of before the sleep is gone\n");
        return;
    }
    const bool wasDrive = folder == m_strDriveBeforeSleep;
    if (OpenFolder(QString::fromStdU16String(folder)) == 1 && wasDrive) m_strDrive = folder;
}
