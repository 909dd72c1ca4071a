// The real kit backend: monotonic clock, std::thread, std::binary_semaphore.
#include "platform/kit.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <semaphore>
#include <thread>

namespace platform {
namespace {

class RealThread final : public KitThread {
public:
    explicit RealThread(std::function<void()> body) {
        auto st = state_;
        thread_ = std::thread([st, body = std::move(body)]() mutable {
            body();
            std::lock_guard<std::mutex> lk(st->m);
            st->done = true;
            st->cv.notify_all();
        });
    }
    ~RealThread() override {
        if (thread_.joinable()) thread_.join();
    }
    bool WaitFor(uint32_t ms) override {
        std::unique_lock<std::mutex> lk(state_->m);
        if (ms == kInfinite) {
            state_->cv.wait(lk, [&] { return state_->done; });
        } else if (!state_->cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return state_->done; })) {
            return false;
        }
        lk.unlock();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
        return true;
    }

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;
};

class RealSemaphore final : public KitSemaphore {
public:
    explicit RealSemaphore(bool signalled) : sem_(signalled ? 1 : 0) {}
    void Acquire() override { sem_.acquire(); }
    bool AcquireFor(uint32_t ms) override {
        if (ms == kInfinite) {
            sem_.acquire();
            return true;
        }
        return sem_.try_acquire_for(std::chrono::milliseconds(ms));
    }
    void Release() override {
        // An auto-reset event stays signalled once; a second release must not
        // let two lockers through.
        std::lock_guard<std::mutex> lk(m_);
        (void)sem_.try_acquire();
        sem_.release();
    }

private:
    std::mutex m_;
    std::binary_semaphore sem_;
};

class RealBackend final : public KitBackend {
public:
    uint32_t TickMs() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
        return static_cast<uint32_t>(ms);
    }
    uint64_t MonotonicUs() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
    }
    void SleepMs(uint32_t ms) override {
        if (ms == 0)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    std::unique_ptr<KitThread> StartThread(std::function<void()> body) override {
        try {
            return std::make_unique<RealThread>(std::move(body));
        } catch (...) {
            return nullptr;
        }
    }
    std::unique_ptr<KitSemaphore> NewSemaphore(bool signalled) override {
        return std::make_unique<RealSemaphore>(signalled);
    }
};

std::atomic<KitBackend*> g_backend{nullptr};

}  // namespace

KitBackend& RealKit() {
    static RealBackend real;
    return real;
}

KitBackend& Kit() {
    KitBackend* b = g_backend.load(std::memory_order_acquire);
    return b ? *b : RealKit();
}

void SetKit(KitBackend* backend) { g_backend.store(backend, std::memory_order_release); }

}  // namespace platform
