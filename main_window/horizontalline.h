#pragma once

#include <QFrame>

// A plain line filling its whole frame. Qt draws a one-pixel line frame as a pen stroke
// along its middle, which at a fractional scale (1.25, 1.5) can fall outside the device
// pixels the frame is given, so the line vanished; filling the frame keeps at least one.
class HorizontalLine : public QFrame
{
public:
    explicit HorizontalLine(QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
};
