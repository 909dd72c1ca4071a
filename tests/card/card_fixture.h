// Shared set-up of the card tests: a temp folder, a fast kit so that the
// card watcher's 1.6 s rhythm takes a few milliseconds, and hooks reset.
#pragma once

#include <gtest/gtest.h>

#include <atomic>

#include "card/card_test_util.h"
#include "fixtures/card_image_builder.h"
#include "platform/drive.h"
#include "platform/kit.h"

namespace cardtest {

// Real threads and semaphores, sleeps cut to a twentieth.
class FastKit : public platform::KitBackend {
public:
    uint32_t TickMs() override { return platform::RealKit().TickMs(); }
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

}  // namespace cardtest
