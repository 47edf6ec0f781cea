#include "tapclock.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>
// Qt gives the program its Wayland connection from 6.5 on; before that the game goes to
// XWayland on Wayland desktops.
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0) && defined(QT_FEATURE_wayland) && QT_FEATURE_wayland == 1
#define TAPCLOCK_WAYLAND
#include <wayland-client-protocol.h>
#endif

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>

using namespace std::chrono_literals;

namespace {

std::optional<bool> forcedTrust;

// A server reached over the network, or through a forwarded port, stamps on its own machine's
// clock.
bool localXServer()
{
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    if (colon < 0)
        return false;
    const QByteArray host = display.left(colon);
    return host.isEmpty() || host == "unix" || host.startsWith('/');
}

bool stampsOnMonotonicClock()
{
    if (forcedTrust)
        return *forcedTrust;
    static const bool monotonic = [] {
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1String("xcb"))
            return localXServer();
        return platform.startsWith(QLatin1String("wayland"));
    }();
    return monotonic;
}

std::chrono::nanoseconds monotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Long enough for a loaded desktop to answer, short enough that a hung one leaves the
// player a game that still ends.
constexpr std::chrono::milliseconds AnswerWait = 500ms;

// Runs the event loop until answered() is called or the wait is over, then gives the events
// the answer came behind one more pass to be delivered: Qt queues what a display server
// sends and delivers it after the pass that read it.
class Answer
{
public:
    void wait()
    {
        if (!answered) {
            QTimer::singleShot(AnswerWait, &loop, &QEventLoop::quit);
            loop.exec();
        }
        QCoreApplication::processEvents();
    }
    void answer()
    {
        answered = true;
        loop.quit();
    }

private:
    QEventLoop loop;
    bool answered = false;
};

// A zero-length append to a property of one of the program's windows: the server answers
// with a PropertyNotify behind every event it sent before it.
class XRoundTrip : public QAbstractNativeEventFilter
{
public:
    XRoundTrip(xcb_connection_t *to, xcb_window_t on) : connection(to), window(on)
    {
    }

    void run()
    {
        static const xcb_atom_t atom = intern(connection);
        marker = atom;
        if (marker == XCB_ATOM_NONE) {
            QCoreApplication::processEvents();
            return;
        }
        qApp->installNativeEventFilter(this);
        xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, marker, XCB_ATOM_STRING,
                            8, 0, nullptr);
        xcb_flush(connection);
        answer.wait();
        qApp->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto *notify = static_cast<const xcb_property_notify_event_t *>(message);
        if (notify->window != window || notify->atom != marker)
            return false;
        answer.answer();
        return true;
    }

private:
    static xcb_atom_t intern(xcb_connection_t *connection)
    {
        static constexpr char Name[] = "_YUBISOKUKEI_CAUGHT_UP";
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(connection, 0, sizeof Name - 1, Name);
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_connection_t *connection;
    xcb_window_t window;
    xcb_atom_t marker = XCB_ATOM_NONE;
    Answer answer;
};

#ifdef TAPCLOCK_WAYLAND
// wl_display.sync: its callback's done comes behind every event the compositor sent before
// it, on the queue Qt dispatches its input from.
void waylandRoundTrip(wl_display *display)
{
    Answer answer;
    static const wl_callback_listener listener = {
        [](void *data, wl_callback *, std::uint32_t) { static_cast<Answer *>(data)->answer(); }};
    wl_callback *callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &listener, &answer);
    wl_display_flush(display);
    answer.wait();
    wl_callback_destroy(callback);
}
#endif

} // namespace

std::optional<PlayersSecond::Clock::time_point> TapClock::momentOf(quint64 stamp)
{
    if (!stampsOnMonotonicClock())
        return std::nullopt;
    const auto programNow = PlayersSecond::Clock::now();
    return InputStamp::moment(std::uint32_t(stamp), monotonicNow(), programNow);
}

void TapClock::catchUp(QWidget *window)
{
    // The offscreen platform answers for X11 too, without a connection.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 && x11->connection() && QGuiApplication::platformName() == QLatin1String("xcb")) {
        XRoundTrip roundTrip(x11->connection(), xcb_window_t(window->winId()));
        roundTrip.run();
        return;
    }
#ifdef TAPCLOCK_WAYLAND
    if (auto *wayland = qGuiApp->nativeInterface<QNativeInterface::QWaylandApplication>()) {
        waylandRoundTrip(wayland->display());
        return;
    }
#endif
    QCoreApplication::processEvents();
}

void TapClock::trustStamps(std::optional<bool> trusted) { forcedTrust = trusted; }
