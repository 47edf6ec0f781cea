#pragma once

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <vector>

class QMessageBox;
class QWindow;
class QWidget;

namespace Bench {

using Clock = std::chrono::steady_clock;

inline double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Offscreen unless the caller chose a platform, so the benchmarks run without a display.
void useOffscreenPlatform();

// The record file goes to a fresh temporary folder and the program's ending is counted
// instead of leaving the process, so a run never touches a real record.
class Sandbox
{
public:
    Sandbox();
    ~Sandbox();

    int endings = 0;
    QTemporaryDir folder;
};

// Answers every message box the moment it is shown: its default button is clicked on the
// next pass of the box's own event loop, so no polling delay lands in a measurement.
class BoxCloser : public QObject
{
public:
    BoxCloser();
    ~BoxCloser() override;

    // Runs as each box is shown, before it is answered.
    std::function<void(QMessageBox *)> onShow;
    int shown = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// One tap as the window system delivers it: press and release through the window, each
// followed by an event-loop pass as QTest does, then any pending relayout.
void tap(QWidget *window, QWidget *target);

double median(std::vector<double> values);
// Nearest-rank percentile, p in (0, 100].
double percentile(std::vector<double> values, double p);
double maximum(const std::vector<double> &values);
double minimum(const std::vector<double> &values);

// Resident set size of this process from /proc/self/status, in KiB.
long vmRssKiB();

// Results go to stdout as "key value" lines for tools/bench.sh to collect.
void report(const char *key, double value);
void report(const char *key, const QString &value);

} // namespace Bench
