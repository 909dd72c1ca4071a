// Delivery of platform messages through the Qt event queue; see the header.
#include "controls/QtMessageWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <mutex>

namespace {

const QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// The waiting side of a cross-thread send.
struct SendWait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    intptr_t result = 0;

    void Finish(intptr_t r) {
        std::lock_guard<std::mutex> lock(mu);
        if (done) return;
        result = r;
        done = true;
        cv.notify_all();
    }
};

class MessageEvent final : public QEvent {
public:
    MessageEvent(platform::Message m, std::shared_ptr<SendWait> w)
        : QEvent(kMessageEvent), msg(std::move(m)), wait(std::move(w)) {}
    // A send whose event is thrown away unhandled (the window went away
    // first) must not leave its sender waiting.
    ~MessageEvent() override {
        if (wait) wait->Finish(0);
    }
    platform::Message msg;
    std::shared_ptr<SendWait> wait;
};

}  // namespace

class MessageReceiver;

struct QtMessageWindow::Core final : platform::Window {
    mutable std::mutex mu;
    MessageReceiver* receiver = nullptr;  // null once closed
    QThread* thread = nullptr;
    Dispatcher dispatch;
    int depth = 0;  // handlers running now (window's thread only)

    void Post(platform::Message msg) override;
    intptr_t Send(platform::Message msg) override;
    void Close();
    bool IsOpen() const {
        std::lock_guard<std::mutex> lock(mu);
        return receiver != nullptr;
    }
    // On the window's thread.
    intptr_t Deliver(const platform::Message& msg) {
        {
            std::lock_guard<std::mutex> lock(mu);
            if (!receiver) return 0;
        }
        ++depth;
        intptr_t r = dispatch ? dispatch(msg) : 0;
        --depth;
        return r;
    }
};

class MessageReceiver final : public QObject {
public:
    explicit MessageReceiver(std::shared_ptr<QtMessageWindow::Core> core) : m_core(std::move(core)) {}

    bool event(QEvent* e) override {
        if (e->type() != kMessageEvent) return QObject::event(e);
        auto* me = static_cast<MessageEvent*>(e);
        // Keep the core alive across a handler that closes the window.
        std::shared_ptr<QtMessageWindow::Core> core = m_core;
        intptr_t r = core->Deliver(me->msg);
        if (me->wait) me->wait->Finish(r);
        return true;
    }

private:
    std::shared_ptr<QtMessageWindow::Core> m_core;
};

void QtMessageWindow::Core::Post(platform::Message msg) {
    std::lock_guard<std::mutex> lock(mu);
    if (!receiver) return;
    QCoreApplication::postEvent(receiver, new MessageEvent(std::move(msg), nullptr));
}

intptr_t QtMessageWindow::Core::Send(platform::Message msg) {
    std::shared_ptr<SendWait> wait;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (!receiver) return 0;
        if (QThread::currentThread() != thread) {
            wait = std::make_shared<SendWait>();
            QCoreApplication::postEvent(receiver, new MessageEvent(std::move(msg), wait));
        }
    }
    if (!wait) return Deliver(msg);  // the window's own thread: run it now
    std::unique_lock<std::mutex> lock(wait->mu);
    wait->cv.wait(lock, [&] { return wait->done; });
    return wait->result;
}

void QtMessageWindow::Core::Close() {
    MessageReceiver* r = nullptr;
    {
        std::lock_guard<std::mutex> lock(mu);
        r = receiver;
        receiver = nullptr;
    }
    if (!r) return;
    // Deleting the receiver drops its queued events, which releases any
    // waiting sender with 0. Inside one of its own handlers it is deleted
    // once control is back in the event loop instead.
    if (depth > 0)
        r->deleteLater();
    else
        delete r;
}

QtMessageWindow::QtMessageWindow(QObject* target, Dispatcher dispatch) : m_core(std::make_shared<Core>()) {
    m_core->dispatch = std::move(dispatch);
    m_core->thread = target ? target->thread() : QThread::currentThread();
    auto* r = new MessageReceiver(m_core);
    if (r->thread() != m_core->thread) r->moveToThread(m_core->thread);
    m_core->receiver = r;
    if (target) {
        std::weak_ptr<Core> weak = m_core;
        QObject::connect(target, &QObject::destroyed, r, [weak] {
            if (auto c = weak.lock()) c->Close();
        });
    }
}

QtMessageWindow::~QtMessageWindow() { m_core->Close(); }

void QtMessageWindow::Post(platform::Message msg) { m_core->Post(std::move(msg)); }
intptr_t QtMessageWindow::Send(platform::Message msg) { return m_core->Send(std::move(msg)); }
void QtMessageWindow::Close() { m_core->Close(); }
bool QtMessageWindow::IsOpen() const { return m_core->IsOpen(); }
std::shared_ptr<platform::Window> QtMessageWindow::Handle() const { return m_core; }

void QtMessageWindow::DeliverPosted() {
    MessageReceiver* r = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_core->mu);
        r = m_core->receiver;
    }
    if (r && QThread::currentThread() == m_core->thread) QCoreApplication::sendPostedEvents(r, kMessageEvent);
}
