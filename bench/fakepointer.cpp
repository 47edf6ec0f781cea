/*
 * Opens its own X connection, checks it for XTest and finds the root window, leaving the reason in
 * problem if a step fails. Motion and button requests then queue in xcb's output buffer, and
 * flush() pushes them to the server.
 */
#include "fakepointer.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <memory>

namespace Bench {

FakePointer::FakePointer()
{
    int screenNumber = 0;
    x = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns a non-null object even on failure, so the destructor still releases it.
    if (xcb_connection_has_error(x)) {
        problem = "cannot connect to the X display named by DISPLAY";
        return;
    }
    const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(x, &xcb_test_id);
    if (!xtest || !xtest->present) {
        problem = "the X server has no XTest extension";
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x));
    // With DISPLAY at :0.1, screenNumber is 1 and the iterator steps once.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        problem = "the X display has no such screen";
        return;
    }
    rootWindow = screens.data->root;
}

FakePointer::~FakePointer()
{
    if (x)
        xcb_disconnect(x);
}

void FakePointer::fake(std::uint8_t type, std::uint8_t detail, int rootX, int rootY)
{
    // Device 0 is the core pointer; the current time lets the server stamp the event as it
    // generates it.
    xcb_test_fake_input(x, type, detail, XCB_CURRENT_TIME, rootWindow, std::int16_t(rootX),
                        std::int16_t(rootY), 0);
}

void FakePointer::moveTo(int rootX, int rootY)
{
    // Detail 0 makes the coordinates absolute.
    fake(XCB_MOTION_NOTIFY, 0, rootX, rootY);
    flush();
}

void FakePointer::press()
{
    // Only queued, so a lone press needs flush() after it; button events ignore the zero
    // coordinates.
    fake(XCB_BUTTON_PRESS, 1);
}

void FakePointer::release()
{
    fake(XCB_BUTTON_RELEASE, 1);
}

void FakePointer::click()
{
    press();
    release();
    flush();
}

void FakePointer::flush()
{
    xcb_flush(x);
}

} // namespace Bench
