/*
 * Paints a widget solid in its palette's window text colour.
 */
#include "horizontalline.h"

#include <QPainter>

HorizontalLine::HorizontalLine(QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::HLine);
    setFrameShadow(QFrame::Plain);
}

void HorizontalLine::paintEvent(QPaintEvent *)
{
    // The widget's height sets the line's thickness.
    QPainter(this).fillRect(rect(), palette().brush(QPalette::WindowText));
}
