#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

// The measured second on the player's clock: it runs from the moment of the first tap, and a
// tap belongs to it when its own moment lies within it, however late the program gets to it.
// A tap's moment is when the desktop stamped the input that made it, where that stamp can be
// trusted, and otherwise when its handler ran.
class PlayersSecond
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds Length{1000};

    struct Tap
    {
        // When the handler ran.
        Clock::time_point handled;
        // Whether an input event made the click, and the moment of its stamp when the stamp
        // could be related to the program's clock.
        bool fromInput = false;
        std::optional<Clock::time_point> stamped;
    };

    bool running() const { return isRunning; }
    // True while the moments of this measurement's taps are the desktop's stamps.
    bool onStamps() const { return stampsTrusted; }
    Clock::time_point begin() const { return first; }
    Clock::time_point end() const { return first + Length; }

    // The first tap starts the second at its moment.
    void start(const Tap &tap);
    // Whether a later tap lies within the second. A stamp that cannot be trusted, or one
    // older than the first tap's, means the desktop's stamps do not keep one clock: the
    // whole measurement then goes by its handlers' moments, and the end moves with it.
    bool admits(const Tap &tap);
    void finish() { isRunning = false; }

private:
    bool isRunning = false;
    bool stampsTrusted = false;
    Clock::time_point first{};
    Clock::time_point firstHandled{};
};

namespace InputStamp {

// Desktops stamp input in milliseconds on a 32-bit counter that wraps every 49.7 days.
// The stamp's age by difference from the same clock's reading now, so that the wrap does
// not matter; negative for a stamp from the future.
std::chrono::nanoseconds age(std::uint32_t stamp, std::chrono::nanoseconds clockNow);

// A stamp this much older than its handler is not on the program's clock: no desktop falls
// that far behind and still delivers the input.
inline constexpr std::chrono::seconds MaxAge{10};

// The stamp's moment on the program's clock, read at programNow while the desktop's clock
// read clockNow; nothing when the age says the two clocks are not one.
std::optional<PlayersSecond::Clock::time_point> moment(std::uint32_t stamp,
                                                      std::chrono::nanoseconds clockNow,
                                                      PlayersSecond::Clock::time_point programNow);

} // namespace InputStamp
