#pragma once

class QMainWindow;

// The menu bar from the keyboard: F10 opens the first menu, and Left and Right open the
// neighbouring menu with none of its items chosen yet. While its menus are open the menu
// bar keeps the keyboard focus, as after a tap of Alt, so screen readers follow the menus:
// each menu's title is announced as it opens, and nothing else in the window in between.
namespace MenuKeys {

void install(QMainWindow *window);

} // namespace MenuKeys
