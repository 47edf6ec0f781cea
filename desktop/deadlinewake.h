#pragma once

class QTimer;

// Wakes the event loop the moment a precise timer is due, so it fires on time. Qt rounds
// every wait for a timer up to a whole millisecond, whichever event loop runs, and the
// kernel lets a long wait run late by 0.1 % of its length: a one-second timer alone ends up
// to 2 ms late. Windows wakes on a coarse clock tick unless asked for a finer one.
namespace DeadlineWake {

// The waker is a child of the timer named "DeadlineWake"; deleting it leaves Qt's timing.
void follow(QTimer *timer);

} // namespace DeadlineWake
