// The player library's debug log: every trace line also goes to debug.txt
// in the user's state folder while the log is open. The first controller of
// the process opens it (emptied) and nothing closes it. The file is opened
// without following a link and only when it is a regular file, so a link
// planted at the path cannot redirect the writes; it is private to the
// user and stops growing at a cap.
#pragma once

#include <cstdint>
#include <string>

// Opens the log once per process (later calls do nothing); true when the
// log is open.
bool KEOpenDebugLog();
bool KEDebugLogIsOpen();
// The path the log uses (empty without a state folder).
std::string KEDebugLogPath();

// Opens path for the log: created or emptied, mode 0600, never through a
// link, refused unless it is a regular file. The descriptor or -1.
int KEOpenLogFile(const std::string& path);

constexpr uint64_t kDebugLogCap = 64ull << 20;
