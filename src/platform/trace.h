// The library's trace: one line of at most 512 characters to stderr and,
// while a log sink is installed (the controller opens debug.txt), to that
// sink too (then to stderr only while that is not turned off). Never pass a
// password or key to it.
#pragma once

#include <cstdio>
#include <functional>
#include <string_view>

namespace platform {

void Trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Messages the kit prints to standard output ("mutex lock error \n", ...).
void PrintStdout(const char* text);

// A sink receives every traced line; nullptr removes it.
using TraceSink = std::function<void(std::string_view line)>;
void SetTraceSink(TraceSink sink);
// Whether traced lines go to stderr while a sink takes them too (the
// default); without a sink they always do, so that none is lost.
void SetTraceToStderrBesideSink(bool on);

}  // namespace platform
