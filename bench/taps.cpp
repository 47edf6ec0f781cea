// What one tap costs in the real main window against the same events on a bare button,
// and whether taps arriving a thousand a second are all counted.
//
// Usage: bench_taps

#include "benchsupport.h"

#include "main_window/form1.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

const QString RetryCaption = u"リトライ！"_s;

// Batches stay far inside the second, so the real timer never ends one midway; the
// counts they reach are those of a fast player.
constexpr int TapsPerBatch = 40;
constexpr int BatchesEach = 150;
constexpr int FloodMeasurements = 3;

// Does what the timer does when it fires, without waiting out the second: it is a single
// shot, so it is at rest while its handler runs.
void endMeasurement(Form1 *form)
{
    auto *timer = form->findChild<QTimer *>(u"Timer1"_s);
    timer->stop();
    QMetaObject::invokeMethod(form, "Timer1_Timer");
}

double batchMs(QWidget *window, QWidget *button)
{
    const auto start = Bench::Clock::now();
    for (int i = 0; i < TapsPerBatch; ++i)
        Bench::tap(window, button);
    return Bench::msBetween(start, Bench::Clock::now());
}

// A measurement with taps sent on a 1 ms beat until the real timer fires. A tap
// counts as sent once its release has reached the button before the timer fired; the
// count is read as the end steps begin.
struct Flood : QObject
{
    explicit Flood(Form1 *window) : form(window)
    {
        button = form->findChild<QPushButton *>(u"Command1"_s);
        label = form->findChild<QLabel *>(u"Label1"_s);
        timer = form->findChild<QTimer *>(u"Timer1"_s);
        button->installEventFilter(this);
        timer->installEventFilter(this);
    }

    void run()
    {
        if (button->text() == RetryCaption)
            Bench::tap(form, button);
        sent = 0;
        fired = false;
        start = Bench::Clock::now();
        Bench::tap(form, button);
        // Paced by the clock rather than a 1 ms QTimer, which manages only about 850 a
        // second here; a tap that falls behind is sent as soon as it can be.
        auto due = start + std::chrono::milliseconds(1);
        while (!fired) {
            QCoreApplication::processEvents();
            if (!fired && Bench::Clock::now() >= due) {
                Bench::tap(form, button);
                due += std::chrono::milliseconds(1);
            }
        }
        while (QApplication::activeModalWidget() || timer->isActive())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (fired)
            return false;
        if (watched == button && event->type() == QEvent::MouseButtonRelease) {
            ++sent;
        } else if (watched == timer && event->type() == QEvent::Timer) {
            fired = true;
            elapsedMs = Bench::msBetween(start, Bench::Clock::now());
            counted = label->text().toInt();
        }
        return false;
    }

    Form1 *form;
    QPushButton *button;
    QLabel *label;
    QTimer *timer;
    Bench::Clock::time_point start;
    bool fired = false;
    int sent = 0;
    int counted = 0;
    double elapsedMs = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    Bench::useOffscreenPlatform();
    QApplication app(argc, argv);
    Bench::Sandbox sandbox;
    Bench::BoxCloser closer;

    Form1 form;
    form.show();
    auto *command1 = form.findChild<QPushButton *>(u"Command1"_s);

    // Same caption, size and place, so what differs is Command1_Click and what it sets off.
    QWidget bare;
    bare.setWindowTitle(u"bare"_s);
    bare.resize(form.size());
    auto *plain = new QPushButton(command1->text(), &bare);
    plain->setGeometry(command1->geometry().translated(command1->mapTo(&form, QPoint(0, 0)) -
                                                       command1->pos()));
    QObject::connect(plain, &QPushButton::clicked, &bare, [] {});
    bare.show();

    if (!QTest::qWaitForWindowExposed(&form) || !QTest::qWaitForWindowExposed(&bare)) {
        std::fprintf(stderr, "a window was never exposed\n");
        return 1;
    }

    // One untimed round each first, so fonts and caches are warm on both sides.
    std::vector<double> real, reference;
    for (int round = -1; round < BatchesEach; ++round) {
        if (command1->text() == RetryCaption)
            Bench::tap(&form, command1);
        const double r = batchMs(&form, command1);
        endMeasurement(&form);
        const double b = batchMs(&bare, plain);
        if (round >= 0) {
            real.push_back(r * 1000.0 / TapsPerBatch);
            reference.push_back(b * 1000.0 / TapsPerBatch);
        }
    }
    Bench::report("tap.real_us", Bench::median(real));
    Bench::report("tap.bare_us", Bench::median(reference));
    std::vector<double> ratios;
    for (std::size_t i = 0; i < real.size(); ++i)
        ratios.push_back(real[i] / reference[i]);
    Bench::report("tap.ratio", Bench::median(ratios));

    bare.hide();
    int sent = 0, counted = 0;
    double worstRate = 1e9;
    Flood flood(&form);
    for (int i = 0; i < FloodMeasurements; ++i) {
        flood.run();
        sent += flood.sent;
        counted += flood.counted;
        worstRate = std::min(worstRate, flood.sent / flood.elapsedMs * 1000.0);
    }
    Bench::report("flood.sent", sent);
    Bench::report("flood.counted", counted);
    Bench::report("flood.rate", worstRate);
    Bench::report("flood.measurements", FloodMeasurements);
    return 0;
}
