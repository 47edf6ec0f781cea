/*
 * Splits the start-up around QApplication: the constructor does its part before that object
 * exists, applicationMade() and onX11() do theirs after.
 */
#include "xdisplay.h"

#include "desktop/deferrediconstyle.h"
#include "desktop/displayserver.h"
#include "desktop/fixedsize.h"
#include "desktop/utf8locale.h"

#include <QApplication>

#include <cstdio>

namespace Bench {

// The comma expression runs choose() while the first member is initialised, so it has returned
// before fonts is constructed; the stored value is true regardless.
AsTheGame::AsTheGame() : displayChosen((DisplayServer::choose(), true)) {}

void AsTheGame::applicationMade()
{
    fonts.wait();
    Utf8Locale::use();
    QApplication::setApplicationName(QStringLiteral("yubisokukei"));
    DeferredIconStyle::install();
    FixedSize::keep();
}

bool onX11()
{
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return true;
    std::fprintf(stderr,
                 "Qt chose the platform \"%s\"; this needs an X display "
                 "(QT_QPA_PLATFORM=xcb, DISPLAY set)\n",
                 qPrintable(QGuiApplication::platformName()));
    return false;
}

} // namespace Bench
