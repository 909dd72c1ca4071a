// The simulated kit backend: virtual time and a cooperative scheduler.
//
// Exactly one registered thread runs at a time: it holds the token. The token
// passes whenever the holder sleeps, yields, waits on a semaphore, waits for
// a thread or starts one. The next holder is the ready thread with the
// earliest wake-up (ties in the order they became ready); when every thread
// sleeps, virtual time jumps to the earliest wake-up. A run is therefore
// exactly reproducible, and minutes of playback take milliseconds.
//
// Rules for users:
//  - the thread that constructs the kit is registered and holds the token;
//    install the kit with SetKit before any kit object (GinMutex, thread) is
//    made, and destroy every such object before the kit;
//  - threads started through the kit register themselves before they exist,
//    so a start handshake can never let time run while a thread is born;
//  - Sleep(0) means "wake at now + 1 ms", so polling loops move time;
//  - when every thread waits without a time limit (a deadlock) or virtual
//    time passes the limit, the kit prints every thread's state and calls the
//    failure handler (default: abort), because nothing could ever wake them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kit.h"

namespace platform {

class SimKit final : public KitBackend {
public:
    // startMs: the first virtual tick (tests of the 32-bit wrap start near it).
    explicit SimKit(uint64_t startMs = 0);
    ~SimKit() override;
    SimKit(const SimKit&) = delete;
    SimKit& operator=(const SimKit&) = delete;

    uint32_t TickMs() override;
    void SleepMs(uint32_t ms) override;
    std::unique_ptr<KitThread> StartThread(std::function<void()> body) override;
    std::unique_ptr<KitSemaphore> NewSemaphore(bool signalled) override;

    // Virtual time in milliseconds since the kit's epoch, without the wrap.
    uint64_t NowMs() const;
    // Stops the run when virtual time passes this (0: no limit).
    void SetTimeLimitMs(uint64_t limitMs);

    // Counters for tests and benchmarks.
    uint64_t Switches() const;      // token hand-overs to another thread
    uint64_t Waits() const;         // sleeps and blocking waits, each ending in a wake-up
    uint64_t ThreadsStarted() const;
    int LiveThreads() const;        // registered and not ended, main included

    // Scheduler internals shared with the handle and semaphore classes.
    struct Sim;
    struct SimSem;

private:
    friend class SimThreadHandle;
    friend class SimSemaphore;

    // All below are called with m_ held.
    void BlockAndSwitch(std::unique_lock<std::mutex>& lk, Sim* self);
    Sim* ChooseNext(std::unique_lock<std::mutex>& lk);
    [[noreturn]] void Fail(const std::string& why);
    std::string DescribeLocked() const;
    Sim* Self() const;
    void MakeReady(Sim* t);
    void ThreadMain(Sim* t, std::function<void()> body);
    void Join(Sim* target, uint32_t ms, bool* done);
    // ms: kInfinite waits without a limit; false when the time ran out.
    bool Acquire(SimSem* s, uint32_t ms);
    void Release(SimSem* s);

    mutable std::mutex m_;
    std::vector<std::unique_ptr<Sim>> threads_;
    Sim* current_ = nullptr;
    Sim* main_ = nullptr;
    std::atomic<uint64_t> now_{0};
    uint64_t start_ = 0;
    uint64_t seq_ = 0;
    uint64_t limit_ = 0;
    uint64_t switches_ = 0;
    uint64_t waits_ = 0;
    uint64_t started_ = 0;
};

}  // namespace platform
