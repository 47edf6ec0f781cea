#include "fontpreload.h"

#include <fontconfig/fontconfig.h>

// Fontconfig keeps one configuration per process and sets it up under its own lock.
FontPreload::FontPreload() : reader([] { FcInit(); }) {}

FontPreload::~FontPreload()
{
    wait();
}

void FontPreload::wait()
{
    if (reader.joinable())
        reader.join();
}
