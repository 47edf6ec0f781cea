// Memory growth over many master-window visits and measurements in one process: resident
// size after 10 cycles and after 110, deferred deletes processed each time.
//
// Usage: bench_growth

#include "benchsupport.h"

#include "main_window/form1.h"
#include "master_window/form2.h"

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

const QString RetryCaption = u"リトライ！"_s;
constexpr int WarmCycles = 10;
constexpr int MoreCycles = 100;
// Enough to tie the master now and then, so every end box appears in the mix.
constexpr int TapsPerMeasurement = 16;

void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

int main(int argc, char *argv[])
{
    Bench::useOffscreenPlatform();
    QApplication app(argc, argv);
    Bench::Sandbox sandbox;
    Bench::BoxCloser closer;

    Form1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::fprintf(stderr, "the main window was never exposed\n");
        return 1;
    }
    auto *button = form.findChild<QPushButton *>(u"Command1"_s);
    auto *timer = form.findChild<QTimer *>(u"Timer1"_s);
    auto *meijin = form.findChild<QAction *>(u"meijin"_s);

    int survivors = 0;
    const auto cycle = [&](int index) {
        meijin->trigger();
        QPointer<Form2> master = form.masterWindow();
        if (master && QTest::qWaitForWindowExposed(master))
            master->close();

        if (button->text() == RetryCaption)
            Bench::tap(&form, button);
        // Alternate below and at the mark so both pictures and every box take turns.
        const int taps = index % 2 ? TapsPerMeasurement : TapsPerMeasurement / 2;
        for (int i = 0; i < taps; ++i)
            Bench::tap(&form, button);
        // What the timer does when it fires, without waiting out the second.
        timer->stop();
        QMetaObject::invokeMethod(&form, "Timer1_Timer");
        settle();
        if (master)
            ++survivors;
    };

    int index = 0;
    for (; index < WarmCycles; ++index)
        cycle(index);
    settle();
    const long after10 = Bench::vmRssKiB();
    for (; index < WarmCycles + MoreCycles; ++index)
        cycle(index);
    settle();
    const long after110 = Bench::vmRssKiB();

    Bench::report("growth.rss10_kib", double(after10));
    Bench::report("growth.rss110_kib", double(after110));
    Bench::report("growth.diff_kib", double(after110 - after10));
    Bench::report("growth.undeleted_master_windows", survivors);
    Bench::report("growth.boxes", closer.shown);
    return 0;
}
