#include "horizontalline.h"

#include <QPainter>

HorizontalLine::HorizontalLine(QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::HLine);
    setFrameShadow(QFrame::Plain);
    setLineWidth(1);
}

void HorizontalLine::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), palette().brush(QPalette::WindowText));
}
