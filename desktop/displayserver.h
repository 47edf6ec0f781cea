#pragma once

// Picks the display server the windows go to, before QApplication connects to one.
namespace DisplayServer {

// On a Wayland desktop with an X display beside it, the windows go through the X display:
// there the title bar keeps to the window's flags (close box only, fixed size), which the
// title bar Qt draws itself on Wayland does not. A platform named by the player wins.
void choose();

} // namespace DisplayServer
