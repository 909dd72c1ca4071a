// The application for the X tests: without a display it falls back to the
// offscreen platform, so that the tests can report themselves skipped
// instead of the program aborting.
#include <cstdlib>

#include "ui/QtTestApp.h"

namespace {
struct FallbackWithoutDisplay {
    FallbackWithoutDisplay() {
        const char* d = std::getenv("DISPLAY");
        if (!d || !*d) qputenv("QT_QPA_PLATFORM", "offscreen");
    }
} fallback;
}  // namespace

KE_QT_TEST_APP();
