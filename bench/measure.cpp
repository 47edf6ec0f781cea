// Times the measured second of the real main window, end to end: taps through the window,
// the one-second timer as the program set it up, and the end box answered the moment it
// shows. For comparison the timer can be left to Qt alone (its deadline wake-up removed)
// or switched to Qt's default coarse type.
//
// Usage: bench_measure precise|qt|coarse <measurements>

#include "benchsupport.h"

#include "main_window/form1.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Qt::StringLiterals;

namespace {

const QString RetryCaption = u"リトライ！"_s;
const QString EndTitle = u"終了"_s;
// Taps after the first, spread over the early part of the second as a player's would be,
// and few enough to stay under the master's mark so the end shows one box only.
constexpr int ExtraTaps = 9;
constexpr int ExtraTapSpacingMs = 50;

class Driver : public QObject
{
public:
    Driver(Form1 *window, int measurements) : form(window), wanted(measurements)
    {
        button = form->findChild<QPushButton *>(u"Command1"_s);
        timer = form->findChild<QTimer *>(u"Timer1"_s);
        button->installEventFilter(this);
        timer->installEventFilter(this);
        closer.onShow = [this](QMessageBox *box) {
            if (box->windowTitle() != EndTitle || !running)
                return;
            boxShown.push_back(Bench::msBetween(firstTap, Bench::Clock::now()) - 1000.0);
            // The box goes when MsgBox returns; the end steps finish in the same pass.
            connect(box, &QObject::destroyed, this, [this] {
                running = false;
                QMetaObject::invokeMethod(this, [this] { next(); }, Qt::QueuedConnection);
            });
        };
    }

    void next()
    {
        if (timer->isActive() || QApplication::activeModalWidget()) {
            // The end steps are not over yet; look again shortly.
            QTimer::singleShot(1, this, [this] { next(); });
            return;
        }
        if (int(fired.size()) >= wanted) {
            QCoreApplication::exit(0);
            return;
        }
        if (button->text() == RetryCaption)
            Bench::tap(form, button);
        running = true;
        Bench::tap(form, button);
        if (!timer->isActive()) {
            ++lost;
            running = false;
            QTimer::singleShot(10, this, [this] { next(); });
            return;
        }
        for (int i = 1; i <= ExtraTaps; ++i) {
            QTimer::singleShot(i * ExtraTapSpacingMs, Qt::PreciseTimer, this, [this] {
                if (running && timer->isActive())
                    Bench::tap(form, button);
            });
        }
    }

    std::vector<double> fired;     // first tap's handler to the timer's event, minus 1000 ms
    std::vector<double> boxShown;  // first tap's handler to the end box shown, minus 1000 ms
    int lost = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The release is what runs the tap's handler; the last one while the timer is at
        // rest is the tap that starts it.
        if (watched == button && event->type() == QEvent::MouseButtonRelease &&
            !timer->isActive())
            firstTap = Bench::Clock::now();
        // Seen before QTimer turns it into timeout(), so before the end steps begin.
        else if (watched == timer && event->type() == QEvent::Timer && running)
            fired.push_back(Bench::msBetween(firstTap, Bench::Clock::now()) - 1000.0);
        return QObject::eventFilter(watched, event);
    }

private:
    Form1 *form;
    int wanted;
    QPushButton *button = nullptr;
    QTimer *timer = nullptr;
    Bench::BoxCloser closer;
    Bench::Clock::time_point firstTap;
    bool running = false;
};

std::vector<double> absolute(std::vector<double> values)
{
    for (double &v : values)
        v = std::abs(v);
    return values;
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "precise" && mode != "qt" && mode != "coarse") {
        std::fprintf(stderr, "usage: %s precise|qt|coarse <measurements>\n", argv[0]);
        return 2;
    }
    const int measurements = std::atoi(argv[2]);

    Bench::useOffscreenPlatform();
    QApplication app(argc, argv);
    Bench::Sandbox sandbox;
    Form1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::fprintf(stderr, "the main window was never exposed\n");
        return 1;
    }
    auto *timer = form.findChild<QTimer *>(u"Timer1"_s);
    if (mode == "coarse")
        timer->setTimerType(Qt::CoarseTimer);
    if (mode == "qt") {
        delete timer->findChild<QObject *>(u"DeadlineWake"_s, Qt::FindDirectChildrenOnly);
    }

    Driver driver(&form, measurements);
    QTimer::singleShot(0, &driver, [&driver] { driver.next(); });
    app.exec();

    const auto key = [&mode](const char *what) {
        static std::string k;
        k = mode + "." + what;
        return k.c_str();
    };
    const std::vector<double> error = absolute(driver.fired);
    Bench::report(key("n"), double(driver.fired.size()));
    Bench::report(key("lost"), driver.lost);
    Bench::report(key("median"), Bench::median(error));
    Bench::report(key("p99"), Bench::percentile(error, 99));
    Bench::report(key("max"), Bench::maximum(error));
    Bench::report(key("signed_min"), Bench::minimum(driver.fired));
    Bench::report(key("signed_max"), Bench::maximum(driver.fired));
    Bench::report(key("box_median"), Bench::median(driver.boxShown));
    Bench::report(key("box_p99"), Bench::percentile(driver.boxShown, 99));
    Bench::report(key("endings"), sandbox.endings);
    // Each measurement as well, so runs in batches can be pooled.
    for (const double fired : driver.fired)
        Bench::report(key("fired"), fired);
    for (const double shown : driver.boxShown)
        Bench::report(key("box"), shown);
    return 0;
}
