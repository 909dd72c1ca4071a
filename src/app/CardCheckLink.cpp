// Until the card-check service is part of the program, the link answers
// that there is none, and nothing on the card is touched.
#include "app/CardCheckLink.h"

#include "platform/trace.h"

int CheckCardWithService(QWidget*, const std::string& mountPoint, const std::function<void()>&) {
    platform::Trace("CheckCardWithService %s: no card-check service in this build\n", mountPoint.c_str());
    return -1;
}
