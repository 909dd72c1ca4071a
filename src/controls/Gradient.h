// Two-colour gradients drawn in strips, and the gradient look of the time
// grid's fixed cells.
#pragma once

#include <QPainter>
#include <QRect>

#include <cstdint>

// first at the left (horizontal) or top, last at the right or bottom.
// Colours are COLORREF (0x00BBGGRR).
void FillGradient(QPainter* dc, const QRect& rect, uint32_t first, uint32_t last, bool horizontal);

// The colours a grid passes with every cell's drawing. The defaults are the
// system's dark-shadow and highlight colours.
struct GridHeaderColours {
    uint8_t gradient = 0;        // stored, not consulted
    uint32_t top = 0x696969;     // COLORREF
    uint32_t bottom = 0xFFFFFF;
    uint32_t light = 0xFFFFFF;
    uint32_t dark = 0x696969;

    void SetHeaderGradient(uint32_t topColour, uint32_t bottomColour) {
        gradient = 1;
        top = topColour;
        bottom = bottomColour;
    }
    void SetSecondGradient(uint32_t lightColour, uint32_t darkColour) {
        light = lightColour;
        dark = darkColour;
    }
};

// A raised fixed cell (header row or column): vertical gradient, light edge
// top and left, dark edge right and bottom. Returns the text rectangle.
QRect DrawGridFixedCell(QPainter* dc, const QRect& cell, const GridHeaderColours& c);
