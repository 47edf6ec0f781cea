/*
 * Judges whether a tap lies in the measured second: start() sets the origin and admits() compares
 * later taps with it, while InputStamp turns 32-bit millisecond stamps into steady-clock moments.
 */
#include "playerssecond.h"

using namespace std::chrono;

void PlayersSecond::start(const Tap &tap)
{
    isRunning = true;
    firstHandled = tap.handled;
    stampsTrusted = tap.stamped.has_value();
    first = stampsTrusted ? *tap.stamped : tap.handled;
}

bool PlayersSecond::admits(const Tap &tap)
{
    if (stampsTrusted && tap.fromInput && (!tap.stamped || *tap.stamped < first)) {
        // Lasts until the next start(); taps already admitted are not judged again.
        stampsTrusted = false;
        first = firstHandled;
    }
    // A click without an input event (a screen reader's press) has only its handler's moment,
    // which is on the program's clock either way.
    const Clock::time_point moment = stampsTrusted && tap.stamped ? *tap.stamped : tap.handled;
    // Half-open: with first at 0 ms, a tap at 999 ms counts and one at 1000 ms does not.
    return moment >= first && moment < end();
}

nanoseconds InputStamp::age(std::uint32_t stamp, nanoseconds clockNow)
{
    const auto nowMs = floor<milliseconds>(clockNow);
    // Unsigned subtraction survives the wrap: a count of 5 and a stamp of 4294967290 give 11 ms.
    const auto behind = std::int32_t(std::uint32_t(nowMs.count()) - stamp);
    return clockNow - (nowMs - milliseconds(behind));
}

std::optional<PlayersSecond::Clock::time_point>
InputStamp::moment(std::uint32_t stamp, nanoseconds clockNow,
                   PlayersSecond::Clock::time_point programNow)
{
    const nanoseconds stampAge = age(stamp, clockNow);
    if (stampAge < 0ns || stampAge > MaxAge)
        return std::nullopt;
    return programNow - duration_cast<PlayersSecond::Clock::duration>(stampAge);
}
