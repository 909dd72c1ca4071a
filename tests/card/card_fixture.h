// Shared set-up of the card tests: a temp folder, a fast kit so that the
// card watcher's 1.6 s rhythm takes a few milliseconds, and hooks reset.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "card/card_test_util.h"
#include "fixtures/card_image_builder.h"
#include "platform/drive.h"
#include "platform/kit.h"

namespace cardtest {

// Real threads and semaphores, sleeps cut to a twentieth.
class FastKit : public platform::KitBackend {
public:
    uint32_t TickMs() override { return platform::RealKit().TickMs(); }
    uint64_t MonotonicUs() override { return platform::RealKit().MonotonicUs(); }
    void SleepMs(uint32_t ms) override { platform::RealKit().SleepMs(ms / 20); }
    std::unique_ptr<platform::KitThread> StartThread(std::function<void()> body) override {
        return platform::RealKit().StartThread(std::move(body));
    }
    std::unique_ptr<platform::KitSemaphore> NewSemaphore(bool signalled) override {
        return platform::RealKit().NewSemaphore(signalled);
    }
};

class CardTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetKit(&m_kit);
        platform::SetOpenHook(nullptr);
        platform::SetUnmountHook(nullptr);
    }
    void TearDown() override {
        platform::SetOpenHook(nullptr);
        platform::SetUnmountHook(nullptr);
        platform::SetDriveRoots("", "");
        platform::SetKit(nullptr);
    }
    std::u16string WidePath(const std::string& p) { return Wide(p); }

    FastKit m_kit;
    TempDir dir;
};

// Card tests in UTC: the PC's time zone, which some card writes store, is 0.
class UtcCardTest : public CardTest {
protected:
    void SetUp() override {
        CardTest::SetUp();
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override {
        unsetenv("TZ");
        tzset();
        CardTest::TearDown();
    }
};

// Makes <root>/mnt the mount point of the card image img, as a removable
// drive: a mounts table and a /sys tree of its own under root, which the
// drive resolver reads until CardTest's TearDown restores the real ones.
// Returns the mount point.
inline std::string FakeMountedCard(const std::string& root, const std::string& img) {
    const std::string name = img.substr(img.rfind('/') + 1);
    mkdir((root + "/mnt").c_str(), 0755);
    mkdir((root + "/sys").c_str(), 0755);
    mkdir((root + "/sys/" + name).c_str(), 0755);
    std::ofstream(root + "/sys/" + name + "/removable") << "1\n";
    std::ofstream(root + "/mounts") << img << " " << root << "/mnt vfat rw 0 0\n";
    platform::SetDriveRoots(root + "/mounts", root + "/sys");
    return root + "/mnt";
}

}  // namespace cardtest
