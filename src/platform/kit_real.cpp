// The real kit backend: monotonic clock, std::thread, events on a mutex and
// a condition variable.
#include "platform/kit.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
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

// An auto-reset event: a release leaves it signalled once (a second release
// does not let two waiters through), an acquire takes the signal. Built on a
// mutex and a condition variable because std::binary_semaphore spins with
// sched_yield in try_acquire and in a contended acquire: every unlock of a
// held GinMutex yielded four times, and on a busy processor each yield
// waits out the other threads' time slices.
class RealSemaphore final : public KitSemaphore {
public:
    explicit RealSemaphore(bool signalled) : signalled_(signalled) {}
    void Acquire() override {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [&] { return signalled_; });
        signalled_ = false;
    }
    bool AcquireFor(uint32_t ms) override {
        if (ms == kInfinite) {
            Acquire();
            return true;
        }
        std::unique_lock<std::mutex> lk(m_);
        if (!cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return signalled_; })) return false;
        signalled_ = false;
        return true;
    }
    void Release() override {
        {
            std::lock_guard<std::mutex> lk(m_);
            signalled_ = true;
        }
        cv_.notify_one();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool signalled_;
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
