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
    const bool handled = QPushButton::event(event);
    stamp = outer;
    return handled;
}
