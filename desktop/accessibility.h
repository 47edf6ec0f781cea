#pragma once

// What screen readers get from the two windows beyond Qt's defaults: the master window is
// announced as a window, each accessible press on the tap button is one tap at once (Qt's
// own press animates the click and merges presses that come quickly), and changes that a
// screen reader would otherwise keep quiet about reach it in a form it speaks.
#include <QString>

class QObject;
class QWidget;

namespace Accessibility {

void install();

// Call once a widget has its object name: a running screen reader may already have been
// given Qt's default interface for it, made before the name was set.
void renew(QObject *object);

// Call after the accessible name of a widget changed, such as a button's caption: a screen
// reader speaks the new name when the widget has the focus.
void nameChanged(QWidget *widget);

// Whether a message box's text is exposed as a paragraph instead of Qt's own label: only
// where the screen readers listen on AT-SPI.
bool boxTextIsParagraph();

// While one lives, a message box that opens has the given text added to its description
// (which holds its own text), so screen readers speak it after the box's text. Nothing on
// the screen changes.
class BoxDescription
{
public:
    explicit BoxDescription(const QString &description);
    ~BoxDescription();
    BoxDescription(const BoxDescription &) = delete;
    BoxDescription &operator=(const BoxDescription &) = delete;

private:
    QObject *describer;
};

} // namespace Accessibility
