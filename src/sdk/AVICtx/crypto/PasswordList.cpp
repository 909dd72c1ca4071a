/*
 * Keeps path and password pairs in one process-wide list, guarded by one mutex that each public
 * function takes before it touches the list. Entries are added or changed in place but not
 * removed, so an index below an earlier count stays valid.
 */
#include "sdk/AVICtx/crypto/PasswordList.h"

#include <deque>

#include "platform/thread.h"

namespace {

struct PWDInfo {
    std::u16string path;
    std::string password;
};

// Readers on several threads may ask at once.
GinMutex& ListLock() {
    static GinMutex lock("");
    return lock;
}

std::deque<PWDInfo>& List() {
    static std::deque<PWDInfo> list;
    return list;
}

}  // namespace

bool LookupRecordingPassword(const char16_t* path, std::string& password) {
    if (!path) return false;
    ListLock().Lock();
    GinMutexGuard g(&ListLock());
    for (const PWDInfo& e : List()) {
        // Compares the text exactly: another spelling of the same file's path is a different
        // entry.
        if (e.path == path) {
            password = e.password;
            return true;
        }
    }
    return false;
}

void StoreRecordingPassword(const char16_t* path, const char* password) {
    if (!path || !password) return;
    ListLock().Lock();
    GinMutexGuard g(&ListLock());
    for (PWDInfo& e : List()) {
        if (e.path == path) {
            e.password = password;
            return;
        }
    }
    List().push_back({path, password});
}

size_t RecordingPasswordCount() {
    ListLock().Lock();
    GinMutexGuard g(&ListLock());
    return List().size();
}

bool RecordingPasswordAt(size_t index, std::string& password) {
    ListLock().Lock();
    GinMutexGuard g(&ListLock());
    // The count may have been read under an earlier lock, so the index is checked again here.
    if (index >= List().size()) return false;
    password = List()[index].password;
    return true;
}
