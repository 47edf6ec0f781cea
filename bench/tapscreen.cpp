// Tap to screen: an XTest press and release over a program's window, to the moment the X
// server has drawn the count's new pixels into it, seen from outside the program through the
// Damage extension. Two programs at once on the same display, their taps taken in turns so
// whatever the machine does meanwhile falls on both alike: the game's window (bench_xgame)
// and a bare window with one label (bench_bare_counter).
//
// The game's taps follow its measured second: nine taps 100 ms apart, then its end box
// (answered by bench_xgame) and the retry tap, which is not timed. The bare window's taps are
// timed on the same beat, 50 ms off the game's, the two taking turns at going first.
//
// Usage: bench_tapscreen <taps each> <game's line> <bare window's line> [<hold ms>]
// Each line as its program prints it: window <id> tap <x> <y> still <x> <y> <w> <h>.
// With a hold, the button is held down that long and the time runs from the release alone,
// as a player's tap of that length: the pressed look the game draws is then over before it.
// Prints "screen.game <ms>" and "screen.bare <ms>" for each timed tap, then the taps whose
// count never showed within a second: screen.game_missed, screen.bare_missed.
// With BENCH_TAPSCREEN_TRACE set, every rectangle drawn after a tap goes to stderr.

#include "fakepointer.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono;
using Clock = steady_clock;

namespace {

// Taps of one measured second, fewer than the master's mark so it ends with one box.
constexpr int TapsPerSecond = 9;
constexpr milliseconds Beat{100};
constexpr milliseconds Offset{50};
// The pointer arrives this long before the tap; its enter and hover redraws are over by then.
constexpr milliseconds Approach{30};
constexpr milliseconds GiveUp{1000};
// From a second's first tap to the retry: the second is over and its box answered.
constexpr milliseconds RetryAt{1300};
constexpr milliseconds AfterRetry{100};

struct Target
{
    std::string name;
    xcb_window_t window = 0;
    int tapX = 0, tapY = 0; // on the root window
    int stillX = 0, stillY = 0, stillWidth = 0, stillHeight = 0;
    std::vector<double> latencies;
    int missed = 0;
};

bool parse(const char *line, Target &target)
{
    unsigned long long window = 0;
    int x = 0, y = 0;
    if (std::sscanf(line, "window %llu tap %d %d still %d %d %d %d", &window, &x, &y,
                    &target.stillX, &target.stillY, &target.stillWidth, &target.stillHeight) != 7)
        return false;
    target.window = xcb_window_t(window);
    target.tapX = x;
    target.tapY = y;
    return true;
}

class Watcher
{
public:
    Watcher(Bench::FakePointer &p, milliseconds held) : pointer(p), x(p.connection()), hold(held) {}

    bool start(std::vector<Target *> targets, std::string &why)
    {
        const xcb_query_extension_reply_t *damage = xcb_get_extension_data(x, &xcb_damage_id);
        if (!damage || !damage->present) {
            why = "the X server has no Damage extension";
            return false;
        }
        damageNotify = std::uint8_t(damage->first_event + XCB_DAMAGE_NOTIFY);
        // The extension answers nothing else before its version has been asked.
        std::free(xcb_damage_query_version_reply(x, xcb_damage_query_version(x, 1, 1), nullptr));
        for (Target *target : targets) {
            std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
                xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, target->window),
                                                nullptr),
                &std::free);
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
                why = target->name + "'s window is not on screen";
                return false;
            }
            std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> place(
                xcb_translate_coordinates_reply(
                    x,
                    xcb_translate_coordinates(x, target->window, pointer.root(),
                                              std::int16_t(target->tapX),
                                              std::int16_t(target->tapY)),
                    nullptr),
                &std::free);
            if (!place) {
                why = "cannot place " + target->name + "'s window on the screen";
                return false;
            }
            target->tapX = place->dst_x;
            target->tapY = place->dst_y;
            // Every drawing request reported as it is carried out, none merged into another.
            xcb_damage_create(x, xcb_generate_id(x), target->window,
                              XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        }
        xcb_flush(x);
        return !xcb_connection_has_error(x);
    }

    // Handles what the server sends until the deadline, or until a damage event for which
    // seen() says so. Each event's moment is read as it is taken off the connection.
    bool pump(Clock::time_point deadline,
              const std::function<bool(const xcb_damage_notify_event_t &, Clock::time_point)> &seen)
    {
        const int fd = xcb_get_file_descriptor(x);
        for (;;) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(x)) {
                const Clock::time_point now = Clock::now();
                bool enough = false;
                if (event->response_type == 0) {
                    const auto *error = reinterpret_cast<xcb_generic_error_t *>(event);
                    std::fprintf(stderr, "X error %d for request %d\n", error->error_code,
                                 error->major_code);
                    std::exit(1);
                }
                if ((event->response_type & 0x7f) == damageNotify && seen)
                    enough = seen(*reinterpret_cast<xcb_damage_notify_event_t *>(event), now);
                std::free(event);
                if (enough)
                    return true;
            }
            if (xcb_connection_has_error(x)) {
                std::fprintf(stderr, "the X connection broke\n");
                std::exit(1);
            }
            const Clock::time_point now = Clock::now();
            if (now >= deadline)
                return false;
            const nanoseconds left = deadline - now;
            const timespec wait{time_t(duration_cast<seconds>(left).count()),
                                long((left % 1s).count())};
            pollfd connection{fd, POLLIN, 0};
            ppoll(&connection, 1, &wait, nullptr);
        }
    }

    void idleUntil(Clock::time_point deadline) { pump(deadline, {}); }

    // One tap at `at`, the pointer brought over just before; true once its count showed.
    bool tap(Target &target, Clock::time_point at, bool timed)
    {
        idleUntil(at - Approach);
        pointer.moveTo(target.tapX, target.tapY);
        idleUntil(at);
        Clock::time_point sent = Clock::now();
        if (hold > 0ms) {
            // The press and what it draws are over before the release is sent.
            pointer.press();
            pointer.flush();
            idleUntil(sent + hold);
            sent = Clock::now();
            pointer.release();
            pointer.flush();
        } else {
            pointer.click();
        }
        const bool shown =
            pump(sent + GiveUp, [&](const xcb_damage_notify_event_t &event, Clock::time_point now) {
                if (trace)
                    std::fprintf(stderr, "%s %.3f ms: %s%d,%d %dx%d\n", target.name.c_str(),
                                 duration<double, std::milli>(now - sent).count(),
                                 event.drawable == target.window ? "" : "other window ",
                                 event.area.x, event.area.y, event.area.width, event.area.height);
                if (event.drawable != target.window || !countDrawn(target, event.area))
                    return false;
                if (timed)
                    target.latencies.push_back(duration<double, std::milli>(now - sent).count());
                return true;
            });
        if (!shown && timed)
            ++target.missed;
        return shown;
    }

private:
    // Anything drawn beyond the button the game redraws as it is pressed: the count.
    static bool countDrawn(const Target &target, const xcb_rectangle_t &area)
    {
        if (area.width == 0 || area.height == 0)
            return false;
        const bool inStill = target.stillWidth > 0 && area.x >= target.stillX &&
                             area.y >= target.stillY &&
                             area.x + area.width <= target.stillX + target.stillWidth &&
                             area.y + area.height <= target.stillY + target.stillHeight;
        return !inStill;
    }

    Bench::FakePointer &pointer;
    xcb_connection_t *x;
    milliseconds hold;
    // Every rectangle drawn after a tap, to stderr, to see what the count is taken from.
    const bool trace = std::getenv("BENCH_TAPSCREEN_TRACE") != nullptr;
    std::uint8_t damageNotify = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    Target game, bare;
    game.name = "the game";
    bare.name = "the bare window";
    if ((argc != 4 && argc != 5) || std::atoi(argv[1]) <= 0 || !parse(argv[2], game) ||
        !parse(argv[3], bare) || (argc == 5 && std::atoi(argv[4]) < 0)) {
        std::fprintf(stderr,
                     "usage: %s <taps each> <game's line> <bare window's line> [<hold ms>]\n",
                     argv[0]);
        return 2;
    }
    const int wanted = std::atoi(argv[1]);
    const milliseconds hold(argc == 5 ? std::atoi(argv[4]) : 0);
    if (hold >= Offset - Approach) {
        std::fprintf(stderr, "a hold of %d ms runs into the other window's turn\n",
                     int(hold.count()));
        return 2;
    }

    Bench::FakePointer pointer;
    if (!pointer.failure().empty()) {
        std::fprintf(stderr, "%s\n", pointer.failure().c_str());
        return 1;
    }
    Watcher watcher(pointer, hold);
    std::string why;
    if (!watcher.start({&game, &bare}, why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }

    Clock::time_point second = Clock::now() + 100ms;
    for (int round = 0; int(game.latencies.size()) + game.missed < wanted; ++round) {
        Target &first = round % 2 ? bare : game;
        Target &then = round % 2 ? game : bare;
        for (int i = 0; i < TapsPerSecond; ++i) {
            watcher.tap(first, second + i * Beat, true);
            watcher.tap(then, second + i * Beat + Offset, true);
        }
        // The game's first tap of the round started its second.
        const Clock::time_point started = second + (round % 2 ? Offset : 0ms);
        if (!watcher.tap(game, started + RetryAt, false)) {
            std::fprintf(stderr, "the game's retry tap did not reset its count\n");
            return 1;
        }
        second = Clock::now() + AfterRetry;
    }

    for (const double latency : game.latencies)
        std::printf("screen.game %.4f\n", latency);
    for (const double latency : bare.latencies)
        std::printf("screen.bare %.4f\n", latency);
    std::printf("screen.game_missed %d\nscreen.bare_missed %d\n", game.missed, bare.missed);
    return 0;
}
