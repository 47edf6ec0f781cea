// Times the measured second on a real X display, on the player's clock: from the X server's
// stamp of the first tap's release to the end (the "終了" box made on Form1), minus 1000 ms.
// Taps are XTest input from a connection of this program's own, so the X server stamps them as
// it would a mouse's. The same end is also timed from the moment the first tap's handler ran,
// where the second used to start, and the end steps are split where they can be seen from
// outside: the timer's event, the catch-up round trip reaching the X server, the box.
//
// Usage: bench_xsecond <label> <measurements>
// Prints one line for each measurement, all figures in ms:
//   <label>.second <error> <from handler> <wake> <to server> <back> <handler lag>
//                  <stamp after send> <first in process> <queued>
// error: end - (stamp + 1000); from handler: end - (handler + 1000); wake: Timer1's event -
// (stamp + 1000), negative when it came early and the rest was slept; to server: the round
// trip's request seen at the server - the later of Timer1's event and stamp + 1000 (the
// sleep's overshoot and the request's way out); back: end - request seen at the server;
// handler lag: handler - stamp; stamp after send: stamp - the moment the tap was sent
// (the stamp counts whole milliseconds, so down to -1); queued: how long the game's thread
// waited for a core, ready to run, from 100 ms before the end to the end (the kernel's
// run-queue wait in /proc/thread-self/schedstat). "nan" where a step was not seen.

#include "benchsupport.h"
#include "fakepointer.h"
#include "xdisplay.h"

#include "main_window/form1.h"

#include <QApplication>
#include <QChildEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono;
using Bench::Clock;

namespace {

const QString RetryCaption = u"リトライ！"_s;
const QString EndTitle = u"終了"_s;
// Taps after the first, spread over the first half of the second as a player's would be,
// and few enough to stay under the master's mark so the end shows one box only.
constexpr int ExtraTaps = 9;
constexpr int ExtraTapSpacingMs = 50;
// The property the game appends nothing to for its round trip to the X server.
constexpr char CatchUpMarker[] = "_YUBISOKUKEI_CAUGHT_UP";

// The full moment of a 32-bit X server time: the server counts milliseconds of
// CLOCK_MONOTONIC, so the missing high bits are those of the same clock now, less a wrap when
// the low bits have passed the stamp's.
Clock::time_point stampMoment(std::uint32_t stamp)
{
    const auto nowMs = floor<milliseconds>(Clock::now().time_since_epoch());
    const auto behind = std::int32_t(std::uint32_t(nowMs.count()) - stamp);
    return Clock::time_point(nowMs - milliseconds(behind));
}

// The conversion above holds only if steady_clock is CLOCK_MONOTONIC.
bool steadyIsMonotonic()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const nanoseconds monotonic = seconds(now.tv_sec) + nanoseconds(now.tv_nsec);
    return abs(Clock::now().time_since_epoch() - monotonic) < 1ms;
}

// Another client that watches the main window's properties: the X server tells it of the
// game's append to the marker as it tells the game, so the moment it hears marks the round
// trip's request reaching the server. Listens on a thread of its own, so the game's event
// loop does not decide when it hears.
class MarkerWatch
{
public:
    explicit MarkerWatch(xcb_window_t window)
    {
        x = xcb_connect(nullptr, nullptr);
        stop = eventfd(0, EFD_CLOEXEC);
        if (xcb_connection_has_error(x) || stop < 0)
            return;
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(x, 0, sizeof CatchUpMarker - 1, CatchUpMarker);
        if (xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(x, cookie, nullptr)) {
            marker = reply->atom;
            std::free(reply);
        }
        // Event masks are each client's own: this one does not change what the game gets.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(x, window, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(x);
        listener = std::thread([this] { listen(); });
    }

    ~MarkerWatch()
    {
        if (listener.joinable()) {
            const std::uint64_t one = 1;
            if (::write(stop, &one, sizeof one) < 0)
                std::perror("eventfd");
            listener.join();
        }
        if (stop >= 0)
            ::close(stop);
        xcb_disconnect(x);
    }

    // When the last append was heard, if one was since the last call.
    std::optional<Clock::time_point> take()
    {
        const Clock::rep heard = last.exchange(0);
        if (!heard)
            return std::nullopt;
        return Clock::time_point(Clock::duration(heard));
    }

private:
    void listen()
    {
        pollfd fds[2] = {{xcb_get_file_descriptor(x), POLLIN, 0}, {stop, POLLIN, 0}};
        for (;;) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(x)) {
                const auto now = Clock::now();
                if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                    reinterpret_cast<xcb_property_notify_event_t *>(event)->atom == marker)
                    last = now.time_since_epoch().count();
                std::free(event);
            }
            if (xcb_connection_has_error(x) || ::poll(fds, 2, -1) < 0 || fds[1].revents)
                return;
        }
    }

    xcb_connection_t *x = nullptr;
    xcb_atom_t marker = XCB_ATOM_NONE;
    int stop = -1;
    std::atomic<Clock::rep> last{0};
    std::thread listener;
};

double ms(Clock::duration d)
{
    return duration<double, std::milli>(d).count();
}

// The calling thread's time spent ready to run but waiting for a core, as the kernel counts
// it. The file is the thread's that opened it, wherever it is read from.
class RunQueueWait
{
public:
    RunQueueWait() : fd(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~RunQueueWait()
    {
        if (fd >= 0)
            ::close(fd);
    }
    RunQueueWait(const RunQueueWait &) = delete;
    RunQueueWait &operator=(const RunQueueWait &) = delete;

    std::optional<nanoseconds> now() const
    {
        char text[128];
        const ssize_t n = fd < 0 ? -1 : ::pread(fd, text, sizeof text - 1, 0);
        if (n <= 0)
            return std::nullopt;
        text[n] = '\0';
        unsigned long long running = 0, waiting = 0;
        if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2)
            return std::nullopt;
        return nanoseconds(waiting);
    }

private:
    int fd;
};

class Driver : public QObject
{
public:
    Driver(Form1 *window, int measurements, std::string label)
        : form(window), wanted(measurements), prefix(std::move(label) + ".second"),
          watch(xcb_window_t(window->winId()))
    {
        button = form->findChild<QPushButton *>(u"Command1"_s);
        timer = form->findChild<QTimer *>(u"Timer1"_s);
        button->installEventFilter(this);
        timer->installEventFilter(this);
        form->installEventFilter(this);
        closer.onShow = [this](QMessageBox *box) { boxShown(box); };
    }

    bool ready(std::string &why)
    {
        why = pointer.failure();
        if (why.empty() && (!button || !timer))
            why = "Form1 has no Command1 or no Timer1";
        return why.empty();
    }

    // The pointer rests on the button from now on, as a player's hand would.
    void aim()
    {
        const QPoint centre = button->mapToGlobal(button->rect().center());
        pointer.moveTo(centre.x(), centre.y());
    }

    void next()
    {
        if (timer->isActive() || QApplication::activeModalWidget()) {
            // The end steps are not over yet; look again shortly.
            later(1);
            return;
        }
        if (done >= wanted) {
            QCoreApplication::exit(0);
            return;
        }
        if (button->text() == RetryCaption) {
            // The retry tap first; the measurement's own waits until it has been delivered,
            // or the two would be a double click read as one.
            if (!retrySent || Clock::now() - retrySent.value() > 2s) {
                retrySent = Clock::now();
                pointer.click();
            }
            later(1);
            return;
        }
        retrySent.reset();
        awaitingStart = true;
        (void)watch.take();
        sent = Clock::now();
        pointer.click();
        const int attempt = ++attempts;
        QTimer::singleShot(2000, this, [this, attempt] {
            if (awaitingStart && attempt == attempts) {
                ++lost;
                awaitingStart = false;
                next();
            }
        });
    }

    int lost = 0;
    int stray = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == button && event->type() == QEvent::MouseButtonRelease && awaitingStart &&
            !timer->isActive()) {
            // Seen just before the button's handler runs and starts the second.
            handled = Clock::now();
            stamped = stampMoment(std::uint32_t(static_cast<QMouseEvent *>(event)->timestamp()));
            awaitingStart = false;
            running = true;
            timerEvent.reset();
            endMade.reset();
            endBox = nullptr;
            queuedBefore.reset();
            queuedAtEnd.reset();
            const auto untilWindow =
                ceil<milliseconds>(PlayersSecondLength - QueueWindow - (Clock::now() - stamped));
            QTimer::singleShot(std::max(untilWindow, 0ms), Qt::PreciseTimer, this, [this] {
                if (running && !timerEvent)
                    queuedBefore = queue.now();
            });
            for (int i = 1; i <= ExtraTaps; ++i) {
                QTimer::singleShot(i * ExtraTapSpacingMs, Qt::PreciseTimer, this, [this] {
                    if (running && timer->isActive())
                        pointer.click();
                });
            }
        } else if (watched == timer && event->type() == QEvent::Timer && running) {
            // Before QTimer turns it into timeout(), so before the end steps begin.
            timerEvent = Clock::now();
        } else if (watched == form && event->type() == QEvent::ChildAdded && running &&
                   timerEvent && !endMade) {
            // The box is made with Form1 as its parent; Form1 hears of it as the box's base
            // is built, before it is a QMessageBox, so it is identified once it shows.
            auto *child = static_cast<QChildEvent *>(event)->child();
            if (child->isWidgetType()) {
                endMade = Clock::now();
                endBox = child;
                queuedAtEnd = queue.now();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void later(int msec)
    {
        QTimer::singleShot(msec, this, [this] { next(); });
    }

    void boxShown(QMessageBox *box)
    {
        if (!running)
            return;
        running = false;
        // Anything else ends the measurement unrecorded: its end was not seen.
        if (box != endBox || box->windowTitle() != EndTitle || !endMade)
            ++stray;
        else
            record();
        // The box goes when MsgBox returns; the end steps finish in the same pass.
        connect(box, &QObject::destroyed, this, [this] {
            QMetaObject::invokeMethod(
                this, [this] { next(); }, Qt::QueuedConnection);
        });
    }

    void record()
    {
        const Clock::time_point end = stamped + PlayersSecondLength;
        const Clock::time_point made = *endMade;
        const std::optional<Clock::time_point> atServer = watch.take();
        const double nan = std::nan("");
        const double wake = ms(*timerEvent - end);
        const double toServer = atServer ? ms(*atServer - std::max(*timerEvent, end)) : nan;
        const double back = atServer ? ms(made - *atServer) : nan;
        const double queued = queuedBefore && queuedAtEnd ? ms(*queuedAtEnd - *queuedBefore) : nan;
        std::printf("%s %.4f %.4f %.4f %.4f %.4f %.4f %.4f %d %.4f\n", prefix.c_str(),
                    ms(made - end), ms(made - (handled + PlayersSecondLength)), wake, toServer,
                    back, ms(handled - stamped), ms(stamped - sent), done == 0 ? 1 : 0, queued);
        std::fflush(stdout);
        ++done;
    }

    static constexpr milliseconds PlayersSecondLength{1000};
    static constexpr milliseconds QueueWindow{100};

    Form1 *form;
    int wanted;
    std::string prefix;
    QPushButton *button = nullptr;
    QTimer *timer = nullptr;
    Bench::FakePointer pointer;
    MarkerWatch watch;
    Bench::BoxCloser closer;
    RunQueueWait queue;

    int done = 0;
    int attempts = 0;
    bool awaitingStart = false;
    bool running = false;
    std::optional<Clock::time_point> retrySent;
    Clock::time_point sent;
    Clock::time_point handled;
    Clock::time_point stamped;
    std::optional<Clock::time_point> timerEvent;
    std::optional<Clock::time_point> endMade;
    QObject *endBox = nullptr;
    std::optional<nanoseconds> queuedBefore;
    std::optional<nanoseconds> queuedAtEnd;
};

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3 || std::atoi(argv[2]) <= 0) {
        std::fprintf(stderr, "usage: %s <label> <measurements>\n", argv[0]);
        return 2;
    }
    const std::string label = argv[1];
    const int measurements = std::atoi(argv[2]);
    if (!steadyIsMonotonic()) {
        std::fprintf(stderr, "steady_clock is not CLOCK_MONOTONIC here; X stamps cannot be "
                             "placed on it\n");
        return 1;
    }

    Bench::AsTheGame game;
    QApplication app(argc, argv);
    game.applicationMade();
    if (!Bench::onX11())
        return 1;
    Bench::Sandbox sandbox;
    Form1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::fprintf(stderr, "the main window was never exposed\n");
        return 1;
    }

    Driver driver(&form, measurements, label);
    std::string why;
    if (!driver.ready(why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    // Once the window has settled where the X server put it, and the pointer's arrival
    // (enter, hover) has been dealt with.
    QTest::qWait(200);
    driver.aim();
    QTest::qWait(100);
    QTimer::singleShot(0, &driver, [&driver] { driver.next(); });
    app.exec();

    if (driver.lost || driver.stray)
        std::fprintf(stderr, "%d taps did not start a second; %d boxes were not the end's\n",
                     driver.lost, driver.stray);
    Bench::report((label + ".lost").c_str(), driver.lost);
    Bench::report((label + ".stray").c_str(), driver.stray);
    Bench::report((label + ".endings").c_str(), sandbox.endings);
    return 0;
}
