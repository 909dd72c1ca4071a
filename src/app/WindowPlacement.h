// Window placement rules of the main dialog as plain geometry.
#pragma once

#include <QRect>
#include <QSize>

// A window of the given size centred over the parent's rectangle.
QRect CenterOverRect(const QRect& parent, QSize size);
