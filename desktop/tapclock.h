#pragma once

#include "common/playerssecond.h"

#include <QtGlobal>

#include <optional>

class QWidget;

// The desktop's clock for input events, tied to the program's own.
namespace TapClock {

// The moment of an input event stamped by the desktop, on the program's clock. The X server
// on this machine and Wayland compositors stamp in milliseconds of the monotonic clock, and
// Windows on its tick clock; a remote X server, a platform of another kind, or a stamp
// whose age shows another clock gives nothing.
std::optional<PlayersSecond::Clock::time_point> momentOf(quint64 stamp);

// Returns once every input event the desktop stamped before the call has reached the
// program and been delivered: on X11 after a round trip to the server, which sends events in
// order; on Wayland after one to the compositor; on Windows with the message queue drained.
// Events after those may be delivered too. window is one of the program's shown windows.
void catchUp(QWidget *window);

// Tests deliver events stamped on the program's clock where no desktop stamps them.
void trustStamps(std::optional<bool> trusted);

} // namespace TapClock
