#include "deadlinewake.h"

#include <QSocketNotifier>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#endif

using namespace std::chrono_literals;

namespace {

// A long sleep wakes later than a short one, by up to a few tenths of a millisecond on
// virtual machines; the wait is therefore split, and only this last part has to be exact.
constexpr std::chrono::nanoseconds FinalWait = 2ms;

} // namespace

DeadlineWake::DeadlineWake(QTimer *watched) : QObject(watched), timer(watched)
{
#ifdef Q_OS_LINUX
    fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0)
        return;
    notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &DeadlineWake::woken);
    activeChanged = timer->bindableActive().addNotifier([this] { follow(); });
#endif
}

DeadlineWake::~DeadlineWake()
{
#ifdef Q_OS_LINUX
    delete notifier;
    if (fd >= 0)
        ::close(fd);
#endif
}

void DeadlineWake::follow()
{
#ifdef Q_OS_LINUX
    if (!timer->isActive() || timer->timerType() != Qt::PreciseTimer) {
        deadline = 0ns;
        wakeAt(0ns);
        return;
    }
    // Qt read the same clock as the timer started, just before this; the deadline taken
    // now is at or a few microseconds past the timer's own, never before it, when the loop
    // would go back to sleep for a rounded-up millisecond.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    deadline = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) +
               timer->intervalAsDuration();
    finalWait = timer->intervalAsDuration() <= FinalWait;
    wakeAt(finalWait ? deadline : deadline - FinalWait);
#endif
}

void DeadlineWake::woken()
{
#ifdef Q_OS_LINUX
    std::uint64_t expirations = 0;
    if (::read(fd, &expirations, sizeof expirations) < 0 || deadline == 0ns || finalWait)
        return;
    finalWait = true;
    wakeAt(deadline);
#endif
}

void DeadlineWake::wakeAt([[maybe_unused]] std::chrono::nanoseconds time)
{
#ifdef Q_OS_LINUX
    // All zero disarms.
    itimerspec when{};
    when.it_value.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(time).count();
    when.it_value.tv_nsec = long((time % 1s).count());
    timerfd_settime(fd, TFD_TIMER_ABSTIME, &when, nullptr);
#endif
}
