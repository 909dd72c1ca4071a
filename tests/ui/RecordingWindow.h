// A message target that only records what it was given.
#pragma once

#include <mutex>
#include <vector>

#include "platform/window.h"

namespace uitest {

class RecordingWindow final : public platform::Window {
public:
    void Post(platform::Message m) override {
        std::lock_guard<std::mutex> lock(mu);
        posted.push_back(m);
    }
    intptr_t Send(platform::Message m) override {
        std::lock_guard<std::mutex> lock(mu);
        sent.push_back(m);
        return 0;
    }
    std::vector<platform::Message> Take() {
        std::lock_guard<std::mutex> lock(mu);
        auto out = std::move(posted);
        posted.clear();
        return out;
    }
    std::mutex mu;
    std::vector<platform::Message> posted, sent;
};

}  // namespace uitest
