#pragma once

#include "desktop/fontpreload.h"

// For the programs that put the game's window on a real X display.
namespace Bench {

// What the game's main() does around making QApplication, so that the window measured is
// the one a player gets, in the same style and with the same watchers. Make one before
// QApplication and call applicationMade() right after.
class AsTheGame
{
public:
    AsTheGame();
    void applicationMade();

private:
    // In main()'s order: the display server is chosen before the fonts are read.
    bool displayChosen;
    FontPreload fonts;
};

// True when Qt went to an X server; prints why not otherwise. The figures mean nothing on
// another platform, so the programs stop there.
bool onX11();

} // namespace Bench
