/*
 * Widens the UTF-8 mount point to UTF-16 and forwards to the card check.
 */
#include "app/CardCheckLink.h"

#include "app/CardFormat.h"
#include "platform/textconv.h"

int CheckCardWithService(QWidget* parent, const std::string& mountPoint, const std::function<void()>& releaseCard) {
    return CheckCardByBatch(parent, platform::Utf8ToWide(mountPoint), releaseCard);
}
