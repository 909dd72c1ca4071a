// The main window's source around a card job that unmounts the card (the
// speed test): closed only when it lies on that card, and given back
// afterwards as it was, its kind, row and file. Locked movies opened for
// play keep their headers in memory only; the re-lock that closes the
// source forgets them, so they are kept here with the trailer each was
// opened from, and taken again only for a file that still ends in that very
// trailer (a card changed meanwhile gets nothing of them).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "app/KESTRADlg.h"
#include "controls/ColorListCtrl.h"
#include "platform/drive.h"
#include "platform/regular_file.h"
#include "platform/crypto_aes.h"
#include "platform/textconv.h"
#include "platform/trace.h"
#include "sdk/AVICtx/fileio/MovieLockState.h"
#include "sdk/KESDK.h"
#include "tools/FormatDlg.h"

namespace {

std::string U8(const std::u16string& s) { return platform::WideToUtf8(s); }

// The last 183 bytes of a file that ends in a whole lock trailer.
bool ReadTrailer(const std::u16string& path, uint8_t out[183]) {
    struct stat st {};
    const int fd = platform::OpenRegularFile(U8(path), O_RDONLY | O_NOFOLLOW, 0, &st);
    if (fd < 0) return false;
    const bool ok = movielock::EndsInLockTrailer(fd, st.st_size) &&
                    pread(fd, out, 183, st.st_size - 183) == 183;
    ::close(fd);
    return ok;
}

bool Exists(const std::u16string& path) {
    struct stat st {};
    return !path.empty() && ::stat(U8(path).c_str(), &st) == 0;
}

}  // namespace

void CFormatDlg::KeptSource::Wipe() {
    for (Held& h : held) platform::SecureZero(h.header, sizeof h.header);
    *this = KeptSource();
}

std::vector<std::string> CFormatDlg::CardMounts(const std::string& diskPath) {
    // Every mount of the card's disk (an image file mounts too).
    std::vector<std::string> mounts;
    for (const auto& [source, point] : platform::MountTable()) {
        platform::DriveInfo info;
        if (!source.empty() && source[0] == '/' && platform::ResolveDrive(source, info) == 0 && info.diskPath == diskPath)
            mounts.push_back(point);
    }
    return mounts;
}

bool CFormatDlg::SourceOnCard(const std::string& diskPath) const {
    if (!m_pMain || diskPath.empty()) return false;
    const CKESTRADlg& d = *m_pMain;
    std::vector<std::u16string> places = d.m_vecSourceFolders;
    places.insert(places.end(), d.m_vecSourcePaths.begin(), d.m_vecSourcePaths.end());
    places.push_back(d.m_strMovieFile);
    places.push_back(d.m_strMovieFolder);
    if (d.m_cSourceKind == SOURCE_CARD && !d.m_vecCardDrive.empty()) places.push_back(d.m_vecCardDrive.front());
    const std::vector<std::string> mounts = CardMounts(diskPath);
    for (const std::u16string& w : places) {
        if (w.empty()) continue;
        const std::string p = U8(w);
        platform::DriveInfo info;
        if (platform::ResolveDrive(p, info) == 0 && info.diskPath == diskPath) return true;
        for (std::string m : mounts) {
            while (m.size() > 1 && m.back() == '/') m.pop_back();
            if (p == m || (p.size() > m.size() && p.compare(0, m.size(), m) == 0 && p[m.size()] == '/')) return true;
        }
    }
    return false;
}

void CFormatDlg::KeepSource(KeptSource* k) const {
    k->Wipe();
    if (!m_pMain || m_pMain->m_nFileLast < 0) return;
    const CKESTRADlg& d = *m_pMain;
    k->open = true;
    k->kind = d.m_cSourceKind;
    k->folders = d.m_vecSourceFolders;
    k->paths = d.m_vecSourcePaths;
    k->cardDrive = d.m_vecCardDrive;
    k->movieFile = d.m_strMovieFile;
    k->movieFolder = d.m_strMovieFolder;
    k->drive = d.m_strDrive;
    k->fileChoice = d.m_bFileChoice;
    k->row = std::max(0, d.m_nListSel);
    k->file = std::max(0, d.m_FileIndx_Cur - 1);
    std::vector<std::u16string> movies = d.m_vecSourcePaths;
    if (!d.m_strMovieFile.empty()) movies.push_back(d.m_strMovieFile);
    for (const std::u16string& p : movies) {
        KeptSource::Held h;
        h.path = p;
        if (KE_GetMoviePlayHeader(p, h.header) && ReadTrailer(p, h.trailer)) k->held.push_back(h);
        platform::SecureZero(h.header, sizeof h.header);
    }
}

void CFormatDlg::CloseSourceForCard() {
    if (!m_pMain) return;
    m_pMain->m_bPasswordBusy = 1;
    m_pMain->RelockSource();
    m_pMain->ClearSource();
    m_pMain->ClearFileList();
    m_pMain->m_bPasswordBusy = 0;
}

void CFormatDlg::RestoreSource(KeptSource* k) {
    if (!m_pMain || !k->open) {
        k->Wipe();
        return;
    }
    CKESTRADlg& d = *m_pMain;
    // The headers again, for the files that still end in their trailer.
    int taken = 0;
    for (const KeptSource::Held& h : k->held) {
        uint8_t now[183];
        if (ReadTrailer(h.path, now) && std::memcmp(now, h.trailer, sizeof now) == 0 &&
            KE_SetMoviePlayHeader(h.path, h.header))
            ++taken;
    }
    const size_t held = k->held.size();
    const char kind = k->kind;
    const int row = k->row, file = k->file;
    const std::u16string first = kind == SOURCE_FILE                       ? k->movieFile
                                 : kind == SOURCE_CARD                      ? (k->cardDrive.empty() ? u"" : k->cardDrive[0])
                                 : !k->paths.empty() && k->fileChoice       ? k->paths.front()
                                 : size_t(row) < k->folders.size()          ? k->folders[size_t(row)]
                                                                            : std::u16string();
    if (!Exists(first)) {
        // The card came back elsewhere, or not at all: nothing to give back.
        platform::Trace("CFormatDlg: the source of before the card job is gone\n");
        k->Wipe();
        return;
    }
    d.m_cSourceKind = kind;
    d.m_vecSourceFolders = k->folders;
    d.m_vecSourcePaths = k->paths;
    d.m_vecCardDrive = k->cardDrive;
    d.m_strMovieFile = k->movieFile;
    d.m_strMovieFolder = k->movieFolder;
    d.m_strDrive = k->drive;
    d.m_bFileChoice = k->fileChoice;
    k->Wipe();
    platform::Trace("CFormatDlg: source %c given back at row %d file %d (%d of %d headers)\n", kind, row, file, taken,
                    int(held));
    if (kind == SOURCE_FILE || kind == SOURCE_CARD) {
        if (!d.OpenSourceJob()) return;
    } else {
        d.FillFolderRows();
        d.ReloadFolderRow(std::min<int>(row, int(d.m_vecSourceFolders.size()) - 1), d.m_bFileChoice == 0);
    }
    if (file > 0 && file <= d.m_nFileLast) {
        d.m_nKeepFileIndex = file;
        d.SelectKeptFile(std::max(0, d.m_nListSel));
    }
}
