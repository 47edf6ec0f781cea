#include "menukeys.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>

namespace MenuKeys {
namespace {

// Qt has no call for the keyboard mode that Alt enters, in which the menu bar holds the focus
// and hands it back when its menus close; without it, each step from one open menu to the
// next passes the focus through the window, and screen readers announce what had it there.
void enterKeyboardMode(QMenuBar *bar)
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus || bar->hasFocus())
        return;
    QKeyEvent altPressed(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QCoreApplication::sendEvent(focus, &altPressed);
    QKeyEvent altReleased(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QCoreApplication::sendEvent(focus, &altReleased);
}

void openMenu(QMenuBar *bar, QAction *menu)
{
    enterKeyboardMode(bar);
    bar->setActiveAction(menu);
}

QAction *neighbour(QMenuBar *bar, QAction *from, int step)
{
    const QList<QAction *> menus = bar->actions();
    const qsizetype count = menus.size();
    const qsizetype start = menus.indexOf(from);
    for (qsizetype i = 1; start >= 0 && i < count; ++i) {
        QAction *candidate = menus[((start + step * i) % count + count) % count];
        if (candidate->menu() && candidate->isVisible() && candidate->isEnabled())
            return candidate;
    }
    return nullptr;
}

// Qt's own Left and Right choose the first item of the menu they open, so a screen reader
// announces that item and never the menu's title.
class Walker : public QObject
{
public:
    explicit Walker(QMenuBar *menuBar) : QObject(menuBar), bar(menuBar) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key != Qt::Key_Left && key != Qt::Key_Right)
            return false;
        auto *menu = static_cast<QMenu *>(watched);
        QAction *next = neighbour(bar, menu->menuAction(), key == Qt::Key_Right ? 1 : -1);
        if (!next)
            return false;
        openMenu(bar, next);
        return true;
    }

private:
    QMenuBar *bar;
};

} // namespace

void install(QMainWindow *window)
{
    QMenuBar *bar = window->menuBar();
    auto *walker = new Walker(bar);
    QAction *first = nullptr;
    for (QAction *action : bar->actions()) {
        if (QMenu *menu = action->menu()) {
            menu->installEventFilter(walker);
            if (!first)
                first = action;
        }
    }
    auto *f10 = new QShortcut(QKeySequence(Qt::Key_F10), window);
    QObject::connect(f10, &QShortcut::activated, bar, [bar, first] {
        if (first)
            openMenu(bar, first);
    });
}

} // namespace MenuKeys
