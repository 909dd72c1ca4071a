#include "platform/eventcb.h"

#include <deque>
#include <mutex>

namespace {
// A deque keeps the addresses of its elements when it grows at the end.
std::deque<EventCBInfo>& Registry() {
    static std::deque<EventCBInfo> list;
    return list;
}
std::mutex& RegistryMutex() {
    static std::mutex m;
    return m;
}
}  // namespace

int RegisterEventCallback(int32_t eventId, KEEventCallback fn, void* owner) {
    std::lock_guard<std::mutex> lk(RegistryMutex());
    for (auto& e : Registry()) {
        if (e.id == eventId) {
            e.fn = fn;
            e.owner = owner;
            return 0;
        }
    }
    Registry().push_back(EventCBInfo{eventId, fn, owner});
    return 0;
}

EventCBInfo* FindEventCallback(int32_t eventId) {
    std::lock_guard<std::mutex> lk(RegistryMutex());
    for (auto& e : Registry()) {
        if (e.id == eventId) return &e;
    }
    return nullptr;
}
