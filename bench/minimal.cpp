// The reference for start-up time and memory: the least a Qt Widgets program does to put a
// titled window on the screen and leave when it is closed.

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("最小"));
    window.resize(113, 130);
    window.show();
    return app.exec();
}
