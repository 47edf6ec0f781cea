#pragma once

#include <QObject>
#include <QPropertyNotifier>

#include <chrono>

class QSocketNotifier;
class QTimer;

// Wakes the event loop the moment a precise timer is due, so it fires on time. Qt rounds
// every wait for a timer up to a whole millisecond, whichever event loop runs, and the
// kernel lets a long wait run late by 0.1 % of its length: a one-second timer alone ends up
// to 2 ms late. A timerfd has neither rounding nor slack; it wakes the loop, which then
// finds the timer due in the same pass.
class DeadlineWake : public QObject
{
public:
    explicit DeadlineWake(QTimer *timer);
    ~DeadlineWake() override;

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
