#include "deadlinewake.h"

#include <QObject>
#include <QPropertyNotifier>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/timerfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>

using namespace std::chrono_literals;

namespace {

// A long sleep wakes later than a short one, by up to a few tenths of a millisecond on
// virtual machines; the wait is therefore split, and only this last part has to be exact.
constexpr std::chrono::nanoseconds FinalWait = 2ms;

// A timerfd has neither Qt's rounding nor the kernel's slack; it wakes the loop, which then
// finds the timer due in the same pass.
class Waker : public QObject
{
public:
    explicit Waker(QTimer *timer);
    ~Waker() override;

private:
    void follow();
    void woken();
    void wakeAt(std::chrono::nanoseconds time);

    QTimer *timer;
    int fd = -1;
    QSocketNotifier *notifier = nullptr;
    QPropertyNotifier activeChanged;
    // On CLOCK_MONOTONIC; zero while the timer is at rest.
    std::chrono::nanoseconds deadline{0};
    bool finalWait = false;
};

Waker::Waker(QTimer *watched) : QObject(watched), timer(watched)
{
    setObjectName(QStringLiteral("DeadlineWake"));
    fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0)
        return;
    notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &Waker::woken);
    activeChanged = timer->bindableActive().addNotifier([this] { follow(); });
}

Waker::~Waker()
{
    delete notifier;
    if (fd >= 0)
        ::close(fd);
}

void Waker::follow()
{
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
}

void Waker::woken()
{
    std::uint64_t expirations = 0;
    if (::read(fd, &expirations, sizeof expirations) < 0 || deadline == 0ns || finalWait)
        return;
    finalWait = true;
    wakeAt(deadline);
}

void Waker::wakeAt(std::chrono::nanoseconds time)
{
    // All zero disarms.
    itimerspec when{};
    when.it_value.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(time).count();
    when.it_value.tv_nsec = long((time % 1s).count());
    timerfd_settime(fd, TFD_TIMER_ABSTIME, &when, nullptr);
}

} // namespace

void DeadlineWake::follow(QTimer *timer)
{
    new Waker(timer);
}
