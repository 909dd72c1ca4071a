// The play list without the player library: every ".MOV" path is taken, in
// the order given, with its modification time as the start time and its
// size; no frame count, so nothing plays.
#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include <QString>

#include "app/PlayerLink.h"

namespace {

class CFilesPlayerLink final : public CPlayerLink {
public:
    // The three windows go unused; success here only means that the list methods can be called.
    bool Create(platform::Window*, platform::Window*, platform::Window*) override { return true; }
    bool CreatePlayer() override { return true; }
    void Release() override { m_paths.clear(); }
    void Stop() override {}
    void SetSourceType(int) override {}
    // Each call replaces the list. Paths that fail the test are dropped, so an index counts kept
    // paths: from a.mov, b.txt and c.MOV, with both movies on disk, the result is 2 and index 1 is
    // c.MOV.
    int LoadFileList(const std::vector<std::u16string>& paths) override {
        m_paths.clear();
        for (const auto& p : paths) {
            QString q = QString::fromStdU16String(p);
            struct stat st;
            // The name is tested first, so stat runs for movie names alone. It follows links, so a
            // link to a regular file is kept, while a folder named x.mov is not.
            if (q.endsWith(".mov", Qt::CaseInsensitive) && ::stat(q.toLocal8Bit().constData(), &st) == 0 &&
                S_ISREG(st.st_mode))
                m_paths.push_back(p);
        }
        return int(m_paths.size());
    }
    std::vector<std::u16string> GetFileList() override { return m_paths; }
    bool GetFirstFileInfo(uint8_t* e) override {
        m_next = 0;
        return GetNextFileInfo(e);
    }
    // The caller's buffer must hold 44 bytes. At the end of the list it is left untouched. A file
    // that has vanished since loading still yields an entry, all zeros, so entries stay in step
    // with the indexes SelectFile takes.
    bool GetNextFileInfo(uint8_t* e) override {
        if (m_next >= m_paths.size()) return false;
        std::memset(e, 0, 44);
        struct stat st;
        if (::stat(QString::fromStdU16String(m_paths[m_next]).toLocal8Bit().constData(), &st) == 0) {
            time_t t = st.st_mtime;
            struct tm tmv;
            if (localtime_r(&t, &tmv)) {
                // tm_year counts from 1900 and tm_mon from 0: for March 2024 they are 124 and 2,
                // stored as 24 and 3.
                e[14] = uint8_t(tmv.tm_year + 1900 - 2000);
                e[15] = uint8_t(tmv.tm_mon + 1);
                e[16] = uint8_t(tmv.tm_mday);
                e[17] = uint8_t(tmv.tm_hour);
                e[18] = uint8_t(tmv.tm_min);
                e[19] = uint8_t(tmv.tm_sec);
            }
            // Whole mebibytes, rounded down, low byte first: 300 is stored as 44 and 1, and a file
            // below one mebibyte as 0.
            uint32_t mib = uint32_t(uint64_t(st.st_size) / 1048576);
            e[20] = uint8_t(mib);
            e[21] = uint8_t(mib >> 8);
            // Set when owner, group and others all lack the write bit; the mode is read, not the
            // user's actual access.
            if (!(st.st_mode & 0222)) e[22] = 2;
        }
        e[23] = 0;
        ++m_next;
        return true;
    }
    int SelectFile(int index) override { return (index >= 0 && size_t(index) < m_paths.size()) ? 0 : -1; }
    void Close() override {}
    bool IsOpen() override { return false; }
    bool IsPlaying() override { return false; }
    // The answers of Play, Pause, StopPlay and Seek equal those CKEPlayerLink gives while it has
    // no player.
    bool Play() override { return true; }
    int Pause() override { return 1; }
    int StopPlay() override { return 1; }
    int Seek(int) override { return -1; }
    void SetSpeed(int) override {}
    void SetVolume(int) override {}
    void SetRepeatRange(int, int) override {}
    void SetRotate180(bool) override {}
    void SetFrameHalf(int) override {}
    void SetStretch(bool) override {}
    void Redraw() override {}

private:
    std::vector<std::u16string> m_paths;
    size_t m_next = 0;
};

}  // namespace

// PlayerLinkKE.cpp defines this function too, so a program can link just one of the two files.
std::unique_ptr<CPlayerLink> CreateDefaultPlayerLink() { return std::make_unique<CFilesPlayerLink>(); }
