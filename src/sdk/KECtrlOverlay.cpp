// The controller's per-frame texts and the snapshot writer.
#include <mutex>

#include "KECtrl.h"

namespace {
std::mutex g_lastNameMutex;
std::u16string g_lastName;
}  // namespace

std::u16string KECtrl::LastSnapshotName() {
    std::lock_guard<std::mutex> lk(g_lastNameMutex);
    return g_lastName;
}

void KECtrl::ClearOverlayMessage() {
    m_overlayState.countdown = 0;
    m_overlayState.message = false;
}

void KECtrl::DrawFrameOverlay(int, platform::SurfaceDC*, const _frame_t&, int32_t, int32_t, int32_t,
                              const AVFrame*) {}

int32_t KECtrl::OnSnapShoting(int, platform::SurfaceDC*, const _frame_t&, std::u16string*, int32_t, int32_t,
                              const AVFrame*) {
    return 0;
}
