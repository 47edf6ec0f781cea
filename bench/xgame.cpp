// The game's main window on an X display for bench_tapscreen to tap and watch: made as the
// game's main() makes it, with the record in a temporary folder and every box answered the
// moment it shows, so the measurements can run one second after another.
//
// Usage: bench_xgame
// Once the window is on screen prints one line, in the window's own coordinates:
//   window <X window id> tap <x> <y> still <x> <y> <width> <height>
// tap is the middle of Command1; still is Command1 itself, whose pressed look is drawn with
// every tap and is not the count. Runs until it is ended.

#include "benchsupport.h"
#include "xdisplay.h"

#include "main_window/form1.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    Bench::AsTheGame game;
    QApplication app(argc, argv);
    game.applicationMade();
    if (!Bench::onX11())
        return 1;
    Bench::Sandbox sandbox;
    Bench::BoxCloser closer;
    Form1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::fprintf(stderr, "the main window was never exposed\n");
        return 1;
    }
    // Drawn and settled before anyone looks.
    QTest::qWait(200);
    const auto *button = form.findChild<QPushButton *>(u"Command1"_s);
    if (!button) {
        std::fprintf(stderr, "Form1 has no Command1\n");
        return 1;
    }
    const QRect still(button->mapTo(&form, QPoint(0, 0)), button->size());
    std::printf("window %llu tap %d %d still %d %d %d %d\n",
                static_cast<unsigned long long>(form.winId()), still.center().x(),
                still.center().y(), still.x(), still.y(), still.width(), still.height());
    std::fflush(stdout);
    return app.exec();
}
