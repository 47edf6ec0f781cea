#pragma once

// What screen readers get from the two windows beyond Qt's defaults: the master window is
// announced as a window, and each accessible press on the tap button is one tap at once
// (Qt's own press animates the click and merges presses that come quickly).
class QObject;

namespace Accessibility {

void install();

// Call once a widget has its object name: a running screen reader may already have been
// given Qt's default interface for it, made before the name was set.
void renew(QObject *object);

} // namespace Accessibility
