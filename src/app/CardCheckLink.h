// The one place where the main dialog reaches the card-check service (the
// window-less card format and check). The service asks its own question,
// calls releaseCard right before it unmounts the card (the dialog re-locks
// and closes its source there), checks the file system with an argument
// list and reports. Returns the service's result, or -1 when this build has
// no service (releaseCard is then never called).
#pragma once

#include <functional>
#include <string>

class QWidget;

int CheckCardWithService(QWidget* parent, const std::string& mountPoint, const std::function<void()>& releaseCard);
