#pragma once

#include <cstdint>
#include <string>

struct xcb_connection_t;

namespace Bench {

// A player's mouse at the X display: XTest requests on a connection of its own, which the
// server turns into input as a device's, stamped with its own clock. Nothing here waits for
// the program under test, so it can fall behind the input as it would a player's.
class FakePointer
{
public:
    // Connects to $DISPLAY.
    FakePointer();
    ~FakePointer();
    FakePointer(const FakePointer &) = delete;
    FakePointer &operator=(const FakePointer &) = delete;

    // Why the pointer cannot be used; empty when it can.
    const std::string &failure() const { return problem; }

    // Requests are sent at once, without waiting for an answer.
    void moveTo(int rootX, int rootY);
    // Press and release of the left button, sent together as a quick tap.
    void click();
    void press();
    void release();
    void flush();

    xcb_connection_t *connection() const { return x; }
    std::uint32_t root() const { return rootWindow; }

private:
    void fake(std::uint8_t type, std::uint8_t detail, int rootX = 0, int rootY = 0);

    xcb_connection_t *x = nullptr;
    std::uint32_t rootWindow = 0;
    std::string problem;
};

} // namespace Bench
