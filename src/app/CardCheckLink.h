// The one place where the main dialog reaches the card-check service (the
// window-less card format and check). The service asks its own question,
// calls releaseCard right before it unmounts the card (the dialog re-locks
// and closes its source there), checks the file system with an argument
// list and reports. 1 when the card was checked, 0 otherwise (releaseCard is
// then not called when the user said no or the card was refused).
#pragma once

#include <functional>
#include <string>

class QWidget;

int CheckCardWithService(QWidget* parent, const std::string& mountPoint, const std::function<void()>& releaseCard);
