#include "tapclock.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <qt_windows.h>

#include <chrono>

namespace {

std::optional<bool> forcedTrust;

bool stampsOnTickClock() { return QGuiApplication::platformName() == QLatin1String("windows"); }

} // namespace

// A message's time is the tick count when it was posted: milliseconds since the system
// started, advancing once a clock tick, so a stamp may read up to a tick early.
std::optional<PlayersSecond::Clock::time_point> TapClock::momentOf(quint64 stamp)
{
    const auto programNow = PlayersSecond::Clock::now();
    if (forcedTrust) {
        if (!*forcedTrust)
            return std::nullopt;
        // Tests stamp in milliseconds of the program's own clock.
        return InputStamp::moment(std::uint32_t(stamp), programNow.time_since_epoch(),
                                  programNow);
    }
    if (!stampsOnTickClock())
        return std::nullopt;
    const std::chrono::milliseconds tickNow(GetTickCount64());
    return InputStamp::moment(std::uint32_t(stamp), tickNow, programNow);
}

void TapClock::catchUp(QWidget *)
{
    // Input reaches a thread's queue in the order it happened; Qt delivers what it takes from
    // the queue at the end of the pass that took it.
    for (int pass = 0; pass < 8 && HIWORD(GetQueueStatus(QS_INPUT)) != 0; ++pass)
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

void TapClock::trustStamps(std::optional<bool> trusted) { forcedTrust = trusted; }
