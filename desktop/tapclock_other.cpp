#include "tapclock.h"

#include <QCoreApplication>

namespace {

std::optional<bool> forcedTrust;

} // namespace

// Without a known tie between the platform's clock and the program's, a tap's moment is when
// its handler runs.
std::optional<PlayersSecond::Clock::time_point> TapClock::momentOf(quint64 stamp)
{
    if (!forcedTrust.value_or(false))
        return std::nullopt;
    // Tests stamp in milliseconds of the program's own clock.
    const auto programNow = PlayersSecond::Clock::now();
    return InputStamp::moment(std::uint32_t(stamp), programNow.time_since_epoch(), programNow);
}

void TapClock::catchUp(QWidget *) { QCoreApplication::processEvents(); }

void TapClock::trustStamps(std::optional<bool> trusted) { forcedTrust = trusted; }
