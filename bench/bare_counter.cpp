// The reference for tap-to-screen latency: the least a Qt Widgets window does to show a
// count that goes up each time the mouse button is released over it. One label, in the face
// and size of the game's count, so both draw the same kind of text.
//
// Usage: bench_bare_counter
// Once the window is on screen prints, as bench_xgame does:
//   window <X window id> tap <x> <y> still 0 0 0 0
// Runs until it is ended.

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <cstdio>

namespace {

class Counter : public QWidget
{
public:
    Counter()
    {
        setWindowTitle(QStringLiteral("計数"));
        resize(113, 130);
        label = new QLabel(QStringLiteral("0"), this);
        QFont face(QStringLiteral("IPAPGothic"), 18);
        face.setBold(true);
        label->setFont(face);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setGeometry(8, 8, 97, 40);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *) override { label->setText(QString::number(++count)); }

private:
    QLabel *label;
    int count = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Counter window;
    // Beside the game's window, clear of it and of the boxes it shows over itself.
    window.move(700, 100);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window was never exposed\n");
        return 1;
    }
    QTest::qWait(200);
    std::printf("window %llu tap %d %d still 0 0 0 0\n",
                static_cast<unsigned long long>(window.winId()), window.width() / 2,
                window.height() * 3 / 4);
    std::fflush(stdout);
    return app.exec();
}
