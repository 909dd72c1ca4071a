// Helpers of the periphery tests: files made and read without the code
// under test, the immutable flag that makes a file or folder read-only even
// for root, and a controller for the card handlers.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "card/card_fixture.h"
#include "card/card_test_util.h"
#include "fixtures/card_image_builder.h"
#include "sdk/KESDK.h"

namespace periphery {

// Sets or clears the immutable flag; false where the file system or the
// user's rights do not allow it.
inline bool SetImmutable(const std::string& path, bool on) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Makes path (a file or a folder) unwritable: immutable for root, else
// without write permission. Undone by the guard's destructor.
class ReadOnlyGuard {
public:
    explicit ReadOnlyGuard(std::string path) : m_path(std::move(path)) {
        if (::geteuid() == 0) {
            m_immutable = SetImmutable(m_path, true);
            m_ok = m_immutable;
        } else {
            struct stat st {};
            m_ok = ::stat(m_path.c_str(), &st) == 0 && ::chmod(m_path.c_str(), st.st_mode & 0555) == 0;
            m_mode = st.st_mode & 07777;
        }
    }
    ~ReadOnlyGuard() {
        if (m_immutable) SetImmutable(m_path, false);
        else if (m_ok) ::chmod(m_path.c_str(), m_mode);
    }
    bool ok() const { return m_ok; }

private:
    std::string m_path;
    bool m_ok = false;
    bool m_immutable = false;
    mode_t m_mode = 0;
};

// A controller for the card handlers, deleted with the guard.
struct CtrlGuard {
    KECtrl* ctrl = KE_CreateCtrl();
    ~CtrlGuard() { KE_DestroyCtrl(ctrl); }
};

inline std::vector<uint8_t> Bytes(const std::string& path, uint64_t at, size_t n) {
    std::vector<uint8_t> v(n);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t got = fd >= 0 ? ::pread(fd, v.data(), n, off_t(at)) : -1;
    if (fd >= 0) ::close(fd);
    v.resize(got > 0 ? size_t(got) : 0);
    return v;
}

// Card handlers against a sparse camera card just over 2 GiB whose settings
// sector holds bytes that no handler writes, so that every change shows.
class CardImageTest : public cardtest::UtcCardTest {
protected:
    std::string Card() {
        std::string img = dir.file("card.img");
        fixture::CardImageBuilder b(img, 0x400001);
        EXPECT_TRUE(b.ok());
        fixture::BuildStandardCard(b, 2);
        std::vector<uint8_t> s(512);
        for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(0x80 + i * 7);
        b.SetSettings(0, s);
        settings = b.SettingsAddress();
        return img;
    }
    // A copy of the image to compare with, and the settings sector now.
    std::string Keep(const std::string& img) {
        std::string before = img + ".before";
        EXPECT_TRUE(fixture::SparseCopy(img, before));
        oldSettings = Bytes(img, settings, 512);
        return before;
    }
    uint64_t settings = 0;
    std::vector<uint8_t> oldSettings;
    CtrlGuard card;
};

}  // namespace periphery
