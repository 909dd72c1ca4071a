// The raw card's source-opening job (kind 'C', which no command of the
// window stores) through the dialog's own entry, over the player library
// and sparse card images built from the card's byte map: each result of
// the card opening gives its message, the movie password of the card's
// folder is checked first, and the PC's UTC offset lands in the settings
// sector.
#include <gtest/gtest.h>

// Before Qt: the builder has a member named like a Qt keyword.
#include "fixtures/card_image_builder.h"

#include <QDir>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>

#include "app/KESTRADlg.h"
#include "app/dlg_test_access.h"
#include "lock/lock_test_util.h"
#include "platform/drive.h"
#include "platform/textconv.h"
#include "platform/trace.h"
#include "sdk/KESDK.h"
#include "tools/ToolMessages.h"
#include "ui/QtTestApp.h"

namespace {

class CardSource : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    std::unique_ptr<CKESTRADlg> dlg;
    std::mutex lock;
    std::vector<uint32_t> messages;  // string ids shown, in order
    std::vector<QString> texts;
    std::string oldTz;
    bool hadTz = false;

    void SetUp() override {
        qputenv("KE_NO_MESSAGE_BOXES", "1");
        // A zone nine hours east of UTC, without daylight saving.
        if (const char* tz = std::getenv("TZ")) {
            hadTz = true;
            oldTz = tz;
        }
        setenv("TZ", "JST-9", 1);
        tzset();
        std::ofstream(T() + "/mounts") << "";
        QDir().mkpath(QString::fromStdString(T() + "/sys"));
        platform::SetDriveRoots(T() + "/mounts", T() + "/sys");
        SetToolMessageHook([this](uint32_t id, const QString& text) {
            std::lock_guard<std::mutex> g(lock);
            messages.push_back(id);
            texts.push_back(text);
            return QMessageBox::Ok;
        });
        // The player library's own link: the card is opened by the library.
        dlg = std::make_unique<CKESTRADlg>(nullptr, nullptr, T() + "/Default_Folder.ini");
        DlgTest::SetScreenSize(*dlg, {1280, 1024});
        dlg->show();
        uitest::Pump(20);
        uitest::PumpUntil([&] { return !dlg->m_bStartupOpenPending; }, 5000);
        // After the controller, which puts its log in the sink's place.
        platform::SetTraceSink([this](std::string_view l) {
            const std::string s(l);
            if (s.rfind("CKESTRADlg message ", 0) != 0) return;
            std::lock_guard<std::mutex> g(lock);
            messages.push_back(uint32_t(std::stoul(s.substr(19))));
        });
    }
    void TearDown() override {
        dlg.reset();
        KE_CloseCard();
        SetToolMessageHook(nullptr);
        platform::SetTraceSink(nullptr);
        platform::SetDriveRoots("", "");
        if (hadTz) setenv("TZ", oldTz.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    std::string T() const { return tmp.path().toStdString(); }
    std::vector<uint32_t> Messages() {
        std::lock_guard<std::mutex> g(lock);
        return messages;
    }
    // The job as the window would start it for a card drive.
    int Open(const std::string& drive, const std::u16string& password = u"") {
        {
            std::lock_guard<std::mutex> g(lock);
            messages.clear();
            texts.clear();
        }
        dlg->m_cSourceKind = SOURCE_CARD;
        dlg->m_vecCardDrive.clear();
        if (!drive.empty()) dlg->m_vecCardDrive.push_back(platform::Utf8ToWide(drive));
        dlg->m_strSourcePass = password;
        dlg->m_nTimeZoneResult = -2;
        return dlg->OpenSourceJob();
    }
    // The settings sector's time-zone bytes (40, 41).
    static std::vector<uint8_t> Zone(const std::string& img, uint64_t settings) {
        std::vector<uint8_t> b(2);
        const int fd = ::open(img.c_str(), O_RDONLY);
        if (fd < 0 || ::pread(fd, b.data(), 2, off_t(settings + 40)) != 2) b.clear();
        if (fd >= 0) ::close(fd);
        return b;
    }
};

enum class Card { Standard, Empty, NoRecordingArea, Missing, NoDrive };

TEST_F(CardSource, EachResultOfTheCardOpeningGivesItsMessage) {
    struct Case {
        const char* what;
        Card card;
        int32_t forced;  // a result the opening is made to give (0: the library's own)
        int opened;
        std::vector<uint32_t> shown;
        bool zoneWritten;
    } cases[] = {
        {"a camera card with two recordings", Card::Standard, 0, 1, {}, true},
        {"a card whose play list is empty", Card::Empty, 0, 0, {302}, true},
        {"no card drive remembered", Card::NoDrive, 0, 0, {302}, false},
        {"a drive that cannot be opened", Card::Missing, 0, 0, {314}, false},
        {"no recording area (its device password cannot be read)", Card::NoRecordingArea, 0, 0, {314}, false},
        {"the device cannot be opened", Card::Standard, -2, 0, {314}, false},
        {"access denied", Card::Standard, -8, 0, {357}, false},
        {"not a card of the camera", Card::Standard, -5, 0, {301}, false},
        {"no root directory", Card::Standard, -6, 0, {301}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string img = T() + "/card" + std::to_string(n++) + ".img";
        uint64_t settings = 0;
        if (c.card != Card::Missing && c.card != Card::NoDrive) {
            fixture::CardImageBuilder b(img, 0x400001);
            ASSERT_TRUE(b.ok());
            if (c.card == Card::Standard) fixture::BuildStandardCard(b, 2);
            if (c.card == Card::Empty) fixture::BuildStandardCard(b, 0);
            if (c.card == Card::NoRecordingArea) b.FirstAreaFat16();
            settings = b.SettingsAddress();
        }
        dlg->m_fnOpenCard = nullptr;
        if (c.forced) dlg->m_fnOpenCard = [&](const std::u16string&, const std::u16string&) { return c.forced; };
        EXPECT_EQ(Open(c.card == Card::NoDrive ? std::string() : img), c.opened) << c.what;
        // Messages after the wait come from timer 101.
        if (!c.shown.empty()) uitest::PumpUntil([&] { return !Messages().empty(); }, 10000);
        EXPECT_EQ(Messages(), c.shown) << c.what;
        if (c.opened) {
            EXPECT_EQ(dlg->m_nCardListResult, 2) << c.what;
            EXPECT_EQ(dlg->m_nFileLast, 1) << c.what;
            EXPECT_EQ(dlg->m_strStatus, u"Working") << c.what;
            EXPECT_TRUE(KE_IsCardOpen()) << c.what;
            EXPECT_EQ(dlg->m_FileTable.size(), 2u) << c.what;
        } else {
            EXPECT_EQ(dlg->m_nFileLast, -1) << c.what;
            EXPECT_TRUE(dlg->m_strStatus.empty()) << c.what;
        }
        if (c.zoneWritten) {
            EXPECT_EQ(dlg->m_nTimeZoneResult, 9) << c.what;
            EXPECT_EQ(Zone(img, settings), (std::vector<uint8_t>{'U', 9})) << c.what;
        } else {
            EXPECT_EQ(dlg->m_nTimeZoneResult, -2) << c.what;  // not written
            if (settings) EXPECT_EQ(Zone(img, settings), (std::vector<uint8_t>{0, 0})) << c.what;
        }
        // A second opening while the card's source is open does nothing.
        if (c.opened) {
            EXPECT_EQ(dlg->OpenSourceJob(), 0) << c.what;
            EXPECT_EQ(dlg->m_nFileLast, 1) << c.what;
        }
        // A failed opening leaves no card open.
        if (!c.opened) EXPECT_FALSE(KE_IsCardOpen()) << c.what;
        dlg->ClearSource();
        KE_CloseCard();
        ::unlink(img.c_str());
    }
}

// The movie password of the card's folder (here the mount point of the
// image) is checked before the card is opened: a wrong one is told and
// nothing is opened; the right one goes on to the card.
TEST_F(CardSource, TheMoviePasswordOfTheCardsFolderComesFirst) {
    const std::string img = T() + "/card.img";
    uint64_t settings = 0;
    {
        fixture::CardImageBuilder b(img, 0x400001);
        ASSERT_TRUE(b.ok());
        fixture::BuildStandardCard(b, 2);
        settings = b.SettingsAddress();
    }
    const std::string mnt = T() + "/mnt";
    QDir().mkpath(QString::fromStdString(mnt + "/DCIM/100MEDIA"));
    locktest::Spit(mnt + "/DCIM/100MEDIA/REC0.MOV", locktest::CliLocked(T(), "abc12345", locktest::Pattern(4096, 3)));
    std::ofstream(T() + "/mounts") << img << " " << mnt << " vfat rw 0 0\n";
    int calls = 0;
    dlg->m_fnOpenCard = [&](const std::u16string& d, const std::u16string& p) {
        ++calls;
        return KE_OpenCard(d, p);
    };
    EXPECT_EQ(Open(img, u"wrong999"), 0);
    EXPECT_EQ(Messages(), std::vector<uint32_t>{321});
    EXPECT_EQ(dlg->m_bPasswordOk, 0);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(KE_IsCardOpen());
    EXPECT_EQ(Zone(img, settings), (std::vector<uint8_t>{0, 0}));
    // The card's device password is the movie password here: the library
    // takes an empty one for a card without one, so the right movie
    // password is checked and the opening is tried.
    Open(img, u"abc12345");
    EXPECT_EQ(dlg->m_bPasswordOk, 1);
    EXPECT_EQ(calls, 1);
    dlg->ClearSource();
    KE_CloseCard();
}

}  // namespace
