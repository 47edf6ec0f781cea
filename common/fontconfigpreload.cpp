#include "fontconfigpreload.h"

#include <QtGlobal>

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
#include <fontconfig/fontconfig.h>
#endif

FontConfigPreload::FontConfigPreload()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // Fontconfig keeps one configuration per process and sets it up under its own lock.
    reader = std::thread([] { FcInit(); });
#endif
}

FontConfigPreload::~FontConfigPreload()
{
    wait();
}

void FontConfigPreload::wait()
{
    if (reader.joinable())
        reader.join();
}
