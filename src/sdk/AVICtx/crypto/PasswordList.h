// The passwords that opened enciphered recordings, by exact path, for the
// life of the process (so that a recording asks only once). Never logged.
#pragma once

#include <string>

// FALSE for a null path or an unknown one.
bool LookupRecordingPassword(const char16_t* path, std::string& password);
// Replaces the password of a known path or appends a new entry; a null path
// or password stores nothing.
void StoreRecordingPassword(const char16_t* path, const char* password);
size_t RecordingPasswordCount();
// The password of entry index in list order; FALSE beyond the list.
bool RecordingPasswordAt(size_t index, std::string& password);
