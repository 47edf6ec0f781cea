#include "displayserver.h"

// Elsewhere there is one display server and Qt finds it.
QByteArray DisplayServer::platformFor(const Session &, const QVersionNumber &, bool)
{
    return {};
}

bool DisplayServer::settingsPortalInstalled()
{
    return false;
}

void DisplayServer::choose() {}
