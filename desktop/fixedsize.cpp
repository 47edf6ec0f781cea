/*
 * Filters every event of the application and, when a fixed-size window has been resized or
 * enlarged, queues a correction to run from the event loop. The correction raises the same kinds
 * of event again, and these queue nothing more once state and size are right.
 */
#include "fixedsize.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

constexpr Qt::WindowStates Enlarged = Qt::WindowMaximized | Qt::WindowFullScreen;

class Keeper : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Resize && event->type() != QEvent::WindowStateChange)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || !widget->isWindow() || !widget->windowHandle())
            return false;
        const QWindow *window = widget->windowHandle();
        // Equal minimum and maximum sizes are what mark a window as fixed.
        if (window->minimumSize() != window->maximumSize())
            return false;
        if ((widget->windowState() & Enlarged) || widget->size() != widget->minimumSize()) {
            // Put back once the window manager's change has been taken in whole; changing the
            // window inside its own resize handling would be undone by what follows.
            QTimer::singleShot(0, widget, [widget = QPointer<QWidget>(widget)] {
                if (!widget)
                    return;
                // Several events may each have queued a correction, so state and size are tested
                // again and the later ones find nothing to do.
                if (widget->windowState() & Enlarged)
                    widget->setWindowState(widget->windowState() & ~Enlarged);
                if (widget->size() != widget->minimumSize())
                    widget->resize(widget->minimumSize());
            });
        }
        return false;
    }
};

} // namespace

void FixedSize::keep()
{
    qApp->installEventFilter(new Keeper(qApp));
}
