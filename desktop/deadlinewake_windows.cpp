#include "deadlinewake.h"

#include <QObject>
#include <QPropertyNotifier>
#include <QTimer>

#include <qt_windows.h>

#include <timeapi.h>

namespace {

// Windows wakes a waiting thread on its clock tick, 15.6 ms unless a program asks for a
// finer one; Qt's precise timer of a second would then end up to a tick late. The finer
// tick costs power, so it is asked for only while the timer runs.
class TickRequest : public QObject
{
public:
    explicit TickRequest(QTimer *watched) : QObject(watched), timer(watched)
    {
        setObjectName(QStringLiteral("DeadlineWake"));
        activeChanged = timer->bindableActive().addNotifier([this] { follow(); });
    }

    ~TickRequest() override { release(); }

private:
    void follow()
    {
        if (timer->isActive() && timer->timerType() == Qt::PreciseTimer) {
            if (!requested)
                requested = timeBeginPeriod(1) == TIMERR_NOERROR;
        } else {
            release();
        }
    }

    void release()
    {
        if (requested)
            timeEndPeriod(1);
        requested = false;
    }

    QTimer *timer;
    QPropertyNotifier activeChanged;
    bool requested = false;
};

} // namespace

void DeadlineWake::follow(QTimer *timer)
{
    new TickRequest(timer);
}
