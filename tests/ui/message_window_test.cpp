// The Qt message target: order, nested loops, blocking sends, stale windows.
#include "controls/QtMessageWindow.h"

#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/QtTestApp.h"

using platform::Message;
using platform::WM_USER;

namespace {

constexpr uint32_t kCount = WM_USER + 1;
constexpr uint32_t kAdd = WM_USER + 2;
constexpr uint32_t kNested = WM_USER + 3;
constexpr uint32_t kSelfClose = WM_USER + 4;

// A window class with a handler table, as the dialogs declare theirs.
class Counter : public QObject {
public:
    Counter() : win(this, Map()) {}

    static const MessageMap<Counter>& Map() {
        static const MessageMap<Counter> map{
            {kCount, &Counter::OnCount},
            {kAdd, &Counter::OnAdd},
            {kNested, &Counter::OnNested},
            {kSelfClose, &Counter::OnSelfClose},
        };
        return map;
    }

    intptr_t OnCount(const Message& m) {
        EXPECT_EQ(QThread::currentThread(), thread());
        std::lock_guard<std::mutex> lock(mu);
        seen.push_back({m.wParam, m.lParam});
        return static_cast<intptr_t>(seen.size());
    }
    intptr_t OnAdd(const Message& m) {
        EXPECT_EQ(QThread::currentThread(), thread());
        handled = true;
        int extra = m.payload ? *static_cast<const int*>(m.payload.get()) : 0;
        return static_cast<intptr_t>(m.wParam) + m.lParam + extra;
    }
    // Runs a nested loop (as a modal dialog would) until `need` more
    // messages have arrived.
    intptr_t OnNested(const Message& m) {
        size_t need = m.wParam;
        size_t start = Seen();
        nestedStarted = true;
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (Seen() >= start + need) loop.quit();
        });
        poll.start(1);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        nestedSaw = Seen() - start;
        return 0;
    }
    intptr_t OnSelfClose(const Message&) {
        win.Close();
        return 7;
    }
    size_t Seen() {
        std::lock_guard<std::mutex> lock(mu);
        return seen.size();
    }

    std::mutex mu;
    std::vector<std::pair<uintptr_t, intptr_t>> seen;  // (thread no, sequence)
    std::atomic<bool> handled{false};
    std::atomic<bool> nestedStarted{false};
    size_t nestedSaw = 0;
    QtMessageWindow win;
};

}  // namespace

TEST(QtMessageWindow, PostsFromSeveralThreadsArriveInOrderOnTheGuiThread) {
    Counter c;
    constexpr int kThreads = 4, kEach = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) c.win.Post({kCount, static_cast<uintptr_t>(t), i, nullptr});
        });
    for (auto& th : threads) th.join();
    ASSERT_TRUE(uitest::PumpUntil([&] { return c.Seen() == kThreads * kEach; }));
    std::vector<intptr_t> next(kThreads, 0);
    for (auto& [t, i] : c.seen) {
        ASSERT_LT(t, static_cast<uintptr_t>(kThreads));
        EXPECT_EQ(i, next[t]) << "thread " << t;
        next[t] = i + 1;
    }
}

TEST(QtMessageWindow, PostsAreDeliveredInsideANestedLoop) {
    Counter c;
    c.win.Post({kNested, 50, 0, nullptr});
    std::thread worker([&] {
        while (!c.nestedStarted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; i < 50; ++i) c.win.Post({kCount, 0, i, nullptr});
    });
    ASSERT_TRUE(uitest::PumpUntil([&] { return c.nestedStarted.load() && c.Seen() == 50; }));
    worker.join();
    uitest::Pump(20);
    EXPECT_EQ(c.nestedSaw, 50u);  // all of them while the nested loop ran
    for (int i = 0; i < 50; ++i) EXPECT_EQ(c.seen[i].second, i);
}

TEST(QtMessageWindow, BlockingSendFromAWorkerReturnsTheHandlersResult) {
    Counter c;
    auto five = std::make_shared<const int>(5);
    std::atomic<intptr_t> result{-1};
    std::atomic<bool> handledBeforeReturn{false};
    std::thread worker([&] {
        result = c.win.Send({kAdd, 30, 7, five});
        handledBeforeReturn = c.handled.load();
    });
    ASSERT_TRUE(uitest::PumpUntil([&] { return result.load() != -1; }));
    worker.join();
    EXPECT_EQ(result.load(), 42);
    EXPECT_TRUE(handledBeforeReturn.load());
}

TEST(QtMessageWindow, SendFromTheWindowsThreadRunsAtOnce) {
    Counter c;
    EXPECT_EQ(c.win.Send({kAdd, 1, 2, nullptr}), 3);  // no event loop ran
    EXPECT_TRUE(c.handled.load());
    EXPECT_EQ(c.win.Send({WM_USER + 99, 1, 2, nullptr}), 0);  // no entry: 0
}

TEST(QtMessageWindow, SendKeepsItsPlaceAfterEarlierPosts) {
    Counter c;
    std::atomic<intptr_t> count{-1};
    std::thread worker([&] {
        for (int i = 0; i < 10; ++i) c.win.Post({kCount, 0, i, nullptr});
        count = c.win.Send({kCount, 0, 10, nullptr});
    });
    ASSERT_TRUE(uitest::PumpUntil([&] { return count.load() != -1; }));
    worker.join();
    EXPECT_EQ(count.load(), 11);  // the ten posts were handled first
}

TEST(QtMessageWindow, ClosedWindowDropsPostsAndReleasesSenders) {
    auto c = std::make_unique<Counter>();
    std::shared_ptr<platform::Window> handle = c->win.Handle();
    std::atomic<bool> sending{false};
    std::atomic<intptr_t> result{-1};
    std::thread worker([&] {
        sending = true;
        result = handle->Send({kAdd, 1, 1, nullptr});
    });
    while (!sending) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // let it queue
    handle->Post({kCount, 0, 0, nullptr});
    c.reset();  // the window goes away with both messages unhandled
    worker.join();
    EXPECT_EQ(result.load(), 0);
    // The stale handle still answers, harmlessly.
    handle->Post({kCount, 0, 1, nullptr});
    EXPECT_EQ(handle->Send({kAdd, 1, 1, nullptr}), 0);
    uitest::Pump(20);
}

TEST(QtMessageWindow, HandlerMayCloseItsOwnWindow) {
    Counter c;
    c.win.Post({kSelfClose, 0, 0, nullptr});
    c.win.Post({kCount, 0, 0, nullptr});  // queued behind the close: dropped
    uitest::Pump(30);
    EXPECT_FALSE(c.win.IsOpen());
    EXPECT_EQ(c.Seen(), 0u);
    EXPECT_EQ(c.win.Send({kAdd, 1, 1, nullptr}), 0);
}

TEST(QtMessageWindow, TargetDestroyedFirstClosesTheWindow) {
    auto target = std::make_unique<QObject>();
    std::atomic<int> calls{0};
    QtMessageWindow win(target.get(), [&](const Message&) -> intptr_t { return ++calls; });
    EXPECT_EQ(win.Send({kCount, 0, 0, nullptr}), 1);
    target.reset();
    EXPECT_FALSE(win.IsOpen());
    win.Post({kCount, 0, 0, nullptr});
    uitest::Pump(10);
    EXPECT_EQ(calls.load(), 1);
}
