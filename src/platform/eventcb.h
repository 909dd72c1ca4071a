// The process-wide event-callback registry through which the application
// answers two questions of the player library synchronously.
#pragma once

#include <cstdint>

enum : int32_t {
    KE_EVENT_PROTECTED_FILE = 0,  // data: request {path, hint}; result: password text or null
    KE_EVENT_ACCEPT_FILE = 1,     // data: KEFileHeader; result: non-null admits
};

using KEEventCallback = void* (*)(int32_t eventId, void* data, void* owner);

// Holds pointers, so only its field order is kept (not packed: members are
// read through references).
struct EventCBInfo {
    int32_t id;
    KEEventCallback fn;
    void* owner;
};

// Replaces the callback and owner of the entry with this id, else appends.
// Always 0. Entries never move, so a kept pointer stays valid.
int RegisterEventCallback(int32_t eventId, KEEventCallback fn, void* owner);
// The entry for the id, or null.
EventCBInfo* FindEventCallback(int32_t eventId);
