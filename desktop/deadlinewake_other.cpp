#include "deadlinewake.h"

// Without a timerfd the precise timer keeps Qt's own timing.
void DeadlineWake::follow(QTimer *) {}
