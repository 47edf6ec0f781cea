#pragma once

#include <QRect>

// Places and sizes are drawn up in twips; 15 of them make one logical pixel, and Qt's
// high-DPI scaling takes it from there.
constexpr int twips(int t) { return t / 15; }

constexpr QRect twipsRect(int left, int top, int width, int height)
{
    return {twips(left), twips(top), twips(width), twips(height)};
}
