#pragma once

#include <QRect>

// Places and sizes are drawn up in twips, 1/1440 of a logical inch: 15 make a pixel at
// 96 dpi, 12 at 120 dpi, so the layout grows with the fonts, whose points are logical too.
// Qt's high-DPI scaling takes the logical pixels from there.
int twips(int t);

QRect twipsRect(int left, int top, int width, int height);
