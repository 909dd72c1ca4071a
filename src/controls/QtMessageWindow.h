// The Qt side of platform::Window: the message target of a widget.
//
// A posted message becomes a custom QEvent for a small receiver object that
// lives on the widget's thread, so it is delivered in posting order by
// whichever event loop that thread runs, nested loops (modal dialogs, the
// wait dialog, menus) included. A send from another thread travels the same
// way and the sender waits until the handler has run; a send from the
// widget's own thread calls the handler at once, as a window procedure would.
//
// A handler table per window class (MessageMap) stands in for the message
// map: messages without an entry are answered with 0.
//
// Lifetime: once the window is closed (Close or the destructor, on the
// window's thread), posts are dropped and sends return 0 at once; a send
// that was already queued is released with 0. Handle() gives a reference
// that engine threads may keep beyond the window's life with the same
// rule, like a window handle that has gone stale.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <utility>

#include "platform/window.h"

class QObject;

// Handlers of one window class, by message id.
template <class W>
class MessageMap {
public:
    using Handler = intptr_t (W::*)(const platform::Message&);
    MessageMap(std::initializer_list<std::pair<const uint32_t, Handler>> entries) : m_table(entries) {}
    // Runs the entry for msg.id; false (result untouched) when there is none.
    bool Dispatch(W& window, const platform::Message& msg, intptr_t& result) const {
        auto it = m_table.find(msg.id);
        if (it == m_table.end()) return false;
        result = (window.*(it->second))(msg);
        return true;
    }

private:
    std::unordered_map<uint32_t, Handler> m_table;
};

class QtMessageWindow final : public platform::Window {
public:
    using Dispatcher = std::function<intptr_t(const platform::Message&)>;

    // Messages are handled on target's thread by dispatch. The window closes
    // itself when target is destroyed, should that come first.
    QtMessageWindow(QObject* target, Dispatcher dispatch);
    template <class W>
    QtMessageWindow(W* target, const MessageMap<W>& map)
        : QtMessageWindow(target, [target, &map](const platform::Message& m) -> intptr_t {
              intptr_t r = 0;
              map.Dispatch(*target, m, r);
              return r;
          }) {}
    ~QtMessageWindow() override;
    QtMessageWindow(const QtMessageWindow&) = delete;
    QtMessageWindow& operator=(const QtMessageWindow&) = delete;

    void Post(platform::Message msg) override;
    intptr_t Send(platform::Message msg) override;

    // Stops delivery for good. Call on the window's thread (the destructor
    // does). Safe from inside a handler.
    void Close();
    bool IsOpen() const;

    // A reference that stays valid after this object is gone.
    std::shared_ptr<platform::Window> Handle() const;

    // Handles, now and in order, the messages posted so far (window's
    // thread; for a caller that must see what a thread posted before it
    // was stopped).
    void DeliverPosted();

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};
