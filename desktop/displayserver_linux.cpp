#include "displayserver.h"

#include <QByteArray>
#include <QtGlobal>

void DisplayServer::choose()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    // Qt itself goes to Wayland on either sign, so both count.
    const bool wayland =
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland";
    if (!wayland || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    // Through XWayland the desktop's own window manager draws the title bar from the
    // window's X11 hints: no minimize or maximize button, no resizing. Should that X display
    // not answer, Qt goes on to Wayland itself.
    qputenv("QT_QPA_PLATFORM", "xcb;wayland");
}
