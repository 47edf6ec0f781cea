#pragma once

#include <QPushButton>

#include <optional>

// A push button that knows which input event made its click: during its clicked signal,
// the stamp the desktop gave the mouse button's or the key's release. A click that no
// input event made (a screen reader's press, a call of click()) has none.
class StampedButton : public QPushButton
{
    Q_OBJECT

public:
    using QPushButton::QPushButton;

    // The stamp of the input event being delivered, or nothing outside one.
    std::optional<quint64> inputStamp() const { return stamp; }

protected:
    bool event(QEvent *event) override;

private:
    std::optional<quint64> stamp;
};
