// The card controller for a ToolBox card call: the player's own when the
// main window has one, else one made for the time of the call.
#pragma once

#include "sdk/KESDK.h"

struct CardControllerScope {
    KECtrl* ctrl = KE_ControllerSingleton();
    bool own = false;
    CardControllerScope() {
        if (!ctrl) {
            ctrl = KE_CreateCtrl();
            own = ctrl != nullptr;
        }
    }
    ~CardControllerScope() {
        if (own) KE_DestroyCtrl(ctrl);
    }
    CardControllerScope(const CardControllerScope&) = delete;
    CardControllerScope& operator=(const CardControllerScope&) = delete;
};
