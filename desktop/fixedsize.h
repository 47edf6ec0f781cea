#pragma once

// Keeps every window of a fixed size at that size. Some window managers resize or maximize
// a window whatever its size hints say (weston's, for X11 windows: a drag on the border, a
// double click on the title); the window then puts itself back.
namespace FixedSize {

// Watches the application's windows from now on; call once QApplication exists.
void keep();

} // namespace FixedSize
