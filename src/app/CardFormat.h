// The card format and card check as the user meets them: the question
// first, the work in a wait dialog, "drive is locked" with retry while a
// volume of the card cannot be unmounted, then the result. The device work
// is platform/card_format's. Used by the main dialog's card check button and
// the ToolBox's Format Card button.
#pragma once

#include <functional>
#include <string>

class QWidget;

// drive: what the user picked (the card's mount point, or an image file of
// a card). 1 when the card was formatted (or checked), 0 otherwise.
int FormatCardByBatch(QWidget* owner, const std::u16string& drive);
// beforeWork runs once the user has said yes, right before the card is
// unmounted (the caller lets go of its files there).
int CheckCardByBatch(QWidget* owner, const std::u16string& drive, const std::function<void()>& beforeWork = {});
