#pragma once

#include <Qt>

// Both windows: a title bar with the system menu and the close box, no minimize or maximize
// button, and on Windows the thin border of a window that cannot be resized (elsewhere the
// last flag means nothing).
inline constexpr Qt::WindowFlags FixedWindowFlags =
    Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
