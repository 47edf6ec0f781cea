#include "stampedbutton.h"

#include <QInputEvent>

#include <utility>

bool StampedButton::event(QEvent *event)
{
    if (!event->isInputEvent())
        return QPushButton::event(event);
    // The button clicks from inside the release's delivery; a nested event loop there (a
    // box shown by the click) delivers events of its own, each with its own stamp.
    const auto outer = std::exchange(stamp, static_cast<QInputEvent *>(event)->timestamp());
    // QAbstractButton repaints itself at once on a press and again on the release, before it
    // reports the click: the tap's count would reach the screen only after two paints of the
    // button's look. With updates held over the delivery, the pressed look, the released look
    // and the count are drawn together in the next paint.
    const bool deferPaint = updatesEnabled();
    if (deferPaint)
        setUpdatesEnabled(false);
    const bool handled = QPushButton::event(event);
    if (deferPaint)
        setUpdatesEnabled(true);
    stamp = outer;
    return handled;
}
