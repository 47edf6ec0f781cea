#pragma once

#include <QByteArray>
#include <QVersionNumber>

// Picks the display server the windows go to, before QApplication connects to one.
namespace DisplayServer {

// What the session tells a program about its display servers, from its environment.
struct Session
{
    QByteArray platform;       // QT_QPA_PLATFORM: the player's own choice
    QByteArray waylandDisplay; // WAYLAND_DISPLAY
    QByteArray sessionType;    // XDG_SESSION_TYPE
    QByteArray display;        // DISPLAY: XWayland's, on a Wayland desktop
    QByteArray currentDesktop; // XDG_CURRENT_DESKTOP, a colon-separated list
};

// The platform list to give Qt, or an empty one to leave Qt's own choice. On a Wayland
// desktop the windows go where the desktop draws them pixel for pixel at its scale and gives
// them a title bar with a close box and no maximize button:
// - KDE Plasma, on Qt 6.5 and later: Wayland itself. Qt draws at any fractional scale and KWin
//   draws the title bar, without maximize for a fixed-size window; through XWayland the
//   windows are enlarged when Plasma scales older programs itself.
// - GNOME, on Qt 6.8 and later with a settings portal: Wayland itself, where Qt draws
//   GNOME's own title bar with the buttons the portal names (GNOME's default: the close box
//   alone); GNOME resamples X11 windows at its fractional scales. Without the portal that
//   title bar would have no button at all, so XWayland.
// - Elsewhere, and on older Qt: XWayland, where the desktop's window manager draws the title
//   bar from the windows' X11 hints; Qt's own title bar there has minimize and maximize.
// Either way, a display server that does not answer sends Qt on to the other.
QByteArray platformFor(const Session &session, const QVersionNumber &qt, bool settingsPortal);

// Whether a desktop portal that gives the desktop's settings is installed, in any of the
// data folders named by XDG_DATA_DIRS; the session bus starts it on its first use.
bool settingsPortalInstalled();

// Sets QT_QPA_PLATFORM from platformFor() for this process's session.
void choose();

} // namespace DisplayServer
