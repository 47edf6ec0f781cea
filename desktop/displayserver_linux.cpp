/*
 * Chooses between Wayland and XWayland by writing a preference list into the environment, where Qt
 * looks when the application object is built, so choose() has to run before that. It gathers the
 * session's variables, checks the installed portal files if the desktop is GNOME, and hands both
 * to platformFor, which decides from its arguments alone.
 */
#include "displayserver.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>

namespace {

// Compares whole list entries, ignoring case: "ubuntu:GNOME" contains "gnome", but "GNOME-Classic"
// alone does not.
bool names(const QByteArray &desktops, const char *desktop)
{
    const QList<QByteArray> list = desktops.split(':');
    return std::any_of(list.cbegin(), list.cend(), [desktop](const QByteArray &name) {
        return name.compare(desktop, Qt::CaseInsensitive) == 0;
    });
}

QStringList dataDirs()
{
    const QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    // An empty variable counts as unset and gets the default folders.
    return (dirs.isEmpty() ? QStringLiteral("/usr/local/share:/usr/share") : dirs)
        .split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

} // namespace

QByteArray DisplayServer::platformFor(const Session &session, const QVersionNumber &qt,
                                      bool settingsPortal)
{
    if (!session.platform.isEmpty())
        return {};
    // Qt itself goes to Wayland on either sign, so both count.
    const bool wayland = !session.waylandDisplay.isEmpty() || session.sessionType == "wayland";
    // Without signs of both servers there is nothing to choose between, and Qt decides.
    if (!wayland || session.display.isEmpty())
        return {};
    // Qt tries the list from left to right, so the second name is the fallback. KDE on Qt 6.4
    // misses this case and gets XWayland first.
    if (names(session.currentDesktop, "KDE") && qt >= QVersionNumber(6, 5))
        return QByteArrayLiteral("wayland;xcb");
    if (names(session.currentDesktop, "GNOME") && qt >= QVersionNumber(6, 8) && settingsPortal)
        return QByteArrayLiteral("wayland;xcb");
    return QByteArrayLiteral("xcb;wayland");
}

bool DisplayServer::settingsPortalInstalled()
{
    const QStringList dirs = dataDirs();
    const bool service = std::any_of(dirs.cbegin(), dirs.cend(), [](const QString &dir) {
        return QFile::exists(
            dir + QLatin1String("/dbus-1/services/org.freedesktop.portal.Desktop.service"));
    });
    if (!service)
        return false;
    // The service alone does not prove that settings are offered, so some backend must also name
    // that interface; its file may lie in a different data folder from the service's.
    for (const QString &dir : dirs) {
        const QDir portals(dir + QLatin1String("/xdg-desktop-portal/portals"));
        const QStringList files = portals.entryList({QStringLiteral("*.portal")}, QDir::Files);
        for (const QString &name : files) {
            QFile file(portals.filePath(name));
            // A file that cannot be opened is passed over and the search goes on.
            if (file.open(QIODevice::ReadOnly) &&
                file.readAll().contains("org.freedesktop.impl.portal.Settings"))
                return true;
        }
    }
    return false;
}

void DisplayServer::choose()
{
    // The values are matched to the fields of Session by position, so the order here must follow
    // the struct.
    Session session{qgetenv("QT_QPA_PLATFORM"), qgetenv("WAYLAND_DISPLAY"),
                    qgetenv("XDG_SESSION_TYPE"), qgetenv("DISPLAY"),
                    qgetenv("XDG_CURRENT_DESKTOP")};
    // Only GNOME's choice depends on the portal; the look-up stays off every other start.
    const bool portal = names(session.currentDesktop, "GNOME") && settingsPortalInstalled();
    // Uses the version of the Qt library loaded at run time, which may differ from the one built
    // against.
    const QByteArray platform = platformFor(session, QLibraryInfo::version(), portal);
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
}
