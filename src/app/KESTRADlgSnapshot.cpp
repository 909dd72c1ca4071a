// The main dialog's SNAPSHOT command (the shown frame, or the companion
// window in the pane, as a JPEG with the date and GPS position in EXIF) and
// its own KML export of the checked recordings' route.
#include <sys/stat.h>

#include <QBuffer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <ctime>

#include "app/ExifWriter.h"
#include "app/KESTRADlg.h"
#include "app/SourceFolders.h"
#include "app/WaitDialog.h"
#include "controls/ColorListCtrl.h"
#include "controls/TextProgressCtrl.h"
#include "platform/file_replace.h"
#include "platform/textconv.h"
#include "platform/langstring.h"
#include "platform/thread.h"
#include "platform/trace.h"
#include "sdk/KESDK.h"

using namespace LayoutIds;

namespace {

QString Text(uint32_t id) { return QString::fromStdU16String(LoadLangString(id)); }

// Inode of a file, 0 when there is none.
unsigned long InodeOf(const std::u16string& path) {
    struct stat st;
    return ::stat(platform::WideToUtf8(path).c_str(), &st) == 0 ? static_cast<unsigned long>(st.st_ino) : 0;
}

// How long a frame snapshot may take to appear before the EXIF pass gives
// up: the library writes it when the frame is next presented.
constexpr int kExifPollMs = 100;
constexpr int kExifPolls = 50;

// JPEG quality of a captured companion window (the library's frame
// snapshots use their own fixed quality).
constexpr int kCaptureQuality = 90;

}  // namespace

// The frame the pane shows: the player's last report of one, else the
// slider's position.
int CKESTRADlg::SnapshotFrame() const { return m_nShownFrame >= 0 ? m_nShownFrame : m_nCurPos; }

std::u16string CKESTRADlg::MakeSnapshotName() const {
    const int row = (m_FileList ? m_FileList->GetSelectedRow() : -1) + 1;
    const char* suffix = "";
    if (m_nViewMode == 0) suffix = m_nSideWindows == 1 ? "sensor" : m_nSideWindows == 2 ? "map" : "";
    char buf[96];
    const int frame = SnapshotFrame();
    std::snprintf(buf, sizeof buf, "snapshot-%03d-%03d-%06d-%s.jpg", row, m_FileIndx_Cur - m_nSnapFirstIndex,
                  frame < 0 ? 0 : frame, suffix);
    return QString::fromLatin1(buf).toStdU16String();
}

std::u16string CKESTRADlg::CompleteSnapshotName(const std::u16string& chosen) {
    // Case-sensitive, and only from the second character on: "Trip.JPG"
    // and ".jpg" both get the extension.
    return chosen.find(u".jpg", 1) != std::u16string::npos ? chosen : chosen + u".jpg";
}

void CKESTRADlg::OnSnapshot() {
    m_nSavedPlayState = m_nPlayState;
    if (m_nPlayState == 0) {
        OnPlayPause();
        // The frames shown up to the pause are reported by messages still
        // waiting: the name and the EXIF time take the last of them.
        m_msgWindow.DeliverPosted();
    }
    m_nSnapFirstIndex = 0;
    m_nSnapCount = m_nFileLast + 2;
    m_nSnapIndexInGroup = m_FileIndx_Cur;

    // The frame's EXIF: the recording's start plus the position in whole
    // seconds, and the fix shown now. Taken before the dialog runs, while
    // the player stands still on the frame.
    const _GpsValEntry fix = m_GpsCur;
    ExifPositionRecord rec;
    if (m_FileIndx_Cur >= 1 && m_FileIndx_Cur <= int(m_FileTable.size())) {
        const FileTableRecord& r = m_FileTable[size_t(m_FileIndx_Cur - 1)];
        const int fps = r.fps;
        const int frame = SnapshotFrame();
        rec.time = r.start + (fps > 0 && frame > 0 ? frame / fps : 0);
    }
    rec.latitude = fix.latitude;
    rec.longitude = fix.longitude;
    rec.altitude = 0.0;
    rec.speedKmh = fix.speed;
    rec.course = fix.course;

    // The modal save dialog keeps the window from other input meanwhile.
    QFileDialog dlg(this, Text(110));
    dlg.setObjectName(QStringLiteral("SnapshotDialog"));
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setNameFilter(QStringLiteral("Files(*.jpg)"));
    const std::u16string proposed = MakeSnapshotName();
    platform::Trace("CKESTRADlg::OnSnapshot %s\n", platform::WideToUtf8(proposed).c_str());
    dlg.selectFile(QString::fromStdU16String(proposed));
    m_bSnapshotDialog = 1;
    const bool chosen = dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty();
    m_bSnapshotDialog = 0;

    bool frameSnapshot = false;
    std::u16string name;
    if (chosen) {
        name = CompleteSnapshotName(QDir::cleanPath(dlg.selectedFiles().first()).toStdU16String());
        bool take = true;
        if (QFileInfo::exists(QString::fromStdU16String(name))) {
            QMessageBox ask(QMessageBox::Question, QString(), Text(356), QMessageBox::Ok | QMessageBox::Cancel, this);
            ask.setObjectName(QStringLiteral("OverwriteQuestion"));
            take = ask.exec() == QMessageBox::Ok;
        }
        if (take) {
            if (m_nViewMode == 0 && (m_nSideWindows == 1 || m_nSideWindows == 2)) {
                // The window is captured once it has painted again.
                m_strSnapshotPath = name;
                if (!m_pTimer100) {
                    m_pTimer100 = new QTimer(this);
                    connect(m_pTimer100, &QTimer::timeout, this, [this] { OnSnapshotTimer(); });
                }
                m_pTimer100->start(500);
            } else {
                m_nPendingExifInode = InodeOf(name);
                frameSnapshot = m_pPlayer->SnapShot(name) == 1;
                if (!frameSnapshot) ShowMessage(305, true);
            }
        }
    }

    if (m_nSavedPlayState != 1 && m_nPlayState == 1) OnPlayPause();
    if (m_VideoWnd[0] && m_nPlayState == 1) m_VideoWnd[0]->update();
    m_pPlayer->Redraw();

    // The date, altitude and direction go into the frame snapshot once it
    // is there (the library writes it when the frame is next presented:
    // at once while paused). Only with a fix: no made-up position.
    if (frameSnapshot && fix.valid == 1) {
        m_strPendingExif = name;
        m_PendingExifRecord = rec;
        m_nSnapshotWaits = kExifPolls;
        RunPendingExifPass();
    }
}

void CKESTRADlg::RunPendingExifPass() {
    if (m_strPendingExif.empty()) return;
    const unsigned long ino = InodeOf(m_strPendingExif);
    // The library replaces a file by renaming a new one over it: a new
    // inode means its snapshot is complete.
    if (ino == 0 || ino == m_nPendingExifInode) {
        if (--m_nSnapshotWaits <= 0) {
            platform::Trace("CKESTRADlg::OnSnapshot - the snapshot was not written\n");
            m_strPendingExif.clear();
            ShowMessage(305, true);
            return;
        }
        if (!m_pExifTimer) {
            m_pExifTimer = new QTimer(this);
            m_pExifTimer->setSingleShot(true);
            connect(m_pExifTimer, &QTimer::timeout, this, [this] { RunPendingExifPass(); });
        }
        m_pExifTimer->start(kExifPollMs);
        return;
    }
    const std::u16string path = m_strPendingExif;
    m_strPendingExif.clear();
    if (!SaveJpegWithExifGdiplus(m_PendingExifRecord, path, m_GpsReadout.m_bMph ? 1 : 0))
        ShowMessage(platform::IsNoSpaceError(platform::LastWriteError()) ? 482 : 305, true);
    else platform::Trace("CKESTRADlg::OnSnapshot EXIF written %s\n", platform::WideToUtf8(path).c_str());
}

void CKESTRADlg::OnSnapshotTimer() {
    QWidget* w = nullptr;
    if (m_nSideWindows == 1) w = m_pGSensorDlg;
    else if (m_nSideWindows == 2) w = m_pGoogleMapDlg;
    if (m_pTimer100) m_pTimer100->stop();
    if (!w || !w->isVisible()) {
        ShowMessage(305, true);
        return;
    }
    // The client area as the screen shows it (the map's web view included).
    const QImage img = CaptureWindowBitmap(w).convertToFormat(QImage::Format_RGB32);
    platform::Trace("CKESTRADlg::OnSnapshotTimer %dx%d window %dx%d\n", img.width(), img.height(), w->width(), w->height());
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    if (img.isNull() || !img.save(&buf, "JPEG", kCaptureQuality)) {
        ShowMessage(305, true);
        return;
    }
    const std::vector<uint8_t> jpeg(bytes.begin(), bytes.end());
    ExifPositionRecord rec;
    if (m_FileIndx_Cur >= 1 && m_FileIndx_Cur <= int(m_FileTable.size())) {
        const FileTableRecord& r = m_FileTable[size_t(m_FileIndx_Cur - 1)];
        const int frame = SnapshotFrame();
        rec.time = r.start + (r.fps > 0 && frame > 0 ? frame / r.fps : 0);
    }
    rec.latitude = m_GpsCur.latitude;
    rec.longitude = m_GpsCur.longitude;
    rec.speedKmh = m_GpsCur.speed;
    rec.course = m_GpsCur.course;
    bool ok;
    if (m_GpsCur.valid == 1) {
        ok = SaveJpegBytesWithExif(rec, jpeg, m_strSnapshotPath, m_GpsReadout.m_bMph ? 1 : 0) == 1;
    } else {
        // No fix: the picture without a made-up position, written beside and renamed.
        ok = platform::ReplaceFileContents(platform::WideToUtf8(m_strSnapshotPath), bytes.constData(), size_t(bytes.size()));
    }
    if (!ok) ShowMessage(platform::IsNoSpaceError(platform::LastWriteError()) ? 482 : 305, true);
}

// ---- KML export ----------------------------------------------------------------

bool CKESTRADlg::StartKmlExport(const JobGroupItem* items, int count) {
    JoinKmlExport();
    m_KmlItems.assign(items, items + (items && count > 0 ? count : 0));
    m_nKmlItemCount = int(m_KmlItems.size());
    m_bKmlFailed = false;
    m_kmlThread = std::thread(&CKESTRADlg::KmlExportThread, this);
    return true;
}

void CKESTRADlg::JoinKmlExport() {
    if (m_kmlThread.joinable()) m_kmlThread.join();
}

void CKESTRADlg::KmlExportThread(CKESTRADlg* dlg) {
    for (int k = 0; k < dlg->m_nKmlItemCount && dlg->m_nJobActive; ++k) {
        const JobGroupItem& item = dlg->m_KmlItems[size_t(k)];
        const std::string path = platform::WideToUtf8(JobOutputPath(item)) + ".kml";
        // Written beside the place and renamed over the earlier file only
        // when complete: a kill or a full disk leaves that file as it was.
        platform::ReplacingFile f;
        if (!f.Open(path)) {
            platform::Trace("CKESTRADlg::KmlExportThread - cannot create %s\n", path.c_str());
            if (platform::IsNoSpaceError(f.Error())) dlg->m_nJobError = 482;
            else dlg->m_bKmlFailed = true;
            break;
        }
        bool ok = true;
        std::string text;
        auto flush = [&] {
            ok = ok && f.Write(text.data(), text.size());
            text.clear();
        };
        auto put = [&](const std::string& s) {
            text += s;
            if (text.size() >= 64 * 1024) flush();
        };
        put(KE_KmlHead(""));
        const int64_t first = item.firstIndex, end = first + (item.count > 0 ? item.count : 0);
        for (int64_t i = first; i < end && dlg->m_nJobActive; ++i) {
            std::vector<_GpsValEntry> samples;
            dlg->m_pPlayer->GetGPSData(&samples, int(i), 1);
            for (const _GpsValEntry& s : samples) {
                _GpsValEntry v = s;
                if (v.valid == 1) put(KE_KmlPosition(v.longitude, v.latitude));
            }
            dlg->m_msgWindow.Post(platform::Message{WM_KE_JOB_STEP, 0, 0, nullptr});
        }
        // Closed with its closing lines also when STOP ended the export, so
        // what was written stays a readable file.
        put(KE_KmlTail());
        flush();
        ok = ok && f.Commit();
        if (!ok) {
            platform::Trace("CKESTRADlg::KmlExportThread - write error on %s (%d)\n", path.c_str(), f.Error());
            // A full disk is named as the cause.
            if (platform::IsNoSpaceError(f.Error())) dlg->m_nJobError = 482;
            else dlg->m_bKmlFailed = true;
            break;
        }
    }
    dlg->m_msgWindow.Post(platform::Message{WM_KE_JOB_DONE, 0, 0, nullptr});
}

void CKESTRADlg::StartKmlByGpsLog(std::vector<GPSLOG_LIST> entries) {
    KE_ExportKmlByGpsLog(m_strBackupFolder, std::move(entries));
}
