// Window placement rules of the main dialog as plain geometry.
#pragma once

#include <QRect>
#include <QSize>

// The window moved (size kept) so that it starts at or right of and below
// the screen's origin and ends within full (the screen's work area size); a
// window that fits is returned unchanged.
QRect KeepOnScreenRect(const QRect& window, QSize full);

// A window of the given size centred over the parent's rectangle.
QRect CenterOverRect(const QRect& parent, QSize size);
