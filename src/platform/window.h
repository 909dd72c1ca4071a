// A window that receives messages: the stand-in for a window handle. post
// queues the message for the window's own thread (thread-safe, in order);
// send runs the handler on the window's thread and waits for its result.
// The Qt side implements it for real windows; engine tests use a recording
// window.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

constexpr uint32_t WM_USER = 0x0400;

struct Message {
    uint32_t id = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    // Data the message owns. Nothing posted may point into memory that the
    // sender frees or reuses later; such data travels here instead.
    std::shared_ptr<const void> payload;
};

class Window {
public:
    virtual ~Window() = default;
    virtual void Post(Message msg) = 0;
    virtual intptr_t Send(Message msg) = 0;
};

}  // namespace platform
